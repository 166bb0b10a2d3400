#pragma once
// The operating system's socket declarations (sockaddr_in, htonl, ...) and
// the type of a socket handle, for code that must not include them itself.

#if defined(_WIN32)
// Keep the Windows headers from defining macros that clash with ordinary
// names (min, max, ERROR, SendMessage, ...).
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef NOGDI
#define NOGDI
#endif
#ifndef NOUSER
#define NOUSER
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <cstdint>

namespace platform {

// A descriptor on POSIX, a SOCKET on Windows; kNoSocket on both when invalid
// (INVALID_SOCKET is all bits set).
using SocketHandle = std::intptr_t;
constexpr SocketHandle kNoSocket = -1;

}  // namespace platform
