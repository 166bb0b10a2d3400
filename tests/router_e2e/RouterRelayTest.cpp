// The router core in a process of its own (router_core_driver), a scripted
// acquisition server on port 26100 in this process, and client-library
// clients connected through the router's front port.

#include "ChildProcess.h"
#include "FakeAcquisitionServer.h"
#include "RouterE2eSupport.h"
#include "protocol/Ports.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <thread>

namespace plenvar_test {
namespace {

using namespace std::chrono_literals;
using protocol::RecordType;

// Object name and record type name pairs that the fake server offers.
const std::vector<std::pair<std::string, std::string>> kObjects = {
    {"SE1", "SEScAcqEnt"}, {"ST1", "STScAcqEnt"},  {"TT1", "TTScAcqEnt"}, {"CSC1", "CscAcqEnt"},
    {"CSC2", "CscAcqEnt"}, {"Events", "EventAcqEnt"}, {"VT1", "VTAcqEnt"},
};

class RouterRelayTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The fake server listens on the server message port before the driver starts, so a later
        // connect command can reach it.
        StartFakeServer(kObjects);
        mRouter = std::make_unique<ChildProcess>(
            std::vector<std::string>{ROUTER_CORE_DRIVER, MakeLogDirectory("relay")});
        ASSERT_TRUE(mRouter->Started());
        std::string ready;
        ASSERT_TRUE(mRouter->ReadLine(ready, 10s));
        // The driver's first line on standard output has to be exactly "ready 0" before any
        // command is sent.
        ASSERT_EQ(ready, "ready 0");
    }

    void TearDown() override {
        if (mRouter) {
            // Asks the driver to quit and expects a clean exit code 0 within 5 s.
            EXPECT_EQ(Command("quit"), "ok");
            EXPECT_EQ(mRouter->WaitForExit(5s), 0);
        }
    }

    void StartFakeServer(const std::vector<std::pair<std::string, std::string>>& objects) {
        mFake = std::make_unique<FakeAcquisitionServer>(protocol::kServerMessagePort);
        mFake->SetObjects(objects);
        ASSERT_TRUE(mFake->Start());
    }

    std::string Command(const std::string& line) {
        std::string reply;
        // Writes one command line and waits up to 20 s for one reply line. On failure it returns a
        // text that names the command, so a failed EXPECT_EQ shows what went unanswered.
        if (!mRouter->WriteLine(line) || !mRouter->ReadLine(reply, 20s)) {
            return "(no reply to " + line + ")";
        }
        return reply;
    }

    void ConnectRouter() {
        // "ok 1" is the driver's reply to a successful connect.
        ASSERT_EQ(Command("connect 127.0.0.1"), "ok 1");
        for (const auto& info : protocol::kRecordTypes) {
            // The router opens one data stream per record type after connecting; records pushed
            // before that could be lost.
            ASSERT_TRUE(mFake->WaitForDataStream(info.typeName, 5s)) << info.typeName;
        }
    }

    size_t UpstreamCommands(const std::string& text) {
        const auto messages = mFake->Messages();
        // Counts messages equal to the whole text, so a command that differs in any byte is not
        // counted.
        return static_cast<size_t>(std::count(messages.begin(), messages.end(), text));
    }

    void Push(RecordType type, const RecordBytes& records) {
        // Sends the bytes as data of the type's stream on the fake server.
        ASSERT_TRUE(mFake->PushData(protocol::Info(type).typeName, records));
    }

    std::unique_ptr<FakeAcquisitionServer> mFake;
    std::unique_ptr<ChildProcess> mRouter;
};

