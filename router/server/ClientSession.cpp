/*
 * Serves one client connection to the router. Begin registers the session as a subscriber in the
 * shared subscription index and gives it a send budget that all its streams share. CreateStream
 * opens a NodeConnectionServer back to the client for one record type, and OpenStream and
 * CloseStream add and remove object names for that type in the index. AllocateDataPort hands out
 * ports from the shared port table and remembers them until they are released or End runs. mLock
 * guards the streams, their creation order, the subscriber id and the held ports; calls into the
 * index, the streams and the log are made after it is released. Replies start with "0" on success
 * and "-1" on refusal.
 */
#include "ClientSession.h"

#include "CommandText.h"
#include "PlenvarServerLogFile.h"

#include "platform/Resolve.h"
#include "protocol/Ports.h"

#include <algorithm>
#include <utility>

namespace router {

using LogFile = PlenvarServerLogFile;
using protocol::RecordType;

namespace {

// The reply for every refused OpenStream or CloseStream, whatever the reason.
const char kOpenRefused[] =
    "-1 Attempt to process OpenStream command failed, a connection does not exist for the requested data type";
const char kCloseRefused[] =
    "-1 Attempt to process CloseStream command failed, a connection does not exist for the requested data type";
// A port number cannot go above this, so a table index past it is given back unused.
constexpr int32_t kHighestPort = 65535;

// Record types index the stream array by their enum value.
size_t At(RecordType type) { return static_cast<size_t>(type); }

}  // namespace

// Any value outside the three states gives an empty string.
std::string ClientSession::StateText(State state) {
    switch (state) {
    case State::AwaitingConnection: return "Awaiting Connection";
    case State::Connected: return "Connected";
    case State::Disconnected: return "Disconnected";
    }
    return "";
}

ClientSession::ClientSession(SessionServices& services, ClientTexts& texts) : mServices(services), mTexts(texts) {}

// End is skipped when it has already run.
ClientSession::~ClientSession() {
    if (mState.load() != State::Disconnected) {
        End();
    }
}

void ClientSession::Log(int32_t level, const std::string& message) const {
    ServerLog().WriteMessage(level, mTexts.LogPrefix() + message);
}

// The subscriber, the shared budget and the start time are set under one lock, so any reader sees
// them together. The state becomes Connected only after they exist.
void ClientSession::Begin(uint32_t peerAddress, uint32_t localAddress) {
    mLocalAddress = localAddress;
    const ServerOptions& options = mServices.Options();
    {
        std::lock_guard<std::mutex> lock(mLock);
        mSubscriber = mServices.Index().AddSubscriber();
        mBudget = std::make_shared<relay::SendBudget>(options.queueBytes, options.queueSeconds);
        mConnectedAt = std::chrono::steady_clock::now();
    }
    mTexts.SetClientAddress(peerAddress);
    // An address of 0 leaves the client's host text unchanged.
    if (peerAddress != 0) {
        // The address shown for the client is the one it connects from.
        mTexts.SetClientHost(platform::DottedQuad(platform::MakeAddress(peerAddress, 0)));
    }
    mState = State::Connected;
}

// Everything is taken out under the lock and handled afterwards, so closing streams and changing
// the index never run with mLock held. Swapping the subscriber to 0 keeps a second End from
// removing it twice.
void ClientSession::End() {
    relay::SubscriptionIndex::SubscriberId subscriber = 0;
    std::vector<std::shared_ptr<NodeConnectionServer>> streams;
    {
        std::lock_guard<std::mutex> lock(mLock);
        subscriber = std::exchange(mSubscriber, 0);
        for (RecordType type : mStreamOrder) {
            streams.push_back(std::move(mStreams[At(type)]));
        }
        mStreams = Streams{};
        mStreamOrder.clear();
    }
    // What the client still has open goes back upstream, once per open,
    // and the relay stops handing it records.
    if (subscriber != 0) {
        mServices.Index().RemoveSubscriber(subscriber);
    }
    Log(LogFile::NOTICE, " - Closing all Stream Connections");
    for (const auto& stream : streams) {
        stream->CloseClientStream();
    }
    // Ports go back only after every stream on them is closed.
    ReleaseHeldPorts();
    Log(LogFile::NOTICE, " - All Stream Connections have been Closed");
    Log(LogFile::NOTICE, " - Deleting all Stream Connections");
    // Drops this session's references; each stream is destroyed once its last shared_ptr is gone.
    streams.clear();
    Log(LogFile::NOTICE, " - All Stream Connections have been Deleted");
    mState = State::Disconnected;
}

std::chrono::steady_clock::time_point ClientSession::ConnectedAt() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mConnectedAt;
}

