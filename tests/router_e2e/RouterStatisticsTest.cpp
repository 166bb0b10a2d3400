// The router's statistics: rates from two samples, the table and JSON
// texts, and the figures of a running Router against what its clients
// received.

#include "WaitUntil.h"
#include "ChildProcess.h"
#include "RouterCore.h"
#include "RouterE2eSupport.h"
#include "RouterStatistics.h"
#include "StatsFormat.h"
#include "StatsReporter.h"
#include "simulator/Simulator.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <thread>

namespace plenvar_test {
namespace {

using namespace std::chrono_literals;

router::RouterSample Sample(double seconds, uint64_t upstreamRecords, uint64_t streamRecords) {
    router::RouterSample sample;
    sample.monotonicSeconds = seconds;
    // Wall-clock time is a fixed base plus the monotonic seconds, so Sample(1, …) gives
    // 1'800'000'001 in the JSON.
    sample.unixTime = 1'800'000'000 + seconds;
    sample.upstreamHost = "acq-1";
    sample.upstreamConnected = true;
    sample.upstreamRecords = upstreamRecords;
    // Bytes are records times 1044, so each byte rate is 1044 times its record rate.
    sample.upstreamBytes = upstreamRecords * 1044;
    router::ClientStatistics client;
    client.nodeName = "Node ID: 1001";
    client.address = "10.0.0.7";
    // Holds quotes, a tab and the Latin-1 byte 0xE9 to exercise escaping.
    client.applicationName = "\"Sorter \"A\"\t\xE9\"";
    router::StreamStatistics used;
    used.typeName = "CscAcqEnt";
    used.objects = {"CSC1", "CSC2"};
    used.recordsSent = streamRecords;
    used.bytesSent = streamRecords * 1044;
    used.writes = streamRecords / 2;
    // A stream with all counters zero, which the table is expected to leave out.
    router::StreamStatistics unused;
    unused.typeName = "VTAcqEnt";
    client.streams = {used, unused};
    sample.clients = {client};
    return sample;
}

TEST(RouterStatisticsTest, RatesAreTheChangeBetweenSamplesOverTheTimeBetweenThem) {
    router::RouterStatistics statistics;
    const router::RouterReport first = statistics.Update(Sample(10, 1000, 400));
    // With only one sample there is no earlier figure, so every rate is 0.
    EXPECT_EQ(first.upstreamRecordsPerSecond, 0);
    EXPECT_EQ(first.clients.at(0).streams.at(0).recordsPerSecond, 0);

    const router::RouterReport second = statistics.Update(Sample(12, 1500, 600));
    // (1500 − 1000) records over (12 − 10) s gives 250.
    EXPECT_DOUBLE_EQ(second.upstreamRecordsPerSecond, 250);
    EXPECT_DOUBLE_EQ(second.upstreamBytesPerSecond, 250 * 1044);
    const router::StreamReport& stream = second.clients.at(0).streams.at(0);
    EXPECT_DOUBLE_EQ(stream.recordsPerSecond, 100);
    EXPECT_DOUBLE_EQ(stream.bytesPerSecond, 100 * 1044);
    // Writes go from 400 / 2 = 200 to 600 / 2 = 300, so 100 over 2 s gives 50; records give (600 −
    // 400) / 2 = 100.
    EXPECT_DOUBLE_EQ(stream.writesPerSecond, 50);
    EXPECT_EQ(stream.recordsSent, 600u);

    // A new session (same address, new node) starts from zero, not from the
    // old session's totals.
    router::RouterSample renamed = Sample(13, 1600, 5);
    renamed.clients[0].nodeName = "Node ID: 1002";
    // The stream total dropped from 600 to 5 under a new node name; the rate is 0, not a negative
    // number.
    EXPECT_EQ(statistics.Update(renamed).clients.at(0).streams.at(0).recordsPerSecond, 0);
}

TEST(StatsFormatTest, TableShowsStreamsInUseAndJsonCarriesEveryField) {
    router::RouterStatistics statistics;
    statistics.Update(Sample(0, 0, 0));
    router::RouterSample later = Sample(1, 100, 64);
    later.streamsClosed = 2;
    later.clients[0].streams[0].closed = "overflow";
    later.clients[0].streams[0].queueBytes = 3 * 1024;
    // Queue figures are set in bytes; the JSON is expected to carry them unchanged.
    later.clients[0].streams[0].queueHighWater = 9 * 1024;
    const router::RouterReport report = statistics.Update(later);

    const std::string table = router::FormatStatsTable(report);
    // 100 records over 1 s between the two samples gives the 100.0 rec/s shown.
    EXPECT_NE(table.find("upstream acq-1 connected  100.0 rec/s"), std::string::npos) << table;
    EXPECT_NE(table.find("closed 2"), std::string::npos) << table;
    EXPECT_NE(table.find("CscAcqEnt"), std::string::npos) << table;
    EXPECT_NE(table.find("CSC1,CSC2"), std::string::npos) << table;
    EXPECT_NE(table.find("overflow"), std::string::npos) << table;
    EXPECT_EQ(table.find("VTAcqEnt"), std::string::npos) << "an unused stream is left out\n" << table;

    const nlohmann::json json = nlohmann::json::parse(router::FormatStatsJson(report));
    EXPECT_DOUBLE_EQ(json["time"].get<double>(), 1'800'000'001.0);
    EXPECT_EQ(json["upstream"]["host"], "acq-1");
    EXPECT_EQ(json["upstream"]["connected"], true);
    EXPECT_DOUBLE_EQ(json["upstream"]["records_per_s"].get<double>(), 100);
    EXPECT_DOUBLE_EQ(json["upstream"]["bytes_per_s"].get<double>(), 104400);
    EXPECT_EQ(json["streams_closed"], 2);
    const auto& client = json["clients"].at(0);
    EXPECT_EQ(client["address"], "10.0.0.7");
    // The table shows the node without its "Node ID: " prefix.
    EXPECT_EQ(client["node"], "1001");
    // Quotes and Latin-1 letters kept, control characters escaped.
    EXPECT_EQ(client["application"], "Sorter \"A\"\\x09\u00e9");
    ASSERT_EQ(client["streams"].size(), 2u);
    const auto& used = client["streams"][0];
    EXPECT_EQ(used["type"], "CscAcqEnt");
    EXPECT_EQ(used["objects"], nlohmann::json({"CSC1", "CSC2"}));
    EXPECT_EQ(used["records_sent"], 64);
    EXPECT_EQ(used["bytes_sent"], 64 * 1044);
    EXPECT_DOUBLE_EQ(used["records_per_s"].get<double>(), 64);
    EXPECT_EQ(used["queue_bytes"], 3 * 1024);
    EXPECT_EQ(used["queue_high_water"], 9 * 1024);
    EXPECT_EQ(used["closed"], "overflow");
    // The unused stream is still listed in the JSON, with a null closed reason.
    EXPECT_TRUE(client["streams"][1]["closed"].is_null());
}

// The recorder is one more row: its folder (UTF-8 on disk) and state beside
// its counters, escaped like any other text, and not counted as a client.
TEST(StatsFormatTest, TheRecorderRowShowsItsFolderAndStateAndIsNoClient) {
    router::RouterSample sample = Sample(1, 100, 64);
    router::ClientStatistics recorder;
    recorder.nodeName = "recorder";
    recorder.address = "local";
    recorder.applicationName = "recorder";
    router::StreamStatistics all;
    all.typeName = "all";
    all.objects = {"CSC1"};
    all.recordsSent = 12;
    recorder.streams = {all};
    recorder.recorder = router::RecorderStatistics{"/data/s\xC3\xA9" "ance", router::RecorderState::Stopped,
                                                   "disk full writing \x1B[2J.CscAcqEnt", 10, 10440};
    sample.clients.push_back(recorder);
    router::RouterStatistics statistics;
    const router::RouterReport report = statistics.Update(sample);
    // The recorder row counts toward the stream count but not the client count.
    EXPECT_EQ(report.ClientCount(), 1u);
    EXPECT_EQ(report.StreamCount(), 2u);

    const std::string table = router::FormatStatsTable(report);
    EXPECT_NE(table.find("clients 1  streams 2"), std::string::npos) << table;
    // 10440 bytes are shown as 0.010 MB; the folder shows é as \xE9 in the table.
    EXPECT_NE(table.find("recorder /data/s\\xE9ance: stopped: disk full writing \\x1B[2J.CscAcqEnt; 10 records, "
                         "0.010 MB written\n"),
              std::string::npos)
        << table;

    const nlohmann::json json = nlohmann::json::parse(router::FormatStatsJson(report));
    EXPECT_FALSE(json["clients"].at(0).contains("recording"));
    const auto& recording = json["clients"].at(1)["recording"];
    // JSON keeps the UTF-8 folder as a real é.
    EXPECT_EQ(recording["folder"], "/data/s\u00e9ance");
    EXPECT_EQ(recording["state"], "stopped");
    EXPECT_EQ(recording["reason"], "disk full writing \\x1B[2J.CscAcqEnt");
    EXPECT_EQ(recording["records_written"], 10);
    EXPECT_EQ(recording["bytes_written"], 10440);
    EXPECT_EQ(json["clients"].at(1)["streams"].at(0)["records_sent"], 12);
}

// Every text a client chose, as it may arrive: terminal controls (7-bit and
// the C1 CSI byte), forged line ends, and more bytes than a screen holds.
router::RouterSample HostileSample() {
    router::RouterSample sample = Sample(1, 100, 64);
    router::ClientStatistics& client = sample.clients[0];
    // Escape sequences, a bell, CR and LF forging another row, then 300 letters to pass the
    // display limit.
    client.applicationName = "\x1b[2J\x1b]0;owned\x07\nnode   forged row\r\n" + std::string(300, 'a');
    // 0x9B is the C1 control byte and 0x7F is DEL; both have to be escaped.
    client.computerName = "pc\x9b" "31m\x1b[1A\x7f";
    client.address = "\x1b[2J10.0.0.7\n";
    // A 500-letter object name with leading line ends, and one name holding the Latin-1 byte 0xE9.
    client.streams[0].objects = {"CSC1\x1b[31m", "\n\r" + std::string(500, 'o'), "CSC\xe9"};
    return sample;
}

// True when a text could steer a terminal or break a line: a C0 or C1
// control character or DEL (Latin-1, one byte per character).
bool HasControl(const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || (byte >= 0x7F && byte <= 0x9F);
    });
}

TEST(StatsFormatTest, ClientTextsAreEscapedAndCutInTheTableAndTheJson) {
    router::RouterStatistics statistics;
    const router::RouterReport report = statistics.Update(HostileSample());

    const std::string table = router::FormatStatsTable(report);
    // Nothing but printable ASCII and the line ends of its own rows: a header,
    // the column titles and the one stream in use.
    EXPECT_TRUE(std::all_of(table.begin(), table.end(), [](char c) { return c == '\n' || (c >= 0x20 && c < 0x7F); }))
        << table;
    // Exactly three line ends: header, column titles and one stream row, so none of the injected
    // line ends got through.
    EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), 3) << table;
    // "forged" lies past the injected line end; finding it nowhere shows the cut removed it.
    EXPECT_EQ(table.find("forged"), std::string::npos) << table;
    EXPECT_NE(table.find("\\x1B[2J"), std::string::npos) << table;

    const nlohmann::json json = nlohmann::json::parse(router::FormatStatsJson(report));
    const auto& client = json["clients"].at(0);
    const auto& stream = client["streams"].at(0);
    std::vector<std::string> texts = {client["application"], client["computer"], client["address"]};
    for (const auto& object : stream["objects"]) {
        texts.push_back(object);
    }
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(HasControl(text));
        // UTF-8 from the reader: the Latin-1 letter is two bytes.
        EXPECT_LE(text.size(), router::RouterStatistics::kMaxShownBytes + 32);
    }
    // The application text starts with the escaped controls in order, the newline as \x0A.
    EXPECT_EQ(client["application"].get<std::string>().rfind("\\x1B[2J\\x1B]0;owned\\x07\\x0Anode", 0), 0u);
    // Text past the limit is replaced by a note of how many bytes were left out.
    EXPECT_NE(client["application"].get<std::string>().find(" more bytes)"), std::string::npos);
    EXPECT_EQ(client["computer"], "pc\\x9B31m\\x1B[1A\\x7F");
    EXPECT_EQ(stream["objects"][0], "CSC1\\x1B[31m");
    // The Latin-1 byte arrives in the JSON as é, not as an escape.
    EXPECT_EQ(stream["objects"][2], "CSC\u00e9");
}

