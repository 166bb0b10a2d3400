#pragma once
// The client library's connection to an acquisition server (or a router),
// made of parts that each have one role:
//   ServerConnector   name lookup and the connect, within their deadlines
//   CommandChannel    framed commands and replies on the message connection
//   ServerTexts       the texts that describe the server
//   StreamSet         the six data streams and their set-up
//   ObjectCache       the server's object list as last fetched
// and what needs them together: the whole connect, opening and closing
// objects' streams, and the shutdown.
//
// Usage by the facade, which holds CommandLock() around every call (one lock
// per client: a command and its reply always travel together, and clients
// never wait for each other):
//   ConnectAndSetUp(name, port, frontPort, deadline)   the whole connect
//   InitializeClient(name, port)            open the message connection
//   Exchange(L"-Command ...", reply)        one command and its reply text
//   SendMessage(...) + RecieveMessage(...)  the same in two steps
//   ReceiveCommandReply(code, args)         receive a reply and split it
//   InitializeConnectionNodes()             after connecting: six data streams
//   RefreshObjectList / OpenStream / CloseStream   the object list and streams
//   ShutdownClient()                        close streams and connection
//
// Every operation returns its Outcome: tested as a bool it is the
// operation's result, and a failure carries its reason. Each failure also
// writes its log lines in LogFile(); nothing throws.
//
// Beyond the letter of the protocol this client:
//   - gives up a whole ConnectAndSetUp after SetUpTimeout() (every connect,
//     send and receive in it ends by then);
//   - shuts the connection down when the channel breaks (the server closed
//     it, a send failed or missed its deadline, a reply came late or too
//     large), so later calls return at once;
//   - takes mLocalIPAddress from the connected message socket's own address,
//     with GetMyIPAddress() only as the fallback;
//   - takes a data connection only from the server's address;
//   - fails the stream set-up when the message connection is lost during it;
//   - closes, at shutdown, only the objects that are open, and when the
//     connection can no longer carry the closes, writes one line for all of
//     them instead of one failure per object.

#include "ClientLogFile.h"
#include "CommandChannel.h"
#include "ObjectCache.h"
#include "Outcome.h"
#include "PerThread.h"
#include "ServerConnector.h"
#include "ServerTexts.h"
#include "StreamRecovery.h"
#include "StreamSet.h"

#include "platform/SocketLibrary.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Plenvar {

class NetworkNodeClient {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kDefaultReplyTimeout = CommandChannel::kDefaultReplyTimeout;
    static constexpr std::chrono::milliseconds kDefaultConnectTimeout = ServerConnector::kDefaultConnectTimeout;
    static constexpr std::chrono::milliseconds kDefaultSetUpTimeout{30000};
    static constexpr int32_t kMaxTextReplySize = CommandChannel::kMaxTextReplySize;
    // How long a data stream may take, after "-CreateStream", to get the
    // server's connection before it is reported lost.
    static constexpr std::chrono::milliseconds kDefaultStreamGrace{3000};

    NetworkNodeClient();
    // Shuts the connection down (as ShutdownClient) and closes the log.
    virtual ~NetworkNodeClient();
    NetworkNodeClient(const NetworkNodeClient&) = delete;
    NetworkNodeClient& operator=(const NetworkNodeClient&) = delete;

    // Held by every caller for a whole command and its reply, and for every
    // change of the connection (re-entrant).
    std::recursive_mutex& CommandLock() { return mCommandLock; }

    // --- Time-outs (0: wait without limit) ---
    // Applies at once, also to a connection that is up; also bounds a send.
    void SetReplyTimeout(std::chrono::milliseconds timeout) { mChannel.SetReplyTimeout(timeout); }
    // Applies from the next connect attempt.
    void SetConnectTimeout(std::chrono::milliseconds timeout) { mConnector.SetConnectTimeout(timeout); }
    // The whole of a connect with its stream set-up and link check.
    void SetSetUpTimeout(std::chrono::milliseconds timeout) { mSetUpTimeout = timeout; }
    void SetStreamGrace(std::chrono::milliseconds grace) { mStreamGrace = grace; }
    std::chrono::milliseconds StreamGrace() const { return mStreamGrace; }
    std::chrono::milliseconds ReplyTimeout() const { return mChannel.ReplyTimeout(); }
    std::chrono::milliseconds ConnectTimeout() const { return mConnector.ConnectTimeout(); }
    std::chrono::milliseconds SetUpTimeout() const { return mSetUpTimeout; }
    // Now plus SetUpTimeout() (or no limit).
    Clock::time_point SetUpDeadline() const { return DeadlineAfter(mSetUpTimeout); }

    // While it lives, every connect, send and receive of the client ends by
    // the deadline as well (the earlier one wins when scopes nest).
    class DeadlineScope {
    public:
        DeadlineScope(NetworkNodeClient& client, Clock::time_point deadline);
        ~DeadlineScope();
        DeadlineScope(const DeadlineScope&) = delete;
        DeadlineScope& operator=(const DeadlineScope&) = delete;

    private:
        NetworkNodeClient& mClient;
        Clock::time_point mOuter;
    };

