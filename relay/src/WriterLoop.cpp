/*
 * Runs one thread that flushes many SocketWriters in turn, each writer being Idle, Ready,
 * Flushing, Waiting or Detached. Schedule and Kick put writers on the ready queue; the thread
 * flushes the front one with mLock released, then Settle files it by the result, and blocked
 * writers go on mWaiting. With nothing ready, the thread sleeps on mWork or polls the waiting
 * sockets plus the receive end of a socket pair that WakeLocked writes to. Detach waits on
 * mChanged until the writer is no longer being flushed or polled, so its socket can be closed
 * afterwards.
 */
#include "WriterLoop.h"

#include <algorithm>
#include <system_error>

namespace relay {

namespace {
constexpr size_t kMaxPiecesPerSend = 256;
}  // namespace

WriterLoop::~WriterLoop() {
    {
        std::lock_guard<std::mutex> lock(mLock);
        mStopping = true;
        WakeLocked();
    }
    if (mThread.joinable()) {
        mThread.join();
    }
}

bool WriterLoop::Start() {
    std::lock_guard<std::mutex> lock(mLock);
    if (mThread.joinable()) {
        return true;
    }
    platform::Socket send;
    platform::Socket receive;
    // The send end is non-blocking so that WakeLocked never blocks while mLock is held.
    if (!platform::Socket::CreatePair(send, receive) || !send.SetNonBlocking(true)) {
        return false;
    }
    mWakeSend = std::move(send);
    mWakeReceive = std::move(receive);
    try {
        mThread = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

bool WriterLoop::Running() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mThread.joinable();
}

size_t WriterLoop::Writers() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mWriters;
}

void WriterLoop::Attach(SocketWriter& writer) {
    std::lock_guard<std::mutex> lock(mLock);
    writer.mLoopState = State::Idle;
    ++mWriters;
}

void WriterLoop::Schedule(SocketWriter& writer) {
    std::lock_guard<std::mutex> lock(mLock);
    switch (writer.mLoopState) {
    case State::Idle: MakeReady(writer); break;
    // A writer being flushed is queued again after its flush through mFlushAgain in Settle; Ready,
    // Waiting and Detached writers are left as they are.
    case State::Flushing: writer.mFlushAgain = true; break;
    default: break;
    }
}

void WriterLoop::Kick(SocketWriter& writer) {
    std::lock_guard<std::mutex> lock(mLock);
    switch (writer.mLoopState) {
    case State::Idle: MakeReady(writer); break;
    case State::Waiting:
        // A Waiting writer is always in mWaiting, so find does not return end here.
        mWaiting.erase(std::find(mWaiting.begin(), mWaiting.end(), &writer));
        MakeReady(writer);
        break;
    case State::Flushing: writer.mFlushAgain = true; break;
    default: break;
    }
}

void WriterLoop::MakeReady(SocketWriter& writer) {
    writer.mLoopState = State::Ready;
    mReady.push_back(&writer);
    WakeLocked();
}

void WriterLoop::WakeLocked() {
    // When the thread sleeps on mWork, a notify is enough; otherwise one byte on the socket pair
    // ends a poll under way.
    if (mIdle) {
        mWork.notify_one();
        return;
    }
    // One byte per wait is enough; the loop reads it when the poll returns.
    if (mPolling && !mWakePending && mWakeSend.IsValid()) {
        mWakePending = true;
        const char byte = 1;
        mWakeSend.Send(&byte, 1);
    }
}

void WriterLoop::Detach(SocketWriter& writer) {
    std::unique_lock<std::mutex> lock(mLock);
    if (writer.mLoopState == State::Detached) {
        return;
    }
    if (!OnLoopThread()) {
        // Off the loop thread, wait until any flush of this writer has ended.
        mChanged.wait(lock, [&writer] { return writer.mLoopState != State::Flushing; });
    }
    const bool watched = writer.mLoopState == State::Waiting && mPolling;
    Remove(writer);
    writer.mLoopState = State::Detached;
    --mWriters;
    if (watched && !OnLoopThread()) {
        // The poll under way still watches its socket, which its owner is
        // about to close: wait for that poll to end.
        const uint64_t round = mPollRounds;
        WakeLocked();
        mChanged.wait(lock, [this, round] { return mPollRounds != round || mStopping; });
    }
}

void WriterLoop::Remove(SocketWriter& writer) {
    mReady.erase(std::remove(mReady.begin(), mReady.end(), &writer), mReady.end());
    mWaiting.erase(std::remove(mWaiting.begin(), mWaiting.end(), &writer), mWaiting.end());
}

void WriterLoop::Run() {
    std::unique_lock<std::mutex> lock(mLock);
    while (!mStopping) {
        if (mReady.empty()) {
            Wait(lock);
        } else {
            FlushNext(lock);
        }
    }
}

void WriterLoop::FlushNext(std::unique_lock<std::mutex>& lock) {
    thread_local std::vector<platform::Socket::Piece> pieces;
    pieces.reserve(kMaxPiecesPerSend);
    SocketWriter& writer = *mReady.front();
    mReady.pop_front();
    writer.mLoopState = State::Flushing;
    writer.mFlushAgain = false;
    lock.unlock();
    const SocketWriter::Flushed flushed = writer.Flush(pieces, Clock::now());
    lock.lock();
    Settle(writer, flushed);
    mChanged.notify_all();
}

void WriterLoop::Settle(SocketWriter& writer, SocketWriter::Flushed flushed) {
    // A writer detached during its flush is kept out of every queue.
    if (writer.mLoopState == State::Detached) {
        return;
    }
    using Flushed = SocketWriter::Flushed;
    // A Schedule or Kick during the flush set mFlushAgain, so the writer runs again even though it
    // reported Empty or Closed.
    if (flushed == Flushed::More || ((flushed == Flushed::Empty || flushed == Flushed::Closed) && writer.mFlushAgain)) {
        writer.mLoopState = State::Ready;
        mReady.push_back(&writer);
    } else if (flushed == Flushed::Blocked) {
        writer.mLoopState = State::Waiting;
        mWaiting.push_back(&writer);
    } else {
        writer.mLoopState = State::Idle;
    }
}

void WriterLoop::Wait(std::unique_lock<std::mutex>& lock) {
    if (!mWaiting.empty()) {
        Poll(lock);
        return;
    }
    mIdle = true;
    mWork.wait(lock, [this] { return !mReady.empty() || !mWaiting.empty() || mStopping; });
    mIdle = false;
}

void WriterLoop::Poll(std::unique_lock<std::mutex>& lock) {
    // Entry 0 is the wake socket, watched for reading; entry i + 1 belongs to mPolled[i], watched
    // for writing.
    mEntries.assign(1, platform::PollEntry{mWakeReceive.Handle(), true, false});
    // mPolled is a copy because mWaiting may change while the lock is released.
    mPolled.assign(mWaiting.begin(), mWaiting.end());
    for (SocketWriter* writer : mPolled) {
        mEntries.push_back(platform::PollEntry{writer->mSocket.Handle(), false, true});
    }
    const int timeoutMs = PollTimeoutMs(Clock::now());
    mPolling = true;
    lock.unlock();
    platform::Poll(mEntries.data(), mEntries.size(), timeoutMs);
    // The wake bytes are read before the lock is taken again so that the next poll does not return
    // at once.
    if (mEntries[0].readable) {
        char drained[64];
        mWakeReceive.Recv(drained, sizeof drained);
    }
    lock.lock();
    mPolling = false;
    mWakePending = false;
    // The new round number tells Detach that the poll which watched its socket is over.
    ++mPollRounds;
    TakeReadyFromPoll(Clock::now());
    mChanged.notify_all();
}

int WriterLoop::PollTimeoutMs(Clock::time_point now) const {
    std::optional<Clock::time_point> first;
    for (const SocketWriter* writer : mPolled) {
        const auto deadline = writer->StallDeadline();
        if (deadline && (!first || *deadline < *first)) {
            first = deadline;
        }
    }
    if (!first) {
        // -1 means no time limit: no polled writer has a stall deadline.
        return -1;
    }
    // Rounded up, so that the deadline has passed when the poll returns.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*first - now).count();
    // Example: a deadline 2.3 ms ahead gives 3 ms, one already past gives 0, and anything beyond
    // 60000 ms is cut to 60000.
    return static_cast<int>(std::clamp<long long>(left, 0, 60000));
}

void WriterLoop::TakeReadyFromPoll(Clock::time_point now) {
    for (size_t i = 0; i < mPolled.size(); ++i) {
        SocketWriter& writer = *mPolled[i];
        if (writer.mLoopState != State::Waiting) {
            continue;  // detached or kicked meanwhile
        }
        const platform::PollEntry& entry = mEntries[i + 1];
        const auto deadline = writer.StallDeadline();
        // Being writable, failed or past the stall deadline makes the writer ready; its Flush then
        // sends or closes it as stalled.
        if (entry.writable || entry.failed || (deadline && *deadline <= now)) {
            mWaiting.erase(std::find(mWaiting.begin(), mWaiting.end(), &writer));
            writer.mLoopState = State::Ready;
            mReady.push_back(&writer);
        }
    }
}

}  // namespace relay
