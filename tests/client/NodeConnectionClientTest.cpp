/*
 * Tests the record streams that receive fixed-size records over a TCP data connection and hand
 * them to application callbacks. Each test builds a stream for one record type, registers a
 * callback that copies what it receives into a Collector, and starts the stream. The stream either
 * listens on a free loopback port, where the test connects to it and plays the serving side, or
 * runs on one end of a socket pair. The test then writes raw record bytes and checks the delivered
 * records, the object names chosen for them, and the exact lines in the log file. The stream's
 * receive thread fills the Collector while the test thread waits on its condition variable. Most
 * tests follow one order: set object names and callbacks, start, send, wait, then
 * CloseServerStream.
 */
#include "NodeConnectionClients.h"

#include "platform/Resolve.h"
#include "platform/Socket.h"
#include "protocol/RecordTypes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using namespace Plenvar;
using protocol::RecordType;

namespace {

using Bytes = std::vector<unsigned char>;

// What the application's callbacks received, in order.
struct Collector {
    // One callback call: a copy of the delivered bytes, the object name passed with them and the
    // record count.
    struct Record {
        Bytes bytes;
        std::wstring name;
        int count;
    };
    // Guards records, which the stream's receive thread appends to while the test thread reads.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Record> records;

    // Matches the typed callback signature, so one template serves every stream. The context must
    // be a Collector. It copies sizeof(Rec) * count bytes, so a call with count 2 keeps two whole
    // records back to back. The lock is held while pushing and notifying, so a waiter never sees a
    // half-added entry.
    template <class Rec>
    static void Callback(void* context, Rec* records, int count, const wchar_t* name) {
        auto* self = static_cast<Collector*>(context);
        const auto* bytes = reinterpret_cast<const unsigned char*>(records);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->records.push_back({Bytes(bytes, bytes + sizeof(Rec) * static_cast<size_t>(count)), name, count});
        self->changed.notify_all();
    }

    // Returns false if fewer than count calls arrive within the timeout. The predicate uses >=, so
    // extra calls still satisfy the wait; tests that must rule out extras check the size
    // afterwards.
    bool WaitForCount(size_t count, std::chrono::milliseconds timeout = 5s) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return records.size() >= count; });
    }
    // Returns a copy taken under the lock, so assertions run on a stable list while the receive
    // thread may still append.
    std::vector<Record> Snapshot() {
        std::lock_guard<std::mutex> lock(mutex);
        return records;
    }
};

// Rec must be the record struct this Stream delivers, because Callback<Rec> sizes its copy from
// it. The concrete stream is returned as a base pointer.
template <class Stream, class Rec>
std::unique_ptr<NodeConnectionClient> Make(ClientLogFile* log, Collector* collector) {
    auto stream = std::make_unique<Stream>(log);
    stream->SetCallbackFunction(&Collector::Callback<Rec>, collector);
    return stream;
}

// Pairs each record type with its client class and record struct. CSC uses CRRec, EV uses EventRec
// and VT uses VideoRec. An enum value not listed falls through to nullptr.
std::unique_ptr<NodeConnectionClient> MakeStream(RecordType type, ClientLogFile* log, Collector* collector) {
    switch (type) {
    case RecordType::SE: return Make<NodeConnectionClientSE, SERec>(log, collector);
    case RecordType::ST: return Make<NodeConnectionClientST, STRec>(log, collector);
    case RecordType::TT: return Make<NodeConnectionClientTT, TTRec>(log, collector);
    case RecordType::CSC: return Make<NodeConnectionClientCSC, CRRec>(log, collector);
    case RecordType::EV: return Make<NodeConnectionClientEV, EventRec>(log, collector);
    case RecordType::VT: return Make<NodeConnectionClientVT, VideoRec>(log, collector);
    }
    return nullptr;
}

// A record of the type with a recognisable byte pattern and the index field set.
Bytes MakeRecord(RecordType type, uint32_t index, unsigned char seed = 1) {
    // Fills the record with seed + 7 * i truncated to a byte, so seed 1 gives 1, 8, 15, …, and
    // different seeds make records that compare unequal.
    const protocol::RecordTypeInfo& info = protocol::Info(type);
    Bytes record(static_cast<size_t>(info.recordSize));
    for (size_t i = 0; i < record.size(); ++i) {
        record[i] = static_cast<unsigned char>(seed + i * 7);
    }
    // Writes the index little-endian over indexWidth bytes at indexOffset, overwriting the pattern
    // there. With width 2, index 0x0100 becomes bytes 00 01. Bits above the width are dropped.
    for (int b = 0; b < info.indexWidth; ++b) {
        record[static_cast<size_t>(info.indexOffset + b)] = static_cast<unsigned char>(index >> (8 * b));
    }
    return record;
}

// A port nothing listens on right now.
int FreePort() {
    platform::Socket probe = platform::Socket::CreateTcp();
    sockaddr_in address{};
    if (!probe.Bind(0x7f000001, 0) || !probe.LocalAddress(address)) {
        return 0;
    }
    // sin_port is in network byte order.
    return ntohs(address.sin_port);
}

// The serving side of a data connection.
platform::Socket ConnectAsServer(int port) {
    // The stream listens and the test connects to it, so the "server" here is the connecting side.
    // A failed connect returns a default socket, which callers reject through IsValid.
    platform::Socket socket = platform::Socket::CreateTcp();
    if (!socket.Connect(platform::MakeAddress(0x7f000001, static_cast<uint16_t>(port)), 2000)) {
        return platform::Socket();
    }
    // No delay lets each small piece go out as its own segment, which the split-record tests rely
    // on.
    socket.SetNoDelay(true);
    return socket;
}

