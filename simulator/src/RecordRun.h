#pragma once
// Records handed to the clients together: consecutive records of one
// object, in the order they go out.

#include <cstddef>
#include <vector>

namespace sim {

struct RecordRun {
    size_t object;  // catalog position
    const unsigned char* data;
    size_t size;    // whole records
};

using RecordRuns = std::vector<RecordRun>;

}  // namespace sim