    // --- Socket steps (0 on success, non-zero on failure, logged) ---
    int SocketStartup() { return mConnector.SocketStartup(); }
    int CreateSocket(platform::Socket& socket) { return mConnector.CreateSocket(socket); }
    int GetHostInfo(std::vector<sockaddr_in>& addresses, const std::wstring& serverName) {
        return mConnector.GetHostInfo(addresses, serverName);
    }
    int ConnectToServer(platform::Socket& socket, sockaddr_in address, int portNumber) {
        return mConnector.ConnectToServer(socket, address, portNumber, mChannel.OuterDeadline());
    }
    std::wstring GetMyIPAddress() { return mConnector.GetMyIPAddress(); }

    // --- The message connection ---
    // Opens it and asks the server for its application name. Refused
    // (WARNING) while connected; fails when the connection is lost while
    // asking.
    Outcome InitializeClient(const std::wstring& serverName, int portNumber);
    // Takes `connected`, a socket already connected to a server (for example
    // one end of a local socket pair), as the message connection, just as a
    // successful InitializeClient would, and asks for the application name.
    // `serverName` stands for the server in the texts. Refused (WARNING)
    // while connected.
    Outcome AdoptConnection(platform::Socket connected, const std::wstring& serverName);

    // --- Messages (a broken channel shuts the client down) ---
    Outcome SendMessage(const char* bytes, int length);
    // The text as one byte per character plus a NUL; refused (logged) when a
    // character has no one-byte form. Fails silently while not connected.
    Outcome SendMessage(const std::wstring& text);
    Outcome GetBuffer(char* buffer, int bufferSize);
    // Receives one message. `buffer` is replaced (its old contents released)
    // once a valid pre-header and size have arrived (by what arrived, when
    // the body was cut short); `size` is the body size.
    Outcome RecieveMessage(std::unique_ptr<char[]>& buffer, int& size);
    // Receives one text message: the body up to its first NUL. On a failed
    // receive `text` becomes "-1" (unchanged when the body had no NUL).
    Outcome RecieveMessage(std::wstring& text);
    // The same without converting: `body` holds the reply and `length` the
    // characters before its first NUL.
    Outcome RecieveText(std::unique_ptr<char[]>& body, size_t& length);
    // One raw reply, its body into `body` as it arrives.
    Outcome ReceiveRaw(BodyTarget& body, int32_t& size);
    // Receives a reply and splits it into words: the first word read as the
    // reply code (-1 when it is not a number), the rest handed back.
    Outcome ReceiveCommandReply(int& replyCode, std::vector<std::wstring>& arguments);
    // Sends the command and receives its reply text; a failure names the
    // command's keyword.
    Outcome Exchange(const std::wstring& command, std::wstring& reply);

    // Closes every open object's stream on the server, stops the six data
    // streams, then closes the message connection. Refused (WARNING) while
    // not connected.
    Outcome ShutdownClient();

    // The connect of the facade, all of it within `deadline`: the message
    // connection on serverPort, or (routerFrontPort > 0) first the router's
    // front port for the port to use, falling back to serverPort when the
    // front cannot be reached; then the six data streams, and the server's
    // connection to each within StreamGrace(). A stream that does not come
    // up is reported lost (and recovered); when none comes up, the connect
    // fails with the reason. A failed stream set-up leaves the message
    // connection up.
    Outcome ConnectAndSetUp(const std::wstring& serverName, int serverPort, int routerFrontPort,
                            Clock::time_point deadline);

    // --- Data streams and the object list ---
    // Sets the six data streams up: 0 or -1.
    int InitializeConnectionNodes() { return SetUpStreams() ? 0 : -1; }
    Outcome SetUpStreams();
    // Fetches "-GetZorlentObjects" and "-GetZorlentTypes" into the given
    // lists and the caches, and hands the caches to the six streams. The
    // caches may themselves be passed as the lists.
    Outcome RefreshObjectList(std::vector<std::wstring>& names, std::vector<std::wstring>& types);
    // Counts the object open on its stream and sends "-OpenStream name type"
    // (every time). Looks the name up once more after one refresh when the
    // cache lacks it. Fails while not connected, for unknown names and types,
    // and when the server refuses.
    Outcome OpenStream(const std::wstring& objectName);
    // Lowers the object's open count; only when it reaches 0 is
    // "-CloseStream name type" sent. Succeeds only when this call closed the
    // object's stream on the server.
    Outcome CloseStream(const std::wstring& objectName);