// One client with far more streams and objects than anyone reads, all with
// long names: the document and the table stay small, and say how much they
// left out.
TEST(StatsFormatTest, DocumentAndTableStayBoundedWhateverClientsSend) {
    constexpr size_t kStreams = 20;
    constexpr size_t kObjects = 600;
    router::RouterSample sample = Sample(1, 100, 64);
    router::ClientStatistics& client = sample.clients[0];
    // 100000 bytes per application name; with 20 streams of 600 names of about 1000 bytes, three
    // clients send about 36 MB of names.
    client.applicationName = std::string(100000, 'a');
    router::StreamStatistics stream;
    stream.typeName = "CscAcqEnt";
    for (size_t i = 0; i < kObjects; ++i) {
        stream.objects.push_back(std::to_string(i) + std::string(1000, 'n'));
    }
    client.streams.assign(kStreams, stream);
    sample.clients.assign(3, client);
    router::RouterStatistics statistics;
    const router::RouterReport report = statistics.Update(sample);

    const std::string document = router::FormatStatsJson(report);
    const nlohmann::json json = nlohmann::json::parse(document);
    // Names, their escapes and the fixed fields of each listed stream.
    constexpr size_t kPerStream = router::RouterStatistics::kMaxObjectsListed *
                                      (router::RouterStatistics::kMaxShownBytes + 32) + 1024;
    // Three clients, each at most kMaxStreamsListed listed streams of kPerStream bytes plus 1024
    // for the client's own fields.
    EXPECT_LT(document.size(), 3 * (router::RouterStatistics::kMaxStreamsListed * kPerStream + 1024));
    EXPECT_LT(document.size(), 1'000'000u);  // about 36 MB of names went in
    for (const auto& shown : json["clients"]) {
        EXPECT_EQ(shown["streams"].size(), router::RouterStatistics::kMaxStreamsListed);
        // Each client reports how many streams it left out.
        EXPECT_EQ(shown["streams_more"], kStreams - router::RouterStatistics::kMaxStreamsListed);
        const auto& first = shown["streams"][0];
        EXPECT_EQ(first["objects"].size(), router::RouterStatistics::kMaxObjectsListed);
        EXPECT_EQ(first["objects_more"], kObjects - router::RouterStatistics::kMaxObjectsListed);
        // Objects keep their order: the second listed name starts with "1".
        EXPECT_EQ(first["objects"][1].get<std::string>().rfind("1nnn", 0), 0u);
    }

    const std::string table = router::FormatStatsTable(report);
    // Two header lines and twelve lines per client, whatever the number of streams and objects.
    EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), 2 + 3 * 12) << table.substr(0, 2000);
    EXPECT_LT(table.size(), 200u * (2 + 3 * 12));
    // The " (+536 more)" suffix is 12 characters long and ends exactly at the 200-character width.
    EXPECT_EQ(router::ObjectsField(report.clients[0].streams[0], 200).find(" (+536 more)"), 200u - 12);
}

