#pragma once
// The client library's side of the message connection to an acquisition
// server (or a router): socket start-up, name lookup, one TCP connection,
// framed commands and replies, and the texts that describe the server.
//
// Usage by the facade (which holds the library lock around every call, so
// this class needs no lock of its own):
//   ConnectAndSetUp(name, port, frontPort, deadline)   the whole connect
//   InitializeClient(name, port)            open the message connection
//   SendMessage(L"-Command ...") + RecieveMessage(reply)   one exchange
//   ReceiveCommandReply(code, args)         receive a reply and split it
//   InitializeConnectionNodes()             after connecting: six data streams
//   RefreshObjectList / OpenStream / CloseStream   the object list and streams
//   ShutdownClient()                        close streams and connection
// The stream objects are reached through StreamSE() ... StreamVT(), e.g. to
// set their callbacks.
//
// Failures are reported by results (bool, or 0 / -1) and one log line each in
// LogFile(); nothing throws.
//
// Beyond the letter of the protocol this client:
//   - refuses a reply body above protocol::kMaxReplyBodySize before
//     allocating it and then shuts the connection down (the stream cannot be
//     resynchronised); a text reply above kMaxTextReplySize is refused the
//     same way but read past and dropped, so the connection stays in step;
//   - gives up on a reply when the whole of it (pre-header, size and body)
//     has not arrived within ReplyTimeout(), logs the receive time-out and
//     shuts the connection down without any further exchange, so a late
//     reply can never be taken for the next command's;
//   - gives up a connect attempt after ConnectTimeout(), and a whole
//     ConnectAndSetUp after SetUpTimeout() (every connect and receive in it
//     ends by then);
//   - takes mLocalIPAddress from the connected message socket's own address,
//     with GetMyIPAddress() only as the fallback;
//   - takes a data connection only from the server's address;
//   - fails the stream set-up when the message connection is lost during it.

#include "ClientLogFile.h"
#include "ClientSocketErrors.h"
#include "NodeConnectionClients.h"

#include "platform/Socket.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <vector>

namespace Plenvar {

class NetworkNodeClient {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kDefaultReplyTimeout{10000};
    static constexpr std::chrono::milliseconds kDefaultConnectTimeout{5000};
    static constexpr std::chrono::milliseconds kDefaultSetUpTimeout{30000};
    // Text replies are short; only the raw ring-buffer reply may be large.
    static constexpr int32_t kMaxTextReplySize = 1024 * 1024;

    NetworkNodeClient();
    // Shuts the connection down (as ShutdownClient) and closes the log.
    virtual ~NetworkNodeClient();
    NetworkNodeClient(const NetworkNodeClient&) = delete;
    NetworkNodeClient& operator=(const NetworkNodeClient&) = delete;

    // --- Time-outs (0: wait without limit) ---
    // Applies at once, also to a connection that is up.
    void SetReplyTimeout(std::chrono::milliseconds timeout);
    // Applies from the next connect attempt.
    void SetConnectTimeout(std::chrono::milliseconds timeout) { mConnectTimeout = timeout; }
    // The whole of a connect with its stream set-up and link check.
    void SetSetUpTimeout(std::chrono::milliseconds timeout) { mSetUpTimeout = timeout; }
    std::chrono::milliseconds ReplyTimeout() const { return mReplyTimeout; }
    std::chrono::milliseconds ConnectTimeout() const { return mConnectTimeout; }
    std::chrono::milliseconds SetUpTimeout() const { return mSetUpTimeout; }
    // Now plus SetUpTimeout() (or no limit).
    Clock::time_point SetUpDeadline() const;

    // While it lives, every connect and receive of the client ends by the
    // deadline as well (the earlier one wins when scopes nest).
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

    // --- Socket steps (0 on success, -1 / non-zero on failure, logged) ---
    int SocketStartup();  // nothing to start on POSIX: always 0
    int CreateSocket(platform::Socket& socket);
    // `addresses` must be empty on entry. 1 when the resolver fails (the
    // "GetAddrInfo failed" line), -1 when it finds no address.
    int GetHostInfo(std::vector<sockaddr_in>& addresses, const std::wstring& serverName);
    int ConnectToServer(platform::Socket& socket, sockaddr_in address, int portNumber);

