/*
 * Drives NetworkNodeClient against the fake server and checks the exact bytes, replies and log
 * lines on each path. Framing tests feed malformed pre-headers, sizes and bodies and check which
 * ones keep the connection up. Connect and shutdown tests check the server texts and the full log
 * sequence. Deadline tests use SlowServer, a stalled server and a partial body to check that
 * reply, send and set-up time-outs end calls on time. Failure tests check the logged socket-error
 * texts, and adopted-connection tests use socket pairs with memory measurements to check that
 * announced sizes are not allocated up front.
 */
#include "AllocationProbe.h"
#include "ClientSocketErrors.h"
#include "ClientTestSupport.h"
#include "ProcessCounters.h"

#include "platform/SocketError.h"

#include <chrono>
#include <thread>

using namespace plenvar_test;
using namespace std::chrono_literals;
using Plenvar::ClientSocketErrorLine;
using Plenvar::ClientSocketOp;

namespace {

const std::string kInit = "NetworkNodeClient::InitializeClient() - ";
const std::string kShutdown = "NetworkNodeClient::ShutdownClient() - ";

// ---------------------------------------------------------------- framing

class FramingThroughClient : public ClientFixture {};

TEST_F(FramingThroughClient, ConnectSendsTheExact32ByteApplicationNameFrame) {
    ASSERT_TRUE(Connect());
    ASSERT_TRUE(mServer.WaitForMessages(1, 2s));
    // Version 1, the four validation bytes, then a little-endian length of 0x14 = 20, which covers
    // the 19-character command plus its NUL: 4 + 4 + 4 + 20 = 32 bytes.
    Bytes expected = {0x01, 0x00, 0x00, 0x00, 0xA5, 0xA5, 0xA5, 0xA5, 0x14, 0x00, 0x00, 0x00};
    expected = expected + ToBytes("-GetApplicationName") + Bytes{0x00};
    ASSERT_EQ(expected.size(), 32u);
    EXPECT_EQ(mServer.Frames().at(0), expected);
    EXPECT_EQ(mClient.GetServerApplicationName(), L" Fake Zorlent Server");
}

TEST_F(FramingThroughClient, RefusedPreHeadersAreLoggedAndLeaveTheConnectionUp) {
    const struct {
        const char* name;
        Bytes preHeader;
        std::string text;
    } cases[] = {
        {"version 2, validation not examined", PreHeader(2, 0x12345678),
         "Error, this Version of Kestova Network Communication is not Supported, please update to the "
         "latest version of the software.  Version #2"},
        {"version 0", PreHeader(0, 0xA5A5A5A5),
         "Error, invalid version number, data has been corrupted or improperly formatted"},
        {"version -1, validation not examined", PreHeader(-1, 0),
         "Error, invalid version number, data has been corrupted or improperly formatted"},
        {"validation A5 A5 A5 A4", PreHeader(1, 0xA4A5A5A5),
         "Error, invalid validation code, data has been corrupted or improperly formatted"},
    };
    // Every refused case must fail the exchange with "-1" and one ERROR line while the connection
    // stays up. The final -Fine exchange shows the stream is still in step.
    ASSERT_TRUE(Connect());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the pre-header is sent, so nothing is left over for the next case.
        mServer.SetReply("-Bad", Reply::Raw(c.preHeader));
        std::wstring reply;
        EXPECT_FALSE(Exchange(L"-Bad", reply));
        EXPECT_EQ(reply, L"-1");
        ASSERT_FALSE(Log().empty());
        EXPECT_EQ(Log().back().tag, "ERROR");
        EXPECT_EQ(Log().back().message, c.text);
        EXPECT_TRUE(mClient.IsConnected());
    }
    std::wstring reply;
    EXPECT_TRUE(Exchange(L"-Fine", reply));
    EXPECT_EQ(reply, L"0");
}

TEST_F(FramingThroughClient, NonPositiveSizeIsRefusedBeforeAnyBodyByteIsRead) {
    ASSERT_TRUE(Connect());
    // Sizes of 0 and below are refused straight after the size field, so the client must read
    // nothing more. The framed "0 after" queued behind must be the next thing received.
    for (int32_t size : {0, -1, -70000}) {
        SCOPED_TRACE(size);
        // The refused header is followed at once by a whole message: the next
        // receive must start right behind the size.
        mServer.SetReply("-Size", Reply::Raw(PreHeader(1, protocol::kValidationCode) + SizeHeader(size) +
                                             Frame(ToBytes(std::string("0 after") + '\0'))));
        std::wstring reply;
        EXPECT_FALSE(Exchange(L"-Size", reply));
        EXPECT_TRUE(Logged("ERROR", "NetworkNodeClient::RecieveMessage() - Invalid message size for "
                                    "receiving message, messageSize: " +
                                        std::to_string(size)));
        ASSERT_TRUE(mClient.IsConnected());
        // A bare receive, with no command sent, picks up the frame queued behind the refused
        // header.
        EXPECT_TRUE(mClient.RecieveMessage(reply));
        EXPECT_EQ(reply, L"0 after");
    }
}

