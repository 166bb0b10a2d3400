/*
 * Formats a time as ISO 8601 UTC text with milliseconds, and reads the wall clock as microseconds
 * since the epoch.
 */
#include "recording/UtcTime.h"

#include <cstdio>

namespace recording {

std::string IsoUtc(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    // Flooring rather than truncating keeps times before 1970 on the right day: 1 ms before the
    // epoch prints as 1969-12-31T23:59:59.999Z.
    const auto milliseconds = floor<std::chrono::milliseconds>(time);
    const auto day = floor<days>(milliseconds);
    const year_month_day date{day};
    const hh_mm_ss clock{milliseconds - day};
    // Room for the 24 characters and terminator, with space to spare for a longer year.
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()), static_cast<int>(clock.subseconds().count()));
    return text;
}

std::string IsoUtcNow() { return IsoUtc(std::chrono::system_clock::now()); }

uint64_t WallClockMicroseconds() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

}  // namespace recording
