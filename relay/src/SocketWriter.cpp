/*
 * Queues slices for one non-blocking socket and leaves the sending to a shared WriterLoop thread.
 * Producers push under mLock and schedule the writer with the loop only when it is not already
 * scheduled; the loop calls Flush, which gathers pieces under the lock, sends them with the lock
 * released and settles the result under it again. A close takes effect once, through CloseLocked,
 * which gives the budget back at once; whoever closes then shuts the socket down and reports the
 * reason outside the lock. The destructor runs Stop, which detaches the writer from its loop
 * before the members go.
 */
#include "relay/SocketWriter.h"

#include "WriterLoop.h"
#include "relay/WriterPool.h"

#include "platform/SocketError.h"

namespace relay {

namespace {
constexpr size_t kMaxPiecesPerSend = 256;
}  // namespace

SocketWriter::SocketWriter(WriterPool& pool, platform::Socket socket, std::shared_ptr<SendBudget> budget, int stallMs,
                           CloseHandler onClose)
    : mPool(pool), mSocket(std::move(socket)), mStallMs(stallMs), mOnClose(std::move(onClose)),
      mQueue(std::move(budget)) {}

SocketWriter::~SocketWriter() { Stop(); }

bool SocketWriter::Start() {
    if (!mSocket.SetNonBlocking(true)) {
        return false;
    }
    mSocket.SetNoDelay(true);
    // Join yields the loop that will flush this writer, or null, in which case Start fails.
    mLoop = mPool.Join(*this);
    return mLoop != nullptr;
}

bool SocketWriter::Enqueue(const ChunkSlice& slice) {
    if (slice.size == 0) {
        // An empty slice queues nothing; the result only tells whether the writer is still open.
        return IsOpen();
    }
    return EnqueueWith([&slice](SendQueue& queue) { return queue.Push(slice); });
}

bool SocketWriter::EnqueueCopy(const void* data, size_t size) {
    // The queue's own chunks are written under the lock only.
    return EnqueueWith([data, size](SendQueue& queue) { return queue.PushCopy(data, size); });
}

template <typename Push>
bool SocketWriter::EnqueueWith(Push push) {
    bool schedule = false;
    {
        std::lock_guard<std::mutex> lock(mLock);
        if (mClosed.load() != CloseReason::None) {
            return false;
        }
        if (!push(mQueue)) {
            CloseLocked(CloseReason::Overflow);
        } else {
            // Only the producer that finds the writer unscheduled calls Schedule; later ones rely
            // on the pending flush, which picks their bytes up too.
            schedule = !mScheduled;
            mScheduled = true;
            if (!schedule || mLoop == nullptr) {
                return true;
            }
        }
    }
    if (schedule) {
        mLoop->Schedule(*this);
        return true;
    }
    // Overflow: the peer sees its connection end at once; the loop drops
    // the queue.
    mSocket.ShutdownBoth();
    if (mLoop != nullptr) {
        // Kick pulls the writer out of a poll wait so that its next Flush sees the close and
        // clears the queue.
        mLoop->Kick(*this);
    }
    Report(CloseReason::Overflow, 0);
    return false;
}

bool SocketWriter::CloseLocked(CloseReason reason) {
    if (mClosed.load() != CloseReason::None) {
        // Returns true only on the first close, so a later close neither releases the budget again
        // nor gets reported.
        return false;
    }
    mClosed.store(reason, std::memory_order_release);
    // The peer's other streams get the budget back at once, even while a
    // send of these bytes is still under way.
    mQueue.GiveUp();
    return true;
}

void SocketWriter::Report(CloseReason reason, int socketError) {
    if (mOnClose) {
        mOnClose(reason, socketError);
    }
}

SocketWriter::Flushed SocketWriter::Flush(std::vector<platform::Socket::Piece>& pieces, Clock::time_point now) {
    std::unique_lock<std::mutex> lock(mLock);
    if (mClosed.load() != CloseReason::None) {
        mQueue.Clear();
        mScheduled = false;
        return Flushed::Closed;
    }
    if (mQueue.Empty()) {
        mScheduled = false;
        return Flushed::Empty;
    }
    // Bytes already gathered stay put: producers only add behind them.
    const size_t gathered = mQueue.Gather(pieces, kMaxPiecesPerSend);
    lock.unlock();
    const long sent = mSocket.TrySendPieces(pieces.data(), pieces.size());
    const int error = sent == -1 ? platform::LastSocketError() : 0;
    lock.lock();
    return Settle(sent, gathered, error, now, lock);
}

SocketWriter::Flushed SocketWriter::Settle(long sent, size_t gathered, int error, Clock::time_point now,
                                           std::unique_lock<std::mutex>& lock) {
    if (mClosed.load() != CloseReason::None) {
        mQueue.Clear();
        mScheduled = false;
        return Flushed::Closed;
    }
    if (sent > 0) {
        mQueue.Consume(static_cast<size_t>(sent));
        mBytesSent += static_cast<uint64_t>(sent);
        ++mWrites;
        // A short send means the peer's buffer is full: waiting for room
        // starts now.
        mBlockedSince = static_cast<size_t>(sent) < gathered ? std::optional(now) : std::nullopt;
        const bool empty = mQueue.Empty();
        mScheduled = !empty;
        if (mOnSent) {
            const uint64_t total = mBytesSent;
            lock.unlock();
            mOnSent(total);
            lock.lock();
        }
        return empty ? Flushed::Empty : mBlockedSince ? Flushed::Blocked : Flushed::More;
    }
    if (sent == platform::Socket::kWouldBlock) {
        if (!mBlockedSince) {
            mBlockedSince = now;
        }
        // Example: with mStallMs 500, a would-block 499 ms after the first one returns Blocked; at
        // 500 ms or later the writer closes as stalled.
        if (now - *mBlockedSince < std::chrono::milliseconds(mStallMs)) {
            return Flushed::Blocked;
        }
        CloseFromLoop(CloseReason::Stall, platform::kWsaEtimedout, lock);
        return Flushed::Closed;
    }
    // Zero, or an error other than would-block, closes the writer with the error read right after
    // the send.
    CloseFromLoop(CloseReason::Error, error, lock);
    return Flushed::Closed;
}

void SocketWriter::CloseFromLoop(CloseReason reason, int error, std::unique_lock<std::mutex>& lock) {
    const bool first = CloseLocked(reason);
    mQueue.Clear();
    mScheduled = false;
    lock.unlock();
    mSocket.ShutdownBoth();
    if (first) {
        Report(reason, error);
    }
    lock.lock();
}

// Null while the socket is not blocked; WriterLoop uses this to time its poll and to wake stalled
// writers.
std::optional<SocketWriter::Clock::time_point> SocketWriter::StallDeadline() const {
    if (!mBlockedSince) {
        return std::nullopt;
    }
    return *mBlockedSince + std::chrono::milliseconds(mStallMs);
}

void SocketWriter::Stop() {
    {
        std::lock_guard<std::mutex> lock(mLock);
        CloseLocked(CloseReason::Stopped);
    }
    mSocket.ShutdownBoth();
    if (mLoop != nullptr) {
        // Detach waits for a flush under way on another thread to end, so the queue below is
        // cleared only after it.
        mLoop->Detach(*this);
    }
    std::lock_guard<std::mutex> lock(mLock);
    mQueue.Clear();
    mScheduled = false;
}

bool SocketWriter::CloseSocket() { return mSocket.Close(); }

SocketWriter::Counters SocketWriter::GetCounters() const {
    // Taken under mLock, so all fields come from one moment.
    std::lock_guard<std::mutex> lock(mLock);
    Counters counters;
    counters.bytesQueued = mQueue.BytesQueued();
    counters.bytesSent = mBytesSent;
    counters.bytesDropped = mQueue.BytesDropped();
    counters.writes = mWrites;
    counters.queuedBytes = mQueue.QueuedBytes();
    counters.queueHighWater = mQueue.HighWater();
    counters.closed = mClosed.load();
    return counters;
}

}  // namespace relay