TEST_F(FramingThroughClient, RepliesArrivingInOddSegmentsAreAssembled) {
    ASSERT_TRUE(Connect());
    // The fake server writes in pieces of 3, 5, 1, 2 and 7 bytes, which cuts the header fields and
    // the body mid-way.
    mServer.SetSegmentSizes({3, 5, 1, 2, 7});
    mServer.SetReply("-Split", Reply::Text("0 assembled from many small pieces"));
    std::wstring reply;
    ASSERT_TRUE(Exchange(L"-Split", reply));
    EXPECT_EQ(reply, L"0 assembled from many small pieces");
}

TEST_F(FramingThroughClient, TextBodiesAreCutAtTheFirstNulAndNeedOne) {
    ASSERT_TRUE(Connect());
    mServer.SetReply("-Middle", Reply::Body(ToBytes(std::string("abcd\0efgh", 9))));
    mServer.SetReply("-NoNul", Reply::Body(ToBytes("abcd")));
    // -Middle shows text stops at the first NUL. -Latin shows bytes 0xE9 and 0xFF map one-to-one
    // to U+00E9 and U+00FF. -NoNul has no terminator, so conversion fails.
    mServer.SetReply("-Latin", Reply::Body(Bytes{'0', ' ', 0xE9, 0xFF, 0x00}));

    std::wstring reply;
    ASSERT_TRUE(Exchange(L"-Middle", reply));
    EXPECT_EQ(reply, L"abcd");
    ASSERT_TRUE(Exchange(L"-Latin", reply));
    EXPECT_EQ(reply, L"0 \u00e9\u00ff");

    // The failed conversion leaves the caller's string untouched and does not drop the connection.
    reply = L"unchanged";
    EXPECT_FALSE(Exchange(L"-NoNul", reply));
    EXPECT_EQ(reply, L"unchanged");
    EXPECT_EQ(Log().back().message, "NetworkNodeClient::RecieveMessage(wstring) could not convert "
                                    "multi-byte reply to wide characters.");
    EXPECT_TRUE(mClient.IsConnected());
}

TEST_F(FramingThroughClient, RawRepliesKeepEveryByteAndReplaceTheOldBuffer) {
    ASSERT_TRUE(Connect());
    const Bytes raw = {0x00, 0x01, 0xFF, 0x00, 0x7F};
    mServer.SetReply("-RequestRingBuffer", Reply::Body(raw));
    // The 3-byte buffer is smaller than the 5-byte body. The receive hands back a buffer sized to
    // the body, keeping its NULs and high bytes.
    auto buffer = std::make_unique<char[]>(3);
    int size = 0;
    ASSERT_TRUE(mClient.SendMessage(std::wstring(L"-RequestRingBuffer x")));
    ASSERT_TRUE(mClient.RecieveMessage(buffer, size));
    ASSERT_EQ(size, 5);
    EXPECT_EQ(Bytes(buffer.get(), buffer.get() + size), raw);
}

TEST_F(FramingThroughClient, TextRepliesAreCappedWhileRawRepliesAreNot) {
    ASSERT_TRUE(Connect());
    const int32_t limit = Plenvar::NetworkNodeClient::kMaxTextReplySize;
    // limit - 1 letters plus the NUL come to exactly kMaxTextReplySize bytes, which is accepted.
    // One more letter makes 1048577, which is refused.
    const std::string atLimit(static_cast<size_t>(limit) - 1, 'a');  // and its NUL
    mServer.SetReply("-AtLimit", Reply::Text(atLimit));
    mServer.SetReply("-Over", Reply::Text(atLimit + "b"));

    std::wstring reply;
    ASSERT_TRUE(Exchange(L"-AtLimit", reply));
    EXPECT_EQ(reply.size(), atLimit.size());
    EXPECT_FALSE(Exchange(L"-Over", reply));
    EXPECT_EQ(reply, L"-1");
    EXPECT_EQ(Log().back().tag, "ERROR");
    EXPECT_EQ(Log().back().message, "NetworkNodeClient::RecieveMessage(wstring) - Error, text reply too large, "
                                    "messageSize: 1048577, limit: 1048576; the reply has been dropped");
    // The refused body was read past: the next reply is read from its start.
    ASSERT_TRUE(mClient.IsConnected());
    ASSERT_TRUE(Exchange(L"-Fine", reply));
    EXPECT_EQ(reply, L"0");

    // The same 1048577-byte reply succeeds through the raw overload, so the cap belongs only to
    // the text overload.
    std::unique_ptr<char[]> raw;
    int size = 0;
    ASSERT_TRUE(mClient.SendMessage(std::wstring(L"-Over")));
    ASSERT_TRUE(mClient.RecieveMessage(raw, size));
    EXPECT_EQ(size, limit + 1);
}

