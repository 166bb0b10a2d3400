/*
 * Pairs a NetworkNodeServer with the platform socket library, so the library is started before any
 * of the server's sockets exist. Every method forwards to the node, so the idle time-out, allowed
 * client, message size limit and hand-out callback are all kept there. This class adds only the
 * start-up check in its constructor and the error texts of its base.
 */
#pragma once
// One message server of the router (the front or a client's), as the server
// list holds it.

#include "NetworkNodeServer.h"
#include "PlenvarServerBase.h"
#include "ServerOptions.h"
#include "SessionServices.h"

#include "platform/SocketLibrary.h"

#include <cstdint>
#include <string>

namespace router {

class PlenvarServer : public PlenvarServerBase {
public:
    // A failed socket start-up is logged but does not stop construction, so the node is built
    // either way.
    PlenvarServer(SessionServices& services, NetworkNodeServer::Role role);
    ~PlenvarServer() override = default;
    PlenvarServer(const PlenvarServer&) = delete;
    PlenvarServer& operator=(const PlenvarServer&) = delete;

    bool InitializeServer(int32_t port) { return mNode.InitializeServer(port); }
    int SocketCreateError() const { return mNode.SocketCreateError(); }
    void ShutdownServer() { mNode.ShutdownServer(); }

    void SetLogPrefix(const std::string& prefix) { mNode.SetLogPrefix(prefix); }
    void SetMessageNotifier(MessageNotifier notifier) { mNode.SetMessageNotifier(std::move(notifier)); }
    void SetIdleTimeout(int milliseconds) { mNode.SetIdleTimeout(milliseconds); }
    void SetAllowedClient(uint32_t address) { mNode.SetAllowedClient(address); }
    void SetMaxMessageBytes(int32_t bytes) { mNode.SetMaxMessageBytes(bytes); }
    void SetHandOut(NetworkNodeServer::HandOut handOut) { mNode.SetHandOut(std::move(handOut)); }

    // Each getter asks the node again; nothing is cached in this wrapper.
    ClientSession::State GetState() const { return mNode.GetState(); }
    std::string GetComputerName() const { return mNode.GetComputerName(); }
    std::string GetClientHost() const { return mNode.GetClientHost(); }
    std::string GetApplicationName() const { return mNode.GetApplicationName(); }
    std::string GetConnectionStatus() const { return mNode.GetConnectionStatus(); }
    std::string GetObjectNames() const { return mNode.GetObjectNames(); }
    int32_t GetStreamCount() const { return mNode.GetStreamCount(); }
    int32_t GetPort() const { return mNode.GetPort(); }
    std::string GetLogPrefix() const { return mNode.GetLogPrefix(); }
    ClientStatistics GetStatistics() const { return mNode.GetStatistics(); }

private:
    // Started before the server's sockets exist and released after them.
    platform::SocketLibrary mSocketLibrary;
    NetworkNodeServer mNode;
};

}  // namespace router
