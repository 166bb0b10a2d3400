// Data streams that end while the client is connected: the event that tells
// the application, the server's reason, the recovery and its pace, recovery
// switched off, and streams that never come up, against the fake server (and
// once against the simulator, which does not know "-GetStreamState").

#include "FacadeFixture.h"
#include "platform/Socket.h"
#include "simulator/Simulator.h"

#include <functional>
#include <thread>

namespace facade_test {
namespace {

using plenvar_test::Reply;

struct Event {
    std::wstring type;
    int event;
    std::wstring reason;

    bool operator==(const Event&) const = default;
};

// What the stream event callback was told, in order.
class EventLog {
public:
    void Register(Plenvar::PlenvarClient& client) { client.SetStreamEventCallback(&On, this); }

    bool WaitFor(const std::function<bool(const std::vector<Event>&)>& done, std::chrono::milliseconds timeout = 8s) {
        std::unique_lock<std::mutex> lock(mLock);
        return mChanged.wait_for(lock, timeout, [&] { return done(mEvents); });
    }
    bool WaitForCount(size_t count) {
        return WaitFor([count](const std::vector<Event>& events) { return events.size() >= count; });
    }
    std::vector<Event> Events() const {
        std::lock_guard<std::mutex> lock(mLock);
        return mEvents;
    }

private:
    static void On(void* context, const wchar_t* type, int event, const wchar_t* reason) {
        auto* self = static_cast<EventLog*>(context);
        std::lock_guard<std::mutex> lock(self->mLock);
        self->mEvents.push_back({type, event, reason});
        self->mChanged.notify_all();
    }

    mutable std::mutex mLock;
    std::condition_variable mChanged;
    std::vector<Event> mEvents;
};

class StreamEventTest : public FacadeTest {
protected:
    void SetUp() override {
        FacadeTest::SetUp();
        server.SetObjects({{"SE1", "SEScAcqEnt"}, {"CSC1", "CscAcqEnt"}, {"CSC2", "CscAcqEnt"}});
        records.RegisterAll(*client);
        events.Register(*client);
    }

    // The messages the server received from `from` on.
    std::vector<std::string> MessagesSince(size_t from) const {
        const std::vector<std::string> all = server.Messages();
        return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(from), all.end());
    }

    bool PushCsc(uint64_t timestamp) {
        return server.PushData("CscAcqEnt", RecordBytes<Plenvar::CRRec>(timestamp, 0));
    }

    RecordCollector records;
    EventLog events;
};

// The router closed the stream: the event carries its reason and count, the
// stream is set up again, the open object opened again (once: its open count
// is as it was), and records flow on the new connection.
TEST_F(StreamEventTest, ALostStreamIsReportedWithTheServersReasonAndRestored) {
    ASSERT_TRUE(Connect());
    ASSERT_TRUE(client->OpenStream(L"CSC1"));
    ASSERT_TRUE(PushCsc(1));
    ASSERT_TRUE(records.WaitFor(1, 2s));
    server.SetReply("-GetStreamState", Reply::Text("0 closed overflow 1234"));
    const size_t before = server.Messages().size();

    server.CloseDataStream("CscAcqEnt");
    ASSERT_TRUE(events.WaitForCount(2));
    EXPECT_EQ(events.Events(), (std::vector<Event>{{L"CscAcqEnt", Plenvar::StreamEventLost,
                                                    L"overflow: 1234 records not delivered"},
                                                   {L"CscAcqEnt", Plenvar::StreamEventRestored, L""}}));
    EXPECT_EQ(client->GetStreamState(L"CscAcqEnt"), Plenvar::StreamStateUp);
    const std::vector<std::string> sent = MessagesSince(before);
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0], "-GetStreamState CscAcqEnt");
    EXPECT_EQ(sent[1], "-GetNextAvailablePortNumber");
    EXPECT_EQ(sent[2].rfind("-CreateStream 127.0.0.1 ", 0), 0u) << sent[2];
    EXPECT_EQ(sent[3], "-OpenStream CSC1 CscAcqEnt");

    ASSERT_TRUE(server.WaitForDataStream("CscAcqEnt", 2s));
    ASSERT_TRUE(PushCsc(2));
    ASSERT_TRUE(records.WaitFor(2, 2s));
    EXPECT_EQ(records.Arrivals().back().timestamp, 2u);
    EXPECT_TRUE(client->CloseStream(L"CSC1"));
    EXPECT_EQ(Sent("-CloseStream"), 1u);
    EXPECT_TRUE(client->AreWeConnected());
}

// Recovery off: the loss is told, and nothing is set up again.
TEST_F(StreamEventTest, WithRecoveryOffALostStreamStaysLost) {
    client->SetStreamRecovery(false);
    ASSERT_TRUE(Connect());
    ASSERT_TRUE(client->OpenStream(L"CSC1"));
    server.CloseDataStream("CscAcqEnt");
    ASSERT_TRUE(events.WaitForCount(1));
    EXPECT_EQ(events.Events().front(), (Event{L"CscAcqEnt", Plenvar::StreamEventLost, L"unknown"}));
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(events.Events().size(), 1u);
    EXPECT_EQ(Sent("-CreateStream"), 6u);
    EXPECT_EQ(client->GetStreamState(L"CscAcqEnt"), Plenvar::StreamStateLost);
    EXPECT_EQ(client->GetStreamState(L"SEScAcqEnt"), Plenvar::StreamStateUp);
    EXPECT_EQ(client->GetStreamState(L"NoSuchType"), -1);
}

