// The parts of Socket that are written alike for both systems: calls with
// the same signature there, and what needs no system call of its own.
#include "platform/Socket.h"

#include "platform/SocketError.h"

#include <chrono>

namespace platform {

namespace {

#if defined(_WIN32)
using NativeSocket = SOCKET;
using AddressLength = int;
#else
using NativeSocket = int;
using AddressLength = socklen_t;
#endif

// Reads the atomic handle once and converts it to the system's socket type.
NativeSocket Native(const std::atomic<SocketHandle>& handle) { return static_cast<NativeSocket>(handle.load()); }

using NameCall = int (*)(NativeSocket, sockaddr*, AddressLength*);

// Fills address through getsockname or getpeername. The result is true only when the call succeeds
// and the address is IPv4; a socket of another family returns false without setting an error.
bool ReadAddress(NameCall call, NativeSocket s, sockaddr_in& address) {
    AddressLength len = sizeof address;
    if (call(s, reinterpret_cast<sockaddr*>(&address), &len) != 0) {
        CaptureSocketError();
        return false;
    }
    return address.sin_family == AF_INET;
}

}  // namespace

// address and port are taken in host order and converted here. 0 with port 0 binds all interfaces
// on a port the system picks.
bool Socket::Bind(uint32_t address, uint16_t port) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(address);
    local.sin_port = htons(port);
    if (::bind(Native(mFd), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        CaptureSocketError();
        return false;
    }
    return true;
}

bool Socket::Listen(int backlog) {
    if (::listen(Native(mFd), backlog) != 0) {
        CaptureSocketError();
        return false;
    }
    return true;
}

bool Socket::LocalAddress(sockaddr_in& address) const { return ReadAddress(::getsockname, Native(mFd), address); }

bool Socket::PeerAddress(sockaddr_in& address) const { return ReadAddress(::getpeername, Native(mFd), address); }

// Loops until length bytes arrive. A negative timeoutMs waits without limit. Otherwise one
// deadline covers every read, so each wait gets only the time left. Returns -1 with kWsaEtimedout
// when time runs out, and -1 when a wait or receive fails. Returns 0 when the peer closes early,
// which discards the partial count.
long Socket::RecvExact(void* data, size_t length, int timeoutMs) {
    auto* bytes = static_cast<unsigned char*>(data);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    size_t got = 0;
    while (got < length) {
        if (timeoutMs >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            // A deadline that has already passed counts as a timeout, and no wait is made.
            int ready = left.count() > 0 ? WaitReadable(static_cast<int>(left.count())) : 0;
            if (ready != 1) {
                if (ready == 0) {
                    SetLastSocketError(kWsaEtimedout);
                }
                return -1;
            }
        }
        long n = Recv(bytes + got, length - got);
        if (n <= 0) {
            return n;
        }
        got += static_cast<size_t>(n);
    }
    return static_cast<long>(got);
}

}  // namespace platform
