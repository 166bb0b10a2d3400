#pragma once
// One message server: listens on one port and serves one client at a time
// on its message thread. The framing is MessageConnection's, the data
// streams StreamList's, the texts ClientTexts'; the commands it answers are
// in NetworkNodeServerCommands.cpp.

#include "ClientTexts.h"
#include "MessageConnection.h"
#include "PlenvarServerBase.h"
#include "StreamList.h"
#include "ServerOptions.h"
#include "Upstream.h"
#include "relay/SendBudget.h"
#include "platform/Socket.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace router {

class NetworkNodeServer : public PlenvarServerBase {
public:
    NetworkNodeServer(Upstream* upstream = nullptr, const ServerOptions& options = {});
    // Shuts the server down unless that has been done already.
    ~NetworkNodeServer() override;
    NetworkNodeServer(const NetworkNodeServer&) = delete;
    NetworkNodeServer& operator=(const NetworkNodeServer&) = delete;

    // Set before InitializeServer.
    void SetLogPrefix(const std::string& prefix);
    void SetCommandCallback(CommandCallback callback, void* context);
    void SetMessageNotifier(MessageNotifier notifier);
    // Ends a client connection that sends nothing for this long (0: never).
    void SetIdleTimeout(int milliseconds) { mConnection.SetIdleTimeout(milliseconds); }
    // Accepts connections only from this IPv4 address (host byte order):
    // the one that was handed the port. 0 accepts anyone.
    void SetAllowedClient(uint32_t address) { mAllowedClient = address; }
    // Refuses command bodies larger than this.
    void SetMaxMessageBytes(int32_t bytes) { mConnection.SetMaxMessageBytes(bytes); }

    bool InitializeServer(int32_t port);
    // The socket error of a listening socket InitializeServer could not
    // create (for example no descriptors left); 0 when it was created.
    int SocketCreateError() const { return mSocketCreateError; }
    void ShutdownServer();
    // Serves one connected client on the calling thread until it goes away
    // or the server stops, then closes the connection. The message thread
    // runs this for every accepted client; it also takes a connection made
    // otherwise (for example one end of a local socket pair) while the
    // server is not listening. False when the server is stopping.
    bool ServeClient(platform::Socket client);

    bool DispatchData(const void* data, int32_t byteCount, const std::string& objectName,
                      const std::string& typeName);
    bool DispatchData(RecordBatch& batch, const std::string& objectName, const std::string& typeName);
    bool SendReply(const std::string& text);
    bool SendMessageBuffer(const void* bytes, int32_t size);

    std::string GetObjectNames() const;
    std::string GetClientHost() const;
    std::string GetComputerName() const;
    std::string GetApplicationName() const;
    std::string GetConnectionStatus() const;
    int32_t GetStreamCount() const;
    int32_t GetPort() const;
    std::string GetLogPrefix() const;
    // The client's texts and what each of its data streams has carried.
    ClientStatistics GetStatistics() const;

    // Command handling; run on the message thread.
    bool ProcessStreamCommand(const std::string& message, std::string& reply);
    void ProcessCreateStream(const std::string& message, std::string& reply);
    void ProcessOpenStream(const std::string& message, std::string& reply);
    void ProcessCloseStream(const std::string& message, std::string& reply);
    void ProcessInternalMessage(const std::string& message);

    // The IPv4 address (host byte order) the client connects from; 0 when
    // the connection is not an IPv4 one.
    uint32_t ClientAddress() const { return mTexts.ClientAddress(); }

private:
    void MessageThread();
    platform::Socket AcceptClient();
    bool AcceptedFromAllowedClient(const platform::Socket& client);
    bool TakeClient(platform::Socket client);
    bool ServeTakenClient();
    bool ProcessNextMessage();
    void CloseAllStreamConnections();
    // What the client still has open goes back upstream, once per open.
    void CloseUpstreamObjects();
    void DeleteAllStreamConnections();
    void CloseMessageConnection();
    void StopThread();
    void Log(int32_t level, const std::string& message) const;
    bool Stopping() const { return mConnection.Stopping(); }

    void ChangeObject(const std::string& message, std::string& reply, bool open);
    void ForwardToUpstream(const std::string& message);
    void SendRingBufferReply(const std::string& message);
    void SetApplicationNameFrom(const std::string& message);

    Upstream* mUpstream;
    ServerOptions mOptions;
    ClientTexts mTexts;
    StreamList mStreams;
    MessageConnection mConnection{mTexts};
    // What this client may have waiting across all of its data streams.
    std::shared_ptr<relay::SendBudget> mSendBudget;
    CommandCallback mCommandCallback = nullptr;
    void* mCommandContext = nullptr;
    uint32_t mAllowedClient = 0;
    int mSocketCreateError = 0;
    bool mInitialized = false;
    bool mShutDown = false;
    platform::Socket mListenSocket;
    // Guards closing and shutting down the listening socket.
    mutable std::mutex mListenLock;
    std::jthread mMsgServerThread;
};

}  // namespace router
