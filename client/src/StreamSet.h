#pragma once
// The client's six data streams, one per record type, and their set-up over
// the message connection: for each type (SE, ST, TT, CSC, VT, EV, the order
// servers see) ask for a port, listen on it, and announce it with
// "-CreateStream <local address> <port> <type>".

#include "NodeConnectionClients.h"
#include "Outcome.h"

#include <array>
#include <atomic>
#include <chrono>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace Plenvar {

class NetworkNodeClient;

class StreamSet {
public:
    explicit StreamSet(ClientLogFile* logFile);
    StreamSet(const StreamSet&) = delete;
    StreamSet& operator=(const StreamSet&) = delete;

    template <protocol::RecordType Type>
    TypedNodeConnectionClient<Type>& Get() {
        return std::get<static_cast<size_t>(Type)>(mStreams);
    }
    // The stream of an object type; null for an unknown type.
    NodeConnectionClient* ForType(const std::wstring& typeName);

    // Fails when a port request is refused (earlier streams stay set up) or
    // the message connection is lost on the way (the streams are stopped).
    // A stream that cannot listen is not announced; its reason is kept
    // (Failures()) and the set-up goes on with the next.
    Outcome SetUp(NetworkNodeClient& client);
    // One stream: a port from the server, listening on it, "-CreateStream".
    // A stream that cannot listen fails (StreamFailed) without announcing.
    Outcome Announce(NetworkNodeClient& client, protocol::RecordType type);
    // Waits, until the deadline, for the server's connection of every
    // announced stream; those that have none by then are stopped. The
    // streams that did not come up, with why.
    std::vector<std::pair<protocol::RecordType, std::wstring>> Await(std::chrono::steady_clock::time_point deadline);
    // Stops a stream whose connection did not come: why it did not.
    std::wstring StopNotUp(protocol::RecordType type);
    void SetWatcher(StreamWatcher* watcher);
    bool Initialized() const { return mInitialized; }
    // After a shutdown: the streams must be set up again.
    void ForgetSetUp() { mInitialized = false; }
    void StopAll();
    // True when one of the streams has lost its data connection.
    bool AnyEnded() const;
    void UpdateObjectNames(const std::vector<std::wstring>& names, const std::vector<std::wstring>& types);
    void SetRecordCallback(RecordCallbackPtr callback, void* context);
    // On: each stream listens on a port the system picks (from its
    // ephemeral range) and announces that one, without asking the server
    // for a port. Off (the default): the server hands out the port.
    void SetSystemPorts(bool on) { mSystemPorts = on; }

private:
    // A port for the stream: 0 (the system's choice) or the server's.
    Outcome PortFor(NetworkNodeClient& client, NodeConnectionClient& stream, int& port);

    // In RecordType order.
    std::tuple<NodeConnectionClientSE, NodeConnectionClientST, NodeConnectionClientTT, NodeConnectionClientCSC,
               NodeConnectionClientEV, NodeConnectionClientVT>
        mStreams;
    std::array<NodeConnectionClient*, protocol::kRecordTypeCount> mByType;
    // Why each stream could not be set up by the last SetUp (empty: it was
    // announced).
    std::array<std::wstring, protocol::kRecordTypeCount> mFailures;
    bool mInitialized = false;
    std::atomic<bool> mSystemPorts{false};
};

}  // namespace Plenvar
