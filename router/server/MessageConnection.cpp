/*
 * Reads and writes the message frames of one client connection. Receive drives the decoder through
 * pre-header, header and body in that order, each step reading what FrameDecoder::Room asks for
 * and committing what arrived. Send builds the whole frame and writes it at once. One deadline,
 * set at the start of each Receive from the idle time-out, bounds every read of that message.
 * mLock guards the socket so that Stop and Close from other threads do not race Take.
 */
#include "MessageConnection.h"

#include "PlenvarServerBase.h"
#include "PlenvarServerLogFile.h"
#include "platform/SocketError.h"

#include <algorithm>
#include <iostream>
#include <new>

namespace router {

using LogFile = PlenvarServerLogFile;

// Socket options are set before the lock is taken. After Stop the socket is not kept, so a client
// arriving during shutdown is never served.
bool MessageConnection::Take(platform::Socket client) {
    if (mIdleTimeoutMs > 0) {
        client.SetRecvTimeout(mIdleTimeoutMs);
    }
    // A reply leaves in one write; without this it may wait for the
    // client's delayed acknowledgement of the previous one.
    client.SetNoDelay(true);
    std::lock_guard<std::mutex> lock(mLock);
    if (mStopping) {
        return false;
    }
    mSocket = std::move(client);
    return true;
}

// The flag is set before the shutdown, so a thread woken from a blocked read sees Stopping() true
// and can tell a stop from a client that left.
void MessageConnection::Stop() {
    std::lock_guard<std::mutex> lock(mLock);
    mStopping = true;
    mSocket.ShutdownBoth();
}

bool MessageConnection::Stopping() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mStopping;
}

bool MessageConnection::Close() {
    std::lock_guard<std::mutex> lock(mLock);
    return mSocket.Close();
}

// Without an idle time-out the deadline is unused, because RemainingMs returns -1. The decoder
// accepts bodies up to the smaller of the protocol maximum and mMaxMessageBytes. A failed stage
// skips the later ones. Copying through c_str() stops at the body's first zero byte.
bool MessageConnection::Receive(std::string& message) {
    Log(LogFile::NOTICE, " - Recieving Message From Client");
    mMessageDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(mIdleTimeoutMs);
    protocol::FrameDecoder decoder(std::min<int32_t>(protocol::kMaxCommandBodySize, mMaxMessageBytes));
    if (!ReceivePreHeader(decoder) || !ReceiveHeader(decoder) || !ReceiveBody(decoder)) {
        Log(LogFile::ERROR, " - Unable to Recieve Message");
        return false;
    }
    message.assign(decoder.Body().c_str());
    return true;
}

// Null or non-positive sizes are refused before a frame is built. A partial send counts as failure
// just like an error, and the caller only gets false.
bool MessageConnection::Send(const void* bytes, int32_t size) {
    Log(LogFile::NOTICE, " - Sending Message Buffer, size = " + std::to_string(size) + " bytes");
    if (bytes == nullptr || size < 1) {
        Log(LogFile::ERROR, " - Invalid Parameters, cannot send message buffer");
        return false;
    }
    // The whole frame in one send; the log still names its parts.
    const std::vector<unsigned char> frame = protocol::BuildMessage(bytes, size);
    Log(LogFile::NOTICE, " - Sending Message Buffer Pre Header, size = " + std::to_string(protocol::kPreHeaderSize) +
                             " bytes");
    Log(LogFile::NOTICE, " - Sending Message Buffer Header, size = " + std::to_string(protocol::kHeaderSize) +
                             " bytes");
    Log(LogFile::NOTICE, " - Sending Message Buffer Body, size = " + std::to_string(size) + " bytes");
    const long sent = mSocket.Send(frame.data(), frame.size());
    if (sent < 0) {
        Log(LogFile::ERROR, " - " + PlenvarServerBase::ErrorText(PlenvarServerBase::SocketCall::Send,
                                                                 platform::LastSocketError()));
        return false;
    }
    if (static_cast<size_t>(sent) < frame.size()) {
        Log(LogFile::ERROR, " - Not all bytes were sent, number sent = " + std::to_string(sent));
        return false;
    }
    Log(LogFile::NOTICE, " - Message Buffer sent Successfully");
    return true;
}

// Receives what the decoder's current stage still lacks.
bool MessageConnection::ReceiveStage(protocol::FrameDecoder& decoder, const std::string& closedText) {
    const std::span<unsigned char> room = decoder.Room();
    const long n = mSocket.RecvExact(room.data(), room.size(), RemainingMs());
    if (n <= 0) {
        LogRecvFailure(n, closedText);
        return false;
    }
    decoder.Commit(static_cast<size_t>(n));
    return true;
}

