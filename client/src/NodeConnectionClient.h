#pragma once
// One data stream of the client: listens for the serving side's connection,
// receives whole records of one type on its own thread (mDmaProcessor),
// names each record from the object list and hands it to the application.
//
// Records leave by one path: each read is cut into runs of consecutive
// records of one object, and each run goes to the record callback
// (SetRecordCallback) in one call, and to the typed callback of the
// subclass (the per-type setters of the facade) one record per call.
//
// Stopping is bounded: CloseServerStream shuts the sockets down and waits at
// most 500 ms. A receiving thread still inside the application's callback
// after that finishes on its own; everything it still uses lives in a shared
// StreamState, and it reaches this object or the log only under that state's
// lock after checking that the stream has not been stopped.

#include "ClientLogFile.h"
#include "OpenCounts.h"
#include "StreamSocketErrors.h"

#include "Plenvar/PlenvarRecords.h"

#include "platform/BoundedThread.h"
#include "protocol/RecordTypes.h"
#include "platform/Socket.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Plenvar {

class NodeConnectionClient;

// Told, on the receiving thread, when a stream's data connection has ended
// (the serving side closed it, or receiving failed). Must only take note:
// the stream's life lock is held.
class StreamWatcher {
public:
    virtual void StreamEnded(NodeConnectionClient& stream, uint64_t life, const std::wstring& why) = 0;

protected:
    ~StreamWatcher() = default;
};

class NodeConnectionClient {
public:
    virtual ~NodeConnectionClient();
    NodeConnectionClient(const NodeConnectionClient&) = delete;
    NodeConnectionClient& operator=(const NodeConnectionClient&) = delete;

    // Keeps, in order, the names whose type the stream's records are
    // numbered in, with their positions in the whole list.
    void UpdateObjectNames(const std::vector<std::wstring>& names, const std::vector<std::wstring>& types);

    // The record path of every type: runs of records with their object's
    // name and position in the list (-1: none). A null callback switches it
    // off; the context is passed as given. Swapped as one pair.
    void SetRecordCallback(RecordCallbackPtr callback, void* context);

    // Listens on 0.0.0.0:port and starts the receiving thread. With a
    // serverAddress (IPv4, host byte order) only a connection from that
    // address is taken: any other is closed with an ERROR line and the
    // stream goes on listening, so no other program on the network can feed
    // records in by connecting first.
    bool InitServerStream(int port, std::optional<uint32_t> serverAddress = std::nullopt);
    // Starts the receiving thread on a data connection that is already open
    // (for example one end of a local socket pair) instead of listening.
    bool StartOnConnection(platform::Socket connected);
    // Why the last InitServerStream failed ("cannot listen on port ...").
    std::wstring SetUpFailure() const;

    // --- The data connection's life ---
    // Set before the stream is started; told of every data connection that
    // ends while the stream runs.
    void SetWatcher(StreamWatcher* watcher) { mWatcher = watcher; }
    // Counts the starts: a watcher's notice names the start it is about.
    uint64_t Life() const;
    // Waits until the serving side's connection has been taken, the stream
    // has been stopped, or the deadline: true for a taken connection.
    bool WaitAccepted(std::chrono::steady_clock::time_point deadline) const;
    // Why a connection was turned away while the stream waited for the
    // server's (empty when none was).
    std::wstring Refusal() const;
    // Always true.
    bool AddStreamObject(const std::wstring& objectName);
    // True only when the object's count reached 0 and it was removed.
    bool RemoveStreamObject(const std::wstring& objectName);
    // Stops the receiving thread (at most 500 ms) and closes the sockets.
    void CloseServerStream();
    // True when the serving side's connection was accepted and has ended
    // since (closed or failed): no more records arrive until the stream is
    // started again.
    bool StreamEnded() const;

    protocol::RecordType StreamRecordType() const { return mInfo.type; }
    int PortNumber() const { return mPortNumber; }
    int RecordSize() const { return mRecordSize; }
    const std::wstring& StreamType() const { return mStreamType; }
    // How many times the object is open on this stream (0: not listed).
    int StreamObjectCount(const std::wstring& objectName) const;
    std::vector<std::wstring> StreamObjects() const;
    std::vector<std::wstring> ChannelObjectNames() const;

protected:
    NodeConnectionClient(ClientLogFile* logFile, const protocol::RecordTypeInfo& info);

