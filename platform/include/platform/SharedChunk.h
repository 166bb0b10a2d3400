#pragma once
// Record bytes copied once into reference-counted blocks, so that many send
// queues can point at the same bytes instead of each keeping a copy.
//
// One producer fills a block front to back; queues hold slices of the part
// already written. Readers of a slice never see the bytes change: the
// producer only ever writes past every slice it has handed out.

#include <cstddef>
#include <memory>

namespace platform {

struct SharedChunk {
    explicit SharedChunk(size_t bytes) : data(new unsigned char[bytes]), capacity(bytes) {}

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

// Copies byte runs into the current chunk, starting a new one when a run
// does not fit. Not thread-safe: one producer at a time.
class ChunkBuilder {
public:
    static constexpr size_t kDefaultChunkBytes = 64 * 1024;

    explicit ChunkBuilder(size_t chunkBytes = kDefaultChunkBytes) : mChunkBytes(chunkBytes) {}

    ChunkSlice Append(const void* data, size_t size);

private:
    const size_t mChunkBytes;
    std::shared_ptr<SharedChunk> mCurrent;
};

}  // namespace platform
