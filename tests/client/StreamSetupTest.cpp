/*
 * Tests for how the client sets up its data streams and uses them, run against the fixture's fake
 * server in `mServer`. `InitializeConnectionNodes` announces six streams in the fixed order of
 * `kTypeOrder`, each as a port request followed by a `-CreateStream`. `OpenStream` and
 * `CloseStream` look objects up in a cached name and type list, which `RefreshObjectList` fills,
 * and they count how often each object is open. `ShutdownClient` sends one close for each open
 * object. `mSeen` holds how many server messages a test has already looked at, so `NewMessages`
 * returns only what later calls sent.
 */
#include "ClientTestSupport.h"

#include "Plenvar/PlenvarRecords.h"

#include <condition_variable>
#include <cstring>
#include <mutex>

using namespace plenvar_test;
using namespace std::chrono_literals;

namespace {

// Announcement order of the stream types; index i here matches index i of the `streams` array in
// the first test.
const std::vector<std::string> kTypeOrder = {"SEScAcqEnt", "STScAcqEnt", "TTScAcqEnt",
                                             "CscAcqEnt",  "VTAcqEnt",   "EventAcqEnt"};

class StreamSetup : public ClientFixture {
protected:
    // The list puts two CSC objects in a row, one type no stream handles, and a lowercase spelling
    // of a known type, which the type lookup must reject because it is case-sensitive.
    void SetUp() override {
        ClientFixture::SetUp();
        mServer.SetObjects({{"SE1", "SEScAcqEnt"},
                            {"Tetrode 1", "TTScAcqEnt"},
                            {"CSC1", "CscAcqEnt"},
                            {"CSC2", "CscAcqEnt"},
                            {"Odd", "FooAcqEnt"},
                            {"Lower", "cscacqent"}});
    }

    // The 13 messages are the application-name query plus six pairs of port request and
    // `-CreateStream`. Recording the count here means `NewMessages` leaves out the set-up traffic.
    void ConnectWithStreams() {
        ASSERT_TRUE(Connect());
        ASSERT_EQ(mClient.InitializeConnectionNodes(), 0);
        ASSERT_TRUE(mServer.WaitForMessages(13, 2s));
        mSeen = mServer.Messages().size();
    }

    // Messages the server received since the last call.
    std::vector<std::string> NewMessages() {
        std::vector<std::string> all = mServer.Messages();
        // Requires `mSeen <= all.size()`; the server's list is read once, so the slice and the new
        // `mSeen` come from the same snapshot.
        std::vector<std::string> fresh(all.begin() + static_cast<std::ptrdiff_t>(mSeen), all.end());
        mSeen = all.size();
        return fresh;
    }

