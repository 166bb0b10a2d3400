/*
 * Holds one data stream object per record type and sets them up over the client's message
 * connection in a fixed order. For each type, a port is obtained (from the server, or 0 for the
 * system's pick), the stream listens on it, and "-CreateStream" announces it. SetUp keeps a
 * failure text in mFailures for each stream that could not listen, and Await later reports those
 * together with the streams whose server connection had not come by the deadline. mByType gives
 * indexed access to the tuple's elements, and most operations loop over it or over the set-up
 * order.
 */
#include "StreamSet.h"

#include "NetworkNodeClient.h"
#include "ReplyText.h"

namespace Plenvar {

namespace {

using protocol::RecordType;

// The order the streams are set up (and stopped) in; servers see it.
constexpr RecordType kSetUpOrder[] = {RecordType::SE,  RecordType::ST, RecordType::TT,
                                      RecordType::CSC, RecordType::VT, RecordType::EV};

}  // namespace

// mByType is filled from the tuple's elements in tuple order, so its index matches RecordType only
// while the tuple's types stay in RecordType order.
StreamSet::StreamSet(ClientLogFile* logFile)
    : mStreams(logFile, logFile, logFile, logFile, logFile, logFile),
      mByType(std::apply([](auto&... stream) { return decltype(mByType){&stream...}; }, mStreams)) {}

NodeConnectionClient* StreamSet::ForType(const std::wstring& typeName) {
    const protocol::RecordTypeInfo* info = protocol::FindByTypeName(std::wstring_view(typeName));
    // An unknown type name gives null rather than a stream.
    return info != nullptr ? mByType[static_cast<size_t>(info->type)] : nullptr;
}

Outcome StreamSet::SetUp(NetworkNodeClient& client) {
    ClientLogFile& log = client.LogFile();
    for (RecordType type : kSetUpOrder) {
        const Outcome announced = Announce(client, type);
        // Set on every pass, so no failure text from an earlier SetUp survives. Only a listening
        // failure (StreamFailed) keeps a text.
        mFailures[static_cast<size_t>(type)] =
            announced.Code() == ReasonCode::StreamFailed ? announced.Text() : std::wstring();
        // StreamFailed still means the port request worked, so set-up goes on with the next type;
        // any other failure means there is no port and ends SetUp.
        const bool portGiven = announced || announced.Code() == ReasonCode::StreamFailed;
        if (!portGiven) {
            log.WriteEntry(ClientLogFile::ERROR,
                           L"NetworkNodeClient::InitializeConnectionNodes() - call to get next port number "
                           L"failed, unable to initialize server streams.");
        }
        // The replies to "-CreateStream" are not examined, so a connection
        // lost on the way shows only here. Its shutdown did not stop the
        // streams (they were not set up yet), so that is done now.
        if (!client.IsConnected()) {
            StopAll();
            log.WriteEntry(ClientLogFile::ERROR,
                           L"NetworkNodeClient::InitializeConnectionNodes() - the message connection was lost, "
                           L"unable to initialize server streams.");
            // If a port had been given, the failure is reported as LinkLost; otherwise the port
            // request's own outcome is returned, since it already carries the cause.
            return portGiven ? Outcome::Failure(ReasonCode::LinkLost,
                                                L"link lost: the connection ended while the data streams were set up")
                             : announced;
        }
        if (!portGiven) {
            return announced;
        }
    }
    // Reached only when every type got a port. Streams that could not listen still leave the set
    // initialized; Await reports them.
    mInitialized = true;
    return {};
}

Outcome StreamSet::PortFor(NetworkNodeClient& client, NodeConnectionClient& stream, int& port) {
    port = 0;
    // With system ports, the stream listens on port 0 and no exchange with the server takes place.
    if (mSystemPorts) {
        return {};
    }
    std::wstring reply;
    const Outcome asked = client.Exchange(L"-GetNextAvailablePortNumber", reply);
    int status = -1;
    const size_t taken = ReadIntegerAt(reply, 0, status);
    // The reply must hold two integers read one after the other, a status and then a port. The
    // status must be 0 and the port within 0..65535; for example, status 0 and port 5001 give port
    // 5001.
    if (taken == 0 || ReadIntegerAt(reply, taken, port) == 0 || status != 0 || port < 0 || port > 65535) {
        // A failed exchange is returned as its own outcome with context added. A reply that came
        // back but could not be used becomes a refusal that quotes the reply.
        if (!asked) {
            return asked.In(L"cannot set up the " + stream.StreamType() + L" data stream");
        }
        return Outcome::Failure(ReasonCode::Refused, L"the server gave no port for the " + stream.StreamType() +
                                                         L" data stream (reply " + QuoteForReason(reply) + L")");
    }
    return {};
}

Outcome StreamSet::Announce(NetworkNodeClient& client, RecordType type) {
    NodeConnectionClient& stream = *mByType[static_cast<size_t>(type)];
    int port = 0;
    if (Outcome given = PortFor(client, stream, port); !given) {
        return given;
    }
    // A stream that cannot listen is not announced: the server would connect
    // to whatever else listens there, and the stream would look set up.
    if (!stream.InitServerStream(port, client.ServerAddress())) {
        const std::wstring why = stream.SetUpFailure();
        stream.CloseServerStream();
        return Outcome::Failure(ReasonCode::StreamFailed,
                                why.empty() ? L"the " + stream.StreamType() + L" data stream could not be started"
                                            : why);
    }
    std::wstring reply;
    // The announcement gives the port the stream reports rather than the one requested. Its reply
    // is not read, so a connection lost here shows up only in SetUp's IsConnected check.
    client.Exchange(L"-CreateStream " + client.GetLocalIPAddress() + L" " + std::to_wstring(stream.PortNumber()) +
                        L" " + protocol::Info(type).wideTypeName,
                    reply);
    return {};
}

std::vector<std::pair<RecordType, std::wstring>> StreamSet::Await(std::chrono::steady_clock::time_point deadline) {
    std::vector<std::pair<RecordType, std::wstring>> notUp;
    for (RecordType type : kSetUpOrder) {
        const std::wstring& failure = mFailures[static_cast<size_t>(type)];
        // Streams that could not listen are not waited for. The rest are waited for in set-up
        // order against one shared deadline, so the whole wait ends by the deadline rather than
        // lasting the deadline once per stream.
        if (!failure.empty()) {
            notUp.emplace_back(type, failure);
        } else if (!mByType[static_cast<size_t>(type)]->WaitAccepted(deadline)) {
            notUp.emplace_back(type, StopNotUp(type));
        }
    }
    return notUp;
}

std::wstring StreamSet::StopNotUp(RecordType type) {
    NodeConnectionClient& stream = *mByType[static_cast<size_t>(type)];
    // The refusal is read before the stream is closed. An empty refusal is replaced by a generic
    // reason.
    std::wstring why = stream.Refusal();
    stream.CloseServerStream();
    return why.empty() ? L"no data connection came from the server after -CreateStream" : why;
}

void StreamSet::SetWatcher(StreamWatcher* watcher) {
    for (NodeConnectionClient* stream : mByType) {
        stream->SetWatcher(watcher);
    }
}

void StreamSet::StopAll() {
    // Streams are stopped in the same order they are set up.
    for (RecordType type : kSetUpOrder) {
        mByType[static_cast<size_t>(type)]->CloseServerStream();
    }
}

bool StreamSet::AnyEnded() const {
    for (const NodeConnectionClient* stream : mByType) {
        if (stream->StreamEnded()) {
            return true;
        }
    }
    return false;
}

void StreamSet::UpdateObjectNames(const std::vector<std::wstring>& names, const std::vector<std::wstring>& types) {
    for (RecordType type : kSetUpOrder) {
        mByType[static_cast<size_t>(type)]->UpdateObjectNames(names, types);
    }
}

void StreamSet::SetRecordCallback(RecordCallbackPtr callback, void* context) {
    for (NodeConnectionClient* stream : mByType) {
        stream->SetRecordCallback(callback, context);
    }
}

}  // namespace Plenvar
