#pragma once
// One outgoing connection with a bounded queue, drained by a loop of a
// writer pool, so that whoever hands it bytes never waits on the peer and
// the number of threads does not grow with the number of connections.
//
// Producers queue slices of shared chunks (no copy while the queue is
// short). The loop sends everything queued in one gathering send that never
// waits, so a lone record leaves at once and batches grow by themselves
// under load. The connection is closed, never thinned: when the peer's
// budget is spent (Overflow), when the peer takes nothing for the stall time
// (Stall), or when a send fails (Error). The close handler hears of each
// such close once, on the thread that found it; it must not stop the writer.

#include "relay/CloseReason.h"
#include "relay/SendBudget.h"
#include "relay/SendQueue.h"
#include "relay/SharedChunk.h"

#include "platform/Socket.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace relay {

class WriterPool;
class WriterLoop;

class SocketWriter {
public:
    // socketError: the Windows Sockets code of the failed send (Error).
    using CloseHandler = std::function<void(CloseReason reason, int socketError)>;

    struct Counters {
        uint64_t bytesQueued = 0;
        uint64_t bytesSent = 0;
        // Bytes that were waiting when the relay closed the connection.
        uint64_t bytesDropped = 0;
        uint64_t writes = 0;
        size_t queuedBytes = 0;
        size_t queueHighWater = 0;
        CloseReason closed = CloseReason::None;
    };

    static constexpr int kDefaultStallMs = 2000;

    // socket: connected. budget: shared by every stream of the same peer
    // (null: one of its own). The pool must outlive the writer.
    SocketWriter(WriterPool& pool, platform::Socket socket, std::shared_ptr<SendBudget> budget,
                 int stallMs = kDefaultStallMs, CloseHandler onClose = nullptr);
    // Stops the writer; the socket closes with the object.
    ~SocketWriter();
    SocketWriter(const SocketWriter&) = delete;
    SocketWriter& operator=(const SocketWriter&) = delete;

    // Hears, on the loop's thread after each send, how many bytes have been
    // sent in all. Set before Start.
    void SetSentHandler(std::function<void(uint64_t bytesSent)> onSent) { mOnSent = std::move(onSent); }
    // Joins a loop of the pool; false when the socket cannot be made
    // non-blocking or the loop cannot be started.
    bool Start();
    // Queues the bytes of the slice after everything queued before. False
    // once the stream is closed, including by this call (Overflow).
    bool Enqueue(const ChunkSlice& slice);
    // Copies the bytes into the writer's own chunks and queues them.
    bool EnqueueCopy(const void* data, size_t size);
    // Leaves the loop (which touches the writer no more once this returns)
    // and drops whatever is still queued; the peer sees its connection end.
    // The descriptor stays open until CloseSocket.
    void Stop();
    // After Stop: closes the descriptor, with Socket::Close's result.
    bool CloseSocket();

    bool IsOpen() const { return Reason() == CloseReason::None; }
    CloseReason Reason() const { return mClosed.load(std::memory_order_acquire); }
    // Read without holding the relay up.
    Counters GetCounters() const;

private:
    friend class WriterLoop;
    using Clock = std::chrono::steady_clock;
    enum class Flushed { Empty, More, Blocked, Closed };
    // Where the writer is in its loop; guarded by the loop's lock.
    enum class LoopState { Idle, Ready, Waiting, Flushing, Detached };

    // On the loop's thread: one send of what is queued.
    Flushed Flush(std::vector<platform::Socket::Piece>& pieces, Clock::time_point now);
    Flushed Settle(long sent, size_t gathered, int error, Clock::time_point now, std::unique_lock<std::mutex>& lock);
    // When a writer that cannot send is closed as stalled; loop thread only.
    std::optional<Clock::time_point> StallDeadline() const;
    template <typename Push>
    bool EnqueueWith(Push push);
    bool CloseLocked(CloseReason reason);
    void CloseFromLoop(CloseReason reason, int error, std::unique_lock<std::mutex>& lock);
    void Report(CloseReason reason, int socketError);

    WriterPool& mPool;
    WriterLoop* mLoop = nullptr;
    platform::Socket mSocket;
    const int mStallMs;
    const CloseHandler mOnClose;
    std::function<void(uint64_t)> mOnSent;

    mutable std::mutex mLock;
    SendQueue mQueue;
    uint64_t mBytesSent = 0;
    uint64_t mWrites = 0;
    // The loop knows of the data queued (it will send it or is sending).
    bool mScheduled = false;
    std::atomic<CloseReason> mClosed{CloseReason::None};

    // The loop's bookkeeping.
    LoopState mLoopState = LoopState::Idle;
    bool mFlushAgain = false;
    // Since when queued bytes could not be sent; loop thread only.
    std::optional<Clock::time_point> mBlockedSince;
};

}  // namespace relay