    using Strings = std::vector<std::string>;
    // Number of server messages already handed out by `ConnectWithStreams` or `NewMessages`.
    size_t mSeen = 0;
};

TEST_F(StreamSetup, SixStreamsAreAnnouncedInOrderAndTheServerConnectsBack) {
    ConnectWithStreams();
    std::vector<std::string> messages = mServer.Messages();
    // Message 0 is the application-name query, so stream i owns messages 1 + 2i and 2 + 2i. For
    // example, the CSC stream at i = 3 owns messages 7 and 8.
    ASSERT_EQ(messages.size(), 13u);
    Plenvar::NodeConnectionClient* streams[] = {&mClient.StreamSE(),  &mClient.StreamST(), &mClient.StreamTT(),
                                                &mClient.StreamCSC(), &mClient.StreamVT(), &mClient.StreamEV()};
    for (size_t i = 0; i < kTypeOrder.size(); ++i) {
        SCOPED_TRACE(kTypeOrder[i]);
        EXPECT_EQ(messages[1 + 2 * i], "-GetNextAvailablePortNumber");
        EXPECT_EQ(messages[2 + 2 * i], "-CreateStream 127.0.0.1 " + std::to_string(streams[i]->PortNumber()) +
                                           " " + kTypeOrder[i]);
        // The server must also have opened a data connection back to the port the client announced
        // for this type.
        EXPECT_TRUE(mServer.WaitForDataStream(kTypeOrder[i], 2s));
    }
    EXPECT_TRUE(mClient.StreamsInitialized());
}

TEST_F(StreamSetup, RefusedFourthPortStopsBeforeTheCscStream) {
    ASSERT_TRUE(Connect());
    // The fourth port request is refused, after SE, ST and TT have each received a port and a
    // `-CreateStream`. The keyword list therefore holds eight entries and ends on the refused port
    // request.
    mServer.SetNthReply("-GetNextAvailablePortNumber", 4, Reply::Text("-1"));
    EXPECT_EQ(mClient.InitializeConnectionNodes(), -1);
    EXPECT_EQ(mServer.Keywords(),
              (Strings{"-GetApplicationName", "-GetNextAvailablePortNumber", "-CreateStream",
                       "-GetNextAvailablePortNumber", "-CreateStream", "-GetNextAvailablePortNumber",
                       "-CreateStream", "-GetNextAvailablePortNumber"}));
    EXPECT_EQ(Log().back().message, "NetworkNodeClient::InitializeConnectionNodes() - call to get next port "
                                    "number failed, unable to initialize server streams.");
    EXPECT_FALSE(mClient.StreamsInitialized());
    // Streams created before the failure keep their ports, and the server still reaches the TT
    // stream; the CSC stream never received a port.
    EXPECT_NE(mClient.StreamTT().PortNumber(), 0);
    EXPECT_EQ(mClient.StreamCSC().PortNumber(), 0);
    EXPECT_TRUE(mServer.WaitForDataStream("TTScAcqEnt", 2s));
}

TEST_F(StreamSetup, LinkLostInTheLastCreateStreamFailsTheSetUpAndStopsTheStreams) {
    ASSERT_TRUE(Connect());
    // The link drops during the reply to the sixth and last `-CreateStream`, after all six ports
    // have been announced.
    mServer.SetNthReply("-CreateStream", 6, Reply::CloseMidMessage("0", 5));
    EXPECT_EQ(mClient.InitializeConnectionNodes(), -1);
    EXPECT_FALSE(mClient.IsConnected());
    EXPECT_FALSE(mClient.StreamsInitialized());
    EXPECT_EQ(Log().back().message, "NetworkNodeClient::InitializeConnectionNodes() - the message connection was "
                                    "lost, unable to initialize server streams.");
    // Nothing listens on the ports announced before any more.
    for (Plenvar::NodeConnectionClient* stream : {static_cast<Plenvar::NodeConnectionClient*>(&mClient.StreamSE()),
                                                  static_cast<Plenvar::NodeConnectionClient*>(&mClient.StreamEV())}) {
        SCOPED_TRACE(platform::WideToLatin1Lossy(stream->StreamType()));
        ASSERT_NE(stream->PortNumber(), 0);
        EXPECT_FALSE(ConnectFrom(0x7F000001, static_cast<uint16_t>(stream->PortNumber())).IsValid());
    }
}

TEST_F(StreamSetup, RefreshSplitsQuotedNamesAndHandsTheListToTheStreams) {
    ConnectWithStreams();
    std::vector<std::wstring> names, types;
    // "Tetrode 1" must come back as one name even though it contains a blank.
    ASSERT_TRUE(mClient.RefreshObjectList(names, types));
    const std::vector<std::wstring> expectedNames = {L"SE1", L"Tetrode 1", L"CSC1", L"CSC2", L"Odd", L"Lower"};
    EXPECT_EQ(names, expectedNames);
    EXPECT_EQ(mClient.ObjectNames(), expectedNames);
    EXPECT_EQ(types.at(1), L"TTScAcqEnt");
    EXPECT_EQ(mClient.ObjectTypes(), types);
    // Only the CSC-typed names reach the CSC stream, in list order.
    EXPECT_EQ(mClient.StreamCSC().ChannelObjectNames(), (std::vector<std::wstring>{L"CSC1", L"CSC2"}));
}

TEST_F(StreamSetup, RefreshFailsOnRefusedOrWordlessReplies) {
    ConnectWithStreams();
    const struct {
        const char* name;
        const char* keyword;
        Reply reply;
        // Length of the name cache after the failed refresh.
        size_t cachedNames;
    } cases[] = {
        {"objects refused", "-GetZorlentObjects", Reply::Text("-1 a b"), 0},
        {"objects without a blank", "-GetZorlentObjects", Reply::Text("0"), 0},
        {"objects not a number", "-GetZorlentObjects", Reply::Text("x a b"), 0},
        {"types refused", "-GetZorlentTypes", Reply::Text("-1"), 6},
        {"types with unpaired quotes", "-GetZorlentTypes", Reply::Text("0 \"a b"), 6},
    };
    // The object-reply cases run first, while nothing is cached yet. The type-reply cases then
    // find the six names stored from a successful object reply, but no types. Each case clears its
    // reply afterwards, so the next case starts from the server's normal answers.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mServer.SetReply(c.keyword, c.reply);
        std::vector<std::wstring> names, types;
        EXPECT_FALSE(mClient.RefreshObjectList(names, types));
        EXPECT_EQ(mClient.ObjectNames().size(), c.cachedNames);
        EXPECT_TRUE(mClient.ObjectTypes().empty());
        mServer.ClearReply(c.keyword);
    }
}

