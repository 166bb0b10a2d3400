#pragma once
// Wall-clock times as the manifest writes them: ISO 8601 in UTC with
// milliseconds, e.g. "2024-05-01T09:30:00.250Z".

#include <chrono>
#include <cstdint>
#include <string>

namespace recording {

std::string IsoUtc(std::chrono::system_clock::time_point time);
std::string IsoUtcNow();

// Microseconds since 1970 (UTC), the unit of the records' timestamps.
uint64_t WallClockMicroseconds();

}  // namespace recording
