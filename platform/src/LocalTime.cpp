// The local time of day, alike on both systems but for the name of the
// thread-safe conversion.
#include "platform/System.h"

#include <chrono>

namespace platform {

namespace {

bool ToLocal(std::time_t seconds, std::tm& local) {
#if defined(_WIN32)
    return ::localtime_s(&local, &seconds) == 0;
#else
    return ::localtime_r(&seconds, &local) != nullptr;
#endif
}

}  // namespace

bool LocalTimeNow(std::tm& local, int* milliseconds) {
    const auto now = std::chrono::system_clock::now();
    if (!ToLocal(std::chrono::system_clock::to_time_t(now), local)) {
        return false;
    }
    if (milliseconds != nullptr) {
        const auto sinceEpoch = now.time_since_epoch();
        *milliseconds = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch).count() % 1000);
    }
    return true;
}

}  // namespace platform