TEST_F(StreamSetup, OpeningAnUncachedNameRefreshesExactlyOnce) {
    ConnectWithStreams();
    // CSC2 is not cached yet, so the open first refreshes the list (objects, then types) and then
    // sends the name with its type.
    EXPECT_TRUE(mClient.OpenStream(L"CSC2"));
    EXPECT_EQ(NewMessages(), (Strings{"-GetZorlentObjects", "-GetZorlentTypes", "-OpenStream CSC2 CscAcqEnt"}));
    // Cached now: no refresh. A name with a blank travels unquoted.
    EXPECT_TRUE(mClient.OpenStream(L"Tetrode 1"));
    EXPECT_EQ(NewMessages(), (Strings{"-OpenStream Tetrode 1 TTScAcqEnt"}));

    // An unknown name costs one more refresh and sends no `-OpenStream`.
    EXPECT_FALSE(mClient.OpenStream(L"Missing"));
    EXPECT_EQ(NewMessages(), (Strings{"-GetZorlentObjects", "-GetZorlentTypes"}));
    EXPECT_EQ(Log().back().message, "NetworkNodeClient::OpenStream() - Error, invalid parameter, unrecognized "
                                    "object name and data type pairing.  objectName: Missing");
}

TEST_F(StreamSetup, FailedRefreshOnOpenIsReported) {
    ConnectWithStreams();
    // The object reply succeeds but the type reply is refused, so the refresh fails and no
    // `-OpenStream` is sent.
    mServer.SetReply("-GetZorlentTypes", Reply::Text("-1"));
    EXPECT_FALSE(mClient.OpenStream(L"CSC1"));
    EXPECT_EQ(Log().back().message, "NetworkNodeClient::OpenStream() - Error, invalid parameter, failed to "
                                    "refresh object list. The object CSC1 was not in the cached list.");
    EXPECT_EQ(NewMessages(), (Strings{"-GetZorlentObjects", "-GetZorlentTypes"}));
}

TEST_F(StreamSetup, OpenTwiceCloseOnceCloseAgain) {
    ConnectWithStreams();
    ASSERT_TRUE(mClient.OpenStream(L"SE1"));
    NewMessages();
    // Each open is sent to the server, and the stream counts SE1 twice.
    EXPECT_TRUE(mClient.OpenStream(L"SE1"));
    EXPECT_EQ(NewMessages(), (Strings{"-OpenStream SE1 SEScAcqEnt"}));
    EXPECT_EQ(mClient.StreamSE().StreamObjectCount(L"SE1"), 2);

    // The first close only lowers the count: it returns false and sends nothing. The second close
    // sends `-CloseStream`, and a third close finds nothing open.
    EXPECT_FALSE(mClient.CloseStream(L"SE1"));
    EXPECT_TRUE(NewMessages().empty());
    EXPECT_TRUE(mClient.CloseStream(L"SE1"));
    EXPECT_EQ(NewMessages(), (Strings{"-CloseStream SE1 SEScAcqEnt"}));
    EXPECT_FALSE(mClient.CloseStream(L"SE1"));
    EXPECT_TRUE(NewMessages().empty());
}

