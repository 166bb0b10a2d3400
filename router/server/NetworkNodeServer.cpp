/*
 * Runs one message server: a listening socket plus a thread that accepts clients and answers their
 * text commands. In the Session role the thread serves one client at a time on the single
 * MessageConnection until that client leaves. In the Front role each accepted socket goes to
 * FrontConnections, whose callback runs Serve and ends the session for it. Answer sends each
 * command to the ClientSession, the shared SessionServices or the upstream link. ShutdownServer
 * stops the connection and the listener so the thread's blocked calls return, joins the thread,
 * then ends the session and closes the sockets; the destructor calls it if nobody did.
 */
#include "NetworkNodeServer.h"

#include "CommandTable.h"
#include "CommandText.h"
#include "PlenvarServerLogFile.h"

#include "platform/Latin1.h"
#include "platform/Resolve.h"
#include "platform/SocketError.h"

#include <climits>
#include <system_error>

namespace router {

using LogFile = PlenvarServerLogFile;

namespace {

const char kRingBufferRefused[] = "Error receiving message from zorlent, unable to grant request";
const char kPortReleased[] = "Command processed successfully";
// The front takes newcomers as fast as they come.
constexpr int kFrontBacklog = 64;

// The peer's IPv4 address in host byte order, 0 when it is not an IPv4
// connection (for example a local socket pair).
uint32_t PeerIPv4(const platform::Socket& socket, sockaddr_in& peer) {
    // Zero doubles as "unknown", which AcceptedFromAllowedClient refuses whenever an
    // allowed-client list is set.
    return socket.PeerAddress(peer) && peer.sin_family == AF_INET ? ntohl(peer.sin_addr.s_addr) : 0;
}

}  // namespace

// A server on its own creates and owns its services and always takes the Session role.
NetworkNodeServer::NetworkNodeServer(Upstream* upstream, const ServerOptions& options)
    : mOwnServices(std::make_unique<SessionServices>(upstream, options, nullptr, 1)),
      mServices(*mOwnServices),
      mRole(Role::Session) {}

// Shares services the caller owns, which must therefore outlive this server.
NetworkNodeServer::NetworkNodeServer(SessionServices& services, Role role) : mServices(services), mRole(role) {}

NetworkNodeServer::~NetworkNodeServer() {
    if (!mShutDown) {
        ShutdownServer();
    }
}

void NetworkNodeServer::SetLogPrefix(const std::string& prefix) { mTexts.SetLogPrefix(prefix); }

void NetworkNodeServer::SetMessageNotifier(MessageNotifier notifier) { mTexts.SetNotifier(std::move(notifier)); }

// The time-out is kept here as well as in mConnection, because MessageThread passes it to every
// front connection.
void NetworkNodeServer::SetIdleTimeout(int milliseconds) {
    mIdleTimeoutMs = milliseconds;
    mConnection.SetIdleTimeout(milliseconds);
}

void NetworkNodeServer::SetMaxMessageBytes(int32_t bytes) {
    mMaxMessageBytes = bytes;
    mConnection.SetMaxMessageBytes(bytes);
}

void NetworkNodeServer::Log(int32_t level, const std::string& message) const {
    ServerLog().WriteMessage(level, GetLogPrefix() + message);
}

// A second call is refused. An out-of-range port never reaches Bind; instead the
// address-not-available code is stored so BindErrorText can describe it. A Session listens with a
// backlog of 1, a Front with kFrontBacklog. The listener is kept only once bind and listen have
// both succeeded.
bool NetworkNodeServer::InitializeServer(int32_t port) {
    Log(LogFile::NOTICE, " - Initializing Message Server on Port Number: " + std::to_string(port));
    if (mInitialized) {
        Log(LogFile::WARNING, " - Cannot Initialize Message Server, Server has already been initialized");
        return false;
    }
    Log(LogFile::NOTICE, " - Creating Server Socket");
    platform::Socket listener = platform::Socket::CreateTcp();
    bool ok = listener.IsValid();
    if (!ok) {
        mSocketCreateError = platform::LastSocketError();
        Log(LogFile::ERROR, " - " + CreateSocketErrorText());
    } else {
        Log(LogFile::NOTICE, " - Server Socket created Successfully");
        Log(LogFile::NOTICE, " - Binding Server Socket on Port Number: " + std::to_string(port));
        // Binding over connections of an earlier server still in TIME_WAIT, as
        // Windows does by default; a port another socket listens on still fails.
        listener.SetReuseAddress(true);
        ok = port >= 0 && port <= 65535 &&
             listener.Bind(mServices.Options().bindAddress, static_cast<uint16_t>(port));
        if (!ok) {
            if (port < 0 || port > 65535) {
                platform::SetLastSocketError(platform::kWsaEaddrnotavail);
            }
            Log(LogFile::ERROR, " - " + BindErrorText());
        }
    }
    if (ok) {
        const int backlog = mRole == Role::Front ? kFrontBacklog : 1;
        Log(LogFile::NOTICE, " - Server Socket Bound Successfully");
        Log(LogFile::NOTICE, " - Setting Server Socket To Listen, Maximum Number of Pending Connections Set to " +
                                 std::to_string(backlog));
        ok = listener.Listen(backlog);
        Log(ok ? LogFile::NOTICE : LogFile::ERROR,
            ok ? " - Server Socket Listening Successfully" : " - " + ListenErrorText());
    }
    if (!ok) {
        Log(LogFile::ERROR, " - Unable to Initializing Message Server");
        return false;
    }
    mTexts.SetPort(port);
    mListenSocket = std::move(listener);
    mInitialized = true;
    // Created before the thread starts, because MessageThread hands Front clients to it without
    // checking that it exists.
    if (mRole == Role::Front) {
        const ServerOptions& options = mServices.Options();
        mFrontConnections = std::make_unique<FrontConnections>(
            mTexts, options.maxFrontConnections, options.maxFrontConnectionsPerAddress,
            [this](MessageConnection& connection, uint32_t peer) {
                // The front's session has nothing to clean up, but says so
                // as every server does when a client goes.
                Serve(connection, peer);
                mSession.End();
            });
    }
    Log(LogFile::NOTICE, " - Creating Thread to monitor incoming connections and messages");
    try {
        mMsgServerThread = std::jthread(&NetworkNodeServer::MessageThread, this);
    } catch (const std::system_error&) {
        Log(LogFile::ERROR, " - Error, Thread returned a NULL");
        Log(LogFile::ERROR, " - Unable to Initializing Message Server");
        return false;
    }
    Log(LogFile::NOTICE, " - Message Server has been Initialized Successfully");
    return true;
}

// An invalid accept ends the thread, whether the cause is a shutdown or an error. Refused peers
// are dropped and the loop goes on. A Session thread also ends when the connection refuses the
// socket or serving stopped because of Stop.
void NetworkNodeServer::MessageThread() {
    for (;;) {
        platform::Socket client = AcceptClient();
        if (!client.IsValid()) {
            return;
        }
        uint32_t peer = 0;
        if (!AcceptedFromAllowedClient(client, peer)) {
            continue;
        }
        Log(LogFile::NOTICE, " - Client connection Accepted");
        if (mRole == Role::Front) {
            mFrontConnections->Take(std::move(client), peer, mIdleTimeoutMs, mMaxMessageBytes);
        } else if (!TakeClient(std::move(client), peer) || !ServeTakenClient()) {
            return;
        }
    }
}

// Serves a socket accepted elsewhere on the calling thread, skipping the allowed-client checks
// that MessageThread applies.
bool NetworkNodeServer::ServeClient(platform::Socket client) {
    sockaddr_in address{};
    const uint32_t peer = PeerIPv4(client, address);
    return TakeClient(std::move(client), peer) && ServeTakenClient();
}

bool NetworkNodeServer::TakeClient(platform::Socket client, uint32_t peer) {
    sockaddr_in local{};
    // The local IPv4 address the client reached, or 0 otherwise; the session records it with the
    // peer only after the connection has taken the socket.
    const uint32_t reached = client.LocalAddress(local) && local.sin_family == AF_INET ? ntohl(local.sin_addr.s_addr) : 0;
    if (!mConnection.Take(std::move(client))) {
        return false;
    }
    mSession.Begin(peer, reached);
    return true;
}

bool NetworkNodeServer::ServeTakenClient() {
    // On a stop the session is neither ended nor closed here, because ShutdownServer does both
    // after joining. Otherwise the connection is closed before the next accept.
    if (!Serve(mConnection, mTexts.ClientAddress())) {
        // ShutdownServer cleans up.
        return false;
    }
    mSession.End();
    mConnection.Close();
    return true;
}

// Commands are answered until a receive fails. Unless stopping, a final "Error" reply is
// attempted; the peer may already be gone. A false return tells the caller the server is stopping.
bool NetworkNodeServer::Serve(MessageConnection& connection, uint32_t peer) {
    while (ProcessNextMessage(connection, peer)) {
    }
    if (connection.Stopping()) {
        return false;
    }
    SendReply(connection, "Error");
    return true;
}

platform::Socket NetworkNodeServer::AcceptClient() {
    Log(LogFile::NOTICE, " - Waiting to Accept Client Connection");
    platform::Socket client = mListenSocket.Accept();
    if (!client.IsValid()) {
        std::string text = AcceptErrorText();
        // Accept errors caused by shutting the listener down are expected and are not logged.
        if (!mStopping.load()) {
            Log(LogFile::ERROR, " - " + text);
        }
    }
    return client;
}

bool NetworkNodeServer::AcceptedFromAllowedClient(const platform::Socket& client, uint32_t& peer) {
    sockaddr_in address{};
    peer = PeerIPv4(client, address);
    const AddressRanges& allowed = mServices.Options().allowedClients;
    if (!allowed.Empty() && !(peer != 0 && allowed.Contains(peer))) {
        Log(LogFile::ERROR, " - Refused a connection from " + platform::DottedQuad(address) +
                                ", which is not among the allowed client addresses");
        return false;
    }
    if (mAllowedClient == 0 || peer == mAllowedClient) {
        return true;
    }
    // The port was handed to one client; nobody else takes its place.
    Log(LogFile::ERROR, " - Refused a connection from " + platform::DottedQuad(address) +
                            ", this port was handed to " + platform::DottedQuad(platform::MakeAddress(mAllowedClient, 0)));
    return false;
}

bool NetworkNodeServer::ProcessNextMessage(MessageConnection& connection, uint32_t peer) {
    std::string message;
    if (!connection.Receive(message)) {
        return false;
    }
    Log(LogFile::NOTICE, " - Processing Internal Message: " + message);
    Answer(connection, peer, message);
    return true;
}

void NetworkNodeServer::Answer(MessageConnection& connection, uint32_t peer, const std::string& message) {
    // A server on its own has no ports to hand out: those go upstream.
    const bool ports = mServices.Ports() != nullptr;
    switch (ReadCommand(message)) {
    case RouterCommand::GetNextAvailablePortNumber:
        if (!ports) {
            ForwardToUpstream(connection, message);
        } else {
            // A Front with a hand-out callback answers with that callback's result for the peer;
            // otherwise the session allocates a data port.
            SendReply(connection, mRole == Role::Front && mHandOut ? mHandOut(peer) : mSession.AllocateDataPort());
        }
        return;
    case RouterCommand::SetPortNumberUnused:
        if (!ports) {
            ForwardToUpstream(connection, message);
            return;
        }
        // The front's hand-outs are sessions, which the monitor reclaims.
        if (mRole == Role::Session) {
            // The second token of the command is the port to release. The reply is sent even when
            // nothing was released.
            mSession.ReleaseDataPort(TokenAt(message, 1));
        }
        SendReply(connection, kPortReleased);
        return;
    case RouterCommand::RequestApplicationName: SendReply(connection, "0 Zorlent Data Router"); return;
    case RouterCommand::GetApplicationName:
        // The front hands out sessions whatever the upstream is doing: it
        // answers with what the router knows and never waits on it.
        if (mRole == Role::Front) {
            SendReply(connection, mServices.ApplicationNameReply());
        } else if (const std::string reply = ForwardToUpstream(connection, message); !reply.empty()) {
            // Only non-empty replies are remembered, and that remembered reply is what the Front
            // answers with.
            mServices.RememberApplicationNameReply(reply);
        }
        return;
    case RouterCommand::CreateStream: SendReply(connection, mSession.CreateStream(message)); return;
    case RouterCommand::OpenStream: SendReply(connection, mSession.OpenStream(message)); return;
    case RouterCommand::CloseStream: SendReply(connection, mSession.CloseStream(message)); return;
    case RouterCommand::GetStreamState: SendReply(connection, mSession.StreamState(message)); return;
    case RouterCommand::SetApplicationName: SetApplicationNameFrom(connection, message); return;
    case RouterCommand::SetComputerName:
        mTexts.SetClientComputer(TokenAt(message, 1));
        SendReply(connection, "0");
        return;
    case RouterCommand::GetZorlentObjects:
        mServices.RefreshUpstreamObjects();
        ForwardToUpstream(connection, message);
        return;
    case RouterCommand::RequestRingBuffer: SendRingBufferReply(connection, message); return;
    case RouterCommand::Forward: ForwardToUpstream(connection, message); return;
    }
}

// The size includes the terminating zero, so a reply of "0" sends a 2-byte body.
bool NetworkNodeServer::SendReply(MessageConnection& connection, const std::string& text) {
    Log(LogFile::NOTICE, " - Sending Message: " + text);
    // c_str() carries the terminating zero byte the body must end with.
    if (!connection.Send(text.c_str(), static_cast<int32_t>(text.size() + 1))) {
        return false;
    }
    Log(LogFile::NOTICE, " - Message was sent Successfully");
    return true;
}

// Without a blank, two replies are sent and the name is kept. Otherwise the name is everything
// after the first blank: "X My App" gives "My App".
void NetworkNodeServer::SetApplicationNameFrom(MessageConnection& connection, const std::string& message) {
    const size_t blank = message.find(' ');
    if (blank == std::string::npos) {
        SendReply(connection, "Application Name Received, Thank you");
        SendReply(connection, "0");
        return;
    }
    mTexts.SetApplicationName(message.substr(blank + 1));
    SendReply(connection, "0");
}

// A missing or failing upstream still gets the client an empty reply, a body holding only the zero
// byte. The empty string returned lets callers skip remembering it. Text is widened from Latin-1
// and narrowed back lossily.
std::string NetworkNodeServer::ForwardToUpstream(MessageConnection& connection, const std::string& message) {
    Upstream* upstream = mServices.UpstreamLink();
    std::wstring reply;
    if (upstream == nullptr || !upstream->SendCommandText(platform::Latin1ToWide(message), reply)) {
        reply.clear();
    }
    std::string text = platform::WideToLatin1Lossy(reply);
    SendReply(connection, text);
    return text;
}

// Raw upstream bytes are sent as they came, with no terminating zero added. An empty reply, or one
// too large for an int32 size, gets the fixed refusal text.
void NetworkNodeServer::SendRingBufferReply(MessageConnection& connection, const std::string& message) {
    Upstream* upstream = mServices.UpstreamLink();
    std::vector<char> bytes;
    if (upstream != nullptr && upstream->SendCommandRaw(platform::Latin1ToWide(message), bytes) && !bytes.empty() &&
        bytes.size() <= static_cast<size_t>(INT32_MAX)) {
        connection.Send(bytes.data(), static_cast<int32_t>(bytes.size()));
        return;
    }
    SendReply(connection, kRingBufferRefused);
}

void NetworkNodeServer::CloseMessageConnection() {
    Log(LogFile::NOTICE, " - Closing Message Server Connection");
    Log(LogFile::NOTICE, " - Closing Server Socket");
    {
        // Uses the same lock as ShutdownServer's shutdown of the listener. A failed close returns
        // early and leaves the client socket open.
        std::lock_guard<std::mutex> lock(mListenLock);
        if (!mListenSocket.Close()) {
            Log(LogFile::ERROR, " - " + CloseSocketErrorText());
            return;
        }
    }
    Log(LogFile::NOTICE, " - Server Socket has been Closed");
    Log(LogFile::NOTICE, " - Closing Other Server Socket");
    if (!mConnection.Close()) {
        Log(LogFile::ERROR, " - " + CloseSocketErrorText());
        return;
    }
    Log(LogFile::NOTICE, " - Other Server Socket has been Closed");
    Log(LogFile::NOTICE, " - Message Server Connection has been closed");
}

void NetworkNodeServer::ShutdownServer() {
    Log(LogFile::NOTICE, " - Shuttting Down Server");
    // Set first so AcceptClient does not log the accept failure the shutdown causes.
    mStopping = true;
    if (mMsgServerThread.joinable()) {
        // Makes the thread's blocked accept or receive return.
        mConnection.Stop();
        {
            std::lock_guard<std::mutex> lock(mListenLock);
            mListenSocket.ShutdownBoth();
        }
        const std::string prefix = GetLogPrefix();
        // Every call the thread can block in is bounded or returns once its
        // socket is shut down, so this join ends.
        mMsgServerThread.join();
        ServerLog().WriteMessage(LogFile::NOTICE, prefix + "NetworkNodeServer::ShutdownServer() - mMsgServerThread "
                                                           "thread has been terminated successfully.");
        ServerLog().WriteMessage(LogFile::NOTICE, prefix + "NetworkNodeServer::ShutdownServer() - "
                                                           "WaitForSingleObject for mMsgServerThread thread "
                                                           "completed successfully.");
    }
    if (mFrontConnections) {
        // Runs after the join, so the thread can no longer hand new clients to the front
        // connections.
        mFrontConnections->StopAll();
    }
    mSession.End();
    CloseMessageConnection();
    Log(LogFile::NOTICE, " - Server has been Shut Down ");
    mShutDown = true;
}

ClientStatistics NetworkNodeServer::GetStatistics() const {
    ClientStatistics statistics;
    mTexts.Fill(statistics);
    statistics.connectionStatus = GetConnectionStatus();
    // Connected time is filled only while a client is connected; otherwise it keeps its default.
    if (mSession.GetState() == ClientSession::State::Connected) {
        statistics.connectedSeconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - mSession.ConnectedAt()).count();
    }
    statistics.streams = mSession.Statistics();
    return statistics;
}

std::string NetworkNodeServer::GetObjectNames() const { return mSession.ObjectNamesText(); }
int32_t NetworkNodeServer::GetStreamCount() const { return mSession.StreamCount(); }
std::string NetworkNodeServer::GetClientHost() const { return mTexts.ClientHost(); }
std::string NetworkNodeServer::GetComputerName() const { return mTexts.ClientComputer(); }
std::string NetworkNodeServer::GetApplicationName() const { return mTexts.ApplicationName(); }
std::string NetworkNodeServer::GetConnectionStatus() const { return ClientSession::StateText(mSession.GetState()); }
int32_t NetworkNodeServer::GetPort() const { return mTexts.Port(); }
std::string NetworkNodeServer::GetLogPrefix() const { return mTexts.LogPrefix(); }

}  // namespace router
