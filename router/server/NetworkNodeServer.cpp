#include "NetworkNodeServer.h"

#include "PlenvarServerLogFile.h"
#include "platform/Resolve.h"
#include "platform/SocketError.h"

#include <algorithm>
#include <iostream>
#include <system_error>

namespace router {

using LogFile = PlenvarServerLogFile;

namespace {

// The peer's IPv4 address in host byte order, 0 when it is not an IPv4
// connection (for example a local socket pair).
uint32_t PeerIPv4(const platform::Socket& socket, sockaddr_in& peer) {
    return socket.PeerAddress(peer) && peer.sin_family == AF_INET ? ntohl(peer.sin_addr.s_addr) : 0;
}

}  // namespace

namespace {

ServerOptions WithWriters(ServerOptions options) {
    if (!options.writers) {
        options.writers = std::make_shared<relay::WriterPool>(1);
    }
    return options;
}

}  // namespace

NetworkNodeServer::NetworkNodeServer(Upstream* upstream, const ServerOptions& options)
    : mUpstream(upstream),
      mOptions(WithWriters(options)),
      mSendBudget(std::make_shared<relay::SendBudget>(options.queueBytes, options.queueSeconds)) {}

NetworkNodeServer::~NetworkNodeServer() {
    if (!mShutDown) {
        ShutdownServer();
    }
}

void NetworkNodeServer::SetLogPrefix(const std::string& prefix) { mTexts.SetLogPrefix(prefix); }

void NetworkNodeServer::SetCommandCallback(CommandCallback callback, void* context) {
    mCommandCallback = callback;
    mCommandContext = context;
}

void NetworkNodeServer::SetMessageNotifier(MessageNotifier notifier) { mTexts.SetNotifier(std::move(notifier)); }

void NetworkNodeServer::Log(int32_t level, const std::string& message) const {
    ServerLog().WriteMessage(level, GetLogPrefix() + message);
}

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
        ok = port >= 0 && port <= 65535 && listener.Bind(mOptions.bindAddress, static_cast<uint16_t>(port));
        if (!ok) {
            if (port < 0 || port > 65535) {
                platform::SetLastSocketError(platform::kWsaEaddrnotavail);
            }
            Log(LogFile::ERROR, " - " + BindErrorText());
        }
    }
    if (ok) {
        Log(LogFile::NOTICE, " - Server Socket Bound Successfully");
        Log(LogFile::NOTICE, " - Setting Server Socket To Listen, Maximum Number of Pending Connections Set to 1");
        ok = listener.Listen(1);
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

void NetworkNodeServer::MessageThread() {
    for (;;) {
        platform::Socket client = AcceptClient();
        if (client.IsValid() && !AcceptedFromAllowedClient(client)) {
            continue;
        }
        if (!client.IsValid() || !TakeClient(std::move(client))) {
            return;
        }
        Log(LogFile::NOTICE, " - Client connection Accepted");
        if (!ServeTakenClient()) {
            return;
        }
    }
}

bool NetworkNodeServer::ServeClient(platform::Socket client) {
    return TakeClient(std::move(client)) && ServeTakenClient();
}

bool NetworkNodeServer::ServeTakenClient() {
    mTexts.SetStatus(ClientTexts::kConnected);
    while (ProcessNextMessage()) {
    }
    if (Stopping()) {
        // ShutdownServer cleans up.
        return false;
    }
    SendReply("Error");
    CloseAllStreamConnections();
    DeleteAllStreamConnections();
    mConnection.Close();
    mTexts.SetStatus(ClientTexts::kDisconnected);
    return true;
}

platform::Socket NetworkNodeServer::AcceptClient() {
    Log(LogFile::NOTICE, " - Waiting to Accept Client Connection");
    platform::Socket client = mListenSocket.Accept();
    if (!client.IsValid()) {
        std::string text = AcceptErrorText();
        if (!Stopping()) {
            Log(LogFile::ERROR, " - " + text);
        }
    }
    return client;
}

bool NetworkNodeServer::TakeClient(platform::Socket client) {
    sockaddr_in peer{};
    mTexts.SetClientAddress(PeerIPv4(client, peer));
    return mConnection.Take(std::move(client));
}

bool NetworkNodeServer::AcceptedFromAllowedClient(const platform::Socket& client) {
    sockaddr_in peer{};
    const uint32_t address = PeerIPv4(client, peer);
    if (!mOptions.allowedClients.Empty() && !(address != 0 && mOptions.allowedClients.Contains(address))) {
        Log(LogFile::ERROR, " - Refused a connection from " + platform::DottedQuad(peer) +
                                ", which is not among the allowed client addresses");
        return false;
    }
    if (mAllowedClient == 0 || address == mAllowedClient) {
        return true;
    }
    // The port was handed to one client; nobody else takes its place.
    Log(LogFile::ERROR, " - Refused a connection from " + platform::DottedQuad(peer) + ", this port was handed to " +
                            platform::DottedQuad(platform::MakeAddress(mAllowedClient, 0)));
    return false;
}

bool NetworkNodeServer::ProcessNextMessage() {
    std::string message;
    if (!mConnection.Receive(message)) {
        return false;
    }
    Log(LogFile::NOTICE, " - Processing Internal Message: " + message);
    std::string reply;
    if (mCommandCallback != nullptr && mCommandCallback(mCommandContext, message, reply) == 0) {
        SendReply(reply);
    } else if (ProcessStreamCommand(message, reply)) {
        SendReply(reply);
    } else {
        ProcessInternalMessage(message);
    }
    return true;
}

bool NetworkNodeServer::SendMessageBuffer(const void* bytes, int32_t size) { return mConnection.Send(bytes, size); }

bool NetworkNodeServer::SendReply(const std::string& text) {
    Log(LogFile::NOTICE, " - Sending Message: " + text);
    // c_str() carries the terminating zero byte the body must end with.
    if (!SendMessageBuffer(text.c_str(), static_cast<int32_t>(text.size() + 1))) {
        return false;
    }
    Log(LogFile::NOTICE, " - Message was sent Successfully");
    return true;
}

void NetworkNodeServer::CloseAllStreamConnections() {
    CloseUpstreamObjects();
    Log(LogFile::NOTICE, " - Closing all Stream Connections");
    mStreams.CloseAll([this](int32_t port) {
        std::string ignored;
        if (mCommandCallback != nullptr) {
            mCommandCallback(mCommandContext, "-SetPortNumberUnused " + std::to_string(port), ignored);
        }
    });
    Log(LogFile::NOTICE, " - All Stream Connections have been Closed");
}

void NetworkNodeServer::DeleteAllStreamConnections() {
    Log(LogFile::NOTICE, " - Deleting all Stream Connections");
    mStreams.Clear();
    Log(LogFile::NOTICE, " - All Stream Connections have been Deleted");
}

void NetworkNodeServer::CloseMessageConnection() {
    Log(LogFile::NOTICE, " - Closing Message Server Connection");
    Log(LogFile::NOTICE, " - Closing Server Socket");
    {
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
    CloseAllStreamConnections();
    DeleteAllStreamConnections();
    CloseMessageConnection();
    mTexts.SetStatus(ClientTexts::kDisconnected);
    Log(LogFile::NOTICE, " - Server has been Shut Down ");
    mShutDown = true;
}

bool NetworkNodeServer::DispatchData(const void* data, int32_t byteCount, const std::string& objectName,
                                     const std::string& typeName) {
    RecordBatch batch(data, byteCount);
    return DispatchData(batch, objectName, typeName);
}

bool NetworkNodeServer::DispatchData(RecordBatch& batch, const std::string& objectName,
                                     const std::string& typeName) {
    return mStreams.Dispatch(batch, objectName, typeName);
}

ClientStatistics NetworkNodeServer::GetStatistics() const {
    ClientStatistics statistics;
    mTexts.Fill(statistics);
    statistics.streams = mStreams.Statistics();
    return statistics;
}

std::string NetworkNodeServer::GetObjectNames() const { return mStreams.ObjectNamesText(); }
int32_t NetworkNodeServer::GetStreamCount() const { return mStreams.Count(); }
std::string NetworkNodeServer::GetClientHost() const { return mTexts.ClientHost(); }
std::string NetworkNodeServer::GetComputerName() const { return mTexts.ClientComputer(); }
std::string NetworkNodeServer::GetApplicationName() const { return mTexts.ApplicationName(); }
std::string NetworkNodeServer::GetConnectionStatus() const { return mTexts.Status(); }
int32_t NetworkNodeServer::GetPort() const { return mTexts.Port(); }
std::string NetworkNodeServer::GetLogPrefix() const { return mTexts.LogPrefix(); }

}  // namespace router
