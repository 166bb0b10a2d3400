#include "NetworkNodeServer.h"

#include "PlenvarServerLogFile.h"
#include "platform/Resolve.h"
#include "platform/SocketError.h"
#include "protocol/FrameDecoder.h"

#include <algorithm>
#include <iostream>
#include <new>
#include <system_error>

namespace router {

using LogFile = PlenvarServerLogFile;

namespace {
const std::string kConnected = "Connected";

// The peer's IPv4 address in host byte order, 0 when it is not an IPv4
// connection (for example a local socket pair).
uint32_t PeerIPv4(const platform::Socket& socket, sockaddr_in& peer) {
    return socket.PeerAddress(peer) && peer.sin_family == AF_INET ? ntohl(peer.sin_addr.s_addr) : 0;
}
const std::string kDisconnected = "Disconnected";
}  // namespace

NetworkNodeServer::NetworkNodeServer(Upstream* upstream, const ServerOptions& options)
    : mSendBudget(std::make_shared<platform::SendBudget>(options.queueBytes, options.queueSeconds)),
      mUpstream(upstream),
      mOptions(options) {}

NetworkNodeServer::~NetworkNodeServer() {
    if (!mShutDown) {
        ShutdownServer();
    }
}

void NetworkNodeServer::SetLogPrefix(const std::string& prefix) {
    std::lock_guard<std::mutex> lock(mTextLock);
    mLogPrefix = prefix;
}

void NetworkNodeServer::SetCommandCallback(CommandCallback callback, void* context) {
    mCommandCallback = callback;
    mCommandContext = context;
}

void NetworkNodeServer::SetMessageNotifier(MessageNotifier notifier) {
    std::lock_guard<std::mutex> lock(mTextLock);
    mNotifier = std::move(notifier);
}

void NetworkNodeServer::Log(int32_t level, const std::string& message) const {
    ServerLog().WriteMessage(level, GetLogPrefix() + message);
}

void NetworkNodeServer::SetStatus(const std::string& status) {
    std::lock_guard<std::mutex> lock(mTextLock);
    if (status == kConnected && mConnectionStatus != kConnected) {
        mConnectedAt = std::chrono::steady_clock::now();
    }
    mConnectionStatus = status;
}

void NetworkNodeServer::Notify(const std::string& text) {
    MessageNotifier notifier;
    {
        std::lock_guard<std::mutex> lock(mTextLock);
        notifier = mNotifier;
    }
    if (notifier) {
        notifier(text);
        return;
    }
    ServerLog().WriteMessage(LogFile::ERROR, text);
    std::cerr << text << std::endl;
}

bool NetworkNodeServer::Stopping() const {
    std::lock_guard<std::mutex> lock(mSocketLock);
    return mStopping;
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
    {
        std::lock_guard<std::mutex> lock(mTextLock);
        mPort = port;
    }
    mListenSocket = std::move(listener);
    mInitialized = true;
    Log(LogFile::NOTICE, " - Creating Thread to monitor incoming connections and messages");
    try {
        mMsgServerThread = std::thread(&NetworkNodeServer::MessageThread, this);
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
    SetStatus(kConnected);
    while (ProcessNextMessage()) {
    }
    if (Stopping()) {
        // ShutdownServer cleans up.
        return false;
    }
    SendReply("Error");
    CloseAllStreamConnections();
    DeleteAllStreamConnections();
    CloseClientConnection();
    SetStatus(kDisconnected);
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
    if (mIdleTimeoutMs > 0) {
        client.SetRecvTimeout(mIdleTimeoutMs);
    }
    // A reply leaves in one write; without this it may wait for the
    // client's delayed acknowledgement of the previous one.
    client.SetNoDelay(true);
    sockaddr_in peer{};
    const uint32_t address = PeerIPv4(client, peer);
    {
        std::lock_guard<std::mutex> lock(mTextLock);
        mClientAddress = address;
    }
    std::lock_guard<std::mutex> lock(mSocketLock);
    if (mStopping) {
        return false;
    }
    mAcceptedSocket = std::move(client);
    return true;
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

uint32_t NetworkNodeServer::ClientAddress() const {
    std::lock_guard<std::mutex> lock(mTextLock);
    return mClientAddress;
}

void NetworkNodeServer::CloseClientConnection() {
    std::lock_guard<std::mutex> lock(mSocketLock);
    mAcceptedSocket.Close();
}

long NetworkNodeServer::RecvExact(void* data, size_t length) {
    return mAcceptedSocket.RecvExact(data, length, RemainingMs());
}

int NetworkNodeServer::RemainingMs() const {
    if (mIdleTimeoutMs <= 0) {
        return -1;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(mMessageDeadline -
                                                                            std::chrono::steady_clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

void NetworkNodeServer::LogRecvFailure(long result, const std::string& closedText) {
    if (result == 0) {
        Log(LogFile::NOTICE, closedText);
        return;
    }
    int code = platform::LastSocketError();
    if (code == platform::kWsaEtimedout && mIdleTimeoutMs > 0) {
        Log(LogFile::NOTICE, " - No Message Received for " + std::to_string(mIdleTimeoutMs) +
                                 " ms, Closing Idle Client Connection");
        return;
    }
    Log(LogFile::ERROR, " - " + ErrorText(SocketCall::Accept, code));
}

// Receives what the decoder's current stage still lacks.
bool NetworkNodeServer::RecieveStage(protocol::FrameDecoder& decoder, const std::string& closedText) {
    const std::span<unsigned char> room = decoder.Room();
    const long n = RecvExact(room.data(), room.size());
    if (n <= 0) {
        LogRecvFailure(n, closedText);
        return false;
    }
    decoder.Commit(static_cast<size_t>(n));
    return true;
}

bool NetworkNodeServer::RecieveMessagePreHeader(protocol::FrameDecoder& decoder) {
    Log(LogFile::NOTICE, " - Recieving Message Pre Header of size " + std::to_string(protocol::kPreHeaderSize));
    if (!RecieveStage(decoder, " - Unable To Recieving Message Pre Header, Socket has been Closed Gracefully")) {
        return false;
    }
    const std::string origin = "NetworkNodeServer::RecieveMessagePreHeader() - ";
    switch (decoder.GetPreHeaderCheck()) {
    case protocol::PreHeaderCheck::VersionTooLow:
        Notify(origin + "Error, invalid version number, data has been corrupted or improperly formatted");
        return false;
    case protocol::PreHeaderCheck::VersionTooHigh:
        Notify(origin + "Error, this Version of Kestova Network Communication is not Supported, please update to "
                        "the latest version of this software that contains Network Communication Version " +
               std::to_string(decoder.Version()));
        return false;
    case protocol::PreHeaderCheck::BadValidationCode:
        Notify(origin + "Error, invalid validation code, data has been corrupted or improperly formatted");
        return false;
    case protocol::PreHeaderCheck::Accepted:
        break;
    }
    Log(LogFile::NOTICE, " - Message Pre Header Recieved Successfully, Received " +
                             std::to_string(protocol::kPreHeaderSize) + " bytes");
    return true;
}

bool NetworkNodeServer::RecieveMessageHeader(protocol::FrameDecoder& decoder) {
    Log(LogFile::NOTICE, " - Recieving Message Header of size " + std::to_string(protocol::kHeaderSize));
    if (!RecieveStage(decoder, " - Unable To Recieving Message Header, Socket has been Closed Gracefully")) {
        return false;
    }
    Log(LogFile::NOTICE, " - Message Header Recieved Successfully, Received " + std::to_string(protocol::kHeaderSize) +
                             " bytes, incoming Message Size is " + std::to_string(decoder.BodySize()) + " bytes");
    return true;
}

bool NetworkNodeServer::RecieveMessageBody(protocol::FrameDecoder& decoder) {
    const int32_t size = decoder.BodySize();
    Log(LogFile::NOTICE, " - Recieving Message Body of size " + std::to_string(size));
    // The decoder checked the size before allocating anything: a client
    // cannot make the router reserve memory it will never fill.
    if (decoder.GetSizeCheck() != protocol::SizeCheck::Accepted) {
        Log(LogFile::ERROR, " - Error, Message Body size of " + std::to_string(size) +
                                " bytes is outside the accepted range of 1 to " + std::to_string(decoder.Limit()) +
                                " bytes");
        return false;
    }
    while (decoder.Needed() > 0) {
        Log(LogFile::NOTICE, " - Attempting to recieve data of size: " + std::to_string(decoder.Needed()));
        if (!RecieveSomeBody(decoder)) {
            return false;
        }
    }
    Log(LogFile::NOTICE, " - Message Body Recieved Successfully");
    return true;
}

bool NetworkNodeServer::RecieveSomeBody(protocol::FrameDecoder& decoder) {
    std::span<unsigned char> room;
    try {
        room = decoder.Room();
    } catch (const std::bad_alloc&) {
        Log(LogFile::ERROR, " - Error Allocating memory for Message Body");
        return false;
    }
    // One deadline for the whole message: a client that sends a byte now
    // and then cannot hold the server.
    if (mIdleTimeoutMs > 0 && mAcceptedSocket.WaitReadable(RemainingMs()) == 0) {
        platform::SetLastSocketError(platform::kWsaEtimedout);
        LogRecvFailure(-1, "");
        return false;
    }
    const long last = mAcceptedSocket.Recv(room.data(), room.size());
    if (last <= 0) {
        LogRecvFailure(last, " - Unable To Recieving Data, Socket has been Closed Gracefully");
        return false;
    }
    Log(LogFile::NOTICE, " - Attempt to recieve data was successful, Recieved " + std::to_string(last) + " bytes");
    decoder.Commit(static_cast<size_t>(last));
    return true;
}

bool NetworkNodeServer::ProcessNextMessage() {
    Log(LogFile::NOTICE, " - Recieving Message From Client");
    mMessageDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(mIdleTimeoutMs);
    protocol::FrameDecoder decoder(std::min<int32_t>(protocol::kMaxCommandBodySize, mMaxMessageBytes));
    if (!RecieveMessagePreHeader(decoder) || !RecieveMessageHeader(decoder) || !RecieveMessageBody(decoder)) {
        Log(LogFile::ERROR, " - Unable to Recieve Message");
        return false;
    }
    const std::string message(decoder.Body().c_str());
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

bool NetworkNodeServer::SendMessageBuffer(const void* bytes, int32_t size) {
    Log(LogFile::NOTICE, " - Sending Message Buffer, size = " + std::to_string(size) + " bytes");
    if (bytes == nullptr || size < 1) {
        Log(LogFile::ERROR, " - Invalid Parameters, cannot send message buffer");
        return false;
    }
    // The whole frame in one send; the log still names its parts.
    const std::vector<unsigned char> frame = protocol::BuildMessage(bytes, size);
    Log(LogFile::NOTICE, " - Sending Message Buffer Pre Header, size = " + std::to_string(protocol::kPreHeaderSize) +
                             " bytes");
    Log(LogFile::NOTICE, " - Sending Message Buffer Header, size = " + std::to_string(protocol::kHeaderSize) +
                             " bytes");
    Log(LogFile::NOTICE, " - Sending Message Buffer Body, size = " + std::to_string(size) + " bytes");
    const long sent = mAcceptedSocket.Send(frame.data(), frame.size());
    if (sent < 0) {
        Log(LogFile::ERROR, " - " + SendErrorText());
        return false;
    }
    if (static_cast<size_t>(sent) < frame.size()) {
        Log(LogFile::ERROR, " - Not all bytes were sent, number sent = " + std::to_string(sent));
        return false;
    }
    Log(LogFile::NOTICE, " - Message Buffer sent Successfully");
    return true;
}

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
    {
        std::lock_guard<std::mutex> lock(mStreamListLock);
        for (const auto& stream : mStreams) {
            stream->CloseClientStream();
            std::string command = "-SetPortNumberUnused " + std::to_string(stream->GetRequestedPort());
            std::string ignored;
            if (mCommandCallback != nullptr) {
                mCommandCallback(mCommandContext, command, ignored);
            }
        }
    }
    Log(LogFile::NOTICE, " - All Stream Connections have been Closed");
}

void NetworkNodeServer::DeleteAllStreamConnections() {
    Log(LogFile::NOTICE, " - Deleting all Stream Connections");
    {
        std::lock_guard<std::mutex> lock(mStreamListLock);
        mStreams.clear();
    }
    Log(LogFile::NOTICE, " - All Stream Connections have been Deleted");
}

void NetworkNodeServer::CloseMessageConnection() {
    Log(LogFile::NOTICE, " - Closing Message Server Connection");
    Log(LogFile::NOTICE, " - Closing Server Socket");
    std::lock_guard<std::mutex> lock(mSocketLock);
    if (!mListenSocket.Close()) {
        Log(LogFile::ERROR, " - " + CloseSocketErrorText());
        return;
    }
    Log(LogFile::NOTICE, " - Server Socket has been Closed");
    Log(LogFile::NOTICE, " - Closing Other Server Socket");
    if (!mAcceptedSocket.Close()) {
        Log(LogFile::ERROR, " - " + CloseSocketErrorText());
        return;
    }
    Log(LogFile::NOTICE, " - Other Server Socket has been Closed");
    Log(LogFile::NOTICE, " - Message Server Connection has been closed");
}

void NetworkNodeServer::ShutdownServer() {
    Log(LogFile::NOTICE, " - Shuttting Down Server");
    if (mMsgServerThread.joinable()) {
        {
            // Makes the thread's blocked accept or receive return.
            std::lock_guard<std::mutex> lock(mSocketLock);
            mStopping = true;
            mListenSocket.ShutdownBoth();
            mAcceptedSocket.ShutdownBoth();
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
    SetStatus(kDisconnected);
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
    // Only queues: the stream's writer does the sending.
    std::lock_guard<std::mutex> lock(mStreamListLock);
    NodeConnectionServer* stream = FindStreamLocked(typeName);
    return stream != nullptr && stream->SendRecords(objectName, batch);
}

bool NetworkNodeServer::HasStreamOfType(const std::string& typeName) const {
    std::lock_guard<std::mutex> lock(mStreamListLock);
    return std::any_of(mStreams.begin(), mStreams.end(),
                       [&typeName](const auto& stream) { return stream->GetTypeName() == typeName; });
}

ClientStatistics NetworkNodeServer::GetStatistics() const {
    ClientStatistics statistics;
    {
        std::lock_guard<std::mutex> lock(mTextLock);
        statistics.nodeName = mLogPrefix;
        statistics.address = mClientHost;
        statistics.computerName = mComputerName;
        statistics.applicationName = mApplicationName;
        statistics.connectionStatus = mConnectionStatus;
        if (mConnectionStatus == kConnected) {
            statistics.connectedSeconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - mConnectedAt).count();
        }
    }
    std::lock_guard<std::mutex> lock(mStreamListLock);
    for (const auto& stream : mStreams) {
        statistics.streams.push_back(stream->GetStatistics());
    }
    return statistics;
}

NodeConnectionServer* NetworkNodeServer::FindStreamLocked(const std::string& typeName) {
    for (const auto& stream : mStreams) {
        if (stream->GetTypeName() == typeName) {
            return stream.get();
        }
    }
    return nullptr;
}

std::string NetworkNodeServer::GetObjectNames() const {
    std::string names;
    std::lock_guard<std::mutex> lock(mStreamListLock);
    for (const auto& stream : mStreams) {
        for (const std::string& name : stream->GetObjectNames()) {
            names += name + " ";
        }
    }
    return names;
}

int32_t NetworkNodeServer::GetStreamCount() const {
    std::lock_guard<std::mutex> lock(mStreamListLock);
    return static_cast<int32_t>(mStreams.size());
}

std::string NetworkNodeServer::GetClientHost() const {
    std::lock_guard<std::mutex> lock(mTextLock);
    return mClientHost;
}

std::string NetworkNodeServer::GetComputerName() const {
    std::lock_guard<std::mutex> lock(mTextLock);
    return mComputerName;
}

std::string NetworkNodeServer::GetApplicationName() const {
    std::lock_guard<std::mutex> lock(mTextLock);
    return mApplicationName;
}

std::string NetworkNodeServer::GetConnectionStatus() const {
    std::lock_guard<std::mutex> lock(mTextLock);
    return mConnectionStatus;
}

int32_t NetworkNodeServer::GetPort() const {
    std::lock_guard<std::mutex> lock(mTextLock);
    return mPort;
}

std::string NetworkNodeServer::GetLogPrefix() const {
    std::lock_guard<std::mutex> lock(mTextLock);
    return mLogPrefix;
}

}  // namespace router
