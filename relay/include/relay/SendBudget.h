#pragma once
// How many bytes one peer may have waiting to be sent, across all of its
// outgoing streams: a fixed floor, or a few seconds of the rate at which its
// data has been arriving lately, whichever is larger. Thread-safe.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace relay {

class SendBudget {
public:
    static constexpr size_t kDefaultMinBytes = 8 * 1024 * 1024;
    static constexpr double kDefaultSeconds = 2.0;

    explicit SendBudget(size_t minBytes = kDefaultMinBytes, double seconds = kDefaultSeconds);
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
    using Clock = std::chrono::steady_clock;

    void UpdateRate();

    const size_t mMinBytes;
    const double mSeconds;
    std::atomic<size_t> mUsed{0};
    std::atomic<size_t> mLimit;
    // The rate is measured over windows of about one second; the clock is
    // read once every so many charges.
    std::atomic<uint32_t> mCharges{0};
    std::atomic<size_t> mWindowBytes{0};
    std::mutex mRateLock;
    Clock::time_point mWindowStart = Clock::now();
};

}  // namespace relay