    // A typed callback, stored without its type: `adapter` (the subclass's)
    // turns it back and calls it once per record of a run, until `stopped`
    // says the stream was closed (a closed stream calls nobody again).
    using AnyCallback = void (*)();
    using TypedAdapter = void (*)(AnyCallback callback, void* context, unsigned char* records, int count,
                                  const wchar_t* objectName, const std::atomic<bool>& stopped);
    // Callback and context are swapped as one pair; a null callback or
    // context switches the typed delivery off.
    void SetTypedCallback(TypedAdapter adapter, AnyCallback callback, void* context);

    void WriteLog(unsigned int level, const std::wstring& message) const;

    const protocol::RecordTypeInfo& mInfo;
    const int mRecordSize;
    const std::wstring mStreamType;
    ClientLogFile* const mLogFile;

private:
    struct StreamState;
    // An object a record's index selects: its name and its position in the
    // whole object list.
    struct ChannelObject {
        std::wstring name;
        int32_t objectIndex = -1;
    };
    using Channel = std::vector<ChannelObject>;
    // Where a run of records goes, copied as one under mLock.
    struct Routes {
        RecordCallbackPtr record = nullptr;
        void* recordContext = nullptr;
        TypedAdapter adapter = nullptr;
        AnyCallback typed = nullptr;
        void* typedContext = nullptr;

        bool Any() const { return record != nullptr || (typed != nullptr && typedContext != nullptr); }
    };
    struct Run {
        size_t offset;
        int count;
        const ChannelObject* object;
    };

    // Logs a failed set-up step and keeps its reason for SetUpFailure().
    bool SetUpFailed(StreamSocketCall call, int errorCode, int port);
    bool CreateSocket(StreamState& state);
    bool BindSocket(StreamState& state, int port);
    bool ListenToSocket(StreamState& state);
    bool CreateRecieveBuffer(StreamState& state);
    bool StartThread(bool acceptFirst);
    void CloseSockets(StreamState& state);
    // The close's log lines for how the receiving thread ended.
    void LogThreadEnd(bool ended);
    void ProcessCloseError(int errorCode);
    std::wstring ObjectOfStream(const std::wstring& objectName) const;

    static void StreamThread(const std::shared_ptr<StreamState>& state, bool acceptFirst);
    static bool AcceptClientSocket(StreamState& state);
    static bool FromServer(StreamState& state, const platform::Socket& accepted);
    // Reads what has arrived and delivers every whole record in it.
    static bool RecieveData(StreamState& state);
    static bool ReceiveMore(StreamState& state);
    // Delivers the first `bytes` (whole records) of the buffer, run by run.
    static bool ExecuteCallback(StreamState& state, size_t bytes);
    // Under the state lock: the runs of those records, each record named by
    // its index (one with an index past the list is logged and dropped).
    void CutIntoRuns(StreamState& state, size_t bytes);
    static void Deliver(const Routes& routes, const StreamState& state, unsigned char* records, int count,
                        const ChannelObject& object);
    void ProcessRecieveError(int errorCode);
    // Runs f(*owner) under the state lock unless the stream has been stopped.
    template <class F>
    static bool WithOwner(StreamState& state, F&& f);

    // Guards mChannel and mRoutes.
    mutable std::mutex mLock;
    // Replaced whole on an update, so a receiving thread keeps the list it
    // named a read by until it has delivered it.
    std::shared_ptr<const Channel> mChannel = std::make_shared<Channel>();
    Routes mRoutes;

    // Guards mState, mSetUpFailure and mLife: the receiving thread's start
    // and stop run under the client's lock, but waits and queries may come
    // from elsewhere.
    mutable std::mutex mStateLock;
    std::shared_ptr<StreamState> mState;
    std::wstring mSetUpFailure;
    uint64_t mLife = 0;
    StreamWatcher* mWatcher = nullptr;
    int mPortNumber = 0;
    int mRecvBufferSize = 0;
    mutable std::mutex mObjectsLock;
    OpenCounts mOpenCounts;
    platform::BoundedThread mDmaProcessor;
};

}  // namespace Plenvar
