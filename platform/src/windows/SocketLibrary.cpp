#include "platform/SocketLibrary.h"

#include "platform/Net.h"

namespace platform {

namespace {
int Startup() {
    WSADATA data{};
    return ::WSAStartup(MAKEWORD(2, 2), &data);
}
}  // namespace

SocketLibrary::SocketLibrary() : mResult(Startup()) {}

SocketLibrary::~SocketLibrary() {
    if (mResult == 0) {
        ::WSACleanup();
    }
}

int EnsureSocketLibrary() {
    // Never released: sockets may be in use until the process ends, and a
    // clean-up while a library is being unloaded is not allowed.
    static const int result = Startup();
    return result;
}

}  // namespace platform
