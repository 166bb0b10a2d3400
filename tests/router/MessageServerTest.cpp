// Receiving framed commands: refused pre-headers, split and oversized
// messages, start-up failures and shutting down a busy server.

#include "NetworkNodeServer.h"
#include "RouterTestSupport.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace routertest;

// Servers whose client went away stay in the list, so one can reconnect.
class MessageServerTest : public ServerListTest {
protected:
    // Starts from default options rather than ServerListTest::Options(), with a monitor interval
    // of 600000 ms (ten minutes), far longer than any test here runs.
    router::ServerOptions Options() override {
        router::ServerOptions options;
        options.monitorIntervalMs = 600000;
        return options;
    }
};

// Each case supplies the version and validation code written into a 12-byte pre-header, and the
// notice the server is expected to log after the origin text.
struct PreHeaderCase {
    uint32_t version;
    uint32_t code;
    const char* notice;
};

// The bystander connects first and is asked for the application name after every refusal, showing
// that a refused client ends only its own connection.
TEST_F(MessageServerTest, RefusedPreHeaderEndsOnlyThatClientAndTheServerTakesTheNext) {
    const std::string origin = "NetworkNodeServer::RecieveMessagePreHeader() - ";
    const PreHeaderCase cases[] = {
        {0, 0xA5A5A5A5u, "Error, invalid version number, data has been corrupted or improperly formatted"},
        {0xFFFFFFFFu, 0, "Error, invalid version number, data has been corrupted or improperly formatted"},
        {2, 0, "Error, this Version of Kestova Network Communication is not Supported, please update to the latest "
               "version of this software that contains Network Communication Version 2"},
        {1, 0xA5A5A5A4u, "Error, invalid validation code, data has been corrupted or improperly formatted"},
    };
    RawClient bystander;
    ASSERT_GT(ConnectClient(bystander), 0);
    RawClient first;
    const int port = ConnectClient(first);
    ASSERT_GT(port, 0);
    // Closing the first client frees the server at port, so each case's client can connect to it
    // in turn.
    first.Close();

    size_t expectedNotices = 0;
    for (const PreHeaderCase& c : cases) {
        RawClient client;
        ASSERT_TRUE(client.Connect(port));
        // Pre-header layout, little-endian: version at offset 0, validation code at 4, and a body
        // size of 5 at 8, which is never sent because the server refuses before reading a body.
        unsigned char preHeader[12] = {};
        protocol::WriteLE32(preHeader, c.version);
        protocol::WriteLE32(preHeader + 4, c.code);
        protocol::WriteLE32(preHeader + 8, 5);
        ASSERT_TRUE(client.SendBytes(preHeader, sizeof preHeader));
        EXPECT_EQ("Error", client.ReadText()) << c.notice;
        EXPECT_TRUE(client.WaitClosed()) << c.notice;
        ++expectedNotices;
        // Waiting for the exact count shows that each refusal logs exactly one notice, so back()
        // is that case's notice.
        ASSERT_TRUE(WaitUntil([&] { return Notices().size() == expectedNotices; }));
        EXPECT_EQ(origin + c.notice, Notices().back());
        EXPECT_EQ("0 Zorlent Data Router", bystander.Command("-RequestApplicationName"));
    }
    RawClient next;
    ASSERT_TRUE(next.Connect(port));
    EXPECT_EQ("0 Zorlent Data Router", next.Command("-RequestApplicationName"));
}

// The cuts split the message into pieces of 3, 5, 2 and 2 bytes, then the rest. Both the
// pre-header and the 4-byte size field are broken mid-field, and the 30 ms pauses let each piece
// arrive on its own.
TEST_F(MessageServerTest, PreHeaderAndSizeArrivingInPiecesAreAssembled) {
    RawClient client;
    ASSERT_GT(ConnectClient(client), 0);
    const std::string command = "-RequestApplicationName";
    // The size counts the terminating zero byte along with the command text.
    auto message = protocol::BuildMessage(command.c_str(), static_cast<int32_t>(command.size() + 1));
    const size_t cuts[] = {0, 3, 8, 10, 12, message.size()};
    for (size_t i = 0; i + 1 < std::size(cuts); ++i) {
        ASSERT_TRUE(client.SendBytes(message.data() + cuts[i], cuts[i + 1] - cuts[i]));
        std::this_thread::sleep_for(30ms);
    }
    EXPECT_EQ("0 Zorlent Data Router", client.ReadText());
}

