/*
 * Packs appended blocks into shared chunks and returns slices that each keep their chunk alive
 * through a shared_ptr, so a slice stays valid after later appends.
 */
#include "platform/SharedChunk.h"

#include <algorithm>
#include <cstring>

namespace platform {

ChunkSlice ChunkBuilder::Append(const void* data, size_t size) {
    // A new chunk starts when there is none or the current one has too little room left. The old
    // chunk lives on while slices hold it. A block larger than mChunkBytes gets a chunk of exactly
    // its own size.
    if (!mCurrent || mCurrent->capacity - mCurrent->used < size) {
        mCurrent = std::make_shared<SharedChunk>(std::max(mChunkBytes, size));
    }
    unsigned char* place = mCurrent->data.get() + mCurrent->used;
    // Skips memcpy for an empty block, where data may be null.
    if (size > 0) {
        std::memcpy(place, data, size);
    }
    mCurrent->used += size;
    return ChunkSlice{mCurrent, place, size};
}

}  // namespace platform
