// A client's session: object names settled against the upstream list (any
// spelling, names with blanks), -GetStreamState, a stream set up again after
// the router closed it, failed set-ups that leave nothing behind, and a
// consumer inside the router that subscribes like a client.

#include "MemorySink.h"
#include "ProcessCounters.h"
#include "RouterTestSupport.h"

#include "protocol/RecordTypes.h"

#include <gtest/gtest.h>

namespace {

using namespace routertest;
using protocol::RecordType;

const std::string kOpened = "0 Attempt to process OpenStream command was successful";
const std::string kClosed = "0 Attempt to process CloseStream command was successful";

std::string Records(RecordType type, int count, char seed) {
    std::string bytes(static_cast<size_t>(protocol::Info(type).recordSize * count), '\0');
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>(seed + static_cast<char>(i * 13));
    }
    return bytes;
}

class SessionTest : public ServerListTest {
protected:
    void SetUp() override {
        ServerListTest::SetUp();
        mUpstream.SetObjects({L"CSC1", L"CSC left 2", L"SE1"});
        mList->SettleUpstreamObjects();
    }
    void Distribute(const std::string& bytes, const std::string& object, RecordType type) {
        mList->DistributeData(bytes.data(), static_cast<int32_t>(bytes.size()), object, protocol::Info(type).typeName);
    }
    void Relay(const std::string& bytes, int32_t position, RecordType type) {
        const int32_t count = static_cast<int32_t>(bytes.size()) / protocol::Info(type).recordSize;
        mList->RelayRecords(type, bytes.data(), count, position, std::wstring_view());
    }
};

// The issue this mends: "-OpenStream csc1" was answered with success but
// opened nothing upstream, and "CSC left 2" could not be opened at all.
TEST_F(SessionTest, AnySpellingAndNamesWithBlanksAreOneUpstreamObject) {
    RawClient a;
    RawClient b;
    DataPort aData;
    DataPort bData;
    ASSERT_GT(ConnectClient(a), 0);
    ASSERT_GT(ConnectClient(b), 0);
    ASSERT_TRUE(CreateStream(a, aData, "CscAcqEnt"));
    ASSERT_TRUE(CreateStream(b, bData, "CscAcqEnt"));
    EXPECT_EQ(kOpened, a.Command("-OpenStream CSC left 2 CscAcqEnt"));  // as the library sends it
    EXPECT_EQ(kOpened, b.Command("-OpenStream \"csc LEFT 2\" CscAcqEnt"));
    EXPECT_EQ(kOpened, a.Command("-OpenStream csc1 CscAcqEnt"));
    EXPECT_EQ("CSC left 2 csc1 ", mList->GetDataObjectList(0));

    const std::string left = Records(RecordType::CSC, 2, 1);
    Distribute(left, "CSC left 2", RecordType::CSC);
    const std::string first = Records(RecordType::CSC, 1, 2);
    Relay(first, 0, RecordType::CSC);  // CSC1, by its position
    EXPECT_EQ(left + first, aData.ReadAvailable());
    EXPECT_EQ(left, bData.ReadAvailable());

    EXPECT_EQ(kClosed, a.Command("-CloseStream CSC LEFT 2 CscAcqEnt"));
    const std::string later = Records(RecordType::CSC, 1, 3);
    Relay(later, 1, RecordType::CSC);
    EXPECT_EQ("", aData.ReadAvailable(100));
    EXPECT_EQ(later, bData.ReadAvailable());
    const std::vector<std::wstring> expected = {L"open CSC left 2", L"open CSC left 2", L"open CSC1",
                                                L"close CSC left 2"};
    EXPECT_EQ(expected, mUpstream.Calls());
}

struct StateCase {
    const char* command;
    const char* reply;
};

