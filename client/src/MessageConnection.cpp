/*
 * Runs one framed command and reply connection over TCP. InitializeClient creates a socket,
 * resolves the name, tries each address in turn and then asks the server for its application name;
 * AdoptConnection reaches the same state with a socket that is already connected. Commands go out
 * whole through SendMessage, and replies come back through ReceiveFrame, which drives a
 * FrameDecoder and reads the body straight into one buffer within a single reply deadline. A peer
 * that closes, a failed send, a late reply and a too-large size all end in ConnectionLost, either
 * directly or through AbandonConnection, which also refuses messages while the shutdown runs.
 */
#include "MessageConnection.h"

#include "CommandProcessor.h"
#include "ReplyText.h"

#include "platform/Latin1.h"
#include "platform/Resolve.h"
#include "platform/SocketError.h"
#include "platform/System.h"
#include "protocol/FrameDecoder.h"
#include "protocol/Framing.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <span>

namespace Plenvar {

namespace {

// Shown for the three server texts before a connection is made and again after CloseConnection.
const wchar_t* const kNotConnected = L"Not Connected";

std::wstring Widen(const std::string& text) { return platform::Latin1ToWide(text); }

// The bytes of a command up to its first NUL.
std::string_view CommandText(const char* bytes, int length) {
    // A null command is logged as empty.
    if (bytes == nullptr) {
        return {};
    }
    // memchr stops at `length`, so a command without a NUL is taken whole; the six bytes -Stop
    // plus a NUL give "-Stop".
    const auto* nul = static_cast<const char*>(std::memchr(bytes, '\0', static_cast<size_t>(length)));
    return std::string_view(bytes, nul != nullptr ? static_cast<size_t>(nul - bytes) : static_cast<size_t>(length));
}

// Milliseconds until the deadline (0 once it has passed), or -1 for none.
int MillisecondsLeft(MessageConnection::Clock::time_point deadline) {
    // The maximum time point stands for no deadline, as After() and mDeadline use it.
    if (deadline == MessageConnection::Clock::time_point::max()) {
        return -1;
    }
    // Rounded up, so a deadline 0.2 ms away still gives 1 ms rather than an immediate time-out; a
    // deadline in the past gives a negative count, which is clamped to 0.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - MessageConnection::Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

// A time-out of 0 or below means no limit and becomes the maximum time point, so std::min against
// another deadline leaves that other deadline.
MessageConnection::Clock::time_point After(std::chrono::milliseconds timeout) {
    return timeout.count() > 0 ? MessageConnection::Clock::now() + timeout
                               : MessageConnection::Clock::time_point::max();
}

}  // namespace

// The texts start as "Not Connected"; a failed socket library start-up is only logged, and the
// object is still built.
MessageConnection::MessageConnection()
    : mServerPCName(kNotConnected),
      mServerIPAddress(kNotConnected),
      mServerApplicationName(kNotConnected) {
    SocketStartup();
}

MessageConnection::~MessageConnection() = default;

// ClientSocketErrorLine can give an empty line for a code, and then nothing is logged.
void MessageConnection::LogSocketError(ClientSocketOp op, int code) {
    std::wstring line = ClientSocketErrorLine(op, code);
    if (!line.empty()) {
        mLogFile.WriteEntry(ClientLogFile::ERROR, line);
    }
}

void MessageConnection::SetReplyTimeout(std::chrono::milliseconds timeout) { mReplyTimeout = timeout; }

MessageConnection::Clock::time_point MessageConnection::SetUpDeadline() const { return After(mSetUpTimeout); }

// The earlier of now plus the reply time-out and the current DeadlineScope deadline; a 10 s reply
// time-out inside a scope ending 3 s from now gives a deadline 3 s away.
MessageConnection::Clock::time_point MessageConnection::ReplyDeadline() const {
    return std::min(After(mReplyTimeout), mDeadline);
}

// mOuter keeps the enclosing deadline and the new one can only move it earlier, so a nested scope
// with a later deadline changes nothing; the destructor puts the outer one back.
MessageConnection::DeadlineScope::DeadlineScope(MessageConnection& client, Clock::time_point deadline)
    : mClient(client), mOuter(client.mDeadline) {
    mClient.mDeadline = std::min(mOuter, deadline);
}

MessageConnection::DeadlineScope::~DeadlineScope() { mClient.mDeadline = mOuter; }

// Reads the result held by mSocketLibrary, which, as the first member, is constructed before this
// runs.
int MessageConnection::SocketStartup() {
    const int result = mSocketLibrary.Result();
    if (result != 0) {
        LogSocketError(ClientSocketOp::Startup, result);
    }
    return result;
}

// The new socket replaces whatever `socket` held; an invalid one is logged with the last socket
// error and gives -1.
int MessageConnection::CreateSocket(platform::Socket& socket) {
    socket = platform::Socket::CreateTcp();
    if (!socket.IsValid()) {
        LogSocketError(ClientSocketOp::Create, platform::LastSocketError());
        return -1;
    }
    return 0;
}

int MessageConnection::GetHostInfo(std::vector<sockaddr_in>& addresses, const std::wstring& serverName) {
    // A non-empty list is refused without a log line, so resolved addresses are never mixed with
    // older ones.
    if (!addresses.empty()) {
        return -1;
    }
    int code = platform::ResolveIPv4(platform::WideToLatin1Lossy(serverName), addresses);
    // Resolver failures return 1, distinct from -1 for an empty answer; InitializeClient only
    // checks for non-zero.
    if (code != 0) {
        // The socket start-up is kept: undoing it here would break every
        // later connect of this process.
        mLogFile.WriteEntry(ClientLogFile::ERROR,
                            L"NetworkNodeClient::GetHostInfo() - GetAddrInfo failed with error code " +
                                std::to_wstring(code) + L"\n");
        return 1;
    }
    // The resolver succeeded but found no IPv4 address.
    if (addresses.empty()) {
        LogSocketError(ClientSocketOp::Host, platform::LastSocketError());
        return -1;
    }
    return 0;
}

int MessageConnection::ConnectToServer(platform::Socket& socket, sockaddr_in address, int portNumber) {
    // The port goes in network byte order; `address` is a copy, so the caller's list is unchanged.
    address.sin_port = htons(static_cast<uint16_t>(portNumber));
    // The attempt gets the connect time-out, cut short by any DeadlineScope; -1, meaning neither
    // has a limit, is passed on to Connect as it is.
    const int timeoutMs = MillisecondsLeft(std::min(After(mConnectTimeout), mDeadline));
    // The scope deadline has already passed: the attempt fails as a time-out without trying, and
    // the last error is set so that readers of it see the same code.
    if (timeoutMs == 0) {
        platform::SetLastSocketError(platform::kWsaEtimedout);
        LogSocketError(ClientSocketOp::Connect, platform::kWsaEtimedout);
        return -1;
    }
    if (!socket.Connect(address, timeoutMs)) {
        LogSocketError(ClientSocketOp::Connect, platform::LastSocketError());
        return -1;
    }
    // A command waits for its reply: nothing is gained by holding it back.
    socket.SetNoDelay(true);
    return 0;
}

// The steps run in this order because each needs the one before: a socket, the resolved addresses,
// a connection on one of them, then the application-name exchange over it.
bool MessageConnection::InitializeClient(const std::wstring& serverName, int portNumber) {
    const std::wstring op = L"NetworkNodeClient::InitializeClient() - ";
    mLogFile.WriteEntry(ClientLogFile::NOTICE,
                        op + L"Attempting to initialize Message Client connection.  serverName: " +
                            ClientLogFile::Excerpt(serverName) + L", portNumber: " + std::to_wstring(portNumber));
    // A second call while connected would replace the live socket in CreateSocket, so it is
    // refused.
    if (mIsConnected) {
        mLogFile.WriteEntry(ClientLogFile::WARNING,
                            op + L"Attempting to initialize Message Client that has already been "
                                 L"initialized, unable to re-initialize");
        return false;
    }
    mLogFile.WriteEntry(ClientLogFile::NOTICE, op + L"Attempting to create Client Socket");
    if (CreateSocket(mSocket) != 0) {
        mLogFile.WriteEntry(ClientLogFile::ERROR, op + L"Failure: Unable to initialize client");
        return false;
    }
    mLogFile.WriteEntry(ClientLogFile::NOTICE, op + L"Client Socket created successfully");
    mLogFile.WriteEntry(ClientLogFile::NOTICE,
                        op + L"Attempting to request information about our connection.");
    std::vector<sockaddr_in> addresses;
    if (GetHostInfo(addresses, serverName) != 0) {
        mLogFile.WriteEntry(ClientLogFile::ERROR, op + L"Failure: Unable to initialize message client");
        return false;
    }
    mLogFile.WriteEntry(ClientLogFile::NOTICE, op + L"Request for information was successful.");
    mLogFile.WriteEntry(ClientLogFile::NOTICE,
                        op + L"Attempting to establish a connection to our server.");
    if (!ConnectToAny(addresses, serverName, portNumber)) {
        mLogFile.WriteEntry(ClientLogFile::ERROR, op + L"Failed to connect to message server.");
        return false;
    }
    // Failures of this exchange are not returned; the check below catches only those that closed
    // the connection, so a short send or a receive error still lets initialisation succeed.
    AskApplicationName();
    if (!mIsConnected) {
        // The server closed the connection, or dripped its reply past the
        // reply time-out.
        mLogFile.WriteEntry(ClientLogFile::ERROR,
                            op + L"Failure: the message connection was lost, unable to initialize message client");
        return false;
    }
    mLogFile.WriteEntry(ClientLogFile::NOTICE, op + L"Message Client successfully initialized");
    return true;
}

// Unlike InitializeClient, this returns true even when the application-name exchange fails or
// closes the connection.
bool MessageConnection::AdoptConnection(platform::Socket connected, const std::wstring& serverName) {
    if (mIsConnected) {
        mLogFile.WriteEntry(ClientLogFile::WARNING,
                            L"NetworkNodeClient::AdoptConnection() - Attempting to initialize Message Client that "
                            L"has already been initialized, unable to re-initialize");
        return false;
    }
    mSocket = std::move(connected);
    {
        std::lock_guard<std::mutex> lock(mServerTextLock);
        // Both texts become `serverName`, because no address text or reverse lookup is made for an
        // adopted socket.
        mServerIPAddress = serverName;
        mServerPCName = serverName;
    }
    mIsConnected = true;
    // A local pair has no IPv4 address: its server runs on this computer and
    // reaches the data streams over loopback.
    mServerAddress = INADDR_LOOPBACK;
    sockaddr_in local{};
    // Falls back to the loopback text when the socket cannot report its own address.
    mLocalIPAddress = mSocket.LocalAddress(local) ? Widen(platform::DottedQuad(local)) : L"127.0.0.1";
    AskApplicationName();
    return true;
}

bool MessageConnection::ConnectToAny(const std::vector<sockaddr_in>& addresses,
                                     const std::wstring& serverName, int portNumber) {
    // The first address uses the socket InitializeClient created; `first` keeps it from being
    // replaced before its one attempt.
    bool first = true;
    for (const sockaddr_in& address : addresses) {
        // A socket whose connect failed is in no defined state on POSIX, so
        // every further address gets a fresh one.
        if (!first && CreateSocket(mSocket) != 0) {
            return false;
        }
        first = false;
        if (ConnectToServer(mSocket, address, portNumber) != 0) {
            // ConnectToServer has already logged the failure; after the last address, or at once
            // for an empty list, the result is false.
            continue;
        }
        mLogFile.WriteEntry(ClientLogFile::NOTICE,
                            L"NetworkNodeClient::InitializeClient() - Connection successfully established");
        std::string host;
        // The PC name comes from a reverse lookup of the connected address, or is the name the
        // caller gave when that lookup fails.
        std::wstring pcName = platform::ReverseLookup(address, host) ? Widen(host) : serverName;
        {
            std::lock_guard<std::mutex> lock(mServerTextLock);
            mServerIPAddress = Widen(platform::DottedQuad(address));
            mServerPCName = std::move(pcName);
        }
        mIsConnected = true;
        mServerAddress = ntohl(address.sin_addr.s_addr);
        TakeLocalAddress();
        return true;
    }
    return false;
}

// The connected socket's own address is preferred; the host-name lookup is only the fallback and
// leaves the text empty when it fails too.
void MessageConnection::TakeLocalAddress() {
    sockaddr_in local{};
    if (mSocket.LocalAddress(local)) {
        mLocalIPAddress = Widen(platform::DottedQuad(local));
    } else {
        mLocalIPAddress = GetMyIPAddress();
    }
}

// One request and one text reply within the usual reply deadline; every failure leaves the name as
// it was, normally "Not Connected".
void MessageConnection::AskApplicationName() {
    if (!SendMessage(std::wstring(L"-GetApplicationName"))) {
        return;
    }
    std::wstring reply;
    if (!RecieveMessage(reply)) {
        return;
    }
    std::wstring::size_type blank = reply.find(L' ');
    if (blank != std::wstring::npos) {
        std::lock_guard<std::mutex> lock(mServerTextLock);
        // The name is taken from the first blank on, blank included, so a reply of 0 Server gives
        // " Server"; a reply with no blank changes nothing.
        mServerApplicationName = reply.substr(blank);
    }
}

// `text` refers to a member, so the copy must be made here while the lock is held; the return
// value is constructed before the guard releases.
std::wstring MessageConnection::ServerText(const std::wstring& text) const {
    std::lock_guard<std::mutex> lock(mServerTextLock);
    return text;
}

// Resolves this computer's own name and takes the first IPv4 address; either step failing is
// logged and gives an empty text.
std::wstring MessageConnection::GetMyIPAddress() {
    std::string host;
    if (!platform::ComputerName(host)) {
        mLogFile.WriteEntry(ClientLogFile::ERROR,
                            L"NetworkNodeClient::GetMyIPAddress() - Failed to get the hostname for this PC.");
        return {};
    }
    std::vector<sockaddr_in> addresses;
    if (GetHostInfo(addresses, Widen(host)) != 0) {
        mLogFile.WriteEntry(ClientLogFile::ERROR,
                            L"NetworkNodeClient::GetMyIPAddress() - Failed to get the IP address for this "
                            L"PC (hostname: " +
                                Widen(host) + L" ).");
        return {};
    }
    return Widen(platform::DottedQuad(addresses.front()));
}

bool MessageConnection::SendMessage(const char* bytes, int length) {
    // mAbandoning refuses sends while an abandoned connection is being shut down, including any
    // sent from a ConnectionLost override.
    if (!mIsConnected || mAbandoning || length < 0) {
        return false;
    }
    // The framed size the send must reach: the body length plus protocol::kFrameOverhead.
    const long total = static_cast<long>(length) + static_cast<long>(protocol::kFrameOverhead);
    std::vector<unsigned char> message;
    // An allocation failure is caught and logged with the framed size instead of reaching the
    // caller.
    try {
        message = protocol::BuildMessage(bytes, length);
    } catch (const std::bad_alloc&) {
        mLogFile.WriteEntry(ClientLogFile::ERROR,
                            L"NetworkNodeClient::SendMessage() - Error allocating memory to passed message "
                            L"to server, pointer returned a NULL value.  bufferLength: " +
                                std::to_wstring(total));
        return false;
    }
    long sent = mSocket.Send(message.data(), message.size());
    if (sent < 0) {
        // The error code is logged first, then the command text up to its first NUL, and only then
        // is the connection closed.
        ProcessSendError(platform::LastSocketError());
        mLogFile.WriteEntry(ClientLogFile::ERROR,
                            L"NetworkNodeClient::SendMessage() - Unable to send data, call to send() "
                            L"failed, we must have lost our socket.  message: " +
                                ClientLogFile::Excerpt(CommandText(bytes, length)));
        ConnectionLost();
        return false;
    }
    // A short send fails only this call; the connection stays open.
    if (sent < total) {
        mLogFile.WriteEntry(ClientLogFile::ERROR,
                            L"NetworkNodeClient::SendMessage() - The Number of bytes to send does not "
                            L"match the number of bytes sent, bytes sent: " +
                                std::to_wstring(sent) + L", bytes to send: " + std::to_wstring(total));
        return false;
    }
    return true;
}

bool MessageConnection::SendMessage(const std::wstring& text) {
    // Checked before conversion, so nothing is logged while disconnected.
    if (!mIsConnected) {
        return false;
    }
    std::string bytes;
    if (!platform::WideToLatin1(text, bytes)) {
        mLogFile.WriteEntry(ClientLogFile::ERROR,
                            L"NetworkNodeClient::SendMessage(wstring) could not convert wstring to "
                            L"multi-byte characters.");
        return false;
    }
    // The NUL goes on the wire as part of the body: -GetApplicationName has 19 characters and goes
    // out as 20 bytes.
    bytes.push_back('\0');
    return SendMessage(bytes.data(), static_cast<int>(bytes.size()));
}

// A body that did not arrive whole is handed back as the bytes that did, so
// that nothing uninitialised reaches the caller.
void MessageConnection::KeepReceived(std::unique_ptr<char[]>& buffer, size_t received) {
    // Value-initialised, so an arrival of zero bytes still yields one NUL byte; when the
    // allocation fails, `buffer` ends up empty.
    std::unique_ptr<char[]> kept(new (std::nothrow) char[std::max<size_t>(received, 1)]());
    if (kept && received > 0) {
        std::memcpy(kept.get(), buffer.get(), received);
    }
    buffer = std::move(kept);
}

bool MessageConnection::GetBuffer(char* buffer, int bufferSize) {
    // Taken once, so the deadline bounds all the receives together rather than each one.
    const Clock::time_point deadline = ReplyDeadline();
    for (int received = 0; received < bufferSize;) {
        const long n = ReceiveSome(buffer + received, static_cast<size_t>(bufferSize - received), deadline);
        // ReceiveSome has already logged the cause; bytes that arrived stay in `buffer`, but the
        // call fails.
        if (n == 0) {
            return false;
        }
        received += static_cast<int>(n);
    }
    return true;
}

long MessageConnection::ReceiveSome(void* into, size_t size, Clock::time_point deadline) {
    // Waiting first lets the deadline bound a Recv that would otherwise block.
    if (!WaitForData(deadline)) {
        return 0;
    }
    const long n = mSocket.Recv(into, size);
    // 0 from Recv means the peer closed the connection in order, so the client is shut down.
    if (n == 0) {
        mLogFile.WriteEntry(ClientLogFile::NOTICE,
                            L"NetworkNodeClient::GetBuffer() - Attempting to receive data has failed, "
                            L"socket has been closed gracefully");
        ConnectionLost();
        return 0;
    }
    // A receive error is logged but leaves the connection open.
    if (n < 0) {
        ProcessRecieveError(platform::LastSocketError());
        return 0;
    }
    return n;
}

// One deadline for all the reads of a reply: a server that drips its reply a
// byte at a time cannot stretch it past the reply time-out.
bool MessageConnection::WaitForData(Clock::time_point deadline) {
    const int left = MillisecondsLeft(deadline);
    // No deadline (-1) skips the wait and lets Recv block; 0 ms left counts as a time-out without
    // polling; otherwise the wait lasts at most the remaining milliseconds.
    const int ready = left < 0 ? 1 : (left > 0 ? mSocket.WaitReadable(left) : 0);
    if (ready == 1) {
        return true;
    }
    // A wait error is logged but, unlike a time-out, does not abandon the connection.
    if (ready < 0) {
        ProcessRecieveError(platform::LastSocketError());
        return false;
    }
    ProcessRecieveError(platform::kWsaEtimedout);
    // The rest of the reply may still come and would be taken for the next
    // command's.
    AbandonConnection();
    return false;
}

// The decoder checks the pre-header and size and counts the body, which goes
// straight into `body`: allocated whole once its size is known but not
// zeroed, so that the pages of a large body are touched only as its bytes
// arrive and a size the server never fills costs no memory.
MessageConnection::FrameOutcome MessageConnection::ReceiveFrame(protocol::FrameDecoder& frame, int32_t limit,
                                                                std::unique_ptr<char[]>& body) {
    // The pre-header, size and body all share this one deadline.
    const Clock::time_point deadline = ReplyDeadline();
    while (frame.GetStage() != protocol::FrameDecoder::Stage::Complete) {
        if (frame.GetStage() == protocol::FrameDecoder::Stage::Refused) {
            LogRefusedFrame(frame);
            return FrameOutcome::Failed;
        }
        // Read before Commit so that the step into the body stage can be caught on the read that
        // causes it.
        const bool inBody = frame.GetStage() == protocol::FrameDecoder::Stage::Body;
        // Until a body buffer exists, the decoder supplies its own room: for the pre-header and
        // size, and for the bytes of a dropped body that it only counts.
        const std::span<unsigned char> room = body ? BodyRoom(frame, body) : frame.Room();
        const long n = ReceiveSome(room.data(), room.size(), deadline);
        if (n == 0) {
            // CutShort only once a buffer exists, so the caller can get back the part that came;
            // before that there is nothing to hand back.
            return body ? FrameOutcome::CutShort : FrameOutcome::Failed;
        }
        frame.Commit(static_cast<size_t>(n));
        // TakeBody runs once, on the read that completes the size.
        if (!inBody && frame.GetStage() == protocol::FrameDecoder::Stage::Body && !TakeBody(frame, limit, body)) {
            return FrameOutcome::NoMemory;
        }
    }
    // A dropped body completes the frame without a buffer, so it ends as Failed even though the
    // stream stayed in step.
    return body ? FrameOutcome::Whole : FrameOutcome::Failed;
}

// The size has just arrived: a body within `limit` gets its buffer, one
// above it is logged and read past (false), so that the connection stays in
// step. False with no buffer when it cannot be allocated.
bool MessageConnection::TakeBody(protocol::FrameDecoder& frame, int32_t limit, std::unique_ptr<char[]>& body) {
    // Either way the decoder only counts the body's bytes.
    frame.DiscardBody();
    if (frame.BodySize() > limit) {
        LogDroppedText(frame.BodySize(), limit);
        // True with no buffer: ReceiveFrame keeps reading and the decoder counts the dropped bytes
        // until the frame completes.
        return true;
    }
    body.reset(new (std::nothrow) char[static_cast<size_t>(frame.BodySize())]);
    // Returning false makes ReceiveFrame end with NoMemory.
    if (!body) {
        mLogFile.WriteEntry(ClientLogFile::ERROR,
                            L"NetworkNodeClient::RecieveMessage() - Error allocating memory for receiving a "
                            L"message, point returned a NULL");
        return false;
    }
    return true;
}

// Where the body's next bytes go: after those that have arrived.
std::span<unsigned char> MessageConnection::BodyRoom(const protocol::FrameDecoder& frame,
                                                     const std::unique_ptr<char[]>& body) {
    // Needed() is what the body still lacks, so the bytes held are the size less that: a 100-byte
    // body still needing 40 holds 60, and the next read goes to offset 60 with room for 40.
    const size_t held = static_cast<size_t>(frame.BodySize()) - frame.Needed();
    return {reinterpret_cast<unsigned char*>(body.get()) + held, frame.Needed()};
}

void MessageConnection::LogRefusedFrame(const protocol::FrameDecoder& frame) {
    // No message box in the library: the refusal goes to the log.
    switch (frame.GetPreHeaderCheck()) {
    case protocol::PreHeaderCheck::Accepted:
        break;
    case protocol::PreHeaderCheck::VersionTooLow:
        mLogFile.WriteEntry(ClientLogFile::ERROR,
                            L"Error, invalid version number, data has been corrupted or improperly formatted");
        return;
    case protocol::PreHeaderCheck::VersionTooHigh:
        mLogFile.WriteEntry(ClientLogFile::ERROR,
                            L"Error, this Version of Kestova Network Communication is not Supported, please "
                            L"update to the latest version of the software.  Version #" +
                                std::to_wstring(frame.Version()));
        return;
    case protocol::PreHeaderCheck::BadValidationCode:
        mLogFile.WriteEntry(ClientLogFile::ERROR,
                            L"Error, invalid validation code, data has been corrupted or improperly formatted");
        return;
    }
    mLogFile.WriteEntry(ClientLogFile::ERROR,
                        L"NetworkNodeClient::RecieveMessage() - Invalid message size for receiving message, "
                        L"messageSize: " +
                            std::to_wstring(frame.BodySize()));
    // Only a too-large size abandons the connection; any other refused size is logged and the
    // connection stays up.
    if (frame.GetSizeCheck() == protocol::SizeCheck::TooLarge) {
        // The body is never read, so nothing on this connection can be
        // trusted to start a message any more.
        AbandonConnection();
    }
}

void MessageConnection::LogDroppedText(int32_t size, int32_t limit) {
    mLogFile.WriteEntry(ClientLogFile::ERROR,
                        L"NetworkNodeClient::RecieveMessage(wstring) - Error, text reply too large, messageSize: " +
                            std::to_wstring(size) + L", limit: " + std::to_wstring(limit) +
                            L"; the reply has been dropped");
}

bool MessageConnection::RecieveMessage(std::unique_ptr<char[]>& buffer, int& size) {
    // The public receive allows bodies up to the protocol's maximum reply size.
    return ReceiveBody(buffer, size, protocol::kMaxReplyBodySize);
}

bool MessageConnection::ReceiveBody(std::unique_ptr<char[]>& buffer, int& size, int32_t limit) {
    if (!mIsConnected || mAbandoning) {
        return false;
    }
    // The decoder checks sizes against the protocol maximum; `limit` is a separate bound that
    // TakeBody applies.
    protocol::FrameDecoder frame(protocol::kMaxReplyBodySize);
    std::unique_ptr<char[]> body;
    const FrameOutcome outcome = ReceiveFrame(frame, limit, body);
    // Failed leaves `buffer` untouched, including after a dropped oversized body.
    if (outcome == FrameOutcome::Failed) {
        return false;
    }
    // From here `buffer` always changes: to the whole body, to the part that came (empty if that
    // cannot be copied), or to empty after NoMemory.
    buffer = std::move(body);
    if (outcome == FrameOutcome::CutShort) {
        // `size` is left unchanged on this path; the caller gets only the bytes.
        KeepReceived(buffer, static_cast<size_t>(frame.BodySize()) - frame.Needed());
        return false;
    }
    if (outcome == FrameOutcome::NoMemory) {
        return false;
    }
    size = frame.BodySize();
    return true;
}

bool MessageConnection::RecieveText(std::unique_ptr<char[]>& body, size_t& length) {
    // Emptied first, so that every failure below except a missing NUL leaves `body` empty.
    body.reset();
    int size = 0;
    if (!ReceiveBody(body, size, kMaxTextReplySize)) {
        // Drops a partial body kept by ReceiveBody, so a cut-short text is never handed back.
        body.reset();
        return false;
    }
    const void* nul = std::memchr(body.get(), '\0', static_cast<size_t>(size));
    if (nul == nullptr) {
        mLogFile.WriteEntry(ClientLogFile::ERROR,
                            L"NetworkNodeClient::RecieveMessage(wstring) could not convert multi-byte reply "
                            L"to wide characters.");
        return false;
    }
    // The length stops at the first NUL, so anything after it in the body is ignored.
    length = static_cast<size_t>(static_cast<const char*>(nul) - body.get());
    return true;
}

bool MessageConnection::RecieveMessage(std::wstring& text) {
    std::unique_ptr<char[]> body;
    size_t length = 0;
    if (!RecieveText(body, length)) {
        // A body is kept only when it lacked a NUL, and then `text` keeps its old value; only a
        // failed receive writes "-1".
        if (!body) {
            text = L"-1";
        }
        return false;
    }
    // Each byte becomes one wide character.
    text = platform::Latin1ToWide(std::string_view(body.get(), length));
    return true;
}

void MessageConnection::AbandonConnection() {
    // A nested call during the shutdown returns at once, so ConnectionLost runs only once per
    // abandonment.
    if (mAbandoning) {
        return;
    }
    mAbandoning = true;
    ConnectionLost();
    // Cleared afterwards, so a later connection on this object can send and receive again.
    mAbandoning = false;
}

bool MessageConnection::ReceiveCommandReply(int& replyCode, std::vector<std::wstring>& arguments) {
    // Set before the receive, so every failure returns code -1 and no arguments.
    replyCode = -1;
    arguments.clear();
    std::wstring reply;
    if (!RecieveMessage(reply)) {
        return false;
    }
    CommandProcessor parser(&mLogFile);
    if (!parser.ParseCommandString(std::move(reply), arguments)) {
        return false;
    }
    // An empty reply succeeds with code -1 and no arguments.
    if (!arguments.empty()) {
        LeadingInteger(arguments.front(), replyCode);
        // The code word is removed, so `arguments` holds only what follows it.
        arguments.erase(arguments.begin());
    }
    return true;
}

void MessageConnection::ConnectionLost() { CloseConnection(); }

bool MessageConnection::CloseConnection() {
    const std::wstring op = L"NetworkNodeClient::ShutdownClient() - ";
    mLogFile.WriteEntry(ClientLogFile::NOTICE, op + L"Attempting to Close Message Client Socket");
    // A failed close keeps the connected flag and the server texts, so the connection still counts
    // as up.
    if (!mSocket.Close()) {
        ProcessCloseError(platform::LastSocketError());
        mLogFile.WriteEntry(ClientLogFile::ERROR, op + L"Unable to Close Message Client Socket");
        return false;
    }
    mLogFile.WriteEntry(ClientLogFile::NOTICE, op + L"Attempt to Close Message Client Socket was successful");
    {
        std::lock_guard<std::mutex> lock(mServerTextLock);
        mServerIPAddress = kNotConnected;
        mServerPCName = kNotConnected;
        mServerApplicationName = kNotConnected;
    }
    // mServerAddress and mLocalIPAddress keep their last values after the close.
    mIsConnected = false;
    return true;
}

}  // namespace Plenvar