// Send may take only part of the buffer, so this loops on the remainder. Any result of zero or
// less counts as failure, which also ends the sender thread once the stream closes.
bool SendAll(platform::Socket& socket, const Bytes& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        long n = socket.Send(bytes.data() + sent, bytes.size() - sent);
        if (n <= 0) {
            return false;
        }
        sent += static_cast<size_t>(n);
    }
    return true;
}

class NodeConnectionClientTest : public ::testing::Test {
protected:
    // The log name includes the test name, so each test reads only its own lines. The wide path is
    // built by widening each char, which holds for an ASCII temp path. ASSERT here stops the test
    // if OpenLog returns non-zero.
    void SetUp() override {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        mLogPath = ::testing::TempDir() + "stream_" + test->name() + ".log";
        ASSERT_EQ(mLog->OpenLog(std::wstring(mLogPath.begin(), mLogPath.end())), 0);
    }
    void TearDown() override { std::remove(mLogPath.c_str()); }

    // Rereads the whole file each call. Binary mode keeps the \r\n endings that the expected lines
    // contain.
    std::string LogText() const {
        std::ifstream in(mLogPath, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    bool LogHas(const std::string& part) const { return LogText().find(part) != std::string::npos; }
    // Polls every 5 ms and checks once more after the deadline, so a line written just as time
    // runs out still counts.
    bool WaitForLog(const std::string& part, std::chrono::milliseconds timeout = 5s) const {
        for (auto end = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < end;) {
            if (LogHas(part)) {
                return true;
            }
            std::this_thread::sleep_for(5ms);
        }
        return LogHas(part);
    }
    // Starts the stream on a free port and connects to it as the serving side.
    platform::Socket StartAndConnect(NodeConnectionClient& stream) {
        const int port = FreePort();
        EXPECT_TRUE(stream.InitServerStream(port));
        EXPECT_EQ(stream.PortNumber(), port);
        platform::Socket server = ConnectAsServer(port);
        EXPECT_TRUE(server.IsValid());
        return server;
    }

    // Set in SetUp; TearDown deletes the file.
    std::string mLogPath;
    // Held through a pointer so a test can destroy the log before the fixture ends.
    std::unique_ptr<ClientLogFile> mLog = std::make_unique<ClientLogFile>();
    // Used by tests that do not build their own Collector.
    Collector mCollector;
};

// ---- which object a record belongs to ----

enum class ObjectList { Full, None };

// One naming case. A null expectedName means the record must be dropped with errorLine in the log.
// An empty name means it is delivered with no object name.
struct NamingCase {
    const char* label;
    ObjectList list;
    RecordType type;
    uint32_t index;
    const wchar_t* expectedName;  // null: dropped
    const char* errorLine;        // for a dropped record
};

// Indexes count objects of the matching kind in FullObjectList order. Spike records share one
// numbering over SE and TT objects, so Sc1 is 0 and TT1 is 1, and ST index 2 runs past both. CSC
// counts only "CscAcqEnt", so the lower-case "Other" type does not make index 1 valid. VT indexes
// are two little-endian bytes into Vt0…Vt299, so 0x0001 names Vt1, 0x0100 (256) names Vt256 and
// 65535 has no tracker. Events take Ev1, not Ev2.
const NamingCase kNamingCases[] = {
    {"SE index 1 names the tetrode (shared spike numbering)", ObjectList::Full, RecordType::SE, 1, L"TT1", nullptr},
    {"TT index 0 names the single electrode", ObjectList::Full, RecordType::TT, 0, L"Sc1", nullptr},
    {"ST index 1 names the tetrode", ObjectList::Full, RecordType::ST, 1, L"TT1", nullptr},
    {"ST index past the spike objects is dropped", ObjectList::Full, RecordType::ST, 2, nullptr,
     "NodeConnectionClientST::ExecuteCallback() - Error, we have encountered an invalid spike channel number from "
     "our Plenvar buffer.  scNumber: 2\r\n"},
    {"CSC index 0", ObjectList::Full, RecordType::CSC, 0, L"CSC1", nullptr},
    {"CSC index 1 is out of range", ObjectList::Full, RecordType::CSC, 1, nullptr,
     "NodeConnectionClientCSC::ExecuteCallback() - Error, we have encountered an invalid channel number from our "
     "plenvar buffer.  chanNumber: 1\r\n"},
    {"VT bytes 01 00 select the second tracker", ObjectList::Full, RecordType::VT, 0x0001, L"Vt1", nullptr},
    {"VT bytes 00 01 select the 257th tracker", ObjectList::Full, RecordType::VT, 0x0100, L"Vt256", nullptr},
    {"VT 65535 is dropped", ObjectList::Full, RecordType::VT, 65535, nullptr,
     "NodeConnectionClientVT::ExecuteCallback() - Error, we have encountered an invalid video tracker ID from our "
     "Plenvar buffer.  id: 65535\r\n"},
    {"events go to the first event object", ObjectList::Full, RecordType::EV, 0, L"Ev1", nullptr},
    {"events before any object list have no name", ObjectList::None, RecordType::EV, 0, L"", nullptr},
    {"CSC before any object list is dropped", ObjectList::None, RecordType::CSC, 0, nullptr,
     "NodeConnectionClientCSC::ExecuteCallback() - Error, we have encountered an invalid channel number from our "
     "plenvar buffer.  chanNumber: 0\r\n"},
    {"SE before any object list is dropped", ObjectList::None, RecordType::SE, 0, nullptr,
     "NodeConnectionClientSE::ExecuteCallback() - Error, we have encountered an invalid spike channel number from "
     "our Plenvar buffer.  scNumber: 0\r\n"},
};

// Six mixed objects, then 300 video trackers Vt0 to Vt299.
void FullObjectList(std::vector<std::wstring>& names, std::vector<std::wstring>& types) {
    names = {L"Sc1", L"CSC1", L"Ev1", L"TT1", L"Ev2", L"Other"};
    types = {L"SEScAcqEnt", L"CscAcqEnt", L"EventAcqEnt", L"TTScAcqEnt", L"EventAcqEnt", L"cscacqent"};
    for (int i = 0; i < 300; ++i) {
        names.push_back(L"Vt" + std::to_wstring(i));
        types.push_back(L"VTAcqEnt");
    }
}

// Each case gets a fresh Collector and stream, so no case sees records or names from another.
// SCOPED_TRACE tags failures with the case label.
TEST_F(NodeConnectionClientTest, RecordsAreNamedFromTheObjectList) {
    std::vector<std::wstring> names, types;
    FullObjectList(names, types);
    for (const NamingCase& c : kNamingCases) {
        SCOPED_TRACE(c.label);
        Collector collector;
        auto stream = MakeStream(c.type, mLog.get(), &collector);
        if (c.list == ObjectList::Full) {
            stream->UpdateObjectNames(names, types);
        }
        platform::Socket server = StartAndConnect(*stream);
        const Bytes record = MakeRecord(c.type, c.index);
        ASSERT_TRUE(SendAll(server, record));
        // A delivered record must arrive as exactly the bytes sent, one per call.
        if (c.expectedName != nullptr) {
            ASSERT_TRUE(collector.WaitForCount(1));
            auto got = collector.Snapshot();
            EXPECT_EQ(got[0].name, c.expectedName);
            EXPECT_EQ(got[0].count, 1);
            EXPECT_EQ(got[0].bytes, record);
        } else {
            EXPECT_TRUE(WaitForLog(c.errorLine)) << LogText();
        }
        stream->CloseServerStream();
        // Checked after CloseServerStream, when the receive thread is no longer delivering, so a
        // late callback for a dropped record would already be counted.
        if (c.expectedName == nullptr) {
            EXPECT_TRUE(collector.Snapshot().empty());
        }
    }
}

// Waiting for the first record before updating makes sure it was named from the old list. The
// second record, with the same index 0, must then take the first CSC name of the new list, B.
TEST_F(NodeConnectionClientTest, AnUpdatedObjectListAppliesToTheNextRecord) {
    auto stream = MakeStream(RecordType::CSC, mLog.get(), &mCollector);
    stream->UpdateObjectNames({L"A"}, {L"CscAcqEnt"});
    platform::Socket server = StartAndConnect(*stream);
    ASSERT_TRUE(SendAll(server, MakeRecord(RecordType::CSC, 0)));
    ASSERT_TRUE(mCollector.WaitForCount(1));
    stream->UpdateObjectNames({L"B", L"A"}, {L"CscAcqEnt", L"CscAcqEnt"});
    ASSERT_TRUE(SendAll(server, MakeRecord(RecordType::CSC, 0)));
    ASSERT_TRUE(mCollector.WaitForCount(2));
    EXPECT_EQ(mCollector.Snapshot()[1].name, L"B");
}

// A garbage sender makes every record a bad index: the log gets a few lines
// and a count, not one line per record.
TEST_F(NodeConnectionClientTest, AFloodOfBadIndexesIsSummedUpInTheLog) {
    auto stream = MakeStream(RecordType::CSC, mLog.get(), &mCollector);
    stream->UpdateObjectNames({L"C"}, {L"CscAcqEnt"});
    platform::Socket server = StartAndConnect(*stream);
    constexpr uint32_t kBad = 2000;
    Bytes data;
    for (uint32_t i = 1; i <= kBad; ++i) {
        const Bytes record = MakeRecord(RecordType::CSC, i);
        data.insert(data.end(), record.begin(), record.end());
    }
    const Bytes good = MakeRecord(RecordType::CSC, 0);
    data.insert(data.end(), good.begin(), good.end());
    ASSERT_TRUE(SendAll(server, data));
    ASSERT_TRUE(mCollector.WaitForCount(1));  // every bad record before it has been dealt with
    stream->CloseServerStream();
    // Closing the log first ensures all lines, summaries included, are in the file before it is
    // read.
    mLog->CloseLog();

    const std::string text = LogText();
    const std::string bad = "invalid channel number from our plenvar buffer.  chanNumber: ";
    const std::regex summary("repeated (\\d+) more times: NodeConnectionClientCSC::ExecuteCallback\\(\\) - Error, we "
                             "have encountered an invalid channel number");
    size_t lines = 0;
    uint32_t counted = 0;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        // The summary is checked first so that a summary line is never also counted as a single
        // error line. Single lines must number kShownRepeats, and together with the summed repeat
        // counts they must account for all 2000 bad records.
        if (std::regex_search(line, m, summary)) {
            counted += static_cast<uint32_t>(std::stoul(m[1]));
        } else if (line.find(bad) != std::string::npos) {
            ++lines;
        }
    }
    EXPECT_EQ(lines, static_cast<size_t>(ClientLogFile::kShownRepeats));
    EXPECT_EQ(lines + counted, kBad);
    EXPECT_LT(std::count(text.begin(), text.end(), '\n'), 40) << text;
}

// ---- who may connect ----

TEST_F(NodeConnectionClientTest, OnlyTheServersAddressMayConnect) {
    // The second InitServerStream argument is the only peer address accepted, here 127.0.0.1.
    auto stream = MakeStream(RecordType::CSC, mLog.get(), &mCollector);
    stream->UpdateObjectNames({L"C0", L"C1"}, {L"CscAcqEnt", L"CscAcqEnt"});
    const int port = FreePort();
    ASSERT_TRUE(stream->InitServerStream(port, 0x7F000001));

    // Two strangers in a row, each turned away with its record unread.
    for (uint32_t stranger : {0x7F000002u, 0x7F000003u}) {
        platform::Socket other = platform::Socket::CreateTcp();
        ASSERT_TRUE(other.Bind(stranger, 0));
        ASSERT_TRUE(other.Connect(platform::MakeAddress(0x7f000001, static_cast<uint16_t>(port)), 2000));
        ASSERT_TRUE(SendAll(other, MakeRecord(RecordType::CSC, 1)));
        ASSERT_EQ(other.WaitReadable(2000), 1);
        char byte = 0;
        EXPECT_LE(other.Recv(&byte, 1), 0);
    }
    // The allowed peer connects only after both refusals, showing that refusing strangers left the
    // listener open.
    platform::Socket server = ConnectAsServer(port);
    ASSERT_TRUE(server.IsValid());
    ASSERT_TRUE(SendAll(server, MakeRecord(RecordType::CSC, 0)));
    ASSERT_TRUE(mCollector.WaitForCount(1));
    stream->CloseServerStream();
    const auto got = mCollector.Snapshot();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].name, L"C0");
    for (const char* from : {"127.0.0.2", "127.0.0.3"}) {
        EXPECT_TRUE(LogHas(std::string("-* ERROR *- ")));
        EXPECT_TRUE(LogHas(std::string(" - NodeConnectionClient::AcceptClientSocket() - Error, refused a data "
                                       "connection from ") +
                           from + ", only the server at 127.0.0.1 may connect.  mStreamType: CSC\r\n"))
            << LogText();
    }
}

