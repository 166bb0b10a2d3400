#pragma once
// The bytes one connection still has to send: slices of shared chunks in
// the order they came, each charged to the peer's budget until it is sent
// or dropped. Not thread-safe: its owner holds a lock around every call.

#include "relay/SendBudget.h"
#include "relay/SharedChunk.h"

#include "platform/Socket.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

namespace relay {

class SendQueue {
public:
    // budget: shared by every queue of the same peer; null gives the queue
    // one of its own.
    explicit SendQueue(std::shared_ptr<SendBudget> budget);

    // Queues the slice behind everything before it; false (nothing queued)
    // when the budget cannot take it.
    bool Push(const ChunkSlice& slice);
    // Copies the bytes into the queue's own chunks and queues them.
    bool PushCopy(const void* data, size_t size);

    bool Empty() const { return mEntries.empty(); }
    // The front of the queue as pieces for one gathering send (at most
    // `max`); the total of their bytes.
    size_t Gather(std::vector<platform::Socket::Piece>& pieces, size_t max) const;
    // Takes sent bytes off the front.
    void Consume(size_t sent);
    // The queue gives up: every byte still waiting goes back to the budget
    // at once and counts as dropped. The slices themselves stay until
    // Clear (a send may still be reading them).
    void GiveUp();
    void Clear();

    size_t QueuedBytes() const { return mQueuedBytes; }
    size_t HighWater() const { return mHighWater; }
    uint64_t BytesQueued() const { return mBytesQueued; }
    uint64_t BytesDropped() const { return mBytesDropped; }
    const SendBudget& Budget() const { return *mBudget; }

private:
    struct Entry {
        ChunkSlice slice;
        // The first slice of a run of slices in one shared chunk.
        bool startsRun = false;
    };

    void Append(const ChunkSlice& slice, bool startsRun);
    void Release(size_t bytes);

    const std::shared_ptr<SendBudget> mBudget;
    std::deque<Entry> mEntries;
    // Runs of shared chunks the queue keeps alive; past the limit, bytes are
    // copied into the queue's own chunks so that a slow reader of a rare
    // object cannot hold many mostly foreign chunks.
    size_t mSharedRuns = 0;
    ChunkBuilder mOwnChunks;
    // Bytes charged to the budget and not yet sent or given up.
    size_t mQueuedBytes = 0;
    size_t mHighWater = 0;
    uint64_t mBytesQueued = 0;
    uint64_t mBytesDropped = 0;
    bool mGivenUp = false;
};

}  // namespace relay
