/*
 * Drives FrameDecoder the way a reader would, either through Room and Commit or through Feed. A
 * frame is a 12-byte head of little-endian version, validation code and body size, followed by the
 * body. The decoder moves through stages: an 8-byte pre-header, a 4-byte size, then the body,
 * ending at Complete or Refused. Needed tells how many bytes the current stage still wants. Feed
 * never reads past one frame, so Reset must come before the next frame, and the optional second
 * constructor argument caps how much room the body stage offers at once.
 */
#include "protocol/FrameDecoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using protocol::BuildMessage;
using protocol::FrameDecoder;
using Stage = FrameDecoder::Stage;

namespace {

// BuildMessage wraps the body in a whole frame, so the result is kFrameOverhead bytes longer than
// the body.
std::vector<unsigned char> Frame(const std::string& body) {
    return BuildMessage(body.data(), static_cast<int32_t>(body.size()));
}

// Builds only a head, with any field values, including ones a real frame never carries, so that
// each refusal can be provoked.
std::vector<unsigned char> Head(int32_t version, uint32_t code, int32_t size) {
    std::vector<unsigned char> head(protocol::kFrameOverhead);
    protocol::WriteLE32(head.data(), static_cast<uint32_t>(version));
    protocol::WriteLE32(head.data() + 4, code);
    protocol::WriteLE32(head.data() + 8, static_cast<uint32_t>(size));
    return head;
}

// Receives the way a socket reader does: at most `chunk` bytes into Room()
// at a time, recording how much each stage asked for first.
std::vector<size_t> ReadInChunks(FrameDecoder& decoder, const std::vector<unsigned char>& bytes, size_t chunk) {
    std::vector<size_t> asked;
    size_t at = 0;
    // Refused is a stage the decoder never starts in, so the first pass always records the first
    // stage's request.
    Stage stage = Stage::Refused;
    // Needed is sampled before any bytes of a stage are committed, so each recorded value is that
    // stage's full length; for example, 8 for the pre-header even when chunk is 1.
    while (decoder.Needed() > 0 && at < bytes.size()) {
        if (decoder.GetStage() != stage) {
            stage = decoder.GetStage();
            asked.push_back(decoder.Needed());
        }
        std::span<unsigned char> room = decoder.Room();
        // With chunk 3 and a 4-byte room, 3 bytes and then 1 byte are committed.
        const size_t count = std::min({room.size(), chunk, bytes.size() - at});
        std::memcpy(room.data(), bytes.data() + at, count);
        decoder.Commit(count);
        at += count;
    }
    return asked;
}

}  // namespace

TEST(FrameDecoder, ReadsAFrameWhateverTheChunkSize) {
    // The trailing NUL is spelled out with an explicit length, so the body is 19 bytes, the last
    // request the decoder should make.
    const std::string body("-GetZorlentObjects\0", 19);
    for (size_t chunk : {size_t{1}, size_t{3}, size_t{5}, size_t{64}}) {
        SCOPED_TRACE(chunk);
        // A room cap of 4 splits the 19-byte body over several Room/Commit rounds, even when chunk
        // is 64.
        FrameDecoder decoder(protocol::kMaxCommandBodySize, 4);
        EXPECT_EQ(ReadInChunks(decoder, Frame(body), chunk), (std::vector<size_t>{8, 4, 19}));
        ASSERT_EQ(decoder.GetStage(), Stage::Complete);
        EXPECT_EQ(decoder.Body(), body);
        EXPECT_EQ(decoder.Version(), 1);
        EXPECT_EQ(decoder.Needed(), 0u);
    }
}

TEST(FrameDecoder, FeedStopsAtTheEndOfAFrameAndResetReadsTheNext) {
    std::vector<unsigned char> two = Frame("first");
    const std::vector<unsigned char> second = Frame("second!");
    two.insert(two.end(), second.begin(), second.end());
    FrameDecoder decoder(64);
    // Feed stops at the end of the first frame (overhead plus 5 body bytes) and leaves the second
    // frame's bytes to the caller.
    const size_t taken = decoder.Feed(two.data(), two.size());
    EXPECT_EQ(taken, protocol::kFrameOverhead + 5);
    EXPECT_EQ(decoder.TakeBody(), "first");
    // Reset clears the completed frame so the same decoder can read on from offset taken.
    decoder.Reset();
    EXPECT_EQ(decoder.Feed(two.data() + taken, two.size() - taken), second.size());
    EXPECT_EQ(decoder.Body(), "second!");
}

