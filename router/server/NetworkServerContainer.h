#pragma once
// The router's downstream side: the front server on port 26200, one message
// server per client on 26200 + k, the table of port indices in use, the
// monitor that removes servers whose client has gone, and the entry point
// through which every record batch reaches every client.

#include "PlenvarServer.h"
#include "ServerOptions.h"
#include "Upstream.h"

#include "relay/SharedChunk.h"
#include "protocol/Ports.h"

#include <array>
#include <condition_variable>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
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

    // Hands the batch to every client's matching data stream. Only queues:
    // it never waits on a client, and reads the list of clients without
    // holding the server-list lock.
    int32_t DistributeData(const void* data, int32_t byteCount, const std::string& objectName,
                           const std::string& typeName);
    // Returns once no batch holds the server-list lock.
    void ResetServerListLock();

    int32_t GetNumberOfClients() const;
    std::string GetClientPCName(int32_t index) const;
    std::string GetClientIPAddress(int32_t index) const;
    std::string GetClientApplicationName(int32_t index) const;
    int32_t GetDataStreamCount(int32_t index) const;
    std::string GetDataObjectList(int32_t index) const;
    std::string GetClientConnectionStatus(int32_t index) const;
    std::string GetClientNodeName(int32_t index) const;
    // Every per-client server in list order, with its data streams' counters.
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

    static int32_t FrontCommandCallback(void* context, std::string message, std::string& reply);
    static int32_t NodeCommandCallback(void* context, std::string message, std::string& reply);

    // One monitor pass: shuts down, destroys and removes every per-client
    // server whose client has gone or never came within the awaiting
    // time-out, and releases their port indices. True when any was removed.
    bool RunMonitorPass();

private:
    // What a per-client server's command callback is called with.
    struct NodeContext {
        NetworkServerContainer* list;
        // The data ports this session asked for and has not given back
        // (guarded by the port lock).
        std::vector<int32_t> heldPorts;
    };
    struct ClientServer {
        std::shared_ptr<PlenvarServer> server;
        int32_t port;
        std::chrono::steady_clock::time_point created;
        uint32_t client = 0;
        std::unique_ptr<NodeContext> context;
    };

    using RelayTargets = std::vector<std::shared_ptr<PlenvarServer>>;
    // One builder per record type (and one for any other type name); each
    // is used by one relay pass at a time.
    struct TypeChunks {
        std::mutex lock;
        relay::ChunkBuilder builder;
    };

    // Takes the servers the monitor drops out of the list (list lock held).
    std::vector<ClientServer> TakeDroppedServers();
    // Publishes the list for the relay (list lock held).
    void PublishRelayTargetsLocked();
    std::shared_ptr<const RelayTargets> RelayTargetsNow() const;
    TypeChunks& ChunksFor(const std::string& typeName);

    int32_t HandleCommand(const std::string& message, std::string& reply, NodeContext* node);
    int32_t HandOutPort();
    bool SessionAllowed(uint32_t client);
    int32_t AllocateDataPort(NodeContext& node);
    void ReleaseDataPort(NodeContext& node, const std::string& port);
    void ReleaseHeldPorts(NodeContext& node);
    void MonitorThread(std::stop_token stop);
    void StopMonitor();
    void ReleasePortIndex(int32_t index);
    template <typename T, typename F>
    T ReadClient(int32_t index, T outOfRange, F read) const;

    Upstream* mUpstream;
    ServerOptions mOptions;

    mutable std::mutex mPortLock;
    std::vector<int32_t> mUsedPorts;

    // The server-list lock: guards the list and the next node number.
    mutable std::mutex mServerListLock;
    std::vector<ClientServer> mServers;
    int32_t mNextNodeNumber = 1001;

    // The relay's copy of the list, replaced whole whenever the list changes.
    mutable std::mutex mRelayTargetsLock;
    std::shared_ptr<const RelayTargets> mRelayTargets;
    std::array<TypeChunks, 7> mTypeChunks;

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
