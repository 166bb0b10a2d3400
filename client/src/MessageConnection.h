#pragma once
// The message connection to an acquisition server (or a router): socket
// start-up, name lookup, one TCP connection, framed commands and replies, the
// time-outs that bound them, and the texts that describe the server. It also
// holds the client's log, which the data streams write to as well.
//
// A connection that can no longer be used (the peer closed it, a send
// failed, a reply came late or could not be read in step) is handed to
// ConnectionLost(), which the owner overrides to shut the whole client down.
//
// Beyond the letter of the protocol this connection:
//   - refuses a reply body above protocol::kMaxReplyBodySize before
//     allocating it and then shuts the connection down (the stream cannot be
//     resynchronised); a text reply above kMaxTextReplySize is refused the
//     same way but read past and dropped, so the connection stays in step;
//   - gives up on a reply when the whole of it (pre-header, size and body)
//     has not arrived within ReplyTimeout(), logs the receive time-out and
//     shuts the connection down without any further exchange, so a late
//     reply can never be taken for the next command's;
//   - gives up a connect attempt after ConnectTimeout();
//   - takes mLocalIPAddress from the connected message socket's own address,
//     with GetMyIPAddress() only as the fallback.

#include "ClientLogFile.h"
#include "ClientSocketErrors.h"

#include "platform/Net.h"
#include "platform/Socket.h"
#include "platform/SocketLibrary.h"
#include "protocol/FrameDecoder.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace Plenvar {

class MessageConnection {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kDefaultReplyTimeout{10000};
    static constexpr std::chrono::milliseconds kDefaultConnectTimeout{5000};
    static constexpr std::chrono::milliseconds kDefaultSetUpTimeout{30000};
    // Text replies are short; only the raw ring-buffer reply may be large.
    static constexpr int32_t kMaxTextReplySize = 1024 * 1024;

    MessageConnection();
    virtual ~MessageConnection();
    MessageConnection(const MessageConnection&) = delete;
    MessageConnection& operator=(const MessageConnection&) = delete;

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
        DeadlineScope(MessageConnection& client, Clock::time_point deadline);
        ~DeadlineScope();
        DeadlineScope(const DeadlineScope&) = delete;
        DeadlineScope& operator=(const DeadlineScope&) = delete;

    private:
        MessageConnection& mClient;
        Clock::time_point mOuter;
    };

    // --- Socket steps (0 on success, -1 / non-zero on failure, logged) ---
    int SocketStartup();  // the socket library's start-up result, logged when it failed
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

    // --- State ---
    bool IsConnected() const { return mIsConnected; }
    // "Not Connected" while not connected. Safe to call from any thread:
    // these are read without the library lock while a command changes them.
    std::wstring GetServerPCName() const { return ServerText(mServerPCName); }
    std::wstring GetServerIPAddress() const { return ServerText(mServerIPAddress); }
    std::wstring GetServerApplicationName() const { return ServerText(mServerApplicationName); }
    // The address sent to the server for its data connections.
    std::wstring GetLocalIPAddress() const { return mLocalIPAddress; }
    // Where the message connection goes (IPv4, host byte order): the one
    // address the data streams take a connection from.
    uint32_t ServerAddress() const { return mServerAddress; }
    ClientLogFile& LogFile() { return mLogFile; }

protected:
    // The connection can no longer be used: shut it down. The default
    // closes the socket (CloseConnection).
    virtual void ConnectionLost();
    // Closes the socket and resets the server texts; the "ShutdownClient"
    // lines. Refused (false, logged) when the close fails.
    bool CloseConnection();
    // Shuts down through ConnectionLost() with every further message
    // refused, for a connection whose byte stream can no longer be trusted.
    void AbandonConnection();

    // First member: started before any socket exists, released after the last.
    platform::SocketLibrary mSocketLibrary;
    ClientLogFile mLogFile;

private:
    void LogSocketError(ClientSocketOp op, int code);
    void ProcessSendError(int code) { LogSocketError(ClientSocketOp::Send, code); }
    void ProcessRecieveError(int code) { LogSocketError(ClientSocketOp::Receive, code); }
    void ProcessCloseError(int code) { LogSocketError(ClientSocketOp::Close, code); }
    bool ConnectToAny(const std::vector<sockaddr_in>& addresses, const std::wstring& serverName,
                      int portNumber);
    void TakeLocalAddress();
    // A copy of one of the server texts, taken under their lock.
    std::wstring ServerText(const std::wstring& text) const;
    void AskApplicationName();
    Clock::time_point ReplyDeadline() const;
    // One receive of at most `size` bytes by the deadline: how many
    // arrived, or 0 when none could (logged; a closed connection or a late
    // reply has shut the connection down).
    long ReceiveSome(void* into, size_t size, Clock::time_point deadline);
    bool WaitForData(Clock::time_point deadline);
    static void KeepReceived(std::unique_ptr<char[]>& buffer, size_t received);
    bool ReceiveBody(std::unique_ptr<char[]>& buffer, int& size, int32_t limit);
    enum class FrameOutcome {
        Whole,
        CutShort,  // the body began to arrive and then failed
        NoMemory,  // the body's buffer could not be allocated
        Failed,    // nothing to hand back
    };
    // Receives one whole frame within one reply time-out, the body into
    // `body`. A body above `limit` is logged and read past (Failed), so that
    // the connection stays in step.
    FrameOutcome ReceiveFrame(protocol::FrameDecoder& frame, int32_t limit, std::unique_ptr<char[]>& body);
    bool TakeBody(protocol::FrameDecoder& frame, int32_t limit, std::unique_ptr<char[]>& body);
    static std::span<unsigned char> BodyRoom(const protocol::FrameDecoder& frame,
                                             const std::unique_ptr<char[]>& body);
    void LogRefusedFrame(const protocol::FrameDecoder& frame);
    void LogDroppedText(int32_t size, int32_t limit);

    bool mIsConnected = false;
    // Set while AbandonConnection shuts down: no message goes out any more.
    bool mAbandoning = false;
    platform::Socket mSocket;
    uint32_t mServerAddress = 0;
    std::wstring mServerPCName;
    std::wstring mServerIPAddress;
    std::wstring mServerApplicationName;
    mutable std::mutex mServerTextLock;  // over the three server texts
    std::wstring mLocalIPAddress;

    std::chrono::milliseconds mReplyTimeout = kDefaultReplyTimeout;
    std::chrono::milliseconds mConnectTimeout = kDefaultConnectTimeout;
    std::chrono::milliseconds mSetUpTimeout = kDefaultSetUpTimeout;
    Clock::time_point mDeadline = Clock::time_point::max();  // of the current DeadlineScope
};

}  // namespace Plenvar
