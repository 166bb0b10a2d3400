#include "relay/SendBudget.h"

#include <algorithm>

namespace relay {

namespace {
constexpr uint32_t kChargesPerClockRead = 64;
}  // namespace

SendBudget::SendBudget(size_t minBytes, double seconds) : mMinBytes(minBytes), mSeconds(seconds), mLimit(minBytes) {}

bool SendBudget::Charge(size_t bytes) {
    if (mCharges.fetch_add(1, std::memory_order_relaxed) % kChargesPerClockRead == 0) {
        UpdateRate();
    }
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

void SendBudget::UpdateRate() {
    std::unique_lock<std::mutex> lock(mRateLock, std::try_to_lock);
    if (!lock.owns_lock()) {
        return;
    }
    const Clock::time_point now = Clock::now();
    const double elapsed = std::chrono::duration<double>(now - mWindowStart).count();
    if (elapsed < 1.0) {
        return;
    }
    const double bytesPerSecond = static_cast<double>(mWindowBytes.exchange(0)) / elapsed;
    mWindowStart = now;
    mLimit.store(std::max(mMinBytes, static_cast<size_t>(bytesPerSecond * mSeconds)), std::memory_order_relaxed);
}

size_t SendBudget::Used() const { return mUsed.load(); }

size_t SendBudget::Limit() const { return mLimit.load(std::memory_order_relaxed); }

}  // namespace relay
