/*
 * Sends queued slices to one socket from a thread of its own, with blocking sends bounded by a
 * send timeout. Enqueue charges each slice to a SendBudget and appends it under mLock, widening
 * the last entry when the slice continues it; the writer thread gathers up to kMaxPiecesPerSend
 * entries, sends them with the lock released and consumes what went out. Bytes go back to the
 * budget as they are sent, or all at once on the first close. Stop closes, shuts the socket down
 * to end a blocked send, joins the thread and drops what is left.
 */
#include "relay/StreamWriter.h"

#include "platform/SocketError.h"

#include <algorithm>
#include <system_error>
#include <vector>

namespace relay {

namespace {
constexpr size_t kMaxSharedRuns = 8;
constexpr size_t kMaxPiecesPerSend = 256;
}  // namespace

StreamWriter::StreamWriter(platform::Socket socket, std::shared_ptr<SendBudget> budget, int stallMs, CloseHandler onClose)
    : mSocket(std::move(socket)),
      mBudget(budget ? std::move(budget) : std::make_shared<SendBudget>()),
      mStallMs(stallMs),
      mOnClose(std::move(onClose)) {}

StreamWriter::~StreamWriter() { Stop(); }

bool StreamWriter::Start() {
    // A send that makes no progress for this long fails with WSAETIMEDOUT.
    if (!mSocket.SetSendTimeout(mStallMs)) {
        return false;
    }
    mSocket.SetNoDelay(true);
    try {
        mWriter = std::thread([this] { WriterLoop(); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

bool StreamWriter::Enqueue(const ChunkSlice& slice) {
    if (slice.size == 0) {
        return IsOpen();
    }
    bool queued = false;
    bool overflow = false;
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(mLock);
        if (mClosed.load() != Closed::No) {
            return false;
        }
        queued = EnqueueLocked(slice);
        // EnqueueLocked fails only when the budget refuses the bytes, which closes the writer as
        // overflowed.
        overflow = !queued && CloseLocked(Closed::Overflow);
        // One wake-up per sleep: records that come while the writer is
        // waking up join its next send without another system call.
        wake = queued && mWriterWaiting;
        mWriterWaiting = mWriterWaiting && !wake;
    }
    if (queued) {
        if (wake) {
            mWake.notify_one();
        }
        return true;
    }
    if (overflow) {
        // The writer, blocked or not, stops at once and drops the queue.
        mSocket.ShutdownBoth();
        mWake.notify_one();
        Report(Closed::Overflow, 0);
    }
    return false;
}

bool StreamWriter::EnqueueCopy(const void* data, size_t size) {
    ChunkSlice slice;
    {
        std::lock_guard<std::mutex> lock(mLock);
        if (mClosed.load() != Closed::No) {
            return false;
        }
        // The lock is dropped before Enqueue takes it again; a close in between makes Enqueue
        // return false and the copied bytes are not queued.
        slice = mOwnChunks.Append(data, size);
    }
    return Enqueue(slice);
}

bool StreamWriter::EnqueueLocked(const ChunkSlice& slice) {
    if (!mBudget->Charge(slice.size)) {
        return false;
    }
    // When Continues holds, the last entry is widened by the slice's size instead of adding a
    // piece.
    if (!mQueue.empty() && mQueue.back().slice.Continues(slice)) {
        mQueue.back().slice.size += slice.size;
    } else if (!mQueue.empty() && mQueue.back().slice.chunk == slice.chunk) {
        AppendLocked(slice, false);
    } else if (mSharedRuns < kMaxSharedRuns) {
        AppendLocked(slice, true);
    } else {
        const ChunkSlice copy = mOwnChunks.Append(slice.data, slice.size);
        if (!mQueue.empty() && mQueue.back().slice.Continues(copy)) {
            mQueue.back().slice.size += copy.size;
        } else {
            AppendLocked(copy, false);
        }
    }
    // mQueuedBytes only changes under mLock, so this load and store loses no updates; the atomics
    // let GetCounters read without the lock.
    const size_t queued = mQueuedBytes.load() + slice.size;
    mQueuedBytes.store(queued);
    mBytesQueued.fetch_add(slice.size);
    if (queued > mQueueHighWater.load()) {
        mQueueHighWater.store(queued);
    }
    return true;
}

void StreamWriter::AppendLocked(const ChunkSlice& slice, bool startsRun) {
    mQueue.push_back(Entry{slice, startsRun});
    if (startsRun) {
        ++mSharedRuns;
    }
}

bool StreamWriter::CloseLocked(Closed reason) {
    if (mClosed.load() != Closed::No) {
        return false;
    }
    mClosed.store(reason, std::memory_order_release);
    // The peer's other streams get the budget back at once, even while the
    // writer still finishes the send in hand.
    ReleaseLocked(mQueuedBytes.load());
    return true;
}

void StreamWriter::ReleaseLocked(size_t bytes) {
    // The cap makes releases after a close harmless: CloseLocked already released everything, so
    // bytes sent afterwards release nothing.
    bytes = std::min(bytes, mQueuedBytes.load());
    mBudget->Release(bytes);
    mQueuedBytes.store(mQueuedBytes.load() - bytes);
}

void StreamWriter::Report(Closed reason, int socketError) {
    if (mOnClose) {
        mOnClose(reason, socketError);
    }
}

size_t StreamWriter::GatherLocked(std::vector<platform::Socket::Piece>& pieces) const {
    pieces.clear();
    size_t total = 0;
    for (const Entry& entry : mQueue) {
        if (pieces.size() == kMaxPiecesPerSend) {
            break;
        }
        pieces.push_back(platform::Socket::Piece{entry.slice.data, entry.slice.size});
        total += entry.slice.size;
    }
    return total;
}

void StreamWriter::ConsumeLocked(size_t sent) {
    ReleaseLocked(sent);
    mBytesSent.fetch_add(sent);
    mWrites.fetch_add(1);
    // Example: entries of 100 and 50 bytes with 120 sent pops the first, and the second then
    // starts 20 bytes in with 30 left.
    while (sent > 0) {
        Entry& front = mQueue.front();
        if (sent < front.slice.size) {
            front.slice.data += sent;
            front.slice.size -= sent;
            return;
        }
        sent -= front.slice.size;
        if (front.startsRun) {
            --mSharedRuns;
        }
        mQueue.pop_front();
    }
}

void StreamWriter::DropQueueLocked() {
    ReleaseLocked(mQueuedBytes.load());
    mQueue.clear();
    mSharedRuns = 0;
}

void StreamWriter::WriterLoop() {
    std::vector<platform::Socket::Piece> pieces;
    pieces.reserve(kMaxPiecesPerSend);
    std::unique_lock<std::mutex> lock(mLock);
    for (;;) {
        // mWriterWaiting is true only while the thread sleeps here, which tells Enqueue whether a
        // notify is needed.
        while (mClosed.load() == Closed::No && mQueue.empty()) {
            mWriterWaiting = true;
            mWake.wait(lock);
            mWriterWaiting = false;
        }
        if (mClosed.load() != Closed::No) {
            break;
        }
        GatherLocked(pieces);
        lock.unlock();
        // Bytes already gathered stay put: producers only add behind them.
        const long sent = mSocket.SendPieces(pieces.data(), pieces.size());
        const int error = sent < 0 ? platform::LastSocketError() : 0;
        lock.lock();
        // Bytes sent while a close arrived are still consumed; the next pass sees the close and
        // leaves the loop.
        if (sent > 0) {
            ConsumeLocked(static_cast<size_t>(sent));
            if (mOnSent) {
                const uint64_t total = mBytesSent.load();
                lock.unlock();
                mOnSent(total);
                lock.lock();
            }
            continue;
        }
        // A result of zero or less ends the writer; the send timeout set in Start shows up as
        // kWsaEtimedout and is reported as a stall.
        const Closed reason = error == platform::kWsaEtimedout ? Closed::Stall : Closed::Error;
        if (CloseLocked(reason)) {
            DropQueueLocked();
            lock.unlock();
            // The peer sees its connection end.
            mSocket.ShutdownBoth();
            Report(reason, error);
            lock.lock();
        }
        break;
    }
    DropQueueLocked();
}

void StreamWriter::Stop() {
    {
        std::lock_guard<std::mutex> lock(mLock);
        CloseLocked(Closed::Stopped);
    }
    // The shutdown ends a send blocked in the writer thread and notify_all ends its wait, so the
    // join can return.
    mSocket.ShutdownBoth();
    mWake.notify_all();
    if (mWriter.joinable()) {
        mWriter.join();
    }
    std::lock_guard<std::mutex> lock(mLock);
    DropQueueLocked();
}

bool StreamWriter::CloseSocket() { return mSocket.Close(); }

StreamWriter::Counters StreamWriter::GetCounters() const {
    Counters counters;
    // Loaded one at a time without mLock, so the fields may come from different moments.
    counters.bytesQueued = mBytesQueued.load();
    counters.bytesSent = mBytesSent.load();
    counters.writes = mWrites.load();
    counters.queuedBytes = mQueuedBytes.load();
    counters.queueHighWater = mQueueHighWater.load();
    counters.closed = mClosed.load();
    return counters;
}

}  // namespace relay
