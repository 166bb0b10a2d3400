#pragma once
// Serving a recording instead of synthetic records. The simulator then looks
// to a client like the recorded server: its object list in its order, the
// types, the sampling frequencies and A/D ranges it answered, its
// application name; and each client that opens an object receives that
// object's recorded records byte for byte, all objects merged in timestamp
// order, each sent at its recorded offset from the first record (divided by
// the speed) on a monotonic clock that starts 1 s after the first client
// opens an object (so a tool that opens its objects one after another sees
// every record of each).
//
//   sim::SimulatorOptions options;
//   std::vector<std::string> warnings;
//   if (!sim::PrepareReplay({.folder = "/data/session1", .speed = 2.0}, options, error, warnings)) { ... }
//   sim::Simulator server(options);

#include "simulator/Simulator.h"

#include <string>
#include <vector>

namespace sim {

struct ReplayOptions {
    std::string folder;         // UTF-8
    double speed = 1.0;         // > 0
    bool loop = false;          // start again at the end, timestamps shifted by the recording's span
    double startSeconds = 0.0;  // skip the records of the first seconds
    bool restamp = false;       // shift timestamps so the first record carries the wall clock
};

// The delay between the first open and the replay's first record.
constexpr double kReplayStartDelaySeconds = 1.0;

// Opens the recording and makes `options` serve it. False with a reason
// naming the folder or the file when it cannot be replayed; `warnings`
// receives what is left out (a partial record at the end of a file).
bool PrepareReplay(const ReplayOptions& replay, SimulatorOptions& options, std::string& error,
                   std::vector<std::string>& warnings);

}  // namespace sim