TEST_F(StreamSetup, UnknownTypesAndUncachedNamesNeverReachAStreamOrTheServer) {
    ConnectWithStreams();
    const std::string open = "NetworkNodeClient::OpenStream() - Error, invalid parameter, unrecognized data type."
                             "  dataType: ";
    const std::string close = "NetworkNodeClient::CloseStream() - Error, invalid parameter, unrecognized data "
                              "type.  dataType: ";
    // Nothing is cached yet and `CloseStream` does not refresh, so the lookup yields index -1 and
    // no message is sent.
    EXPECT_FALSE(mClient.CloseStream(L"CSC1"));
    EXPECT_EQ(Log().back().message, "NetworkNodeClient::CloseStream() - Error, found object index was outside "
                                    "the range of available objects. objectIndex: -1");
    EXPECT_TRUE(NewMessages().empty());

    // Because of this open, the only traffic in the whole test is a single refresh pair; the later
    // calls find their names in the cache.
    EXPECT_FALSE(mClient.OpenStream(L"Odd"));
    EXPECT_EQ(Log().back().message, open + "FooAcqEnt");
    EXPECT_FALSE(mClient.OpenStream(L"Lower"));
    EXPECT_EQ(Log().back().message, open + "cscacqent");
    EXPECT_FALSE(mClient.CloseStream(L"Odd"));
    EXPECT_EQ(Log().back().message, close + "FooAcqEnt");
    EXPECT_EQ(NewMessages(), (Strings{"-GetZorlentObjects", "-GetZorlentTypes"}));
}

TEST_F(StreamSetup, RefusedOpenAndCloseAreReported) {
    ConnectWithStreams();
    const std::string failed = ". Either the object no longer exists or an error has occurred";

    // The server refuses the open. The client then refreshes the list once more, and the CSC
    // stream still counts CSC1 once.
    mServer.SetReply("-OpenStream", Reply::Text("-1"));
    EXPECT_FALSE(mClient.OpenStream(L"CSC1"));
    EXPECT_EQ(Log().back().message, "NetworkNodeClient::OpenStream() - Error, failed to open stream for CSC1" +
                                        failed);
    // The refusal refreshed the list once more.
    EXPECT_EQ(mServer.Keywords().back(), "-GetZorlentTypes");
    EXPECT_EQ(mClient.StreamCSC().StreamObjectCount(L"CSC1"), 1);

    // With the object reply refused, the follow-up refresh fails as well, and the log line reports
    // both failures.
    mServer.SetReply("-GetZorlentObjects", Reply::Text("-1"));
    EXPECT_FALSE(mClient.OpenStream(L"CSC1"));
    EXPECT_EQ(Log().back().message, "NetworkNodeClient::OpenStream() - Error, invalid parameter, failed to "
                                    "refresh object list. Failed to open stream for CSC1" +
                                        failed);

    // Shrinks the cache to CSC1 alone before the close checks.
    mServer.SetReply("-GetZorlentObjects", Reply::Text("0 CSC1"));
    mServer.SetReply("-GetZorlentTypes", Reply::Text("0 CscAcqEnt"));
    std::vector<std::wstring> names, types;
    ASSERT_TRUE(mClient.RefreshObjectList(names, types));
    mServer.SetReply("-CloseStream", Reply::Text("-1"));
    // Both closes fail. The last log line is the server's refusal, and afterwards the stream
    // counts CSC1 zero times.
    EXPECT_FALSE(mClient.CloseStream(L"CSC1"));
    EXPECT_FALSE(mClient.CloseStream(L"CSC1"));
    EXPECT_EQ(Log().back().message, "NetworkNodeClient::Close() - Error, failed to close stream for CSC1" +
                                        failed + ".");
    EXPECT_EQ(mClient.StreamCSC().StreamObjectCount(L"CSC1"), 0);
}

