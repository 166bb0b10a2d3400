#pragma once
// Runs the router core's upstream operations (connect, disconnect, the link
// watch) one after another on a thread of their own, so that a window thread
// that asks for them never waits on the upstream server. Every operation of
// the core that is not thread-safe goes through one worker, or through its
// owner once the worker has stopped.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace router {

class CoreWorker {
public:
    CoreWorker();
    // Stops if that has not been done yet.
    ~CoreWorker();
    CoreWorker(const CoreWorker&) = delete;
    CoreWorker& operator=(const CoreWorker&) = delete;

    // Queues `job` behind the others. False once stopped.
    bool Post(std::function<void()> job);
    // True while a job runs or waits.
    bool Busy() const;
    // Drops the jobs still waiting, waits for the one running (the core's
    // operations end within their own time-outs) and ends the thread.
    // Idempotent.
    void Stop();

private:
    void Run(std::stop_token stop);

    mutable std::mutex mLock;
    std::condition_variable_any mWake;
    std::deque<std::function<void()>> mJobs;
    bool mRunning = false;
    bool mStopped = false;
    // Declared last: started once everything above exists.
    std::jthread mThread;
};

}  // namespace router
