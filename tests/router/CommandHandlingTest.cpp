// The commands a router message server answers itself, the stream
// commands, and what goes upstream.

#include "RouterTestSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace routertest;

// Fixture over ServerListTest, whose mList container, mUpstream call record, ConnectClient,
// CreateStream and Log serve every test below; it adds one helper for the tests that need two
// streams on one client.
class CommandHandlingTest : public ServerListTest {
protected:
    // A connected client with a single-electrode and a continuous stream.
    void ConnectWithSpikeAndContinuousStreams(RawClient& client, DataPort& se, DataPort& csc) {
        // An ASSERT inside a void helper only returns from the helper, so callers wrap the call in
        // ASSERT_NO_FATAL_FAILURE to stop the test as well.
        ASSERT_GT(ConnectClient(client), 0);
        // Both types must exist before any OpenStream, because opening an object on a type with no
        // stream is refused with the no-connection text.
        ASSERT_TRUE(CreateStream(client, se, "SEScAcqEnt"));
        ASSERT_TRUE(CreateStream(client, csc, "CscAcqEnt"));
    }
};

// One table row: the command text sent and the exact reply expected back.
struct ReplyCase {
    const char* command;
    const char* reply;
};

// Rows run in table order on one client, so later rows see the state earlier ones left; for
// example, the second -SetComputerName replaces the first, which is why "pc-8" is stored further
// down.
TEST_F(CommandHandlingTest, EveryReplyText) {
    RawClient client;
    ASSERT_GT(ConnectClient(client), 0);
    // The canned raw reply holds an embedded NUL, so the ring-buffer check below compares a
    // three-byte std::string built with an explicit length; a C-string compare would stop at the
    // NUL.
    mUpstream.SetRawReply({'r', '\0', 'b'});
    // Forwarded commands come back as "0 upstream answer to " plus the text exactly as sent, so
    // their case and quotes survive. The router's own commands match in any case and without
    // quotes. -SetPortNumberUnused succeeds even with no argument or a non-numeric one. Open and
    // close fail because no stream exists yet.
    const ReplyCase cases[] = {
        {"-RequestApplicationName", "0 Zorlent Data Router"},
        {"-SetPortNumberUnused 26299", "Command processed successfully"},
        {"-SetPortNumberUnused", "Command processed successfully"},
        {"-SetPortNumberUnused notanumber", "Command processed successfully"},
        {"-SetComputerName pc-7", "0"},
        {"-setcomputername pc-8 extra", "0"},
        {"-SetApplicationName \"My App\" v2", "0"},
        {"-OpenStream Sc1 SEScAcqEnt",
         "-1 Attempt to process OpenStream command failed, a connection does not exist for the requested data type"},
        {"-CloseStream Sc1 SEScAcqEnt",
         "-1 Attempt to process CloseStream command failed, a connection does not exist for the requested data type"},
        {"-GetApplicationName", "0 upstream answer to -GetApplicationName"},
        {"-GetZorlentObjects", "0 upstream answer to -GetZorlentObjects"},
        {"-getzorlentobjects", "0 upstream answer to -getzorlentobjects"},
        // The router's own commands in any letter case or quoting are its
        // own: none of them reaches the acquisition server.
        {"-requestapplicationname", "0 Zorlent Data Router"},
        {"\"-RequestApplicationName\"", "0 Zorlent Data Router"},
        {"\"-CloseStream\" Sc1 SEScAcqEnt",
         "-1 Attempt to process CloseStream command failed, a connection does not exist for the requested data type"},
        {"-closestream Sc1 SEScAcqEnt",
         "-1 Attempt to process CloseStream command failed, a connection does not exist for the requested data type"},
        {"\"-createstream\" 127.0.0.1 1 NoSuchType",
         "-1 Unable to process CreateStream command, the requested data type does not exist"},
        {"-SomethingNew \"a b\"", "0 upstream answer to -SomethingNew \"a b\""},
    };
    // Streaming the command into the failure message names the failing row, since the loop itself
    // only reports the two replies.
    for (const ReplyCase& c : cases) {
        EXPECT_EQ(c.reply, client.Command(c.command)) << c.command;
    }
    DataPort data;
    // The same create is sent twice: the first succeeds, and the second is refused because this
    // client already has an SEScAcqEnt stream.
    const std::string create = "-CreateStream 127.0.0.1 " + std::to_string(data.Port()) + " SEScAcqEnt";
    EXPECT_EQ("0 Attempt to process CreateStream command was successful", client.Command(create));
    EXPECT_EQ("-1 Unable to process CreateStream command, a stream already exists with the requested data type",
              client.Command(create));
    // -SetComputerName keeps only the first word ("pc-8 extra" stores "pc-8"), while
    // -SetApplicationName keeps the whole remainder with its quotes. The stored IP is the address
    // the client connected from.
    EXPECT_EQ("pc-8", mList->GetClientPCName(0));
    EXPECT_EQ("\"My App\" v2", mList->GetClientApplicationName(0));
    EXPECT_EQ("127.0.0.1", mList->GetClientIPAddress(0));

    // -RequestRingBuffer is answered with the upstream's raw bytes rather than a text reply, so it
    // is sent and read as a raw message instead of through Command.
    ASSERT_TRUE(client.Send("-RequestRingBuffer 5 10"));
    std::string raw;
    ASSERT_TRUE(client.ReadMessage(raw));
    EXPECT_EQ(std::string("r\0b", 3), raw);

    // None of the router's own commands appear upstream. A refresh follows the exact-case
    // -GetApplicationName and -GetZorlentObjects, but not the lower-case -getzorlentobjects or the
    // unknown command. The ring-buffer request goes as a raw call.
    const std::vector<std::wstring> upstream = mUpstream.Calls();
    const std::vector<std::wstring> expected = {
        L"text -GetApplicationName", L"refresh", L"text -GetZorlentObjects", L"refresh",
        L"text -getzorlentobjects", L"text -SomethingNew \"a b\"", L"raw -RequestRingBuffer 5 10"};
    EXPECT_EQ(expected, upstream);
}