// Message tokens: 1 is the client host, 2 the port it listens on, 3 the record type name. Checks
// run in order: a live stream of that type, then an unknown type, then the session state.
std::string ClientSession::CreateStream(const std::string& message) {
    Log(LogFile::NOTICE, " - Processing CreateStream Command, Message: " + message);
    const std::string host = TokenAt(message, 1);
    const int32_t port = LeadingInteger(TokenAt(message, 2));
    const std::string typeName = TokenAt(message, 3);
    const protocol::RecordTypeInfo* type = protocol::FindByTypeName(typeName);
    // Null when the type is unknown, so that case falls through to the type check below.
    const auto existing = type != nullptr ? StreamOf(type->type) : nullptr;
    // A stream the relay closed (its client fell behind or went away) may
    // be set up again; one that still carries records may not.
    if (existing && !relay::ClosedByRelay(existing->Reason())) {
        Log(LogFile::ERROR, " - Unable to Create Stream, A Stream already exists for Data Type " + typeName);
        return "-1 Unable to process CreateStream command, a stream already exists with the requested data type";
    }
    if (type == nullptr) {
        Log(LogFile::ERROR, " - Unable to Create Stream, " + typeName + " is not a data type");
        return "-1 Unable to process CreateStream command, the requested data type does not exist";
    }
    if (GetState() != State::Connected) {
        // The front: data streams belong to the port it hands out.
        Log(LogFile::ERROR, " - Unable to Create Stream, data streams are set up on a port the router hands out");
        return "-1 Unable to process CreateStream command, data streams are set up on a port the router hands out";
    }
    // Connecting (bounded by the connect time-out) holds no lock the relay
    // or other clients need.
    auto stream = std::make_shared<NodeConnectionServer>(mServices.Writers(), mServices.Index(),
                                                         mServices.Options(), mBudget);
    stream->SetLogPrefix(mTexts.LogPrefix());
    stream->SetClientAddress(mTexts.ClientAddress());
    stream->SetLocalAddress(mLocalAddress.load());
    const bool connected = stream->InitializeClientStream(port, host, typeName);
    // The reply says why: the host the client named is not the address it connects from.
    if (stream->AddressRefused()) {
        return "-1 Unable to process CreateStream command, the host is not the address the client connects from";
    }
    // A stream that could not connect leaves nothing behind, and the client
    // is told: no records of that type would reach it.
    if (!connected) {
        Log(LogFile::ERROR, " - Unable to Create Stream, the data connection to the client could not be made");
        return "-1 Unable to process CreateStream command, the data connection to the client could not be made";
    }
    // Reached only when connected; this is the only place the session takes on a stream.
    ReplaceStream(type->type, std::move(stream));
    Log(LogFile::NOTICE, " - Attempt to process CreateStream command was successful");
    return "0 Attempt to process CreateStream command was successful";
}

// A type enters mStreamOrder only the first time, so each type appears there once and in creation
// order. The index is pointed at the new sink outside the lock.
void ClientSession::ReplaceStream(RecordType type, std::shared_ptr<NodeConnectionServer> stream) {
    const int32_t requestedPort = stream->GetRequestedPort();
    std::shared_ptr<NodeConnectionServer> old;
    relay::SubscriptionIndex::SubscriberId subscriber;
    {
        std::lock_guard<std::mutex> lock(mLock);
        old = std::exchange(mStreams[At(type)], stream);
        if (!old) {
            mStreamOrder.push_back(type);
        }
        subscriber = mSubscriber;
    }
    // The new stream takes over the old one's objects, which the index
    // keeps: nothing changes upstream.
    mServices.Index().SetSink(subscriber, type, std::move(stream));
    if (old) {
        old->CloseClientStream();
        // Its port goes back, unless the client listens there again.
        if (old->GetRequestedPort() != requestedPort) {
            ReleaseHeldPort(old->GetRequestedPort() - protocol::kRouterFrontPort);
        }
    }
}