// ---- exact-record receive ----

TEST_F(NodeConnectionClientTest, RecordsSplitOrJoinedInSegmentsArriveWholeAndOnce) {
    // The pieces add up to 1044 bytes, the CSC record length this test relies on. After every
    // piece but the last, no record may have been delivered.
    auto stream = MakeStream(RecordType::CSC, mLog.get(), &mCollector);
    stream->UpdateObjectNames({L"C0", L"C1", L"C2"}, {L"CscAcqEnt", L"CscAcqEnt", L"CscAcqEnt"});
    platform::Socket server = StartAndConnect(*stream);

    const Bytes first = MakeRecord(RecordType::CSC, 0, 11);
    size_t at = 0;
    for (size_t piece : {1, 7, 500, 536}) {
        ASSERT_TRUE(SendAll(server, Bytes(first.begin() + at, first.begin() + at + piece)));
        at += piece;
        // The pause gives the receive thread time to deliver a partial record, if it would do so.
        std::this_thread::sleep_for(20ms);
        if (at < first.size()) {
            EXPECT_TRUE(mCollector.Snapshot().empty()) << "dispatched after " << at << " bytes";
        }
    }
    const Bytes second = MakeRecord(RecordType::CSC, 1, 22);
    const Bytes third = MakeRecord(RecordType::CSC, 2, 33);
    // Two records in one send check that a read holding more than one record yields each one
    // separately.
    Bytes both = second;
    both.insert(both.end(), third.begin(), third.end());
    ASSERT_TRUE(SendAll(server, both));

    ASSERT_TRUE(mCollector.WaitForCount(3));
    // The extra wait after reaching three lets any duplicate delivery show up before the size
    // check.
    std::this_thread::sleep_for(50ms);
    auto got = mCollector.Snapshot();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].bytes, first);
    EXPECT_EQ(got[1].bytes, second);
    EXPECT_EQ(got[2].bytes, third);
    EXPECT_EQ(got[2].name, L"C2");
}

