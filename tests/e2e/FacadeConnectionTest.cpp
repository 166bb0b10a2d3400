// Connecting, the connection modes, the server texts and the life of a
// client, all through the exported interface.

#include "FacadeFixture.h"
#include "protocol/Ports.h"

#include <atomic>
#include <thread>
#include <type_traits>

namespace facade_test {
namespace {

using plenvar_test::FakeAcquisitionServer;
using plenvar_test::Reply;

using protocol::kRouterFrontPort;
// Must match the port in the "0 26201" reply text that the fake router front hands out below.
constexpr uint16_t kHandedOutPort = 26201;

// The six stream types a connect sets up, one data stream each. This is why the tests expect six
// port requests and six "-CreateStream" messages per connect.
const char* const kTypeNames[] = {"SEScAcqEnt", "STScAcqEnt", "TTScAcqEnt",
                                  "CscAcqEnt",  "VTAcqEnt",   "EventAcqEnt"};

// The buffer is zeroed and gethostname gets one byte less than its size, so the name stays
// zero-terminated even when it is cut short.
std::string HostName() {
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    return name;
}

// A copy would share the inner client and delete it twice.
static_assert(!std::is_copy_constructible_v<Plenvar::PlenvarClient> &&
                  !std::is_copy_assignable_v<Plenvar::PlenvarClient> &&
                  !std::is_move_constructible_v<Plenvar::PlenvarClient> &&
                  !std::is_move_assignable_v<Plenvar::PlenvarClient>,
              "a client is neither copied nor moved");

// A fresh client must answer every query with its unconnected defaults. It must also clear output
// vectors that held stale entries, even while refusing the call.
TEST(FacadeLifecycle, UnconnectedClientReportsNotConnectedAndRefusesEverything) {
    ClientPtr client(Plenvar::GetNewPlenvarClient());
    ASSERT_TRUE(client);
    EXPECT_EQ(client->GetServerPCName(), L"Not Connected");
    EXPECT_EQ(client->GetServerIPAddress(), L"Not Connected");
    EXPECT_EQ(client->GetServerApplicationName(), L"Not Connected");
    EXPECT_EQ(client->GetClientVersionString(), L"2.1.0 ");
    EXPECT_FALSE(client->AreWeConnected());
    EXPECT_FALSE(client->DisconnectFromServer());
    EXPECT_FALSE(client->OpenStream(L"SE1"));
    std::vector<std::wstring> objects{L"stale"};
    std::vector<std::wstring> types{L"stale"};
    EXPECT_FALSE(client->GetZorlentObjectsAndTypes(objects, types));
    EXPECT_TRUE(objects.empty());
    EXPECT_TRUE(types.empty());
}

TEST(FacadeLifecycle, NullPointersAreHarmless) {
    Plenvar::DeletePlenvarClient(nullptr);
    Plenvar::PlenvarClient client;
    client.FreeArray(nullptr);
    EXPECT_FALSE(client.SetLogFileName(nullptr));
    EXPECT_FALSE(client.OpenStream(nullptr));
    EXPECT_FALSE(client.CloseStream(nullptr));
}

// Both the direct and the router-mode attempt must fail, and together they must take under 5 s.
TEST(FacadeLifecycle, ConnectWithNothingListeningFailsPromptly) {
    ClientPtr client(Plenvar::GetNewPlenvarClient());
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(client->ConnectToServer(L"127.0.0.1", false));
    EXPECT_FALSE(client->ConnectToServer(L"127.0.0.1", true));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(client->GetServerPCName(), L"Not Connected");
}

class FacadeConnectTest : public FacadeTest {
protected:
    // Two objects are enough for the tests here: SE1 for the stream tests and CSC1 for the
    // frequency queries.
    void SetUp() override {
        FacadeTest::SetUp();
        server.SetObjects({{"SE1", "SEScAcqEnt"}, {"CSC1", "CscAcqEnt"}});
    }
};

TEST_F(FacadeConnectTest, DirectConnectSetsUpSixStreamsAndChecksTheLink) {
    ASSERT_TRUE(Connect());
    EXPECT_EQ(client->GetServerApplicationName(), L" Fake Zorlent Server");
    EXPECT_EQ(client->GetServerIPAddress(), L"127.0.0.1");
    EXPECT_NE(client->GetServerPCName(), L"Not Connected");
    for (const char* type : kTypeNames) {
        EXPECT_TRUE(server.WaitForDataStream(type, 2s)) << type;
    }
    // One port request and one stream creation per type in kTypeNames.
    EXPECT_EQ(Sent("-GetNextAvailablePortNumber"), 6u);
    EXPECT_EQ(Sent("-CreateStream"), 6u);
    // The connect ends with the link check, which names this computer.
    std::vector<std::string> messages = server.Messages();
    ASSERT_FALSE(messages.empty());
    // The link check sends the host name cut to at most 127 characters.
    EXPECT_EQ(messages.back(), "-SetComputerName " + HostName().substr(0, 127));
    EXPECT_TRUE(client->AreWeConnected());
}

// Data ports from the system's range: no port is asked of the server, and
// every stream announced on the port it got comes up.
TEST_F(FacadeConnectTest, DataPortsFromTheSystemAreAnnouncedWithoutAskingTheServer) {
    client->SetDataPortsFromSystem(true);
    ASSERT_TRUE(Connect());
    for (const char* type : kTypeNames) {
        EXPECT_TRUE(server.WaitForDataStream(type, 2s)) << type;
    }
    // With system ports the server receives no port requests, yet all six streams are still
    // created.
    EXPECT_EQ(Sent("-GetNextAvailablePortNumber"), 0u);
    EXPECT_EQ(Sent("-CreateStream"), 6u);
    EXPECT_TRUE(client->AreWeConnected());
}

// A program that stops while its connect waits on a server that never
// answers: the wait ends at once, and so does every later one.
TEST_F(FacadeConnectTest, InterruptEndsAConnectWaitingOnASilentServer) {
    // Reply::None makes the server swallow the query, so Connect blocks waiting for a reply.
    server.SetReply("-GetApplicationName", Reply::None());
    std::atomic<bool> returned{false};
    std::thread connecting([&] {
        EXPECT_FALSE(Connect());
        returned = true;
    });
    // Waits until the query reaches the server, so that Interrupt lands during the wait and not
    // before Connect starts.
    while (Sent("-GetApplicationName") == 0) {
        std::this_thread::sleep_for(5ms);
    }
    const auto interrupted = std::chrono::steady_clock::now();
    client->Interrupt();
    connecting.join();
    // The reply time-out (10 s) has not passed.
    EXPECT_LT(std::chrono::steady_clock::now() - interrupted, 5s);
    const auto again = std::chrono::steady_clock::now();
    // After Interrupt, a later connect also fails quickly instead of waiting for the reply
    // time-out.
    EXPECT_FALSE(Connect());
    EXPECT_LT(std::chrono::steady_clock::now() - again, 5s);
}

// With recovery off, a dropped data stream stays dropped: the link is not
// whole until the next connect.
TEST_F(FacadeConnectTest, WithoutRecoveryTheLinkCheckFailsOnceTheServerDropsADataStream) {
    client->SetStreamRecovery(false);
    ASSERT_TRUE(Connect());
    ASSERT_TRUE(server.WaitForDataStream("CscAcqEnt", 2s));
    EXPECT_TRUE(client->AreWeConnected());
    server.CloseDataStream("CscAcqEnt");
    // The stream's thread notices the close shortly after.
    bool lost = false;
    // Polls up to 40 times at 50 ms each, giving about 2 s for the stream thread to notice the
    // close.
    for (int i = 0; i < 40 && !lost; ++i) {
        std::this_thread::sleep_for(50ms);
        lost = !client->AreWeConnected();
    }
    EXPECT_TRUE(lost);
    EXPECT_NE(Log().find("PlenvarClient::AreWeConnected() - A data stream connection has been closed by the server"),
              std::string::npos);
    // A reconnect sets every stream up anew and the link is whole again.
    EXPECT_TRUE(client->DisconnectFromServer());
    ASSERT_TRUE(Connect());
    EXPECT_TRUE(client->AreWeConnected());
}

TEST_F(FacadeConnectTest, ConnectWhileConnectedFailsAndChangesNothing) {
    ASSERT_TRUE(Connect());
    // The message count is taken before the second connect. An unchanged count and a single
    // connection show that the refused connect sent nothing.
    size_t before = server.Messages().size();
    EXPECT_FALSE(Connect());
    EXPECT_EQ(server.Messages().size(), before);
    EXPECT_EQ(server.ConnectionCount(), 1u);
    EXPECT_TRUE(client->AreWeConnected());
}

TEST_F(FacadeConnectTest, DisconnectRestoresNotConnectedAndTheSameClientConnectsAgain) {
    RecordCollector records;
    records.RegisterAll(*client);
    ASSERT_TRUE(Connect());
    ASSERT_TRUE(client->OpenStream(L"SE1"));
    ASSERT_TRUE(server.WaitForDataStream("SEScAcqEnt", 2s));
    // One SE record with timestamp 100 and index 0, which gives the collector its first arrival.
    ASSERT_TRUE(server.PushData("SEScAcqEnt", RecordBytes<Plenvar::SERec>(100, 0)));
    ASSERT_TRUE(records.WaitFor(1, 2s));

    EXPECT_TRUE(client->DisconnectFromServer());
    EXPECT_EQ(client->GetServerPCName(), L"Not Connected");
    EXPECT_EQ(client->GetServerIPAddress(), L"Not Connected");
    EXPECT_EQ(client->GetServerApplicationName(), L"Not Connected");
    EXPECT_FALSE(client->AreWeConnected());
    // A second disconnect fails because nothing is connected any more.
    EXPECT_FALSE(client->DisconnectFromServer());

    ASSERT_TRUE(Connect());
    EXPECT_EQ(client->GetServerIPAddress(), L"127.0.0.1");
    // Six streams per connect over two connects gives 12.
    EXPECT_EQ(Sent("-CreateStream"), 12u);
    ASSERT_TRUE(client->OpenStream(L"SE1"));
    ASSERT_TRUE(server.WaitForDataStream("SEScAcqEnt", 2s));
    ASSERT_TRUE(server.PushData("SEScAcqEnt", RecordBytes<Plenvar::SERec>(200, 0)));
    ASSERT_TRUE(records.WaitFor(2, 2s));
    // The newest arrival carries timestamp 200, so records flow on the streams set up by the
    // second connect.
    EXPECT_EQ(records.Arrivals().back().timestamp, 200u);
}

TEST_F(FacadeConnectTest, RouterModeWithNothingOnTheFrontPortFallsBackToTheServerPort) {
    ASSERT_TRUE(client->ConnectToServer(L"127.0.0.1", true));
    EXPECT_EQ(server.ConnectionCount(), 1u);
    EXPECT_EQ(Sent("-CreateStream"), 6u);
    // The failed attempt on the front port is logged once, and then the client connects on the
    // server port.
    EXPECT_EQ(CountOccurrences(Log(), "Failed to connect to message server."), 1u) << Log();
}

// A stand-in router front: it only hands out the port of a second server.
class FacadeRouterTest : public FacadeConnectTest {
protected:
    // The front listens on the router front port and perClient on the handed-out port. The
    // fixture's own server on kServerPort must see no connection while this path works.
    FakeAcquisitionServer front{kRouterFrontPort};
    FakeAcquisitionServer perClient{kHandedOutPort};
};

TEST_F(FacadeRouterTest, RouterModeReconnectsOnTheHandedOutPort) {
    ASSERT_TRUE(front.Start());
    ASSERT_TRUE(perClient.Start());
    front.SetReply("-GetNextAvailablePortNumber", Reply::Text("0 26201"));
    perClient.SetApplicationName("Router");
    ASSERT_TRUE(client->ConnectToServer(L"127.0.0.1", true));

    // The front receives only the name query and the port request. Everything else goes to
    // perClient.
    EXPECT_EQ(front.Keywords(),
              (std::vector<std::string>{"-GetApplicationName", "-GetNextAvailablePortNumber"}));
    EXPECT_EQ(client->GetServerApplicationName(), L" Router");
    EXPECT_TRUE(perClient.WaitForDataStream("VTAcqEnt", 2s));
    // Zero connections on the server port show that the client did not fall back.
    EXPECT_EQ(server.ConnectionCount(), 0u);
    EXPECT_TRUE(client->AreWeConnected());
}

TEST_F(FacadeRouterTest, RouterThatRefusesAPortLeavesTheClientUnconnected) {
    ASSERT_TRUE(front.Start());
    // A refused port leaves the client unconnected, with no fallback to the server port.
    front.SetReply("-GetNextAvailablePortNumber", Reply::Text("-1"));
    EXPECT_FALSE(client->ConnectToServer(L"127.0.0.1", true));
    EXPECT_FALSE(client->AreWeConnected());
    EXPECT_EQ(client->GetServerPCName(), L"Not Connected");
    EXPECT_EQ(server.ConnectionCount(), 0u);
}

TEST_F(FacadeConnectTest, StreamSetUpRefusedLeavesTheMessageConnectionUp) {
    // The fourth port request is refused, so only three streams get created before the connect
    // fails.
    server.SetNthReply("-GetNextAvailablePortNumber", 4, Reply::Text("-1"));
    EXPECT_FALSE(Connect());
    EXPECT_EQ(Sent("-CreateStream"), 3u);
    // The message connection stays up after the failed stream set-up, so a disconnect still
    // succeeds.
    EXPECT_TRUE(client->AreWeConnected());
    EXPECT_TRUE(client->DisconnectFromServer());
}

// The replies to "-CreateStream" and to the closing link check are not
// examined, but a connection lost while waiting for them is no connection.
TEST_F(FacadeConnectTest, ALinkLostInTheLastSetUpStepOrTheLinkCheckFailsTheConnect) {
    // The sixth "-CreateStream" reply is cut partway through by the server closing the connection.
    server.SetNthReply("-CreateStream", 6, Reply::CloseMidMessage("0", 5));
    EXPECT_FALSE(Connect());
    EXPECT_FALSE(client->AreWeConnected());
    EXPECT_EQ(client->GetServerPCName(), L"Not Connected");

    server.SetReply("-SetComputerName", Reply::CloseMidMessage("0", 5));
    EXPECT_FALSE(Connect());
    // The second attempt creates all six streams again (12 in total) and then loses the link
    // during the "-SetComputerName" check.
    EXPECT_EQ(Sent("-CreateStream"), 12u);
    EXPECT_EQ(client->GetServerPCName(), L"Not Connected");
}

// Two clients of one process, each on its own server (the second reached
// through a router's port hand-out), used from two threads at once.
TEST_F(FacadeRouterTest, TwoClientsInOneProcessKeepTheirConnectionsApart) {
    ASSERT_TRUE(front.Start());
    ASSERT_TRUE(perClient.Start());
    front.SetReply("-GetNextAvailablePortNumber", Reply::Text("0 26201"));
    // Different frequencies per server let each thread detect a reply that belongs to the other
    // client.
    server.SetReply("-GetSamplingFrequency", Reply::Text("0 1000"));
    perClient.SetReply("-GetSamplingFrequency", Reply::Text("0 2000"));
    ClientPtr second(Plenvar::GetNewPlenvarClient());
    ASSERT_TRUE(Connect());
    ASSERT_TRUE(second->ConnectToServer(L"127.0.0.1", true));

    // Each thread asks 50 times. Both a failed call and an unexpected value count as wrong.
    auto ask = [](Plenvar::PlenvarClient& c, int expected, int& wrong) {
        for (int i = 0; i < 50; ++i) {
            int frequency = 0;
            if (!c.GetSamplingFrequency(L"CSC1", frequency) || frequency != expected) {
                ++wrong;
            }
        }
    };
    int wrongFirst = 0;
    int wrongSecond = 0;
    std::thread a([&] { ask(*client, 1000, wrongFirst); });
    std::thread b([&] { ask(*second, 2000, wrongSecond); });
    a.join();
    b.join();
    EXPECT_EQ(wrongFirst, 0);
    EXPECT_EQ(wrongSecond, 0);

    // Destroying the second client must leave the first one's connection and server address
    // untouched.
    second.reset();
    EXPECT_TRUE(client->AreWeConnected());
    EXPECT_EQ(client->GetServerIPAddress(), L"127.0.0.1");
}

// Each client has its own lock: while one waits for a server that never
// answers, the other's commands go through.
TEST_F(FacadeRouterTest, AClientOnAServerThatNeverAnswersDelaysNoOther) {
    ASSERT_TRUE(front.Start());
    ASSERT_TRUE(perClient.Start());
    front.SetReply("-GetNextAvailablePortNumber", Reply::Text("0 26201"));
    // The fixture's server never answers this query. SetReplyTimeout(3000) limits the stuck call
    // to about 3 s and ends with TimedOut.
    server.SetReply("-GetSamplingFrequency", Reply::None());
    perClient.SetReply("-GetSamplingFrequency", Reply::Text("0 2000"));
    ClientPtr second(Plenvar::GetNewPlenvarClient());
    ASSERT_TRUE(Connect());
    ASSERT_TRUE(second->ConnectToServer(L"127.0.0.1", true));
    ASSERT_TRUE(client->SetReplyTimeout(3000));

    std::atomic<bool> stuckReturned{false};
    std::thread stuck([&] {
        int frequency = 0;
        EXPECT_FALSE(client->GetSamplingFrequency(L"CSC1", frequency));
        EXPECT_EQ(client->GetLastReasonCode(), Plenvar::ReasonCode::TimedOut);
        stuckReturned = true;
    });
    // The second client's queries start only after the stuck query has reached the server.
    while (Sent("-GetSamplingFrequency") == 0) {
        std::this_thread::sleep_for(5ms);
    }
    for (int i = 0; i < 20; ++i) {
        int frequency = 0;
        EXPECT_TRUE(second->GetSamplingFrequency(L"CSC1", frequency));
        EXPECT_EQ(frequency, 2000);
    }
    // If the stuck call had already returned, the 20 queries would have taken at least the 3 s
    // time-out, which means they waited behind it.
    EXPECT_FALSE(stuckReturned.load()) << "the other client's queries waited for the silent server";
    stuck.join();
}

}  // namespace
}  // namespace facade_test