// Version and validation failures go through Notify rather than the log alone, so a registered
// notifier sees them. Every check except Accepted ends the message.
bool MessageConnection::ReceivePreHeader(protocol::FrameDecoder& decoder) {
    Log(LogFile::NOTICE, " - Recieving Message Pre Header of size " + std::to_string(protocol::kPreHeaderSize));
    if (!ReceiveStage(decoder, " - Unable To Recieving Message Pre Header, Socket has been Closed Gracefully")) {
        return false;
    }
    const std::string origin = "NetworkNodeServer::RecieveMessagePreHeader() - ";
    switch (decoder.GetPreHeaderCheck()) {
    case protocol::PreHeaderCheck::VersionTooLow:
        Notify(origin + "Error, invalid version number, data has been corrupted or improperly formatted");
        return false;
    case protocol::PreHeaderCheck::VersionTooHigh:
        Notify(origin + "Error, this Version of Kestova Network Communication is not Supported, please update to "
                        "the latest version of this software that contains Network Communication Version " +
               std::to_string(decoder.Version()));
        return false;
    case protocol::PreHeaderCheck::BadValidationCode:
        Notify(origin + "Error, invalid validation code, data has been corrupted or improperly formatted");
        return false;
    case protocol::PreHeaderCheck::Accepted:
        break;
    }
    Log(LogFile::NOTICE, " - Message Pre Header Recieved Successfully, Received " +
                             std::to_string(protocol::kPreHeaderSize) + " bytes");
    return true;
}

bool MessageConnection::ReceiveHeader(protocol::FrameDecoder& decoder) {
    Log(LogFile::NOTICE, " - Recieving Message Header of size " + std::to_string(protocol::kHeaderSize));
    if (!ReceiveStage(decoder, " - Unable To Recieving Message Header, Socket has been Closed Gracefully")) {
        return false;
    }
    Log(LogFile::NOTICE, " - Message Header Recieved Successfully, Received " + std::to_string(protocol::kHeaderSize) +
                             " bytes, incoming Message Size is " + std::to_string(decoder.BodySize()) + " bytes");
    return true;
}

// The size check comes first, because Room on the body stage may allocate the buffer. The loop
// then reads whatever has arrived until the decoder needs nothing more.
bool MessageConnection::ReceiveBody(protocol::FrameDecoder& decoder) {
    const int32_t size = decoder.BodySize();
    Log(LogFile::NOTICE, " - Recieving Message Body of size " + std::to_string(size));
    // The decoder checked the size before allocating anything: a client
    // cannot make the router reserve memory it will never fill.
    if (decoder.GetSizeCheck() != protocol::SizeCheck::Accepted) {
        Log(LogFile::ERROR, " - Error, Message Body size of " + std::to_string(size) +
                                " bytes is outside the accepted range of 1 to " + std::to_string(decoder.Limit()) +
                                " bytes");
        return false;
    }
    while (decoder.Needed() > 0) {
        Log(LogFile::NOTICE, " - Attempting to recieve data of size: " + std::to_string(decoder.Needed()));
        if (!ReceiveSomeBody(decoder)) {
            return false;
        }
    }
    Log(LogFile::NOTICE, " - Message Body Recieved Successfully");
    return true;
}

// Room may allocate the body buffer, so a bad_alloc from an oversized but accepted body fails this
// message instead of the thread.
bool MessageConnection::ReceiveSomeBody(protocol::FrameDecoder& decoder) {
    std::span<unsigned char> room;
    try {
        room = decoder.Room();
    } catch (const std::bad_alloc&) {
        Log(LogFile::ERROR, " - Error Allocating memory for Message Body");
        return false;
    }
    // One deadline for the whole message: a client that sends a byte now
    // and then cannot hold the server.
    if (mIdleTimeoutMs > 0 && mSocket.WaitReadable(RemainingMs()) == 0) {
        platform::SetLastSocketError(platform::kWsaEtimedout);
        LogRecvFailure(-1, "");
        return false;
    }
    const long last = mSocket.Recv(room.data(), room.size());
    if (last <= 0) {
        LogRecvFailure(last, " - Unable To Recieving Data, Socket has been Closed Gracefully");
        return false;
    }
    Log(LogFile::NOTICE, " - Attempt to recieve data was successful, Recieved " + std::to_string(last) + " bytes");
    decoder.Commit(static_cast<size_t>(last));
    return true;
}

// With a 5000 ms time-out and 4200 ms already spent this gives 800. A passed deadline is clamped
// to 0, so it never turns into -1, which here means no deadline.
int MessageConnection::RemainingMs() const {
    if (mIdleTimeoutMs <= 0) {
        return -1;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(mMessageDeadline -
                                                                            std::chrono::steady_clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

// An idle time-out is a normal end and is logged as a notice. Any other negative result is logged
// as an error with the socket error text.
void MessageConnection::LogRecvFailure(long result, const std::string& closedText) const {
    if (result == 0) {
        Log(LogFile::NOTICE, closedText);
        return;
    }
    const int code = platform::LastSocketError();
    if (code == platform::kWsaEtimedout && mIdleTimeoutMs > 0) {
        Log(LogFile::NOTICE, " - No Message Received for " + std::to_string(mIdleTimeoutMs) +
                                 " ms, Closing Idle Client Connection");
        return;
    }
    Log(LogFile::ERROR, " - " + PlenvarServerBase::ErrorText(PlenvarServerBase::SocketCall::Accept, code));
}

void MessageConnection::Log(int32_t level, const std::string& message) const {
    ServerLog().WriteMessage(level, mTexts.LogPrefix() + message);
}

// Without a notifier the text goes both to the server log at error level and to standard error.
void MessageConnection::Notify(const std::string& text) const {
    if (MessageNotifier notifier = mTexts.Notifier()) {
        notifier(text);
        return;
    }
    ServerLog().WriteMessage(LogFile::ERROR, text);
    std::cerr << text << std::endl;
}

}  // namespace router