// Pieces of 1 to 113 bytes put a read boundary at every offset of the
// 112-byte record; one large write then fills more than the stream reads at
// once, so records also straddle the end of its buffer.
TEST_F(NodeConnectionClientTest, RecordsCutAtEveryOffsetOrManyPerReadArriveWholeOnceAndInOrder) {
    auto stream = MakeStream(RecordType::SE, mLog.get(), &mCollector);
    stream->UpdateObjectNames({L"S0", L"S1"}, {L"SEScAcqEnt", L"SEScAcqEnt"});
    platform::Socket server = StartAndConnect(*stream);

    // 400 SE records, with indexes alternating 0 and 1 so that names alternate S0 and S1. Seed i
    // makes neighbouring records differ.
    std::vector<Bytes> records;
    Bytes cut;
    for (uint32_t i = 0; i < 400; ++i) {
        records.push_back(MakeRecord(RecordType::SE, i % 2, static_cast<unsigned char>(i)));
        cut.insert(cut.end(), records.back().begin(), records.back().end());
    }
    // The piece size cycles 1, 2, …, 113, then back to 1. end is clamped so the last piece stops
    // at the buffer end.
    for (size_t at = 0, piece = 1; at < cut.size(); at += piece, piece = piece % 113 + 1) {
        const size_t end = std::min(cut.size(), at + piece);
        ASSERT_TRUE(SendAll(server, Bytes(cut.begin() + at, cut.begin() + end)));
    }
    Bytes large;
    // 3000 records of 112 bytes form one 336000-byte write, appended to records so the order check
    // covers both phases.
    for (uint32_t i = 0; i < 3000; ++i) {
        records.push_back(MakeRecord(RecordType::SE, i % 2, static_cast<unsigned char>(i * 3)));
        large.insert(large.end(), records.back().begin(), records.back().end());
    }
    ASSERT_TRUE(SendAll(server, large));

    // The timeout is longer because 3400 records must pass one callback at a time.
    ASSERT_TRUE(mCollector.WaitForCount(records.size(), 10s));
    const auto got = mCollector.Snapshot();
    ASSERT_EQ(got.size(), records.size());
    for (size_t i = 0; i < records.size(); ++i) {
        // ASSERT stops at the first bad record instead of reporting thousands of follow-on
        // failures.
        ASSERT_EQ(got[i].bytes, records[i]) << "record " << i;
        ASSERT_EQ(got[i].name, i % 2 ? L"S1" : L"S0");
        ASSERT_EQ(got[i].count, 1);
    }
    stream->CloseServerStream();
}

