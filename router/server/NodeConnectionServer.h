#pragma once
// One outgoing data stream to a client: connects to the port the client
// listens on and sends the record batches of the objects the client opened.
// Batches are queued and written by the stream's own writer, so the relay
// never waits on the client; a client that falls too far behind, or whose
// connection makes no progress for the send time-out, has the stream closed
// (one ERROR line) and skipped from then on.

#include "PlenvarServerBase.h"
#include "RecordBatch.h"
#include "ServerOptions.h"
#include "relay/SendBudget.h"
#include "platform/Socket.h"
#include "relay/SocketWriter.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace router {

class NodeConnectionServer : public PlenvarServerBase {
public:
    // budget: what the client may have queued across all of its streams;
    // null gives the stream a budget of its own.
    explicit NodeConnectionServer(const ServerOptions& options = {},
                                  std::shared_ptr<relay::SendBudget> budget = nullptr);
    ~NodeConnectionServer() override;
    NodeConnectionServer(const NodeConnectionServer&) = delete;
    NodeConnectionServer& operator=(const NodeConnectionServer&) = delete;

    void SetLogPrefix(const std::string& prefix) { mLogPrefix = prefix; }

    // The only address (host byte order) the stream may connect to: the one
    // the client's message connection comes from; 0 allows loopback only.
    // Set before InitializeClientStream.
    void SetClientAddress(uint32_t address) { mClientAddress = address; }
    bool InitializeClientStream(int32_t port, const std::string& host, const std::string& typeName);
    // True when InitializeClientStream refused the host as not the client's.
    bool AddressRefused() const { return mAddressRefused; }
    bool CloseClientStream();
    bool AddObject(const std::string& name);
    bool RemoveObject(const std::string& name);
    // removedName: the name as it was added (the letter case may differ).
    bool RemoveObject(const std::string& name, std::string& removedName);
    // Queues the batch for the client when its object is open. False when
    // it is not, or the stream is not (or no longer) connected.
    bool SendRecords(const std::string& objectName, const void* data, int32_t byteCount);
    bool SendRecords(const std::string& objectName, RecordBatch& batch);

    // What the stream has carried so far; read without holding it up.
    StreamStatistics GetStatistics() const;

    // The owner calls these (and the operations above except the object
    // list ones) under its stream-list lock.
    const std::string& GetTypeName() const { return mTypeName; }
    int32_t GetPort() const { return mPort; }
    // The port the client asked for, kept also when connecting failed, so
    // that its port index can go back to the table.
    int32_t GetRequestedPort() const { return mRequestedPort; }

    std::vector<std::string> GetObjectNames() const;

private:
    void Log(int32_t level, const std::string& message) const;
    bool ConnectTo(platform::Socket& socket, int32_t port, const std::string& host);
    bool AllowedTarget(const sockaddr_in& address);
    bool HasObjectLocked(const std::string& name) const;
    bool TakesObject(const std::string& objectName);
    void OnWriterClosed(relay::CloseReason reason, int socketError);

    std::vector<std::string> mObjectNames;
    // The object of the latest batch queued, for the line that reports a close.
    std::string mLastObjectName;
    std::shared_ptr<relay::SendBudget> mBudget;
    std::unique_ptr<relay::SocketWriter> mWriter;
    int32_t mPort = -1;
    std::string mClientHost = "Unknown";
    std::string mTypeName = "Unknown";
    bool mInitialized = false;
    std::string mLogPrefix = "Unknown ID";
    mutable std::mutex mObjectListLock;

    ServerOptions mOptions;
    int32_t mRequestedPort = -1;
    bool mConnectionClosed = false;
    size_t mRecordSize = 0;
    uint32_t mClientAddress = 0;
    bool mAddressRefused = false;
};

}  // namespace router
