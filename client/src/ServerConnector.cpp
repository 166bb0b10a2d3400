/*
 * Connects a TCP socket to a named server. Connect creates a socket, resolves the name through
 * GetHostInfo, then ConnectToAny tries each address through ConnectToServer until one succeeds.
 * Every step records its socket error in mLastError before logging it, and the Outcome reason is
 * later built from that field. Each attempt is bounded by the per-attempt connect timeout and the
 * caller's overall deadline, whichever is sooner, and an Interruption can end it early.
 * MillisecondsLeft and DeadlineAfter convert between deadlines and the millisecond timeouts the
 * socket takes.
 */
#include "ServerConnector.h"

#include "ClientSocketErrors.h"

#include "platform/Latin1.h"
#include "platform/Resolve.h"
#include "platform/SocketError.h"
#include "platform/System.h"

#include <algorithm>
#include <climits>

namespace Plenvar {

namespace {

const wchar_t* const kInit = L"NetworkNodeClient::InitializeClient() - ";

std::wstring Widen(const std::string& text) { return platform::Latin1ToWide(text); }

}  // namespace

// Rounds up, so 0.2 ms left gives 1, not 0; 0 makes ConnectToServer fail at once. A passed
// deadline clamps to 0 and a very far one to INT_MAX.
int MillisecondsLeft(std::chrono::steady_clock::time_point deadline) {
    if (deadline == std::chrono::steady_clock::time_point::max()) {
        return -1;
    }
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

// A zero or negative timeout gives time_point::max(), which MillisecondsLeft turns into -1.
std::chrono::steady_clock::time_point DeadlineAfter(std::chrono::milliseconds timeout) {
    return timeout.count() > 0 ? std::chrono::steady_clock::now() + timeout
                               : std::chrono::steady_clock::time_point::max();
}

ServerConnector::ServerConnector(ClientLogFile& log, int socketStartup, Interruption& interruption)
    : mLog(log), mInterruption(interruption), mSocketStartup(socketStartup) {}

// Only reports the start-up result given at construction, logging it again on each call while it
// is nonzero.
int ServerConnector::SocketStartup() {
    if (mSocketStartup != 0) {
        LogClientSocketError(mLog, ClientSocketOp::Startup, mSocketStartup);
    }
    return mSocketStartup;
}

int ServerConnector::CreateSocket(platform::Socket& socket) {
    socket = platform::Socket::CreateTcp();
    if (!socket.IsValid()) {
        mLastError = platform::LastSocketError();
        LogClientSocketError(mLog, ClientSocketOp::Create, mLastError);
        return -1;
    }
    return 0;
}

// A non-empty list returns -1 at once, with no log line and mLastError unchanged.
int ServerConnector::GetHostInfo(std::vector<sockaddr_in>& addresses, const std::wstring& serverName) {
    if (!addresses.empty()) {
        return -1;
    }
    const int code = platform::ResolveIPv4(platform::WideToLatin1Lossy(serverName), addresses);
    if (code != 0) {
        // The socket start-up is kept: undoing it here would break every
        // later connect of this process.
        mLastError = code;
        mLog.WriteEntry(ClientLogFile::ERROR, L"NetworkNodeClient::GetHostInfo() - GetAddrInfo failed with error code " +
                                                  std::to_wstring(code) + L"\n");
        return 1;
    }
    // The resolver succeeded but found nothing, so the error is taken from the socket layer.
    if (addresses.empty()) {
        mLastError = platform::LastSocketError();
        LogClientSocketError(mLog, ClientSocketOp::Host, mLastError);
        return -1;
    }
    return 0;
}

int ServerConnector::ConnectToServer(platform::Socket& socket, sockaddr_in address, int portNumber,
                                     Clock::time_point deadline) {
    address.sin_port = htons(static_cast<uint16_t>(portNumber));
    // Example: a 5000 ms connect timeout with the deadline 2 s away gives about 2000 ms. With a 0
    // timeout and no deadline, both sides are max(), so -1 is passed.
    const int timeoutMs = MillisecondsLeft(std::min(DeadlineAfter(mConnectTimeout), deadline));
    // 0 means the deadline has already passed: it reports a timed-out error without trying to
    // connect.
    if (timeoutMs == 0) {
        mLastError = platform::kWsaEtimedout;
        LogClientSocketError(mLog, ClientSocketOp::Connect, mLastError);
        return -1;
    }
    bool connected = false;
    {
        // The Watch lives only for the connect, and an interruption already seen skips the
        // connect.
        Interruption::Watch watch(mInterruption, socket);
        connected = !watch.Interrupted() && socket.Connect(address, timeoutMs);
    }
    // Interruption is checked again after the Watch ends, so a connect that succeeded still fails
    // if interrupted, and the error is reported as kWsaEintr, not the socket's.
    if (!connected || mInterruption.Interrupted()) {
        mLastError = mInterruption.Interrupted() ? platform::kWsaEintr : platform::LastSocketError();
        LogClientSocketError(mLog, ClientSocketOp::Connect, mLastError);
        return -1;
    }
    // A command waits for its reply: nothing is gained by holding it back.
    socket.SetNoDelay(true);
    return 0;
}

std::wstring ServerConnector::GetMyIPAddress() {
    std::string host;
    if (!platform::ComputerName(host)) {
        mLog.WriteEntry(ClientLogFile::ERROR,
                        L"NetworkNodeClient::GetMyIPAddress() - Failed to get the hostname for this PC.");
        return {};
    }
    std::vector<sockaddr_in> addresses;
    if (GetHostInfo(addresses, Widen(host)) != 0) {
        mLog.WriteEntry(ClientLogFile::ERROR,
                        L"NetworkNodeClient::GetMyIPAddress() - Failed to get the IP address for this PC (hostname: " +
                            Widen(host) + L" ).");
        return {};
    }
    // Reached only after GetHostInfo returned 0, which guarantees at least one address.
    return Widen(platform::DottedQuad(addresses.front()));
}

Outcome ServerConnector::Connect(const std::wstring& serverName, int portNumber, Clock::time_point deadline,
                                 platform::Socket& socket, sockaddr_in& reached) {
    // Built up front but used only in the final connect failure.
    const std::wstring where = QuoteForReason(serverName) + L" port " + std::to_wstring(portNumber);
    mLog.WriteEntry(ClientLogFile::NOTICE, std::wstring(kInit) + L"Attempting to create Client Socket");
    if (CreateSocket(socket) != 0) {
        mLog.WriteEntry(ClientLogFile::ERROR, std::wstring(kInit) + L"Failure: Unable to initialize client");
        return Outcome::Failure(ReasonCode::ConnectFailed,
                                L"cannot create a socket: " + SocketErrorReason(ClientSocketOp::Create, mLastError));
    }
    mLog.WriteEntry(ClientLogFile::NOTICE, std::wstring(kInit) + L"Client Socket created successfully");
    mLog.WriteEntry(ClientLogFile::NOTICE,
                    std::wstring(kInit) + L"Attempting to request information about our connection.");
    std::vector<sockaddr_in> addresses;
    if (GetHostInfo(addresses, serverName) != 0) {
        mLog.WriteEntry(ClientLogFile::ERROR, std::wstring(kInit) + L"Failure: Unable to initialize message client");
        return Outcome::Failure(ReasonCode::ConnectFailed, L"cannot find the host " + QuoteForReason(serverName) +
                                                               L": " +
                                                               SocketErrorReason(ClientSocketOp::Host, mLastError));
    }
    mLog.WriteEntry(ClientLogFile::NOTICE, std::wstring(kInit) + L"Request for information was successful.");
    mLog.WriteEntry(ClientLogFile::NOTICE,
                    std::wstring(kInit) + L"Attempting to establish a connection to our server.");
    Outcome connected = ConnectToAny(addresses, portNumber, deadline, socket, reached);
    if (!connected) {
        mLog.WriteEntry(ClientLogFile::ERROR, std::wstring(kInit) + L"Failed to connect to message server.");
        // The per-address reason from ConnectToAny is placed in the context of server and port.
        return connected.In(L"cannot connect to " + where);
    }
    return connected;
}

Outcome ServerConnector::ConnectToAny(const std::vector<sockaddr_in>& addresses, int portNumber,
                                      Clock::time_point deadline, platform::Socket& socket, sockaddr_in& reached) {
    std::wstring tried;
    bool first = true;
    // On the Connect path the list is never empty, because GetHostInfo returned 0; an empty list
    // would give "() " followed by the stale mLastError.
    for (const sockaddr_in& address : addresses) {
        // A socket whose connect failed is in no defined state on POSIX, so
        // every further address gets a fresh one.
        if (!first && CreateSocket(socket) != 0) {
            return Outcome::Failure(ReasonCode::ConnectFailed,
                                    L"cannot create a socket: " + SocketErrorReason(ClientSocketOp::Create, mLastError));
        }
        first = false;
        // The reason lists every address tried, e.g. "(A, B) ", followed by the error of the last
        // one only.
        tried += (tried.empty() ? L"" : L", ") + Widen(platform::DottedQuad(address));
        // The shared deadline bounds all attempts together, while the connect timeout restarts for
        // each address.
        if (ConnectToServer(socket, address, portNumber, deadline) != 0) {
            continue;
        }
        mLog.WriteEntry(ClientLogFile::NOTICE, std::wstring(kInit) + L"Connection successfully established");
        // `reached` is written only on success.
        reached = address;
        return {};
    }
    return Outcome::Failure(ReasonCode::ConnectFailed,
                            L"(" + tried + L") " + SocketErrorReason(ClientSocketOp::Connect, mLastError));
}

}  // namespace Plenvar
