#pragma once
// Reads one frame (pre-header, header, body) from bytes as they arrive,
// without touching a socket. A socket reader asks for Room(), receives at
// most that many bytes into it and Commit()s them; each stage's checks run
// the moment its last byte is committed, so the reader can say which stage
// failed and why. The whole-frame encode is BuildMessage (Framing.h).

#include "protocol/Framing.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace protocol {

class FrameDecoder {
public:
    enum class Stage {
        PreHeader,
        Header,
        Body,
        Complete,  // Body() holds the whole body
        Refused,   // the pre-header or the size failed its check
    };

    // maxBodySize: the largest body this side accepts. bodyGrowth: how much
    // the body buffer grows at a time, so that a size the peer never fills
    // costs no memory.
    explicit FrameDecoder(int32_t maxBodySize, size_t bodyGrowth = 64 * 1024);

    // Ready for the next frame (the limit stays).
    void Reset();

    Stage GetStage() const { return mStage; }
    // Bytes the current stage still lacks; 0 once complete or refused.
    size_t Needed() const;
    // Where the next bytes of the current stage go: at most Needed() bytes,
    // and in the body at most one growth step. Growing the body may throw
    // std::bad_alloc.
    std::span<unsigned char> Room();
    // Takes `count` bytes written at the start of Room().
    void Commit(size_t count);
    // Copies bytes in, stopping at the end of the frame or at a refusal;
    // returns how many it took.
    size_t Feed(const void* data, size_t size);

    // Body bytes are counted but not kept (a body the reader has refused
    // itself and only reads past).
    void DiscardBody() { mKeepBody = false; }

    // Set once the pre-header is in.
    PreHeaderCheck GetPreHeaderCheck() const { return mPreHeaderCheck; }
    int32_t Version() const { return mVersion; }
    // Set once the header is in (Accepted before that).
    SizeCheck GetSizeCheck() const { return mSizeCheck; }
    int32_t BodySize() const { return mBodySize; }
    int32_t Limit() const { return mLimit; }
    // The body bytes received so far (all of them once complete).
    const std::string& Body() const { return mBody; }
    std::string TakeBody();

private:
    void FinishPreHeader();
    void FinishHeader();

    const int32_t mLimit;
    const size_t mGrowth;
    Stage mStage = Stage::PreHeader;
    unsigned char mHead[kFrameOverhead] = {};
    size_t mHeadHeld = 0;
    PreHeaderCheck mPreHeaderCheck = PreHeaderCheck::Accepted;
    int32_t mVersion = 0;
    SizeCheck mSizeCheck = SizeCheck::Accepted;
    int32_t mBodySize = 0;
    std::string mBody;
    size_t mBodyHeld = 0;
    bool mKeepBody = true;
};

// Fills the decoder through `readExact(data, size)`, which returns true once
// exactly `size` bytes are at `data`, until the frame is complete or
// refused. True for a complete frame; false when a read failed (the stage
// says how far it got) or the frame was refused.
template <class ReadExact>
bool FillFrame(FrameDecoder& decoder, ReadExact&& readExact) {
    while (decoder.Needed() > 0) {
        const std::span<unsigned char> room = decoder.Room();
        if (!readExact(room.data(), room.size())) {
            return false;
        }
        decoder.Commit(room.size());
    }
    return decoder.GetStage() == FrameDecoder::Stage::Complete;
}

}  // namespace protocol