TEST(StatsReporterTest, ReportsKeepOneScheduleHoweverLongEachTakes) {
    using Clock = router::StatsReporter::Clock;
    // A zero time point, so every case is an offset in milliseconds from it.
    const Clock::time_point start{};
    struct Case {
        int dueMs, nowMs, expectedMs;
    };
    // Interval 1000 ms; the report due at dueMs ended at nowMs.
    const Case cases[] = {
        {1000, 1010, 2000},  // a quick report: the next slot
        {1000, 1999, 2000},
        {1000, 2000, 3000},  // ended on the next slot: that one has passed
        {1000, 3500, 4000},  // overran two slots: they are skipped
        {1000, 900, 2000},   // woken early (the clock's grain): still the next slot
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.dueMs) + " " + std::to_string(c.nowMs));
        // The expected times are the first slot due + k × 1000 ms, k at least 1, that lies after
        // now: 2000 ends at 3000, 3500 skips to 4000, and 900 still gives 2000.
        const Clock::time_point next = router::StatsReporter::NextReportTime(
            start + std::chrono::milliseconds(c.dueMs), 1000ms, start + std::chrono::milliseconds(c.nowMs));
        EXPECT_EQ(next - start, std::chrono::milliseconds(c.expectedMs));
    }
}

TEST(StatsFormatTest, ReplacingAFileLeavesNoTemporaryBehindAndReportsAnUnwritablePlace) {
    const std::string dir = MakeLogDirectory("replace");
    const std::string path = dir + "/stats.json";
    std::string error;
    ASSERT_TRUE(router::ReplaceFileContents(path, "{\"a\": 1}\n", error)) << error;
    ASSERT_TRUE(router::ReplaceFileContents(path, "{}\n", error)) << error;
    EXPECT_EQ(ReadFile(path), "{}\n");
    // A successful replace leaves no ".tmp" file beside the target.
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
    EXPECT_FALSE(router::ReplaceFileContents(dir + "/missing/stats.json", "{}", error));
    // A directory that does not exist makes the call fail with an error naming the path.
    EXPECT_NE(error.find("missing/stats.json"), std::string::npos) << error;
}