// Commands are short texts: a per-client server takes bodies up to 1 MiB by
// default (the protocol's 16 MiB at most), the front up to 4 KiB.
TEST_F(MessageServerTest, BodySizesOutsideTheLimitEndTheConnectionBeforeAnyBodyIsRead) {
    // Sizes tried: one past the protocol's 16 MiB (16777217), one past the default 1048576
    // (1048577), zero, and a negative size. Each must draw "Error" and a close with no body sent.
    for (int32_t size : {protocol::kMaxCommandBodySize + 1, router::ServerOptions{}.maxCommandBytes + 1, 0, -4}) {
        RawClient client;
        ASSERT_GT(ConnectClient(client), 0);
        // The 12 bytes are the 8-byte pre-header plus the 4-byte size header and nothing more. The
        // server must answer from the size alone.
        unsigned char prefix[12];
        protocol::WritePreHeader(prefix);
        protocol::WriteHeader(prefix + 8, size);
        ASSERT_TRUE(client.SendBytes(prefix, sizeof prefix));
        EXPECT_EQ("Error", client.ReadText(2000)) << size;
        EXPECT_TRUE(client.WaitClosed(2000)) << size;
    }
    // The front's limit is 4096 bytes, so 4097 is one over. The front has no node ID, so the log
    // line starts with Unknown ID.
    RawClient front;
    ASSERT_TRUE(front.Connect(router::NetworkServerContainer::kFrontPort));
    unsigned char prefix[12];
    protocol::WritePreHeader(prefix);
    protocol::WriteHeader(prefix + 8, 4097);
    ASSERT_TRUE(front.SendBytes(prefix, sizeof prefix));
    EXPECT_EQ("Error", front.ReadText(2000));
    const std::string log = Log();
    EXPECT_NE(std::string::npos, log.find(" - Error, Message Body size of 16777217 bytes is outside the accepted "
                                          "range of 1 to 1048576 bytes"));
    EXPECT_NE(std::string::npos, log.find(" - Error, Message Body size of 1048577 bytes is outside the accepted "
                                          "range of 1 to 1048576 bytes"));
    EXPECT_NE(std::string::npos, log.find("Unknown ID - Error, Message Body size of 4097 bytes is outside the "
                                          "accepted range of 1 to 4096 bytes"));
    // For zero only the start of the notice is checked. The negative size has no log check at all.
    EXPECT_NE(std::string::npos, log.find(" - Error, Message Body size of 0 bytes"));
}

TEST_F(MessageServerTest, MessageIsTheTextBeforeTheFirstZeroByteAndEmptyRepliesAreOneZeroByte) {
    RawClient client;
    ASSERT_GT(ConnectClient(client), 0);
    // sizeof counts both zeros: 23 command bytes, a zero, 5 junk bytes and the literal's
    // terminator, 30 in all. Only the text before the first zero is taken as the command.
    const char body[] = "-RequestApplicationName\0-Junk";
    auto message = protocol::BuildMessage(body, sizeof body);
    ASSERT_TRUE(client.SendBytes(message.data(), message.size()));
    EXPECT_EQ("0 Zorlent Data Router", client.ReadText());

    // With upstream disconnected, -GetApplicationName gets an empty reply. The test expects it to
    // arrive as a message holding a single zero byte.
    mUpstream.SetConnected(false);
    ASSERT_TRUE(client.Send("-GetApplicationName"));
    std::string reply;
    ASSERT_TRUE(client.ReadMessage(reply));
    EXPECT_EQ(std::string(1, '\0'), reply);
}

