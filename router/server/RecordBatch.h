#pragma once
// One record batch on its way to the clients' data streams. The bytes are
// the upstream client's, valid only during the pass; the first stream that
// takes the batch copies it once into a shared chunk, and every other
// stream queues the same slice.

#include "relay/SharedChunk.h"

#include <cstddef>
#include <cstdint>

namespace router {

class RecordBatch {
public:
    // chunks: the builder of the batch's record type, held by the caller
    // for the whole pass; null copies into a chunk of the batch's own.
    RecordBatch(const void* data, int32_t byteCount, relay::ChunkBuilder* chunks = nullptr)
        : mData(data), mByteCount(byteCount), mChunks(chunks) {}

    bool Empty() const { return mData == nullptr || mByteCount < 1; }
    int32_t ByteCount() const { return mByteCount; }

    const relay::ChunkSlice& Slice() {
        if (!mSlice.chunk) {
            relay::ChunkBuilder own(static_cast<size_t>(mByteCount));
            relay::ChunkBuilder& builder = mChunks != nullptr ? *mChunks : own;
            mSlice = builder.Append(mData, static_cast<size_t>(mByteCount));
        }
        return mSlice;
    }

private:
    const void* mData;
    int32_t mByteCount;
    relay::ChunkBuilder* mChunks;
    relay::ChunkSlice mSlice;
};

}  // namespace router
