#pragma once
// Waiting on several sockets at once (poll / WSAPoll).

#include "platform/Net.h"

#include <cstddef>

namespace platform {

struct PollEntry {
    SocketHandle handle = kNoSocket;
    bool wantRead = false;
    bool wantWrite = false;
    // Set by Poll.
    bool readable = false;  // data, or the end of the stream
    bool writable = false;
    bool failed = false;  // an error or a hang-up
};

// Waits until an entry is ready or timeoutMs passes (-1: no limit). The
// number of ready entries, 0 on time-out, -1 on error (LastSocketError).
int Poll(PollEntry* entries, size_t count, int timeoutMs);

}  // namespace platform
