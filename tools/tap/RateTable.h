#pragma once
// The --rate view of plenvar-tap: what each object sent in the last
// interval, laid out to fit an 80-column terminal. With a few objects open
// there is one row per object; with many, one row per record type and a
// line with the busiest objects.

#include <cstdint>
#include <string>
#include <vector>

namespace tap {

struct ObjectCount {
    std::string name;
    std::string type;
    uint64_t records = 0;  // in the interval
    uint64_t bytes = 0;    // in the interval
    uint64_t total = 0;    // since the start
};

// Objects beyond this many are shown per type.
constexpr size_t kObjectRowsAtMost = 8;
constexpr size_t kTableWidth = 80;

// The table's lines (no line ends), none longer than kTableWidth.
std::vector<std::string> FormatRateTable(const std::vector<ObjectCount>& objects, double seconds,
                                         double elapsedSeconds);

}  // namespace tap
