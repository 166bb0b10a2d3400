// Windows Sockets 2. Failures are WSAGetLastError() codes as they are.
#include "platform/Socket.h"

#include "platform/SocketError.h"
#include "platform/SocketLibrary.h"

#include <algorithm>
#include <chrono>

namespace platform {

namespace {

// A blocking accept or receive is not woken by a shutdown here, so waits are
// cut into slices of this length and check the shutdown flag between them.
constexpr int kSliceMs = 50;

// Each call loads the handle afresh, so a handle cleared by Close on another thread reads as
// kNoSocket.
SOCKET Raw(const std::atomic<SocketHandle>& handle) { return static_cast<SOCKET>(handle.load()); }

void CloseRaw(SocketHandle handle) {
    if (handle != kNoSocket) {
        ::closesocket(static_cast<SOCKET>(handle));
    }
}

bool SetBlocking(SOCKET s, bool blocking) {
    // FIONBIO takes the opposite sense: a nonzero value turns blocking off.
    u_long nonBlocking = blocking ? 0 : 1;
    return ::ioctlsocket(s, FIONBIO, &nonBlocking) == 0;
}

// 1 ready, 0 time-out, -1 error. write: wait for writable (or a failed
// connect); else readable.
int WaitFor(SOCKET s, bool write, int timeoutMs) {
    fd_set ready;
    fd_set failed;
    FD_ZERO(&ready);
    FD_ZERO(&failed);
    FD_SET(s, &ready);
    FD_SET(s, &failed);
    timeval tv{};
    tv.tv_sec = timeoutMs / 1000;
    // For example, 1500 ms gives 1 s and 500000 µs. A negative time-out passes no timeval and
    // waits without limit.
    tv.tv_usec = (timeoutMs % 1000) * 1000;
    // Windows ignores select's first argument. A failed connect shows up in the except set, so for
    // writes that set is watched too, and either set firing counts as ready.
    const int n = ::select(0, write ? nullptr : &ready, write ? &ready : nullptr, write ? &failed : nullptr,
                           timeoutMs < 0 ? nullptr : &tv);
    if (n == SOCKET_ERROR) {
        CaptureSocketError();
        return -1;
    }
    return n > 0 ? 1 : 0;
}

bool SetOption(SOCKET s, int level, int name, int value) {
    if (::setsockopt(s, level, name, reinterpret_cast<const char*>(&value), sizeof value) != 0) {
        CaptureSocketError();
        return false;
    }
    return true;
}

SocketHandle NoInherit(SOCKET s) {
    if (s != INVALID_SOCKET) {
        ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    }
    return static_cast<SocketHandle>(s);
}

}  // namespace

// exchange takes the handle and clears it in one step, so a concurrent Close cannot close the same
// handle twice.
Socket::~Socket() { CloseRaw(mFd.exchange(kNoSocket)); }

Socket::Socket(Socket&& other) noexcept
    : mFd(other.mFd.exchange(kNoSocket)), mShutDown(other.mShutDown.load()), mRecvTimeoutMs(other.mRecvTimeoutMs.load()) {}

Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) {
        // The new handle is installed before the old one is closed, so this object never holds a
        // handle that is already closed.
        SocketHandle old = mFd.exchange(other.mFd.exchange(kNoSocket));
        mShutDown = other.mShutDown.load();
        mRecvTimeoutMs = other.mRecvTimeoutMs.load();
        CloseRaw(old);
    }
    return *this;
}

Socket Socket::CreateTcp() {
    // Windows Sockets must be started before socket() is called; a start-up failure code becomes
    // the last socket error.
    if (const int started = EnsureSocketLibrary(); started != 0) {
        SetLastSocketError(started);
        return Socket();
    }
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) {
        CaptureSocketError();
        return Socket();
    }
    return Socket(NoInherit(s));
}

// No socketpair here: a loopback connection through a listener that lives
// only for the call.
bool Socket::CreatePair(Socket& first, Socket& second) {
    // Both outputs are reset first, so on any failure both hold no socket.
    first = Socket();
    second = Socket();
    Socket listener = CreateTcp();
    sockaddr_in address{};
    // Port 0 lets the system choose a free loopback port, which LocalAddress then reads back for
    // the connect.
    if (!listener.IsValid() || !listener.Bind(INADDR_LOOPBACK, 0) || !listener.Listen(1) ||
        !listener.LocalAddress(address)) {
        return false;
    }
    Socket connecting = CreateTcp();
    if (!connecting.IsValid() || !connecting.Connect(address)) {
        return false;
    }
    // The listener has been listening since before the connect, so this Accept waits for the
    // loopback connection; the listener closes when the call returns.
    Socket accepted = listener.Accept();
    if (!accepted.IsValid()) {
        return false;
    }
    first = std::move(connecting);
    second = std::move(accepted);
    return true;
}

