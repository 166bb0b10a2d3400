/*
 * Waits on several sockets at once with WSAPoll. Each entry's read and write wishes become poll
 * flags, and the returned flags become the entry's readable, writable and failed results. A
 * failure is stored as the last socket error, and -1 is returned.
 */
#include "platform/Poll.h"

#include "platform/SocketError.h"

#include <vector>

namespace platform {

int Poll(PollEntry* entries, size_t count, int timeoutMs) {
    // One vector per thread, reused across calls, so repeated polls need not allocate each time.
    thread_local std::vector<WSAPOLLFD> fds;
    fds.resize(count);
    for (size_t i = 0; i < count; ++i) {
        const SHORT events =
            static_cast<SHORT>((entries[i].wantRead ? POLLRDNORM : 0) | (entries[i].wantWrite ? POLLWRNORM : 0));
        fds[i] = WSAPOLLFD{static_cast<SOCKET>(entries[i].handle), events, 0};
    }
    const int ready = ::WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), timeoutMs);
    if (ready == SOCKET_ERROR) {
        CaptureSocketError();
        return -1;
    }
    for (size_t i = 0; i < count; ++i) {
        const SHORT got = fds[i].revents;
        entries[i].readable = (got & POLLRDNORM) != 0;
        entries[i].writable = (got & POLLWRNORM) != 0;
        // Error, hang-up and invalid-handle bits all count as failed.
        entries[i].failed = (got & (POLLERR | POLLHUP | POLLNVAL)) != 0;
    }
    return ready;
}

}  // namespace platform
