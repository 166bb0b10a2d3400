#pragma once
// One outgoing data connection with a bounded queue and a writer thread of
// its own, so that whoever hands it bytes never waits on the peer.
//
// Producers queue slices of shared chunks (no copy while the queue is
// short). The writer sends everything queued in one gathering send, so a
// lone record leaves at once and batches grow by themselves under load.
// The connection is closed, never thinned: when the peer's budget is spent
// (Overflow), when a send makes no progress for the stall time (Stall), or
// when a send fails (Error). The close handler hears of each such close
// once, on the thread that found it.

#include "relay/SendBudget.h"
#include "relay/SharedChunk.h"
#include "platform/Socket.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace relay {

class StreamWriter {
public:
    enum class Closed { No, Overflow, Stall, Error, Stopped };
    // socketError: the Windows Sockets code of the failed send (Stall, Error).
    using CloseHandler = std::function<void(Closed reason, int socketError)>;

    struct Counters {
        uint64_t bytesQueued = 0;
        uint64_t bytesSent = 0;
        uint64_t writes = 0;
        size_t queuedBytes = 0;
        size_t queueHighWater = 0;
        Closed closed = Closed::No;
    };

    static constexpr int kDefaultStallMs = 2000;

    // socket: connected. budget: shared by every stream of the same peer.
    StreamWriter(platform::Socket socket, std::shared_ptr<SendBudget> budget, int stallMs = kDefaultStallMs,
                 CloseHandler onClose = nullptr);
    // Stops the writer; the socket closes with the object.
    ~StreamWriter();
    StreamWriter(const StreamWriter&) = delete;
    StreamWriter& operator=(const StreamWriter&) = delete;

    // Hears, on the writer thread after each send, how many bytes have been
    // sent in all. Set before Start.
    void SetSentHandler(std::function<void(uint64_t bytesSent)> onSent) { mOnSent = std::move(onSent); }
    // Starts the writer thread; false when it cannot be started.
    bool Start();
    // Queues the bytes of the slice after everything queued before. False
    // once the stream is closed, including by this call (Overflow).
    bool Enqueue(const ChunkSlice& slice);
    // Copies the bytes into the stream's own chunks and queues them.
    bool EnqueueCopy(const void* data, size_t size);
    // Ends the writer thread (the peer sees its connection end) and drops
    // whatever is still queued. The descriptor stays open until CloseSocket.
    void Stop();
    // After Stop: closes the descriptor, with Socket::Close's result.
    bool CloseSocket();

    bool IsOpen() const { return Reason() == Closed::No; }
    Closed Reason() const { return mClosed.load(std::memory_order_acquire); }
    // Read without stopping the stream.
    Counters GetCounters() const;

private:
    struct Entry {
        ChunkSlice slice;
        // The first slice of a run of slices in one shared chunk.
        bool startsRun = false;
    };

    void WriterLoop();
    bool EnqueueLocked(const ChunkSlice& slice);
    void AppendLocked(const ChunkSlice& slice, bool startsRun);
    size_t GatherLocked(std::vector<platform::Socket::Piece>& pieces) const;
    void ConsumeLocked(size_t sent);
    bool CloseLocked(Closed reason);
    // Gives queued bytes back to the budget (at most what is still counted).
    void ReleaseLocked(size_t bytes);
    void DropQueueLocked();
    void Report(Closed reason, int socketError);

    platform::Socket mSocket;
    const std::shared_ptr<SendBudget> mBudget;
    const int mStallMs;
    const CloseHandler mOnClose;
    std::function<void(uint64_t)> mOnSent;

    mutable std::mutex mLock;
    std::condition_variable mWake;
    std::deque<Entry> mQueue;
    // Runs of shared chunks the queue keeps alive; past the limit, bytes are
    // copied into the stream's own chunks so that a slow reader of a rare
    // object cannot hold many mostly foreign chunks.
    size_t mSharedRuns = 0;
    ChunkBuilder mOwnChunks;
    std::atomic<Closed> mClosed{Closed::No};
    // The writer sleeps on mWake and no producer has woken it yet.
    bool mWriterWaiting = false;

    std::atomic<uint64_t> mBytesQueued{0};
    std::atomic<uint64_t> mBytesSent{0};
    std::atomic<uint64_t> mWrites{0};
    std::atomic<size_t> mQueuedBytes{0};
    std::atomic<size_t> mQueueHighWater{0};

    std::thread mWriter;
};

}  // namespace relay
