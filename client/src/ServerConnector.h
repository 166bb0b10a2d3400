#pragma once
// Reaching a server: name lookup and one TCP connection to one of its
// addresses, within the connect time-out and an outer deadline. Writes the
// "InitializeClient" lines of the connect and the socket error lines of the
// create, lookup and connect steps to the client's log; hands back the
// connected socket and the address it reached, or the reason it could not.

#include "ClientLogFile.h"
#include "Interruption.h"
#include "Outcome.h"

#include "platform/Net.h"
#include "platform/Socket.h"

#include <chrono>
#include <string>
#include <vector>

namespace Plenvar {

class ServerConnector {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kDefaultConnectTimeout{5000};

    // socketStartup: the socket library's start-up result (0: started).
    // interruption: ends a connect at once (see Interruption).
    ServerConnector(ClientLogFile& log, int socketStartup, Interruption& interruption);

    // Applies from the next connect attempt (0: no limit of its own).
    void SetConnectTimeout(std::chrono::milliseconds timeout) { mConnectTimeout = timeout; }
    std::chrono::milliseconds ConnectTimeout() const { return mConnectTimeout; }

    // --- The steps, each logging its socket error (0 on success) ---
    int SocketStartup();
    int CreateSocket(platform::Socket& socket);
    // `addresses` must be empty on entry. 1 when the resolver fails (the
    // "GetAddrInfo failed" line), -1 when it finds no address.
    int GetHostInfo(std::vector<sockaddr_in>& addresses, const std::wstring& serverName);
    // Connects within the connect time-out and `deadline`, whichever ends first.
    int ConnectToServer(platform::Socket& socket, sockaddr_in address, int portNumber,
                        Clock::time_point deadline = Clock::time_point::max());
    // This computer's first IPv4 address by host-name lookup, or empty.
    std::wstring GetMyIPAddress();

    // Steps 4 to 9 of a connect: a socket, the lookup, then each address in
    // the resolver's order until one connects. On success `socket` is
    // connected to `reached`.
    Outcome Connect(const std::wstring& serverName, int portNumber, Clock::time_point deadline,
                    platform::Socket& socket, sockaddr_in& reached);

private:
    Outcome ConnectToAny(const std::vector<sockaddr_in>& addresses, int portNumber, Clock::time_point deadline,
                         platform::Socket& socket, sockaddr_in& reached);

    ClientLogFile& mLog;
    Interruption& mInterruption;
    const int mSocketStartup;
    std::chrono::milliseconds mConnectTimeout = kDefaultConnectTimeout;
    // The last step's socket error, for the reason.
    int mLastError = 0;
};

// Milliseconds until the deadline (0 once it has passed), or -1 for none.
int MillisecondsLeft(std::chrono::steady_clock::time_point deadline);
// Now plus the timeout, or no deadline for a timeout of 0.
std::chrono::steady_clock::time_point DeadlineAfter(std::chrono::milliseconds timeout);

}  // namespace Plenvar
