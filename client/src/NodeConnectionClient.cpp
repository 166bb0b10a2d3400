/*
 * Runs one data stream of the client. It either listens on a port and accepts one data connection,
 * only from the server's address when one is given, or takes a socket that is already connected. A
 * background thread then reads bytes, cuts them into whole records, groups neighbouring records of
 * the same object into runs, and hands each run to the record and typed routes. All the thread
 * touches lives in a shared StreamState; CloseServerStream detaches it, marks it stopped and shuts
 * its sockets down, and the thread reaches its owner only through WithOwner. Record names come
 * from a Channel snapshot that UpdateObjectNames replaces, while open counts per object are kept
 * apart under mObjectsLock.
 */
#include "NodeConnectionClient.h"

#include "StreamSocketErrors.h"

#include "platform/Latin1.h"
#include "platform/Resolve.h"
#include "platform/Socket.h"
#include "platform/SocketError.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <new>

namespace Plenvar {

// Everything the receiving thread touches. The thread holds its own
// reference, so a thread let go by CloseServerStream never uses freed memory.
struct NodeConnectionClient::StreamState {
    explicit StreamState(NodeConnectionClient* streamOwner) : owner(streamOwner) {}

    // Held while the thread uses owner (and through it the log); stopped is
    // set under it, after which owner is never used again.
    std::mutex lifeLock;
    // Told (under lifeLock) when the connection is taken or the stream stops.
    std::condition_variable changed;
    // Used only inside WithOwner, so it is never touched after stopped has been set.
    NodeConnectionClient* const owner;
    // The start number taken from mLife. The StreamEnded notice carries it, so a notice from an
    // earlier start can be told apart from the current one.
    uint64_t life = 0;
    // Set once, by CloseServerStream, under lifeLock.
    std::atomic<bool> stopped{false};
    // The serving side's connection has been taken.
    std::atomic<bool> accepted{false};
    // The serving side's connection came and has gone again.
    std::atomic<bool> ended{false};
    // Under lifeLock: why a connection was turned away while waiting.
    std::wstring refusal;
    // Set by the receiving thread alone: why the connection ended.
    std::wstring endReason;