// Records go only to the address the client connects from: a client cannot
// make the router push data at another host (here another loopback address).
TEST_F(CommandHandlingTest, AStreamTargetThatIsNotTheClientsAddressIsRefusedWithoutAConnection) {
    RawClient client;
    ASSERT_GT(ConnectClient(client), 0);
    platform::Socket elsewhere = platform::Socket::CreateTcp();
    // Port 0 lets the system pick a free port, which LocalAddress reads back.
    ASSERT_TRUE(elsewhere.Bind(0x7F000002u, 0));
    ASSERT_TRUE(elsewhere.Listen(4));
    sockaddr_in address{};
    elsewhere.LocalAddress(address);
    EXPECT_EQ("-1 Unable to process CreateStream command, the host is not the address the client connects from",
              client.Command("-CreateStream 127.0.0.2 " + std::to_string(ntohs(address.sin_port)) + " CscAcqEnt"));
    // No pending connection within 200 ms shows the refusal came before any connect attempt, not
    // after a failed one.
    EXPECT_EQ(0, elsewhere.WaitReadable(200));
    EXPECT_NE(std::string::npos, Log().find("Node ID: 1001 - Refused to connect a data stream to 127.0.0.2, which is "
                                            "not the address the client connects from"));
    EXPECT_EQ(0, mList->GetDataStreamCount(0));
}

// The front answers the router's own commands like a per-client server and forwards the rest
// upstream. Freeing 26201 before any hand-out leaves it the lowest free port, so the hand-out
// returns it.
TEST_F(CommandHandlingTest, FrontServerAnswersTheSameCommandsAndForwardsTheRest) {
    RawClient front;
    ASSERT_TRUE(front.Connect(router::NetworkServerContainer::kFrontPort));
    EXPECT_EQ("0 Zorlent Data Router", front.Command("-RequestApplicationName"));
    EXPECT_EQ("Command processed successfully", front.Command("-SetPortNumberUnused 26201"));
    EXPECT_EQ("0 upstream answer to -GetStatus", front.Command("-GetStatus"));
    EXPECT_EQ("0 26201", front.Command("-GetNextAvailablePortNumber"));
    // The hand-out alone creates one per-client server, even though nothing has connected to its
    // port.
    EXPECT_EQ(1, mList->GetNumberOfClients());
}

