/*
 * POSIX needs no socket library start-up, so construction and destruction do nothing, and
 * EnsureSocketLibrary reports success as 0.
 */
#include "platform/SocketLibrary.h"

namespace platform {

SocketLibrary::SocketLibrary() = default;

SocketLibrary::~SocketLibrary() = default;

int EnsureSocketLibrary() { return 0; }

}  // namespace platform
