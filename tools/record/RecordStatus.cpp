/*
 * Formats the once-a-second status line and the closing summary of a recording from its counters.
 */
#include "RecordStatus.h"

#include "ToolText.h"

namespace record {

namespace {

std::string Clock(double seconds) {
    // Negative times show as 00:00:00; e.g. 3725.9 s truncates to 3725, shown as 01:02:05.
    const auto whole = static_cast<unsigned long long>(seconds < 0 ? 0 : seconds);
    return tools::Format("%02llu:%02llu:%02llu", whole / 3600, whole / 60 % 60, whole % 60);
}

const char* Objects(size_t count) { return count == 1 ? "object" : "objects"; }

}  // namespace

std::string StatusLine(double elapsedSeconds, uint64_t records, uint64_t bytes, double bytesPerSecond,
                       size_t objects, bool linkDown) {
    // Sizes use decimal megabytes: 2,500,000 bytes show as 2.5 MB.
    return tools::Format("%s  %llu records  %.1f MB  %.2f MB/s  %zu %s%s", Clock(elapsedSeconds).c_str(),
                         static_cast<unsigned long long>(records), static_cast<double>(bytes) / 1e6,
                         bytesPerSecond / 1e6, objects, Objects(objects), linkDown ? "  (link down)" : "");
}

// The ending tells whether the writer closed in order or the run stopped early, as Run's closed
// flag says.
std::string SummaryLine(double elapsedSeconds, uint64_t records, uint64_t bytes, size_t objects,
                        const std::string& folder, bool closed) {
    // The folder may be long: the fixed-size formatter takes the figures only.
    return tools::Format("plenvar-record: %llu records (%.1f MB) of %zu %s in %.1f s, ",
                         static_cast<unsigned long long>(records), static_cast<double>(bytes) / 1e6, objects,
                         Objects(objects), elapsedSeconds) +
           (closed ? "closed in order in " : "stopped early in ") + folder;
}

}  // namespace record