// The Router program between the simulator in this process and two
// clients (the library allows one router or client set per process), with
// its JSON file rewritten five times a second.
class ProgramStatisticsTest : public ::testing::Test {
protected:
    void StartRouter(const std::string& statsSeconds) {
        sim::SimulatorOptions options;
        options.log = [](const std::string&) {};
        // Passed to the simulator as its rate scale, so the records arrive at the rate this test
        // needs.
        options.rateScale = 4;
        mSimulator = std::make_unique<sim::Simulator>(options);
        ASSERT_TRUE(mSimulator->Start()) << mSimulator->LastError();
        const std::string dir = MakeLogDirectory("statistics");
        mJsonPath = dir + "/stats.json";
        mRouter = std::make_unique<ChildProcess>(std::vector<std::string>{
            ROUTER_PROGRAM, "--headless", "--connect", "127.0.0.1", "--log-dir", dir, "--stats", statsSeconds,
            "--stats-json", mJsonPath});
        ASSERT_TRUE(mRouter->Started());
        std::string line;
        ASSERT_TRUE(mRouter->ReadLine(line, 10s));
        // The first line on standard output has to be exactly this listening message, so the
        // router is ready before the clients connect.
        ASSERT_EQ(line, "Router: listening on port 26200");
        // Every rewrite read while the test runs must be a whole document.
        mReader = std::thread([this] { ReadEveryRewrite(); });
    }
    void TearDown() override {
        // The reader thread watches this atomic flag and stops; join waits until it has finished
        // its last read.
        mStopReading = true;
        if (mReader.joinable()) {
            mReader.join();
        }
    }

