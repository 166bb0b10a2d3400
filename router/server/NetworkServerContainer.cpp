#include "NetworkServerContainer.h"

#include "CommandText.h"
#include "PlenvarServerLogFile.h"
#include "RecordBatch.h"
#include "platform/Resolve.h"
#include "platform/SocketError.h"
#include "protocol/RecordTypes.h"

#include <algorithm>

#include <iostream>
#include <system_error>

namespace router {

namespace {
const char kInvalidIndex[] = "Error, invalid index";
constexpr int32_t kHighestPort = 65535;

ServerOptions WithTotals(ServerOptions options) {
    if (!options.totals) {
        options.totals = std::make_shared<RelayTotals>();
    }
    if (!options.writers) {
        options.writers = std::make_shared<relay::WriterPool>();
    }
    return options;
}
}  // namespace

NetworkServerContainer::NetworkServerContainer(Upstream* upstream, const ServerOptions& options)
    : mUpstream(upstream), mOptions(WithTotals(options)), mFrontServer(upstream, mOptions) {}

NetworkServerContainer::~NetworkServerContainer() { ShutdownServers(); }

void NetworkServerContainer::SetMessageNotifier(MessageNotifier notifier) {
    std::lock_guard<std::mutex> lock(mNotifierLock);
    mNotifier = notifier;
    mFrontServer.SetMessageNotifier(std::move(notifier));
}

void NetworkServerContainer::SetLogFileName(const std::string& fileName) { ServerLog().Open(fileName); }

int32_t NetworkServerContainer::StartServer() {
    mFrontServer.SetIdleTimeout(mOptions.idleTimeoutMs);
    mFrontServer.SetMaxMessageBytes(mOptions.maxFrontCommandBytes);
    mFrontServer.SetCommandCallback(&NetworkServerContainer::FrontCommandCallback, this);
    if (!mFrontServer.InitializeServer(kFrontPort)) {
        return -1;
    }
    // The writers' threads run from the start: they do not come and go
    // with the clients.
    mOptions.writers->Start();
    try {
        mMonitor = std::jthread([this](std::stop_token stop) { MonitorThread(stop); });
    } catch (const std::system_error&) {
        const std::string text = "Failure: Unable to create a new thread to monitor status of server list";
        MessageNotifier notifier;
        {
            std::lock_guard<std::mutex> lock(mNotifierLock);
            notifier = mNotifier;
        }
        if (notifier) {
            notifier(text);
        } else {
            ServerLog().WriteMessage(PlenvarServerLogFile::ERROR, text);
            std::cerr << text << std::endl;
        }
    }
    return 0;
}

void NetworkServerContainer::ShutdownServers() {
    if (mShutDown) {
        return;
    }
    mShutDown = true;
    // The front goes first so that no new per-client server appears meanwhile.
    mFrontServer.ShutdownServer();
    StopMonitor();
    std::vector<ClientServer> servers;
    {
        std::lock_guard<std::mutex> lock(mServerListLock);
        servers.swap(mServers);
        PublishRelayTargetsLocked();
    }
    for (ClientServer& entry : servers) {
        entry.server->ShutdownServer();
    }
}

void NetworkServerContainer::StopMonitor() {
    mMonitor.request_stop();
    if (mMonitor.joinable()) {
        mMonitor.join();
    }
}

void NetworkServerContainer::MonitorThread(std::stop_token stop) {
    // There is nothing to drop before the first pause: the list starts empty.
    std::unique_lock<std::mutex> lock(mMonitorLock);
    while (!mMonitorWake.wait_for(lock, stop, std::chrono::milliseconds(mOptions.monitorIntervalMs),
                                  [&stop] { return stop.stop_requested(); })) {
        lock.unlock();
        RunMonitorPass();
        lock.lock();
    }
}

bool NetworkServerContainer::RunMonitorPass() {
    std::vector<ClientServer> dropped;
    {
        std::lock_guard<std::mutex> lock(mServerListLock);
        dropped = TakeDroppedServers();
        if (!dropped.empty()) {
            PublishRelayTargetsLocked();
        }
    }
    // Outside the list lock: joining a server's thread must not wait on
    // anything that needs the list.
    for (ClientServer& entry : dropped) {
        entry.server->ShutdownServer();
        entry.server.reset();
        ReleasePortIndex(entry.port - kFrontPort);
        ReleaseHeldPorts(*entry.context);
    }
    return !dropped.empty();
}

std::vector<NetworkServerContainer::ClientServer> NetworkServerContainer::TakeDroppedServers() {
    // A client that took a port and never came would otherwise leave a
    // thread and a listening socket behind for good. Every gone server goes
    // in the same pass, so thousands of them are cleared at once.
    const auto awaitingDeadline =
        std::chrono::steady_clock::now() - std::chrono::milliseconds(mOptions.awaitingTimeoutMs);
    std::vector<ClientServer> dropped;
    for (auto it = mServers.begin(); it != mServers.end();) {
        const std::string status = it->server->GetConnectionStatus();
        const bool gone = status == "Disconnected";
        const bool neverCame = status == "Awaiting Connection" && it->created < awaitingDeadline;
        if (gone || neverCame) {
            dropped.push_back(std::move(*it));
            it = mServers.erase(it);
        } else {
            ++it;
        }
    }
    return dropped;
}

int32_t NetworkServerContainer::DistributeData(const void* data, int32_t byteCount, const std::string& objectName,
                                               const std::string& typeName) {
    const std::shared_ptr<const RelayTargets> targets = RelayTargetsNow();
    if (!targets || targets->empty()) {
        return 0;
    }
    TypeChunks& chunks = ChunksFor(typeName);
    std::lock_guard<std::mutex> lock(chunks.lock);
    RecordBatch batch(data, byteCount, &chunks.builder);
    for (const std::shared_ptr<PlenvarServer>& server : *targets) {
        server->SendData(batch, objectName, typeName);
    }
    return 0;
}

void NetworkServerContainer::PublishRelayTargetsLocked() {
    auto targets = std::make_shared<RelayTargets>();
    targets->reserve(mServers.size());
    for (const ClientServer& entry : mServers) {
        targets->push_back(entry.server);
    }
    std::lock_guard<std::mutex> lock(mRelayTargetsLock);
    mRelayTargets = std::move(targets);
}

std::shared_ptr<const NetworkServerContainer::RelayTargets> NetworkServerContainer::RelayTargetsNow() const {
    std::lock_guard<std::mutex> lock(mRelayTargetsLock);
    return mRelayTargets;
}

NetworkServerContainer::TypeChunks& NetworkServerContainer::ChunksFor(const std::string& typeName) {
    const protocol::RecordTypeInfo* type = protocol::FindByTypeName(typeName);
    return mTypeChunks[type != nullptr ? static_cast<size_t>(type->type) : mTypeChunks.size() - 1];
}

std::vector<ClientStatistics> NetworkServerContainer::GetClientStatistics() const {
    const std::shared_ptr<const RelayTargets> targets = RelayTargetsNow();
    std::vector<ClientStatistics> statistics;
    if (targets) {
        for (const std::shared_ptr<PlenvarServer>& server : *targets) {
            statistics.push_back(server->GetStatistics());
        }
    }
    return statistics;
}

uint64_t NetworkServerContainer::GetStreamsClosed() const { return mOptions.totals->streamsClosed.load(); }

void NetworkServerContainer::ResetServerListLock() {
    // The lock is never re-created: waiting for it once is enough to know it is free.
    std::lock_guard<std::mutex> lock(mServerListLock);
}

template <typename T, typename F>
T NetworkServerContainer::ReadClient(int32_t index, T outOfRange, F read) const {
    std::lock_guard<std::mutex> lock(mServerListLock);
    if (index < 0 || static_cast<size_t>(index) >= mServers.size()) {
        return outOfRange;
    }
    return read(*mServers[static_cast<size_t>(index)].server);
}

int32_t NetworkServerContainer::GetNumberOfClients() const {
    std::lock_guard<std::mutex> lock(mServerListLock);
    return static_cast<int32_t>(mServers.size());
}

std::string NetworkServerContainer::GetClientPCName(int32_t index) const {
    return ReadClient(index, std::string(kInvalidIndex), [](const PlenvarServer& s) { return s.GetComputerName(); });
}

std::string NetworkServerContainer::GetClientIPAddress(int32_t index) const {
    return ReadClient(index, std::string(kInvalidIndex), [](const PlenvarServer& s) { return s.GetClientHost(); });
}

std::string NetworkServerContainer::GetClientApplicationName(int32_t index) const {
    return ReadClient(index, std::string(kInvalidIndex),
                      [](const PlenvarServer& s) { return s.GetApplicationName(); });
}

int32_t NetworkServerContainer::GetDataStreamCount(int32_t index) const {
    return ReadClient(index, int32_t{-1}, [](const PlenvarServer& s) { return s.GetStreamCount(); });
}

std::string NetworkServerContainer::GetDataObjectList(int32_t index) const {
    return ReadClient(index, std::string(), [](const PlenvarServer& s) { return s.GetObjectNames(); });
}

std::string NetworkServerContainer::GetClientConnectionStatus(int32_t index) const {
    return ReadClient(index, std::string(kInvalidIndex),
                      [](const PlenvarServer& s) { return s.GetConnectionStatus(); });
}

std::string NetworkServerContainer::GetClientNodeName(int32_t index) const {
    return ReadClient(index, std::string(kInvalidIndex), [](const PlenvarServer& s) { return s.GetLogPrefix(); });
}

int32_t NetworkServerContainer::AllocatePort() {
    std::lock_guard<std::mutex> lock(mPortLock);
    int32_t k = 1;
    for (auto it = mUsedPorts.begin(); it != mUsedPorts.end();) {
        if (*it == k) {
            ++k;
            it = mUsedPorts.begin();
        } else {
            ++it;
        }
    }
    mUsedPorts.push_back(k);
    return kFrontPort + k;
}

void NetworkServerContainer::ReleasePort(const std::string& port) {
    ReleasePortIndex(LeadingInteger(port) - kFrontPort);
}

void NetworkServerContainer::ReleasePortIndex(int32_t index) {
    std::lock_guard<std::mutex> lock(mPortLock);
    for (auto it = mUsedPorts.begin(); it != mUsedPorts.end(); ++it) {
        if (*it == index) {
            mUsedPorts.erase(it);
            return;
        }
    }
}

std::vector<int32_t> NetworkServerContainer::GetUsedPortIndices() const {
    std::lock_guard<std::mutex> lock(mPortLock);
    return mUsedPorts;
}

bool NetworkServerContainer::CreateNodeServer(int32_t port, uint32_t client, int* socketError) {
    MessageNotifier notifier;
    {
        std::lock_guard<std::mutex> lock(mNotifierLock);
        notifier = mNotifier;
    }
    std::lock_guard<std::mutex> lock(mServerListLock);
    auto server = std::make_shared<PlenvarServer>(mUpstream, mOptions);
    auto context = std::make_unique<NodeContext>(NodeContext{this, {}});
    PlenvarServer& created = *server;
    created.SetLogPrefix("Node ID: " + std::to_string(mNextNodeNumber++));
    created.SetMessageNotifier(std::move(notifier));
    created.SetCommandCallback(&NetworkServerContainer::NodeCommandCallback, context.get());
    created.SetAllowedClient(client);
    created.SetMaxMessageBytes(mOptions.maxCommandBytes);
    mServers.push_back(ClientServer{std::move(server), port, std::chrono::steady_clock::now(), client,
                                    std::move(context)});
    PublishRelayTargetsLocked();
    if (created.InitializeServer(port)) {
        return true;
    }
    if (socketError != nullptr) {
        *socketError = created.SocketCreateError();
    }
    // Left "Disconnected" for the monitor to remove.
    created.ShutdownServer();
    return false;
}

bool NetworkServerContainer::SessionAllowed(uint32_t client) {
    int fromClient = 0;
    int all = 0;
    {
        std::lock_guard<std::mutex> lock(mServerListLock);
        // A session whose client has gone no longer counts, though the
        // monitor has yet to reclaim it.
        for (const ClientServer& entry : mServers) {
            if (entry.server->GetConnectionStatus() == "Disconnected") {
                continue;
            }
            ++all;
            fromClient += entry.client == client ? 1 : 0;
        }
    }
    if (fromClient < mOptions.maxSessionsPerAddress && all < mOptions.maxSessions) {
        return true;
    }
    sockaddr_in address = platform::MakeAddress(client, 0);
    ServerLog().WriteMessage(PlenvarServerLogFile::ERROR,
                             "Unknown ID - Refused a port to " + platform::DottedQuad(address) + ": " +
                                 (fromClient >= mOptions.maxSessionsPerAddress
                                      ? std::to_string(fromClient) + " sessions of that address are open"
                                      : std::to_string(all) + " sessions are open") +
                                 ", the most allowed");
    return false;
}

int32_t NetworkServerContainer::HandOutPort() {
    const uint32_t client = mFrontServer.GetClientAddress();
    if (!SessionAllowed(client)) {
        return -1;
    }
    // A port taken by another program is skipped; running out of
    // descriptors ends the search at once.
    constexpr int kMaxAttempts = 64;
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        int32_t port = AllocatePort();
        if (port > kHighestPort) {
            ReleasePort(std::to_string(port));
            return -1;
        }
        int error = 0;
        if (CreateNodeServer(port, client, &error)) {
            return port;
        }
        if (error != 0) {
            ServerLog().WriteMessage(PlenvarServerLogFile::ERROR,
                                     "Unknown ID - Unable to hand out a port, the router has no socket "
                                     "descriptors left");
            return -1;
        }
    }
    return -1;
}