TEST(FrameDecoder, RefusesABadPreHeaderOrSizeAtTheStageThatCarriesIt) {
    using protocol::PreHeaderCheck;
    using protocol::SizeCheck;
    struct Case {
        const char* label;
        std::vector<unsigned char> head;
        size_t taken;
        PreHeaderCheck preHeader;
        SizeCheck size;
    } cases[] = {
        {"version 0", Head(0, protocol::kValidationCode, 4), 8, PreHeaderCheck::VersionTooLow, SizeCheck::Accepted},
        {"version 2", Head(2, protocol::kValidationCode, 4), 8, PreHeaderCheck::VersionTooHigh, SizeCheck::Accepted},
        {"wrong code", Head(1, 0xA5A5A5A4u, 4), 8, PreHeaderCheck::BadValidationCode, SizeCheck::Accepted},
        {"size 0", Head(1, protocol::kValidationCode, 0), 12, PreHeaderCheck::Accepted, SizeCheck::NotPositive},
        {"negative size", Head(1, protocol::kValidationCode, -1), 12, PreHeaderCheck::Accepted,
         SizeCheck::NotPositive},
        {"one above the limit", Head(1, protocol::kValidationCode, 101), 12, PreHeaderCheck::Accepted,
         SizeCheck::TooLarge},
    };
    // A bad pre-header is refused after 8 bytes, before the size is read; a bad size is refused
    // after all 12 bytes.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        FrameDecoder decoder(100);
        std::vector<unsigned char> bytes = c.head;
        // The 50 padding bytes show that nothing after the refusal point is consumed.
        bytes.resize(bytes.size() + 50, 'x');
        EXPECT_EQ(decoder.Feed(bytes.data(), bytes.size()), c.taken);
        EXPECT_EQ(decoder.GetStage(), Stage::Refused);
        EXPECT_EQ(decoder.GetPreHeaderCheck(), c.preHeader);
        EXPECT_EQ(decoder.GetSizeCheck(), c.size);
        EXPECT_EQ(decoder.Needed(), 0u);
        // A refused decoder offers no room and wants no bytes, so a loop like ReadInChunks stops
        // at once.
        EXPECT_TRUE(decoder.Room().empty());
    }
    // The limit is inclusive: 101 is refused above, and exactly 100 moves on to the body stage.
    FrameDecoder atLimit(100);
    const std::vector<unsigned char> head = Head(1, protocol::kValidationCode, 100);
    atLimit.Feed(head.data(), head.size());
    EXPECT_EQ(atLimit.GetStage(), Stage::Body);
    EXPECT_EQ(atLimit.BodySize(), 100);
}

TEST(FrameDecoder, TheBodyGrowsOnlyAsItsBytesArrive) {
    // The head announces the largest allowed body, yet storage must not be reserved for all of it
    // up front. The room starts at the 1024 cap and shrinks to 1021 after 3 bytes, while the
    // capacity stays within 4096.
    FrameDecoder decoder(protocol::kMaxCommandBodySize, 1024);
    const std::vector<unsigned char> head = Head(1, protocol::kValidationCode, protocol::kMaxCommandBodySize);
    decoder.Feed(head.data(), head.size());
    EXPECT_EQ(decoder.Room().size(), 1024u);
    decoder.Feed("abc", 3);
    EXPECT_EQ(decoder.Room().size(), 1021u);
    EXPECT_LE(decoder.Body().capacity(), 4096u);
    // Needed counts the whole remaining body, not just the current room.
    EXPECT_EQ(decoder.Needed(), static_cast<size_t>(protocol::kMaxCommandBodySize) - 3);
    EXPECT_EQ(decoder.Body().substr(0, 3), "abc");
}

TEST(FrameDecoder, ADiscardedBodyIsReadPastButNotKept) {
    const std::string body(5000, 'b');
    std::vector<unsigned char> bytes = Frame(body);
    const std::vector<unsigned char> next = Frame("next");
    bytes.insert(bytes.end(), next.begin(), next.end());
    FrameDecoder decoder(10000);
    // Feeding only the overhead leaves the decoder at the body stage, where DiscardBody can be
    // called before any body byte arrives.
    size_t taken = decoder.Feed(bytes.data(), protocol::kFrameOverhead);
    decoder.DiscardBody();
    // The 5000 body bytes are consumed but not stored, and Feed still stops at the frame end,
    // before the following frame.
    taken += decoder.Feed(bytes.data() + taken, bytes.size() - taken);
    EXPECT_EQ(taken, protocol::kFrameOverhead + body.size());
    EXPECT_EQ(decoder.GetStage(), Stage::Complete);
    EXPECT_TRUE(decoder.Body().empty());
    decoder.Reset();
    decoder.Feed(bytes.data() + taken, bytes.size() - taken);
    EXPECT_EQ(decoder.Body(), "next");
}