// One whole TT record is followed by the first 100 bytes of a second. Closing then must end the
// stream with a NOTICE and a graceful-close line, and the partial record must never be delivered.
TEST_F(NodeConnectionClientTest, APeerClosingMidRecordEndsTheStreamWithoutAPartialRecord) {
    auto stream = MakeStream(RecordType::TT, mLog.get(), &mCollector);
    stream->UpdateObjectNames({L"TT1"}, {L"TTScAcqEnt"});
    platform::Socket server = StartAndConnect(*stream);
    Bytes data = MakeRecord(RecordType::TT, 0);
    const Bytes next = MakeRecord(RecordType::TT, 0, 9);
    data.insert(data.end(), next.begin(), next.begin() + 100);
    ASSERT_TRUE(SendAll(server, data));
    ASSERT_TRUE(mCollector.WaitForCount(1));
    server.Close();

    EXPECT_TRUE(WaitForLog("-* NOTICE *- ")) << LogText();
    EXPECT_TRUE(WaitForLog(" - NodeConnectionClient::RecieveData() - Attempt to recieve data has failed, socket has "
                           "been closed gracefully.  mStreamType: Tetrode\r\n"))
        << LogText();
    EXPECT_EQ(mCollector.Snapshot().size(), 1u);
    stream->CloseServerStream();
}

// StartOnConnection receives from an already connected socket instead of listening. After the peer
// closes, StreamEnded reports true.
TEST_F(NodeConnectionClientTest, AStreamStartedOnAnOpenConnectionReceivesFromIt) {
    auto stream = MakeStream(RecordType::CSC, mLog.get(), &mCollector);
    stream->UpdateObjectNames({L"CSC1"}, {L"CscAcqEnt"});
    platform::Socket mine;
    platform::Socket server;
    ASSERT_TRUE(platform::Socket::CreatePair(mine, server));
    ASSERT_TRUE(stream->StartOnConnection(std::move(mine)));
    const Bytes record = MakeRecord(RecordType::CSC, 0);
    ASSERT_TRUE(SendAll(server, record));
    ASSERT_TRUE(mCollector.WaitForCount(1));
    server.Close();
    EXPECT_TRUE(WaitForLog("socket has been closed gracefully.  mStreamType: CSC")) << LogText();
    EXPECT_TRUE(stream->StreamEnded());
    const auto got = mCollector.Snapshot();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].bytes, record);
    EXPECT_EQ(got[0].name, L"CSC1");
    stream->CloseServerStream();
}

// ---- the callback pair ----

TEST_F(NodeConnectionClientTest, ACallbackWithANullContextIsNeverCalled) {
    // The callback is set but its context is null, so the stream must not call it; the empty
    // Collector afterwards shows that it did not.
    NodeConnectionClientSE stream(mLog.get());
    stream.SetCallbackFunction(&Collector::Callback<SERec>, nullptr);
    stream.UpdateObjectNames({L"Sc1"}, {L"SEScAcqEnt"});
    platform::Socket server = StartAndConnect(stream);
    ASSERT_TRUE(SendAll(server, MakeRecord(RecordType::SE, 0)));
    server.Close();
    // The thread handles records in order, so once it has seen the close it
    // has dealt with the record before it.
    ASSERT_TRUE(WaitForLog("socket has been closed gracefully.  mStreamType: SingleElectrode"));
    stream.CloseServerStream();
    EXPECT_TRUE(mCollector.Snapshot().empty());
}

// Each callback checks that it got its own context: a callback swapped in
// with the context of the one before it shows up as a mismatch.
struct PairCheck {
    std::atomic<int> calls{0};
    std::atomic<int> mismatches{0};
};
// These are globals because the callbacks are plain function pointers and cannot capture.
PairCheck gPairCheck;
char gContextA, gContextB;
void CallbackA(void* context, CRRec*, int, const wchar_t*) {
    ++gPairCheck.calls;
    if (context != &gContextA) {
        ++gPairCheck.mismatches;
    }
}
void CallbackB(void* context, CRRec*, int, const wchar_t*) {
    ++gPairCheck.calls;
    if (context != &gContextB) {
        ++gPairCheck.mismatches;
    }
}