int32_t NetworkServerContainer::AllocateDataPort(NodeContext& node) {
    {
        std::lock_guard<std::mutex> lock(mPortLock);
        if (node.heldPorts.size() >= static_cast<size_t>(mOptions.maxPendingPorts)) {
            ServerLog().WriteMessage(PlenvarServerLogFile::ERROR,
                                     "Unknown ID - Refused a data port: the client holds " +
                                         std::to_string(node.heldPorts.size()) + " it has not given back");
            return -1;
        }
    }
    const int32_t port = AllocatePort();
    std::lock_guard<std::mutex> lock(mPortLock);
    node.heldPorts.push_back(port - kFrontPort);
    return port;
}

void NetworkServerContainer::ReleaseDataPort(NodeContext& node, const std::string& port) {
    // Only a port this session was given: no client releases another's.
    const int32_t index = LeadingInteger(port) - kFrontPort;
    {
        std::lock_guard<std::mutex> lock(mPortLock);
        auto held = std::find(node.heldPorts.begin(), node.heldPorts.end(), index);
        if (held == node.heldPorts.end()) {
            return;
        }
        node.heldPorts.erase(held);
    }
    ReleasePortIndex(index);
}

void NetworkServerContainer::ReleaseHeldPorts(NodeContext& node) {
    std::vector<int32_t> held;
    {
        std::lock_guard<std::mutex> lock(mPortLock);
        held.swap(node.heldPorts);
    }
    for (int32_t index : held) {
        ReleasePortIndex(index);
    }
}

