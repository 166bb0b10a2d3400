#pragma once
// Record bytes copied once into reference-counted blocks, so that many send
// queues can point at the same bytes instead of each keeping a copy.
//
// One producer fills a block front to back; queues hold slices of the part
// already written. Readers of a slice never see the bytes change: the
// producer only ever writes past every slice it has handed out.

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace relay {

struct SharedChunk {
    explicit SharedChunk(size_t bytes) : data(new unsigned char[bytes]), capacity(bytes) {}
    SharedChunk(std::unique_ptr<unsigned char[]> block, size_t bytes) : data(std::move(block)), capacity(bytes) {}

    std::unique_ptr<unsigned char[]> data;
    const size_t capacity;
    // Written by the producer only.
    size_t used = 0;
};

// A run of bytes inside one chunk; holding it keeps the chunk alive.
struct ChunkSlice {
    std::shared_ptr<SharedChunk> chunk;
    const unsigned char* data = nullptr;
    size_t size = 0;

    // True when `next` continues this slice in the same chunk.
    bool Continues(const ChunkSlice& next) const { return next.chunk == chunk && next.data == data + size; }
};

// Chunks of one size that came back from their last holder, kept for the
// next chunk a builder starts: a stream of records then reuses the same few
// blocks instead of asking the heap (and the kernel) for fresh ones.
class ChunkPool {
public:
    ChunkPool(size_t chunkBytes, size_t keep) : mChunkBytes(chunkBytes), mKeep(keep) {}

    // A block of the pool's size, reused when one is free.
    std::unique_ptr<unsigned char[]> Take();
    void Give(std::unique_ptr<unsigned char[]> block);

private:
    const size_t mChunkBytes;
    const size_t mKeep;
    std::mutex mLock;
    std::vector<std::unique_ptr<unsigned char[]>> mFree;
};

// Copies byte runs into the current chunk, starting a new one when a run
// does not fit. Not thread-safe: one producer at a time.
class ChunkBuilder {
public:
    static constexpr size_t kDefaultChunkBytes = 64 * 1024;
    static constexpr size_t kPooledChunks = 32;

    explicit ChunkBuilder(size_t chunkBytes = kDefaultChunkBytes);

    ChunkSlice Append(const void* data, size_t size);

private:
    std::shared_ptr<SharedChunk> NewChunk(size_t size);

    const size_t mChunkBytes;
    // Shared with the chunks, which give their block back when released.
    std::shared_ptr<ChunkPool> mPool;
    std::shared_ptr<SharedChunk> mCurrent;
};

}  // namespace relay
