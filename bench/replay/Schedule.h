#pragma once
// What a replay of a recording must deliver (each object's records, their
// digest, the schedule) and the figures of a run.

#include "protocol/RecordTypes.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace replaybench {

// FNV-1a over the bytes, continued from `state`.
uint64_t Digest(uint64_t state, const unsigned char* bytes, size_t size);
constexpr uint64_t kDigestStart = 1469598103934665603ull;

struct ObjectExpectation {
    std::wstring name;
    protocol::RecordType type;
    uint64_t records = 0;
    uint64_t digest = kDigestStart;
};

struct Expected {
    std::string folder;
    std::vector<ObjectExpectation> objects;
    uint64_t total = 0;
    double bytes = 0;
    uint64_t firstTimestamp = 0;
    uint64_t lastTimestamp = 0;
    // Every record's offset from the first, in microseconds, sorted.
    std::vector<uint64_t> offsets;

    bool Load(const std::string& folder, std::string& error);
    double SpanSeconds() const { return static_cast<double>(lastTimestamp - firstTimestamp) / 1e6; }
};

// Milliseconds.
struct Lateness {
    double p50 = 0;
    double p99 = 0;
    double max = 0;
};

Lateness Summarize(std::vector<double> milliseconds);
std::string Triple(const Lateness& lateness);

struct RunFigures {
    uint64_t records = 0;
    bool identical = false;
    std::string difference;
    Lateness lateness;
    Lateness floor;
};

// The floor: a thread sleeping until each due time of the schedule (at
// `speed`, for at most `limit`), and how late it woke.
Lateness KeepSchedule(const Expected& expected, double speed, std::chrono::seconds limit);

}  // namespace replaybench