// The front hands out sessions whatever the upstream is doing: it answers
// "-GetApplicationName" with the upstream's name as the router last had it
// (nothing before the first), never waiting on a busy upstream.
TEST_F(CommandHandlingTest, TheFrontAnswersTheUpstreamNameWithoutWaitingOnTheUpstream) {
    RawClient front;
    ASSERT_TRUE(front.Connect(router::NetworkServerContainer::kFrontPort));
    // Before any upstream name has been fetched, the front returns an empty reply rather than
    // asking upstream.
    EXPECT_EQ("", front.Command("-GetApplicationName"));
    RawClient client;
    ASSERT_GT(ConnectClient(client), 0);
    // This forwarded call, through a per-client server, is what gives the router the name the
    // front repeats later.
    EXPECT_EQ("0 upstream answer to -GetApplicationName", client.Command("-GetApplicationName"));

    // While held, the upstream does not answer, so the waiting client's forwarded command stays
    // blocked until release.
    mUpstream.Hold(true);
    RawClient waiting;
    ASSERT_GT(ConnectClient(waiting), 0);
    ASSERT_TRUE(waiting.Send("-GetZorlentObjects"));  // now waits on the upstream
    RawClient newcomer;
    ASSERT_TRUE(newcomer.Connect(router::NetworkServerContainer::kFrontPort));
    // The 2000 ms bounds catch a newcomer stuck behind the held upstream. Both replies come from
    // the remembered name and the port table.
    EXPECT_EQ("0 upstream answer to -GetApplicationName", newcomer.Command("-GetApplicationName", 2000));
    // rfind("0 ", 0) == 0 is a prefix test: any "0 <port>" reply passes.
    EXPECT_EQ(0u, newcomer.Command("-GetNextAvailablePortNumber", 2000).rfind("0 ", 0));
    mUpstream.Hold(false);
    // After release the blocked request completes, so holding delayed it without dropping it.
    EXPECT_EQ("0 upstream answer to -GetZorlentObjects", waiting.ReadText());
}

// With no argument, -SetApplicationName sends two messages, an acknowledgement and then "0", and
// the stored name stays "Unknown".
TEST_F(CommandHandlingTest, ApplicationNameWithoutArgumentGetsTwoReplies) {
    RawClient client;
    ASSERT_GT(ConnectClient(client), 0);
    EXPECT_EQ("Application Name Received, Thank you", client.Command("-SetApplicationName"));
    // Reading the second reply here keeps the stream in step; otherwise the next Command would
    // read this stale "0" as its answer.
    EXPECT_EQ("0", client.ReadText());
    EXPECT_EQ("Unknown", mList->GetClientApplicationName(0));
    EXPECT_EQ("0 Zorlent Data Router", client.Command("-RequestApplicationName"));
}

TEST_F(CommandHandlingTest, WithoutUpstreamForwardedCommandsGetEmptyRepliesAndStreamsStillWork) {
    router::ServerOptions options;
    // The old container is destroyed before the new one is built, as both use the same front port.
    mList.reset();
    // A null upstream: forwarded text gets empty replies, but stream commands are handled locally
    // and still succeed.
    mList = std::make_unique<router::NetworkServerContainer>(nullptr, options);
    ASSERT_EQ(0, mList->StartServer());
    RawClient client;
    ASSERT_GT(ConnectClient(client), 0);
    EXPECT_EQ("", client.Command("-GetApplicationName"));
    EXPECT_EQ("", client.Command("-GetZorlentObjects"));
    // With no upstream, the ring-buffer request gets the fixed refusal text rather than an empty
    // reply.
    EXPECT_EQ("Error receiving message from zorlent, unable to grant request", client.Command("-RequestRingBuffer"));
    DataPort data;
    ASSERT_TRUE(CreateStream(client, data, "CscAcqEnt"));
    EXPECT_EQ("0 Attempt to process OpenStream command was successful", client.Command("-OpenStream CSC1 CscAcqEnt"));
    EXPECT_EQ("0 Attempt to process CloseStream command was successful",
              client.Command("-CloseStream CSC1 CscAcqEnt"));
}

