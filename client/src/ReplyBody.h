#pragma once
// Where the body of a reply goes while it arrives. Memory follows the bytes
// that came, never the size the server claims: ReplyBody keeps them in
// chunks that are added as they fill, CallerBuffer writes them straight into
// the caller's buffer (what does not fit is read past into a small scratch
// area), and a body that is only read past goes to scratch alone.

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

namespace Plenvar {

class BodyTarget {
public:
    virtual ~BodyTarget() = default;
    // Where up to `needed` (> 0) more bytes go; may be shorter. Throws
    // std::bad_alloc when no memory is left for them.
    virtual std::span<unsigned char> Room(size_t needed) = 0;
    virtual void Commit(size_t count) = 0;
    // Bytes taken so far (read past ones included).
    virtual size_t Held() const = 0;
};

class ReplyBody final : public BodyTarget {
public:
    std::span<unsigned char> Room(size_t needed) override;
    void Commit(size_t count) override;
    size_t Held() const override { return mHeld; }

    // Copies every byte held to `into` (room for Held() bytes), releasing
    // each chunk once copied, so that the copy never doubles the memory.
    void MoveTo(char* into);
    // The bytes as one block (moved out without a copy when they fill one
    // chunk); null when nothing is held.
    std::unique_ptr<char[]> TakeBlock();

private:
    struct Chunk {
        std::unique_ptr<char[]> bytes;
        size_t size = 0;
        size_t used = 0;
    };
    std::vector<Chunk> mChunks;
    size_t mHeld = 0;
};

// The caller's buffer of `capacity` bytes, then scratch.
class CallerBuffer final : public BodyTarget {
public:
    CallerBuffer(char* buffer, size_t capacity) : mBuffer(buffer), mCapacity(capacity) {}

    std::span<unsigned char> Room(size_t needed) override;
    void Commit(size_t count) override { mHeld += count; }
    size_t Held() const override { return mHeld; }
    // Bytes that landed in the caller's buffer.
    size_t Copied() const { return mHeld < mCapacity ? mHeld : mCapacity; }

private:
    char* mBuffer;
    size_t mCapacity;
    size_t mHeld = 0;
    std::unique_ptr<unsigned char[]> mScratch;
};

// Counts the bytes and keeps none.
class Discard final : public BodyTarget {
public:
    std::span<unsigned char> Room(size_t needed) override;
    void Commit(size_t count) override { mHeld += count; }
    size_t Held() const override { return mHeld; }

private:
    size_t mHeld = 0;
    std::unique_ptr<unsigned char[]> mScratch;
};

}  // namespace Plenvar
