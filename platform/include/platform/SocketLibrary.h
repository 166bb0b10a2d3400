#pragma once
// Keeps the operating system's socket library started while it lives. On
// Windows every object makes one WSAStartup call and, when that succeeded,
// the matching WSACleanup (the library counts them); on POSIX there is
// nothing to start and the result is always 0.
//
// Sockets made through this layer start the library on their own (once per
// process, kept until exit), so an owner is needed only where the start-up
// result must be reported or the library released early.

namespace platform {

class SocketLibrary {
public:
    SocketLibrary();
    ~SocketLibrary();
    SocketLibrary(const SocketLibrary&) = delete;
    SocketLibrary& operator=(const SocketLibrary&) = delete;

    // 0, or the start-up's Windows Sockets error code.
    int Result() const { return mResult; }

private:
    int mResult = 0;
};

// Starts the library once for the whole process (kept until exit); 0 or the
// start-up's error code. Called by the socket layer before its first socket.
int EnsureSocketLibrary();

}  // namespace platform