TEST_F(FramingThroughClient, CommandWithACharacterAboveU00FFIsNeverSent) {
    ASSERT_TRUE(Connect());
    // Waiting for the connect's own command first means the keyword list afterwards can hold only
    // it and -Next, which shows the unconvertible command never went out.
    ASSERT_TRUE(mServer.WaitForMessages(1, 2s));
    EXPECT_FALSE(mClient.SendMessage(std::wstring(L"-LogMessage \u0100")));
    EXPECT_EQ(Log().back().message,
              "NetworkNodeClient::SendMessage(wstring) could not convert wstring to multi-byte characters.");
    std::wstring reply;
    ASSERT_TRUE(Exchange(L"-Next", reply));
    EXPECT_EQ(mServer.Keywords(), (std::vector<std::string>{"-GetApplicationName", "-Next"}));
}

// ------------------------------------------------ connect and shutdown

class MessageClient : public ClientFixture {};

TEST_F(MessageClient, ConnectAndShutdownWriteTheirLinesAndSetTheServerTexts) {
    EXPECT_EQ(mClient.GetServerPCName(), L"Not Connected");
    ASSERT_TRUE(Connect());
    EXPECT_TRUE(mClient.IsConnected());
    EXPECT_EQ(mClient.GetServerIPAddress(), L"127.0.0.1");
    EXPECT_EQ(mClient.GetServerPCName(), L"localhost");
    EXPECT_EQ(mClient.GetLocalIPAddress(), L"127.0.0.1");
    ASSERT_TRUE(mClient.ShutdownClient());
    EXPECT_FALSE(mClient.IsConnected());

    const std::string port = std::to_string(mServer.Port());
    // The complete log, in order, for one successful connect and shutdown. Any extra, missing or
    // reordered line fails the test.
    std::vector<std::pair<std::string, std::string>> expected = {
        {"NOTICE", kInit + "Attempting to initialize Message Client connection.  serverName: 127.0.0.1, "
                           "portNumber: " + port},
        {"NOTICE", kInit + "Attempting to create Client Socket"},
        {"NOTICE", kInit + "Client Socket created successfully"},
        {"NOTICE", kInit + "Attempting to request information about our connection."},
        {"NOTICE", kInit + "Request for information was successful."},
        {"NOTICE", kInit + "Attempting to establish a connection to our server."},
        {"NOTICE", kInit + "Connection successfully established"},
        {"NOTICE", kInit + "Message Client successfully initialized"},
        {"NOTICE", kShutdown + "Attempting to Shutdown Message Client"},
        {"NOTICE", kShutdown + "Attempting to Close Message Client Socket"},
        {"NOTICE", kShutdown + "Attempt to Close Message Client Socket was successful"},
    };
    std::vector<std::pair<std::string, std::string>> actual;
    for (const LogLine& line : Log()) {
        actual.emplace_back(line.tag, line.message);
    }
    EXPECT_EQ(actual, expected);
    for (const std::wstring& text : {mClient.GetServerPCName(), mClient.GetServerIPAddress(),
                                     mClient.GetServerApplicationName()}) {
        EXPECT_EQ(text, L"Not Connected");
    }

    // A second shutdown finds the client not initialised, so it warns and returns false.
    EXPECT_FALSE(mClient.ShutdownClient());
    EXPECT_EQ(Log().back().tag, "WARNING");
    EXPECT_EQ(Log().back().message,
              kShutdown + "Unable to Close Message Client, Client has not yet been initialized");
}

TEST_F(MessageClient, ServerNameIsKeptAsPassedWhenReverseLookupFails) {
    FakeAcquisitionServer anyAddress;
    ASSERT_TRUE(anyAddress.Start(true));
    ASSERT_TRUE(mClient.InitializeClient(L"127.0.0.2", anyAddress.Port()));
    EXPECT_EQ(mClient.GetServerPCName(), L"127.0.0.2");
    EXPECT_EQ(mClient.GetServerIPAddress(), L"127.0.0.2");
    EXPECT_EQ(mClient.GetLocalIPAddress(), L"127.0.0.1");
}