    void ReadEveryRewrite() {
        while (!mStopReading) {
            const std::string text = ReadFile(mJsonPath);
            // An empty read is skipped, since the file may not exist yet.
            if (!text.empty()) {
                const nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
                // A read that fails to parse or lacks either top-level key counts as bad, which
                // would mean a partial rewrite was seen.
                if (json.is_discarded() || !json.contains("clients") || !json.contains("upstream")) {
                    mBadReads++;
                }
                mReads++;
            }
            std::this_thread::sleep_for(2ms);
        }
    }

    // The latest document with the upstream link up.
    nlohmann::json Latest() {
        nlohmann::json json;
        WaitUntil(
            [&] {
                // Parsing without exceptions gives a discarded value for a partial or missing
                // file, and the wait just tries again 20 ms later.
                json = nlohmann::json::parse(ReadFile(mJsonPath), nullptr, false);
                return !json.is_discarded() && json["upstream"]["connected"] == true;
            },
            5s, 20ms);
        // After 5 s it returns the last parse, which may be discarded or show the link down.
        return json;
    }

    std::unique_ptr<sim::Simulator> mSimulator;
    std::unique_ptr<ChildProcess> mRouter;
    std::string mJsonPath;
    std::thread mReader;
    std::atomic<bool> mStopReading{false};
    std::atomic<int> mReads{0};
    std::atomic<int> mBadReads{0};
};

