/*
 * Implements the incremental frame reader declared in FrameDecoder.h. Room() hands out the space
 * for the current stage and Commit() advances the byte counts. When a stage's last byte is
 * committed, FinishPreHeader or FinishHeader runs its check and moves the stage on or to Refused.
 * Feed is a copying loop over the same two calls, and Reset returns the object to the pre-header
 * stage for the next frame.
 */
#include "protocol/FrameDecoder.h"

#include <algorithm>
#include <cstring>

namespace protocol {

// The growth step is clamped to at least 1. With 0, Room() would return an empty body span, and
// FillFrame would commit 0 bytes forever.
FrameDecoder::FrameDecoder(int32_t maxBodySize, size_t bodyGrowth)
    : mLimit(maxBodySize), mGrowth(std::max<size_t>(bodyGrowth, 1)) {}

// The limit and growth step are const and stay. mKeepBody returns to true, so DiscardBody affects
// only the frame it was called for.
void FrameDecoder::Reset() {
    mStage = Stage::PreHeader;
    mHeadHeld = 0;
    mPreHeaderCheck = PreHeaderCheck::Accepted;
    mVersion = 0;
    mSizeCheck = SizeCheck::Accepted;
    mBodySize = 0;
    mBody.clear();
    mBodyHeld = 0;
    mKeepBody = true;
}

size_t FrameDecoder::Needed() const {
    switch (mStage) {
    case Stage::PreHeader:
        return kPreHeaderSize - mHeadHeld;
    case Stage::Header:
        // mHeadHeld already counts the 8 pre-header bytes. After 10 head bytes, 12 - 10 = 2 are
        // still needed.
        return kFrameOverhead - mHeadHeld;
    case Stage::Body:
        // Only reached after CheckMessageSize accepted the size, so mBodySize is positive and the
        // cast cannot wrap.
        return static_cast<size_t>(mBodySize) - mBodyHeld;
    case Stage::Complete:
    case Stage::Refused:
        break;
    }
    return 0;
}

std::span<unsigned char> FrameDecoder::Room() {
    if (mStage == Stage::PreHeader || mStage == Stage::Header) {
        return {mHead + mHeadHeld, Needed()};
    }
    if (mStage != Stage::Body) {
        return {};
    }
    // A discarded body reuses the same buffer from offset 0 for every piece, so memory stays at
    // one growth step.
    if (!mKeepBody) {
        // One growth step, written over for every piece.
        mBody.resize(std::min(Needed(), mGrowth));
        return {reinterpret_cast<unsigned char*>(mBody.data()), mBody.size()};
    }
    // The buffer grows only once every allocated byte is filled. For a 150000-byte body with
    // growth 65536, the size goes 65536, then 131072, then 150000 (the last step is min(18928,
    // 65536)).
    if (mBody.size() == mBodyHeld) {
        mBody.resize(mBodyHeld + std::min(Needed(), mGrowth));
    }
    return {reinterpret_cast<unsigned char*>(mBody.data()) + mBodyHeld, mBody.size() - mBodyHeld};
}

void FrameDecoder::Commit(size_t count) {
    // Clamping to Needed() keeps an oversized count from running past the stage boundary into the
    // next stage's buffer.
    count = std::min(count, Needed());
    if (mStage == Stage::PreHeader || mStage == Stage::Header) {
        mHeadHeld += count;
        // The check runs as soon as the stage's last byte arrives, before any later byte is
        // accepted.
        if (mStage == Stage::PreHeader && mHeadHeld == kPreHeaderSize) {
            FinishPreHeader();
        } else if (mStage == Stage::Header && mHeadHeld == kFrameOverhead) {
            FinishHeader();
        }
        return;
    }
    if (mStage == Stage::Body) {
        mBodyHeld += count;
        if (mBodyHeld == static_cast<size_t>(mBodySize)) {
            // A kept body already has exactly mBodyHeld bytes, because growth never passes
            // mBodySize. A discarded one is emptied, so Body() stays empty.
            mBody.resize(mKeepBody ? mBodyHeld : 0);
            mStage = Stage::Complete;
        }
    }
}

// Copies piece by piece because a body Room() covers at most one growth step. Stops early once
// Needed() reaches 0 (complete or refused).
size_t FrameDecoder::Feed(const void* data, size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    size_t taken = 0;
    while (taken < size && Needed() > 0) {
        const std::span<unsigned char> room = Room();
        const size_t count = std::min(room.size(), size - taken);
        std::memcpy(room.data(), bytes + taken, count);
        Commit(count);
        taken += count;
    }
    return taken;
}

std::string FrameDecoder::TakeBody() {
    std::string body = std::move(mBody);
    // Clearing puts the moved-from string into a known empty state for Body().
    mBody.clear();
    return body;
}

void FrameDecoder::FinishPreHeader() {
    mPreHeaderCheck = CheckPreHeader(mHead, mVersion);
    mStage = mPreHeaderCheck == PreHeaderCheck::Accepted ? Stage::Header : Stage::Refused;
}

void FrameDecoder::FinishHeader() {
    // The size is read as an unsigned little-endian value and cast. Values at or above 2^31 become
    // negative, so the check reports them as NotPositive.
    mBodySize = static_cast<int32_t>(ReadLE32(mHead + kPreHeaderSize));
    mSizeCheck = CheckMessageSize(mBodySize, mLimit);
    mStage = mSizeCheck == SizeCheck::Accepted ? Stage::Body : Stage::Refused;
}

}  // namespace protocol