// The refusal text covers both cases: an empty raw reply, and a disconnected upstream even when a
// non-empty reply is set.
TEST_F(CommandHandlingTest, FailingUpstreamRingBufferGetsTheRefusalText) {
    RawClient client;
    ASSERT_GT(ConnectClient(client), 0);
    mUpstream.SetRawReply({});
    EXPECT_EQ("Error receiving message from zorlent, unable to grant request", client.Command("-RequestRingBuffer"));
    mUpstream.SetRawReply({'x'});
    mUpstream.SetConnected(false);
    EXPECT_EQ("Error receiving message from zorlent, unable to grant request", client.Command("-RequestRingBuffer"));
}

// ConnectClient takes 26201. Asking from the per-client server continues the table at 26202 and
// then 26203 without starting servers, so the count stays 1. Freeing 26202 makes it the lowest
// free port again.
TEST_F(CommandHandlingTest, PortsOnAPerClientServerComeFromTheTableAndStartNoServer) {
    RawClient client;
    ASSERT_EQ(26201, ConnectClient(client));
    EXPECT_EQ("0 26202", client.Command("-GetNextAvailablePortNumber"));
    EXPECT_EQ("0 26203", client.Command("-GetNextAvailablePortNumber"));
    EXPECT_EQ(1, mList->GetNumberOfClients());
    EXPECT_EQ("Command processed successfully", client.Command("-SetPortNumberUnused 26202"));
    EXPECT_EQ("0 26202", client.Command("-GetNextAvailablePortNumber"));
}

// Upstream counts one open per client: only a change of this client's own
// set reaches it, so no client can close another client's object.
TEST_F(CommandHandlingTest, OpenAndCloseKeepOneEntryPerObjectAndCallUpstreamOnlyWhenTheClientsSetChanges) {
    RawClient client;
    DataPort se;
    DataPort csc;
    // Stops this test if any assert inside the helper failed.
    ASSERT_NO_FATAL_FAILURE(ConnectWithSpikeAndContinuousStreams(client, se, csc));
    const std::string opened = "0 Attempt to process OpenStream command was successful";
    EXPECT_EQ(opened, client.Command("-OpenStream Sc1 SEScAcqEnt"));
    // The quoted "Sc1" and the upper-case "SC1" match the existing Sc1 entry, since names compare
    // without case or quotes. Both still reply success, but the list keeps one entry.
    EXPECT_EQ(opened, client.Command("-OpenStream \"Sc1\" SEScAcqEnt"));
    EXPECT_EQ(opened, client.Command("-OpenStream SC1 SEScAcqEnt"));
    EXPECT_EQ(opened, client.Command("-OpenStream Sc2 SEScAcqEnt"));
    EXPECT_EQ(opened, client.Command("-OpenStream CSC1 CscAcqEnt"));
    // The list keeps open order with a space after each name. There are two streams, one per type.
    EXPECT_EQ("Sc1 Sc2 CSC1 ", mList->GetDataObjectList(0));
    EXPECT_EQ(2, mList->GetDataStreamCount(0));
    // The type must match exactly.
    EXPECT_EQ("-1 Attempt to process OpenStream command failed, a connection does not exist for the requested data "
              "type",
              client.Command("-OpenStream Tt1 sescacqent"));

    // "sc1" closes the entry stored as "Sc1". Closing "Nope" or Sc1 a second time then fails with
    // the no-connection text, even though the stream exists.
    EXPECT_EQ("0 Attempt to process CloseStream command was successful", client.Command("-CloseStream sc1 SEScAcqEnt"));
    EXPECT_EQ("-1 Attempt to process CloseStream command failed, a connection does not exist for the requested data "
              "type",
              client.Command("-CloseStream Nope SEScAcqEnt"));
    EXPECT_EQ("-1 Attempt to process CloseStream command failed, a connection does not exist for the requested data "
              "type",
              client.Command("-CloseStream Sc1 SEScAcqEnt"));
    EXPECT_EQ("Sc2 CSC1 ", mList->GetDataObjectList(0));

    // The close goes upstream under the name the object was opened with.
    const std::vector<std::wstring> expected = {L"open Sc1", L"open Sc2", L"open CSC1", L"close Sc1"};
    // Only the first open of each name and the one effective close reached upstream.
    EXPECT_EQ(expected, mUpstream.Calls());
    const std::string log = Log();
    // Two duplicate opens (quoted and upper-case) and two failed closes (Nope and the second Sc1).
    EXPECT_EQ(2u, CountOccurrences(log, "Node ID: 1001 - Object name already exists in  object name list"));
    EXPECT_EQ(2u, CountOccurrences(log, "Node ID: 1001 - Unable to Remove Object Name From Our List, Object Was Not "
                                        "Found"));
}

