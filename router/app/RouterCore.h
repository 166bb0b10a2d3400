#pragma once
// The router without its window: the upstream client, the server list, the
// upstream object and type lists and the upstream-connected flag, with the
// operations the window (or the headless loop) drives.
//
// Every operation but Relay belongs to one thread (the window thread, or the
// headless loop's). Relay runs on the upstream client's record threads.

#include "PlenvarUpstream.h"
#include "Recorder.h"
#include "ServerOptions.h"
#include "protocol/RecordTypes.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

namespace Plenvar {
class PlenvarClient;
}

namespace router {

class NetworkServerContainer;

// What the router has carried up to one moment; see RouterCore::TakeSample.
struct RouterSample {
    double unixTime = 0;
    double monotonicSeconds = 0;
    std::string upstreamHost;
    bool upstreamConnected = false;
    uint64_t upstreamRecords = 0;
    uint64_t upstreamBytes = 0;
    uint64_t streamsClosed = 0;
    std::vector<ClientStatistics> clients;
};

class RouterCore {
public:
    using ErrorNotifier = std::function<void(const std::string& text)>;

    static constexpr const char* kClientLogName = "Router Plenvar Client Log File.txt";
    static constexpr const char* kServerLogName = "Router Plenvar Server Log File.txt";

    // Creates the upstream client. logDirectory holds both log files.
    explicit RouterCore(std::string logDirectory, const ServerOptions& options = {});
    // Shuts down if that has not been done yet.
    ~RouterCore();
    RouterCore(const RouterCore&) = delete;
    RouterCore& operator=(const RouterCore&) = delete;

    // Creates and starts the server list, registers the relay callbacks and
    // names both logs. Returns the server list's StartServer result (0 when
    // the front port listens); the router goes on either way.
    int Start();
    // Connects upstream to serverName (computer name or dotted address) and
    // re-opens what downstream clients already have open. On failure the
    // error notifier gets "Error Connecting to Zorlent". With
    // SetUpstreamIsRouter the server is another router, reached through its
    // front port.
    bool OnConnectToServer(const std::string& serverName);
    void SetUpstreamIsRouter(bool viaRouter) { mUpstreamIsRouter = viaRouter; }
    // Records what the settings name from the first upstream connect on
    // (see Recorder). Set before Start; the folder has been checked.
    void SetRecording(RecorderSettings settings);
    // Closes the recording in order, before the rest shuts down (Shutdown
    // does it too).
    void CloseRecording();
    void OnDisconnectFromServer();
    // True once a connect was refused because the server named is this
    // router's own front port: trying again would change nothing.
    bool LinksToItself() const { return mLinksToItself; }
    // For a router that is stopping, from any thread: an upstream connect
    // or command in progress ends at once, and so does every later one.
    void InterruptUpstream();
    // The 1000 ms link watch: true when it found the link lost (and closed it).
    bool OnLinkWatchTick();
    // Upstream link, then server list, then the server log. Idempotent.
    void Shutdown();

    // Replaces the default (server log and stderr). Set before Start.
    void SetErrorNotifier(ErrorNotifier notifier);

    bool IsUpstreamConnected() const { return mUpstreamConnected.load(); }
    // This computer's name after Start; the last name connected to after that.
    const std::string& ServerName() const { return mServerName; }
    std::string ClientLogPath() const;
    std::string ServerLogPath() const;

    Plenvar::PlenvarClient& UpstreamClient() { return *mClient; }
    PlenvarUpstream& UpstreamLink() { return mUpstream; }
    // Null before Start and after Shutdown.
    NetworkServerContainer* ServerList() { return mServerList.get(); }

    // The relay's way in (see RelayRecords): counts the records as received
    // from upstream and hands them to the server list, or drops them when
    // there is none.
    void Relay(protocol::RecordType type, const void* records, int32_t count, int32_t objectIndex,
               std::wstring_view objectName);

    // The counters of the upstream link and of every client's streams.
    // Any thread; never holds the relay up.
    RouterSample TakeSample() const;

private:

    void CloseUpstreamLink();
    // True when the upstream named is this router's own front port.
    bool IsOwnFront(const std::string& serverName) const;
    void Notify(const std::string& text);

    // Guards mServerList's lifetime against the record threads.
    mutable std::shared_mutex mServerListGuard;
    std::unique_ptr<Plenvar::PlenvarClient> mClient;
    PlenvarUpstream mUpstream;
    std::unique_ptr<NetworkServerContainer> mServerList;
    std::atomic<bool> mUpstreamConnected{false};
    std::string mServerName;
    // The host last connected to, for TakeSample's callers on other threads.
    mutable std::mutex mUpstreamHostLock;
    std::string mUpstreamHost;
    bool mUpstreamIsRouter = false;
    bool mFrontListening = false;
    bool mLinksToItself = false;
    std::atomic<uint64_t> mUpstreamRecords{0};
    std::atomic<uint64_t> mUpstreamBytes{0};
    std::string mLogDirectory;
    ServerOptions mOptions;
    std::unique_ptr<Recorder> mRecorder;
    ErrorNotifier mErrorNotifier;
    bool mShutDown = false;
};

}  // namespace router