// Returns the first stream of the given type from a client with that application name, or nullptr
// when none matches.
const nlohmann::json* FindStream(const nlohmann::json& document, const std::string& application,
                                 const std::string& type) {
    for (const auto& client : document["clients"]) {
        for (const auto& stream : client["streams"]) {
            if (client["application"] == application && stream["type"] == type) {
                return &stream;
            }
        }
    }
    return nullptr;
}

TEST_F(ProgramStatisticsTest, FiguresMatchWhatEachClientReceivedAndEveryRewriteIsWhole) {
    StartRouter("0.2");
    Downstream first;
    Downstream second;
    ASSERT_TRUE(first.Connect());
    ASSERT_TRUE(second.Connect());
    first.Client().SetApplicationName(L"first");
    second.Client().SetApplicationName(L"second");
    ASSERT_TRUE(first.Client().OpenStream(L"CSC1"));
    ASSERT_TRUE(first.Client().OpenStream(L"TT1"));
    ASSERT_TRUE(second.Client().OpenStream(L"CSC1"));
    // Five records each: 304 and 1044 bytes are the record sizes used below.
    ASSERT_TRUE(first.WaitForBytes("TTScAcqEnt", 304 * 5));
    ASSERT_TRUE(second.WaitForBytes("CscAcqEnt", 1044 * 5));
    // Rates are per refresh, and a loaded machine may deliver nothing in
    // one: wait for a document in which the records flow.
    nlohmann::json flowing;
    const auto rate = [](const nlohmann::json* part) {
        // A missing or non-object part counts as rate 0, so the wait keeps polling instead of
        // failing.
        return part != nullptr && part->is_object() ? part->value("records_per_s", 0.0) : 0.0;
    };
    WaitUntil(
        [&] {
            flowing = Latest();
            return flowing.is_object() && flowing.contains("upstream") && rate(&flowing["upstream"]) > 0 &&
                   rate(FindStream(flowing, "first", "CscAcqEnt")) > 0;
        },
        10s, 50ms);
    EXPECT_EQ(flowing["upstream"]["host"], "127.0.0.1");
    EXPECT_GT(flowing["upstream"]["records_per_s"].get<double>(), 0);
    ASSERT_EQ(flowing["clients"].size(), 2u);
    const auto* open = FindStream(flowing, "first", "CscAcqEnt");
    ASSERT_NE(open, nullptr);
    EXPECT_EQ((*open)["objects"], nlohmann::json({"CSC1"}));
    EXPECT_GT((*open)["records_per_s"].get<double>(), 0);

    // Once the objects are closed nothing more comes: within one refresh the
    // totals agree to the byte with what the clients got.
    for (Downstream* client : {&first, &second}) {
        client->Client().CloseStream(L"CSC1");
    }
    first.Client().CloseStream(L"TT1");
    // 700 ms covers more than three refreshes at 0.2 s, so the document read next is written after
    // the last delivery.
    std::this_thread::sleep_for(700ms);
    const nlohmann::json settled = Latest();
    struct Expected {
        Downstream* client;
        std::string application, type;
        size_t recordSize;
    };
    for (const Expected& expected : {Expected{&first, "first", "CscAcqEnt", 1044},
                                     Expected{&first, "first", "TTScAcqEnt", 304},
                                     Expected{&second, "second", "CscAcqEnt", 1044}}) {
        SCOPED_TRACE(expected.application + " " + expected.type);
        const auto* stream = FindStream(settled, expected.application, expected.type);
        ASSERT_NE(stream, nullptr);
        const size_t received = expected.client->BytesOf(expected.type).size();
        EXPECT_EQ((*stream)["bytes_sent"], received);
        EXPECT_EQ((*stream)["records_sent"], received / expected.recordSize);
        EXPECT_EQ((*stream)["queue_bytes"], 0);
        // The queue held at least one record at some point.
        EXPECT_GE((*stream)["queue_high_water"].get<size_t>(), expected.recordSize);
        EXPECT_TRUE((*stream)["closed"].is_null());
    }
    // Upstream records cover at least everything `first` received, since the upstream count also
    // includes records of objects no client kept.
    EXPECT_GE(settled["upstream"]["records"].get<uint64_t>(),
              (first.BytesOf("CscAcqEnt").size() / 1044) + first.BytesOf("TTScAcqEnt").size() / 304);
    EXPECT_EQ(settled["streams_closed"], 0);

    // More than 10 whole rewrites were read, and every one parsed.
    EXPECT_GT(mReads.load(), 10);
    EXPECT_EQ(mBadReads.load(), 0);
}

