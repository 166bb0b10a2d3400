#pragma once
// One thread of a WriterPool: sends for the writers that have something
// queued, one gathering send each in turn. With nothing to send it sleeps:
// on a condition while no writer waits for room (the cheap wake-up, which
// is the usual case), else in poll for the writers whose peer's buffer is
// full and a wake-up byte.

#include "relay/SocketWriter.h"

#include "platform/Poll.h"
#include "platform/Socket.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace relay {

class WriterLoop {
public:
    WriterLoop() = default;
    ~WriterLoop();
    WriterLoop(const WriterLoop&) = delete;
    WriterLoop& operator=(const WriterLoop&) = delete;

    // Starts the thread when it does not run yet; false when it cannot.
    bool Start();
    bool Running() const;
    size_t Writers() const;

    void Attach(SocketWriter& writer);
    // A producer queued bytes for an idle writer.
    void Schedule(SocketWriter& writer);
    // The writer was closed by a producer: the loop drops its queue.
    void Kick(SocketWriter& writer);
    // Once this returns the loop does not touch the writer again.
    void Detach(SocketWriter& writer);

private:
    using State = SocketWriter::LoopState;
    using Clock = std::chrono::steady_clock;

    void Run();
    void FlushNext(std::unique_lock<std::mutex>& lock);
    void Settle(SocketWriter& writer, SocketWriter::Flushed flushed);
    void Wait(std::unique_lock<std::mutex>& lock);
    void Poll(std::unique_lock<std::mutex>& lock);
    int PollTimeoutMs(Clock::time_point now) const;
    void TakeReadyFromPoll(Clock::time_point now);
    void MakeReady(SocketWriter& writer);
    void WakeLocked();
    void Remove(SocketWriter& writer);
    bool OnLoopThread() const { return std::this_thread::get_id() == mThread.get_id(); }

    mutable std::mutex mLock;
    std::condition_variable mChanged;
    std::condition_variable mWork;
    // The thread sleeps on mWork.
    bool mIdle = false;
    std::deque<SocketWriter*> mReady;
    std::vector<SocketWriter*> mWaiting;
    size_t mWriters = 0;
    bool mStopping = false;
    // The thread waits in Poll; a wake-up byte is on its way.
    bool mPolling = false;
    bool mWakePending = false;
    uint64_t mPollRounds = 0;
    // What the current poll watches (loop thread only, besides the lock).
    std::vector<platform::PollEntry> mEntries;
    std::vector<SocketWriter*> mPolled;
    platform::Socket mWakeSend;
    platform::Socket mWakeReceive;
    std::thread mThread;
};

}  // namespace relay