TEST_F(CommandHandlingTest, ALeavingClientsOpenObjectsAreClosedUpstreamOnceEach) {
    RawClient client;
    DataPort se;
    DataPort csc;
    ASSERT_NO_FATAL_FAILURE(ConnectWithSpikeAndContinuousStreams(client, se, csc));
    client.Command("-OpenStream Sc1 SEScAcqEnt");
    // The repeat open changes neither the list nor upstream.
    client.Command("-OpenStream Sc1 SEScAcqEnt");
    client.Command("-OpenStream CSC1 CscAcqEnt");
    client.Command("-OpenStream CSC2 CscAcqEnt");
    // CSC2 is closed before leaving, so the disconnect must not close it again.
    client.Command("-CloseStream CSC2 CscAcqEnt");
    // On disconnect, the remaining Sc1 and CSC1 are closed upstream in the order they were opened.
    client.Close();
    const std::vector<std::wstring> expected = {L"open Sc1",  L"open CSC1", L"open CSC2",
                                                L"close CSC2", L"close Sc1", L"close CSC1"};
    // The closes happen after the connection drops, so the test polls. On failure it prints how
    // many calls arrived.
    EXPECT_TRUE(WaitUntil([&] { return mUpstream.Calls() == expected; }, 3000ms)) << mUpstream.Calls().size();
    // Reclaiming the server later closes nothing more.
    EXPECT_TRUE(WaitUntil([&] { return mList->GetNumberOfClients() == 0; }, 3000ms));
    // Compared again after reclamation, to catch a second close of the same objects.
    EXPECT_EQ(expected, mUpstream.Calls());
}

TEST_F(CommandHandlingTest, StreamCommandsOnTheFrontChangeNothingUpstreamForOtherClients) {
    RawClient owner;
    ASSERT_GT(ConnectClient(owner), 0);
    DataPort csc;
    ASSERT_TRUE(CreateStream(owner, csc, "CscAcqEnt"));
    owner.Command("-OpenStream CSC1 CscAcqEnt");
    RawClient front;
    ASSERT_TRUE(front.Connect(router::NetworkServerContainer::kFrontPort));
    // The front connection owns no streams, so each close fails. Repeating it shows the owner's
    // CSC1 is never closed upstream.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ("-1 Attempt to process CloseStream command failed, a connection does not exist for the requested "
                  "data type",
                  front.Command("-CloseStream CSC1 CscAcqEnt"));
    }
    EXPECT_EQ(std::vector<std::wstring>{L"open CSC1"}, mUpstream.Calls());
}

TEST_F(CommandHandlingTest, DuplicateTypeRefusedPerClientButAcceptedOnAnotherClient) {
    RawClient a;
    RawClient b;
    ASSERT_GT(ConnectClient(a), 0);
    ASSERT_GT(ConnectClient(b), 0);
    DataPort first;
    DataPort second;
    DataPort other;
    ASSERT_TRUE(CreateStream(a, first, "VTAcqEnt"));
    EXPECT_EQ("-1 Unable to process CreateStream command, a stream already exists with the requested data type",
              a.Command("-CreateStream 127.0.0.1 " + std::to_string(second.Port()) + " VTAcqEnt"));
    EXPECT_FALSE(second.Accept(300));
    // Type uniqueness is per client: client b gets its own VTAcqEnt stream.
    EXPECT_TRUE(CreateStream(b, other, "VTAcqEnt"));
    EXPECT_EQ(1, mList->GetDataStreamCount(0));
    EXPECT_EQ(1, mList->GetDataStreamCount(1));
    EXPECT_NE(std::string::npos,
              Log().find("Node ID: 1001 - Unable to Create Stream, A Stream already exists for Data Type VTAcqEnt"));
}