TEST_F(ProgramStatisticsTest, TheLastTableIsPrintedAtShutdown) {
    // A 600 s interval means no periodic table is printed during the test.
    StartRouter("600");
    Downstream client;
    ASSERT_TRUE(client.Connect());
    client.Client().SetApplicationName(L"table-reader");
    ASSERT_TRUE(client.Client().OpenStream(L"CSC2"));
    ASSERT_TRUE(client.WaitForRecords(5, 5s));
    std::this_thread::sleep_for(500ms);
    // SIGTERM sent directly to the child starts its normal shutdown.
    ASSERT_EQ(kill(mRouter->Pid(), SIGTERM), 0);
    std::vector<std::string> lines;
    std::string line;
    // Collects every output line up to "Router: stopped"; a 5 s silence ends the loop early and
    // fails the check below.
    while (mRouter->ReadLine(line, 5s) && line != "Router: stopped") {
        lines.push_back(line);
    }
    EXPECT_EQ(line, "Router: stopped");
    EXPECT_EQ(mRouter->WaitForExit(5s), 0);
    // Counts the lines that contain both texts.
    auto has = [&](const std::string& a, const std::string& b) {
        return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.find(a) != std::string::npos && l.find(b) != std::string::npos;
        });
    };
    // Far from the first interval, the one table is the one at shutdown.
    EXPECT_EQ(has("upstream 127.0.0.1 connected", "clients 1  streams 6  closed 0"), 1);
    EXPECT_EQ(has("node", "queue KiB"), 1);
    EXPECT_EQ(has("table-reader", "CscAcqEnt"), 1);
    EXPECT_EQ(has("table-reader", "CSC2"), 1);
}

}  // namespace
}  // namespace plenvar_test