// A sender thread floods records while the test flips between the A and B pairs, until 2000 calls
// or 5 s. Any call that reaches a callback with the other pair's context counts as a mismatch.
// Closing before join lets a send blocked on a full connection fail, so the sender loop ends.
TEST_F(NodeConnectionClientTest, CallbackAndContextAreSwappedAsOnePair) {
    NodeConnectionClientCSC stream(mLog.get());
    stream.UpdateObjectNames({L"C"}, {L"CscAcqEnt"});
    stream.SetCallbackFunction(&CallbackA, &gContextA);
    platform::Socket server = StartAndConnect(stream);
    std::atomic<bool> stop{false};
    std::thread sender([&] {
        const Bytes record = MakeRecord(RecordType::CSC, 0);
        while (!stop && SendAll(server, record)) {
        }
    });
    const auto end = std::chrono::steady_clock::now() + 5s;
    for (int i = 0; gPairCheck.calls < 2000 && std::chrono::steady_clock::now() < end; ++i) {
        if (i % 2 == 0) {
            stream.SetCallbackFunction(&CallbackB, &gContextB);
        } else {
            stream.SetCallbackFunction(&CallbackA, &gContextA);
        }
    }
    stop = true;
    stream.CloseServerStream();
    sender.join();
    EXPECT_GT(gPairCheck.calls.load(), 0);
    EXPECT_EQ(gPairCheck.mismatches.load(), 0);
}

// ---- open counts ----

TEST_F(NodeConnectionClientTest, OpenCountsDecideWhenAnObjectIsRemoved) {
    // Adding the same name twice keeps one entry with count 2. Remove returns false while the
    // count stays above zero, and true when it reaches zero and the entry goes. Removing a missing
    // name returns false and logs an error.
    NodeConnectionClientCSC stream(mLog.get());
    stream.AddStreamObject(L"CSC1");
    stream.AddStreamObject(L"CSC1");
    EXPECT_EQ(stream.StreamObjectCount(L"CSC1"), 2);
    EXPECT_FALSE(stream.RemoveStreamObject(L"CSC1"));
    EXPECT_EQ(stream.StreamObjectCount(L"CSC1"), 1);
    EXPECT_TRUE(stream.RemoveStreamObject(L"CSC1"));
    EXPECT_EQ(stream.StreamObjectCount(L"CSC1"), 0);
    EXPECT_TRUE(stream.StreamObjects().empty());
    EXPECT_FALSE(stream.RemoveStreamObject(L"CSC1"));

    const std::string log = LogText();
    for (const char* line : {
             "NodeConnectionClient::AddStreamObject() - Notice, Attempting to add object to our stream list, "
             "objectName: CSC1, mStreamType CSC.\r\n",
             "NodeConnectionClient::AddStreamObject() - Notice, Attempt to add stream object to our list was "
             "successful.  objectName: CSC1, mStreamType CSC.\r\n",
             "NodeConnectionClient::AddStreamObject() - Notice, Stream Object is already in our list, count has been "
             "incremented.  count: 2, mStreamType CSC.\r\n",
             "NodeConnectionClient::RemoveStreamObject() - Notice, Attempting to remove object from our stream list, "
             "objectName: CSC1, mStreamType CSC.\r\n",
             "NodeConnectionClient::RemoveStreamObject() - Notice, Stream Object count has been decremented.  count: "
             "1, mStreamType CSC.\r\n",
             "NodeConnectionClient::RemoveStreamObject() - Notice, Stream Object count has been decremented.  count: "
             "0, mStreamType CSC.\r\n",
             "NodeConnectionClient::RemoveStreamObject() - Notice, Stream Object count was zero, therefore object has "
             "been removed.  objectName: CSC1, mStreamType CSC.\r\n",
             "-* ERROR *- ",
             "NodeConnectionClient::RemoveStreamObject() - Error, Attempt to remove object from our list failed, the "
             "object was not found.  objectName: CSC1, mStreamType CSC.\r\n",
         }) {
        EXPECT_NE(log.find(line), std::string::npos) << line;
    }
}

TEST_F(NodeConnectionClientTest, OpenCountsAreKeptPerName) {
    // Counts are kept per exact name: "A" and "a" stay separate. After removing "A", the rest keep
    // their insertion order, and removing an unknown name changes nothing.
    NodeConnectionClientSE stream(mLog.get());
    stream.AddStreamObject(L"A");
    stream.AddStreamObject(L"B");
    stream.AddStreamObject(L"a");
    EXPECT_TRUE(stream.RemoveStreamObject(L"A"));
    EXPECT_EQ(stream.StreamObjects(), (std::vector<std::wstring>{L"B", L"a"}));
    EXPECT_FALSE(stream.RemoveStreamObject(L"Never"));
    EXPECT_EQ(stream.StreamObjects().size(), 2u);
}

// ---- stopping ----

TEST_F(NodeConnectionClientTest, ClosingAStreamThatWasNeverConnectedFreesItsPort) {
    // Closing while nothing has connected must return promptly, free the port so a connect fails,
    // and log a clean thread end with no error.
    NodeConnectionClientVT stream(mLog.get());
    const int port = FreePort();
    ASSERT_TRUE(stream.InitServerStream(port));
    const auto start = std::chrono::steady_clock::now();
    stream.CloseServerStream();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_FALSE(ConnectAsServer(port).IsValid());
    EXPECT_TRUE(LogHas("NodeConnectionClient::CloseServerStream() - mDmaProcessor thread has been terminated "
                       "successfully.\r\n"));
    EXPECT_TRUE(LogHas("NodeConnectionClient::CloseServerStream() - WaitForSingleObject for mDmaProcessor thread "
                       "completed successfully.\r\n"));
    EXPECT_FALSE(LogHas("-* ERROR *- ")) << LogText();

    // A later start serves again, with the same callback and lists.
    ASSERT_TRUE(stream.InitServerStream(port));
    EXPECT_TRUE(ConnectAsServer(port).IsValid());
    stream.CloseServerStream();
}

