#pragma once
// The lines plenvar-record shows: the status once a second and the summary
// at the end. Megabytes are 10^6 bytes, as in plenvar-tap's rates.

#include <cstddef>
#include <cstdint>
#include <string>

namespace record {

// "00:01:05  81250 records  84.8 MB  1.31 MB/s  25 objects"
std::string StatusLine(double elapsedSeconds, uint64_t records, uint64_t bytes, double bytesPerSecond,
                       size_t objects, bool linkDown);

// "plenvar-record: 81250 records (84.8 MB) of 25 objects in 65.0 s, closed in order in DIR"
std::string SummaryLine(double elapsedSeconds, uint64_t records, uint64_t bytes, size_t objects,
                        const std::string& folder, bool closed);

}  // namespace record