TEST_F(RouterRelayTest, RelaysEveryTypeByteForByteOnlyToClientsThatOpenedTheObject) {
    ConnectRouter();
    Downstream opener;
    Downstream other;
    ASSERT_TRUE(opener.Connect());
    ASSERT_TRUE(other.Connect());
    for (const wchar_t* name : {L"SE1", L"ST1", L"TT1", L"CSC1", L"Events", L"VT1"}) {
        ASSERT_TRUE(opener.Client().OpenStream(name));
    }
    ASSERT_TRUE(other.Client().OpenStream(L"CSC2"));

    // Spike types share one index numbering; the others count within their type.
    const struct {
        RecordType type;
        // Value written into the index field of each record in the batch by MakeRecords.
        uint32_t index;
    } batches[] = {{RecordType::SE, 0}, {RecordType::ST, 1}, {RecordType::TT, 2},
                   {RecordType::CSC, 0}, {RecordType::EV, 0}, {RecordType::VT, 0}};
    std::map<std::string, RecordBytes> sent;
    unsigned seed = 1;
    for (const auto& batch : batches) {
        // Each batch has its own seed, so the six types get different bytes.
        const RecordBytes records = MakeRecords(batch.type, batch.index, 3, seed++);
        Push(batch.type, records);
        sent[protocol::Info(batch.type).typeName] = records;
    }
    // Two CSC records with index 1; only `other` opened CSC2, so these should reach only it.
    const RecordBytes csc2 = MakeRecords(RecordType::CSC, 1, 2, seed++);
    Push(RecordType::CSC, csc2);

    for (const auto& [typeName, records] : sent) {
        EXPECT_TRUE(opener.WaitForBytes(typeName, records.size())) << typeName;
    }
    EXPECT_TRUE(other.WaitForBytes("CscAcqEnt", csc2.size()));
    // After the expected sizes are reached, extra time lets any stray records arrive, so the exact
    // comparisons below would catch them.
    std::this_thread::sleep_for(200ms);
    for (const auto& [typeName, records] : sent) {
        EXPECT_EQ(opener.BytesOf(typeName), records) << typeName;
    }
    // `opener` sees only CSC1 for the CSC type even though CSC2 records were pushed too.
    EXPECT_EQ(opener.NamesOf("CscAcqEnt"), std::set<std::wstring>{L"CSC1"});
    EXPECT_EQ(other.BytesOf("CscAcqEnt"), csc2);
    // `other` received nothing beyond its two CSC2 records in any type.
    EXPECT_EQ(other.TotalBytes(), csc2.size());
}

TEST_F(RouterRelayTest, SharedObjectIsClosedUpstreamOnlyAfterTheLastClientClosesIt) {
    ConnectRouter();
    Downstream first;
    Downstream second;
    ASSERT_TRUE(first.Connect());
    ASSERT_TRUE(second.Connect());
    ASSERT_TRUE(first.Client().OpenStream(L"CSC1"));
    ASSERT_TRUE(second.Client().OpenStream(L"CSC1"));

    const RecordBytes before = MakeRecords(RecordType::CSC, 0, 2, 7);
    Push(RecordType::CSC, before);
    ASSERT_TRUE(first.WaitForBytes("CscAcqEnt", before.size()));
    ASSERT_TRUE(second.WaitForBytes("CscAcqEnt", before.size()));

    EXPECT_TRUE(second.Client().CloseStream(L"CSC1"));
    // One client still has CSC1 open, so nothing is closed upstream yet.
    EXPECT_EQ(UpstreamCommands("-CloseStream CSC1 CscAcqEnt"), 0u);

    const RecordBytes after = MakeRecords(RecordType::CSC, 0, 2, 8);
    Push(RecordType::CSC, after);
    RecordBytes both = before;
    both.insert(both.end(), after.begin(), after.end());
    ASSERT_TRUE(first.WaitForBytes("CscAcqEnt", both.size()));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(first.BytesOf("CscAcqEnt"), both);
    // After its close, `second` keeps only the records pushed before it.
    EXPECT_EQ(second.BytesOf("CscAcqEnt"), before);

    EXPECT_TRUE(first.Client().CloseStream(L"CSC1"));
    // The last close sends exactly one close command upstream.
    EXPECT_EQ(UpstreamCommands("-CloseStream CSC1 CscAcqEnt"), 1u);
}

TEST_F(RouterRelayTest, ReconnectReopensDownstreamObjectsIgnoringLetterCase) {
    // The first server is destroyed before the replacement is created on the same port.
    mFake.reset();
    // Offers the object only in lower case.
    StartFakeServer({{"csc1", "CscAcqEnt"}});
    ConnectRouter();
    Downstream client;
    ASSERT_TRUE(client.Connect());
    ASSERT_TRUE(client.Client().OpenStream(L"csc1"));
    const RecordBytes first = MakeRecords(RecordType::CSC, 0, 1, 11);
    Push(RecordType::CSC, first);
    ASSERT_TRUE(client.WaitForBytes("CscAcqEnt", first.size()));

    ASSERT_EQ(Command("disconnect"), "ok");
    // "ok 0" is the driver's reply when the upstream link is down; the downstream client stays
    // connected anyway.
    EXPECT_EQ(Command("connected"), "ok 0");
    EXPECT_TRUE(client.Client().AreWeConnected());

    // The server now spells the object differently; the router re-opens it
    // under the server's spelling and still delivers it to the client.
    mFake->SetObjects({{"CSC1", "CscAcqEnt"}});
    ASSERT_EQ(Command("connect 127.0.0.1"), "ok 1");
    // Exactly one open goes upstream, under the new spelling.
    EXPECT_EQ(UpstreamCommands("-OpenStream CSC1 CscAcqEnt"), 1u);

    const RecordBytes second = MakeRecords(RecordType::CSC, 0, 2, 12);
    Push(RecordType::CSC, second);
    RecordBytes all = first;
    all.insert(all.end(), second.begin(), second.end());
    ASSERT_TRUE(client.WaitForBytes("CscAcqEnt", all.size()));
    EXPECT_EQ(client.BytesOf("CscAcqEnt"), all);
    // The client still sees the name it opened, not the server's new spelling.
    EXPECT_EQ(client.NamesOf("CscAcqEnt"), std::set<std::wstring>{L"csc1"});
}