TEST_F(MessageServerTest, ClientThatLeavesMidMessageIsCleanedUpAndTheNextStartsWithoutStreams) {
    RawClient client;
    const int port = ConnectClient(client);
    ASSERT_GT(port, 0);
    DataPort data;
    ASSERT_TRUE(CreateStream(client, data, "SEScAcqEnt"));
    ASSERT_TRUE(WaitUntil([&] { return mList->GetDataStreamCount(0) == 1; }));
    // Bytes 1, 0, 0, 0 are version 1 in little-endian, followed by one byte of the validation
    // code. The client leaves in the middle of the pre-header.
    unsigned char partial[5] = {1, 0, 0, 0, 0xA5};
    ASSERT_TRUE(client.SendBytes(partial, sizeof partial));
    client.Close();
    // The stream goes with its client: its data connection ends.
    EXPECT_EQ("", data.ReadAvailable(2000));
    EXPECT_TRUE(data.Closed());
    // Index 0 is the server this client was handed, the one with node ID 1001 in the other tests.
    ASSERT_TRUE(WaitUntil([&] { return mList->GetClientConnectionStatus(0) == "Disconnected"; }));
    EXPECT_EQ(0, mList->GetDataStreamCount(0));

    RawClient next;
    ASSERT_TRUE(next.Connect(port));
    EXPECT_EQ("0 Zorlent Data Router", next.Command("-RequestApplicationName"));
    EXPECT_EQ("Connected", mList->GetClientConnectionStatus(0));
    EXPECT_EQ(0, mList->GetDataStreamCount(0));
}

// A second InitializeServer on the same object fails, and so does a second object on a taken port.
// The failed object still reports "Awaiting Connection".
TEST(MessageServer, InitializeFailsOnATakenPortAndRefusesASecondStart) {
    const std::string path = ::testing::TempDir() + "router-init.log";
    router::ServerLog().Open(path);
    {
        router::NetworkNodeServer first;
        first.SetLogPrefix("Node ID: 7");
        ASSERT_TRUE(first.InitializeServer(26250));
        EXPECT_FALSE(first.InitializeServer(26251));
        router::NetworkNodeServer second;
        EXPECT_FALSE(second.InitializeServer(26250));
        EXPECT_EQ("Awaiting Connection", second.GetConnectionStatus());
    }
    router::ServerLog().Close();
    const std::string log = ReadFile(path);
    EXPECT_NE(std::string::npos,
              log.find("Node ID: 7 - Cannot Initialize Message Server, Server has already been initialized"));
    EXPECT_NE(std::string::npos, log.find("Unknown ID - Error Binding Socket, error code: WSAEADDRINUSE"));
    EXPECT_NE(std::string::npos, log.find("Unknown ID - Unable to Initializing Message Server"));
    EXPECT_NE(std::string::npos, log.find("Node ID: 7NetworkNodeServer::ShutdownServer() - mMsgServerThread thread "
                                          "has been terminated successfully."));
    // The expected line includes the trailing space before the newline.
    EXPECT_NE(std::string::npos, log.find("Node ID: 7 - Server has been Shut Down \n"));
}

// CreatePair gives two connected sockets. ServeClient blocks on the thread until the client ends,
// then returns true. Shutting down the client's send side is that end, and the client gets "Error"
// and a close before join.
TEST(MessageServer, ServesAConnectionHandedToItOnTheCallingThread) {
    router::NetworkNodeServer server;
    platform::Socket mine;
    platform::Socket theirs;
    ASSERT_TRUE(platform::Socket::CreatePair(mine, theirs));
    RawClient client;
    client.Socket() = std::move(theirs);
    std::thread serving([&] { EXPECT_TRUE(server.ServeClient(std::move(mine))); });
    EXPECT_EQ("0", client.Command("-SetApplicationName PairTool"));
    EXPECT_EQ("PairTool", server.GetApplicationName());
    EXPECT_EQ("Connected", server.GetConnectionStatus());
    client.Socket().ShutdownSend();
    EXPECT_EQ("Error", client.ReadText());
    EXPECT_TRUE(client.WaitClosed());
    serving.join();
    EXPECT_EQ("Disconnected", server.GetConnectionStatus());
}

// A silent connected client must not delay ShutdownServer beyond 2 s. Its connection is closed and
// the status reads "Disconnected".
TEST(MessageServer, ShutdownReturnsPromptlyWhileAClientIsConnectedAndSilent) {
    router::NetworkNodeServer server;
    ASSERT_TRUE(server.InitializeServer(26252));
    RawClient client;
    ASSERT_TRUE(client.Connect(26252));
    ASSERT_TRUE(WaitUntil([&] { return server.GetConnectionStatus() == "Connected"; }));
    auto start = Clock::now();
    server.ShutdownServer();
    EXPECT_LT(Clock::now() - start, 2s);
    EXPECT_EQ("Disconnected", server.GetConnectionStatus());
    EXPECT_TRUE(client.WaitClosed());
}

}  // namespace
