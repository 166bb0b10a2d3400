/*
 * Keeps the last socket error code per thread, so threads never see each other's errors.
 */
#include "platform/SocketError.h"

namespace platform {

namespace {
thread_local int tLastSocketError = 0;
}  // namespace

int LastSocketError() { return tLastSocketError; }

void SetLastSocketError(int wsaCode) { tLastSocketError = wsaCode; }

}  // namespace platform