bool Socket::Close() {
    // The handle is cleared before it is closed, so a second Close reports not-a-socket instead of
    // closing the same handle value again.
    const SocketHandle handle = mFd.exchange(kNoSocket);
    if (handle == kNoSocket) {
        SetLastSocketError(kWsaEnotsock);
        return false;
    }
    if (::closesocket(static_cast<SOCKET>(handle)) != 0) {
        CaptureSocketError();
        return false;
    }
    return true;
}

void Socket::ShutdownBoth() {
    // The flag is set before the shutdown call, so the waiting loops in Accept and Recv see it
    // within one slice.
    mShutDown = true;
    if (IsValid()) {
        ::shutdown(Raw(mFd), SD_BOTH);
    }
}

void Socket::ShutdownSend() {
    if (IsValid()) {
        ::shutdown(Raw(mFd), SD_SEND);
    }
}

Socket Socket::Accept() {
    for (;;) {
        // Checked once per 50 ms slice, so a ShutdownBoth from another thread ends this wait
        // within about one slice.
        if (mShutDown) {
            SetLastSocketError(kWsaEintr);
            return Socket();
        }
        const int ready = WaitFor(Raw(mFd), false, kSliceMs);
        if (ready < 0) {
            return Socket();
        }
        if (ready == 0) {
            continue;
        }
        // Non-blocking for the call: a connection that went away between the
        // wait and the accept must not leave this thread blocked where no
        // shutdown reaches it. The accepted socket inherits the mode.
        SetBlocking(Raw(mFd), false);
        const SOCKET s = ::accept(Raw(mFd), nullptr, nullptr);
        const int code = s == INVALID_SOCKET ? ::WSAGetLastError() : 0;
        // The listener goes back to blocking mode whether or not accept succeeded.
        SetBlocking(Raw(mFd), true);
        if (s != INVALID_SOCKET) {
            // The accepted socket took the listener's non-blocking mode, so it is made blocking
            // before it is returned.
            SetBlocking(s, true);
            return Socket(NoInherit(s));
        }
        // A reset, an interruption or a would-block means the pending connection is gone, so the
        // loop waits again; any other code ends Accept.
        if (code != WSAECONNRESET && code != WSAEINTR && code != WSAEWOULDBLOCK) {
            SetLastSocketError(code);
            return Socket();
        }
    }
}

bool Socket::Connect(const sockaddr_in& address, int timeoutMs) {
    const SOCKET s = Raw(mFd);
    const auto* addr = reinterpret_cast<const sockaddr*>(&address);
    // A negative time-out does a plain blocking connect.
    if (timeoutMs < 0) {
        if (::connect(s, addr, sizeof address) != 0) {
            CaptureSocketError();
            return false;
        }
        return true;
    }
    if (!SetBlocking(s, false)) {
        CaptureSocketError();
        return false;
    }
    bool connected = ::connect(s, addr, sizeof address) == 0;
    // A non-blocking connect reports would-block while it is still in progress, so the outcome
    // comes from the wait and from SO_ERROR, which holds 0 on success and the failure code
    // otherwise.
    if (!connected && ::WSAGetLastError() == WSAEWOULDBLOCK) {
        const int ready = WaitFor(s, true, timeoutMs);
        int err = 0;
        int len = sizeof err;
        ::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len);
        if (ready == 0) {
            SetLastSocketError(kWsaEtimedout);
        } else if (ready > 0 && err != 0) {
            SetLastSocketError(err);
        }
        // If the wait itself failed, the code that WaitFor stored stays as the last error.
        connected = ready > 0 && err == 0;
    } else if (!connected) {
        CaptureSocketError();
    }
    // The socket goes back to blocking mode on every path, failure included.
    SetBlocking(s, true);
    return connected;
}

