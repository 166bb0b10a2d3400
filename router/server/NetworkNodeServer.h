#pragma once
// One message server: listens on one port and answers framed commands. A
// per-client server serves one connection at a time on its message thread,
// and its ClientSession holds what that client set up; the front serves its
// connections concurrently (FrontConnections) and hands out sessions. Each
// message is read once into a RouterCommand and answered by the session, by
// the server list (hand-outs) or by the acquisition server upstream.

#include "ClientSession.h"
#include "ClientTexts.h"
#include "FrontConnections.h"
#include "MessageConnection.h"
#include "PlenvarServerBase.h"
#include "ServerOptions.h"
#include "SessionServices.h"
#include "Upstream.h"

#include "platform/Socket.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace router {

class NetworkNodeServer : public PlenvarServerBase {
public:
    enum class Role { Session, Front };
    // The front's hand-out of a session port to a client at this address
    // (host byte order): the reply, "0 PORT" or "-1".
    using HandOut = std::function<std::string(uint32_t client)>;

    // A server on its own (tests, tools): an index and a writer of its own,
    // and no ports to hand out.
    explicit NetworkNodeServer(Upstream* upstream = nullptr, const ServerOptions& options = {});
    // A server of a router, sharing its services.
    NetworkNodeServer(SessionServices& services, Role role);
    // Shuts the server down unless that has been done already.
    ~NetworkNodeServer() override;
    NetworkNodeServer(const NetworkNodeServer&) = delete;
    NetworkNodeServer& operator=(const NetworkNodeServer&) = delete;

    // Set before InitializeServer.
    void SetLogPrefix(const std::string& prefix);
    void SetMessageNotifier(MessageNotifier notifier);
    // Ends a client connection that sends nothing for this long (0: never).
    void SetIdleTimeout(int milliseconds);
    // Accepts connections only from this IPv4 address (host byte order):
    // the one that was handed the port. 0 accepts anyone.
    void SetAllowedClient(uint32_t address) { mAllowedClient = address; }
    // Refuses command bodies larger than this.
    void SetMaxMessageBytes(int32_t bytes);
    void SetHandOut(HandOut handOut) { mHandOut = std::move(handOut); }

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

    std::string GetObjectNames() const;
    std::string GetClientHost() const;
    std::string GetComputerName() const;
    std::string GetApplicationName() const;
    std::string GetConnectionStatus() const;
    ClientSession::State GetState() const { return mSession.GetState(); }
    int32_t GetStreamCount() const;
    int32_t GetPort() const;
    std::string GetLogPrefix() const;
    // The client's texts and what each of its data streams has carried.
    ClientStatistics GetStatistics() const;
    // The IPv4 address (host byte order) the client connects from; 0 when
    // the connection is not an IPv4 one.
    uint32_t ClientAddress() const { return mTexts.ClientAddress(); }

private:
    void MessageThread();
    platform::Socket AcceptClient();
    bool AcceptedFromAllowedClient(const platform::Socket& client, uint32_t& peer);
    bool TakeClient(platform::Socket client, uint32_t peer);
    bool ServeTakenClient();
    // Serves one connection until it ends; false when it was stopped.
    bool Serve(MessageConnection& connection, uint32_t peer);
    bool ProcessNextMessage(MessageConnection& connection, uint32_t peer);
    void Answer(MessageConnection& connection, uint32_t peer, const std::string& message);
    bool SendReply(MessageConnection& connection, const std::string& text);
    // The reply sent back.
    std::string ForwardToUpstream(MessageConnection& connection, const std::string& message);
    void SendRingBufferReply(MessageConnection& connection, const std::string& message);
    void SetApplicationNameFrom(MessageConnection& connection, const std::string& message);
    void CloseMessageConnection();
    void Log(int32_t level, const std::string& message) const;

    std::unique_ptr<SessionServices> mOwnServices;
    SessionServices& mServices;
    const Role mRole;
    ClientTexts mTexts;
    ClientSession mSession{mServices, mTexts};
    // A per-client server's one connection at a time.
    MessageConnection mConnection{mTexts};
    std::unique_ptr<FrontConnections> mFrontConnections;
    HandOut mHandOut;
    int mIdleTimeoutMs = 0;
    int32_t mMaxMessageBytes = 1024 * 1024;
    uint32_t mAllowedClient = 0;
    int mSocketCreateError = 0;
    bool mInitialized = false;
    bool mShutDown = false;
    std::atomic<bool> mStopping{false};
    platform::Socket mListenSocket;
    // Guards closing and shutting down the listening socket.
    mutable std::mutex mListenLock;
    std::jthread mMsgServerThread;
};

}  // namespace router