// After the stream closes, the serving side's Recv must return 0, an orderly close. The receive
// timeout keeps a failure from hanging the test. A close started by the stream must not be logged
// as the peer closing gracefully.
TEST_F(NodeConnectionClientTest, ClosingEndsTheConnectionSeenByTheServingSide) {
    auto stream = MakeStream(RecordType::EV, mLog.get(), &mCollector);
    platform::Socket server = StartAndConnect(*stream);
    ASSERT_TRUE(SendAll(server, MakeRecord(RecordType::EV, 0)));
    ASSERT_TRUE(mCollector.WaitForCount(1));
    stream->CloseServerStream();
    ASSERT_TRUE(server.SetRecvTimeout(2000));
    char byte;
    EXPECT_EQ(server.Recv(&byte, 1), 0);
    EXPECT_FALSE(LogHas("closed gracefully")) << "the stream's own close is not the peer's";
}

TEST_F(NodeConnectionClientTest, ABlockedCallbackDoesNotHoldUpCloseNorOutliveWhatItUses) {
    // Shared between the test and the blocked callback. The test's reference keeps it alive after
    // the stream is gone.
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        bool entered = false;
        bool released = false;
        bool left = false;
    };
    auto gate = std::make_shared<Gate>();
    // The gate outlives the stream: the test keeps its own reference.
    auto blocking = [](void* context, CRRec*, int, const wchar_t*) {
        auto* g = static_cast<Gate*>(context);
        std::unique_lock<std::mutex> lock(g->mutex);
        g->entered = true;
        g->changed.notify_all();
        g->changed.wait(lock, [g] { return g->released; });
        g->left = true;
        g->changed.notify_all();
    };
    auto stream = std::make_unique<NodeConnectionClientCSC>(mLog.get());
    stream->UpdateObjectNames({L"C"}, {L"CscAcqEnt"});
    stream->SetCallbackFunction(blocking, gate.get());
    platform::Socket server = StartAndConnect(*stream);
    // One record to block in, more behind it and a partial one.
    Bytes data;
    for (int i = 0; i < 3; ++i) {
        const Bytes record = MakeRecord(RecordType::CSC, 0, static_cast<unsigned char>(i));
        data.insert(data.end(), record.begin(), record.end());
    }
    data.resize(data.size() + 10);
    ASSERT_TRUE(SendAll(server, data));
    {
        std::unique_lock<std::mutex> lock(gate->mutex);
        // Close happens only after the thread is inside the callback, so it is closing a thread
        // that cannot finish.
        ASSERT_TRUE(gate->changed.wait_for(lock, 5s, [&] { return gate->entered; }));
    }

    const auto start = std::chrono::steady_clock::now();
    stream->CloseServerStream();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    // The log says the thread was let go, not that it ended.
    EXPECT_TRUE(LogHas("mDmaProcessor thread did not end within 500 ms (it is still in the application's callback); "
                       "it has been let go and ends on its own."))
        << LogText();
    EXPECT_FALSE(LogHas("terminated successfully")) << LogText();
    EXPECT_FALSE(LogHas("completed successfully")) << LogText();

    // Everything the thread could reach through the stream goes away first.
    stream.reset();
    mLog.reset();
    {
        std::lock_guard<std::mutex> lock(gate->mutex);
        gate->released = true;
        gate->changed.notify_all();
    }
    std::unique_lock<std::mutex> lock(gate->mutex);
    ASSERT_TRUE(gate->changed.wait_for(lock, 5s, [&] { return gate->left; }));
    lock.unlock();
    // Let the released thread run to its end before the test (and the gate) ends.
    std::this_thread::sleep_for(200ms);
}

// ---- socket errors ----

TEST_F(NodeConnectionClientTest, APortInUseIsLoggedWithItsBindText) {
    // Binds port 0 on address 0 and listens, holding a system-chosen port so that the stream's
    // bind to it fails.
    platform::Socket holder = platform::Socket::CreateTcp();
    ASSERT_TRUE(holder.Bind(0, 0));
    ASSERT_TRUE(holder.Listen(1));
    sockaddr_in address{};
    ASSERT_TRUE(holder.LocalAddress(address));

    NodeConnectionClientST stream(mLog.get());
    // A failed bind makes InitServerStream return false and log the WSAEADDRINUSE text, naming the
    // stream type as Stereotrode.
    EXPECT_FALSE(stream.InitServerStream(ntohs(address.sin_port)));
    EXPECT_TRUE(LogHas("-* ERROR *- "));
    EXPECT_TRUE(LogHas(
        " - NodeConnectionClient::BindSocket() - Error Binding Socket, error code: WSAEADDRINUSE - A process on the "
        "computer is already bound to the same fully-qualified address and the socket has not been marked to allow "
        "address reuse with SO_REUSEADDR.  mStreamType: Stereotrode\r\n"))
        << LogText();
    stream.CloseServerStream();
}

// ---- the one record path ----

struct Run {
    // One record-callback call: the type as an int, the record count, the object name, the
    // object's position in the whole list, and the bytes.
    int32_t type;
    int32_t count;
    std::wstring name;
    int32_t index;
    Bytes bytes;
};