TEST_F(SessionTest, GetStreamStateIsAnsweredLocally) {
    RawClient client;
    DataPort se;
    ASSERT_GT(ConnectClient(client), 0);
    ASSERT_TRUE(CreateStream(client, se, "SEScAcqEnt"));
    const StateCase cases[] = {
        {"-GetStreamState SEScAcqEnt", "0 open"},
        {"-getstreamstate SEScAcqEnt", "0 open"},
        {"\"-GetStreamState\" \"SEScAcqEnt\"", "0 open"},
        {"-GetStreamState CscAcqEnt", "-1 No data stream of that type"},
        {"-GetStreamState NoSuchType", "-1 No data stream of that type"},
        {"-GetStreamState", "-1 No data type given"},
    };
    for (const StateCase& c : cases) {
        EXPECT_EQ(c.reply, client.Command(c.command)) << c.command;
    }
    RawClient front;
    ASSERT_TRUE(front.Connect(router::NetworkServerContainer::kFrontPort));
    EXPECT_EQ("-1 No data stream of that type", front.Command("-GetStreamState SEScAcqEnt"));
    EXPECT_TRUE(mUpstream.Calls().empty());
}

// Thousands of set-ups whose connection fails (the client's own address, a
// closed port) leave no stream behind and cost no memory.
TEST_F(SessionTest, FailedCreateStreamsLeaveNothingBehind) {
    RawClient client;
    ASSERT_GT(ConnectClient(client), 0);
    int closedPort;
    {
        DataPort gone;
        closedPort = gone.Port();
    }
    const std::string create = "-CreateStream 127.0.0.1 " + std::to_string(closedPort) + " CscAcqEnt";
    auto fail = [&](int times) {
        for (int i = 0; i < times; ++i) {
            ASSERT_EQ("-1 Unable to process CreateStream command, the data connection to the client could not be made",
                      client.Command(create));
        }
    };
    fail(200);
    const long before = plenvar_test::ResidentKiB();
    fail(2000);
    EXPECT_EQ(0, mList->GetDataStreamCount(0));
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // (The sanitizers' own records of each allocation grow with the work.)
    EXPECT_LT(plenvar_test::ResidentKiB() - before, 256) << "KiB grown over 2000 failed set-ups";
#else
    (void)before;
#endif
    DataPort data;
    EXPECT_TRUE(CreateStream(client, data, "CscAcqEnt"));
    EXPECT_EQ(1, mList->GetDataStreamCount(0));
}

// A consumer inside the router (a recorder, say) subscribes by name and
// counts upstream like a client, across a reconnect, and shows in the
// statistics.
TEST_F(SessionTest, ALocalSubscriptionReceivesItsObjectsAndCountsUpstreamLikeAClient) {
    auto sink = std::make_shared<plenvar_test::MemorySink>();
    auto subscription = mList->Subscribe("recorder", sink);
    EXPECT_TRUE(subscription->Open(RecordType::CSC, "csc left 2"));
    EXPECT_TRUE(subscription->Open(RecordType::SE, "SE1"));
    const std::string left = Records(RecordType::CSC, 3, 4);
    const std::string spike = Records(RecordType::SE, 2, 5);
    Distribute(left, "CSC left 2", RecordType::CSC);
    Distribute(Records(RecordType::CSC, 1, 6), "CSC1", RecordType::CSC);  // not opened
    Relay(spike, 2, RecordType::SE);
    EXPECT_TRUE(sink->Bytes(RecordType::CSC) == left);
    EXPECT_TRUE(sink->Bytes(RecordType::SE) == spike);

    mList->UpstreamLost();
    mList->ReopenUpstream();
    const auto statistics = mList->GetClientStatistics();
    ASSERT_EQ(1u, statistics.size());
    EXPECT_EQ("recorder", statistics[0].nodeName);
    ASSERT_EQ(1u, statistics[0].streams.size());
    EXPECT_EQ((std::vector<std::string>{"csc left 2", "SE1"}), statistics[0].streams[0].objects);
    EXPECT_EQ(5u, statistics[0].streams[0].recordsSent);

    subscription.reset();
    const std::vector<std::wstring> expected = {L"open CSC left 2", L"open SE1", L"open CSC left 2", L"open SE1",
                                                L"close CSC left 2", L"close SE1"};
    EXPECT_EQ(expected, mUpstream.Calls());
    EXPECT_TRUE(mList->GetClientStatistics().empty());
}

