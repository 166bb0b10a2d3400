/*
 * Runs posted jobs in order on one jthread, each with the lock released so that Post and Busy
 * never wait on a running job.
 */
#include "CoreWorker.h"

namespace router {

CoreWorker::CoreWorker() : mThread([this](std::stop_token stop) { Run(stop); }) {}

CoreWorker::~CoreWorker() { Stop(); }

bool CoreWorker::Post(std::function<void()> job) {
    {
        std::lock_guard lock(mLock);
        if (mStopped) {
            return false;
        }
        mJobs.push_back(std::move(job));
    }
    mWake.notify_one();
    return true;
}

bool CoreWorker::Busy() const {
    std::lock_guard lock(mLock);
    return mRunning || !mJobs.empty();
}

void CoreWorker::Stop() {
    {
        std::lock_guard lock(mLock);
        mStopped = true;
        mJobs.clear();
    }
    // The jobs were cleared first, so the stop-aware wait sees an empty queue and returns; join
    // then waits out any job already running.
    mThread.request_stop();
    if (mThread.joinable()) {
        mThread.join();
    }
}

void CoreWorker::Run(std::stop_token stop) {
    std::unique_lock lock(mLock);
    for (;;) {
        if (!mWake.wait(lock, stop, [this] { return !mJobs.empty(); })) {
            return;
        }
        std::function<void()> job = std::move(mJobs.front());
        mJobs.pop_front();
        // Set under the lock before unlocking, so Busy stays true between taking a job and
        // finishing it.
        mRunning = true;
        lock.unlock();
        job();
        lock.lock();
        mRunning = false;
    }
}

}  // namespace router