// A stream whose connection could not be made is refused, not reported as
// made: no records of that type would reach the client. Whatever host a
// -CreateStream names, refused or not, the address shown for the client is
// the one its connection comes from.
TEST_F(CommandHandlingTest, FailedStreamConnectIsRefusedAndTheTypeCanBeCreatedAgain) {
    RawClient client;
    ASSERT_GT(ConnectClient(client), 0);
    int closedPort;
    {
        DataPort gone;
        closedPort = gone.Port();
    }
    const std::string refused = "-1 Unable to process CreateStream command, the data connection to the client could not be made";
    EXPECT_EQ(refused, client.Command("-CreateStream 127.0.0.1 " + std::to_string(closedPort) + " EventAcqEnt"));
    EXPECT_EQ(refused, client.Command("-CreateStream no-such-host.invalid 5 EventAcqEnt"));
    EXPECT_EQ("-1 Unable to process CreateStream command, the host is not the address the client connects from",
              client.Command("-CreateStream 10.9.9.9 5 EventAcqEnt"));
    EXPECT_EQ(refused, client.Command("-CreateStream \x1b[2J 5 EventAcqEnt"));
    // The stored address stays the one the connection came from, as seen through both the accessor
    // and the statistics.
    EXPECT_EQ("127.0.0.1", mList->GetClientIPAddress(0));
    EXPECT_EQ("127.0.0.1", mList->GetClientStatistics().at(0).address);
    const std::string log = Log();
    EXPECT_NE(std::string::npos, log.find("Node ID: 1001 - Error Connecting To Server, error code: WSAECONNREFUSED - "
                                          "The attempt to connect was forcefully rejected."));
    EXPECT_NE(std::string::npos, log.find("Node ID: 1001 - Error Getting Server Name, error code: "));
    // One "Unable to Initializing Client Stream" line per failed -CreateStream above, four in all.
    EXPECT_EQ(4u, CountOccurrences(log, "Node ID: 1001 - Unable to Initializing Client Stream"));
    EXPECT_EQ("-1 Attempt to process OpenStream command failed, a connection does not exist for the requested data "
              "type",
              client.Command("-OpenStream Events EventAcqEnt"));
    // A stream that could not connect leaves nothing behind.
    EXPECT_EQ(0, mList->GetDataStreamCount(0));
    // A fresh listener lets the same type be created once the failures have left no entry.
    DataPort data;
    EXPECT_TRUE(CreateStream(client, data, "EventAcqEnt"));
    EXPECT_EQ(1, mList->GetDataStreamCount(0));
}

// Connecting to an address that never answers gives up after the connect
// time-out, and the stream is refused.
class StreamConnectTimeoutTest : public ServerListTest {
protected:
    router::ServerOptions Options() override {
        router::ServerOptions options;
        // A 300 ms connect time-out keeps the test short.
        options.connectTimeoutMs = 300;
        return options;
    }
};

TEST_F(StreamConnectTimeoutTest, ConnectThatNeverCompletesGivesUp) {
    RawClient client;
    ASSERT_GT(ConnectClient(client), 0);
    // BlackHole supplies a port that never completes a connection.
    BlackHole hole;
    auto start = Clock::now();
    EXPECT_EQ("-1 Unable to process CreateStream command, the data connection to the client could not be made",
              client.Command("-CreateStream 127.0.0.1 " + std::to_string(hole.Port()) + " STScAcqEnt"));
    // 2500 ms is well above the 300 ms time-out, so it only catches a connect that waits far past
    // it.
    EXPECT_LT(Clock::now() - start, 2500ms);
    EXPECT_NE(std::string::npos, Log().find("Node ID: 1001 - Error Connecting To Server, error code: WSAETIMEDOUT"));
}

}  // namespace
