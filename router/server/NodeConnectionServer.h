#pragma once
// One outgoing data stream to a client: connects to the port the client
// listens on and, as a sink of the subscription index, takes the records of
// the objects the client opened on it. Records are queued and written by the
// writer pool, so the relay never waits on the client; a client that falls
// too far behind, or whose connection takes nothing for the send time-out,
// has the stream closed (one ERROR line), and the records it would have had
// from then on are counted.

#include "PlenvarServerBase.h"
#include "ServerOptions.h"

#include "relay/SendBudget.h"
#include "relay/Sink.h"
#include "relay/SocketWriter.h"
#include "relay/SubscriptionIndex.h"
#include "relay/WriterPool.h"

#include "platform/Socket.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace router {

class NodeConnectionServer : public PlenvarServerBase, public relay::Sink {
public:
    // budget: what the client may have queued across all of its streams.
    // index: names the object of the line that reports a close.
    NodeConnectionServer(relay::WriterPool& writers, const relay::SubscriptionIndex& index,
                         const ServerOptions& options, std::shared_ptr<relay::SendBudget> budget);
    ~NodeConnectionServer() override;
    NodeConnectionServer(const NodeConnectionServer&) = delete;
    NodeConnectionServer& operator=(const NodeConnectionServer&) = delete;

    void SetLogPrefix(const std::string& prefix) { mLogPrefix = prefix; }

    // The only address (host byte order) the stream may connect to: the one
    // the client's message connection comes from; 0 allows loopback only.
    // Set before InitializeClientStream.
    void SetClientAddress(uint32_t address) { mClientAddress = address; }
    // The router's address the client reached (host byte order): the
    // stream leaves from it, since the client takes data connections only
    // from its server's address. 0: the system picks. Set before
    // InitializeClientStream.
    void SetLocalAddress(uint32_t address) { mLocalAddress = address; }
    bool InitializeClientStream(int32_t port, const std::string& host, const std::string& typeName);
    // True when InitializeClientStream refused the host as not the client's.
    bool AddressRefused() const { return mAddressRefused; }
    bool CloseClientStream();

    void Deliver(const relay::RecordSlice& slice) override;
    relay::SinkCounters Counters() const override;
    relay::CloseReason Reason() const;

    // What the stream has carried so far (without its objects, which the
    // index keeps); read without holding it up.
    StreamStatistics GetStatistics() const;

    const std::string& GetTypeName() const { return mTypeName; }
    int32_t GetPort() const { return mPort; }
    // The port the client asked for, kept also when connecting failed.
    int32_t GetRequestedPort() const { return mRequestedPort; }

private:
    void Log(int32_t level, const std::string& message) const;
    bool ConnectTo(platform::Socket& socket, int32_t port, const std::string& host);
    bool AllowedTarget(const sockaddr_in& address);
    static bool ConnectedToItself(const platform::Socket& socket);
    void OnWriterClosed(relay::CloseReason reason, int socketError);
    std::string LastObjectName() const;

    relay::WriterPool& mWriters;
    const relay::SubscriptionIndex& mIndex;
    const ServerOptions mOptions;
    std::shared_ptr<relay::SendBudget> mBudget;
    std::unique_ptr<relay::SocketWriter> mWriter;
    int32_t mPort = -1;
    std::string mClientHost = "Unknown";
    std::string mTypeName = "Unknown";
    bool mInitialized = false;
    std::string mLogPrefix = "Unknown ID";
    int32_t mRequestedPort = -1;
    bool mConnectionClosed = false;
    size_t mRecordSize = 0;
    uint32_t mClientAddress = 0;
    uint32_t mLocalAddress = 0;
    bool mAddressRefused = false;

    // The object of the latest records taken, for the line that reports a
    // close: its position in the upstream list, or its name when the list
    // does not have it.
    std::atomic<int32_t> mLastObject{-1};
    mutable std::mutex mLastNameLock;
    std::string mLastObjectName;
    // Records offered after the relay closed the stream.
    std::atomic<uint64_t> mRecordsRefused{0};
};

}  // namespace router
