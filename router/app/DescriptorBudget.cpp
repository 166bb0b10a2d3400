/*
 * Turns the process's descriptor limit into a cap on client sessions and a log line that states
 * it.
 */
#include "DescriptorBudget.h"

#include "platform/System.h"

#include <algorithm>
#include <limits>

namespace router {

int SessionsThatFit(uint64_t limit) {
    constexpr uint64_t kNoLimit = std::numeric_limits<int>::max();
    // Zero, or a limit whose session count would reach INT_MAX, means no practical cap.
    if (limit == 0 || limit / kDescriptorsPerSession >= kNoLimit) {
        return std::numeric_limits<int>::max();
    }
    if (limit <= kDescriptorsReserved) {
        return 0;
    }
    // Example: a limit of 1024 leaves 1024 - 64 = 960 descriptors, so 960 / 8 = 120 sessions; a
    // limit of 64 or less gives 0.
    return static_cast<int>((limit - kDescriptorsReserved) / kDescriptorsPerSession);
}

std::string FitSessionsToDescriptors(ServerOptions& options) {
    const platform::DescriptorLimit limit = platform::RaiseDescriptorLimit();
    const int asked = options.maxSessions;
    const int fit = SessionsThatFit(limit.now);
    // The cap only lowers what was asked: with room for 120 and 500 asked, maxSessions becomes
    // 120, while 50 asked stays 50.
    options.maxSessions = std::min(asked, fit);
    std::string text = "Unknown ID - ";
    if (limit.now == 0) {
        return text + "No descriptor limit; at most " + std::to_string(options.maxSessions) + " client sessions";
    }
    text += "Descriptor limit " + std::to_string(limit.now);
    // The note appears only when RaiseDescriptorLimit actually changed the limit.
    if (limit.now != limit.before) {
        text += " (raised from " + std::to_string(limit.before) + ")";
    }
    text += ": room for " + (fit == std::numeric_limits<int>::max() ? std::string("any number of")
                                                                    : std::to_string(fit)) +
            " client sessions of " + std::to_string(kDescriptorsPerSession) + " descriptors beside " +
            std::to_string(kDescriptorsReserved) + " for the router; at most " +
            std::to_string(options.maxSessions) + " sessions";
    if (options.maxSessions < asked) {
        text += " (asked for " + std::to_string(asked) + "; raise the hard limit, ulimit -Hn, for more)";
    }
    return text;
}

}  // namespace router
