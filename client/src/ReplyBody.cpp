/*
 * Receives a reply body through Room then Commit: Room hands out writable space for up to `needed`
 * bytes, the caller writes into it, and Commit records how many bytes actually landed. ReplyBody
 * grows a list of chunks as they fill and can later copy them out (MoveTo) or yield one block
 * (TakeBlock). CallerBuffer fills the caller's array first. Discard only counts. Both fall back to
 * a reused scratch area.
 */
#include "ReplyBody.h"

#include <algorithm>
#include <cstring>

namespace Plenvar {

namespace {

constexpr size_t kFirstChunk = 64 * 1024;
constexpr size_t kLargestChunk = 4 * 1024 * 1024;
constexpr size_t kScratch = 64 * 1024;

// Allocates the kScratch-byte area on first use and returns its start every time, so each call
// overwrites the last; it can only absorb bytes that are skipped. The span never exceeds kScratch.
std::span<unsigned char> ScratchRoom(std::unique_ptr<unsigned char[]>& scratch, size_t needed) {
    if (!scratch) {
        scratch = std::make_unique<unsigned char[]>(kScratch);
    }
    return {scratch.get(), std::min(needed, kScratch)};
}

}  // namespace

std::span<unsigned char> ReplyBody::Room(size_t needed) {
    // A new chunk is made only when there is none or the last is full, so a partly filled chunk is
    // offered again first.
    if (mChunks.empty() || mChunks.back().used == mChunks.back().size) {
        // Each chunk as large as what has arrived so far (within bounds), so
        // a large body takes few chunks and a claim never allocates ahead.
        const size_t size = std::min(needed, std::clamp(mHeld, kFirstChunk, kLargestChunk));
        // Worked sizes: with 1 MiB held and 10 MiB needed, size = min(10 MiB, clamp(1 MiB, 64 KiB,
        // 4 MiB)) = 1 MiB; with nothing held and 1000 bytes needed it is 1000.
        Chunk chunk;
        chunk.bytes.reset(new char[size]);
        chunk.size = size;
        mChunks.push_back(std::move(chunk));
    }
    Chunk& last = mChunks.back();
    return {reinterpret_cast<unsigned char*>(last.bytes.get()) + last.used, std::min(needed, last.size - last.used)};
}

// Commit must follow a Room call, since it indexes the last chunk, and `count` must not exceed the
// span that call returned, or `used` passes `size`.
void ReplyBody::Commit(size_t count) {
    mChunks.back().used += count;
    mHeld += count;
}

void ReplyBody::MoveTo(char* into) {
    for (Chunk& chunk : mChunks) {
        if (chunk.used > 0) {
            std::memcpy(into, chunk.bytes.get(), chunk.used);
            into += chunk.used;
        }
        chunk.bytes.reset();
    }
    mChunks.clear();
    mHeld = 0;
}

std::unique_ptr<char[]> ReplyBody::TakeBlock() {
    if (mHeld == 0) {
        mChunks.clear();
        return nullptr;
    }
    // With one chunk its array is handed over as is; that array may be longer than Held(), because
    // the chunk was sized before it filled.
    if (mChunks.size() == 1) {
        std::unique_ptr<char[]> block = std::move(mChunks.front().bytes);
        mChunks.clear();
        mHeld = 0;
        return block;
    }
    // With several chunks, one array of exactly mHeld bytes is filled by MoveTo, which frees each
    // chunk as it goes.
    std::unique_ptr<char[]> block(new char[mHeld]);
    MoveTo(block.get());
    return block;
}

std::span<unsigned char> CallerBuffer::Room(size_t needed) {
    if (mHeld < mCapacity) {
        return {reinterpret_cast<unsigned char*>(mBuffer) + mHeld, std::min(needed, mCapacity - mHeld)};
    }
    // Once the buffer is full, further bytes go to scratch while mHeld keeps counting; Copied()
    // caps the count at mCapacity.
    return ScratchRoom(mScratch, needed);
}

std::span<unsigned char> Discard::Room(size_t needed) { return ScratchRoom(mScratch, needed); }

}  // namespace Plenvar
