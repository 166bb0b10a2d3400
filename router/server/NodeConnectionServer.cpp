/*
 * Connects one outgoing TCP stream to a port the client listens on and feeds it the records the
 * subscription index delivers. InitializeClientStream resolves the host, accepts only the client's
 * own address (or loopback when none is set), connects within the connect time-out, then hands the
 * socket to a SocketWriter on the shared pool. From then on Deliver only enqueues onto that
 * writer. When the writer closes the stream it calls OnWriterClosed, which counts the close and
 * logs one line naming the last object seen. Counters turns the writer's byte counts into record
 * counts using the record size of the stream's type.
 */
#include "NodeConnectionServer.h"

#include "CommandText.h"
#include "PlenvarServerLogFile.h"
#include "platform/Resolve.h"
#include "platform/SocketError.h"
#include "protocol/RecordTypes.h"

#include <algorithm>

namespace router {

using LogFile = PlenvarServerLogFile;
using Closed = relay::CloseReason;

// A null budget is replaced by one of the stream's own, built from the options' queue bytes and
// seconds, so the stream is then limited alone instead of sharing the client's budget.
NodeConnectionServer::NodeConnectionServer(relay::WriterPool& writers, const relay::SubscriptionIndex& index,
                                           const ServerOptions& options, std::shared_ptr<relay::SendBudget> budget)
    : mWriters(writers),
      mIndex(index),
      mOptions(options),
      mBudget(budget ? std::move(budget)
                     : std::make_shared<relay::SendBudget>(options.queueBytes, options.queueSeconds)) {}

// The writer's close callback captures this object, so the writer is stopped here before the
// members it reaches are destroyed.
NodeConnectionServer::~NodeConnectionServer() {
    if (mWriter) {
        mWriter->Stop();
    }
}

// Every line carries the prefix set by SetLogPrefix, which is "Unknown ID" until then.
void NodeConnectionServer::Log(int32_t level, const std::string& message) const {
    ServerLog().WriteMessage(level, mLogPrefix + message);
}

bool NodeConnectionServer::InitializeClientStream(int32_t port, const std::string& host,
                                                  const std::string& typeName) {
    Log(LogFile::NOTICE, " - Initializing Client Stream.  Server: " + host + " Port Number: " + std::to_string(port) +
                         " Data Type: " + typeName);
    // A stream is initialized once; a second call changes nothing, not even the requested port,
    // and returns false.
    if (mInitialized) {
        Log(LogFile::WARNING, " - Unable to Initialize Client Stream, it has already been Initialize");
        return false;
    }
    // Stored before connecting so that GetRequestedPort reports it even when the attempt below
    // fails.
    mRequestedPort = port;
    // A failed attempt's socket closes when this local goes out of scope.
    platform::Socket socket;
    if (!ConnectTo(socket, port, host)) {
        Log(LogFile::ERROR, " - Unable to Initializing Client Stream");
        return false;
    }
    // Set before the writer starts: its close report reads them.
    mTypeName = typeName;
    const protocol::RecordTypeInfo* type = protocol::FindByTypeName(typeName);
    // An unknown type name leaves the record size at 0, so Counters then reports no records sent
    // and counts only refused records as missed.
    mRecordSize = type != nullptr ? static_cast<size_t>(type->recordSize) : 0;
    auto writer = std::make_unique<relay::SocketWriter>(
        mWriters, std::move(socket), mBudget, mOptions.sendTimeoutMs,
        [this](Closed reason, int socketError) { OnWriterClosed(reason, socketError); });
    // On a failed start the socket goes with the local writer and the type name reverts to
    // "Unknown", leaving the object uninitialized so a later call may try again.
    if (!writer->Start()) {
        mTypeName = "Unknown";
        Log(LogFile::ERROR, " - Unable to Initializing Client Stream");
        return false;
    }
    mWriter = std::move(writer);
    mPort = port;
    mClientHost = host;
    // Set last, so that CloseClientStream treats only a fully started stream as open.
    mInitialized = true;
    Log(LogFile::NOTICE, " - Client Stream Initialized Successfully.");
    return true;
}

// Only the first resolved IPv4 address is tried; each failure logs the text of the last socket
// error and leaves the socket for the caller's scope to close.
bool NodeConnectionServer::ConnectTo(platform::Socket& socket, int32_t port, const std::string& host) {
    Log(LogFile::NOTICE, " - Creating Server Socket");
    socket = platform::Socket::CreateTcp();
    if (!socket.IsValid()) {
        Log(LogFile::ERROR, " - " + CreateSocketErrorText());
        return false;
    }
    Log(LogFile::NOTICE, " - Server Socket created Successfully");
    Log(LogFile::NOTICE, " - Getting Server Information, Server Name: " + host);
    std::vector<sockaddr_in> addresses;
    if (platform::ResolveIPv4(host, addresses) != 0 || addresses.empty()) {
        Log(LogFile::ERROR, " - " + GetHostByNameErrorText());
        return false;
    }
    Log(LogFile::NOTICE, " - Server Information returned Successfully");
    sockaddr_in address = addresses.front();
    if (!AllowedTarget(address)) {
        return false;
    }
    Log(LogFile::NOTICE, " - Connecting To Server");
    // The cast truncates an out-of-range port (70000 becomes 4464), but the check below refuses
    // such a port before any bind or connect.
    address.sin_port = htons(static_cast<uint16_t>(port));
    // The range test comes first so a truncated port is never used; binding happens only when a
    // local address was set, with port 0 letting the system pick the port.
    if (port < 0 || port > 65535 || (mLocalAddress != 0 && !socket.Bind(mLocalAddress, 0)) ||
        !socket.Connect(address, mOptions.connectTimeoutMs)) {
        // An out-of-range port failed without any socket call, so the last error is set by hand to
        // give the log line a meaning.
        if (port < 0 || port > 65535) {
            platform::SetLastSocketError(platform::kWsaEaddrnotavail);
        }
        Log(LogFile::ERROR, " - " + ConnectErrorText());
        return false;
    }
    if (ConnectedToItself(socket)) {
        // Bound to the client's own address, a connect to a port nobody
        // listens on can meet itself when the system gives the socket that
        // very port: as good as refused.
        platform::SetLastSocketError(platform::kWsaEconnrefused);
        Log(LogFile::ERROR, " - " + ConnectErrorText());
        return false;
    }
    Log(LogFile::NOTICE, " - Connection To Server Was Successful");
    return true;
}

bool NodeConnectionServer::ConnectedToItself(const platform::Socket& socket) {
    sockaddr_in local{};
    sockaddr_in peer{};
    return socket.LocalAddress(local) && socket.PeerAddress(peer) && local.sin_addr.s_addr == peer.sin_addr.s_addr &&
           local.sin_port == peer.sin_port;
}

bool NodeConnectionServer::AllowedTarget(const sockaddr_in& address) {
    // Records go only where the client itself is: a client cannot make the
    // router push data at another host, or at the router's own ports.
    const uint32_t target = ntohl(address.sin_addr.s_addr);
    const bool allowed = mClientAddress != 0 ? target == mClientAddress : (target >> 24) == 127;
    if (!allowed) {
        // Kept so the caller can tell, through AddressRefused, a refused host from a network
        // failure.
        mAddressRefused = true;
        Log(LogFile::ERROR, " - Refused to connect a data stream to " + platform::DottedQuad(address) +
                                ", which is not the address the client connects from");
    }
    return allowed;
}

bool NodeConnectionServer::CloseClientStream() {
    Log(LogFile::NOTICE, " - Closing Client Stream for " + mTypeName + " data type");
    if (!mInitialized) {
        Log(LogFile::WARNING, " - Unable To Close Client Stream, Stream was not Initialized");
        return false;
    }
    Log(LogFile::NOTICE, " - Closing Stream Socket");
    // A repeated close skips Stop and CloseSocket and reports success; Stop comes before
    // CloseSocket so the writer stops using the socket first.
    if (!mConnectionClosed) {
        mConnectionClosed = true;
        mWriter->Stop();
        if (!mWriter->CloseSocket()) {
            Log(LogFile::ERROR, " - " + CloseSocketErrorText());
            return false;
        }
    }
    Log(LogFile::NOTICE, " - Client Stream Closed Successfully");
    return true;
}

void NodeConnectionServer::Deliver(const relay::RecordSlice& slice) {
    // The writer is thread-safe and refuses records once stopped, so this
    // may run while the owner closes the stream.
    if (!mWriter) {
        return;
    }
    // Stored only on a change, so a steady stream of one object costs no write per batch; relaxed
    // order suffices because only the close report reads it.
    if (slice.object != mLastObject.load(std::memory_order_relaxed)) {
        mLastObject.store(slice.object, std::memory_order_relaxed);
    }
    if (slice.object < 0) {
        // Only for a name the upstream list lacks, which real records do not carry.
        std::lock_guard<std::mutex> lock(mLastNameLock);
        mLastObjectName.assign(slice.name);
    }
    // A failed enqueue adds the slice's records to the refused count only when the relay itself
    // closed the stream; a failure for any other reason is not counted here.
    if (!mWriter->Enqueue(slice.bytes) && relay::ClosedByRelay(mWriter->Reason())) {
        mRecordsRefused.fetch_add(static_cast<uint64_t>(slice.records), std::memory_order_relaxed);
    }
}

std::string NodeConnectionServer::LastObjectName() const {
    const int32_t position = mLastObject.load(std::memory_order_relaxed);
    // A position is turned into a name by the index only now, at report time, so Deliver never
    // builds strings for known objects.
    if (position >= 0) {
        return mIndex.ObjectName(position);
    }
    std::lock_guard<std::mutex> lock(mLastNameLock);
    return mLastObjectName;
}

void NodeConnectionServer::OnWriterClosed(Closed reason, int socketError) {
    // Every close, whatever its reason, adds one to the shared totals when the options carry them.
    if (mOptions.totals) {
        mOptions.totals->streamsClosed.fetch_add(1, std::memory_order_relaxed);
    }
    const std::string objectName = LastObjectName();
    if (reason == Closed::Overflow) {
        Log(LogFile::ERROR, " - Object Name: " + objectName + " Error, the client is not reading its " + mTypeName +
                                " stream fast enough (more than " + std::to_string(mBudget->Limit()) +
                                " bytes waiting to be sent); the stream has been closed");
        return;
    }
    // The writer's error is made the last socket error again so that SendErrorText formats it.
    platform::SetLastSocketError(socketError);
    Log(LogFile::ERROR, " - Object Name: " + objectName + " " + SendErrorText());
}

relay::CloseReason NodeConnectionServer::Reason() const {
    // Before a stream is initialized there is no writer, and the reason is None.
    return mWriter ? mWriter->Reason() : relay::CloseReason::None;
}

relay::SinkCounters NodeConnectionServer::Counters() const {
    relay::SinkCounters sink;
    if (!mWriter) {
        return sink;
    }
    const relay::SocketWriter::Counters counters = mWriter->GetCounters();
    sink.bytesSent = counters.bytesSent;
    // Whole records only: with 24-byte records, 1000 bytes sent give 41 records.
    sink.recordsSent = mRecordSize > 0 ? counters.bytesSent / mRecordSize : 0;
    sink.bytesQueued = counters.bytesQueued;
    sink.writes = counters.writes;
    sink.queueBytes = counters.queuedBytes;
    sink.queueHighWater = counters.queueHighWater;
    sink.closed = counters.closed;
    // A record partly sent when the stream closed is lost as a whole.
    const uint64_t dropped = mRecordSize > 0 ? (counters.bytesDropped + mRecordSize - 1) / mRecordSize : 0;
    sink.recordsMissed = dropped + mRecordsRefused.load(std::memory_order_relaxed);
    return sink;
}

StreamStatistics NodeConnectionServer::GetStatistics() const { return StreamStatisticsOf(mTypeName, Counters()); }

}  // namespace router