TEST_F(StreamSetup, EmptyRepliesCountAsSuccess) {
    ConnectWithStreams();
    // A body made of one zero byte carries no text, and the client treats it as success for both
    // open and close.
    mServer.SetReply("-OpenStream", Reply::Body({0}));
    mServer.SetReply("-CloseStream", Reply::Body({0}));
    EXPECT_TRUE(mClient.OpenStream(L"CSC1"));
    EXPECT_TRUE(mClient.CloseStream(L"CSC1"));
}

// `Connect` is never called, so the open fails before it writes a log line.
TEST_F(StreamSetup, OpenWhileNotConnectedFailsWithoutALine) {
    const size_t before = LogSize();
    EXPECT_FALSE(mClient.OpenStream(L"CSC1"));
    EXPECT_EQ(LogSize(), before);
}

TEST_F(StreamSetup, ShutdownClosesEachOpenObjectOnceAndStopsTheStreams) {
    ConnectWithStreams();
    ASSERT_TRUE(mClient.OpenStream(L"CSC2"));
    ASSERT_TRUE(mClient.OpenStream(L"SE1"));
    NewMessages();
    ASSERT_TRUE(mClient.ShutdownClient());
    // Cache order, not opening order; objects that are not open send nothing.
    EXPECT_TRUE(mServer.WaitForMessages(mSeen + 2, 2s));
    // SE1 comes before CSC2 because `SetUp` lists it first, although CSC2 was opened first.
    EXPECT_EQ(NewMessages(), (Strings{"-CloseStream SE1 SEScAcqEnt", "-CloseStream CSC2 CscAcqEnt"}));
    EXPECT_FALSE(mClient.StreamsInitialized());
    EXPECT_FALSE(mClient.IsConnected());

    // The streams are ready for the next connection.
    ConnectWithStreams();
    EXPECT_TRUE(mServer.WaitForDataStream("CscAcqEnt", 2s));
}

// What a disconnect writes and sends follows the objects that are open, not
// the length of the server's list.
TEST_F(StreamSetup, ShutdownCostDoesNotGrowWithTheObjectList) {
    std::vector<std::pair<std::string, std::string>> many;
    for (int i = 0; i < 100000; ++i) {
        many.emplace_back("C" + std::to_string(i), "CscAcqEnt");
    }
    mServer.SetObjects(many);
    ConnectWithStreams();
    // Only the last of the 100000 objects is opened.
    ASSERT_TRUE(mClient.OpenStream(L"C99999"));
    NewMessages();
    const size_t before = LogSize();
    ASSERT_TRUE(mClient.ShutdownClient());
    EXPECT_EQ(NewMessages(), (Strings{"-CloseStream C99999 CscAcqEnt"}));
    // Without counting, 99999 closed objects would each cost a log line; one notice stands in for
    // all of them.
    EXPECT_LT(LogSize() - before, 40u);
    EXPECT_TRUE(Logged("NOTICE", "NetworkNodeClient::ShutdownClient() - 99999 objects of the server's list were not "
                                 "open, nothing to close for them."));
}