int32_t NetworkServerContainer::HandleCommand(const std::string& message, std::string& reply, NodeContext* node) {
    const std::vector<std::string> tokens = ReadTokens(message, 2);
    const std::string command = CommandKeyword(message);
    if (IsCommand(command, "-GetNextAvailablePortNumber")) {
        const int32_t port = node == nullptr ? HandOutPort() : AllocateDataPort(*node);
        // When every port up to 65535 is taken or a limit is reached.
        reply = port > 0 ? "0 " + std::to_string(port) : "-1";
        return 0;
    }
    if (IsCommand(command, "-SetPortNumberUnused")) {
        // The front's hand-outs are servers, which the monitor reclaims.
        if (node != nullptr) {
            ReleaseDataPort(*node, tokens.size() > 1 ? tokens[1] : std::string());
        }
        reply = "Command processed successfully";
        return 0;
    }
    if (IsCommand(command, "-RequestApplicationName")) {
        reply = "0 Zorlent Data Router";
        return 0;
    }
    return -1;
}

int32_t NetworkServerContainer::FrontCommandCallback(void* context, std::string message, std::string& reply) {
    return static_cast<NetworkServerContainer*>(context)->HandleCommand(message, reply, nullptr);
}

int32_t NetworkServerContainer::NodeCommandCallback(void* context, std::string message, std::string& reply) {
    auto* node = static_cast<NodeContext*>(context);
    return node->list->HandleCommand(message, reply, node);
}

}  // namespace router