struct RunCollector {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Run> runs;
    size_t records = 0;

    // The record pointer is untyped, so the record size comes from the type through
    // protocol::Info. records sums the counts, so WaitForRecords counts records rather than calls.
    static void Callback(void* context, int32_t type, const void* records, int32_t count, const wchar_t* name,
                         int32_t index) {
        auto* self = static_cast<RunCollector*>(context);
        const auto* bytes = static_cast<const unsigned char*>(records);
        const size_t size = static_cast<size_t>(protocol::Info(static_cast<RecordType>(type)).recordSize);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->runs.push_back({type, count, name, index, Bytes(bytes, bytes + size * static_cast<size_t>(count))});
        self->records += static_cast<size_t>(count);
        self->changed.notify_all();
    }
    bool WaitForRecords(size_t count) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, 5s, [&] { return records >= count; });
    }
};

// One read of A A B (bad index) A: the record callback gets the runs of one
// object with the object's place in the whole list, the typed callback each
// record alone, and the record with no object is dropped for both.
TEST_F(NodeConnectionClientTest, RecordCallbackGetsRunsOfOneObjectAndTheTypedOneEachRecord) {
    NodeConnectionClientCSC stream(mLog.get());
    // CSC indexes count only CscAcqEnt objects, so 0 is A and 1 is B, while the reported index is
    // the position in the whole list: A is 1 and B is 3. Index 7 has no object.
    stream.UpdateObjectNames({L"SE1", L"A", L"TT1", L"B"}, {L"SEScAcqEnt", L"CscAcqEnt", L"TTScAcqEnt", L"CscAcqEnt"});
    RunCollector runs;
    Collector each;
    stream.SetRecordCallback(&RunCollector::Callback, &runs);
    stream.SetCallbackFunction(&Collector::Callback<CRRec>, &each);

    const Bytes a1 = MakeRecord(RecordType::CSC, 0, 1), a2 = MakeRecord(RecordType::CSC, 0, 2);
    const Bytes b = MakeRecord(RecordType::CSC, 1, 3), bad = MakeRecord(RecordType::CSC, 7, 4);
    const Bytes a3 = MakeRecord(RecordType::CSC, 0, 5);
    Bytes all;
    for (const Bytes* record : {&a1, &a2, &b, &bad, &a3}) {
        all.insert(all.end(), record->begin(), record->end());
    }
    platform::Socket ours, theirs;
    ASSERT_TRUE(platform::Socket::CreatePair(ours, theirs));
    // Sending before StartOnConnection lets the first read see all five records together.
    ASSERT_TRUE(SendAll(theirs, all));  // all of it waits before the first read
    ASSERT_TRUE(stream.StartOnConnection(std::move(ours)));
    ASSERT_TRUE(runs.WaitForRecords(4));
    ASSERT_TRUE(each.WaitForCount(4));
    stream.CloseServerStream();

    // The bad record splits nothing new: A, A, then B, then the dropped record, then A gives three
    // runs, and the last A is a separate run.
    ASSERT_EQ(runs.runs.size(), 3u);
    EXPECT_EQ(runs.runs[0].count, 2);
    EXPECT_EQ(runs.runs[0].name, L"A");
    EXPECT_EQ(runs.runs[0].index, 1);
    EXPECT_EQ(runs.runs[0].type, static_cast<int32_t>(RecordType::CSC));
    Bytes twoA = a1;
    twoA.insert(twoA.end(), a2.begin(), a2.end());
    EXPECT_EQ(runs.runs[0].bytes, twoA);
    EXPECT_EQ(runs.runs[1].name, L"B");
    EXPECT_EQ(runs.runs[1].index, 3);
    EXPECT_EQ(runs.runs[1].bytes, b);
    EXPECT_EQ(runs.runs[2].name, L"A");
    EXPECT_EQ(runs.runs[2].bytes, a3);

    // The typed callback sees the same four good records one at a time, in order.
    const std::vector<Collector::Record> single = each.Snapshot();
    ASSERT_EQ(single.size(), 4u);
    for (const Collector::Record& record : single) {
        EXPECT_EQ(record.count, 1);
    }
    EXPECT_EQ(single[1].bytes, a2);
    EXPECT_EQ(single[3].name, L"A");
    EXPECT_TRUE(LogHas("invalid channel number from our plenvar buffer.  chanNumber: 7")) << LogText();
}

// Events name the first event object; with none they name no object.
TEST_F(NodeConnectionClientTest, EventsWithoutAnEventObjectNameNoObject) {
    // The only object is a CSC object, so an event has no event object to name. The record
    // callback still gets the record, with an empty name and index -1.
    NodeConnectionClientEV stream(mLog.get());
    stream.UpdateObjectNames({L"CSC1"}, {L"CscAcqEnt"});
    RunCollector runs;
    stream.SetRecordCallback(&RunCollector::Callback, &runs);
    platform::Socket ours, theirs;
    ASSERT_TRUE(platform::Socket::CreatePair(ours, theirs));
    ASSERT_TRUE(SendAll(theirs, MakeRecord(RecordType::EV, 0)));
    ASSERT_TRUE(stream.StartOnConnection(std::move(ours)));
    ASSERT_TRUE(runs.WaitForRecords(1));
    stream.CloseServerStream();
    EXPECT_EQ(runs.runs.at(0).name, L"");
    EXPECT_EQ(runs.runs.at(0).index, -1);
}

}  // namespace
