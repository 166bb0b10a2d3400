/*
 * Caps the bytes outstanding at once, with a cap that follows the measured send rate. The limit is
 * the larger of mMinBytes and the last window's bytes per second times mSeconds. Charge reserves
 * bytes and Release returns them, and all state is read and written under mLock.
 */
#include "platform/SendBudget.h"

#include <algorithm>

namespace platform {

SendBudget::SendBudget(size_t minBytes, double seconds) : mMinBytes(minBytes), mSeconds(seconds) {}

// The bytes count toward the rate even when the charge is refused. Example: 3,000,000 bytes over a
// 1.5 s window gives 2,000,000 B/s; with mSeconds at 0.5, the limit becomes max(mMinBytes,
// 1,000,000).
bool SendBudget::Charge(size_t bytes) {
    const Clock::time_point now = Clock::now();
    std::lock_guard<std::mutex> lock(mLock);
    const double elapsed = std::chrono::duration<double>(now - mWindowStart).count();
    if (elapsed >= 1.0) {
        mBytesPerSecond = static_cast<double>(mWindowBytes) / elapsed;
        mWindowBytes = 0;
        mWindowStart = now;
    }
    mWindowBytes += bytes;
    if (mUsed + bytes > LimitLocked()) {
        return false;
    }
    mUsed += bytes;
    return true;
}

void SendBudget::Release(size_t bytes) {
    std::lock_guard<std::mutex> lock(mLock);
    // Clamped, so releasing more than is held sets the count to zero instead of wrapping around.
    mUsed -= std::min(bytes, mUsed);
}

size_t SendBudget::Used() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mUsed;
}

size_t SendBudget::Limit() const {
    std::lock_guard<std::mutex> lock(mLock);
    return LimitLocked();
}

// Callers must already hold mLock.
size_t SendBudget::LimitLocked() const {
    return std::max(mMinBytes, static_cast<size_t>(mBytesPerSecond * mSeconds));
}

}  // namespace platform
