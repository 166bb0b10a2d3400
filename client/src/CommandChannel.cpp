/*
 * Carries framed commands and replies over one socket, each bounded by a reply deadline. Send
 * builds the whole frame and sends it at once. The receive calls go through ReceiveFrame or
 * GetBuffer, which call ReceiveSome; ReceiveSome waits through WaitForData, so interruption and
 * the deadline are checked before every read. A failure that leaves the byte stream unusable goes
 * through Broke, which sets mBroken. Every later Send, wait or Receive then refuses with
 * NotConnected until Close or Attach clears the flag.
 */
#include "CommandChannel.h"

#include "ClientSocketErrors.h"

#include "platform/Latin1.h"
#include "platform/SocketError.h"
#include "protocol/Framing.h"
#include "ServerConnector.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

namespace Plenvar {

namespace {

// The bytes of a command up to its first NUL.
std::string_view CommandText(const char* bytes, int length) {
    // A null command yields an empty excerpt in the log instead of a memchr on null.
    if (bytes == nullptr) {
        return {};
    }
    // length must not be negative here; Send rejects a negative length before any path that
    // reaches this. For example, "PING\0xx" with length 7 gives "PING".
    const auto* nul = static_cast<const char*>(std::memchr(bytes, '\0', static_cast<size_t>(length)));
    return std::string_view(bytes, nul != nullptr ? static_cast<size_t>(nul - bytes) : static_cast<size_t>(length));
}

std::wstring Seconds(std::chrono::milliseconds timeout) {
    const long long ms = timeout.count();
    // For example, 10000 ms gives "10 s" and 1500 ms gives "1500 ms".
    return ms % 1000 == 0 ? std::to_wstring(ms / 1000) + L" s" : std::to_wstring(ms) + L" ms";
}

}  // namespace

void CommandChannel::Attach(platform::Socket socket) {
    mSocket = std::move(socket);
    // A new socket starts with no failure behind it.
    mBroken = false;
}

bool CommandChannel::Close(int& error) {
    error = 0;
    // Cleared even when the close fails, so a later Attach starts fresh.
    mBroken = false;
    if (!mSocket.Close()) {
        error = platform::LastSocketError();
        return false;
    }
    return true;
}

CommandChannel::Clock::time_point CommandChannel::ReplyDeadline() const {
    // Whichever deadline comes first. For example, a 10 s reply time-out with the outer deadline 3
    // s away gives a deadline 3 s away.
    return std::min(DeadlineAfter(mReplyTimeout), mOuterDeadline);
}

Outcome CommandChannel::Broke(ReasonCode code, std::wstring text) {
    mBroken = true;
    // The one place a failure marks the connection unusable; every later message is refused with
    // NotConnected.
    return Outcome::Failure(code, std::move(text));
}

// ---- sending ----

Outcome CommandChannel::Send(const char* bytes, int length) {
    if (!mSocket.IsValid() || mBroken || length < 0) {
        return Outcome::Failure(ReasonCode::NotConnected, L"not connected to a server");
    }
    // The frame's full size, computed as long so that an int length near its limit cannot overflow
    // once the overhead is added. It is used both to check the send and for the log texts.
    const long total = static_cast<long>(length) + static_cast<long>(protocol::kFrameOverhead);
    std::vector<unsigned char> message;
    try {
        message = protocol::BuildMessage(bytes, length);
    } catch (const std::bad_alloc&) {
        mLog.WriteEntry(ClientLogFile::ERROR, L"NetworkNodeClient::SendMessage() - Error allocating memory to passed "
                                              L"message to server, pointer returned a NULL value.  bufferLength: " +
                                                  std::to_wstring(total));
        return Outcome::Failure(ReasonCode::NoMemory,
                                L"no memory for a command of " + std::to_wstring(total) + L" bytes");
    }
    // One send, which must be done by the deadline: a server that stops
    // reading cannot hold a large command (and this client) for good.
    const Clock::time_point deadline = ReplyDeadline();
    // 0 means the deadline has already passed, so the send is treated as timed out without being
    // tried.
    const int left = MillisecondsLeft(deadline);
    if (left == 0) {
        return SendFailed(platform::kWsaEtimedout, bytes, length);
    }
    // A negative count is passed on as 0.
    mSocket.SetSendTimeout(std::max(left, 0));
    const long sent = mSocket.Send(message.data(), message.size());
    if (sent < 0) {
        return SendFailed(platform::LastSocketError(), bytes, length);
    }
    // A short send after the deadline has passed counts as a send time-out, which breaks the
    // channel.
    if (sent < total && MillisecondsLeft(deadline) == 0) {
        return SendFailed(platform::kWsaEtimedout, bytes, length);
    }
    // A short send before the deadline is logged and fails, but it does not mark the channel
    // broken.
    if (sent < total) {
        mLog.WriteEntry(ClientLogFile::ERROR, L"NetworkNodeClient::SendMessage() - The Number of bytes to send does "
                                              L"not match the number of bytes sent, bytes sent: " +
                                                  std::to_wstring(sent) + L", bytes to send: " + std::to_wstring(total));
        return Outcome::Failure(ReasonCode::Failed, L"only " + std::to_wstring(sent) + L" of " +
                                                        std::to_wstring(total) + L" bytes of the command were sent");
    }
    return {};
}

Outcome CommandChannel::SendFailed(int code, const char* bytes, int length) {
    // The socket table's line comes first, then the generic send line that quotes the command up
    // to its first NUL.
    LogClientSocketError(mLog, ClientSocketOp::Send, code);
    mLog.WriteEntry(ClientLogFile::ERROR, L"NetworkNodeClient::SendMessage() - Unable to send data, call to send() "
                                          L"failed, we must have lost our socket.  message: " +
                                              ClientLogFile::Excerpt(CommandText(bytes, length)));
    // Either way the connection is broken, since part of a frame may already be on the wire.
    if (code == platform::kWsaEtimedout) {
        return Broke(ReasonCode::TimedOut, L"send time-out: the server took no command for " + Seconds(mReplyTimeout) +
                                               L" (it has stopped reading)");
    }
    return Broke(ReasonCode::LinkLost, L"link lost: sending failed: " + SocketErrorReason(ClientSocketOp::Send, code));
}

Outcome CommandChannel::SendText(const std::wstring& text) {
    if (!mSocket.IsValid()) {
        return Outcome::Failure(ReasonCode::NotConnected, L"not connected to a server");
    }
    std::string bytes;
    // A character above U+00FF cannot be sent, and nothing is sent when the conversion fails.
    if (!platform::WideToLatin1(text, bytes)) {
        mLog.WriteEntry(ClientLogFile::ERROR, L"NetworkNodeClient::SendMessage(wstring) could not convert wstring to "
                                              L"multi-byte characters.");
        return Outcome::Failure(ReasonCode::BadArgument,
                                L"the command holds a character above U+00FF, which the server's texts cannot carry");
    }
    // The NUL goes into the body, so the server sees a terminated string.
    bytes.push_back('\0');
    return Send(bytes.data(), static_cast<int>(bytes.size()));
}

// ---- receiving ----

Outcome CommandChannel::GetBuffer(char* buffer, int size) {
    const Clock::time_point deadline = ReplyDeadline();
    Outcome failure;
    // Repeats until exactly size bytes have arrived. A size of 0 or less returns success without
    // reading anything.
    for (int received = 0; received < size;) {
        // Each read asks only for what is still missing, so no bytes of the next message are
        // taken.
        const long n = ReceiveSome(buffer + received, static_cast<size_t>(size - received), deadline, failure);
        if (n == 0) {
            return failure;
        }
        received += static_cast<int>(n);
    }
    return {};
}

long CommandChannel::ReceiveSome(void* into, size_t size, Clock::time_point deadline, Outcome& failure) {
    failure = WaitForData(deadline);
    // An Outcome that tests false is a failure, and it is handed back through `failure`.
    if (!failure) {
        return 0;
    }
    const long n = mSocket.Recv(into, size);
    // recv returning 0 means the peer closed the connection in an orderly way, so no further bytes
    // can come.
    if (n == 0) {
        mLog.WriteEntry(ClientLogFile::NOTICE, L"NetworkNodeClient::GetBuffer() - Attempting to receive data has "
                                               L"failed, socket has been closed gracefully");
        failure = Broke(ReasonCode::LinkLost, L"link lost: the server closed the connection");
        return 0;
    }
    if (n < 0) {
        const int code = platform::LastSocketError();
        LogClientSocketError(mLog, ClientSocketOp::Receive, code);
        failure = Outcome::Failure(ReasonCode::LinkLost,
                                   L"link lost: receiving failed: " + SocketErrorReason(ClientSocketOp::Receive, code));
        return 0;
    }
    return n;
}

// One deadline for all the reads of a reply: a server that drips its reply a
// byte at a time cannot stretch it past the reply time-out.
Outcome CommandChannel::WaitForData(Clock::time_point deadline) {
    if (!mSocket.IsValid() || mBroken) {
        return Outcome::Failure(ReasonCode::NotConnected, L"not connected to a server");
    }
    const int left = MillisecondsLeft(deadline);
    int ready = 0;
    {
        // The Watch lives only for this block, so it has ended before the interruption flag is
        // checked below.
        Interruption::Watch watch(mInterruption, mSocket);
        if (!watch.Interrupted()) {
            // A negative count reads without waiting. 0 means the deadline has passed, so ready
            // stays 0 and this is treated as a time-out.
            ready = left < 0 ? 1 : (left > 0 ? mSocket.WaitReadable(left) : 0);
        }
    }
    // An interruption takes precedence over data that was ready at the same moment, and it breaks
    // the channel.
    if (mInterruption.Interrupted()) {
        return Broke(ReasonCode::Failed, L"interrupted: the program is stopping");
    }
    if (ready == 1) {
        return {};
    }
    // A failed wait is logged and reported, but it does not break the channel.
    if (ready < 0) {
        const int code = platform::LastSocketError();
        LogClientSocketError(mLog, ClientSocketOp::Receive, code);
        return Outcome::Failure(ReasonCode::LinkLost,
                                L"link lost: receiving failed: " + SocketErrorReason(ClientSocketOp::Receive, code));
    }
    LogClientSocketError(mLog, ClientSocketOp::Receive, platform::kWsaEtimedout);
    // The rest of the reply may still come and would be taken for the next
    // command's.
    return Broke(ReasonCode::TimedOut, L"reply time-out: no reply within " + Seconds(mReplyTimeout));
}

// The decoder checks the pre-header and size and counts the body, whose
// bytes go to `body` as they arrive.
CommandChannel::Arrival CommandChannel::ReceiveFrame(protocol::FrameDecoder& frame, int32_t limit, BodyTarget& body,
                                                     Outcome& failure) {
    const Clock::time_point deadline = ReplyDeadline();
    Discard dropped;
    BodyTarget* target = nullptr;
    // The decoder moves through its stages as bytes are committed. The loop ends at Complete, or
    // at Refused, which Refused() turns into a reason.
    while (frame.GetStage() != protocol::FrameDecoder::Stage::Complete) {
        if (frame.GetStage() == protocol::FrameDecoder::Stage::Refused) {
            failure = Refused(frame);
            return Arrival::Failed;
        }
        if (frame.GetStage() == protocol::FrameDecoder::Stage::Body && target == nullptr) {
            // The size has just arrived: either way the decoder only counts.
            frame.DiscardBody();
            // A body above `limit` goes into a Discard so the stream stays in step. For example, a
            // 2 MiB text reply against the 1 MiB limit is read and thrown away.
            target = frame.BodySize() > limit ? static_cast<BodyTarget*>(&dropped) : &body;
            if (target == &dropped) {
                mLog.WriteEntry(ClientLogFile::ERROR, L"NetworkNodeClient::RecieveMessage(wstring) - Error, text reply "
                                                      L"too large, messageSize: " +
                                                          std::to_wstring(frame.BodySize()) + L", limit: " +
                                                          std::to_wstring(limit) + L"; the reply has been dropped");
            }
        }
        std::span<unsigned char> room;
        try {
            // Before the size is known, the decoder's own room takes the pre-header and size. From
            // then on, the target supplies room for at most what the frame still needs.
            room = target != nullptr ? target->Room(frame.Needed()) : frame.Room();
        } catch (const std::bad_alloc&) {
            mLog.WriteEntry(ClientLogFile::ERROR, L"NetworkNodeClient::RecieveMessage() - Error allocating memory for "
                                                  L"receiving a message, point returned a NULL");
            failure = Outcome::Failure(ReasonCode::NoMemory, L"no memory for the reply's " +
                                                                 std::to_wstring(frame.BodySize()) + L" bytes");
            return Arrival::CutShort;
        }
        const long n = ReceiveSome(room.data(), room.size(), deadline, failure);
        if (n == 0) {
            // A partly filled caller body is handed back as CutShort, so the caller keeps what
            // came. Anything else has nothing to hand back.
            return target == &body ? Arrival::CutShort : Arrival::Failed;
        }
        if (target != nullptr) {
            // The target is committed before the decoder, so the decoder's count never runs ahead
            // of the stored bytes.
            target->Commit(static_cast<size_t>(n));
        }
        frame.Commit(static_cast<size_t>(n));
    }
    // The dropped body has been read completely, so the channel is not marked broken.
    if (target == &dropped) {
        failure = Outcome::Failure(ReasonCode::TooLarge, L"a text reply of " + std::to_wstring(frame.BodySize()) +
                                                             L" bytes, above the " + std::to_wstring(limit) +
                                                             L" bytes a text reply may have");
        return Arrival::Failed;
    }
    return Arrival::Whole;
}

Outcome CommandChannel::Refused(const protocol::FrameDecoder& frame) {
    // No message box in the library: the refusal goes to the log.
    switch (frame.GetPreHeaderCheck()) {
    // An accepted pre-header means the refusal came from the size check.
    case protocol::PreHeaderCheck::Accepted:
        break;
    case protocol::PreHeaderCheck::VersionTooLow:
        mLog.WriteEntry(ClientLogFile::ERROR,
                        L"Error, invalid version number, data has been corrupted or improperly formatted");
        return Outcome::Failure(ReasonCode::BadReply, L"the reply has an invalid version number " +
                                                          std::to_wstring(frame.Version()));
    case protocol::PreHeaderCheck::VersionTooHigh:
        mLog.WriteEntry(ClientLogFile::ERROR, L"Error, this Version of Kestova Network Communication is not "
                                              L"Supported, please update to the latest version of the software.  "
                                              L"Version #" +
                                                  std::to_wstring(frame.Version()));
        return Outcome::Failure(ReasonCode::BadReply,
                                L"the reply has the unsupported version " + std::to_wstring(frame.Version()));
    case protocol::PreHeaderCheck::BadValidationCode:
        mLog.WriteEntry(ClientLogFile::ERROR,
                        L"Error, invalid validation code, data has been corrupted or improperly formatted");
        return Outcome::Failure(ReasonCode::BadReply, L"the reply has an invalid validation code");
    }
    mLog.WriteEntry(ClientLogFile::ERROR,
                    L"NetworkNodeClient::RecieveMessage() - Invalid message size for receiving message, messageSize: " +
                        std::to_wstring(frame.BodySize()));
    // Only a size above the decoder's limit breaks the channel. Other invalid sizes return a plain
    // BadReply.
    if (frame.GetSizeCheck() == protocol::SizeCheck::TooLarge) {
        // The body is never read, so nothing on this connection can be
        // trusted to start a message any more.
        return Broke(ReasonCode::TooLarge, L"the reply claims " + std::to_wstring(frame.BodySize()) +
                                               L" bytes, above the " + std::to_wstring(frame.Limit()) +
                                               L" bytes the library takes");
    }
    return Outcome::Failure(ReasonCode::BadReply,
                            L"the reply has the invalid size " + std::to_wstring(frame.BodySize()));
}

Outcome CommandChannel::Receive(BodyTarget& body, int32_t& size, int32_t limit) {
    size = 0;
    if (!mSocket.IsValid() || mBroken) {
        return Outcome::Failure(ReasonCode::NotConnected, L"not connected to a server");
    }
    // Each reply gets a new decoder capped at kMaxReplyBodySize, so no state carries over from an
    // earlier reply.
    protocol::FrameDecoder frame(protocol::kMaxReplyBodySize);
    Outcome failure;
    const Arrival arrival = ReceiveFrame(frame, limit, body, failure);
    if (arrival != Arrival::Failed) {
        // A cut-short body still reports the size its header claimed, so a caller can see how much
        // is missing.
        size = frame.BodySize();
    }
    return arrival == Arrival::Whole ? Outcome() : failure;
}

Outcome CommandChannel::ReceiveText(std::unique_ptr<char[]>& text, size_t& length) {
    text.reset();
    length = 0;
    ReplyBody body;
    int32_t size = 0;
    Outcome received = Receive(body, size, kMaxTextReplySize);
    if (!received) {
        return received;
    }
    // The caller now owns the body's block, and keeps it even when the NUL check below fails.
    text = body.TakeBlock();
    // Only the first size bytes are searched, so bytes past the body cannot stand in for the
    // terminator.
    const void* nul = std::memchr(text.get(), '\0', static_cast<size_t>(size));
    if (nul == nullptr) {
        mLog.WriteEntry(ClientLogFile::ERROR, L"NetworkNodeClient::RecieveMessage(wstring) could not convert "
                                              L"multi-byte reply to wide characters.");
        return Outcome::Failure(ReasonCode::BadReply, L"the reply text has no terminating NUL");
    }
    // For example, a body "OK\0" of size 3 gives length 2.
    length = static_cast<size_t>(static_cast<const char*>(nul) - text.get());
    return {};
}

}  // namespace Plenvar