// A server that keeps refusing: attempts come at most once a second, and the
// stream is restored once it gives in.
TEST_F(StreamEventTest, AttemptsAreSpacedByASecond) {
    ASSERT_TRUE(Connect());
    server.SetReply("-GetNextAvailablePortNumber", Reply::Text("-1 no ports left"));
    const size_t before = Sent("-GetNextAvailablePortNumber");
    server.CloseDataStream("SEScAcqEnt");
    ASSERT_TRUE(events.WaitForCount(1));
    std::this_thread::sleep_for(2500ms);
    const size_t attempts = Sent("-GetNextAvailablePortNumber") - before;
    EXPECT_GE(attempts, 2u);
    EXPECT_LE(attempts, 3u);
    server.ClearReply("-GetNextAvailablePortNumber");
    ASSERT_TRUE(events.WaitForCount(2));
    EXPECT_EQ(events.Events().back(), (Event{L"SEScAcqEnt", Plenvar::StreamEventRestored, L""}));
}

// A server whose data connections come from another address than the one
// the client reached: every one is turned away, so there is no connection,
// and the reason says why.
TEST_F(StreamEventTest, ConnectFailsWhenNoDataConnectionComesFromTheServersAddress) {
    server.SetDataSource(0x7F000002);
    EXPECT_FALSE(Connect());
    EXPECT_EQ(client->GetLastReasonCode(), Plenvar::ReasonCode::StreamFailed);
    const std::wstring reason = client->GetLastReason();
    EXPECT_NE(reason.find(L"refused a data connection from 127.0.0.2"), std::wstring::npos) << reason;
    EXPECT_NE(reason.find(L"127.0.0.1"), std::wstring::npos) << reason;
    EXPECT_TRUE(events.Events().empty());
    EXPECT_EQ(client->GetStreamState(L"CscAcqEnt"), Plenvar::StreamStateNone);
    EXPECT_TRUE(client->DisconnectFromServer());
}

// A stream that cannot listen on the port it was given is not announced; it
// is reported lost and set up again on another port.
TEST_F(StreamEventTest, AStreamThatCannotListenIsReportedAndNotAnnounced) {
    platform::Socket holder = platform::Socket::CreateTcp();
    ASSERT_TRUE(holder.Bind(0, 0));
    ASSERT_TRUE(holder.Listen(1));
    sockaddr_in taken{};
    ASSERT_TRUE(holder.LocalAddress(taken));
    const std::string port = std::to_string(ntohs(taken.sin_port));
    server.SetNthReply("-GetNextAvailablePortNumber", 4, Reply::Text("0 " + port));  // the CSC stream's

    ASSERT_TRUE(Connect());
    for (const std::string& message : server.Messages()) {
        EXPECT_EQ(message.find(" " + port + " "), std::string::npos) << message;
    }
    ASSERT_TRUE(events.WaitForCount(2));
    const Event lost = events.Events().front();
    EXPECT_EQ(lost.type, L"CscAcqEnt");
    EXPECT_EQ(lost.event, Plenvar::StreamEventLost);
    EXPECT_NE(lost.reason.find(L"cannot listen on port " + std::wstring(port.begin(), port.end()) +
                               L": WSAEADDRINUSE"),
              std::wstring::npos)
        << lost.reason;
    EXPECT_EQ(events.Events().back(), (Event{L"CscAcqEnt", Plenvar::StreamEventRestored, L""}));
    EXPECT_TRUE(server.WaitForDataStream("CscAcqEnt", 2s));
}

// The whole link breaks: every stream is reported lost with the link's
// reason, and nothing is recovered.
TEST_F(StreamEventTest, ALostLinkTakesEveryStreamWithIt) {
    ASSERT_TRUE(Connect());
    server.CloseClient();
    EXPECT_FALSE(client->AreWeConnected());
    ASSERT_TRUE(events.WaitForCount(6));
    std::this_thread::sleep_for(300ms);
    const std::vector<Event> seen = events.Events();
    ASSERT_EQ(seen.size(), 6u);
    for (const Event& event : seen) {
        EXPECT_EQ(event.event, Plenvar::StreamEventLost);
        EXPECT_EQ(event.reason.rfind(L"link lost", 0), 0u) << event.reason;
    }
    EXPECT_EQ(client->GetStreamState(L"CscAcqEnt"), Plenvar::StreamStateNone);
}

// The simulator gives up on a client's streams and does not know
// "-GetStreamState": the reason is "unknown", and the streams come back.
TEST(StreamEventSimulator, AServerThatDoesNotKnowTheCommandGivesUnknownAndStillRecovers) {
    sim::SimulatorOptions options;
    options.bindAddress = "127.0.0.1";
    options.rateScale = 10;
    options.log = [](const std::string&) {};
    sim::Simulator simulator(std::move(options));
    ASSERT_TRUE(simulator.Start()) << simulator.LastError();
    // Declared before the client, whose threads call into them until it is gone.
    RecordCollector records;
    EventLog events;
    ClientPtr client(Plenvar::GetNewPlenvarClient());
    records.RegisterAll(*client);
    events.Register(*client);
    ASSERT_TRUE(client->ConnectToServer(L"127.0.0.1", false));
    ASSERT_TRUE(client->OpenStream(L"CSC1"));
    ASSERT_TRUE(records.WaitFor(1, 5s));

    simulator.DropDataConnections();
    ASSERT_TRUE(events.WaitFor([](const std::vector<Event>& seen) {
        return std::count_if(seen.begin(), seen.end(),
                             [](const Event& e) { return e.event == Plenvar::StreamEventRestored; }) == 6;
    }));
    for (const Event& event : events.Events()) {
        if (event.event == Plenvar::StreamEventLost) {
            EXPECT_EQ(event.reason, L"unknown");
        }
    }
    const size_t before = records.Arrivals().size();
    EXPECT_TRUE(records.WaitFor(before + 5, 5s));
    EXPECT_EQ(simulator.DataConnectionCount(), 6);
}

}  // namespace
}  // namespace facade_test
