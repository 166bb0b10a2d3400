// The server list: port table, node names, monitor, status accessors, the
// front port's time-out, and bounded resources over many sessions.

#include "ProcessCounters.h"
#include "RouterTestSupport.h"


#include <gtest/gtest.h>

namespace {

using namespace routertest;

// An unstarted list with no upstream. Port 26200 + index is handed out from index 1. After 26201
// and 26202 are released, only index 3 remains. The leading number of "  26202 and more" is enough
// to release it.
TEST(PortTable, SmallestFreeIndexFirstAndReleasedIndicesReused) {
    router::NetworkServerContainer list(nullptr);
    EXPECT_EQ(26201, list.AllocatePort());
    EXPECT_EQ(26202, list.AllocatePort());
    EXPECT_EQ(26203, list.AllocatePort());
    list.ReleasePort("26201");
    list.ReleasePort("  26202 and more");
    EXPECT_EQ((std::vector<int32_t>{3}), list.GetUsedPortIndices());
    // Freed indices come back smallest first (1, then 2). Index 3 is still in use, so the next one
    // is 4.
    EXPECT_EQ(26201, list.AllocatePort());
    EXPECT_EQ(26202, list.AllocatePort());
    EXPECT_EQ(26204, list.AllocatePort());
    // Indices never handed out, and texts that are no port, change nothing.
    for (const char* text : {"26299", "port", "", "26200", "-1"}) {
        list.ReleasePort(text);
    }
    // The indices are listed in the order they were handed out, not sorted.
    EXPECT_EQ((std::vector<int32_t>{3, 1, 2, 4}), list.GetUsedPortIndices());
}

TEST(StatusAccessors, OutOfRangeIndices) {
    router::NetworkServerContainer list(nullptr);
    // With no clients, -1, 0 and 1 are all out of range. The error text, -1 and an empty list each
    // mark this in their own way.
    for (int32_t index : {-1, 0, 1}) {
        EXPECT_EQ("Error, invalid index", list.GetClientPCName(index));
        EXPECT_EQ("Error, invalid index", list.GetClientIPAddress(index));
        EXPECT_EQ("Error, invalid index", list.GetClientApplicationName(index));
        EXPECT_EQ(-1, list.GetDataStreamCount(index));
        EXPECT_EQ("", list.GetDataObjectList(index));
    }
    // Distributing with no clients still returns 0.
    EXPECT_EQ(0, list.DistributeData("x", 1, "Sc1", "SEScAcqEnt"));
}

// The monitor runs only when a test asks for a pass.
class ManualMonitorTest : public ServerListTest {
protected:
    router::ServerOptions Options() override {
        router::ServerOptions options;
        // Ten minutes between passes, so only RunMonitorPass removes servers during a test.
        options.monitorIntervalMs = 600000;
        return options;
    }
};

TEST_F(ManualMonitorTest, HandOutsNodeNamesAndStatusTexts) {
    RawClient a;
    RawClient b;
    // Per-client ports and node names both follow connection order: a gets 26201 and Node ID 1001,
    // b gets 26202 and Node ID 1002.
    ASSERT_EQ(26201, ConnectClient(a));
    ASSERT_EQ(26202, ConnectClient(b));
    ASSERT_EQ(2, mList->GetNumberOfClients());
    EXPECT_EQ("Node ID: 1001", mList->GetClientNodeName(0));
    EXPECT_EQ("Node ID: 1002", mList->GetClientNodeName(1));
    EXPECT_EQ("Unknown", mList->GetClientPCName(1));
    EXPECT_EQ("Unknown", mList->GetClientApplicationName(1));
    EXPECT_EQ(0, mList->GetDataStreamCount(1));
    EXPECT_EQ("", mList->GetDataObjectList(1));
    // Setting names on one client changes only its own entry. Client 0 stays "Unknown".
    EXPECT_EQ("0", b.Command("-SetComputerName labpc"));
    EXPECT_EQ("0", b.Command("-SetApplicationName Spike Viewer"));
    // The address shown is the one the client connects from.
    EXPECT_EQ("127.0.0.1", mList->GetClientIPAddress(1));
    EXPECT_EQ("labpc", mList->GetClientPCName(1));
    EXPECT_EQ("Spike Viewer", mList->GetClientApplicationName(1));
    EXPECT_EQ("Unknown", mList->GetClientPCName(0));
    EXPECT_EQ("Error, invalid index", mList->GetClientPCName(2));
    const std::string log = Log();
    EXPECT_NE(std::string::npos, log.find("--** NOTICE ***--  "));
    EXPECT_NE(std::string::npos, log.find(" - Node ID: 1001 - Message Server has been Initialized Successfully"));
    EXPECT_NE(std::string::npos, log.find(" - Unknown ID - Processing Internal Message: -GetNextAvailablePortNumber"));
}

TEST_F(ManualMonitorTest, MessageAndDataPortsShareOneTable) {
    RawClient first;
    ASSERT_EQ(26201, ConnectClient(first));
    std::vector<std::unique_ptr<DataPort>> ports;
    const char* types[] = {"SEScAcqEnt", "STScAcqEnt", "TTScAcqEnt", "CscAcqEnt", "EventAcqEnt", "VTAcqEnt"};
    for (int i = 0; i < 6; ++i) {
        // The per-client server hands out data ports from the same table, so the six streams take
        // 26202 to 26207 and the next client gets 26208.
        ASSERT_EQ("0 " + std::to_string(26202 + i), first.Command("-GetNextAvailablePortNumber"));
        ports.push_back(std::make_unique<DataPort>(26202 + i));
        ASSERT_TRUE(CreateStream(first, *ports.back(), types[i]));
    }
    RawClient second;
    ASSERT_EQ(26208, ConnectClient(second));
    first.Close();
    // The six stream ports go back at once; the message port when the
    // monitor removes the server.
    // The streams close before the message server reports itself gone.
    ASSERT_TRUE(WaitUntil([&] { return mList->GetClientConnectionStatus(0) == "Disconnected"; }));
    // Only the message port index 1 and the second client's index 8 remain.
    EXPECT_EQ((std::vector<int32_t>{1, 8}), mList->GetUsedPortIndices());
    EXPECT_TRUE(mList->RunMonitorPass());
    EXPECT_EQ((std::vector<int32_t>{8}), mList->GetUsedPortIndices());
    RawClient third;
    // Index 1 is free again and is the smallest, so 26201 is handed out once more.
    EXPECT_EQ(26201, ConnectClient(third));
}

TEST_F(ManualMonitorTest, EveryGoneServerDroppedInOnePassAndItsPortClosed) {
    RawClient a;
    RawClient b;
    RawClient c;
    ASSERT_GT(ConnectClient(a), 0);
    ASSERT_GT(ConnectClient(b), 0);
    ASSERT_GT(ConnectClient(c), 0);
    EXPECT_EQ("0", c.Command("-SetComputerName third"));
    a.Close();
    b.Close();
    ASSERT_TRUE(WaitUntil([&] {
        return mList->GetClientConnectionStatus(0) == "Disconnected" &&
               mList->GetClientConnectionStatus(1) == "Disconnected";
    }));
    // Both gone servers go in a single pass. The false from the second pass shows there was
    // nothing left to remove.
    EXPECT_TRUE(mList->RunMonitorPass());
    EXPECT_EQ(1, mList->GetNumberOfClients());
    EXPECT_FALSE(mList->RunMonitorPass());
    EXPECT_EQ("third", mList->GetClientPCName(0));
    EXPECT_EQ((std::vector<int32_t>{3}), mList->GetUsedPortIndices());
    platform::Socket probe = platform::Socket::CreateTcp();
    // Nothing listens on 26201 any more, so the connect fails within 1000 ms.
    EXPECT_FALSE(probe.Connect(Loopback(26201), 1000));
}

class AwaitingMonitorTest : public ServerListTest {
protected:
    router::ServerOptions Options() override {
        router::ServerOptions options;
        options.monitorIntervalMs = 600000;
        // A handed-out port that nobody has connected to for 300 ms is treated as unused. The 400
        // ms sleep below goes past this.
        options.awaitingTimeoutMs = 300;
        return options;
    }
};

TEST_F(AwaitingMonitorTest, HandOutsNobodyConnectsToAreReclaimedTogether) {
    RawClient front;
    ASSERT_TRUE(front.Connect(router::NetworkServerContainer::kFrontPort));
    // Two ports are handed out and never connected to. The third hand-out, 26203, is used.
    ASSERT_EQ("0 26201", front.Command("-GetNextAvailablePortNumber"));
    ASSERT_EQ("0 26202", front.Command("-GetNextAvailablePortNumber"));
    front.Close();
    RawClient present;
    ASSERT_EQ(26203, ConnectClient(present));
    // A reply means its server has taken the connection.
    ASSERT_EQ("0", present.Command("-SetApplicationName present"));
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    // Both unused hand-outs go in one pass; the connected client stays.
    EXPECT_TRUE(mList->RunMonitorPass());
    EXPECT_EQ(1, mList->GetNumberOfClients());
    EXPECT_EQ((std::vector<int32_t>{3}), mList->GetUsedPortIndices());
    EXPECT_EQ("0", present.Command("-SetComputerName still-here"));
    platform::Socket probe = platform::Socket::CreateTcp();
    EXPECT_FALSE(probe.Connect(Loopback(26201), 1000));
}

TEST_F(ManualMonitorTest, TakenPortIsSkippedAndItsServerLeftForTheMonitor) {
    platform::Socket squatter = platform::Socket::CreateTcp();
    // Binding 26201 on every address first makes the router's own bind of that port fail.
    squatter.SetReuseAddress(true);
    ASSERT_TRUE(squatter.Bind(0, 26201));
    ASSERT_TRUE(squatter.Listen(1));
    RawClient client;
    // The front skips the taken port. Its server is still listed but shows "Disconnected" until a
    // monitor pass removes it.
    EXPECT_EQ(26202, ConnectClient(client));
    ASSERT_EQ(2, mList->GetNumberOfClients());
    EXPECT_EQ("Disconnected", mList->GetClientConnectionStatus(0));
    EXPECT_EQ("Node ID: 1002", mList->GetClientNodeName(1));
    EXPECT_TRUE(mList->RunMonitorPass());
    EXPECT_EQ(1, mList->GetNumberOfClients());
    EXPECT_EQ("Node ID: 1002", mList->GetClientNodeName(0));
    EXPECT_NE(std::string::npos,
              Log().find("Node ID: 1001 - Error Binding Socket, error code: WSAEADDRINUSE"));
}

// Here the default 50 ms monitor removes the closed client's server and its index without any
// explicit pass.
TEST_F(ServerListTest, MonitorRemovesAGoneClientOnItsOwn) {
    RawClient client;
    ASSERT_GT(ConnectClient(client), 0);
    ASSERT_EQ(1, mList->GetNumberOfClients());
    client.Close();
    // The index goes back only after the server has let go of its port.
    EXPECT_TRUE(WaitUntil([&] { return mList->GetNumberOfClients() == 0 && mList->GetUsedPortIndices().empty(); }));
}

class IdleFrontTest : public ServerListTest {
protected:
    router::ServerOptions Options() override {
        router::ServerOptions options;
        // The idle time-out is 300 ms.
        options.idleTimeoutMs = 300;
        return options;
    }
};

// A silent front connection must neither block the next ConnectClient (under 3 s) nor stay open
// more than about a second after its time-out.
TEST_F(IdleFrontTest, SilentFrontConnectionIsEndedAndDoesNotLockOutOthers) {
    RawClient idle;
    ASSERT_TRUE(idle.Connect(router::NetworkServerContainer::kFrontPort));
    std::this_thread::sleep_for(50ms);
    auto start = Clock::now();
    RawClient client;
    EXPECT_EQ(26201, ConnectClient(client));
    EXPECT_LT(Clock::now() - start, 3s);
    EXPECT_TRUE(idle.WaitClosed(1000));
    EXPECT_NE(std::string::npos,
              Log().find("Unknown ID - No Message Received for 300 ms, Closing Idle Client Connection"));
    // A per-client server has no such time-out.
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ("0 Zorlent Data Router", client.Command("-RequestApplicationName"));
}

// The monitor runs often here.
class ManySessionsTest : public ServerListTest {
protected:
    router::ServerOptions Options() override {
        router::ServerOptions options;
        // A pass every 5 ms removes each closed session's server soon after it ends.
        options.monitorIntervalMs = 5;
        return options;
    }
};

TEST_F(ManySessionsTest, DescriptorAndThreadCountsEndWhereTheyStarted) {
    // Each session leaves at the end of the lambda, closing its client and data port. An ASSERT
    // here only returns from the lambda, which is why the loop checks HasFatalFailure.
    auto session = [this] {
        RawClient client;
        ASSERT_GT(ConnectClient(client), 0);
        ASSERT_EQ("0", client.Command("-SetApplicationName session"));
        DataPort data;
        ASSERT_TRUE(CreateStream(client, data, "CscAcqEnt"));
        ASSERT_EQ("0 Attempt to process OpenStream command was successful",
                  client.Command("-OpenStream CSC1 CscAcqEnt"));
        // A stream whose connect is refused must not keep its socket.
        int refusing;
        {
            // Its listener is closed when the block ends, so connects to `refusing` are refused.
            DataPort gone;
            refusing = gone.Port();
        }
        ASSERT_EQ("-1 Unable to process CreateStream command, the data connection to the client could not be made",
                  client.Command("-CreateStream 127.0.0.1 " + std::to_string(refusing) + " EventAcqEnt"));
    };
    // A removed server is destroyed before its port index goes back.
    auto settled = [this] {
        // Waits up to 20 s for every server to go and every port index to be released.
        return WaitUntil([this] { return mList->GetNumberOfClients() == 0 && mList->GetUsedPortIndices().empty(); },
                         20000ms);
    };
    session();
    // The baseline counts are taken after one full session and settle, so anything created only on
    // the first session is already included in them.
    ASSERT_TRUE(settled());
    const size_t fds = plenvar_test::OpenHandleCount();
    const size_t threads = plenvar_test::ThreadCount();
    for (int i = 0; i < 200; ++i) {
        session();
        if (HasFatalFailure()) {
            return;
        }
    }
    ASSERT_TRUE(settled());
    EXPECT_TRUE(WaitUntil([&] { return plenvar_test::OpenHandleCount() == fds; })) << plenvar_test::OpenHandleCount();
    EXPECT_TRUE(WaitUntil([&] { return plenvar_test::ThreadCount() == threads; }));
}

}  // namespace
