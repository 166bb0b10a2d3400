#include "NodeConnectionClient.h"

#include "StreamSocketErrors.h"

#include "platform/Latin1.h"
#include "platform/Resolve.h"
#include "platform/Socket.h"
#include "platform/SocketError.h"

#include <algorithm>
#include <atomic>
#include <chrono>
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
    NodeConnectionClient* const owner;
    std::atomic<bool> stopped{false};
    // The serving side's connection came and has gone again.
    std::atomic<bool> ended{false};

    // The only peer a data connection is taken from; none: any.
    std::optional<uint32_t> serverAddress;
    platform::Socket listenSocket;
    platform::Socket dataSocket;
    // Unfilled at allocation: only bytes that arrived are ever handed out.
    std::unique_ptr<unsigned char[]> buffer;
    size_t bufferSize = 0;
    // Bytes of the buffer that arrived and are not yet delivered.
    size_t held = 0;
    size_t recordSize = 0;
    Delivery delivery;
};

namespace {
constexpr std::chrono::milliseconds kStopWait{500};
constexpr int kReceiveBytes = 256 * 1024;
}

NodeConnectionClient::NodeConnectionClient(ClientLogFile* logFile, const protocol::RecordTypeInfo& info)
    : mInfo(info), mRecordSize(info.recordSize), mStreamType(info.streamName), mLogFile(logFile) {}

NodeConnectionClient::~NodeConnectionClient() { CloseServerStream(); }

void NodeConnectionClient::WriteLog(unsigned int level, const std::wstring& message) const {
    if (mLogFile != nullptr) {
        mLogFile->WriteEntry(level, message);
    }
}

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
    if (mState) {
        // A stream that still listens is stopped before it is started anew.
        CloseServerStream();
    }
    mState = std::make_shared<StreamState>(this);
    StreamState& state = *mState;
    state.serverAddress = serverAddress;
    if (!CreateSocket(state) || !BindSocket(state, port) || !ListenToSocket(state) || !CreateRecieveBuffer(state)) {
        return false;
    }
    mPortNumber = port;
    return StartThread(true);
}

bool NodeConnectionClient::StartOnConnection(platform::Socket connected) {
    if (mState) {
        CloseServerStream();
    }
    mState = std::make_shared<StreamState>(this);
    mState->dataSocket = std::move(connected);
    if (!CreateRecieveBuffer(*mState)) {
        return false;
    }
    mPortNumber = 0;
    return StartThread(false);
}

bool NodeConnectionClient::CreateSocket(StreamState& state) {
    state.listenSocket = platform::Socket::CreateTcp();
    if (!state.listenSocket.IsValid()) {
        WriteLog(ClientLogFile::ERROR, StreamSocketErrorLine(StreamSocketCall::CreateSocket,
                                                             platform::LastSocketError(), mStreamType));
        return false;
    }
    return true;
}

bool NodeConnectionClient::BindSocket(StreamState& state, int port) {
    // The server may hand out the port of a stream that closed moments ago,
    // whose connection still lingers in TIME_WAIT.
    state.listenSocket.SetReuseAddress(true);
    if (!state.listenSocket.Bind(0, static_cast<uint16_t>(port))) {
        WriteLog(ClientLogFile::ERROR,
                 StreamSocketErrorLine(StreamSocketCall::BindSocket, platform::LastSocketError(), mStreamType));
        return false;
    }
    return true;
}

bool NodeConnectionClient::ListenToSocket(StreamState& state) {
    if (!state.listenSocket.Listen(2)) {
        WriteLog(ClientLogFile::ERROR, StreamSocketErrorLine(StreamSocketCall::ListenToSocket,
                                                             platform::LastSocketError(), mStreamType));
        return false;
    }
    return true;
}

bool NodeConnectionClient::CreateRecieveBuffer(StreamState& state) {
    // Room for many whole records, so that one read takes all that has
    // arrived; never less than one record.
    mRecvBufferSize = std::max(mRecordSize, kReceiveBytes / mRecordSize * mRecordSize);
    state.recordSize = static_cast<size_t>(mRecordSize);
    state.held = 0;
    try {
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
    std::shared_ptr<StreamState> state = mState;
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
    if (acceptFirst && !AcceptClientSocket(*state)) {
        return;
    }
    while (RecieveData(*state)) {
    }
    state->ended = true;
}

bool NodeConnectionClient::StreamEnded() const {
    return mState && mState->ended.load() && !mState->stopped.load();
}

bool NodeConnectionClient::AcceptClientSocket(StreamState& state) {
    for (;;) {
        platform::Socket accepted = state.listenSocket.Accept();
        if (!accepted.IsValid()) {
            int code = platform::LastSocketError();
            WithOwner(state, [code](NodeConnectionClient& owner) {
                owner.WriteLog(ClientLogFile::ERROR,
                               StreamSocketErrorLine(StreamSocketCall::AcceptClientSocket, code, owner.mStreamType));
            });
            return false;
        }
        if (FromServer(state, accepted)) {
            state.dataSocket = std::move(accepted);
            // A stop that came just before the socket was stored could not shut it down.
            return !state.stopped.load();
        }
    }
}

bool NodeConnectionClient::FromServer(StreamState& state, const platform::Socket& accepted) {
    if (!state.serverAddress) {
        return true;
    }
    sockaddr_in peer{};
    const bool known = accepted.PeerAddress(peer);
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
    });
    return false;
}