// Once the link is gone no close can be sent: one line says so for all the
// objects that were open.
TEST_F(StreamSetup, ShutdownAfterATimeOutReportsTheUnsentClosesOnce) {
    // With a 300 ms time-out, the `-Slow` request below loses the connection quickly.
    mClient.SetReplyTimeout(300ms);
    ConnectWithStreams();
    ASSERT_TRUE(mClient.OpenStream(L"SE1"));
    ASSERT_TRUE(mClient.OpenStream(L"CSC1"));
    ASSERT_TRUE(mClient.OpenStream(L"CSC2"));
    mServer.SetReply("-Slow", Reply::None());
    std::wstring reply;
    // The reply never comes. The time-out drops the link, and the logged line shows that
    // `ShutdownClient` then ran.
    EXPECT_FALSE(Exchange(L"-Slow", reply));
    EXPECT_FALSE(mClient.IsConnected());
    std::vector<LogLine> lines = Log();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const LogLine& l) { return l.message.find("failed to close") != std::string::npos; }),
              0);
    EXPECT_TRUE(Logged("ERROR", "NetworkNodeClient::ShutdownClient() - The connection to the server is lost, 3 open "
                                "objects could not be closed on the server (it drops them with the connection)."));
    // Even without a close on the server, the stream's count for CSC1 drops to zero.
    EXPECT_EQ(mClient.StreamCSC().StreamObjectCount(L"CSC1"), 0);
}

TEST_F(StreamSetup, ShutdownThatLosesTheConnectionInsideDoesNotCloseTwice) {
    ConnectWithStreams();
    ASSERT_TRUE(mClient.OpenStream(L"SE1"));
    ASSERT_TRUE(mClient.OpenStream(L"CSC1"));
    // The first close during shutdown loses the connection partway through its reply.
    mServer.SetReply("-CloseStream", Reply::CloseMidMessage("0", 5));
    // Shutdown still reports success, and the second open object is not closed again over the dead
    // link.
    EXPECT_TRUE(mClient.ShutdownClient());
    EXPECT_FALSE(mClient.IsConnected());
    for (const LogLine& line : Log()) {
        EXPECT_EQ(line.message.find("Unable to Close Message Client Socket"), std::string::npos);
        EXPECT_EQ(line.message.find("ProcessCloseError"), std::string::npos);
    }
    // Once disconnected, the client reports "Not Connected" as the server's name.
    EXPECT_EQ(mClient.GetServerPCName(), L"Not Connected");
}