TEST_F(MessageClient, ApplicationNameReplyWithoutBlankLeavesTheNameAlone) {
    // A reply of just "0" has no blank to split on, so the application name keeps its default.
    mServer.SetReply("-GetApplicationName", Reply::Text("0"));
    ASSERT_TRUE(Connect());
    EXPECT_EQ(mClient.GetServerApplicationName(), L"Not Connected");
}

TEST_F(MessageClient, ConnectingWhileConnectedIsRefusedAndKeepsTheConnection) {
    ASSERT_TRUE(Connect());
    EXPECT_FALSE(Connect());
    EXPECT_EQ(Log().back().tag, "WARNING");
    EXPECT_EQ(Log().back().message, kInit + "Attempting to initialize Message Client that has already been "
                                            "initialized, unable to re-initialize");
    // The refused second connect must not open a new connection to the server.
    EXPECT_EQ(mServer.ConnectionCount(), 1u);
    std::wstring reply;
    EXPECT_TRUE(Exchange(L"-Still", reply));
}

// Neither send overload logs anything while unconnected, and receive writes "-1" into the reply.
TEST_F(MessageClient, NotConnectedSendFailsSilentlyAndReceiveYieldsMinusOne) {
    const size_t before = LogSize();
    EXPECT_FALSE(mClient.SendMessage(std::wstring(L"-Anything")));
    EXPECT_FALSE(mClient.SendMessage("abc", 3));
    EXPECT_EQ(LogSize(), before);
    std::wstring reply = L"x";
    EXPECT_FALSE(mClient.RecieveMessage(reply));
    EXPECT_EQ(reply, L"-1");
}

TEST_F(MessageClient, PeerClosingMidReplyDisconnectsTheClient) {
    ASSERT_TRUE(Connect());
    // The server closes partway through the body, so the body read ends at end of stream.
    mServer.SetReply("-Half", Reply::CloseMidMessage("0 a reply that never ends", 17));
    std::wstring reply;
    EXPECT_FALSE(Exchange(L"-Half", reply));
    EXPECT_EQ(reply, L"-1");
    EXPECT_FALSE(mClient.IsConnected());
    EXPECT_TRUE(Logged("NOTICE", "NetworkNodeClient::GetBuffer() - Attempting to receive data has failed, "
                                 "socket has been closed gracefully"));
    // Losing the connection resets all three server texts.
    for (const std::wstring& text : {mClient.GetServerPCName(), mClient.GetServerIPAddress(),
                                     mClient.GetServerApplicationName()}) {
        EXPECT_EQ(text, L"Not Connected");
    }
    // The client can connect again afterwards.
    EXPECT_TRUE(Connect());
}

TEST_F(MessageClient, SendErrorShutsTheConnectionDown) {
    ASSERT_TRUE(Connect());
    mServer.CloseClient();
    // The first send after the peer has gone may still be accepted locally;
    // the peer's reset makes a later one fail.
    bool sent = true;
    // Up to 20 sends, 20 ms apart, give the peer's reset about 400 ms to arrive. The loop stops at
    // the first failed send.
    for (int i = 0; i < 20 && sent; ++i) {
        std::this_thread::sleep_for(20ms);
        sent = static_cast<bool>(mClient.SendMessage(std::wstring(L"-Lost")));
    }
    ASSERT_FALSE(sent);
    EXPECT_FALSE(mClient.IsConnected());
    EXPECT_TRUE(Logged("ERROR", "NetworkNodeClient::SendMessage() - Unable to send data, call to send() "
                                "failed, we must have lost our socket.  message: -Lost"));
    // The failed send shuts the client down, so that shutdown's success line is the last one
    // logged.
    EXPECT_EQ(Log().back().message, kShutdown + "Attempt to Close Message Client Socket was successful");
}

TEST_F(MessageClient, ReplySizeAbove256MiBIsRefusedAndDisconnects) {
    ASSERT_TRUE(Connect());
    // 268435457 is one byte over kMaxReplyBodySize. Unlike the non-positive sizes, this size
    // disconnects the client.
    const int32_t tooLarge = protocol::kMaxReplyBodySize + 1;
    mServer.SetReply("-Huge", Reply::Raw(PreHeader(1, protocol::kValidationCode) + SizeHeader(tooLarge)));
    std::wstring reply;
    EXPECT_FALSE(Exchange(L"-Huge", reply));
    EXPECT_TRUE(Logged("ERROR", "NetworkNodeClient::RecieveMessage() - Invalid message size for receiving "
                                "message, messageSize: 268435457"));
    EXPECT_FALSE(mClient.IsConnected());
}