    // Opens the message connection and asks the server for its application
    // name. Refused (WARNING) while connected; fails when the connection is
    // lost while asking.
    bool InitializeClient(const std::wstring& serverName, int portNumber);
    // Takes `connected`, a socket already connected to a server (for example
    // one end of a local socket pair), as the message connection, just as a
    // successful InitializeClient would, and asks for the application name.
    // `serverName` stands for the server in the texts. Refused (WARNING)
    // while connected.
    bool AdoptConnection(platform::Socket connected, const std::wstring& serverName);
    // This computer's first IPv4 address by host-name lookup, or empty.
    std::wstring GetMyIPAddress();
    // The connect of the facade, all of it within `deadline`: the message
    // connection on serverPort, or (routerFrontPort > 0) first the router's
    // front port for the port to use, falling back to serverPort when the
    // front cannot be reached; then the six data streams. False when any
    // step fails; a failed stream set-up leaves the message connection up.
    bool ConnectAndSetUp(const std::wstring& serverName, int serverPort, int routerFrontPort,
                         Clock::time_point deadline);

    // --- Messages ---
    // Frames `length` bytes and sends them in one socket send. A send error
    // shuts the connection down; a short send only fails the call.
    bool SendMessage(const char* bytes, int length);
    // The text as one byte per character plus a NUL; refused (logged) when a
    // character has no one-byte form. Fails silently while not connected.
    bool SendMessage(const std::wstring& text);
    // Receives exactly `bufferSize` bytes within one reply time-out. The
    // peer closing the connection shuts the client down.
    bool GetBuffer(char* buffer, int bufferSize);
    // Receives one message. `buffer` is replaced (its old contents released)
    // once a valid pre-header and size have arrived; `size` is the body size.
    // Refused pre-headers are logged at ERROR with their fixed texts.
    bool RecieveMessage(std::unique_ptr<char[]>& buffer, int& size);
    // Receives one text message: the body up to its first NUL. On a failed
    // receive `text` becomes "-1".
    bool RecieveMessage(std::wstring& text);
    // The same without converting: `body` holds the reply and `length` the
    // characters before its first NUL. On a failed receive `body` is empty;
    // on a body without NUL (logged) it is kept and the call fails.
    bool RecieveText(std::unique_ptr<char[]>& body, size_t& length);
    // Receives a reply and splits it into words: the first word read as the
    // reply code (-1 when it is not a number), the rest handed back.
    bool ReceiveCommandReply(int& replyCode, std::vector<std::wstring>& arguments);

    // Closes every cached object's stream on the server, stops the six data
    // streams, then closes the message connection. Refused (WARNING) while
    // not connected. A "-CloseStream" exchange that loses the connection
    // shuts the client down from inside; the outer call then finds the
    // socket already closed and does not close it again.
    bool ShutdownClient();

    // --- Data streams and the object list ---
    // For each type (SE, ST, TT, CSC, VT, EV): asks for a port, listens on it,
    // announces it with "-CreateStream <mLocalIPAddress> <port> <type>".
    // 0, or -1 when a port request is refused (earlier streams stay set up)
    // or the message connection is lost on the way (the streams are stopped).
    int InitializeConnectionNodes();
    // Fetches "-GetZorlentObjects" and "-GetZorlentTypes" into the given
    // lists and the caches, and hands the caches to the six streams. The
    // caches may themselves be passed as the lists.
    bool RefreshObjectList(std::vector<std::wstring>& names, std::vector<std::wstring>& types);
    // Counts the object open on its stream and sends "-OpenStream name type"
    // (every time). Looks the name up once more after one refresh when the
    // cache lacks it. False while not connected, for unknown names and types,
    // and when the server refuses.
    bool OpenStream(const std::wstring& objectName);
    // Lowers the object's open count; only when it reaches 0 is
    // "-CloseStream name type" sent. True only when this call closed the
    // object's stream on the server.
    bool CloseStream(const std::wstring& objectName);

