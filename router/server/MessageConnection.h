#pragma once
// The framing of one message server's client connection: reads each command
// frame through the protocol decoder, a stage at a time with the server
// log's lines for each, and writes each reply frame in one send. Owns the
// client's socket; Stop() makes a blocked read return.

#include "ClientTexts.h"
#include "platform/Socket.h"
#include "protocol/FrameDecoder.h"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

namespace router {

class MessageConnection {
public:
    // The texts give the log prefix and the notifier for refused pre-headers.
    explicit MessageConnection(const ClientTexts& texts) : mTexts(texts) {}

    // Set before the first client.
    // Ends a connection that sends nothing for this long (0: never).
    void SetIdleTimeout(int milliseconds) { mIdleTimeoutMs = milliseconds; }
    // Refuses command bodies larger than this.
    void SetMaxMessageBytes(int32_t bytes) { mMaxMessageBytes = bytes; }

    // Takes the client's socket; false once stopping.
    bool Take(platform::Socket client);
    // Shuts the socket down and refuses every later client.
    void Stop();
    bool Stopping() const;
    // Closes the client's socket; false when closing failed.
    bool Close();

    // One command: the frame's body up to its first zero byte.
    bool Receive(std::string& message);
    // One frame around the bytes, in one send.
    bool Send(const void* bytes, int32_t size);

private:
    bool ReceiveStage(protocol::FrameDecoder& decoder, const std::string& closedText);
    bool ReceivePreHeader(protocol::FrameDecoder& decoder);
    bool ReceiveHeader(protocol::FrameDecoder& decoder);
    bool ReceiveBody(protocol::FrameDecoder& decoder);
    bool ReceiveSomeBody(protocol::FrameDecoder& decoder);
    // What is left of the current message's deadline (-1: none).
    int RemainingMs() const;
    void LogRecvFailure(long result, const std::string& closedText) const;
    void Log(int32_t level, const std::string& message) const;
    void Notify(const std::string& text) const;

    const ClientTexts& mTexts;
    int mIdleTimeoutMs = 0;
    int32_t mMaxMessageBytes = 1024 * 1024;
    // With an idle time-out, a whole message must arrive within it.
    std::chrono::steady_clock::time_point mMessageDeadline;
    platform::Socket mSocket;
    // Guards replacing, closing and shutting down the socket.
    mutable std::mutex mLock;
    bool mStopping = false;
};

}  // namespace router