TEST_F(MessageClient, ReplyThatNeverBeginsTimesOutAndDisconnects) {
    // The time-out is set before connecting. Reply::None sends nothing, so the receive must give
    // up near 300 ms, well inside the 3 s bound, and drop the connection.
    mClient.SetReplyTimeout(300ms);
    ASSERT_TRUE(Connect());
    mServer.SetReply("-Silent", Reply::None());
    std::wstring reply;
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(Exchange(L"-Silent", reply));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    EXPECT_FALSE(mClient.IsConnected());
    // The expected line is built with ClientSocketErrorLine for the receive operation and code
    // 10060, rather than written out.
    EXPECT_TRUE(Logged("ERROR", platform::WideToLatin1Lossy(ClientSocketErrorLine(ClientSocketOp::Receive, 10060))));
}

// ----------------------------------------------------------- deadlines

class Deadlines : public ClientFixture {};

// The receive time-out line that the deadline tests expect, narrowed to Latin-1 the way the log
// reader sees it.
const std::string kReceiveTimedOut =
    platform::WideToLatin1Lossy(ClientSocketErrorLine(ClientSocketOp::Receive, platform::kWsaEtimedout));

// Every byte comes well within the reply time-out, the whole reply does not.
TEST_F(Deadlines, AReplyDrippedByteByByteEndsAtTheReplyTimeout) {
    SlowServer slow(100ms);  // the application-name reply takes about 1.9 s
    // Each byte arrives after 100 ms, inside the 300 ms reply time-out, so only a limit on the
    // whole reply can stop it. The 1500 ms bound is below the 1.9 s the reply would take.
    mClient.SetReplyTimeout(300ms);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(mClient.InitializeClient(L"127.0.0.1", slow.Port()));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
    EXPECT_FALSE(mClient.IsConnected());
    EXPECT_EQ(mClient.GetServerApplicationName(), L"Not Connected");
    EXPECT_TRUE(Logged("ERROR", kReceiveTimedOut));
    // The time-out during the application-name exchange turns into an initialize failure, which is
    // the last line logged.
    EXPECT_EQ(Log().back().message,
              kInit + "Failure: the message connection was lost, unable to initialize message client");
}

TEST_F(Deadlines, ConnectAndSetUpEndsAtItsOverallDeadline) {
    // Each of the thirteen replies of a connect with its stream set-up comes
    // within the reply time-out; all of them take over three seconds.
    SlowServer slow(15ms);
    // At 15 ms per byte each reply stays inside the reply time-out, but all thirteen together take
    // over three seconds. The 800 ms set-up limit must end the call before 2500 ms.
    mClient.SetSetUpTimeout(800ms);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(mClient.ConnectAndSetUp(L"127.0.0.1", slow.Port(), 0, mClient.SetUpDeadline()));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms);
    EXPECT_FALSE(mClient.IsConnected());
    EXPECT_FALSE(mClient.StreamsInitialized());
    EXPECT_TRUE(Logged("ERROR", kReceiveTimedOut));
    EXPECT_EQ(Log().back().message, "NetworkNodeClient::ConnectAndSetUp() - Error, the connection to 127.0.0.1 was "
                                    "not set up in time, giving up.");

    // With no time left not even the connect is tried.
    EXPECT_FALSE(mClient.ConnectAndSetUp(L"127.0.0.1", mServer.Port(), 0, std::chrono::steady_clock::now()));
    EXPECT_EQ(mServer.ConnectionCount(), 0u);
    EXPECT_TRUE(Logged("ERROR", "NetworkNodeClient::ConnectToServer() - Error Connecting To Server, error code: "
                                "WSAETIMEDOUT - Attempt to connect timed out without establishing a connection."));
}

// A server that stops reading holds a large command only until the reply
// deadline; then the connection is shut down and later calls end at once.
TEST_F(Deadlines, ASendTheServerStopsTakingEndsAtTheDeadline) {
    mClient.SetReplyTimeout(400ms);
    ASSERT_TRUE(Connect());
    // Reply::Stall keeps the server from reading. Once both socket buffers fill, the large send
    // can only end at the 400 ms deadline.
    mServer.SetReply("-Hold", Reply::Stall());
    ASSERT_TRUE(mClient.SendMessage(std::wstring(L"-Hold")));
    // The two messages are the connect's application-name request and -Hold. Waiting for both
    // ensures the server has stalled before the large send starts.
    ASSERT_TRUE(mServer.WaitForMessages(2, 2s));
    // More than the two sides' socket buffers hold.
    std::string big = "-Big " + std::string(size_t{48} << 20, 'x');
    // 48 MiB of letters after "-Big ", plus a NUL, sent through the byte-count overload.
    big.push_back('\0');
    const auto start = std::chrono::steady_clock::now();
    const Plenvar::Outcome sent = mClient.SendMessage(big.data(), static_cast<int>(big.size()));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    // The Outcome carries TimedOut and text naming the send time-out. The connection is shut down,
    // so the next send reports NotConnected.
    EXPECT_EQ(sent.Code(), Plenvar::ReasonCode::TimedOut);
    EXPECT_NE(sent.Text().find(L"send time-out"), std::wstring::npos);
    EXPECT_FALSE(mClient.IsConnected());
    EXPECT_TRUE(Logged("ERROR", platform::WideToLatin1Lossy(ClientSocketErrorLine(ClientSocketOp::Send, 10060))));
    EXPECT_EQ(mClient.SendMessage(std::wstring(L"-After")).Code(), Plenvar::ReasonCode::NotConnected);
}

