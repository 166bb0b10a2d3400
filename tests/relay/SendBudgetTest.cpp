// A peer's send budget on a clock the test drives: the allowance follows the
// peer's rate from the first record of a stream, so a pause at the start of
// a stream is allowed as long as one in its middle.

#include "relay/SendBudget.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace {

using namespace std::chrono_literals;
using Clock = relay::SendBudget::Clock;

constexpr size_t kRecord = 1044;

// One peer's records at a steady rate, on the test's clock.
class Stream {
public:
    explicit Stream(double bytesPerSecond = 40e6, size_t floorBytes = 1024 * 1024)
        : mBytesPerSecond(bytesPerSecond), mBudget(floorBytes, 2.0, [this] { return mNow; }) {}

    // Records at the rate for `seconds`; the client reads (the queue drains
    // as fast as it fills) or not. The seconds of records charged before
    // the first refusal.
    double Run(double seconds, bool reading) {
        const auto step =
            std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kRecord / mBytesPerSecond));
        const auto end = mNow + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
        const auto start = mNow;
        for (; mNow < end; mNow += step) {
            if (!mBudget.Charge(kRecord)) {
                return std::chrono::duration<double>(mNow - start).count();
            }
            if (reading) {
                mBudget.Release(kRecord);
            }
        }
        return seconds;
    }
    void Idle(Clock::duration quiet) { mNow += quiet; }

    const relay::SendBudget& Budget() const { return mBudget; }

private:
    const double mBytesPerSecond;
    Clock::time_point mNow{};
    relay::SendBudget mBudget;
};

TEST(SendBudgetTest, APauseAtTheStartOfAStreamIsAllowedAsLongAsOneInItsMiddle) {
    // The session was made long before its stream started.
    Stream start;
    start.Idle(30s);
    EXPECT_EQ(start.Run(1.5, false), 1.5);

    Stream middle;
    EXPECT_EQ(middle.Run(3.0, true), 3.0);
    EXPECT_EQ(middle.Run(1.5, false), 1.5);

    // Past the allowance (two seconds of the rate) either one is refused,
    // at about the same point.
    Stream longStart;
    longStart.Idle(30s);
    const double startHeld = longStart.Run(5.0, false);
    Stream longMiddle;
    longMiddle.Run(3.0, true);
    const double middleHeld = longMiddle.Run(5.0, false);
    EXPECT_LT(startHeld, 5.0);
    EXPECT_LT(middleHeld, 5.0);
    EXPECT_NEAR(startHeld, middleHeld, 0.5);
}

TEST(SendBudgetTest, TheFloorHoldsForASlowPeer) {
    // 20 KB/s that nobody reads: two seconds of it are less than the floor.
    Stream slow(20e3, 100 * 1024);
    const double held = slow.Run(60.0, false);
    EXPECT_LT(held, 60.0);
    EXPECT_LE(slow.Budget().Used(), 100u * 1024u);
    EXPECT_GT(slow.Budget().Used(), 100u * 1024u - kRecord);
}

}  // namespace
