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
    sample.unixTime = 1'800'000'000 + seconds;
    sample.upstreamHost = "acq-1";
    sample.upstreamConnected = true;
    sample.upstreamRecords = upstreamRecords;
    sample.upstreamBytes = upstreamRecords * 1044;
    router::ClientStatistics client;
    client.nodeName = "Node ID: 1001";
    client.address = "10.0.0.7";
    client.applicationName = "\"Sorter \"A\"\t\xE9\"";
    router::StreamStatistics used;
    used.typeName = "CscAcqEnt";
    used.objects = {"CSC1", "CSC2"};
    used.recordsSent = streamRecords;
    used.bytesSent = streamRecords * 1044;
    used.writes = streamRecords / 2;
    router::StreamStatistics unused;
    unused.typeName = "VTAcqEnt";
    client.streams = {used, unused};
    sample.clients = {client};
    return sample;
}

TEST(RouterStatisticsTest, RatesAreTheChangeBetweenSamplesOverTheTimeBetweenThem) {
    router::RouterStatistics statistics;
    const router::RouterReport first = statistics.Update(Sample(10, 1000, 400));
    EXPECT_EQ(first.upstreamRecordsPerSecond, 0);
    EXPECT_EQ(first.clients.at(0).streams.at(0).recordsPerSecond, 0);

    const router::RouterReport second = statistics.Update(Sample(12, 1500, 600));
    EXPECT_DOUBLE_EQ(second.upstreamRecordsPerSecond, 250);
    EXPECT_DOUBLE_EQ(second.upstreamBytesPerSecond, 250 * 1044);
    const router::StreamReport& stream = second.clients.at(0).streams.at(0);
    EXPECT_DOUBLE_EQ(stream.recordsPerSecond, 100);
    EXPECT_DOUBLE_EQ(stream.bytesPerSecond, 100 * 1044);
    EXPECT_DOUBLE_EQ(stream.writesPerSecond, 50);
    EXPECT_EQ(stream.recordsSent, 600u);

    // A new session (same address, new node) starts from zero, not from the
    // old session's totals.
    router::RouterSample renamed = Sample(13, 1600, 5);
    renamed.clients[0].nodeName = "Node ID: 1002";
    EXPECT_EQ(statistics.Update(renamed).clients.at(0).streams.at(0).recordsPerSecond, 0);
}

TEST(StatsFormatTest, TableShowsStreamsInUseAndJsonCarriesEveryField) {
    router::RouterStatistics statistics;
    statistics.Update(Sample(0, 0, 0));
    router::RouterSample later = Sample(1, 100, 64);
    later.streamsClosed = 2;
    later.clients[0].streams[0].closed = "overflow";
    later.clients[0].streams[0].queueBytes = 3 * 1024;
    later.clients[0].streams[0].queueHighWater = 9 * 1024;
    const router::RouterReport report = statistics.Update(later);

    const std::string table = router::FormatStatsTable(report);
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
    EXPECT_EQ(client["node"], "1001");
    EXPECT_EQ(client["application"], "Sorter \"A\"\t\u00e9");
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
    EXPECT_TRUE(client["streams"][1]["closed"].is_null());
}

TEST(StatsFormatTest, ReplacingAFileLeavesNoTemporaryBehindAndReportsAnUnwritablePlace) {
    const std::string dir = MakeLogDirectory("replace");
    const std::string path = dir + "/stats.json";
    std::string error;
    ASSERT_TRUE(router::ReplaceFileContents(path, "{\"a\": 1}\n", error)) << error;
    ASSERT_TRUE(router::ReplaceFileContents(path, "{}\n", error)) << error;
    EXPECT_EQ(ReadFile(path), "{}\n");
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
    EXPECT_FALSE(router::ReplaceFileContents(dir + "/missing/stats.json", "{}", error));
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
        ASSERT_EQ(line, "Router: listening on port 26200");
        // Every rewrite read while the test runs must be a whole document.
        mReader = std::thread([this] { ReadEveryRewrite(); });
    }
    void TearDown() override {
        mStopReading = true;
        if (mReader.joinable()) {
            mReader.join();
        }
    }

    void ReadEveryRewrite() {
        while (!mStopReading) {
            const std::string text = ReadFile(mJsonPath);
            if (!text.empty()) {
                const nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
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
                json = nlohmann::json::parse(ReadFile(mJsonPath), nullptr, false);
                return !json.is_discarded() && json["upstream"]["connected"] == true;
            },
            5s, 20ms);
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
    ASSERT_TRUE(first.WaitForBytes("TTScAcqEnt", 304 * 5));
    ASSERT_TRUE(second.WaitForBytes("CscAcqEnt", 1044 * 5));
    std::this_thread::sleep_for(500ms);
    const nlohmann::json flowing = Latest();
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
        EXPECT_GE((*stream)["queue_high_water"].get<size_t>(), expected.recordSize);
        EXPECT_TRUE((*stream)["closed"].is_null());
    }
    EXPECT_GE(settled["upstream"]["records"].get<uint64_t>(),
              (first.BytesOf("CscAcqEnt").size() / 1044) + first.BytesOf("TTScAcqEnt").size() / 304);
    EXPECT_EQ(settled["streams_closed"], 0);

    EXPECT_GT(mReads.load(), 10);
    EXPECT_EQ(mBadReads.load(), 0);
}

TEST_F(ProgramStatisticsTest, TheLastTableIsPrintedAtShutdown) {
    StartRouter("600");
    Downstream client;
    ASSERT_TRUE(client.Connect());
    client.Client().SetApplicationName(L"table-reader");
    ASSERT_TRUE(client.Client().OpenStream(L"CSC2"));
    ASSERT_TRUE(client.WaitForRecords(5, 5s));
    std::this_thread::sleep_for(500ms);
    ASSERT_EQ(kill(mRouter->Pid(), SIGTERM), 0);
    std::vector<std::string> lines;
    std::string line;
    while (mRouter->ReadLine(line, 5s) && line != "Router: stopped") {
        lines.push_back(line);
    }
    EXPECT_EQ(line, "Router: stopped");
    EXPECT_EQ(mRouter->WaitForExit(5s), 0);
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
