/*
 * Packs appended bytes into shared, reference-counted chunks: ChunkBuilder copies into its current
 * chunk and starts a new one when the rest does not fit. Standard-size chunks take their block
 * from ChunkPool and give it back when the last reference drops; a request larger than mChunkBytes
 * gets a chunk of its own size, outside the pool.
 */
#include "relay/SharedChunk.h"

#include <algorithm>
#include <cstring>

namespace relay {

std::unique_ptr<unsigned char[]> ChunkPool::Take() {
    {
        std::lock_guard<std::mutex> lock(mLock);
        if (!mFree.empty()) {
            std::unique_ptr<unsigned char[]> block = std::move(mFree.back());
            mFree.pop_back();
            return block;
        }
    }
    return std::unique_ptr<unsigned char[]>(new unsigned char[mChunkBytes]);
}

void ChunkPool::Give(std::unique_ptr<unsigned char[]> block) {
    std::lock_guard<std::mutex> lock(mLock);
    // Beyond mKeep free blocks, the returned block is freed as it goes out of scope.
    if (mFree.size() < mKeep) {
        mFree.push_back(std::move(block));
    }
}

ChunkBuilder::ChunkBuilder(size_t chunkBytes)
    : mChunkBytes(chunkBytes), mPool(std::make_shared<ChunkPool>(chunkBytes, kPooledChunks)) {}

std::shared_ptr<SharedChunk> ChunkBuilder::NewChunk(size_t size) {
    if (size > mChunkBytes) {
        return std::make_shared<SharedChunk>(size);
    }
    // The deleter holds its own copy of the pool pointer, so a chunk that outlives its builder can
    // still return its block.
    std::shared_ptr<ChunkPool> pool = mPool;
    return std::shared_ptr<SharedChunk>(new SharedChunk(pool->Take(), mChunkBytes), [pool](SharedChunk* chunk) {
        pool->Give(std::move(chunk->data));
        delete chunk;
    });
}

ChunkSlice ChunkBuilder::Append(const void* data, size_t size) {
    if (!mCurrent || mCurrent->capacity - mCurrent->used < size) {
        mCurrent = NewChunk(size);
    }
    unsigned char* place = mCurrent->data.get() + mCurrent->used;
    if (size > 0) {
        std::memcpy(place, data, size);
    }
    mCurrent->used += size;
    return ChunkSlice{mCurrent, place, size};
}

}  // namespace relay
