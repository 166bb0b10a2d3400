#include "RouterCore.h"

#include "NetworkServerContainer.h"
#include "PlenvarServerLogFile.h"
#include "RelayCallbacks.h"
#include "Plenvar/PlenvarClient.h"
#include "platform/Latin1.h"
#include "platform/Resolve.h"
#include "platform/Socket.h"
#include "platform/System.h"
#include "protocol/Ports.h"

#include <chrono>
#include <iostream>
#include <mutex>

namespace router {

RouterCore::RouterCore(std::string logDirectory, const ServerOptions& options)
    : mClient(std::make_unique<Plenvar::PlenvarClient>()),
      mUpstream(*mClient),
      mLogDirectory(std::move(logDirectory)),
      mOptions(options) {
    // The ports this router hands its own clients (26201 up) are of the
    // same numbering as those an upstream server hands out; the upstream
    // client's data streams listen on ports the system picks instead, so a
    // chained or co-located router never hands out a port it needs.
    mClient->SetDataPortsFromSystem(true);
}

RouterCore::~RouterCore() {
    Shutdown();
}

int RouterCore::Start() {
    {
        std::unique_lock guard(mServerListGuard);
        mServerList = std::make_unique<NetworkServerContainer>(&mUpstream, mOptions);
    }
    if (mRecorder) {
        mRecorder->Attach(*mServerList);
    }
    mUpstreamConnected = false;
    RegisterRelay(*mClient, this);
    mClient->SetLogFileName(platform::Latin1ToWide(ClientLogPath()).c_str());
    mServerList->SetLogFileName(ServerLogPath());
    const int started = mServerList->StartServer();
    mFrontListening = started == 0;
    if (!platform::ComputerName(mServerName)) {
        mServerName.clear();
    }
    return started;
}

bool RouterCore::OnConnectToServer(const std::string& serverName) {
    mServerName = serverName;
    {
        std::lock_guard lock(mUpstreamHostLock);
        mUpstreamHost = serverName;
    }
    if (mUpstreamIsRouter && IsOwnFront(serverName)) {
        // Its own clients' commands would wait on themselves.
        mLinksToItself = true;
        Notify("Error Connecting to Zorlent, " + serverName + " port " + std::to_string(protocol::kRouterFrontPort) +
               " is this router's own front port; a router cannot relay from itself");
        return false;
    }
    const std::wstring wideName = platform::Latin1ToWide(serverName);
    if (!mClient->ConnectToServer(wideName.c_str(), mUpstreamIsRouter)) {
        // A connect that failed after the message connection was made leaves
        // the client connected; without a link to keep, close it so that the
        // next attempt can succeed.
        if (!mUpstreamConnected) {
            mClient->DisconnectFromServer();
        }
        Notify("Error Connecting to Zorlent");
        return false;
    }
    mUpstreamConnected = true;
    mUpstream.RefreshObjectLists();
    if (mServerList != nullptr) {
        mServerList->SettleUpstreamObjects();
        mServerList->RefreshUpstreamApplicationName();
    }
    mClient->SetApplicationName(L"Router");
    if (mRecorder) {
        mRecorder->UpstreamConnected(*mClient, mUpstream.ObjectNames(), mUpstream.TypeList(), serverName,
                                     mUpstreamIsRouter);
    }
    // What the clients (and the recorder) already have open is opened upstream again, once per
    // client that has it open.
    if (mServerList != nullptr) {
        mServerList->ReopenUpstream();
    }
    return true;
}

bool RouterCore::IsOwnFront(const std::string& serverName) const {
    std::vector<sockaddr_in> addresses;
    if (!mFrontListening || platform::ResolveIPv4(serverName, addresses) != 0 || addresses.empty()) {
        return false;
    }
    // The client connects to the first address. The front listens on the
    // bound address, or on every address of this host: those a socket can
    // be bound to.
    const uint32_t address = ntohl(addresses.front().sin_addr.s_addr);
    if (mOptions.bindAddress != 0) {
        return address == mOptions.bindAddress;
    }
    platform::Socket probe = platform::Socket::CreateTcp();
    return probe.IsValid() && probe.Bind(address, 0);
}

void RouterCore::InterruptUpstream() { mClient->Interrupt(); }

void RouterCore::OnDisconnectFromServer() {
    CloseUpstreamLink();
}

bool RouterCore::OnLinkWatchTick() {
    if (!mUpstreamConnected || mClient->AreWeConnected()) {
        return false;
    }
    CloseUpstreamLink();
    return true;
}

void RouterCore::CloseUpstreamLink() {
    mClient->DisconnectFromServer();
    mUpstreamConnected = false;
    if (mRecorder) {
        mRecorder->UpstreamLost();
    }
    if (mServerList != nullptr) {
        mServerList->UpstreamLost();
        mServerList->ResetServerListLock();
    }
}

void RouterCore::Shutdown() {
    if (mShutDown) {
        return;
    }
    mShutDown = true;
    // The recorder's objects close upstream while the link is still there.
    if (mRecorder) {
        mRecorder->Detach();
    }
    mClient->DisconnectFromServer();
    mUpstreamConnected = false;
    if (mServerList != nullptr) {
        mServerList->ShutdownServers();
        std::unique_lock guard(mServerListGuard);
        mServerList.reset();
        ServerLog().Close();
    }
}

void RouterCore::SetRecording(RecorderSettings settings) {
    mRecorder = std::make_unique<Recorder>(std::move(settings));
}

void RouterCore::CloseRecording() {
    if (mRecorder) {
        mRecorder->Close();
    }
}

void RouterCore::SetErrorNotifier(ErrorNotifier notifier) {
    mErrorNotifier = std::move(notifier);
}

void RouterCore::Notify(const std::string& text) {
    if (mErrorNotifier) {
        mErrorNotifier(text);
        return;
    }
    ServerLog().WriteMessage(PlenvarServerLogFile::ERROR, text);
    std::cerr << text << std::endl;
}

std::string RouterCore::ClientLogPath() const {
    return mLogDirectory + "/" + kClientLogName;
}

std::string RouterCore::ServerLogPath() const {
    return mLogDirectory + "/" + kServerLogName;
}

void RouterCore::Relay(protocol::RecordType type, const void* records, int32_t count, int32_t objectIndex,
                       std::wstring_view objectName) {
    const auto bytes = static_cast<uint64_t>(count) * static_cast<uint64_t>(protocol::Info(type).recordSize);
    mUpstreamRecords.fetch_add(static_cast<uint64_t>(count), std::memory_order_relaxed);
    mUpstreamBytes.fetch_add(bytes, std::memory_order_relaxed);
    std::shared_lock guard(mServerListGuard);
    if (mServerList != nullptr) {
        mServerList->RelayRecords(type, records, count, objectIndex, objectName);
    }
}

RouterSample RouterCore::TakeSample() const {
    RouterSample sample;
    sample.unixTime =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    sample.monotonicSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    {
        std::lock_guard lock(mUpstreamHostLock);
        sample.upstreamHost = mUpstreamHost;
    }
    sample.upstreamConnected = mUpstreamConnected.load();
    sample.upstreamRecords = mUpstreamRecords.load(std::memory_order_relaxed);
    sample.upstreamBytes = mUpstreamBytes.load(std::memory_order_relaxed);
    std::shared_lock guard(mServerListGuard);
    if (mServerList != nullptr) {
        sample.streamsClosed = mServerList->GetStreamsClosed();
        sample.clients = mServerList->GetClientStatistics();
    }
    return sample;
}

}  // namespace router