// A reply that claims far more than it sends costs what it sent.
TEST_F(Deadlines, AClaimedBodyCostsOnlyTheBytesThatCame) {
    mClient.SetReplyTimeout(300ms);
    ASSERT_TRUE(Connect());
    // 261,000,000 is below kMaxReplyBodySize, so the size is accepted. Only 100 bytes follow, and
    // the receive then times out after 300 ms.
    const int32_t claimed = 261 * 1000 * 1000;
    const Bytes sent(100, 0x5A);
    mServer.SetReply("-RequestRingBuffer",
                     Reply::Raw(PreHeader(1, protocol::kValidationCode) + SizeHeader(claimed) + sent));
    ASSERT_TRUE(mClient.SendMessage(std::wstring(L"-RequestRingBuffer CSC1")));
    std::unique_ptr<char[]> body;
    int size = 0;
    // The largest allocation recorded while the probe lives must stay under 1 MiB, so the body
    // buffer cannot have been sized to the claim.
    AllocationProbe probe;
    const Plenvar::Outcome received = mClient.RecieveMessage(body, size);
    EXPECT_LT(probe.Largest(), size_t{1} << 20);
    EXPECT_EQ(received.Code(), Plenvar::ReasonCode::TimedOut);
    // The 100 bytes that did arrive are handed back in body even though the call reports a
    // time-out.
    ASSERT_TRUE(body);
    EXPECT_EQ(Bytes(body.get(), body.get() + sent.size()), sent);
}

// ------------------------------------------- real failures and their texts

TEST_F(MessageClient, RefusedConnectLogsTheConnectionRefusedText) {
    const uint16_t closedPort = EphemeralPort();
    // With no listener on the port, the connect is refused. The refusal text comes first, then the
    // initialize failure as the last line.
    EXPECT_FALSE(mClient.InitializeClient(L"127.0.0.1", closedPort));
    EXPECT_FALSE(mClient.IsConnected());
    EXPECT_TRUE(Logged("ERROR", "NetworkNodeClient::ConnectToServer() - Error Connecting To Server, error "
                                "code: WSAECONNREFUSED - The attempt to connect was forcefully rejected."));
    EXPECT_EQ(Log().back().message, kInit + "Failed to connect to message server.");
}

TEST_F(MessageClient, UnknownHostLogsTheResolverCodeAndLaterConnectsStillWork) {
    // Names under .invalid do not resolve. The resolver may report any code from 11001 to 11004,
    // so the second-to-last line is matched by pattern.
    EXPECT_FALSE(mClient.InitializeClient(L"no-such-host.invalid", mServer.Port()));
    std::vector<LogLine> lines = Log();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_TRUE(std::regex_match(lines[lines.size() - 2].message,
                                 std::regex(R"(NetworkNodeClient::GetHostInfo\(\) - GetAddrInfo failed )"
                                            R"(with error code 1100[1-4])")))
        << lines[lines.size() - 2].message;
    EXPECT_EQ(lines.back().message, kInit + "Failure: Unable to initialize message client");
    // A failed resolve leaves the client able to connect afterwards.
    EXPECT_TRUE(Connect());
}

TEST_F(MessageClient, ConnectGivesUpAfterTheConnectTimeout) {
    // A listener that never accepts, with its queue filled, leaves further
    // connection attempts unanswered.
    platform::Socket listener = platform::Socket::CreateTcp();
    ASSERT_TRUE(listener.Bind(0x7F000001, 0));
    ASSERT_TRUE(listener.Listen(0));
    sockaddr_in bound{};
    ASSERT_TRUE(listener.LocalAddress(bound));
    std::vector<platform::Socket> fillers;
    // The fillers' connect results are not checked; they only need to occupy the queue of a
    // listener with backlog 0.
    for (int i = 0; i < 4; ++i) {
        fillers.push_back(platform::Socket::CreateTcp());
        fillers.back().Connect(bound, 200);
    }
    mClient.SetConnectTimeout(300ms);
    auto start = std::chrono::steady_clock::now();
    // The 3 s bound shows the attempt ends at the client's own 300 ms connect time-out, which is
    // logged as WSAETIMEDOUT.
    EXPECT_FALSE(mClient.InitializeClient(L"127.0.0.1", ntohs(bound.sin_port)));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    EXPECT_TRUE(Logged("ERROR", "NetworkNodeClient::ConnectToServer() - Error Connecting To Server, error "
                                "code: WSAETIMEDOUT - Attempt to connect timed out without establishing a "
                                "connection."));
}

