/*
 * Keeps the router's list of per-client message servers and runs the front server that hands out
 * their ports. The front's hand-out callback runs HandOutPort. It drops gone and stale sessions,
 * applies the per-address and total limits, then starts a per-client server on kFrontPort plus an
 * allocated index. A monitor thread periodically removes servers whose client disconnected or
 * never came, and releases their port indexes. mServerListLock guards the list. Shutdown stops the
 * front, then the monitor, then every listed server. Upstream data is relayed through the shared
 * services' fanout, and index getters read one listed server under the list lock.
 */
#include "NetworkServerContainer.h"

#include "CommandText.h"
#include "PlenvarServerLogFile.h"

#include "platform/Resolve.h"

#include <algorithm>
#include <iostream>
#include <system_error>

namespace router {

namespace {

// Reply of the text getters for an index outside the list. The object-list getter returns an empty
// string instead, and the stream count returns -1.
const char kInvalidIndex[] = "Error, invalid index";
constexpr int32_t kHighestPort = 65535;

// Gives the options a totals object when the caller supplied none. Every server sharing these
// options then counts into one RelayTotals, and GetStreamsClosed can read it without a null check.
ServerOptions WithTotals(ServerOptions options) {
    if (!options.totals) {
        options.totals = std::make_shared<RelayTotals>();
    }
    return options;
}

}  // namespace

// The services are built from mOptions, not from options, so they see the totals added by
// WithTotals. They also get the port allocator's address, and the front server shares them.
NetworkServerContainer::NetworkServerContainer(Upstream* upstream, const ServerOptions& options)
    : mOptions(WithTotals(options)),
      mServices(std::make_shared<SessionServices>(upstream, mOptions, &mPorts, mOptions.writerLoops)),
      mFrontServer(*mServices, NetworkNodeServer::Role::Front) {}

// ShutdownServers returns at once once mShutDown is set, so this does nothing after an explicit
// shutdown.
NetworkServerContainer::~NetworkServerContainer() { ShutdownServers(); }

// The notifier is kept under its own lock for per-client servers created later, and is also passed
// to the front at once.
void NetworkServerContainer::SetMessageNotifier(MessageNotifier notifier) {
    std::lock_guard<std::mutex> lock(mNotifierLock);
    mNotifier = notifier;
    mFrontServer.SetMessageNotifier(std::move(notifier));
}

// Returns a copy, so the caller can invoke it after the lock is released.
MessageNotifier NetworkServerContainer::Notifier() {
    std::lock_guard<std::mutex> lock(mNotifierLock);
    return mNotifier;
}

void NetworkServerContainer::SetLogFileName(const std::string& fileName) { ServerLog().Open(fileName); }

// Returns -1 only when the front cannot listen on kFrontPort. A monitor thread that cannot be
// created is reported, yet 0 is still returned. Cleanup then happens only in the monitor pass each
// hand-out runs.
int32_t NetworkServerContainer::StartServer() {
    mFrontServer.SetIdleTimeout(mOptions.idleTimeoutMs);
    mFrontServer.SetMaxMessageBytes(mOptions.maxFrontCommandBytes);
    // The hand-out captures this. ShutdownServers stops the front first, so no hand-out runs
    // against a container being torn down.
    mFrontServer.SetHandOut([this](uint32_t client) { return HandOutPort(client); });
    if (!mFrontServer.InitializeServer(kFrontPort)) {
        return -1;
    }
    // The writers' threads run from the start: they do not come and go
    // with the clients.
    mServices->Writers().Start();
    try {
        mMonitor = std::jthread([this](std::stop_token stop) { MonitorThread(stop); });
    } catch (const std::system_error&) {
        const std::string text = "Failure: Unable to create a new thread to monitor status of server list";
        if (MessageNotifier notifier = Notifier()) {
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
    // Setting the flag first makes every later call, including the destructor's, return at once.
    mShutDown = true;
    // The front goes first so that no new per-client server appears meanwhile.
    mFrontServer.ShutdownServer();
    StopMonitor();
    std::vector<ClientServer> servers;
    {
        std::lock_guard<std::mutex> lock(mServerListLock);
        // Swapping the list out under the lock lets each server be shut down without holding
        // mServerListLock.
        servers.swap(mServers);
    }
    for (ClientServer& entry : servers) {
        entry.server->ShutdownServer();
    }
}

void NetworkServerContainer::StopMonitor() {
    // The stop request wakes the wait_for in MonitorThread through its stop token, so the join
    // does not wait out a full interval.
    mMonitor.request_stop();
    if (mMonitor.joinable()) {
        mMonitor.join();
    }
}

void NetworkServerContainer::MonitorThread(std::stop_token stop) {
    // There is nothing to drop before the first pause: the list starts empty.
    std::unique_lock<std::mutex> lock(mMonitorLock);
    // wait_for returns true only once a stop is requested. Each timeout returns false and runs one
    // pass with mMonitorLock released.
    while (!mMonitorWake.wait_for(lock, stop, std::chrono::milliseconds(mOptions.monitorIntervalMs),
                                  [&stop] { return stop.stop_requested(); })) {
        lock.unlock();
        RunMonitorPass();
        lock.lock();
    }
}

// Returns whether any server was dropped in this pass.
bool NetworkServerContainer::RunMonitorPass() {
    std::vector<ClientServer> dropped;
    {
        std::lock_guard<std::mutex> lock(mServerListLock);
        dropped = TakeDroppedServers();
    }
    // Outside the list lock: joining a server's thread must not wait on
    // anything that needs the list.
    for (ClientServer& entry : dropped) {
        Reclaim(entry);
    }
    return !dropped.empty();
}

// The server is shut down and released before its index goes back to the allocator, so a later
// hand-out cannot get the port while the old server still holds it. A port of kFrontPort + 3
// releases index 3.
void NetworkServerContainer::Reclaim(ClientServer& entry) {
    entry.server->ShutdownServer();
    entry.server.reset();
    mPorts.Release(entry.port - kFrontPort);
}

// Counts this address's hand-outs still awaiting a connection. Once they reach its share, the one
// created earliest is removed and reclaimed, making room for the request in hand. For example,
// with a share of 2, two unused hand-outs lose the older one; one unused hand-out loses nothing.
void NetworkServerContainer::ReclaimOldestUnusedHandOut(uint32_t client) {
    const int share = UnusedHandOutsPerAddress(mOptions);
    ClientServer oldest;
    {
        std::lock_guard<std::mutex> lock(mServerListLock);
        int unused = 0;
        auto found = mServers.end();
        for (auto it = mServers.begin(); it != mServers.end(); ++it) {
            if (it->client != client || it->server->GetState() != ClientSession::State::AwaitingConnection) {
                continue;
            }
            ++unused;
            if (found == mServers.end() || it->created < found->created) {
                found = it;
            }
        }
        if (unused < share) {
            return;
        }
        // The entry is moved out and erased under the lock, but reclaimed only after the lock is
        // released.
        oldest = std::move(*found);
        mServers.erase(found);
    }
    ServerLog().WriteMessage(PlenvarServerLogFile::WARNING,
                             "Unknown ID - Reclaimed port " + std::to_string(oldest.port) + ", handed to " +
                                 platform::DottedQuad(platform::MakeAddress(client, 0)) +
                                 " and not used, for a newer request of that address (" + std::to_string(share) +
                                 " unused at most)");
    Reclaim(oldest);
}

std::vector<NetworkServerContainer::ClientServer> NetworkServerContainer::TakeDroppedServers() {
    // A client that took a port and never came would otherwise leave a
    // thread and a listening socket behind for good. Every gone server goes
    // in the same pass, so thousands of them are cleared at once.
    const auto awaitingDeadline =
        std::chrono::steady_clock::now() - std::chrono::milliseconds(mOptions.awaitingTimeoutMs);
    std::vector<ClientServer> dropped;
    for (auto it = mServers.begin(); it != mServers.end();) {
        const ClientSession::State state = it->server->GetState();
        const bool gone = state == ClientSession::State::Disconnected;
        const bool neverCame = state == ClientSession::State::AwaitingConnection && it->created < awaitingDeadline;
        if (gone || neverCame) {
            dropped.push_back(std::move(*it));
            it = mServers.erase(it);
        } else {
            ++it;
        }
    }
    return dropped;
}

void NetworkServerContainer::RelayRecords(protocol::RecordType type, const void* records, int32_t count,
                                          int32_t objectIndex, std::wstring_view objectName) {
    mServices->Fanout().Relay(type, records, count, objectIndex, objectName);
}

int32_t NetworkServerContainer::DistributeData(const void* data, int32_t byteCount, const std::string& objectName,
                                               const std::string& typeName) {
    const protocol::RecordTypeInfo* type = protocol::FindByTypeName(typeName);
    if (type != nullptr && byteCount >= type->recordSize) {
        // Only whole records are relayed, with no object index (-1). For example, 100 bytes of
        // 24-byte records relay 4 and drop the trailing 4 bytes. An unknown type, or fewer bytes
        // than one record, relays nothing; 0 is returned either way.
        mServices->Fanout().Relay(type->type, data, byteCount / type->recordSize, -1, std::string_view(objectName));
    }
    return 0;
}

void NetworkServerContainer::ResetServerListLock() {
    // The lock is never re-created: waiting for it once is enough to know it is free.
    std::lock_guard<std::mutex> lock(mServerListLock);
}

void NetworkServerContainer::SettleUpstreamObjects() { mServices->SettleUpstreamObjects(); }

void NetworkServerContainer::RefreshUpstreamApplicationName() { mServices->RefreshUpstreamApplicationName(); }

void NetworkServerContainer::ReopenUpstream() { mServices->Index().ReopenUpstream(); }

void NetworkServerContainer::UpstreamLost() { mServices->Index().UpstreamLost(); }

std::shared_ptr<LocalSubscription> NetworkServerContainer::Subscribe(const std::string& label,
                                                                     std::shared_ptr<relay::Sink> sink,
                                                                     LocalSubscription::Describe describe) {
    // The list holds only weak pointers. Expired ones are pruned on each new subscription, so
    // dropped subscriptions do not pile up.
    auto subscription = std::make_shared<LocalSubscription>(mServices, label, std::move(sink), std::move(describe));
    std::lock_guard<std::mutex> lock(mLocalLock);
    mLocal.erase(std::remove_if(mLocal.begin(), mLocal.end(), [](const auto& weak) { return weak.expired(); }),
                 mLocal.end());
    mLocal.push_back(subscription);
    return subscription;
}

// The shared pointers are copied under the lock. Callers can then query the servers without the
// lock, and each server stays alive even if the monitor removes it meanwhile.
std::vector<std::shared_ptr<PlenvarServer>> NetworkServerContainer::ServersNow() const {
    std::lock_guard<std::mutex> lock(mServerListLock);
    std::vector<std::shared_ptr<PlenvarServer>> servers;
    servers.reserve(mServers.size());
    for (const ClientServer& entry : mServers) {
        servers.push_back(entry.server);
    }
    return servers;
}

std::vector<ClientStatistics> NetworkServerContainer::GetClientStatistics() const {
    // Per-client servers come first, in list order, then the live local subscriptions. The two
    // locks are taken one after the other, never together.
    std::vector<ClientStatistics> statistics;
    for (const auto& server : ServersNow()) {
        statistics.push_back(server->GetStatistics());
    }
    std::lock_guard<std::mutex> lock(mLocalLock);
    for (const auto& weak : mLocal) {
        if (const auto subscription = weak.lock()) {
            statistics.push_back(subscription->Statistics());
        }
    }
    return statistics;
}

uint64_t NetworkServerContainer::GetStreamsClosed() const { return mOptions.totals->streamsClosed.load(); }

template <typename T, typename F>
T NetworkServerContainer::ReadClient(int32_t index, T outOfRange, F read) const {
    // Indexes are positions in mServers, which shift when entries are removed. The same index may
    // name a different server from one call to the next.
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

// Ports map to allocator indexes by adding kFrontPort; every release subtracts it again.
int32_t NetworkServerContainer::AllocatePort() { return kFrontPort + mPorts.Allocate(); }

void NetworkServerContainer::ReleasePort(const std::string& port) { mPorts.Release(LeadingInteger(port) - kFrontPort); }

std::vector<int32_t> NetworkServerContainer::GetUsedPortIndices() const { return mPorts.InUse(); }

bool NetworkServerContainer::CreateNodeServer(int32_t port, uint32_t client, int* socketError) {
    // The notifier is copied before the list lock is taken, so mNotifierLock is never held inside
    // mServerListLock here.
    const MessageNotifier notifier = Notifier();
    std::lock_guard<std::mutex> lock(mServerListLock);
    auto server = std::make_shared<PlenvarServer>(*mServices, NetworkNodeServer::Role::Session);
    PlenvarServer& created = *server;
    created.SetLogPrefix("Node ID: " + std::to_string(mNextNodeNumber++));
    created.SetMessageNotifier(notifier);
    created.SetAllowedClient(client);
    created.SetMaxMessageBytes(mOptions.maxCommandBytes);
    // The server is listed before it listens, so even a failed start leaves an entry. That entry
    // keeps its port index until the monitor reclaims it.
    mServers.push_back(ClientServer{std::move(server), port, std::chrono::steady_clock::now(), client});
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
    // Counts live sessions, all and from this address. For example, with maxSessionsPerAddress 4,
    // an address with 4 live sessions is refused even when the total is below maxSessions. The log
    // names the per-address limit when both are reached.
    int fromClient = 0;
    int all = 0;
    {
        std::lock_guard<std::mutex> lock(mServerListLock);
        // A session whose client has gone no longer counts, though the
        // monitor has yet to reclaim it.
        for (const ClientServer& entry : mServers) {
            if (entry.server->GetState() == ClientSession::State::Disconnected) {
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

std::string NetworkServerContainer::HandOutPort(uint32_t client) {
    // Serialises hand-outs, so two requests cannot both pass the limit check before either has
    // added its server.
    std::lock_guard<std::mutex> lock(mHandOutLock);
    // Sessions whose client has gone and hand-outs unused past their hold
    // time stop counting now, not at the monitor's next pass; and an
    // address that keeps asking for ports it does not use holds no more
    // than its share of them, so it cannot crowd out the others.
    RunMonitorPass();
    ReclaimOldestUnusedHandOut(client);
    if (!SessionAllowed(client)) {
        return "-1";
    }
    // A port taken by another program is skipped; running out of
    // descriptors ends the search at once.
    constexpr int kMaxAttempts = 64;
    // Up to 64 ports are tried. A failed start without a socket error moves on to a newly
    // allocated index, and the failed port's index stays taken until its server is reclaimed.
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        const int32_t port = AllocatePort();
        // An index beyond the highest valid port is given back at once, and the hand-out fails.
        if (port > kHighestPort) {
            mPorts.Release(port - kFrontPort);
            return "-1";
        }
        int error = 0;
        if (CreateNodeServer(port, client, &error)) {
            return "0 " + std::to_string(port);
        }
        if (error != 0) {
            ServerLog().WriteMessage(PlenvarServerLogFile::ERROR,
                                     "Unknown ID - Unable to hand out a port, the router has no socket "
                                     "descriptors left");
            return "-1";
        }
    }
    return "-1";
}

}  // namespace router
