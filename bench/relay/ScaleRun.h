#pragma once
// The scale case of bench_relay: an upstream with many continuous channels
// at a modest rate each, and many clients, each with all six data streams
// set up and a share of the channels open. Every record is checked (per
// channel: in order, none missing, bytes unchanged) and timed; the router's
// threads and resident memory are sampled through the run.

#include "RouterUnderTest.h"
#include "Traffic.h"

#include "FakeAcquisitionServer.h"

#include <cstdint>
#include <string>

namespace relaybench {

struct ScaleSettings {
    int channels = 384;
    double rate = 24000;  // records/s upstream, all channels together
    int clients = 64;
    int opened = 64;      // channels each client opens
    double seconds = 10;
};

struct ScaleResult {
    bool ok = false;
    std::string trouble;
    uint64_t expected = 0;   // records the clients should have had
    uint64_t delivered = 0;
    uint64_t gaps = 0;
    uint64_t corrupt = 0;
    int closed = 0;          // clients whose data connection ended early
    double p50 = 0, p99 = 0, max = 0;  // microseconds, send to receipt
    int threadsMax = -1;     // the router's threads, the most seen during the run
    double rssFirstMiB = -1;  // the router's resident memory 1 s into the run,
    double rssLastMiB = -1;   // at its end
    double rssMaxMiB = -1;    // and the most seen
    double cpuUsPerRecord = -1;
};

// The router must be connected to `server`, which lists `channels` CSC
// objects named CSC1, CSC2, ...
ScaleResult RunScale(const ScaleSettings& settings, RouterUnderTest& router,
                     plenvar_test::FakeAcquisitionServer& server);

}  // namespace relaybench