// ------------------------------------------------ adopted connections

// A server's end of a local socket pair: what it is to send is written at
// once, then its writing side is closed.
struct PairServer {
    platform::Socket clientEnd;
    platform::Socket serverEnd;

    // All bytes go out in one send before the client reads, so they must fit in the pair's
    // buffers. Shutting down the send side then gives the client end of stream after them.
    explicit PairServer(const Bytes& bytes) {
        EXPECT_TRUE(platform::Socket::CreatePair(clientEnd, serverEnd));
        EXPECT_EQ(serverEnd.Send(bytes.data(), bytes.size()), static_cast<long>(bytes.size()));
        serverEnd.ShutdownSend();
    }
};

TEST(AdoptedConnection, ServesAsTheMessageConnectionAndRefusesASecondOne) {
    // The first frame is the application-name reply that adoption reads. The second, "0 ok", is
    // left for ReceiveCommandReply.
    PairServer server(Frame(ToBytes("0 Pair Server") + Bytes{0}) + Frame(ToBytes("0 ok") + Bytes{0}));
    Plenvar::NetworkNodeClient client;
    ASSERT_TRUE(client.AdoptConnection(std::move(server.clientEnd), L"local"));
    EXPECT_TRUE(client.IsConnected());
    EXPECT_EQ(client.GetServerApplicationName(), L" Pair Server");
    EXPECT_EQ(client.GetServerPCName(), L"local");
    EXPECT_EQ(client.GetLocalIPAddress(), L"127.0.0.1");
    int code = -1;
    std::vector<std::wstring> words;
    // "0 ok" splits into status code 0 and the remaining words.
    ASSERT_TRUE(client.ReceiveCommandReply(code, words));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(words, std::vector<std::wstring>{L"ok"});

    platform::Socket other;
    platform::Socket otherPeer;
    ASSERT_TRUE(platform::Socket::CreatePair(other, otherPeer));
    // A second adoption is refused and keeps the first connection's PC name.
    EXPECT_FALSE(client.AdoptConnection(std::move(other), L"again"));
    EXPECT_EQ(client.GetServerPCName(), L"local");
}

// A reply that announces a large body and then ends must neither cost the
// announced size in memory nor hand back bytes that never arrived.
TEST(AdoptedConnection, BodyCutShortKeepsWhatArrivedAndCostsNoMemoryForTheRest) {
    // 200 MiB is announced, but only "abc" follows before end of stream. Resident memory may grow
    // by less than 32 MiB while receiving.
    const int32_t announced = 200 * 1024 * 1024;
    PairServer server(Frame(ToBytes("0 Pair Server") + Bytes{0}) + PreHeader(1, protocol::kValidationCode) +
                      SizeHeader(announced) + ToBytes("abc"));
    Plenvar::NetworkNodeClient client;
    ASSERT_TRUE(client.AdoptConnection(std::move(server.clientEnd), L"local"));
    const long before = ResidentKiB();
    std::unique_ptr<char[]> buffer;
    int size = -1;
    EXPECT_FALSE(client.RecieveMessage(buffer, size));
    EXPECT_LT(ResidentKiB() - before, 32 * 1024);
    // size stays -1 on failure, yet the buffer holds the three bytes that came.
    EXPECT_EQ(size, -1);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(std::string(buffer.get(), 3), "abc");
    EXPECT_FALSE(client.IsConnected());
}

