#pragma once
// A recording ready to be replayed: its files, where each recorded object
// sits in the object list served, and the span of its timestamps.

#include "simulator/Replay.h"

#include "recording/RecordingReader.h"

#include <cstdint>
#include <vector>

namespace sim {

struct ReplayPlan {
    ReplayOptions options;
    recording::RecordingReader reader;
    // Per recorded object: its position in the catalog.
    std::vector<size_t> catalogIndex;
    // Over every record of the recording.
    uint64_t firstTimestamp = 0;
    uint64_t lastTimestamp = 0;
    // The shortest mean interval between two records of one object: a loop
    // leaves that much between a pass's last record and the next's first.
    uint64_t shortestStep = 1;
};

}  // namespace sim
