#pragma once
// How many bytes one peer may have waiting to be sent, across all of its
// outgoing streams: a fixed floor, or a few seconds of the rate at which its
// data has been arriving lately, whichever is larger. Thread-safe.
//
// The rate is measured over windows of about a second that start with the
// first byte after a quiet spell, not when the budget was made; within a
// window the rate so far counts as soon as it passes the last window's, so
// a peer may pause as long at the start of a stream as in its middle.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>

namespace relay {

class SendBudget {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr size_t kDefaultMinBytes = 8 * 1024 * 1024;
    static constexpr double kDefaultSeconds = 2.0;

    // now: the clock (tests give their own).
    explicit SendBudget(size_t minBytes = kDefaultMinBytes, double seconds = kDefaultSeconds,
                        std::function<Clock::time_point()> now = nullptr);
    SendBudget(const SendBudget&) = delete;
    SendBudget& operator=(const SendBudget&) = delete;

    // Takes `bytes` from the budget; false (and nothing taken) when that
    // would pass the limit.
    bool Charge(size_t bytes);
    // Gives back bytes that were sent or dropped.
    void Release(size_t bytes);

    size_t Used() const;
    size_t Limit() const;

private:
    void UpdateLimit();

    const size_t mMinBytes;
    const double mSeconds;
    const std::function<Clock::time_point()> mNow;
    // Charged by the relay, released by the writers: a cache line of its
    // own, so that the writers' releases do not evict what the relay reads
    // on every charge.
    alignas(64) std::atomic<size_t> mUsed{0};
    alignas(64) std::atomic<size_t> mLimit;
    // The clock is read once every so many charges, and at the first byte
    // of a window.
    std::atomic<uint32_t> mCharges{0};
    std::atomic<size_t> mWindowBytes{0};
    std::mutex mRateLock;
    bool mWindowStarted = false;
    Clock::time_point mWindowStart;
    double mLastRate = 0;  // bytes per second over the last whole window
};

}  // namespace relay
