/*
 * Drives one loopback TCP socket by hand for tests: it connects (retrying, or from a chosen source
 * address), sends commands framed by the protocol encoder, and reads replies one frame at a time
 * through a FrameDecoder capped at the reply body limit. Command and Text are built on Send and
 * ReadMessage, and they turn failures into marker strings so that assertions can compare text.
 * WaitClosed, HalfClose and Reset watch for or cause the end of the connection in different ways.
 * All methods share the one mSocket member, which each connect replaces.
 */
#include "RawClient.h"

#include "platform/Net.h"
#include "platform/Resolve.h"
#include "protocol/FrameDecoder.h"

#include <chrono>
#include <cstring>
#include <thread>

namespace plenvar_test {

namespace {

using Clock = std::chrono::steady_clock;

sockaddr_in Loopback(int port) { return platform::MakeAddress(0x7F000001u, static_cast<uint16_t>(port)); }

}  // namespace

bool RawClient::Connect(int port) {
    // Retries for 3 s in total. Each pass replaces mSocket with a fresh socket instead of reusing
    // the one whose connect failed.
    const auto end = Clock::now() + std::chrono::seconds(3);
    do {
        mSocket = platform::Socket::CreateTcp();
        if (mSocket.Connect(Loopback(port), 1000)) {
            // Once connected, later reads are bounded by a 5 s receive time-out.
            mSocket.SetRecvTimeout(5000);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (Clock::now() < end);
    // On giving up, the last socket is closed, so Connected() reports false.
    mSocket.Close();
    return false;
}

bool RawClient::ConnectFrom(uint32_t source, int port) {
    mSocket = platform::Socket::CreateTcp();
    // Binding to port 0 lets the system choose the source port. The connect runs only when the
    // bind succeeded.
    return mSocket.Bind(source, 0) && mSocket.Connect(Loopback(port), 1000);
}

bool RawClient::SendBytes(const void* data, size_t length) {
    return mSocket.Send(data, length) == static_cast<long>(length);
}

bool RawClient::Send(const std::string& command) {
    const std::vector<unsigned char> frame = Frame(command);
    return SendBytes(frame.data(), frame.size());
}

std::vector<unsigned char> RawClient::Frame(const std::string& command) {
    // The length counts the terminating zero of c_str(), so "-X" becomes a 3-byte body.
    return protocol::BuildMessage(command.c_str(), static_cast<int32_t>(command.size() + 1));
}

bool RawClient::ReadMessage(std::string& body, int timeoutMs) {
    protocol::FrameDecoder decoder(protocol::kMaxReplyBodySize);
    // FillFrame pulls the frame's bytes through ReadExact, and each read waits up to timeoutMs. A
    // short read or a frame the decoder rejects makes it return false.
    if (!protocol::FillFrame(decoder, [&](unsigned char* data, size_t size) { return ReadExact(data, size, timeoutMs); })) {
        return false;
    }
    body = decoder.TakeBody();
    return true;
}

std::string RawClient::ReadText(int timeoutMs) {
    std::string body;
    // Rebuilding the string from c_str() cuts the body at its first zero byte, so a body
    // "OK\0rest" gives "OK".
    return ReadMessage(body, timeoutMs) ? std::string(body.c_str()) : "<no reply>";
}

std::string RawClient::Command(const std::string& command, int timeoutMs) {
    return Send(command) ? ReadText(timeoutMs) : "<not sent>";
}

bool RawClient::Command(const std::string& command, std::vector<unsigned char>& reply) {
    std::string body;
    if (!Send(command) || !ReadMessage(body)) {
        return false;
    }
    reply.assign(body.begin(), body.end());
    return true;
}

std::string RawClient::Text(const std::string& command) {
    std::vector<unsigned char> reply;
    if (!Command(command, reply)) {
        return "<no reply>";
    }
    // The last byte must be zero and no earlier byte may be zero. For example, "ab\0" yields "ab",
    // while "a\0b\0" is rejected.
    if (reply.back() != 0 || std::memchr(reply.data(), 0, reply.size() - 1) != nullptr) {
        return "<not one NUL at the end>";
    }
    return std::string(reply.begin(), reply.end() - 1);
}

bool RawClient::ReadExact(void* data, size_t length, int timeoutMs) {
    return mSocket.RecvExact(data, length, timeoutMs) == static_cast<long>(length);
}

bool RawClient::WaitClosed(int timeoutMs) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    char buffer[4096];
    while (Clock::now() < end) {
        const int ready = mSocket.WaitReadable(50);
        // A negative wait result counts as closed, and so does a readable socket whose Recv
        // returns 0 or less. Any data that is read is dropped and the loop keeps waiting.
        if (ready < 0 || (ready == 1 && mSocket.Recv(buffer, sizeof buffer) <= 0)) {
            return true;
        }
    }
    return false;
}

void RawClient::HalfClose() { mSocket.ShutdownSend(); }

void RawClient::Reset() {
    // SO_LINGER switched on with a zero time makes the following Close() abort the connection with
    // a reset instead of an orderly end.
    linger hard{};
    hard.l_onoff = 1;
    hard.l_linger = 0;
    ::setsockopt(mSocket.Handle(), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&hard), sizeof hard);
    mSocket.Close();
}

}  // namespace plenvar_test