    // --- State ---
    bool IsConnected() const { return mIsConnected; }
    // "Not Connected" while not connected. Safe to call from any thread:
    // these are read without the library lock while a command changes them.
    std::wstring GetServerPCName() const;
    std::wstring GetServerIPAddress() const;
    std::wstring GetServerApplicationName() const;
    // The address sent to the server for its data connections.
    std::wstring GetLocalIPAddress() const { return mLocalIPAddress; }
    bool StreamsInitialized() const { return mStreamsInitialized; }
    // True when the streams are set up and one of them has lost its data
    // connection: that record type no longer arrives.
    bool DataStreamEnded() const;
    const std::vector<std::wstring>& ObjectNames() const { return mObjectNames; }
    const std::vector<std::wstring>& ObjectTypes() const { return mObjectTypes; }
    ClientLogFile& LogFile() { return mLogFile; }
    NodeConnectionClientSE& StreamSE() { return mStreamSE; }
    NodeConnectionClientST& StreamST() { return mStreamST; }
    NodeConnectionClientTT& StreamTT() { return mStreamTT; }
    NodeConnectionClientCSC& StreamCSC() { return mStreamCSC; }
    NodeConnectionClientVT& StreamVT() { return mStreamVT; }
    NodeConnectionClientEV& StreamEV() { return mStreamEV; }

private:
    void LogSocketError(ClientSocketOp op, int code);
    void ProcessSendError(int code) { LogSocketError(ClientSocketOp::Send, code); }
    void ProcessRecieveError(int code) { LogSocketError(ClientSocketOp::Receive, code); }
    void ProcessCloseError(int code) { LogSocketError(ClientSocketOp::Close, code); }
    bool ConnectToAny(const std::vector<sockaddr_in>& addresses, const std::wstring& serverName,
                      int portNumber);
    bool OpenMessageConnection(const std::wstring& serverName, int serverPort, int routerFrontPort);
    bool TakeHandedOutPort(int& port);
    // Shuts down without the "-CloseStream" exchanges, for a connection
    // whose byte stream can no longer be trusted.
    void AbandonConnection();
    void StopStreams();
    void TakeLocalAddress();
    void AskApplicationName();
    bool SetUpStream(NodeConnectionClient& stream, const wchar_t* typeName);
    bool FetchList(const wchar_t* command, std::vector<std::wstring>& list, std::vector<std::wstring>& cache);
    NodeConnectionClient* StreamForType(const std::wstring& typeName);
    int FindObject(const std::wstring& objectName) const;
    void CloseAllStreams();
    Clock::time_point ReplyDeadline() const;
    // GetBuffer within a deadline that also tells how many bytes arrived.
    bool ReceiveInto(char* buffer, int bufferSize, int& received, Clock::time_point deadline);
    bool WaitForData(Clock::time_point deadline);
    static void KeepReceived(std::unique_ptr<char[]>& buffer, int received);
    bool ReceiveBody(std::unique_ptr<char[]>& buffer, int& size, int32_t limit);
    bool ReceivePreHeader(Clock::time_point deadline);
    bool ReceiveSize(int& size, int32_t limit, Clock::time_point deadline);
    void DiscardBody(int size, Clock::time_point deadline);

    ClientLogFile mLogFile;
    NodeConnectionClientSE mStreamSE{&mLogFile};
    NodeConnectionClientST mStreamST{&mLogFile};
    NodeConnectionClientTT mStreamTT{&mLogFile};
    NodeConnectionClientCSC mStreamCSC{&mLogFile};
    NodeConnectionClientVT mStreamVT{&mLogFile};
    NodeConnectionClientEV mStreamEV{&mLogFile};
    bool mIsConnected = false;
    // Set while AbandonConnection shuts down: no message goes out any more.
    bool mAbandoning = false;
    platform::Socket mSocket;
    // Where the message connection goes (host byte order): the one address
    // the data streams take a connection from.
    uint32_t mServerAddress = 0;
    std::wstring mServerPCName;
    std::wstring mServerIPAddress;
    std::wstring mServerApplicationName;
    mutable std::mutex mServerTextLock;  // over the three server texts
    std::wstring mLocalIPAddress;
    std::vector<std::wstring> mObjectNames;
    std::vector<std::wstring> mObjectTypes;
    bool mStreamsInitialized = false;

    std::chrono::milliseconds mReplyTimeout = kDefaultReplyTimeout;
    std::chrono::milliseconds mConnectTimeout = kDefaultConnectTimeout;
    std::chrono::milliseconds mSetUpTimeout = kDefaultSetUpTimeout;
    Clock::time_point mDeadline = Clock::time_point::max();  // of the current DeadlineScope
};

}  // namespace Plenvar