// The objects one stream may hold are bounded: past the bound an open is
// refused with an ERROR line, and costs nothing.
class ObjectBoundTest : public SessionTest {
protected:
    router::ServerOptions Options() override {
        router::ServerOptions options = SessionTest::Options();
        options.maxObjectsPerStream = 3;
        return options;
    }
};

TEST_F(ObjectBoundTest, OpensPastTheBoundAreRefused) {
    RawClient client;
    DataPort data;
    ASSERT_GT(ConnectClient(client), 0);
    ASSERT_TRUE(CreateStream(client, data, "CscAcqEnt"));
    for (const char* name : {"CSC1", "made-up", "CSC left 2"}) {
        EXPECT_EQ(kOpened, client.Command("-OpenStream " + std::string(name) + " CscAcqEnt"));
    }
    EXPECT_EQ("-1 Attempt to process OpenStream command failed, a connection does not exist for the requested data "
              "type",
              client.Command("-OpenStream another CscAcqEnt"));
    // Already open: not a new object.
    EXPECT_EQ(kOpened, client.Command("-OpenStream csc1 CscAcqEnt"));
    EXPECT_NE(std::string::npos, Log().find("Node ID: 1001 - Unable to OpenStream, the stream already holds 3 "
                                            "objects"));
    EXPECT_EQ("CSC1 made-up CSC left 2 ", mList->GetDataObjectList(0));
}

// A small budget closes a stream whose client stops reading; the client
// asks why and how much it missed, sets the stream up again, and the new
// stream carries on with the same objects, with nothing changed upstream.
class ClosedStreamTest : public SessionTest {
protected:
    router::ServerOptions Options() override {
        router::ServerOptions options = SessionTest::Options();
        options.queueBytes = 64 * 1024;
        options.queueSeconds = 0;
        return options;
    }
};

TEST_F(ClosedStreamTest, AStreamTheRouterClosedReportsWhatItMissedAndCanBeSetUpAgain) {
    RawClient client;
    ASSERT_GT(ConnectClient(client), 0);
    DataPort stalled(0, 4096);
    ASSERT_TRUE(CreateStream(client, stalled, "CscAcqEnt"));
    ASSERT_EQ(kOpened, client.Command("-OpenStream CSC1 CscAcqEnt"));
    ASSERT_EQ(kOpened, client.Command("-OpenStream SE1 CscAcqEnt"));

    // Until the router gives up on the stream, then a few more.
    int distributed = 0;
    const std::string record = Records(RecordType::CSC, 1, 7);
    for (int extra = 0; extra < 25 && distributed < 100000; ++distributed) {
        Relay(record, distributed % 2 == 0 ? 0 : 2, RecordType::CSC);
        extra += client.Command("-GetStreamState CscAcqEnt") == "0 open" ? 0 : 1;
    }
    const size_t received = stalled.ReadAvailable(500).size();
    EXPECT_TRUE(stalled.Closed());
    const std::string state = client.Command("-GetStreamState CscAcqEnt");
    ASSERT_EQ(0u, state.rfind("0 closed overflow ", 0)) << state;
    // Every record was either delivered whole or counted as missed.
    const long missed = std::stol(state.substr(std::string("0 closed overflow ").size()));
    EXPECT_EQ(distributed, missed + static_cast<long>(received / 1044)) << received << " bytes received";

    DataPort again;
    ASSERT_TRUE(CreateStream(client, again, "CscAcqEnt"));
    EXPECT_EQ("0 open", client.Command("-GetStreamState CscAcqEnt"));
    EXPECT_EQ(1, mList->GetDataStreamCount(0));
    EXPECT_EQ("CSC1 SE1 ", mList->GetDataObjectList(0));
    const std::string next = Records(RecordType::CSC, 2, 8);
    Relay(next, 0, RecordType::CSC);
    EXPECT_EQ(next, again.ReadAvailable());

    client.Close();
    const std::vector<std::wstring> expected = {L"open CSC1", L"open SE1", L"close CSC1", L"close SE1"};
    EXPECT_TRUE(WaitUntil([&] { return mUpstream.Calls() == expected; }, 3000ms)) << mUpstream.Calls().size();
}

}  // namespace