std::string ClientSession::OpenStream(const std::string& message) { return ChangeObject(message, true); }

std::string ClientSession::CloseStream(const std::string& message) { return ChangeObject(message, false); }

// A name exactly at maxNameBytes is accepted; only a longer one is logged and refused.
bool ClientSession::ObjectNameTooLong(const std::string& name, const std::string& verb) const {
    const size_t limit = mServices.Options().maxNameBytes;
    if (name.size() <= limit) {
        return false;
    }
    Log(LogFile::ERROR, " - Unable to " + verb + ", the object name is longer than " + std::to_string(limit) + " bytes");
    return true;
}

// Reads the subscriber under the lock, then requires a known type with a stream of that type
// before touching the index.
std::string ClientSession::ChangeObject(const std::string& message, bool open) {
    const std::string verb = open ? "OpenStream" : "CloseStream";
    const std::string refused = open ? kOpenRefused : kCloseRefused;
    Log(LogFile::NOTICE, " - Processing " + verb + " Command, Message: " + message);
    const ObjectArguments arguments = ReadObjectArguments(message);
    if (ObjectNameTooLong(arguments.name, verb)) {
        return refused;
    }
    const protocol::RecordTypeInfo* type = protocol::FindByTypeName(arguments.typeName);
    relay::SubscriptionIndex::SubscriberId subscriber;
    {
        std::lock_guard<std::mutex> lock(mLock);
        subscriber = mSubscriber;
    }
    // A stream the relay has closed still counts as existing here.
    if (type == nullptr || !StreamOf(type->type)) {
        Log(LogFile::ERROR, std::string(open ? " - Unable to Open Stream" : " - Unable to Close Stream") +
                                ", A Stream does not exist for requested data type " + arguments.typeName);
        return refused;
    }
    using Change = relay::SubscriptionIndex::Change;
    relay::SubscriptionIndex& index = mServices.Index();
    if (open) {
        Log(LogFile::NOTICE, " - Adding Object: " + arguments.name + " to our list.");
        const Change change = index.Open(subscriber, type->type, arguments.name);
        // Only Full refuses an open. Opening a name that is already open still succeeds, with a
        // warning in the log.
        if (change == Change::Full) {
            Log(LogFile::ERROR, " - Unable to OpenStream, the stream already holds " +
                                    std::to_string(mServices.Options().maxObjectsPerStream) + " objects");
            return refused;
        }
        change == Change::Opened
            ? Log(LogFile::NOTICE, " - Object added Successfully")
            : Log(LogFile::WARNING, " - Object name already exists in  object name list");
        Log(LogFile::NOTICE, " - Attempt to process OpenStream command was successful");
        return "0 Attempt to process OpenStream command was successful";
    }
    Log(LogFile::NOTICE, " - Removing Object: " + arguments.name + " from our list.");
    // A close of an object this client does not have open is refused: it
    // must not take the object away from the other clients upstream.
    if (index.Close(subscriber, type->type, arguments.name) != Change::Closed) {
        Log(LogFile::ERROR, " - Unable to Remove Object Name From Our List, Object Was Not Found");
        return refused;
    }
    Log(LogFile::NOTICE, " - Object Removed Successfully");
    Log(LogFile::NOTICE, " - Stream has been Closed Successfully");
    return "0 Attempt to process CloseStream command was successful";
}

// Token 1, with its outer quotes stripped, names the type. The reply is "0 open" while the relay
// keeps the stream, otherwise "0 closed", the reason text and the count of records missed.
std::string ClientSession::StreamState(const std::string& message) {
    const std::string typeName = StripOuterQuotes(TokenAt(message, 1));
    if (typeName.empty()) {
        return "-1 No data type given";
    }
    const protocol::RecordTypeInfo* type = protocol::FindByTypeName(typeName);
    const auto stream = type != nullptr ? StreamOf(type->type) : nullptr;
    if (!stream) {
        return "-1 No data stream of that type";
    }
    const relay::SinkCounters counters = stream->Counters();
    if (!relay::ClosedByRelay(counters.closed)) {
        return "0 open";
    }
    return "0 closed " + std::string(relay::CloseReasonText(counters.closed)) + " " +
           std::to_string(counters.recordsMissed);
}