bool NodeConnectionClient::ReceiveMore(StreamState& state) {
    long n = state.dataSocket.Recv(state.buffer.get() + state.held, state.bufferSize - state.held);
    if (n == 0) {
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
        WithOwner(state, [code](NodeConnectionClient& owner) { owner.ProcessRecieveError(code); });
        return false;
    }
    state.held += static_cast<size_t>(n);
    return true;
}

bool NodeConnectionClient::DeliverRecord(StreamState& state, unsigned char* record) {
    bool deliver = false;
    bool running = WithOwner(state, [&state, &deliver, record](NodeConnectionClient& owner) {
        deliver = owner.ExecuteCallback(record, state.delivery);
    });
    if (!running) {
        return false;
    }
    // Outside every lock: the application may take as long as it likes.
    if (deliver) {
        state.delivery.call(record, state.delivery.objectName.c_str());
    }
    return true;
}

bool NodeConnectionClient::RecieveData(StreamState& state) {
    // One read takes whatever has arrived, up to the whole buffer; every
    // whole record in it is delivered in order, and the start of a record
    // cut by the read waits at the front of the buffer for its remainder.
    if (!ReceiveMore(state)) {
        return false;
    }
    const size_t recordSize = state.recordSize;
    size_t offset = 0;
    for (; state.held - offset >= recordSize; offset += recordSize) {
        if (!DeliverRecord(state, state.buffer.get() + offset)) {
            return false;
        }
    }
    if (offset > 0) {
        std::memmove(state.buffer.get(), state.buffer.get() + offset, state.held - offset);
        state.held -= offset;
    }
    return true;
}

void NodeConnectionClient::ProcessRecieveError(int errorCode) {
    WriteLog(ClientLogFile::ERROR, StreamSocketErrorLine(StreamSocketCall::ProcessRecieveError, errorCode, mStreamType));
}

// ---- record naming ----

bool NodeConnectionClient::NameRecord(const unsigned char* record, Delivery& delivery) {
    if (mInfo.badIndexText == nullptr) {
        if (mChannelObjectNames.empty()) {
            delivery.objectName.clear();
        } else {
            delivery.objectName.assign(mChannelObjectNames.front());
        }
        return true;
    }
    const uint32_t index = protocol::ReadIndex(mInfo, record);
    if (index < mChannelObjectNames.size()) {
        delivery.objectName.assign(mChannelObjectNames[index]);
        return true;
    }
    WriteLog(ClientLogFile::ERROR, mInfo.badIndexText + std::to_wstring(index));
    return false;
}

void NodeConnectionClient::UpdateObjectNames(const std::vector<std::wstring>& names,
                                             const std::vector<std::wstring>& types) {
    std::lock_guard<std::mutex> lock(mLock);
    mChannelObjectNames.clear();
    for (size_t i = 0; i < names.size() && i < types.size(); ++i) {
        if (protocol::IndexCountsIn(mInfo, types[i])) {
            mChannelObjectNames.push_back(names[i]);
        }
    }
}

std::vector<std::wstring> NodeConnectionClient::ChannelObjectNames() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mChannelObjectNames;
}

// ---- open counts ----

// The end of an open-count line: the object's name and the stream's type.
std::wstring NodeConnectionClient::ObjectOfStream(const std::wstring& objectName) const {
    return ClientLogFile::Excerpt(objectName) + L", mStreamType " + mStreamType + L".";
}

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

void NodeConnectionClient::CloseServerStream() {
    std::shared_ptr<StreamState> state = std::move(mState);
    if (!state) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(state->lifeLock);
        state->stopped = true;
    }
    // Blocked accept and recv return at once; the peer sees the end.
    state->listenSocket.ShutdownBoth();
    state->dataSocket.ShutdownBoth();
    bool ended = true;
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
