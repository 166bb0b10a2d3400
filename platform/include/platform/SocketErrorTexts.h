#pragma once
// What the system writes for a failed socket call, in one table: each row is
// a Windows Sockets code, its name and a description, with the calls that
// use that wording. The calls are those of the client library's message
// connection, of its data streams and of the router's servers; each logs
// its own prefix in front of the text (and some a suffix after it).

#include <string>

namespace platform {

enum class SocketCall : unsigned {
    ClientStartup,
    ClientCreate,
    ClientConnect,
    ClientHost,
    ClientSend,
    ClientReceive,
    ClientClose,
    StreamCreate,
    StreamBind,
    StreamListen,
    StreamAccept,
    StreamReceive,
    StreamClose,
    ServerStartup,
    ServerSend,
    ServerClose,
    ServerCreate,
    ServerBind,
    ServerListen,
    ServerAccept,
    ServerHost,
    ServerConnect,
};

// "NAME - description" for `code` as `call` words it; empty when the call
// lists no text for the code.
std::string SocketErrorText(SocketCall call, int code);

}  // namespace platform
