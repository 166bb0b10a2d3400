#pragma once
// The framed command channel over the message connection: a command goes out
// as one frame in one send, its reply comes back through the one frame
// decoder, each within the reply deadline. Every failure is logged with the
// message client's texts and comes back as an Outcome.
//
// A failure after which the connection cannot be used any more (the server
// closed it, a send failed or missed its deadline, a reply came late or
// claimed more than the library takes) marks the channel Broken(): it then
// refuses every further message, and its owner shuts the connection down.
//
// Beyond the letter of the protocol this channel:
//   - refuses a reply body above protocol::kMaxReplyBodySize before reading
//     it and breaks (the stream cannot be resynchronised); a text reply above
//     kMaxTextReplySize is refused the same way but read past and dropped,
//     so the channel stays in step;
//   - gives up on a reply when the whole of it (pre-header, size and body)
//     has not arrived within the reply time-out, so a late reply can never
//     be taken for the next command's; and on a send that the server has not
//     taken within the same time;
//   - keeps only the bytes that arrive: a body is stored as it comes in,
//     never allocated from the size the server claims.

#include "ClientLogFile.h"
#include "Interruption.h"
#include "Outcome.h"
#include "ReplyBody.h"

#include "platform/Net.h"
#include "platform/Socket.h"
#include "protocol/FrameDecoder.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace Plenvar {

class CommandChannel {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kDefaultReplyTimeout{10000};
    // Text replies are short; only the raw ring-buffer reply may be large.
    static constexpr int32_t kMaxTextReplySize = 1024 * 1024;

    // interruption: ends a reply wait at once (see Interruption).
    CommandChannel(ClientLogFile& log, Interruption& interruption) : mLog(log), mInterruption(interruption) {}

    // --- The connection ---
    void Attach(platform::Socket socket);
    bool IsAttached() const { return mSocket.IsValid(); }
    // Closes the socket (the close's socket error in `error`); false when
    // the close failed. Clears Broken().
    bool Close(int& error);
    bool LocalAddress(sockaddr_in& address) const { return mSocket.LocalAddress(address); }
    // True once a failure has left the connection unusable.
    bool Broken() const { return mBroken; }

    // --- Deadlines (0: none) ---
    void SetReplyTimeout(std::chrono::milliseconds timeout) { mReplyTimeout = timeout; }
    std::chrono::milliseconds ReplyTimeout() const { return mReplyTimeout; }
    // A deadline that every send and receive keeps as well (the whole of a
    // connect); max: none.
    void SetOuterDeadline(Clock::time_point deadline) { mOuterDeadline = deadline; }
    Clock::time_point OuterDeadline() const { return mOuterDeadline; }

    // --- Messages ---
    // Frames `length` bytes and sends them in one send within the deadline.
    Outcome Send(const char* bytes, int length);
    // The text as one byte per character plus a NUL.
    Outcome SendText(const std::wstring& text);
    // Exactly `size` bytes within one reply deadline.
    Outcome GetBuffer(char* buffer, int size);
    // One message; its body goes to `body` as it arrives (a body cut short
    // keeps what came), `size` is the size its header gave. Bodies above
    // `limit` are read past and refused.
    Outcome Receive(BodyTarget& body, int32_t& size, int32_t limit = protocol::kMaxReplyBodySize);
    // One text message: `text` holds the body, `length` the characters
    // before its first NUL. On a body without NUL the bytes are kept and the
    // call fails.
    Outcome ReceiveText(std::unique_ptr<char[]>& text, size_t& length);

private:
    enum class Arrival {
        Whole,
        CutShort,  // the body began to arrive and then failed
        Failed,    // nothing to hand back
    };

    Clock::time_point ReplyDeadline() const;
    Outcome Broke(ReasonCode code, std::wstring text);
    // One receive of at most `size` bytes by the deadline: how many arrived,
    // or 0 when none could (`failure` says why).
    long ReceiveSome(void* into, size_t size, Clock::time_point deadline, Outcome& failure);
    Outcome WaitForData(Clock::time_point deadline);
    Arrival ReceiveFrame(protocol::FrameDecoder& frame, int32_t limit, BodyTarget& body, Outcome& failure);
    Outcome Refused(const protocol::FrameDecoder& frame);
    Outcome SendFailed(int code, const char* bytes, int length);

    ClientLogFile& mLog;
    Interruption& mInterruption;
    platform::Socket mSocket;
    std::atomic<bool> mBroken{false};
    std::chrono::milliseconds mReplyTimeout = kDefaultReplyTimeout;
    Clock::time_point mOuterDeadline = Clock::time_point::max();
};

}  // namespace Plenvar
