#include "platform/Net.h"
#include "platform/SocketError.h"

namespace platform {

// getaddrinfo and getnameinfo report Windows Sockets codes already.
int WsaFromGaiError(int gaiError) { return gaiError; }

int CaptureSocketError() {
    const int code = ::WSAGetLastError();
    SetLastSocketError(code);
    return code;
}

}  // namespace platform
