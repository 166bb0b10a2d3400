#pragma once
// A downstream client that speaks the framing by hand over a plain loopback
// socket: commands go out as frames built by the protocol's encoder, replies
// come in through its decoder. Tests use it to send what no real client
// would and to look at replies byte for byte.

#include "platform/Socket.h"

#include <cstdint>
#include <string>
#include <vector>

namespace plenvar_test {

class RawClient {
public:
    RawClient() = default;
    // Connects at once (see Connected()).
    explicit RawClient(int port) { Connect(port); }

    // Keeps trying for up to 3 s (a server may still be starting).
    bool Connect(int port);
    // Connects from another local address (host byte order, 127.x.y.z).
    bool ConnectFrom(uint32_t source, int port);
    bool Connected() const { return mSocket.IsValid(); }

    bool SendBytes(const void* data, size_t length);
    // The command as a text body with its zero byte.
    bool Send(const std::string& command);
    static std::vector<unsigned char> Frame(const std::string& command);

    // One frame's body; false on time-out, close or a frame the decoder
    // refuses. Each read waits at most timeoutMs.
    bool ReadMessage(std::string& body, int timeoutMs = 5000);
    // The reply's text up to its zero byte; "<no reply>" when none came.
    std::string ReadText(int timeoutMs = 5000);
    // Sends and reads the reply's text; "<not sent>" when sending failed.
    std::string Command(const std::string& command, int timeoutMs = 5000);
    // Sends and keeps the whole reply body; false when no reply came.
    bool Command(const std::string& command, std::vector<unsigned char>& reply);
    // A reply that must be text plus exactly one zero byte: the text, or
    // "<no reply>" or "<not one NUL at the end>".
    std::string Text(const std::string& command);
    bool ReadExact(void* data, size_t length, int timeoutMs);

    // True when the peer ends the connection within the time (bytes still
    // in flight are read and dropped).
    bool WaitClosed(int timeoutMs = 3000);
    void Close() { mSocket.Close(); }
    void HalfClose();
    // Closes with a reset instead of an orderly end.
    void Reset();
    platform::Socket& Socket() { return mSocket; }

private:
    platform::Socket mSocket;
};

}  // namespace plenvar_test