    // The only peer a data connection is taken from; none: any.
    std::optional<uint32_t> serverAddress;
    // Stays invalid for a stream started by StartOnConnection.
    platform::Socket listenSocket;
    platform::Socket dataSocket;
    // Unfilled at allocation: only bytes that arrived are ever handed out.
    std::unique_ptr<unsigned char[]> buffer;
    size_t bufferSize = 0;
    // Bytes of the buffer that arrived and are not yet delivered.
    size_t held = 0;
    // Copied here so that the thread never has to read the owner's record size.
    size_t recordSize = 0;
    protocol::RecordType type = protocol::RecordType::SE;
    // The runs of the read being delivered, and the object list they point
    // into (kept alive until they are delivered).
    std::vector<Run> runs;
    std::shared_ptr<const Channel> channel;
};

namespace {
// How long CloseServerStream waits for the thread before it lets the thread go.
constexpr std::chrono::milliseconds kStopWait{500};
constexpr int kReceiveBytes = 256 * 1024;
}

// Only copies the type's description. Sockets, buffer and thread come later, from InitServerStream
// or StartOnConnection.
NodeConnectionClient::NodeConnectionClient(ClientLogFile* logFile, const protocol::RecordTypeInfo& info)
    : mInfo(info), mRecordSize(info.recordSize), mStreamType(info.streamName), mLogFile(logFile) {}

NodeConnectionClient::~NodeConnectionClient() { CloseServerStream(); }

void NodeConnectionClient::WriteLog(unsigned int level, const std::wstring& message) const {
    if (mLogFile != nullptr) {
        mLogFile->WriteEntry(level, message);
    }
}

// Runs f on the owner under lifeLock, but only while the stream is not stopped, and returns
// whether it ran. CloseServerStream sets stopped under the same lock, so once that step is done no
// f is running and none can start.
template <class F>
bool NodeConnectionClient::WithOwner(StreamState& state, F&& f) {
    std::lock_guard<std::mutex> lock(state.lifeLock);
    if (state.stopped.load()) {
        return false;
    }
    f(*state.owner);
    return true;
}

// ---- start-up ----

bool NodeConnectionClient::InitServerStream(int port, std::optional<uint32_t> serverAddress) {
    // A stream that still listens is stopped before it is started anew.
    CloseServerStream();
    // Each start gets a fresh state. A thread from an earlier start keeps its own state and never
    // sees this one.
    auto state = std::make_shared<StreamState>(this);
    state->serverAddress = serverAddress;
    {
        std::lock_guard<std::mutex> lock(mStateLock);
        // Lives count up: the first start gets 1, a restart gets 2, and so on.
        state->life = ++mLife;
        mState = state;
        mSetUpFailure.clear();
    }
    // Each step logs its own failure, and the first three also record it through SetUpFailed. The
    // half-built state stays as mState until the next CloseServerStream.
    if (!CreateSocket(*state) || !BindSocket(*state, port) || !ListenToSocket(*state) || !CreateRecieveBuffer(*state)) {
        return false;
    }
    // Port 0: the one the system picked.
    sockaddr_in bound{};
    // When binding to port 0 picks, for example, 50123, mPortNumber becomes 50123. If the bound
    // address cannot be read, it stays 0.
    mPortNumber = port == 0 && state->listenSocket.LocalAddress(bound) ? ntohs(bound.sin_port) : port;
    return StartThread(true);
}

// No listening here: accepted is already true, so WaitAccepted returns at once and the thread
// starts straight at receiving.
bool NodeConnectionClient::StartOnConnection(platform::Socket connected) {
    CloseServerStream();
    auto state = std::make_shared<StreamState>(this);
    state->dataSocket = std::move(connected);
    state->accepted = true;
    {
        std::lock_guard<std::mutex> lock(mStateLock);
        state->life = ++mLife;
        mState = state;
    }
    if (!CreateRecieveBuffer(*state)) {
        return false;
    }
    mPortNumber = 0;
    return StartThread(false);
}

// Always returns false, so that a set-up step can end with it. The reason kept here is what
// SetUpFailure() returns.
bool NodeConnectionClient::SetUpFailed(StreamSocketCall call, int errorCode, int port) {
    WriteLog(ClientLogFile::ERROR, StreamSocketErrorLine(call, errorCode, mStreamType));
    std::lock_guard<std::mutex> lock(mStateLock);
    mSetUpFailure = L"cannot listen on port " + std::to_wstring(port) + L": " + StreamSocketErrorReason(call, errorCode);
    return false;
}

std::wstring NodeConnectionClient::SetUpFailure() const {
    std::lock_guard<std::mutex> lock(mStateLock);
    return mSetUpFailure;
}

bool NodeConnectionClient::CreateSocket(StreamState& state) {
    state.listenSocket = platform::Socket::CreateTcp();
    if (!state.listenSocket.IsValid()) {
        return SetUpFailed(StreamSocketCall::CreateSocket, platform::LastSocketError(), 0);
    }
    return true;
}

bool NodeConnectionClient::BindSocket(StreamState& state, int port) {
    // The server may hand out the port of a stream that closed moments ago,
    // whose connection still lingers in TIME_WAIT.
    state.listenSocket.SetReuseAddress(true);
    if (!state.listenSocket.Bind(0, static_cast<uint16_t>(port))) {
        return SetUpFailed(StreamSocketCall::BindSocket, platform::LastSocketError(), port);
    }
    return true;
}

bool NodeConnectionClient::ListenToSocket(StreamState& state) {
    if (!state.listenSocket.Listen(2)) {
        return SetUpFailed(StreamSocketCall::ListenToSocket, platform::LastSocketError(), 0);
    }
    return true;
}

bool NodeConnectionClient::CreateRecieveBuffer(StreamState& state) {
    // Room for many whole records, so that one read takes all that has
    // arrived; never less than one record.
    mRecvBufferSize = std::max(mRecordSize, kReceiveBytes / mRecordSize * mRecordSize);
    state.recordSize = static_cast<size_t>(mRecordSize);
    state.type = mInfo.type;
    state.held = 0;
    try {
        // new throws std::bad_alloc on failure instead of returning null, hence the catch.
        state.buffer.reset(new unsigned char[static_cast<size_t>(mRecvBufferSize)]);
        state.bufferSize = static_cast<size_t>(mRecvBufferSize);
    } catch (const std::bad_alloc&) {
        WriteLog(ClientLogFile::ERROR,
                 L"NodeConnectionClient::CreateRecieveBuffer() - Error memory allocating failed, a null value was "
                 L"returned.  mRecvBufferSize: " +
                     std::to_wstring(mRecvBufferSize) + L", mStreamType: " + mStreamType);
        return false;
    }
    return true;
}

bool NodeConnectionClient::StartThread(bool acceptFirst) {
    std::shared_ptr<StreamState> state;
    {
        std::lock_guard<std::mutex> lock(mStateLock);
        state = mState;
    }
    // The lambda holds its own shared_ptr, so the state outlives a CloseServerStream that lets the
    // thread go.
    if (!mDmaProcessor.Start([state, acceptFirst] { StreamThread(state, acceptFirst); }, true)) {
        WriteLog(ClientLogFile::ERROR,
                 L"NodeConnectionClient::InitServerStream() - Error, unable to create message processing thread.  "
                 L"mStreamType: " +
                     mStreamType);
        return false;
    }
    return true;
}

// ---- the receiving thread ----

void NodeConnectionClient::StreamThread(const std::shared_ptr<StreamState>& state, bool acceptFirst) {
    // When the accept fails, the thread ends without setting ended and without telling the
    // watcher.
    if (acceptFirst && !AcceptClientSocket(*state)) {
        return;
    }
    while (RecieveData(*state)) {
    }
    // Set before the notice, so StreamEnded() is already true when the watcher hears of it.
    state->ended = true;
    // The watcher hears of the end only while the stream is not stopped, so a stop through
    // CloseServerStream raises no StreamEnded notice.
    WithOwner(*state, [&state](NodeConnectionClient& owner) {
        if (owner.mWatcher != nullptr) {
            owner.mWatcher->StreamEnded(owner, state->life, state->endReason);
        }
    });
}

// True only for a connection that ended on its own, not for one that was stopped.
bool NodeConnectionClient::StreamEnded() const {
    std::lock_guard<std::mutex> lock(mStateLock);
    return mState && mState->ended.load() && !mState->stopped.load();
}

uint64_t NodeConnectionClient::Life() const {
    std::lock_guard<std::mutex> lock(mStateLock);
    return mLife;
}

// Returns false when there is no stream, when it was stopped, or when the deadline passed first.
// accepted is set under lifeLock before the notify, so a wake-up cannot be missed between the
// check and the wait.
bool NodeConnectionClient::WaitAccepted(std::chrono::steady_clock::time_point deadline) const {
    std::shared_ptr<StreamState> state;
    {
        std::lock_guard<std::mutex> lock(mStateLock);
        state = mState;
    }
    if (!state) {
        return false;
    }
    std::unique_lock<std::mutex> lock(state->lifeLock);
    state->changed.wait_until(lock, deadline, [&state] { return state->accepted.load() || state->stopped.load(); });
    return state->accepted.load() && !state->stopped.load();
}

// The reason the last connection was turned away; empty when there is no stream or nothing was
// refused.
std::wstring NodeConnectionClient::Refusal() const {
    std::shared_ptr<StreamState> state;
    {
        std::lock_guard<std::mutex> lock(mStateLock);
        state = mState;
    }
    if (!state) {
        return {};
    }
    std::lock_guard<std::mutex> lock(state->lifeLock);
    return state->refusal;
}

bool NodeConnectionClient::AcceptClientSocket(StreamState& state) {
    // A connection from another address is turned away, and the loop accepts again until the
    // server's own connection arrives or accept fails.
    for (;;) {
        platform::Socket accepted = state.listenSocket.Accept();
        // Accept also fails once CloseServerStream has shut the listening socket down.
        if (!accepted.IsValid()) {
            int code = platform::LastSocketError();
            WithOwner(state, [code](NodeConnectionClient& owner) {
                owner.WriteLog(ClientLogFile::ERROR,
                               StreamSocketErrorLine(StreamSocketCall::AcceptClientSocket, code, owner.mStreamType));
            });
            return false;
        }
        if (FromServer(state, accepted)) {
            // The socket is stored before accepted is set, so whoever sees accepted also finds
            // dataSocket in place.
            state.dataSocket = std::move(accepted);
            {
                std::lock_guard<std::mutex> lock(state.lifeLock);
                state.accepted = true;
            }
            state.changed.notify_all();
            // A stop that came just before the socket was stored could not shut it down.
            return !state.stopped.load();
        }
    }
}

bool NodeConnectionClient::FromServer(StreamState& state, const platform::Socket& accepted) {
    // With no server address, every peer is taken.
    if (!state.serverAddress) {
        return true;
    }
    sockaddr_in peer{};
    const bool known = accepted.PeerAddress(peer);
    // serverAddress is in host byte order, hence ntohl on the peer's address.
    if (known && ntohl(peer.sin_addr.s_addr) == *state.serverAddress) {
        return true;
    }
    const std::wstring from = known ? platform::Latin1ToWide(platform::DottedQuad(peer)) : L"an unknown address";
    const std::wstring server =
        platform::Latin1ToWide(platform::DottedQuad(platform::MakeAddress(*state.serverAddress, 0)));
    WithOwner(state, [&](NodeConnectionClient& owner) {
        owner.WriteLog(ClientLogFile::ERROR, L"NodeConnectionClient::AcceptClientSocket() - Error, refused a data "
                                             L"connection from " +
                                                 from + L", only the server at " + server +
                                                 L" may connect.  mStreamType: " + owner.mStreamType);
        // Written inside WithOwner, under lifeLock, which is also where Refusal() reads it.
        state.refusal = L"refused a data connection from " + from + L": only the server at " + server +
                        L" may connect";
    });
    return false;
}

bool NodeConnectionClient::ReceiveMore(StreamState& state) {
    // Reads into the room after the bytes still held from the last read, up to the end of the
    // buffer.
    long n = state.dataSocket.Recv(state.buffer.get() + state.held, state.bufferSize - state.held);
    // A receive of 0 bytes is the peer's orderly close.
    if (n == 0) {
        state.endReason = L"the server closed the data connection";
        WithOwner(state, [](NodeConnectionClient& owner) {
            owner.WriteLog(ClientLogFile::NOTICE,
                           L"NodeConnectionClient::RecieveData() - Attempt to recieve data has failed, socket "
                           L"has been closed gracefully.  mStreamType: " +
                               owner.mStreamType);
        });
        return false;
    }
    if (n < 0) {
        int code = platform::LastSocketError();
        // Written by this thread alone, before the watcher that reads it is called from this same
        // thread.
        state.endReason = L"receiving failed: " + StreamSocketErrorReason(StreamSocketCall::ProcessRecieveError, code);
        WithOwner(state, [code](NodeConnectionClient& owner) { owner.ProcessRecieveError(code); });
        return false;
    }
    state.held += static_cast<size_t>(n);
    return true;
}

bool NodeConnectionClient::RecieveData(StreamState& state) {
    // One read takes whatever has arrived, up to the whole buffer; every
    // whole record in it is delivered in order, and the start of a record
    // cut by the read waits at the front of the buffer for its remainder.
    if (!ReceiveMore(state)) {
        return false;
    }
    // With 48-byte records and 100 bytes held: whole = 96, so two records are delivered and 4
    // bytes move to the front. With 40 bytes held, whole is 0 and the read waits for more.
    const size_t whole = state.held / state.recordSize * state.recordSize;
    if (whole == 0) {
        return true;
    }
    if (!ExecuteCallback(state, whole)) {
        return false;
    }
    // The source and destination may overlap, hence memmove and not memcpy.
    std::memmove(state.buffer.get(), state.buffer.get() + whole, state.held - whole);
    state.held -= whole;
    return true;
}

bool NodeConnectionClient::ExecuteCallback(StreamState& state, size_t bytes) {
    // Fails only when the stream was stopped. The thread then ends without delivering.
    if (!WithOwner(state, [&state, bytes](NodeConnectionClient& owner) { owner.CutIntoRuns(state, bytes); })) {
        return false;
    }
    for (const Run& run : state.runs) {
        // The routes are taken anew for every run: once a setter has
        // returned, no record goes to what it replaced.
        Routes routes;
        // Each copy is made under the owner's mLock, the same lock the setters take.
        const bool running = WithOwner(state, [&routes](NodeConnectionClient& owner) {
            std::lock_guard<std::mutex> lock(owner.mLock);
            routes = owner.mRoutes;
        });
        if (!running) {
            return false;
        }
        // Outside every lock: the application may take as long as it likes.
        Deliver(routes, state, state.buffer.get() + run.offset, run.count, *run.object);
    }
    return true;
}

void NodeConnectionClient::CutIntoRuns(StreamState& state, size_t bytes) {
    // When there are no routes, no runs are made. The whole records are still dropped from the
    // buffer by RecieveData.
    state.runs.clear();
    {
        std::lock_guard<std::mutex> lock(mLock);
        if (!mRoutes.Any()) {
            // Nobody takes the records: they are not even named.
            return;
        }
        // This read keeps the snapshot it started with, even if UpdateObjectNames replaces
        // mChannel meanwhile. The state holds it until the runs are delivered.
        state.channel = mChannel;
    }
    // Stands for records that have no object in the channel.
    static const ChannelObject kNoObject;
    const Channel& channel = *state.channel;
    for (size_t offset = 0; offset < bytes; offset += state.recordSize) {
        const ChannelObject* object = &kNoObject;
        // A null badIndexText marks a type whose records carry no object index.
        if (mInfo.badIndexText == nullptr) {
            // Records without index belong to the first object.
            object = channel.empty() ? &kNoObject : &channel.front();
        } else {
            const uint32_t index = protocol::ReadIndex(mInfo, state.buffer.get() + offset);
            // An out-of-range record is logged and skipped, and it splits the run. Records at
            // offsets 0, 48 and 96 with indexes 0, 9 and 0 in a one-object channel give two runs:
            // {0, 1} and {96, 1}.
            if (index >= channel.size()) {
                WriteLog(ClientLogFile::ERROR, mInfo.badIndexText + std::to_wstring(index));
                continue;
            }
            object = &channel[index];
        }
        Run* last = state.runs.empty() ? nullptr : &state.runs.back();
        // A run grows only when the record has the same object and directly follows the run's last
        // record in the buffer.
        if (last != nullptr && last->object == object &&
            last->offset + static_cast<size_t>(last->count) * state.recordSize == offset) {
            ++last->count;
        } else {
            state.runs.push_back({offset, 1, object});
        }
    }
}

void NodeConnectionClient::Deliver(const Routes& routes, const StreamState& state, unsigned char* records, int count,
                                   const ChannelObject& object) {
    if (routes.record != nullptr) {
        routes.record(routes.recordContext, static_cast<int32_t>(state.type), records, count, object.name.c_str(),
                      object.objectIndex);
    }
    // The typed route needs its adapter, callback and context all set, and it is skipped once the
    // stream is stopped. It also gets stopped itself, so it can react to a stop during delivery.
    if (routes.adapter != nullptr && routes.typed != nullptr && routes.typedContext != nullptr &&
        !state.stopped.load()) {
        routes.adapter(routes.typed, routes.typedContext, records, count, object.name.c_str(), state.stopped);
    }
}

void NodeConnectionClient::ProcessRecieveError(int errorCode) {
    WriteLog(ClientLogFile::ERROR, StreamSocketErrorLine(StreamSocketCall::ProcessRecieveError, errorCode, mStreamType));
}

// ---- record naming and routes ----

void NodeConnectionClient::UpdateObjectNames(const std::vector<std::wstring>& names,
                                             const std::vector<std::wstring>& types) {
    // An object's position i in the full lists becomes its objectIndex, and only objects whose
    // type counts on this stream enter the channel. For names A, B, C with types X, Y, X, a stream
    // counting X gets [A(0), C(2)], so record index 1 names C with objectIndex 2.
    auto channel = std::make_shared<Channel>();
    // When the lists differ in length, the extra entries of the longer one are ignored.
    for (size_t i = 0; i < names.size() && i < types.size(); ++i) {
        if (protocol::IndexCountsIn(mInfo, types[i])) {
            channel->push_back({names[i], static_cast<int32_t>(i)});
        }
    }
    // The new snapshot replaces the old one at once; a read already holding the old one keeps it.
    std::lock_guard<std::mutex> lock(mLock);
    mChannel = std::move(channel);
}

std::vector<std::wstring> NodeConnectionClient::ChannelObjectNames() const {
    std::shared_ptr<const Channel> channel;
    {
        std::lock_guard<std::mutex> lock(mLock);
        channel = mChannel;
    }
    std::vector<std::wstring> names;
    for (const ChannelObject& object : *channel) {
        names.push_back(object.name);
    }
    return names;
}

void NodeConnectionClient::SetRecordCallback(RecordCallbackPtr callback, void* context) {
    std::lock_guard<std::mutex> lock(mLock);
    mRoutes.record = callback;
    mRoutes.recordContext = context;
}

// Takes effect for the next run delivered, because ExecuteCallback copies the routes anew for each
// run.
void NodeConnectionClient::SetTypedCallback(TypedAdapter adapter, AnyCallback callback, void* context) {
    std::lock_guard<std::mutex> lock(mLock);
    mRoutes.adapter = adapter;
    mRoutes.typed = callback;
    mRoutes.typedContext = context;
}

// ---- open counts ----

// The end of an open-count line: the object's name and the stream's type.
std::wstring NodeConnectionClient::ObjectOfStream(const std::wstring& objectName) const {
    return ClientLogFile::Excerpt(objectName) + L", mStreamType " + mStreamType + L".";
}

// Always succeeds. count is the number of opens after this one, so 1 means the first open of the
// object on this stream.
bool NodeConnectionClient::AddStreamObject(const std::wstring& objectName) {
    WriteLog(ClientLogFile::NOTICE,
             L"NodeConnectionClient::AddStreamObject() - Notice, Attempting to add object to our stream list, "
             L"objectName: " +
                 ObjectOfStream(objectName));
    std::lock_guard<std::mutex> lock(mObjectsLock);
    const int count = mOpenCounts.Add(objectName);
    if (count == 1) {
        WriteLog(ClientLogFile::NOTICE,
                 L"NodeConnectionClient::AddStreamObject() - Notice, Attempt to add stream object to our list was "
                 L"successful.  objectName: " +
                     ObjectOfStream(objectName));
    } else {
        WriteLog(ClientLogFile::NOTICE,
                 L"NodeConnectionClient::AddStreamObject() - Notice, Stream Object is already in our list, count "
                 L"has been incremented.  count: " +
                     std::to_wstring(count) + L", mStreamType " + mStreamType + L".");
    }
    return true;
}

// True only when this call brought the count to 0. For an object opened twice: the first call
// gives count 1 and returns false, the second gives 0 and returns true, and a third finds no
// object and logs an error.
bool NodeConnectionClient::RemoveStreamObject(const std::wstring& objectName) {
    WriteLog(ClientLogFile::NOTICE,
             L"NodeConnectionClient::RemoveStreamObject() - Notice, Attempting to remove object from our stream "
             L"list, objectName: " +
                 ObjectOfStream(objectName));
    std::lock_guard<std::mutex> lock(mObjectsLock);
    const int count = mOpenCounts.Remove(objectName);
    if (count < 0) {
        WriteLog(ClientLogFile::ERROR,
                 L"NodeConnectionClient::RemoveStreamObject() - Error, Attempt to remove object from our list "
                 L"failed, the object was not found.  objectName: " +
                     ObjectOfStream(objectName));
        return false;
    }
    WriteLog(ClientLogFile::NOTICE,
             L"NodeConnectionClient::RemoveStreamObject() - Notice, Stream Object count has been decremented.  "
             L"count: " +
                 std::to_wstring(count) + L", mStreamType " + mStreamType + L".");
    if (count > 0) {
        return false;
    }
    WriteLog(ClientLogFile::NOTICE,
             L"NodeConnectionClient::RemoveStreamObject() - Notice, Stream Object count was zero, therefore object "
             L"has been removed.  objectName: " +
                 ObjectOfStream(objectName));
    return true;
}

int NodeConnectionClient::StreamObjectCount(const std::wstring& objectName) const {
    std::lock_guard<std::mutex> lock(mObjectsLock);
    return mOpenCounts.Count(objectName);
}

std::vector<std::wstring> NodeConnectionClient::StreamObjects() const {
    std::lock_guard<std::mutex> lock(mObjectsLock);
    return mOpenCounts.Names();
}

// ---- shutdown ----

void NodeConnectionClient::LogThreadEnd(bool ended) {
    if (!ended) {
        WriteLog(ClientLogFile::NOTICE,
                 L"NodeConnectionClient::CloseServerStream() - mDmaProcessor thread did not end within 500 ms (it is "
                 L"still in the application's callback); it has been let go and ends on its own.");
        return;
    }
    WriteLog(ClientLogFile::NOTICE,
             L"NodeConnectionClient::CloseServerStream() - mDmaProcessor thread has been terminated successfully.");
    WriteLog(ClientLogFile::NOTICE,
             L"NodeConnectionClient::CloseServerStream() - WaitForSingleObject for mDmaProcessor thread "
             L"completed successfully.");
}

// The order matters. stopped is set under lifeLock so that no WithOwner body runs afterwards, the
// notify wakes WaitAccepted, and the shutdowns release a blocked accept or recv so the thread can
// end.
void NodeConnectionClient::CloseServerStream() {
    std::shared_ptr<StreamState> state;
    {
        std::lock_guard<std::mutex> lock(mStateLock);
        // Moving the state out means StreamEnded, WaitAccepted and Refusal all see no stream from
        // here on.
        state = std::move(mState);
    }
    if (!state) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(state->lifeLock);
        state->stopped = true;
    }
    state->changed.notify_all();
    // Blocked accept and recv return at once; the peer sees the end.
    state->listenSocket.ShutdownBoth();
    state->dataSocket.ShutdownBoth();
    bool ended = true;
    // Waits only when a thread was started, and at most kStopWait.
    if (mDmaProcessor.Attached()) {
        ended = mDmaProcessor.WaitFor(kStopWait);
        LogThreadEnd(ended);
    }
    // A thread still inside the application's callback owns the sockets
    // (already shut down) and closes them when it ends; closing them here
    // could hand their descriptors to a new socket under its feet.
    if (ended) {
        CloseSockets(*state);
    }
}

void NodeConnectionClient::CloseSockets(StreamState& state) {
    // Each socket is closed only if it is valid, and a failed close is logged.
    if (state.listenSocket.IsValid() && !state.listenSocket.Close()) {
        ProcessCloseError(platform::LastSocketError());
    }
    if (state.dataSocket.IsValid() && !state.dataSocket.Close()) {
        ProcessCloseError(platform::LastSocketError());
    }
}

void NodeConnectionClient::ProcessCloseError(int errorCode) {
    WriteLog(ClientLogFile::ERROR, StreamSocketErrorLine(StreamSocketCall::ProcessCloseError, errorCode, mStreamType));
}

}  // namespace Plenvar
