/*
 * Implements Socket on POSIX, with the descriptor held in the atomic mFd and kNoSocket when empty.
 * Calls retry on EINTR, and errors go to the per-thread last socket error as Windows-style codes.
 * Descriptors are created close-on-exec, and sends use MSG_NOSIGNAL, so a closed peer gives an
 * error instead of SIGPIPE. The destructor, Close and the moves each take the descriptor by
 * exchanging mFd with kNoSocket, so only one of them closes a given descriptor.
 */
#include "platform/Socket.h"

#include "platform/SocketError.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace platform {

namespace {

// Splits milliseconds into seconds and microseconds: 2500 gives 2 s and 500000 µs.
timeval ToTimeval(int milliseconds) {
    timeval tv{};
    tv.tv_sec = milliseconds / 1000;
    tv.tv_usec = (milliseconds % 1000) * 1000;
    return tv;
}

// Converts errno for Send, SendPieces and Recv.
int TimeoutAware(int err) {
    // A receive or send time-out shows as EAGAIN on a blocking socket.
    return (err == EAGAIN || err == EWOULDBLOCK) ? kWsaEtimedout : WsaFromErrno(err);
}

// Reads the flags first, so only O_NONBLOCK changes and the other status flags are kept. Records
// no error itself; callers do that.
bool SetBlocking(int fd, bool blocking) {
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0) {
        return false;
    }
    flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    return fcntl(fd, F_SETFL, flags) == 0;
}

// Descriptors always fit an int; the handle type is wide for Windows.
int Fd(const std::atomic<SocketHandle>& handle) { return static_cast<int>(handle.load()); }

// Passes the value by address along with its own size, so an int option needs an int and a timeval
// option a timeval.
template <class Value>
bool SetOption(int fd, int level, int name, const Value& value) {
    if (::setsockopt(fd, level, name, &value, sizeof value) != 0) {
        CaptureSocketError();
        return false;
    }
    return true;
}

}  // namespace

Socket::~Socket() {
    // Because the exchange is atomic, a concurrent Close and this destructor cannot both get the
    // descriptor.
    SocketHandle fd = mFd.exchange(kNoSocket);
    if (fd != kNoSocket) {
        ::close(static_cast<int>(fd));
    }
}

// The source is left holding kNoSocket, so its destructor closes nothing.
Socket::Socket(Socket&& other) noexcept
    : mFd(other.mFd.exchange(kNoSocket)), mShutDown(other.mShutDown.load()), mRecvTimeoutMs(other.mRecvTimeoutMs.load()) {}

Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) {
        // Takes other's descriptor and leaves other empty, then closes the descriptor this socket
        // held before.
        SocketHandle old = mFd.exchange(other.mFd.exchange(kNoSocket));
        mShutDown = other.mShutDown.load();
        mRecvTimeoutMs = other.mRecvTimeoutMs.load();
        if (old != kNoSocket) {
            ::close(static_cast<int>(old));
        }
    }
    return *this;
}

// On failure the error is recorded, and the returned Socket wraps -1.
Socket Socket::CreateTcp() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) {
        CaptureSocketError();
    }
    return Socket(fd);
}

// On failure both sockets are reset to empty, which closes any descriptors they held.
bool Socket::CreatePair(Socket& first, Socket& second) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        CaptureSocketError();
        first = Socket();
        second = Socket();
        return false;
    }
    first = Socket(fds[0]);
    second = Socket(fds[1]);
    return true;
}

// Empties mFd before closing. A second Close, or a socket that never had a descriptor, reports
// kWsaEnotsock.
bool Socket::Close() {
    const int fd = static_cast<int>(mFd.exchange(kNoSocket));
    if (fd < 0) {
        SetLastSocketError(kWsaEnotsock);
        return false;
    }
    if (::close(fd) != 0) {
        CaptureSocketError();
        return false;
    }
    return true;
}

// mShutDown is set even when there is no descriptor to shut down.
void Socket::ShutdownBoth() {
    mShutDown = true;
    const int fd = Fd(mFd);
    if (fd >= 0) {
        ::shutdown(fd, SHUT_RDWR);
    }
}

// Only the sending side closes, so the peer sees end of stream while this side can still read.
void Socket::ShutdownSend() {
    const int fd = Fd(mFd);
    if (fd >= 0) {
        ::shutdown(fd, SHUT_WR);
    }
}

// Retries on EINTR and on ECONNABORTED, where a pending connection was dropped before it could be
// accepted. Any other error returns an empty Socket. The peer address is not collected.
Socket Socket::Accept() {
    for (;;) {
        int fd = ::accept4(Fd(mFd), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            return Socket(fd);
        }
        if (errno != EINTR && errno != ECONNABORTED) {
            CaptureSocketError();
            return Socket();
        }
    }
}

