#pragma once
// The router's downstream side: the front server on port 26200, which
// serves its connections concurrently and hands out sessions; one message
// server per client on 26200 + k, each with its ClientSession; the port
// table; the monitor that reclaims sessions whose client has gone; and the
// relay's way in, which looks each batch up in the subscription index and
// hands it to the sinks that want it.

#include "LocalSubscription.h"
#include "PlenvarServer.h"
#include "PortTable.h"
#include "ServerOptions.h"
#include "SessionServices.h"
#include "Upstream.h"

#include "protocol/Ports.h"
#include "protocol/RecordTypes.h"
#include "relay/Sink.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace router {

class NetworkServerContainer {
public:
    static constexpr int32_t kFrontPort = protocol::kRouterFrontPort;

    // upstream may be null (not connected); it must outlive ShutdownServers.
    explicit NetworkServerContainer(Upstream* upstream, const ServerOptions& options = {});
    virtual ~NetworkServerContainer();
    NetworkServerContainer(const NetworkServerContainer&) = delete;
    NetworkServerContainer& operator=(const NetworkServerContainer&) = delete;

    // Where refused pre-headers and start-up failures are shown; by default
    // the server log (ERROR) and stderr. Set before StartServer.
    void SetMessageNotifier(MessageNotifier notifier);

    void SetLogFileName(const std::string& fileName);
    int32_t StartServer();
    void ShutdownServers();

    // The relay's way in: count records of one object from upstream, with
    // the object's position in the upstream object list (or -1 to find it
    // by name). Only queues: it never waits on a client or on a change of
    // who wants what.
    void RelayRecords(protocol::RecordType type, const void* records, int32_t count, int32_t objectIndex,
                      std::wstring_view objectName);
    // The same by type name and byte count (records of an unknown type
    // name go nowhere).
    int32_t DistributeData(const void* data, int32_t byteCount, const std::string& objectName,
                           const std::string& typeName);
    // The relay holds no server-list lock; this returns at once.
    void ResetServerListLock();

    // The upstream link: the object list it fetched last settles who wants
    // what; after a reconnect every object open downstream is opened
    // upstream again; a lost link takes every upstream open with it.
    void SettleUpstreamObjects();
    // Asks the upstream for its name, which the front answers with.
    void RefreshUpstreamApplicationName();
    void ReopenUpstream();
    void UpstreamLost();

    // A consumer inside the router that subscribes to objects by name (see
    // LocalSubscription); it must end before the server list.
    std::shared_ptr<LocalSubscription> Subscribe(const std::string& label, std::shared_ptr<relay::Sink> sink,
                                                 LocalSubscription::Describe describe = {});

    int32_t GetNumberOfClients() const;
    std::string GetClientPCName(int32_t index) const;
    std::string GetClientIPAddress(int32_t index) const;
    std::string GetClientApplicationName(int32_t index) const;
    int32_t GetDataStreamCount(int32_t index) const;
    std::string GetDataObjectList(int32_t index) const;
    std::string GetClientConnectionStatus(int32_t index) const;
    std::string GetClientNodeName(int32_t index) const;
    // Every per-client server in list order with its data streams'
    // counters, then every local subscription.
    std::vector<ClientStatistics> GetClientStatistics() const;
    // Data streams closed since start for overflow, stall or a send error.
    uint64_t GetStreamsClosed() const;

    int32_t AllocatePort();
    void ReleasePort(const std::string& port);
    // A per-client server on the port that accepts only `client` (an IPv4
    // address in host byte order; 0 accepts anyone).
    // socketError (optional): the error when its listening socket could
    // not be created at all.
    bool CreateNodeServer(int32_t port, uint32_t client = 0, int* socketError = nullptr);
    std::vector<int32_t> GetUsedPortIndices() const;

    // One monitor pass: shuts down, destroys and removes every per-client
    // server whose client has gone or never came within the awaiting
    // time-out, and releases their port indices. True when any was removed.
    bool RunMonitorPass();

private:
    struct ClientServer {
        std::shared_ptr<PlenvarServer> server;
        int32_t port;
        std::chrono::steady_clock::time_point created;
        uint32_t client = 0;
    };

    std::vector<std::shared_ptr<PlenvarServer>> ServersNow() const;
    std::vector<ClientServer> TakeDroppedServers();
    std::string HandOutPort(uint32_t client);
    // When the address holds its share of unused hand-outs, the oldest of
    // them gives way to its newcomer.
    void ReclaimOldestUnusedHandOut(uint32_t client);
    void Reclaim(ClientServer& entry);
    bool SessionAllowed(uint32_t client);
    void MonitorThread(std::stop_token stop);
    void StopMonitor();
    MessageNotifier Notifier();
    template <typename T, typename F>
    T ReadClient(int32_t index, T outOfRange, F read) const;

    ServerOptions mOptions;
    PortTable mPorts;
    const std::shared_ptr<SessionServices> mServices;

    // The server-list lock: guards the list and the next node number.
    mutable std::mutex mServerListLock;
    std::vector<ClientServer> mServers;
    int32_t mNextNodeNumber = 1001;

    mutable std::mutex mLocalLock;
    std::vector<std::weak_ptr<LocalSubscription>> mLocal;

    // One hand-out at a time, so that the session limits hold.
    std::mutex mHandOutLock;

    std::mutex mNotifierLock;
    MessageNotifier mNotifier;

    std::mutex mMonitorLock;
    std::condition_variable_any mMonitorWake;
    std::jthread mMonitor;

    // Declared last so it is destroyed first, while everything its
    // callbacks reach still exists.
    PlenvarServer mFrontServer;
    bool mShutDown = false;
};

}  // namespace router
