/*
 * Keeps one message connection to a server and, over it, the data streams for each record type and
 * the cached object list of the server. InitializeClient, or AdoptConnection for a socket that is
 * already connected, attaches a socket to mChannel and asks the server for its application name.
 * ConnectAndSetUp adds an optional router port hand-out, stream set-up and a stream wait, all
 * under one deadline. Every send and receive passes through Checked, so a broken channel leads to
 * ShutdownClient, which closes the open objects, stops the streams and closes the socket.
 */
#include "NetworkNodeClient.h"

#include "ClientSocketErrors.h"
#include "CommandProcessor.h"
#include "ReplyText.h"

#include "platform/Latin1.h"
#include "platform/Resolve.h"

#include <algorithm>

namespace Plenvar {

namespace {

// Prefixes for log entries, so each entry names the public method it came from even when a helper
// writes it.
const wchar_t* const kInit = L"NetworkNodeClient::InitializeClient() - ";
const wchar_t* const kShutdown = L"NetworkNodeClient::ShutdownClient() - ";

// Each byte becomes the wide character with the same code, so no byte is lost or rejected.
std::wstring Widen(const std::string& text) { return platform::Latin1ToWide(text); }

// The command up to its first blank, used to tag outcomes: "-OpenStream a b" gives "-OpenStream".
// A command with no blank is returned whole, because find yields npos and substr then takes
// everything.
std::wstring Keyword(const std::wstring& command) { return command.substr(0, command.find(L' ')); }

}  // namespace

// The connector and the channel share the log file and mInterruption, so an interruption reaches
// both a pending connect and a pending exchange.
NetworkNodeClient::NetworkNodeClient()
    : mConnector(mLogFile, mSocketLibrary.Result(), mInterruption), mChannel(mLogFile, mInterruption) {
    SocketStartup();
    // Stream events go to mRecovery, which decides whether a broken stream is recovered or
    // reported lost.
    mStreams.SetWatcher(&mRecovery);
}

NetworkNodeClient::~NetworkNodeClient() {
    // First, and without the command lock, which its thread may wait for.
    mRecovery.Stop();
    // The command lock is taken only after recovery has stopped, so shutdown runs with no other
    // command in progress.
    std::lock_guard<std::recursive_mutex> lock(mCommandLock);
    ShutdownClient();
    mLogFile.CloseLog();
}

// Narrows the channel's outer deadline for the scope's lifetime and never widens it. With an outer
// deadline 10 s away, a 5 s deadline gives 5 s and a 20 s deadline keeps 10 s. The old value is
// restored on destruction, so nested scopes unwind in order.
NetworkNodeClient::DeadlineScope::DeadlineScope(NetworkNodeClient& client, Clock::time_point deadline)
    : mClient(client), mOuter(client.mChannel.OuterDeadline()) {
    mClient.mChannel.SetOuterDeadline(std::min(mOuter, deadline));
}

NetworkNodeClient::DeadlineScope::~DeadlineScope() { mClient.mChannel.SetOuterDeadline(mOuter); }

// Keeps the outcome in mReasons for later queries and turns it into a plain success flag.
bool NetworkNodeClient::Report(const Outcome& outcome) {
    mReasons.Set(outcome);
    return outcome.Succeeded();
}

// ---- the message connection ----

Outcome NetworkNodeClient::InitializeClient(const std::wstring& serverName, int portNumber) {
    mLogFile.WriteEntry(ClientLogFile::NOTICE, kInit + std::wstring(L"Attempting to initialize Message Client "
                                                                    L"connection.  serverName: ") +
                                                   ClientLogFile::Excerpt(serverName) + L", portNumber: " +
                                                   std::to_wstring(portNumber));
    // A second connect would drop the attached socket, so the caller must shut down first.
    if (mIsConnected) {
        mLogFile.WriteEntry(ClientLogFile::WARNING, kInit + std::wstring(L"Attempting to initialize Message Client "
                                                                         L"that has already been initialized, unable "
                                                                         L"to re-initialize"));
        return Outcome::Failure(ReasonCode::Failed,
                                L"already connected to " + mServerTexts.IPAddress() + L"; disconnect first");
    }
    platform::Socket socket;
    sockaddr_in reached{};
    // The connect is bounded by the outer deadline, which a DeadlineScope may have narrowed.
    Outcome connected = mConnector.Connect(serverName, portNumber, mChannel.OuterDeadline(), socket, reached);
    if (!connected) {
        return connected;
    }
    std::string host;
    // The reverse lookup name is shown if one is found; otherwise the name the caller gave is
    // shown.
    TakeConnection(std::move(socket), reached, platform::ReverseLookup(reached, host) ? Widen(host) : serverName);
    AskApplicationName();
    // AskApplicationName reports no result. A broken channel during the exchange clears
    // mIsConnected through Checked, and this check is how a lost link is noticed here.
    if (!mIsConnected) {
        // The server closed the connection, or dripped its reply past the
        // reply time-out.
        mLogFile.WriteEntry(ClientLogFile::ERROR, kInit + std::wstring(L"Failure: the message connection was lost, "
                                                                       L"unable to initialize message client"));
        return Outcome::Failure(ReasonCode::LinkLost, L"link lost: the connection to " + QuoteForReason(serverName) +
                                                          L" ended while asking for the server's name");
    }
    mLogFile.WriteEntry(ClientLogFile::NOTICE, kInit + std::wstring(L"Message Client successfully initialized"));
    return {};
}

// mIsConnected is set only after the channel and all address texts are filled in. mServerAddress
// keeps the server address in host byte order.
void NetworkNodeClient::TakeConnection(platform::Socket socket, const sockaddr_in& address, std::wstring pcName) {
    mChannel.Attach(std::move(socket));
    mServerTexts.SetConnected(Widen(platform::DottedQuad(address)), std::move(pcName));
    mServerAddress = ntohl(address.sin_addr.s_addr);
    sockaddr_in local{};
    // If the socket cannot report its own address, the local address is found another way.
    mLocalIPAddress = mChannel.LocalAddress(local) ? Widen(platform::DottedQuad(local)) : GetMyIPAddress();
    mIsConnected = true;
}

// For a socket that is already connected, where no address is known. The caller's server name
// stands in for both the address text and the computer name.
Outcome NetworkNodeClient::AdoptConnection(platform::Socket connected, const std::wstring& serverName) {
    if (mIsConnected) {
        mLogFile.WriteEntry(ClientLogFile::WARNING,
                            L"NetworkNodeClient::AdoptConnection() - Attempting to initialize Message Client that "
                            L"has already been initialized, unable to re-initialize");
        return Outcome::Failure(ReasonCode::Failed, L"already connected; disconnect first");
    }
    mChannel.Attach(std::move(connected));
    mServerTexts.SetConnected(serverName, serverName);
    // A local pair has no IPv4 address: its server runs on this computer and
    // reaches the data streams over loopback.
    mServerAddress = INADDR_LOOPBACK;
    sockaddr_in local{};
    mLocalIPAddress = mChannel.LocalAddress(local) ? Widen(platform::DottedQuad(local)) : L"127.0.0.1";
    mIsConnected = true;
    // Unlike InitializeClient, this returns success even if the name exchange fails or loses the
    // connection.
    AskApplicationName();
    return {};
}

// Failures return silently; if the channel broke, Checked has already shut the client down.
void NetworkNodeClient::AskApplicationName() {
    std::wstring reply;
    if (!SendMessage(std::wstring(L"-GetApplicationName")) || !RecieveMessage(reply)) {
        return;
    }
    const std::wstring::size_type blank = reply.find(L' ');
    // The text from the first blank onward is kept, blank included: a reply "0 Name" stores "
    // Name". A reply with no blank leaves the name unchanged.
    if (blank != std::wstring::npos) {
        mServerTexts.SetApplicationName(reply.substr(blank));
    }
}

// Every channel call on the connection returns through here, so a broken channel always ends the
// connection. The outcome itself passes through unchanged.
Outcome NetworkNodeClient::Checked(Outcome outcome) {
    if (mChannel.Broken()) {
        ConnectionLost(outcome.Text());
    }
    return outcome;
}

// Only the first reason is kept, because ShutdownClient can reach this again through a failing
// "-CloseStream". The mIsConnected check stops the nesting once the socket is closed.
void NetworkNodeClient::ConnectionLost(const std::wstring& reason) {
    if (mIsConnected) {
        if (mLostBecause.empty()) {
            mLostBecause = reason;
        }
        ShutdownClient();
    }
}

Outcome NetworkNodeClient::SendMessage(const char* bytes, int length) {
    if (!mIsConnected) {
        return Outcome::Failure(ReasonCode::NotConnected, L"not connected to a server");
    }
    return Checked(mChannel.Send(bytes, length));
}

Outcome NetworkNodeClient::SendMessage(const std::wstring& text) {
    if (!mIsConnected) {
        return Outcome::Failure(ReasonCode::NotConnected, L"not connected to a server");
    }
    return Checked(mChannel.SendText(text));
}

Outcome NetworkNodeClient::GetBuffer(char* buffer, int bufferSize) {
    if (!mIsConnected) {
        return Outcome::Failure(ReasonCode::NotConnected, L"not connected to a server");
    }
    return Checked(mChannel.GetBuffer(buffer, bufferSize));
}

// The size is zeroed first, so callers never see a stale size on any failure path.
Outcome NetworkNodeClient::ReceiveRaw(BodyTarget& body, int32_t& size) {
    size = 0;
    if (!mIsConnected) {
        return Outcome::Failure(ReasonCode::NotConnected, L"not connected to a server");
    }
    return Checked(mChannel.Receive(body, size));
}

// A reply with no valid header (size zero or less) leaves both buffer and size as they were.
Outcome NetworkNodeClient::RecieveMessage(std::unique_ptr<char[]>& buffer, int& size) {
    ReplyBody body;
    int32_t bodySize = 0;
    Outcome received = ReceiveRaw(body, bodySize);
    if (bodySize <= 0) {
        return received;
    }
    // A valid header arrived: the old buffer gives way to what came after it.
    buffer = body.TakeBlock();
    // A header with an empty body still yields a non-null one-byte buffer, so callers can tell
    // that a reply arrived.
    if (!buffer) {
        buffer = std::make_unique<char[]>(1);
    }
    // On a failed receive the buffer is replaced but size keeps its old value.
    if (received) {
        size = bodySize;
    }
    return received;
}

Outcome NetworkNodeClient::RecieveText(std::unique_ptr<char[]>& body, size_t& length) {
    // The body is reset first; a non-null body after a failure means part of a reply arrived.
    body.reset();
    if (!mIsConnected) {
        return Outcome::Failure(ReasonCode::NotConnected, L"not connected to a server");
    }
    return Checked(mChannel.ReceiveText(body, length));
}

Outcome NetworkNodeClient::RecieveMessage(std::wstring& text) {
    std::unique_ptr<char[]> body;
    size_t length = 0;
    Outcome received = RecieveText(body, length);
    if (!received) {
        // "-1" marks a reply that never arrived. If a partial body came, text is left as it was.
        if (!body) {
            text = L"-1";
        }
        return received;
    }
    text = platform::Latin1ToWide(std::string_view(body.get(), length));
    return {};
}

// replyCode stays -1 when no reply, an unparsable reply or an empty reply arrives.
Outcome NetworkNodeClient::ReceiveCommandReply(int& replyCode, std::vector<std::wstring>& arguments) {
    replyCode = -1;
    arguments.clear();
    std::wstring reply;
    Outcome received = RecieveMessage(reply);
    if (!received) {
        return received;
    }
    CommandProcessor parser(&mLogFile);
    if (!parser.ParseCommandString(std::move(reply), arguments)) {
        return Outcome::Failure(ReasonCode::BadReply, L"the reply's double quotes do not pair up");
    }
    // The first word is the reply code and is taken out of the arguments. For words "0", "x" and
    // "y", replyCode is 0 as LeadingInteger reads it, and arguments keep "x" and "y".
    if (!arguments.empty()) {
        LeadingInteger(arguments.front(), replyCode);
        arguments.erase(arguments.begin());
    }
    return {};
}

// Send and receive failures are tagged with the command keyword, so the caller's reason names the
// command that failed.
Outcome NetworkNodeClient::Exchange(const std::wstring& command, std::wstring& reply) {
    Outcome sent = SendMessage(command);
    if (!sent) {
        // Set here as RecieveMessage sets it for a reply that never arrived, so callers see the
        // same marker either way.
        reply = L"-1";
        return sent.In(Keyword(command));
    }
    return RecieveMessage(reply).In(Keyword(command));
}

// ---- shutdown ----

Outcome NetworkNodeClient::ShutdownClient() {
    mLogFile.WriteEntry(ClientLogFile::NOTICE, kShutdown + std::wstring(L"Attempting to Shutdown Message Client"));
    if (!mIsConnected) {
        mLogFile.WriteEntry(ClientLogFile::WARNING, kShutdown + std::wstring(L"Unable to Close Message Client, Client "
                                                                             L"has not yet been initialized"));
        return Outcome::Failure(ReasonCode::NotConnected, L"not connected to a server");
    }
    // No stream is lost or recovered from here on; one that breaks with the
    // link is reported lost with the link's reason.
    if (!mShuttingDown) {
        if (mStreams.Initialized() && !mLostBecause.empty()) {
            mRecovery.LinkLost(mLostBecause);
        } else {
            mRecovery.Forget();
        }
    }
    mLostBecause.clear();
    // mShuttingDown is set around CloseAllStreams. A close that breaks the link calls
    // ConnectionLost, then this method again; the inner call skips the recovery step and this
    // block, and closes the socket.
    if (mStreams.Initialized() && !mShuttingDown) {
        mShuttingDown = true;
        CloseAllStreams();
        mShuttingDown = false;
        if (!mIsConnected) {
            // A "-CloseStream" exchange lost the connection, and the
            // connection has been closed already.
            return {};
        }
    }
    // Stream set-up is forgotten before the socket closes, so a later connect sets the streams up
    // again.
    mStreams.ForgetSetUp();
    if (!CloseConnection()) {
        return Outcome::Failure(ReasonCode::Failed, L"the message connection could not be closed");
    }
    return {};
}

// Each open object is closed once, in the order of the object list. Once the
// connection can no longer carry a close, the rest are closed here only: the
// server drops them with the connection.
void NetworkNodeClient::CloseAllStreams() {
    // A copy: a failing close may refresh nothing, but the walk must not
    // depend on the cache staying as it is.
    const std::vector<std::wstring> names = mObjects.Names();
    // notOpen counts the listed objects that had nothing to close; notSent counts those dropped
    // only on the client side.
    size_t notOpen = 0;
    size_t notSent = 0;
    for (const std::wstring& name : names) {
        std::wstring typeName;
        const int index = mObjects.Find(name);
        NodeConnectionClient* stream =
            index >= 0 && static_cast<size_t>(index) < mObjects.Types().size()
                ? mStreams.ForType(mObjects.Types()[static_cast<size_t>(index)])
                : nullptr;
        if (stream == nullptr || stream->StreamObjectCount(name) == 0) {
            ++notOpen;
            continue;
        }
        // Checked before each object: once a close breaks the link, each remaining object is only
        // removed from its stream. For example, with three open objects where the first close
        // loses the link, notSent ends at 2.
        if (mIsConnected && !mChannel.Broken()) {
            CloseStream(name);
        } else if (stream->RemoveStreamObject(name)) {
            ++notSent;
        }
    }
    if (notOpen > 0) {
        mLogFile.WriteEntry(ClientLogFile::NOTICE, kShutdown + std::to_wstring(notOpen) +
                                                       L" objects of the server's list were not open, nothing to "
                                                       L"close for them.");
    }
    if (notSent > 0) {
        mLogFile.WriteEntry(ClientLogFile::ERROR, kShutdown + std::wstring(L"The connection to the server is lost, ") +
                                                      std::to_wstring(notSent) +
                                                      L" open objects could not be closed on the server (it drops "
                                                      L"them with the connection).");
    }
    // The streams are stopped only after every object has been closed or dropped.
    mStreams.StopAll();
}

bool NetworkNodeClient::CloseConnection() {
    mLogFile.WriteEntry(ClientLogFile::NOTICE, kShutdown + std::wstring(L"Attempting to Close Message Client Socket"));
    int error = 0;
    // On failure the client stays marked as connected and keeps its server texts, so a later
    // shutdown can try again.
    if (!mChannel.Close(error)) {
        LogClientSocketError(mLogFile, ClientSocketOp::Close, error);
        mLogFile.WriteEntry(ClientLogFile::ERROR, kShutdown + std::wstring(L"Unable to Close Message Client Socket"));
        return false;
    }
    mLogFile.WriteEntry(ClientLogFile::NOTICE,
                        kShutdown + std::wstring(L"Attempt to Close Message Client Socket was successful"));
    mServerTexts.Reset();
    mIsConnected = false;
    return true;
}

// ---- the whole connect ----

Outcome NetworkNodeClient::ConnectAndSetUp(const std::wstring& serverName, int serverPort, int routerFrontPort,
                                           Clock::time_point deadline) {
    // The scope holds for the whole connect, so every step, including the router hand-out, shares
    // the one deadline.
    DeadlineScope scope(*this, deadline);
    Outcome connected = OpenMessageConnection(serverName, serverPort, routerFrontPort);
    if (connected) {
        connected = SetUpStreams();
        if (connected) {
            // Waiting for streams is capped by the grace time as well as the deadline: with 30 s
            // left and a 5 s grace, the streams get 5 s.
            connected = AwaitStreams(std::min(deadline, Clock::now() + mStreamGrace));
            if (connected) {
                return connected;
            }
        }
    }
    // The time-out is logged only when the deadline has passed; other failures are already in the
    // outcome.
    if (Clock::now() >= deadline) {
        mLogFile.WriteEntry(ClientLogFile::ERROR, L"NetworkNodeClient::ConnectAndSetUp() - Error, the connection to " +
                                                      ClientLogFile::Excerpt(serverName) +
                                                      L" was not set up in time, giving up.");
    }
    return connected;
}

Outcome NetworkNodeClient::OpenMessageConnection(const std::wstring& serverName, int serverPort,
                                                 int routerFrontPort) {
    // A port of zero or less means no router: connect straight to the server port.
    if (routerFrontPort <= 0) {
        return InitializeClient(serverName, serverPort);
    }
    // If the router's front port cannot be reached, the server port is tried directly.
    if (!InitializeClient(serverName, routerFrontPort)) {
        return InitializeClient(serverName, serverPort);
    }
    int port = 0;
    Outcome handedOut = TakeHandedOutPort(port);
    if (!handedOut) {
        return handedOut;
    }
    // TakeHandedOutPort has closed the front connection, which InitializeClient requires before it
    // connects again.
    return InitializeClient(serverName, port);
}

// The router's front port only hands out the port to use: ask for it, then
// leave the front.
Outcome NetworkNodeClient::TakeHandedOutPort(int& port) {
    std::wstring reply;
    const Outcome asked = Exchange(L"-GetNextAvailablePortNumber", reply);
    // As a wide stream reads them: a number out of range is its nearest limit.
    int code = 0;
    // The reply is read as a code followed by a port: "0 5123" gives code 0 and port 5123. The
    // port is read only if a code was found, so it stays 0 otherwise.
    const size_t taken = ReadIntegerAt(reply, 0, code, true);
    if (taken > 0) {
        ReadIntegerAt(reply, taken, port, true);
    }
    // A failed exchange may already have shut the client down through Checked; the call here then
    // only logs, and the exchange's own outcome is returned.
    if (code != 0 || !asked) {
        ShutdownClient();
        return asked ? Outcome::Failure(ReasonCode::Refused,
                                        L"the router gave no port for this client (reply " + QuoteForReason(reply) + L")")
                     : asked;
    }
    // 0 and values above 65535 are not TCP ports: "0 70000" is read as 70000 and refused here.
    if (port <= 0 || port > 65535) {
        ShutdownClient();
        return Outcome::Failure(ReasonCode::BadReply,
                                L"the router handed out no usable port (reply " + QuoteForReason(reply) + L")");
    }
    // The front connection must close, or the next InitializeClient would refuse to connect.
    if (!ShutdownClient()) {
        return Outcome::Failure(ReasonCode::Failed, L"the connection to the router's front port did not close");
    }
    return {};
}

Outcome NetworkNodeClient::SetUpStreams() {
    // Recovery is started before the streams are set up, so it is already running while they come
    // up.
    mRecovery.Start();
    return mStreams.SetUp(*this);
}

// The server connects each announced stream right after "-CreateStream".
// One that has no connection by the deadline (or was turned away for its
// address, or could not listen) is reported lost; with none up, there is
// no connection worth the name.
Outcome NetworkNodeClient::AwaitStreams(Clock::time_point deadline) {
    const auto notUp = mStreams.Await(deadline);
    // Fails only when every record type failed to come up. The first reason stands for all of
    // them, and recovery and set-up are forgotten so nothing is recovered later.
    if (notUp.size() == static_cast<size_t>(protocol::kRecordTypeCount)) {
        mLogFile.WriteEntry(ClientLogFile::ERROR, L"NetworkNodeClient::ConnectAndSetUp() - Error, no data stream came "
                                                  L"up: " +
                                                      notUp.front().second);
        mRecovery.Forget();
        mStreams.ForgetSetUp();
        return Outcome::Failure(ReasonCode::StreamFailed, L"no data stream came up: " + notUp.front().second);
    }
    // With at least one stream up, the connection counts as set up and each failed stream is
    // handed to recovery.
    for (const auto& [type, why] : notUp) {
        mRecovery.StreamFailed(type, why);
    }
    return {};
}

bool NetworkNodeClient::DataStreamEnded() const {
    // False while recovery is enabled, since recovery then deals with broken streams, and false
    // before any set-up.
    if (!mStreams.Initialized() || mRecovery.Enabled()) {
        return false;
    }
    for (const protocol::RecordTypeInfo& info : protocol::kRecordTypes) {
        if (mRecovery.IsLost(info.type)) {
            return true;
        }
    }
    return mStreams.AnyEnded();
}

// ---- stream events and recovery ----

int NetworkNodeClient::GetStreamState(const std::wstring& typeName) {
    // -1 is returned for a name that matches no record type, which sets it apart from the three
    // stream states.
    const protocol::RecordTypeInfo* info = protocol::FindByTypeName(std::wstring_view(typeName));
    if (info == nullptr) {
        return -1;
    }
    if (!mIsConnected || !mStreams.Initialized()) {
        return StreamStateNone;
    }
    // A stream counts as lost if recovery has marked it lost or its connection has ended.
    return mRecovery.IsLost(info->type) || mStreams.ForType(typeName)->StreamEnded() ? StreamStateLost
                                                                                    : StreamStateUp;
}

// Compares the stream's life counter to the given one, and is false once the client is
// disconnected or the streams are not set up.
bool NetworkNodeClient::StreamIsCurrent(protocol::RecordType type, uint64_t life) {
    return mIsConnected && mStreams.Initialized() && mStreams.ForType(protocol::Info(type).wideTypeName)->Life() == life;
}

std::wstring NetworkNodeClient::AskStreamState(protocol::RecordType type) {
    std::wstring reply;
    // "unknown" is returned when the exchange fails; otherwise the reply is turned into a loss
    // reason text.
    if (!Exchange(L"-GetStreamState " + std::wstring(protocol::Info(type).wideTypeName), reply)) {
        return L"unknown";
    }
    return StreamLossReason(reply);
}

bool NetworkNodeClient::AwaitStream(protocol::RecordType type, Clock::time_point deadline) {
    return mStreams.ForType(protocol::Info(type).wideTypeName)->WaitAccepted(deadline);
}

std::vector<std::wstring> NetworkNodeClient::OpenObjects(protocol::RecordType type) {
    return mStreams.ForType(protocol::Info(type).wideTypeName)->StreamObjects();
}

// Sends "-OpenStream" again for each listed object still open on the stream of the given type, and
// gathers the names the server refused.
Outcome NetworkNodeClient::ReopenObjects(protocol::RecordType type, const std::vector<std::wstring>& names) {
    const std::wstring typeName = protocol::Info(type).wideTypeName;
    const NodeConnectionClient& stream = *mStreams.ForType(typeName);
    std::wstring refused;
    for (const std::wstring& name : names) {
        // Objects closed since the list was taken are skipped, not opened again.
        if (stream.StreamObjectCount(name) == 0) {
            continue;
        }
        std::wstring reply;
        const Outcome exchanged = Exchange(L"-OpenStream " + name + L" " + typeName, reply);
        // A lost connection ends the walk at once; the remaining objects are not tried.
        if (!mIsConnected) {
            return exchanged;
        }
        if (!AcceptedReply(reply)) {
            mLogFile.WriteEntry(ClientLogFile::ERROR, L"NetworkNodeClient::StreamRecovery() - Error, failed to open "
                                                      L"stream for " +
                                                          ClientLogFile::Excerpt(name) + L" again.");
            // Refused names are joined with ", ", so one failure reason lists them all.
            refused += (refused.empty() ? L"" : L", ") + QuoteForReason(name);
        }
    }
    if (!refused.empty()) {
        return Outcome::Failure(ReasonCode::Refused, L"refused: the server did not open " + refused + L" again");
    }
    return {};
}

// ---- the object list and the objects' streams ----

Outcome NetworkNodeClient::RefreshObjectList(std::vector<std::wstring>& names, std::vector<std::wstring>& types) {
    Outcome fetched = mObjects.Refresh(*this, names, types);
    if (!fetched) {
        return fetched;
    }
    // The streams are updated from the cache, not from the caller's vectors, so they match what
    // Find and Types later use.
    mStreams.UpdateObjectNames(mObjects.Names(), mObjects.Types());
    return {};
}

// Gives null both for an index outside the cached list and for a type with no stream. typeName is
// set in the second case, so callers can name the type in their message.
NodeConnectionClient* NetworkNodeClient::StreamOf(int index, const std::wstring& op, std::wstring& typeName) {
    if (index < 0 || static_cast<size_t>(index) >= mObjects.Types().size()) {
        mLogFile.WriteEntry(ClientLogFile::ERROR, op + L"found object index was outside the range of available "
                                                       L"objects. objectIndex: " +
                                                       std::to_wstring(index));
        return nullptr;
    }
    typeName = mObjects.Types()[static_cast<size_t>(index)];
    NodeConnectionClient* stream = mStreams.ForType(typeName);
    if (stream == nullptr) {
        mLogFile.WriteEntry(ClientLogFile::ERROR,
                            op + L"invalid parameter, unrecognized data type.  dataType: " +
                                ClientLogFile::Excerpt(typeName));
    }
    return stream;
}

Outcome NetworkNodeClient::FindForOpen(const std::wstring& objectName, int& index) {
    const std::wstring op = L"NetworkNodeClient::OpenStream() - Error, ";
    // The server is asked for a new list only on a cache miss, then the name is looked up again.
    index = mObjects.Find(objectName);
    if (index >= 0) {
        return {};
    }
    Outcome refreshed = RefreshObjectList(mObjects.Names(), mObjects.Types());
    if (!refreshed) {
        mLogFile.WriteEntry(ClientLogFile::ERROR, op + L"invalid parameter, failed to refresh object list. The "
                                                       L"object " +
                                                       ClientLogFile::Excerpt(objectName) +
                                                       L" was not in the cached list.");
        return refreshed.In(L"cannot look up " + QuoteForReason(objectName) + L" in the server's object list");
    }
    index = mObjects.Find(objectName);
    if (index < 0) {
        mLogFile.WriteEntry(ClientLogFile::ERROR, op + L"invalid parameter, unrecognized object name and data type "
                                                       L"pairing.  objectName: " +
                                                       ClientLogFile::Excerpt(objectName));
        return Outcome::Failure(ReasonCode::UnknownObject,
                                L"unknown object: the server lists no object " + QuoteForReason(objectName));
    }
    return {};
}

Outcome NetworkNodeClient::OpenStream(const std::wstring& objectName) {
    if (!mIsConnected) {
        return Outcome::Failure(ReasonCode::NotConnected, L"not connected to a server");
    }
    int index = -1;
    Outcome found = FindForOpen(objectName, index);
    if (!found) {
        return found;
    }
    std::wstring typeName;
    NodeConnectionClient* stream = StreamOf(index, L"NetworkNodeClient::OpenStream() - Error, ", typeName);
    if (stream == nullptr) {
        return Outcome::Failure(ReasonCode::Failed, L"the object " + QuoteForReason(objectName) + L" has the type " +
                                                        QuoteForReason(typeName) + L", which has no data stream");
    }
    // The object is added to its stream before the server is asked to open it.
    stream->AddStreamObject(objectName);
    std::wstring reply;
    const Outcome exchanged = Exchange(L"-OpenStream " + objectName + L" " + typeName, reply);
    // The reply decides success, whatever the exchange outcome.
    if (AcceptedReply(reply)) {
        return {};
    }
    // The list is refreshed on any refusal, also when the exchange itself failed. The exchange
    // failure is returned if there was one, otherwise the refusal.
    Outcome refused = RefusedOpen(objectName, reply);
    return exchanged ? refused : exchanged.In(L"cannot open " + QuoteForReason(objectName));
}

Outcome NetworkNodeClient::RefusedOpen(const std::wstring& objectName, const std::wstring& reply) {
    const std::wstring op = L"NetworkNodeClient::OpenStream() - Error, ";
    const std::wstring failed = L". Either the object no longer exists or an error has occurred";
    // The refresh only picks which log entry to write; the outcome is a refusal either way.
    if (RefreshObjectList(mObjects.Names(), mObjects.Types())) {
        mLogFile.WriteEntry(ClientLogFile::ERROR,
                            op + L"failed to open stream for " + ClientLogFile::Excerpt(objectName) + failed);
    } else {
        mLogFile.WriteEntry(ClientLogFile::ERROR, op + L"invalid parameter, failed to refresh object list. Failed to "
                                                       L"open stream for " +
                                                       ClientLogFile::Excerpt(objectName) + failed);
    }
    return Outcome::Failure(ReasonCode::Refused, L"refused: the server did not open " + QuoteForReason(objectName) +
                                                     L" (reply " + QuoteForReason(reply) + L")");
}

Outcome NetworkNodeClient::CloseStream(const std::wstring& objectName) {
    std::wstring typeName;
    NodeConnectionClient* stream =
        StreamOf(mObjects.Find(objectName), L"NetworkNodeClient::CloseStream() - Error, ", typeName);
    if (stream == nullptr) {
        return Outcome::Failure(ReasonCode::UnknownObject,
                                L"unknown object: " + QuoteForReason(objectName) + L" is not in the object list");
    }
    // No close is sent unless the stream drops the object here; the object stays as it was.
    if (!stream->RemoveStreamObject(objectName)) {
        return Outcome::Failure(ReasonCode::Failed,
                                L"the object " + QuoteForReason(objectName) + L" is still open, or was not open");
    }
    std::wstring reply;
    // The object is dropped on the client side before the server answers, so a refused close does
    // not keep it open here.
    const Outcome exchanged = Exchange(L"-CloseStream " + objectName + L" " + typeName, reply);
    if (AcceptedReply(reply)) {
        return {};
    }
    mLogFile.WriteEntry(ClientLogFile::ERROR, L"NetworkNodeClient::Close() - Error, failed to close stream for " +
                                                  ClientLogFile::Excerpt(objectName) +
                                                  L". Either the object no longer exists or an error has occurred.");
    // An exchange failure is returned before a refusal, as it says more about the cause.
    if (!exchanged) {
        return exchanged.In(L"cannot close " + QuoteForReason(objectName));
    }
    return Outcome::Failure(ReasonCode::Refused, L"refused: the server did not close " + QuoteForReason(objectName) +
                                                     L" (reply " + QuoteForReason(reply) + L")");
}

}  // namespace Plenvar
