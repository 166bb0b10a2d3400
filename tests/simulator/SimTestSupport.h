#pragma once
// The client side of the tests: the raw framed client, exact reads from a
// data connection and a listening socket for the data connections.

#include "RawClient.h"
#include "platform/Socket.h"
#include "protocol/Framing.h"

#include <cstddef>
#include <cstdint>

namespace simtest {

inline bool ReadExact(platform::Socket& socket, void* data, size_t size) {
    return socket.RecvExact(data, size) == static_cast<long>(size);
}

// The downstream client that speaks the framing by hand.
using plenvar_test::RawClient;

// A listening loopback socket on an ephemeral port, for "-CreateStream".
class DataListener {
public:
    DataListener() : mSocket(platform::Socket::CreateTcp()) {
        mSocket.Bind(0x7F000001, 0);
        mSocket.Listen(4);
        sockaddr_in local{};
        mSocket.LocalAddress(local);
        mPort = ntohs(local.sin_port);
    }

    uint16_t Port() const { return mPort; }

    platform::Socket Accept(int timeoutMs = 5000) {
        if (mSocket.WaitReadable(timeoutMs) != 1) {
            return platform::Socket();
        }
        return mSocket.Accept();
    }

private:
    platform::Socket mSocket;
    uint16_t mPort = 0;
};

}  // namespace simtest