TEST_F(StreamSetup, CommandRepliesAreSplitIntoCodeAndArguments) {
    ASSERT_TRUE(Connect());
    const struct {
        const char* reply;
        int code;
        // Expected arguments after the code; quoted words stay together.
        std::vector<std::wstring> arguments;
    } cases[] = {
        {"0 two words", 0, {L"two", L"words"}},
        {"-1", -1, {}},
        {"first not a number", -1, {L"not", L"a", L"number"}},
        {"12 \"a b\" c", 12, {L"a b", L"c"}},
        {"", -1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        mServer.SetReply("-Ask", Reply::Text(c.reply));
        ASSERT_TRUE(mClient.SendMessage(std::wstring(L"-Ask")));
        int code = 99;
        // The sentinels check that every call overwrites the code and replaces the arguments
        // rather than appending to them.
        std::vector<std::wstring> arguments = {L"stale"};
        EXPECT_TRUE(mClient.ReceiveCommandReply(code, arguments));
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(arguments, c.arguments);
    }
    // The connection drops while the reply is arriving, so the call fails and leaves code -1 and
    // no arguments.
    mServer.SetReply("-Ask", Reply::CloseMidMessage("0 x", 4));
    ASSERT_TRUE(mClient.SendMessage(std::wstring(L"-Ask")));
    int code = 99;
    std::vector<std::wstring> arguments = {L"stale"};
    EXPECT_FALSE(mClient.ReceiveCommandReply(code, arguments));
    EXPECT_EQ(code, -1);
    EXPECT_TRUE(arguments.empty());
}

// Shared between the stream's callback thread and the test thread; `lock` guards `records`, and
// `arrived` wakes the waiting test.
struct Received {
    std::mutex lock;
    std::condition_variable arrived;
    std::vector<std::pair<std::wstring, uint32_t>> records;  // name, channel
};

// `context` is the `Received` passed to `SetCallbackFunction`. Each batch appends one entry per
// record, pairing `name` with the record's channel, and then wakes any waiter.
void OnCsc(void* context, Plenvar::CRRec* records, int count, const wchar_t* name) {
    auto* received = static_cast<Received*>(context);
    std::lock_guard<std::mutex> lock(received->lock);
    for (int i = 0; i < count; ++i) {
        received->records.emplace_back(name, records[i].channel);
    }
    received->arrived.notify_all();
}

TEST_F(StreamSetup, RecordsPushedInOddSegmentsReachTheCallbackNamed) {
    ConnectWithStreams();
    Received received;
    // The callback must be in place before data can arrive.
    mClient.StreamCSC().SetCallbackFunction(&OnCsc, &received);
    ASSERT_TRUE(mClient.OpenStream(L"CSC2"));
    ASSERT_TRUE(mServer.WaitForDataStream("CscAcqEnt", 2s));

    Bytes records(2 * sizeof(Plenvar::CRRec), 0);
    // Writes the channel field at byte offset 8: 1 for the first record and 0 for the second.
    protocol::WriteLE32(records.data() + 8, 1);
    protocol::WriteLE32(records.data() + sizeof(Plenvar::CRRec) + 8, 0);
    // The two records reach the stream in pieces of the listed sizes.
    ASSERT_TRUE(mServer.PushData("CscAcqEnt", records, {3, 700, 5, 1000}));

    std::unique_lock<std::mutex> lock(received.lock);
    ASSERT_TRUE(received.arrived.wait_for(lock, 2s, [&] { return received.records.size() >= 2; }));
    // Only CSC2 was opened, yet channel 0 arrives named CSC1, so the name comes from the channel's
    // position in the CSC name list {CSC1, CSC2}.
    EXPECT_EQ(received.records,
              (std::vector<std::pair<std::wstring, uint32_t>>{{L"CSC2", 1}, {L"CSC1", 0}}));
}

// Another program that reaches the data port first is turned away; the
// server's own connection still gets in.
TEST_F(StreamSetup, DataConnectionsAreTakenOnlyFromTheServersAddress) {
    // With "0" as the reply, the fake server does not connect back, which leaves the data port
    // free for the test's own sockets.
    mServer.SetReply("-CreateStream", Reply::Text("0"));  // the test connects in the server's place
    ConnectWithStreams();
    Received received;
    mClient.StreamCSC().SetCallbackFunction(&OnCsc, &received);
    ASSERT_TRUE(mClient.OpenStream(L"CSC1"));
    const auto port = static_cast<uint16_t>(mClient.StreamCSC().PortNumber());

    Bytes record(sizeof(Plenvar::CRRec), 0);
    protocol::WriteLE32(record.data() + 8, 1);
    platform::Socket intruder = ConnectFrom(0x7F000002, port);
    ASSERT_TRUE(intruder.IsValid());
    ASSERT_EQ(intruder.Send(record.data(), record.size()), static_cast<long>(record.size()));
    // The client closes the connection: the socket becomes readable, and the read returns no data.
    ASSERT_EQ(intruder.WaitReadable(2000), 1);
    char byte = 0;
    EXPECT_LE(intruder.Recv(&byte, 1), 0);

    protocol::WriteLE32(record.data() + 8, 0);
    // A connection from the server's address is accepted. Its channel-0 record is the only one
    // delivered, so the refused record never reached the callback.
    platform::Socket server = ConnectFrom(0x7F000001, port);
    ASSERT_TRUE(server.IsValid());
    ASSERT_EQ(server.Send(record.data(), record.size()), static_cast<long>(record.size()));
    std::unique_lock<std::mutex> lock(received.lock);
    ASSERT_TRUE(received.arrived.wait_for(lock, 2s, [&] { return !received.records.empty(); }));
    EXPECT_EQ(received.records, (std::vector<std::pair<std::wstring, uint32_t>>{{L"CSC1", 0}}));
    EXPECT_TRUE(Logged("ERROR", "NodeConnectionClient::AcceptClientSocket() - Error, refused a data connection from "
                                "127.0.0.2, only the server at 127.0.0.1 may connect.  mStreamType: CSC"));
}

}  // namespace
