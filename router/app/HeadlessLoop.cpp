/*
 * Drives the router core without a window: one thread retries the upstream connect while a host is
 * set and the link is down, and runs the link watch every tick, sleeping between them until Stop.
 */
#include "HeadlessLoop.h"

#include "RouterCore.h"

#include <algorithm>

namespace router {

HeadlessLoop::HeadlessLoop(RouterCore& core, std::optional<std::string> connectHost, Timing timing)
    : mCore(core), mConnectHost(std::move(connectHost)), mTiming(timing) {}

void HeadlessLoop::Run() {
    using Clock = std::chrono::steady_clock;
    auto nextTick = Clock::now() + mTiming.tick;
    // Set to now, so the first connect attempt is made at once.
    auto nextAttempt = Clock::now();
    for (;;) {
        const bool wantLink = mConnectHost.has_value() && !mCore.IsUpstreamConnected();
        if (wantLink && Clock::now() >= nextAttempt) {
            if (mCore.OnConnectToServer(*mConnectHost)) {
                Report(true);
            } else if (mCore.LinksToItself()) {
                // A host that leads back to this router is dropped, so no further attempts are
                // made.
                mConnectHost.reset();
            }
            nextAttempt = Clock::now() + mTiming.retry;
            // Skips the wait to re-evaluate wantLink, which is false once the link is up.
            continue;
        }
        const auto deadline = wantLink ? std::min(nextTick, nextAttempt) : nextTick;
        if (!WaitUntil(deadline)) {
            return;
        }
        if (Clock::now() >= nextTick) {
            if (mCore.OnLinkWatchTick()) {
                Report(false);
            }
            // Counted from now, not from the old deadline, so a slow tick causes no burst of
            // catch-up ticks.
            nextTick = Clock::now() + mTiming.tick;
        }
    }
}

void HeadlessLoop::Report(bool up) {
    if (mLinkObserver) {
        mLinkObserver(up);
    }
}

bool HeadlessLoop::WaitUntil(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mLock);
    return !mWake.wait_until(lock, deadline, [this] { return mStopping; });
}

void HeadlessLoop::Stop() {
    {
        std::lock_guard lock(mLock);
        mStopping = true;
    }
    mWake.notify_all();
}

}  // namespace router
