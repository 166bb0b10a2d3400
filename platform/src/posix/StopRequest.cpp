/*
 * Turns SIGINT and SIGTERM into stop requests that a thread collects synchronously.
 * CatchStopRequests blocks both signals so that they stay pending. WaitForStopRequest then takes
 * one with sigwait, or with sigtimedwait when a time-out is given.
 */
#include "platform/StopRequest.h"

#include <csignal>
#include <ctime>
#include <pthread.h>

namespace platform {

namespace {
sigset_t StopSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    return signals;
}
}  // namespace

void CatchStopRequests() {
    const sigset_t signals = StopSignals();
    // The mask applies to the calling thread and to threads it creates afterwards, so this call
    // must come before other threads start.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

bool WaitForStopRequest(std::chrono::milliseconds timeout) {
    const sigset_t signals = StopSignals();
    // A negative time-out waits without limit.
    if (timeout.count() < 0) {
        int received = 0;
        return sigwait(&signals, &received) == 0;
    }
    timespec wait{};
    wait.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    // Splits the milliseconds into seconds and nanoseconds; for example, 2500 ms gives 2 s and
    // 500000000 ns.
    wait.tv_nsec = static_cast<long>(timeout.count() % 1000) * 1000 * 1000;
    // sigtimedwait returns the signal number on success, so a value above 0 means a stop signal
    // arrived; -1 covers both a time-out and an interruption.
    return sigtimedwait(&signals, nullptr, &wait) > 0;
}

}  // namespace platform