// A negative timeoutMs does a plain blocking connect. Otherwise the socket is made nonblocking and
// connect is started. poll then waits up to timeoutMs for writability, and SO_ERROR gives the
// result. Every path after the switch to nonblocking restores blocking mode.
bool Socket::Connect(const sockaddr_in& address, int timeoutMs) {
    const int fd = Fd(mFd);
    const auto* addr = reinterpret_cast<const sockaddr*>(&address);
    if (timeoutMs < 0) {
        if (::connect(fd, addr, sizeof address) != 0) {
            CaptureSocketError();
            return false;
        }
        return true;
    }
    if (!SetBlocking(fd, false)) {
        CaptureSocketError();
        return false;
    }
    int rc = ::connect(fd, addr, sizeof address);
    if (rc != 0 && errno != EINPROGRESS) {
        CaptureSocketError();
        SetBlocking(fd, true);
        return false;
    }
    // rc of 0 means the connection completed at once, so no wait is needed.
    if (rc != 0) {
        pollfd p{fd, POLLOUT, 0};
        int ready;
        do {
            ready = ::poll(&p, 1, timeoutMs);
        } while (ready < 0 && errno == EINTR);
        // 0 means the time ran out and is recorded as kWsaEtimedout; a negative value is a poll
        // failure.
        if (ready <= 0) {
            ready == 0 ? SetLastSocketError(kWsaEtimedout) : (void)CaptureSocketError();
            SetBlocking(fd, true);
            return false;
        }
        // Writability alone does not mean success; the pending socket error tells whether the
        // connection was made.
        int err = 0;
        socklen_t len = sizeof err;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
        if (err != 0) {
            SetLastSocketError(WsaFromErrno(err));
            SetBlocking(fd, true);
            return false;
        }
    }
    SetBlocking(fd, true);
    return true;
}

// May send fewer than length bytes. A send timeout shows as -1 with kWsaEtimedout.
long Socket::Send(const void* data, size_t length) {
    for (;;) {
        ssize_t n = ::send(Fd(mFd), data, length, MSG_NOSIGNAL);
        if (n >= 0) {
            return static_cast<long>(n);
        }
        if (errno != EINTR) {
            SetLastSocketError(TimeoutAware(errno));
            return -1;
        }
    }
}

namespace {

// One sendmsg() of the pieces (at most 256) with the flags, without SIGPIPE,
// retried when a signal interrupts it.
ssize_t SendMessage(int fd, const Socket::Piece* pieces, size_t count, int flags) {
    // Pieces beyond the first 256 are not sent in this call, and the returned byte count shows how
    // far it got.
    constexpr size_t kMaxPieces = 256;
    iovec vector[kMaxPieces];
    count = std::min(count, kMaxPieces);
    for (size_t i = 0; i < count; ++i) {
        vector[i].iov_base = const_cast<void*>(pieces[i].data);
        vector[i].iov_len = pieces[i].length;
    }
    msghdr message{};
    message.msg_iov = vector;
    message.msg_iovlen = count;
    ssize_t n;
    do {
        n = ::sendmsg(fd, &message, flags | MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n;
}

}  // namespace

long Socket::SendPieces(const Piece* pieces, size_t count) {
    const ssize_t n = SendMessage(Fd(mFd), pieces, count, 0);
    if (n < 0) {
        SetLastSocketError(TimeoutAware(errno));
        return -1;
    }
    return static_cast<long>(n);
}

// Never blocks, even on a blocking socket, and returns kWouldBlock when nothing could be queued.
// Unlike SendPieces, EAGAIN here is not treated as a timeout.
long Socket::TrySendPieces(const Piece* pieces, size_t count) {
    const ssize_t n = SendMessage(Fd(mFd), pieces, count, MSG_DONTWAIT);
    if (n >= 0) {
        return static_cast<long>(n);
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
        return kWouldBlock;
    }
    CaptureSocketError();
    return -1;
}

// Returns 0 when the peer has closed. A timeout set by SetRecvTimeout shows as -1 with
// kWsaEtimedout.
long Socket::Recv(void* data, size_t length) {
    for (;;) {
        ssize_t n = ::recv(Fd(mFd), data, length, 0);
        if (n >= 0) {
            return static_cast<long>(n);
        }
        if (errno != EINTR) {
            SetLastSocketError(TimeoutAware(errno));
            return -1;
        }
    }
}

// Returns 1 for any event, including error or hang-up, which poll reports without being asked; 0
// on timeout; -1 on failure. Each EINTR restarts the full timeout.
int Socket::WaitReadable(int timeoutMs) {
    pollfd p{Fd(mFd), POLLIN, 0};
    for (;;) {
        int ready = ::poll(&p, 1, timeoutMs);
        if (ready >= 0) {
            return ready > 0 ? 1 : 0;
        }
        if (errno != EINTR) {
            CaptureSocketError();
            return -1;
        }
    }
}

bool Socket::SetRecvTimeout(int milliseconds) {
    // For SO_RCVTIMEO and SO_SNDTIMEO, 0 ms means no timeout.
    return SetOption(Fd(mFd), SOL_SOCKET, SO_RCVTIMEO, ToTimeval(milliseconds));
}

bool Socket::SetSendTimeout(int milliseconds) {
    return SetOption(Fd(mFd), SOL_SOCKET, SO_SNDTIMEO, ToTimeval(milliseconds));
}

bool Socket::SetNonBlocking(bool on) {
    if (!SetBlocking(Fd(mFd), !on)) {
        CaptureSocketError();
        return false;
    }
    return true;
}

// The flag is passed as an int, 1 or 0, because setsockopt reads an int for these options.
bool Socket::SetNoDelay(bool on) { return SetOption(Fd(mFd), IPPROTO_TCP, TCP_NODELAY, on ? 1 : 0); }

bool Socket::SetReuseAddress(bool on) { return SetOption(Fd(mFd), SOL_SOCKET, SO_REUSEADDR, on ? 1 : 0); }

bool Socket::SetReceiveBuffer(int bytes) { return SetOption(Fd(mFd), SOL_SOCKET, SO_RCVBUF, bytes); }

}  // namespace platform