    // --- Stream events and recovery ---
    StreamRecovery& Recovery() { return mRecovery; }
    // StreamStateUp, StreamStateLost or StreamStateNone; -1 for a name that
    // is no object type.
    int GetStreamState(const std::wstring& typeName);
    // For StreamRecovery, under the command lock:
    // the notice of a data connection's end is about this connection's stream.
    bool StreamIsCurrent(protocol::RecordType type, uint64_t life);
    // "-GetStreamState TYPE": the server's reason for the loss ("overflow:
    // 1234 records not delivered"), or "unknown".
    std::wstring AskStreamState(protocol::RecordType type);
    Outcome AnnounceStream(protocol::RecordType type) { return mStreams.Announce(*this, type); }
    void SetDataPortsFromSystem(bool on) { mStreams.SetSystemPorts(on); }
    // Any thread, without the command lock.
    void Interrupt() { mInterruption.Interrupt(); }
    // Without the command lock: waits for the server's connection.
    bool AwaitStream(protocol::RecordType type, Clock::time_point deadline);
    std::wstring StopStreamNotUp(protocol::RecordType type) { return mStreams.StopNotUp(type); }
    // The objects open on the type's stream now.
    std::vector<std::wstring> OpenObjects(protocol::RecordType type);
    // "-OpenStream" once more for each of `names` still open on the type's
    // stream (one opened meanwhile has had its own).
    Outcome ReopenObjects(protocol::RecordType type, const std::vector<std::wstring>& names);

    // --- State ---
    bool IsConnected() const { return mIsConnected; }
    bool StreamsInitialized() const { return mStreams.Initialized(); }
    // True when the streams are set up, recovery is off and one of them has
    // lost its data connection (or never had one): that record type no
    // longer arrives.
    bool DataStreamEnded() const;
    // "Not Connected" while not connected; safe from any thread.
    std::wstring GetServerPCName() const { return mServerTexts.PCName(); }
    std::wstring GetServerIPAddress() const { return mServerTexts.IPAddress(); }
    std::wstring GetServerApplicationName() const { return mServerTexts.ApplicationName(); }
    // The address sent to the server for its data connections.
    std::wstring GetLocalIPAddress() const { return mLocalIPAddress; }
    // Where the message connection goes (IPv4, host byte order): the one
    // address the data streams take a connection from.
    uint32_t ServerAddress() const { return mServerAddress; }
    ClientLogFile& LogFile() { return mLogFile; }
    const std::vector<std::wstring>& ObjectNames() const { return mObjects.Names(); }
    const std::vector<std::wstring>& ObjectTypes() const { return mObjects.Types(); }
    template <protocol::RecordType Type>
    TypedNodeConnectionClient<Type>& Stream() {
        return mStreams.Get<Type>();
    }
    NodeConnectionClientSE& StreamSE() { return mStreams.Get<protocol::RecordType::SE>(); }
    NodeConnectionClientST& StreamST() { return mStreams.Get<protocol::RecordType::ST>(); }
    NodeConnectionClientTT& StreamTT() { return mStreams.Get<protocol::RecordType::TT>(); }
    NodeConnectionClientCSC& StreamCSC() { return mStreams.Get<protocol::RecordType::CSC>(); }
    NodeConnectionClientVT& StreamVT() { return mStreams.Get<protocol::RecordType::VT>(); }
    NodeConnectionClientEV& StreamEV() { return mStreams.Get<protocol::RecordType::EV>(); }
    StreamSet& Streams() { return mStreams; }

    // --- Reasons ---
    // Keeps the outcome as the calling thread's last; returns its result.
    bool Report(const Outcome& outcome);
    Outcome LastReason() const { return mReasons.Get(); }

private:
    // A channel that broke takes the connection with it.
    Outcome Checked(Outcome outcome);
    void ConnectionLost(const std::wstring& reason);
    Outcome AwaitStreams(Clock::time_point deadline);
    bool CloseConnection();
    void AskApplicationName();
    void TakeConnection(platform::Socket socket, const sockaddr_in& address, std::wstring pcName);
    Outcome OpenMessageConnection(const std::wstring& serverName, int serverPort, int routerFrontPort);
    Outcome TakeHandedOutPort(int& port);
    void CloseAllStreams();
    // The object's position in the refreshed list; logged when there is none.
    Outcome FindForOpen(const std::wstring& objectName, int& index);
    // The stream of the type of the object at `index`; null (logged, `op`
    // first) when the index is outside the list or the type is unknown.
    NodeConnectionClient* StreamOf(int index, const std::wstring& op, std::wstring& typeName);
    Outcome RefusedOpen(const std::wstring& objectName, const std::wstring& reply);

    // First member: started before any socket exists, released after the last.
    platform::SocketLibrary mSocketLibrary;
    ClientLogFile mLogFile;
    Interruption mInterruption;
    ServerConnector mConnector;
    ServerTexts mServerTexts;
    CommandChannel mChannel;
    std::atomic<bool> mIsConnected{false};
    // Set while a shutdown closes the objects: a connection lost meanwhile
    // only closes the socket.
    bool mShuttingDown = false;
    // Why the connection broke, for the shutdown it causes.
    std::wstring mLostBecause;
    uint32_t mServerAddress = 0;
    std::wstring mLocalIPAddress;
    std::chrono::milliseconds mSetUpTimeout = kDefaultSetUpTimeout;
    std::chrono::milliseconds mStreamGrace = kDefaultStreamGrace;

    std::recursive_mutex mCommandLock;
    // Before the streams: their receiving threads tell it of every end.
    StreamRecovery mRecovery{*this};
    StreamSet mStreams{&mLogFile};
    ObjectCache mObjects;

    PerThread<Outcome> mReasons;
};

}  // namespace Plenvar
