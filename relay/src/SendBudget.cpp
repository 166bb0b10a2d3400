/*
 * Limits the bytes a peer may have waiting to about mSeconds' worth of its recent offered rate,
 * never below mMinBytes. Charge reserves bytes and Release returns them, both through atomics; the
 * rate is re-measured by whichever thread takes the rate lock.
 */
#include "relay/SendBudget.h"

#include <algorithm>

namespace relay {

namespace {
constexpr uint32_t kChargesPerClockRead = 64;
}  // namespace

SendBudget::SendBudget(size_t minBytes, double seconds, std::function<Clock::time_point()> now)
    : mMinBytes(minBytes), mSeconds(seconds), mNow(now ? std::move(now) : [] { return Clock::now(); }),
      mLimit(minBytes) {}

bool SendBudget::Charge(size_t bytes) {
    const bool windowEmpty = mWindowBytes.load(std::memory_order_relaxed) == 0;
    // The clock is read at the first byte of a window and otherwise on every 64th charge, keeping
    // clock reads off most charges.
    if (windowEmpty || mCharges.fetch_add(1, std::memory_order_relaxed) % kChargesPerClockRead == 0) {
        UpdateLimit();
    }
    // Counted toward the rate even when the charge below is refused.
    mWindowBytes.fetch_add(bytes, std::memory_order_relaxed);
    size_t used = mUsed.load();
    do {
        if (used + bytes > mLimit.load(std::memory_order_relaxed)) {
            return false;
        }
    } while (!mUsed.compare_exchange_weak(used, used + bytes));
    return true;
}

void SendBudget::Release(size_t bytes) {
    size_t used = mUsed.load();
    while (!mUsed.compare_exchange_weak(used, used - std::min(bytes, used))) {
    }
}

void SendBudget::UpdateLimit() {
    // A thread that finds the lock held skips the update; the holder's new limit serves it too.
    std::unique_lock<std::mutex> lock(mRateLock, std::try_to_lock);
    if (!lock.owns_lock()) {
        return;
    }
    const Clock::time_point now = mNow();
    const size_t windowBytes = mWindowBytes.load();
    if (!mWindowStarted || windowBytes == 0) {
        // A window starts with its first byte: the time before it was quiet.
        mWindowStarted = true;
        mWindowStart = now;
        return;
    }
    const double elapsed = std::chrono::duration<double>(now - mWindowStart).count();
    double rate = mLastRate;
    if (elapsed >= 1.0) {
        mLastRate = static_cast<double>(windowBytes) / elapsed;
        rate = mLastRate;
        // Subtracts only what was measured, so bytes added meanwhile count toward the next window.
        mWindowBytes.fetch_sub(windowBytes);
        mWindowStart = now;
    } else {
        // What arrived so far in this window, as if it were the whole
        // second: never more than the real rate.
        rate = std::max(rate, static_cast<double>(windowBytes));
    }
    // Example: 3 MB in 1.5 s gives 2 MB/s; with seconds at 2 the limit is 4 MB, unless mMinBytes
    // is larger.
    mLimit.store(std::max(mMinBytes, static_cast<size_t>(rate * mSeconds)), std::memory_order_relaxed);
}

size_t SendBudget::Used() const { return mUsed.load(); }

size_t SendBudget::Limit() const { return mLimit.load(std::memory_order_relaxed); }

}  // namespace relay