// The client library sends a name with blanks unquoted; the router takes
// the type from the last word, opens the object upstream once per client
// (the server stops it when the last one closes it), and relays its records.
TEST_F(RouterRelayTest, AnObjectWhoseNameHasBlanksStreamsThroughTheRouter) {
    mFake.reset();
    StartFakeServer({{"CSC1", "CscAcqEnt"}, {"CSC left 2", "CscAcqEnt"}});
    ConnectRouter();
    Downstream left;
    Downstream both;
    ASSERT_TRUE(left.Connect());
    ASSERT_TRUE(both.Connect());
    ASSERT_TRUE(left.Client().OpenStream(L"CSC left 2"));
    ASSERT_TRUE(both.Client().OpenStream(L"CSC left 2"));
    ASSERT_TRUE(both.Client().OpenStream(L"CSC1"));
    // Two opens upstream, one per client, as the comment above says.
    EXPECT_EQ(UpstreamCommands("-OpenStream CSC left 2 CscAcqEnt"), 2u);

    const RecordBytes records = MakeRecords(RecordType::CSC, 1, 3, 21);
    const RecordBytes other = MakeRecords(RecordType::CSC, 0, 1, 22);
    Push(RecordType::CSC, records);
    Push(RecordType::CSC, other);
    RecordBytes all = records;
    all.insert(all.end(), other.begin(), other.end());
    ASSERT_TRUE(left.WaitForBytes("CscAcqEnt", records.size()));
    ASSERT_TRUE(both.WaitForBytes("CscAcqEnt", all.size()));
    std::this_thread::sleep_for(200ms);
    // `left` gets only the index-1 batch; the index-0 record goes to `both`, which also opened
    // CSC1.
    EXPECT_EQ(left.BytesOf("CscAcqEnt"), records);
    EXPECT_EQ(left.NamesOf("CscAcqEnt"), std::set<std::wstring>{L"CSC left 2"});
    EXPECT_EQ(both.BytesOf("CscAcqEnt"), all);

    EXPECT_TRUE(left.Client().CloseStream(L"CSC left 2"));
    EXPECT_EQ(UpstreamCommands("-CloseStream CSC left 2 CscAcqEnt"), 0u);
    EXPECT_TRUE(both.Client().CloseStream(L"CSC left 2"));
    EXPECT_EQ(UpstreamCommands("-CloseStream CSC left 2 CscAcqEnt"), 1u);
}

TEST_F(RouterRelayTest, FailedConnectIsReportedAndLinkWatchNoticesALostServer) {
    // With no server listening, the connect that follows has to fail.
    mFake.reset();
    EXPECT_EQ(Command("connect 127.0.0.1"), "ok 0");
    // After the failed connect, the driver's notes hold this exact error text.
    EXPECT_EQ(Command("notes"), "ok Error Connecting to Zorlent");
    EXPECT_EQ(Command("connected"), "ok 0");

    StartFakeServer(kObjects);
    ASSERT_EQ(Command("connect 127.0.0.1"), "ok 1");
    // A tick on a healthy link reports "ok 0".
    EXPECT_EQ(Command("tick"), "ok 0");
    EXPECT_EQ(Command("connected"), "ok 1");
    // The router names itself to the server exactly once per connection.
    EXPECT_EQ(UpstreamCommands("-SetApplicationName \"Router\""), 1u);

    mFake->CloseClient();
    // After the server drops the link, the next tick reports "ok 1" and the link shows as down.
    EXPECT_EQ(Command("tick"), "ok 1");
    EXPECT_EQ(Command("connected"), "ok 0");
    // A second tick reports "ok 0", so a loss is reported only once.
    EXPECT_EQ(Command("tick"), "ok 0");
    EXPECT_EQ(Command("connect 127.0.0.1"), "ok 1");
}

}  // namespace
}  // namespace plenvar_test
