/*
 * Builds log lines and short reasons for a data stream's failed socket call. TableOf maps each
 * call to its log prefix and the platform's call kind; platform::SocketErrorText gives the code's
 * description, which is converted from Latin-1 to wide.
 */
#include "StreamSocketErrors.h"

#include "platform/Latin1.h"
#include "platform/SocketErrorTexts.h"

namespace Plenvar {

namespace {

struct CallTable {
    const wchar_t* prefix;
    platform::SocketCall call;
};

// ProcessCloseError, and any value outside the enum, leave the switch and get the close entry
// below.
CallTable TableOf(StreamSocketCall call) {
    switch (call) {
    case StreamSocketCall::CreateSocket:
        return {L"NodeConnectionClient::CreateSocket() - Error Creating Socket, error code: ",
                platform::SocketCall::StreamCreate};
    case StreamSocketCall::BindSocket:
        return {L"NodeConnectionClient::BindSocket() - Error Binding Socket, error code: ",
                platform::SocketCall::StreamBind};
    case StreamSocketCall::ListenToSocket:
        return {L"NodeConnectionClient::ListenToSocket() - Error Listening To Socket, error code: ",
                platform::SocketCall::StreamListen};
    case StreamSocketCall::AcceptClientSocket:
        return {L"NodeConnectionClient::AcceptClientSocket() - Error Accepting Socket, error code: ",
                platform::SocketCall::StreamAccept};
    case StreamSocketCall::ProcessRecieveError:
        return {L"NodeConnectionClient::ProcessRecieveError() - Error receiving data, error code: ",
                platform::SocketCall::StreamReceive};
    case StreamSocketCall::ProcessCloseError:
        break;
    }
    return {L"NodeConnectionClient::ProcessCloseError() - Error closing socket, error code: ",
            platform::SocketCall::StreamClose};
}

}  // namespace

std::wstring StreamSocketErrorLine(StreamSocketCall call, int errorCode, const std::wstring& streamType) {
    const CallTable table = TableOf(call);
    const std::wstring line = table.prefix;
    const std::string text = platform::SocketErrorText(table.call, errorCode);
    if (!text.empty()) {
        // Every form of the line puts two spaces before the stream name.
        return line + platform::Latin1ToWide(text) + L"  mStreamType: " + streamType;
    }
    // For an unknown close code, the number is not printed and the line ends in "UNKNOWN." For
    // other calls it is printed, e.g. an unknown accept code 12345 gives "...error code: 12345 -
    // UNKNOWN.  mStreamType: " followed by the type.
    if (call == StreamSocketCall::ProcessCloseError) {
        return line + L"UNKNOWN.  mStreamType: " + streamType;
    }
    // Codes the call's table does not list still name themselves.
    return line + std::to_wstring(errorCode) + L" - UNKNOWN.  mStreamType: " + streamType;
}

std::wstring StreamSocketErrorReason(StreamSocketCall call, int errorCode) {
    const std::string text = platform::SocketErrorText(TableOf(call).call, errorCode);
    // Unlike the log line, it carries no prefix or stream name: only the description, or "socket
    // error " followed by the number when the code is unknown.
    return text.empty() ? L"socket error " + std::to_wstring(errorCode) : platform::Latin1ToWide(text);
}

}  // namespace Plenvar
