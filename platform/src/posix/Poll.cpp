/*
 * Waits on a set of descriptors with poll. Each PollEntry's read and write wishes become poll
 * flags, and the returned events become its readable, writable and failed fields. The pollfd array
 * is thread_local and reused, so repeated calls on one thread stop allocating once it is large
 * enough.
 */
#include "platform/Poll.h"

#include "platform/SocketError.h"

#include <cerrno>
#include <poll.h>
#include <vector>

namespace platform {

int Poll(PollEntry* entries, size_t count, int timeoutMs) {
    thread_local std::vector<pollfd> fds;
    fds.resize(count);
    for (size_t i = 0; i < count; ++i) {
        const short events = static_cast<short>((entries[i].wantRead ? POLLIN : 0) | (entries[i].wantWrite ? POLLOUT : 0));
        fds[i] = pollfd{static_cast<int>(entries[i].handle), events, 0};
    }
    int ready;
    // Retries on EINTR with the full timeout again, so signals can stretch the total wait.
    do {
        ready = ::poll(fds.data(), fds.size(), timeoutMs);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) {
        CaptureSocketError();
        return -1;
    }
    for (size_t i = 0; i < count; ++i) {
        const short got = fds[i].revents;
        entries[i].readable = (got & POLLIN) != 0;
        entries[i].writable = (got & POLLOUT) != 0;
        // Set for an error, a hang-up or an invalid descriptor, which poll reports even though
        // they were not requested.
        entries[i].failed = (got & (POLLERR | POLLHUP | POLLNVAL)) != 0;
    }
    // The number of entries with any event, or 0 on timeout.
    return ready;
}

}  // namespace platform