// A text reply far above the text limit is read past in pieces: the body
// never costs its size, nor four times its size as wide text.
TEST(AdoptedConnection, AHugeTextReplyIsReadPastWithoutCostingItsSize) {
    const int32_t announced = 64 * 1024 * 1024;
    platform::Socket clientEnd;
    platform::Socket serverEnd;
    ASSERT_TRUE(platform::Socket::CreatePair(clientEnd, serverEnd));
    // The 64 MiB body cannot sit in the pair's buffers, so a separate thread writes it while the
    // client reads.
    std::thread writer([&serverEnd, announced] {
        // Loops over partial sends. A failed send abandons the rest of the piece.
        auto sendBytes = [&serverEnd](const unsigned char* data, size_t size) {
            for (size_t sent = 0; sent < size;) {
                const long n = serverEnd.Send(data + sent, size - sent);
                if (n <= 0) {
                    return;
                }
                sent += static_cast<size_t>(n);
            }
        };
        auto sendAll = [&sendBytes](const Bytes& bytes) { sendBytes(bytes.data(), bytes.size()); };
        sendAll(Frame(ToBytes("0 Pair Server") + Bytes{0}));
        sendAll(PreHeader(1, protocol::kValidationCode) + SizeHeader(announced));
        // One buffer for every piece: the writer's own allocations must not
        // show in the resident memory measured (a sanitizer keeps freed
        // blocks for a while).
        const Bytes piece(64 * 1024, 'x');
        // announced - 1 letters go out in 64 KiB pieces, with the last piece shorter. The NUL that
        // follows makes the body exactly announced bytes.
        for (int32_t left = announced - 1; left > 0; left -= static_cast<int32_t>(piece.size())) {
            sendBytes(piece.data(), static_cast<size_t>(std::min<int32_t>(left, static_cast<int32_t>(piece.size()))));
        }
        sendAll(Bytes{0});
        // This frame can be read as "0 after" only if the client stopped exactly at the end of the
        // refused body.
        sendAll(Frame(ToBytes("0 after") + Bytes{0}));
    });
    Plenvar::NetworkNodeClient client;
    ASSERT_TRUE(client.AdoptConnection(std::move(clientEnd), L"local"));
    const long before = ResidentKiB();
    std::wstring reply;
    EXPECT_FALSE(client.RecieveMessage(reply));
    // Growth under 16 MiB while a 64 MiB text body goes by shows that neither the body nor its
    // wide copy was held whole.
    EXPECT_LT(ResidentKiB() - before, 16 * 1024);
    EXPECT_TRUE(client.RecieveMessage(reply));
    EXPECT_EQ(reply, L"0 after");
    writer.join();
}

// Each ClientSocketOp has its own wording table, so code 10004 reads differently for Host and for
// Close. A code outside an operation's table gives an empty line.
TEST(ClientSocketErrors, EachOperationHasItsOwnWording) {
    const struct {
        ClientSocketOp op;
        int code;
        std::string line;  // empty: the operation's table lacks the code
    } rows[] = {
        {ClientSocketOp::Create, 10024,
         "NetworkNodeClient::CreateSocket() - Error Creating Socket, error code: WSAEMFILE - No more socket "
         "descriptors are available."},
        {ClientSocketOp::Startup, 10036,
         "NetworkNodeClient::SocketStartup() - Error requesting Socket Startup, return code: WSAEINPROGRESS - "
         "A blocking Windows Sockets 1.1 operation is in progress."},
        {ClientSocketOp::Host, 10004,
         "NetworkNodeClient::GetHostInfo() - Error getting host name, error code: WSAEINTR - A blocking "
         "Windows Socket 1.1 call was canceled through WSACancelBlockingCall."},
        {ClientSocketOp::Close, 10004,
         "NetworkNodeClient::ProcessCloseError() - Error closing socket, error code: WSAEINTR - The (blocking) "
         "Windows Socket 1.1 call was canceled through WSACancelBlockingCall."},
        {ClientSocketOp::Connect, 10037,
         "NetworkNodeClient::ConnectToServer() - Error Connecting To Server, error code: WSAEALREADY - A "
         "nonblocking connect call is in progress on the specified socket. "},
        {ClientSocketOp::Send, 10060,
         "NetworkNodeClient::ProcessSendError() - Error sending data, error code: WSAETIMEDOUT - The "
         "connection has been dropped, because of a network failure or because the system on the other end "
         "went down without notice."},
        {ClientSocketOp::Receive, 10093,
         "NetworkNodeClient::ProcessRecieveError() - Error receiving data, error code: WSANOTINITIALISED - A "
         "successful WSAStartup call must occur before using this function."},
        {ClientSocketOp::Host, 11001,
         "NetworkNodeClient::GetHostInfo() - Error getting host name, error code: WSAHOST_NOT_FOUND - "
         "Authoritative answer host not found."},
        {ClientSocketOp::Send, 10054, ""},
        {ClientSocketOp::Receive, 10054, ""},
        {ClientSocketOp::Receive, 10065, ""},
        {ClientSocketOp::Connect, 11001, ""},
        {ClientSocketOp::Startup, 10093, ""},
        {ClientSocketOp::Close, 10999, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.code);
        // Compared after lossy Latin-1 narrowing, the same form in which the lines appear in the
        // log.
        EXPECT_EQ(platform::WideToLatin1Lossy(ClientSocketErrorLine(row.op, row.code)), row.line);
    }
}

}  // namespace
