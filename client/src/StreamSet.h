#pragma once
// The client's six data streams, one per record type, and their set-up over
// the message connection: for each type (SE, ST, TT, CSC, VT, EV, the order
// servers see) ask for a port, listen on it, and announce it with
// "-CreateStream <local address> <port> <type>".

#include "NodeConnectionClients.h"
#include "Outcome.h"

#include <array>
#include <string>
#include <tuple>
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
    Outcome SetUp(NetworkNodeClient& client);
    bool Initialized() const { return mInitialized; }
    // After a shutdown: the streams must be set up again.
    void ForgetSetUp() { mInitialized = false; }
    void StopAll();
    // True when one of the streams has lost its data connection.
    bool AnyEnded() const;
    void UpdateObjectNames(const std::vector<std::wstring>& names, const std::vector<std::wstring>& types);
    void SetRecordCallback(RecordCallbackPtr callback, void* context);

private:
    Outcome SetUpStream(NetworkNodeClient& client, NodeConnectionClient& stream, const wchar_t* typeName);

    // In RecordType order.
    std::tuple<NodeConnectionClientSE, NodeConnectionClientST, NodeConnectionClientTT, NodeConnectionClientCSC,
               NodeConnectionClientEV, NodeConnectionClientVT>
        mStreams;
    std::array<NodeConnectionClient*, protocol::kRecordTypeCount> mByType;
    bool mInitialized = false;
};

}  // namespace Plenvar
