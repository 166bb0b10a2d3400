#pragma once
// Error lines the message client writes for failed socket calls: each of its
// seven socket operations has its prefix and its texts in the platform's
// table of socket error texts; a code the operation does not list has no
// text and is not logged.

#include <string>

namespace Plenvar {

enum class ClientSocketOp {
    Startup,  // S: SocketStartup
    Create,   // C: CreateSocket
    Connect,  // N: ConnectToServer
    Host,     // H: GetHostInfo
    Send,     // W: ProcessSendError
    Receive,  // R: ProcessRecieveError
    Close,    // X: ProcessCloseError
};

// The whole log line for a failure of `op` with `code`: prefix, blank, error
// name, " - ", description. Empty when the operation's table lacks the code.
std::wstring ClientSocketErrorLine(ClientSocketOp op, int code);

class ClientLogFile;
// Writes the line, when the operation's table has one, at ERROR.
void LogClientSocketError(ClientLogFile& log, ClientSocketOp op, int code);

// The error as a reason quotes it: "NAME - description" as the operation's
// table words it, else the error's number.
std::wstring SocketErrorReason(ClientSocketOp op, int code);

}  // namespace Plenvar
