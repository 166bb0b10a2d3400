/*
 * Turns a failed socket call of the message client into its log line and its reason text. Describe
 * picks, for each operation, the platform's table of error texts and the prefix of its log line.
 * ClientSocketErrorLine joins the prefix with the table's text and gives an empty line when the
 * table has no entry for the code. LogClientSocketError writes only non-empty lines.
 * SocketErrorReason always gives some text: the table's, a fixed text for 10054, or the bare
 * number.
 */
#include "ClientSocketErrors.h"

#include "ClientLogFile.h"

#include "platform/Latin1.h"
#include "platform/SocketErrorTexts.h"

namespace Plenvar {

namespace {

// The table to look a code up in, and the prefix that starts the log line.
struct OpInfo {
    platform::SocketCall call;
    const wchar_t* prefix;
};

OpInfo Describe(ClientSocketOp op) {
    switch (op) {
    case ClientSocketOp::Startup:
        return {platform::SocketCall::ClientStartup,
                L"NetworkNodeClient::SocketStartup() - Error requesting Socket Startup, return code:"};
    case ClientSocketOp::Create:
        return {platform::SocketCall::ClientCreate,
                L"NetworkNodeClient::CreateSocket() - Error Creating Socket, error code:"};
    case ClientSocketOp::Connect:
        return {platform::SocketCall::ClientConnect,
                L"NetworkNodeClient::ConnectToServer() - Error Connecting To Server, error code:"};
    case ClientSocketOp::Host:
        return {platform::SocketCall::ClientHost,
                L"NetworkNodeClient::GetHostInfo() - Error getting host name, error code:"};
    case ClientSocketOp::Send:
        return {platform::SocketCall::ClientSend,
                L"NetworkNodeClient::ProcessSendError() - Error sending data, error code:"};
    case ClientSocketOp::Receive:
        return {platform::SocketCall::ClientReceive,
                L"NetworkNodeClient::ProcessRecieveError() - Error receiving data, error code:"};
    case ClientSocketOp::Close:
        break;
    }
    // Close, and any value outside the enum, take the close operation's table and prefix.
    return {platform::SocketCall::ClientClose,
            L"NetworkNodeClient::ProcessCloseError() - Error closing socket, error code:"};
}

}  // namespace

std::wstring ClientSocketErrorLine(ClientSocketOp op, int code) {
    const OpInfo info = Describe(op);
    const std::string text = platform::SocketErrorText(info.call, code);
    // An empty text means the code is not in this operation's table, so nothing is logged.
    if (text.empty()) {
        return {};
    }
    // The table's text is one byte per character and is widened as Latin-1 before it is appended
    // after a blank.
    return std::wstring(info.prefix) + L" " + platform::Latin1ToWide(text);
}

void LogClientSocketError(ClientLogFile& log, ClientSocketOp op, int code) {
    const std::wstring line = ClientSocketErrorLine(op, code);
    if (!line.empty()) {
        log.WriteEntry(ClientLogFile::ERROR, line);
    }
}

std::wstring SocketErrorReason(ClientSocketOp op, int code) {
    // Unlike the log line, a reason is never empty, because the caller always needs something to
    // quote.
    std::string text = platform::SocketErrorText(Describe(op).call, code);
    if (text.empty()) {
        // The tables give no text for a reset by the peer, the commonest
        // way a link breaks.
        text = code == 10054 ? "WSAECONNRESET - The connection was reset by the peer."
                             : "socket error " + std::to_string(code);
    }
    return platform::Latin1ToWide(text);
}

}  // namespace Plenvar