// Held under mLock for the whole allocation, so two requests cannot both pass the limit. Example:
// with maxPendingPorts 6, a seventh request is refused until one is released. Index 3 replies "0
// 26203".
std::string ClientSession::AllocateDataPort() {
    PortTable* ports = mServices.Ports();
    std::lock_guard<std::mutex> lock(mLock);
    const size_t limit = static_cast<size_t>(mServices.Options().maxPendingPorts);
    if (ports == nullptr || mHeldPorts.size() >= limit) {
        ServerLog().WriteMessage(LogFile::ERROR, "Unknown ID - Refused a data port: the client holds " +
                                                     std::to_string(mHeldPorts.size()) + " it has not given back");
        return "-1";
    }
    const int32_t index = ports->Allocate();
    if (protocol::kRouterFrontPort + index > kHighestPort) {
        ports->Release(index);
        return "-1";
    }
    mHeldPorts.push_back(index);
    return "0 " + std::to_string(protocol::kRouterFrontPort + index);
}

// The port number becomes a table index: "26203" gives 3. An index this session does not hold is
// ignored.
void ClientSession::ReleaseDataPort(std::string_view portText) {
    ReleaseHeldPort(LeadingInteger(portText) - protocol::kRouterFrontPort);
}

void ClientSession::ReleaseHeldPort(int32_t index) {
    // Only a port this session was given: no client releases another's.
    {
        std::lock_guard<std::mutex> lock(mLock);
        const auto held = std::find(mHeldPorts.begin(), mHeldPorts.end(), index);
        if (held == mHeldPorts.end()) {
            return;
        }
        mHeldPorts.erase(held);
    }
    if (PortTable* ports = mServices.Ports()) {
        ports->Release(index);
    }
}

// Swapping empties the held list in one step, so a concurrent release cannot free the same index
// twice.
void ClientSession::ReleaseHeldPorts() {
    std::vector<int32_t> held;
    {
        std::lock_guard<std::mutex> lock(mLock);
        held.swap(mHeldPorts);
    }
    if (PortTable* ports = mServices.Ports()) {
        for (int32_t index : held) {
            ports->Release(index);
        }
    }
}

// Null when the session has no stream of this type.
std::shared_ptr<NodeConnectionServer> ClientSession::StreamOf(RecordType type) const {
    std::lock_guard<std::mutex> lock(mLock);
    return mStreams[At(type)];
}

// A snapshot in creation order; the copies keep the streams alive even if End runs meanwhile.
std::vector<std::shared_ptr<NodeConnectionServer>> ClientSession::StreamsInOrder() const {
    std::lock_guard<std::mutex> lock(mLock);
    std::vector<std::shared_ptr<NodeConnectionServer>> streams;
    for (RecordType type : mStreamOrder) {
        streams.push_back(mStreams[At(type)]);
    }
    return streams;
}

// The open names of every stream type, each followed by a space; empty when nothing is open.
std::string ClientSession::ObjectNamesText() const {
    relay::SubscriptionIndex::SubscriberId subscriber;
    std::vector<RecordType> order;
    {
        std::lock_guard<std::mutex> lock(mLock);
        subscriber = mSubscriber;
        order = mStreamOrder;
    }
    std::string text;
    for (RecordType type : order) {
        for (const std::string& name : mServices.Index().OpenNames(subscriber, type)) {
            text += name + " ";
        }
    }
    return text;
}

// Counts every type ever created in this session, including streams the relay has closed.
int32_t ClientSession::StreamCount() const {
    std::lock_guard<std::mutex> lock(mLock);
    return static_cast<int32_t>(mStreamOrder.size());
}

std::vector<StreamStatistics> ClientSession::Statistics() const {
    relay::SubscriptionIndex::SubscriberId subscriber;
    {
        std::lock_guard<std::mutex> lock(mLock);
        subscriber = mSubscriber;
    }
    std::vector<StreamStatistics> statistics;
    for (const auto& stream : StreamsInOrder()) {
        StreamStatistics row = stream->GetStatistics();
        // A type name that is not found leaves the row's objects as GetStatistics filled them.
        if (const protocol::RecordTypeInfo* type = protocol::FindByTypeName(row.typeName)) {
            row.objects = mServices.Index().OpenNames(subscriber, type->type);
        }
        statistics.push_back(std::move(row));
    }
    return statistics;
}

}  // namespace router
