/*
 * Turns a kind of socket call and an error code into a log line. TableFor maps each call kind to a
 * prefix, a fallback text and the platform's own call kind. ErrorText asks the platform for the
 * code's text and prefixes it, or returns the fallback when the platform has none. The per-call
 * helpers format whatever error was recorded last, which is why callers such as OnWriterClosed set
 * it before calling them.
 */
#include "PlenvarServerBase.h"

#include "platform/SocketError.h"
#include "platform/SocketErrorTexts.h"

namespace router {

namespace {

// prefix goes before a known code's text, notFound replaces an unknown one, and call picks the
// platform's text table.
struct CallTable {
    const char* prefix;
    const char* notFound;
    platform::SocketCall call;
};

CallTable TableFor(PlenvarServerBase::SocketCall call) {
    using Call = PlenvarServerBase::SocketCall;
    switch (call) {
    case Call::Send:
        return {"Error sending data, error code: ", "Send Error Code Not Found", platform::SocketCall::ServerSend};
    case Call::CloseSocket:
        return {"Error closing socket, error code: ", "Close Socket Error Code Not Found",
                platform::SocketCall::ServerClose};
    case Call::CreateSocket:
        return {"Error Creating Socket, error code: ", "Create Socket Error Code Not Found",
                platform::SocketCall::ServerCreate};
    case Call::Bind:
        return {"Error Binding Socket, error code: ", "Bind Socket Error Code Not Found",
                platform::SocketCall::ServerBind};
    case Call::Listen:
        return {"Error Listening To Socket, error code: ", "Listen Socket Error Code Not Found",
                platform::SocketCall::ServerListen};
    case Call::Accept:
        return {"Error Accepting Socket, error code: ", "Accept Socket Error Code Not Found",
                platform::SocketCall::ServerAccept};
    case Call::GetHostByName:
        return {"Error Getting Server Name, error code: ", "Get Host By Name Error Code Not Found",
                platform::SocketCall::ServerHost};
    case Call::Connect:
        // Connect breaks out to the return below, which also covers any value outside the listed
        // cases.
        break;
    }
    return {"Error Connecting To Server, error code: ", "Connect To Server Error Code Not Found",
            platform::SocketCall::ServerConnect};
}

}  // namespace

std::string PlenvarServerBase::ErrorText(SocketCall call, int code) {
    const CallTable table = TableFor(call);
    const std::string text = platform::SocketErrorText(table.call, code);
    // A code with no platform text yields only the fixed fallback, without the code itself.
    return text.empty() ? std::string(table.notFound) : table.prefix + text;
}

std::string PlenvarServerBase::StartupErrorText(int code) {
    const std::string text = platform::SocketErrorText(platform::SocketCall::ServerStartup, code);
    // An unknown start-up code gives an empty string rather than a fallback; WriteMessage drops
    // empty text, so PlenvarServer's constructor then logs nothing.
    return text.empty() ? std::string() : "Error requesting Socket Startup, return code: " + text;
}

std::string PlenvarServerBase::SendErrorText() const {
    return ErrorText(SocketCall::Send, platform::LastSocketError());
}
std::string PlenvarServerBase::CloseSocketErrorText() const {
    return ErrorText(SocketCall::CloseSocket, platform::LastSocketError());
}
std::string PlenvarServerBase::CreateSocketErrorText() const {
    return ErrorText(SocketCall::CreateSocket, platform::LastSocketError());
}
std::string PlenvarServerBase::BindErrorText() const {
    return ErrorText(SocketCall::Bind, platform::LastSocketError());
}
std::string PlenvarServerBase::ListenErrorText() const {
    return ErrorText(SocketCall::Listen, platform::LastSocketError());
}
std::string PlenvarServerBase::AcceptErrorText() const {
    return ErrorText(SocketCall::Accept, platform::LastSocketError());
}
std::string PlenvarServerBase::GetHostByNameErrorText() const {
    return ErrorText(SocketCall::GetHostByName, platform::LastSocketError());
}
std::string PlenvarServerBase::ConnectErrorText() const {
    return ErrorText(SocketCall::Connect, platform::LastSocketError());
}

}  // namespace router