long Socket::Send(const void* data, size_t length) {
    // The length is capped at 1 GiB to fit send's int argument; the returned count shows how much
    // was taken.
    const int chunk = static_cast<int>(std::min<size_t>(length, 1 << 30));
    const int n = ::send(Raw(mFd), static_cast<const char*>(data), chunk, 0);
    if (n == SOCKET_ERROR) {
        CaptureSocketError();
        return -1;
    }
    return n;
}

namespace {

// One WSASend() of the pieces (at most 256): bytes sent, or SOCKET_ERROR.
long SendBuffers(SOCKET s, const Socket::Piece* pieces, size_t count) {
    constexpr size_t kMaxPieces = 256;
    WSABUF buffers[kMaxPieces];
    // Pieces past the 256th are not sent in this call; the returned byte count shows how far the
    // send got.
    count = std::min(count, kMaxPieces);
    for (size_t i = 0; i < count; ++i) {
        buffers[i].buf = static_cast<char*>(const_cast<void*>(pieces[i].data));
        buffers[i].len = static_cast<ULONG>(pieces[i].length);
    }
    DWORD sent = 0;
    if (::WSASend(s, buffers, static_cast<DWORD>(count), &sent, 0, nullptr, nullptr) != 0) {
        return SOCKET_ERROR;
    }
    return static_cast<long>(sent);
}

}  // namespace

long Socket::SendPieces(const Piece* pieces, size_t count) {
    const long sent = SendBuffers(Raw(mFd), pieces, count);
    if (sent == SOCKET_ERROR) {
        CaptureSocketError();
        return -1;
    }
    return sent;
}

long Socket::TrySendPieces(const Piece* pieces, size_t count) {
    const long sent = SendBuffers(Raw(mFd), pieces, count);
    if (sent != SOCKET_ERROR) {
        return sent;
    }
    // Would-block is returned as kWouldBlock, not -1, though it is still stored as the last socket
    // error.
    if (CaptureSocketError() == WSAEWOULDBLOCK) {
        return kWouldBlock;
    }
    return -1;
}

long Socket::Recv(void* data, size_t length) {
    const int timeoutMs = mRecvTimeoutMs;
    // The deadline is computed every time but checked only when timeoutMs is positive.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (mShutDown) {
            return 0;  // as a receive after a shutdown reads: the end of the stream
        }
        const int ready = WaitFor(Raw(mFd), false, kSliceMs);
        if (ready < 0) {
            return -1;
        }
        if (ready > 0) {
            break;
        }
        // A time-out of 0 or less waits until data arrives or a shutdown happens. For example, a
        // 200 ms time-out gives up after about four 50 ms slices.
        if (timeoutMs > 0 && std::chrono::steady_clock::now() >= deadline) {
            SetLastSocketError(kWsaEtimedout);
            return -1;
        }
    }
    const int chunk = static_cast<int>(std::min<size_t>(length, 1 << 30));
    const int n = ::recv(Raw(mFd), static_cast<char*>(data), chunk, 0);
    if (n == SOCKET_ERROR) {
        CaptureSocketError();
        return -1;
    }
    return n;
}

int Socket::WaitReadable(int timeoutMs) { return WaitFor(Raw(mFd), false, timeoutMs); }

bool Socket::SetNonBlocking(bool on) {
    if (!SetBlocking(Raw(mFd), !on)) {
        CaptureSocketError();
        return false;
    }
    return true;
}

bool Socket::SetRecvTimeout(int milliseconds) {
    // The option is set and the value is stored; Recv's sliced waiting uses the stored value.
    if (!SetOption(Raw(mFd), SOL_SOCKET, SO_RCVTIMEO, milliseconds)) {
        return false;
    }
    mRecvTimeoutMs = milliseconds;
    return true;
}

bool Socket::SetSendTimeout(int milliseconds) { return SetOption(Raw(mFd), SOL_SOCKET, SO_SNDTIMEO, milliseconds); }

bool Socket::SetNoDelay(bool on) { return SetOption(Raw(mFd), IPPROTO_TCP, TCP_NODELAY, on ? 1 : 0); }

// Here a listener may bind a port whose connections of an earlier run
// linger without asking; SO_REUSEADDR would instead let a second listener
// take a port in use.
bool Socket::SetReuseAddress(bool) { return true; }

bool Socket::SetReceiveBuffer(int bytes) { return SetOption(Raw(mFd), SOL_SOCKET, SO_RCVBUF, bytes); }

}  // namespace platform
