// plenvar-record end to end: the real program against the simulator (and
// the real Router), each test in a network namespace of its own. What it
// records must be exactly what a client received in the same run.

#include "ObjectRecords.h"
#include "ProgramRun.h"
#include "RouterProcess.h"
#include "SmallDisk.h"
#include "TempFolder.h"
#include "WaitUntil.h"

#include "recording/FileNames.h"
#include "recording/RecordTime.h"
#include "recording/RecordingReader.h"
#include "recording/UtcTime.h"
#include "simulator/Replay.h"
#include "simulator/Simulator.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <thread>

namespace plenvar_test {
namespace {

using namespace std::chrono_literals;

class RecordProcess : public ProgramRun {
public:
    explicit RecordProcess(std::vector<std::string> arguments) : ProgramRun(PLENVAR_RECORD_PATH, std::move(arguments)) {}
};

std::unique_ptr<sim::Simulator> StartSimulator(sim::ObjectCatalog catalog = sim::ObjectCatalog::Default(),
                                               double rateScale = 1.0) {
    sim::SimulatorOptions options;
    options.log = [](const std::string&) {};
    options.catalog = std::move(catalog);
    options.rateScale = rateScale;
    auto simulator = std::make_unique<sim::Simulator>(options);
    EXPECT_TRUE(simulator->Start()) << simulator->LastError();
    return simulator;
}

ObjectBytes ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return ObjectBytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

int CountLines(const std::string& text, const std::string& containing) {
    std::istringstream lines(text);
    int count = 0;
    for (std::string line; std::getline(lines, line);) {
        count += line.find(containing) != std::string::npos ? 1 : 0;
    }
    return count;
}

recording::RecordingReader OpenRecording(const std::string& folder) {
    recording::RecordingReader reader;
    std::string error;
    EXPECT_TRUE(reader.Open(folder, error)) << error;
    return reader;
}

// Every object file of the recording is one unbroken run of the records
// the collector received for that object, byte for byte; returns how many
// objects hold records. A recording that was not closed in order may end in
// part of a record (a kill stops a write at any page), which the reader
// leaves out.
size_t ExpectEveryFileWithin(const recording::RecordingReader& reader, ObjectCollector& collector) {
    size_t withRecords = 0;
    const auto& objects = reader.GetManifest().objects;
    for (size_t i = 0; i < objects.size(); ++i) {
        ObjectBytes file = ReadFileBytes(reader.FilePath(i));
        if (!reader.GetManifest().complete) {
            file.resize(std::min(file.size(), static_cast<size_t>(objects[i].records * objects[i].type->recordSize)));
        }
        if (file.empty()) {
            continue;
        }
        ++withRecords;
        const std::wstring name(objects[i].name.begin(), objects[i].name.end());
        EXPECT_EQ(RunWithin(file, collector.Of(name), static_cast<size_t>(objects[i].type->recordSize)), "")
            << objects[i].name;
    }
    return withRecords;
}

struct Route {
    const char* name;
    bool viaRouter;
};

class RecordRoutes : public ::testing::TestWithParam<Route> {};

TEST_P(RecordRoutes, ARecordingHoldsExactlyTheRecordsAClientReceivedInTheSameRun) {
    auto simulator = StartSimulator();
    TempFolder folder("record_run");
    std::unique_ptr<ChildProcess> router;
    if (GetParam().viaRouter) {
        router = StartRouterProgram(ROUTER_PROGRAM, folder.Path());
        ASSERT_NE(router, nullptr);
        ASSERT_TRUE(WaitUntil([&] { return simulator->ClientCount() >= 1; }, 5s));
    }
    ObjectCollector collector;
    ASSERT_TRUE(collector.OpenAll(GetParam().viaRouter));
    ASSERT_TRUE(collector.WaitForRecords(50, 5s));

    const std::string dir = folder / "session";
    std::vector<std::string> arguments{"127.0.0.1", "--seconds", "10", "--out", dir};
    if (GetParam().viaRouter) {
        arguments.push_back("--router");
    }
    RecordProcess record(arguments);
    ASSERT_EQ(record.Finish(40s), 0) << record.Err();
    // The client goes on a little longer, so every recorded record has come.
    ASSERT_TRUE(collector.WaitForRecords(collector.Records() + 200, 5s));
    collector.Disconnect();

    const recording::RecordingReader reader = OpenRecording(dir);
    const recording::Manifest& manifest = reader.GetManifest();
    EXPECT_TRUE(manifest.complete);
    EXPECT_EQ(manifest.application, "zorlent-sim");
    EXPECT_EQ(manifest.viaRouter, GetParam().viaRouter);
    ASSERT_EQ(manifest.objects.size(), simulator->Catalog().Size());
    EXPECT_EQ(manifest.serverObjects.size(), simulator->Catalog().Size());
    EXPECT_EQ(ExpectEveryFileWithin(reader, collector), manifest.objects.size());
    for (const auto& object : manifest.objects) {
        if (object.type->type == protocol::RecordType::CSC) {
            // 62.5 records a second for 10 s.
            EXPECT_GT(object.records, 550u) << object.name;
            EXPECT_EQ(object.answers.samplingFrequency, 32000);
        }
    }
    // Piped: a plain status line once a second, then the summary.
    EXPECT_GE(CountLines(record.Out(), " records "), 9) << record.Out();
    EXPECT_EQ(record.Out().find('\x1b'), std::string::npos);
    EXPECT_NE(record.Out().find("closed in order in " + dir), std::string::npos) << record.Out();
}

INSTANTIATE_TEST_SUITE_P(Routes, RecordRoutes,
                         ::testing::Values(Route{"Direct", false}, Route{"ThroughTheRouter", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RecordProgram, InterruptAndTerminateCloseTheRecordingInOrder) {
    auto simulator = StartSimulator();
    TempFolder folder("record_signal");
    for (int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        const std::string dir = folder / std::to_string(signal);
        RecordProcess record({"127.0.0.1", "--open", "CSC1,Events", "--out", dir});
        ASSERT_TRUE(record.WaitForOutput(" records ", 10s)) << record.Err();
        record.Signal(signal);
        EXPECT_EQ(record.Finish(10s), 0) << record.Err();
        const recording::RecordingReader reader = OpenRecording(dir);
        EXPECT_TRUE(reader.GetManifest().complete);
        EXPECT_TRUE(reader.GetManifest().ended.has_value());
        ASSERT_EQ(reader.GetManifest().objects.size(), 2u);
        EXPECT_GT(reader.GetManifest().objects[0].records, 0u);
    }
    EXPECT_TRUE(WaitUntil([&] { return simulator->ClientCount() == 0; }, 5s));
}

TEST(RecordProgram, KilledMidRecordingLosesNothingThatWasFlushed) {
    auto simulator = StartSimulator();
    ObjectCollector collector;
    ASSERT_TRUE(collector.OpenAll(false));
    TempFolder folder("record_killed");
    RecordProcess record({"127.0.0.1", "--out", folder / "rec"});
    ASSERT_TRUE(record.WaitForOutput("00:00:03", 15s)) << record.Err();
    const uint64_t killedAt = recording::WallClockMicroseconds();
    record.Signal(SIGKILL);
    record.Finish(5s);
    ASSERT_TRUE(collector.WaitForRecords(collector.Records() + 200, 5s));

    const recording::RecordingReader reader = OpenRecording(folder / "rec");
    const recording::Manifest& manifest = reader.GetManifest();
    EXPECT_FALSE(manifest.complete);
    EXPECT_FALSE(manifest.ended.has_value());
    EXPECT_EQ(ExpectEveryFileWithin(reader, collector), manifest.objects.size());
    for (const auto& object : manifest.objects) {
        if (object.type->type == protocol::RecordType::CSC) {
            // Written at least once a second: what came more than 1.5 s
            // before the kill (the simulator stamps records with the wall
            // clock) is in the file.
            ASSERT_TRUE(object.lastTimestamp.has_value()) << object.name;
            EXPECT_GT(*object.lastTimestamp + 1500000, killedAt) << object.name;
        }
    }
    // The replay opens it too.
    sim::SimulatorOptions options;
    std::string error;
    std::vector<std::string> warnings;
    EXPECT_TRUE(sim::PrepareReplay({.folder = folder / "rec"}, options, error, warnings)) << error;
}

// The library's stream events are shown as the tap shows them; the stream
// comes back and its records go on into the same file.
TEST(RecordProgram, StreamEventsArePrintedAndTheRecordingGoesOn) {
    auto simulator = StartSimulator();
    TempFolder folder("record_stream_events");
    RecordProcess record({"127.0.0.1", "--open", "CSC1", "--out", folder / "rec"});
    ASSERT_TRUE(record.WaitForOutput(" records ", 10s)) << record.Err();
    simulator->DropDataConnections();
    ASSERT_TRUE(record.WaitForError("CscAcqEnt data stream restored", 10s)) << record.Err();
    EXPECT_TRUE(std::regex_search(record.Err(), std::regex(R"(plenvar-record: \d\d:\d\d:\d\d CscAcqEnt data stream lost: )"
                                                            R"(unknown\n)")))
        << record.Err();
    const uint64_t restoredAt = recording::WallClockMicroseconds();
    const std::string file = folder / "rec/CSC1.CscAcqEnt";
    EXPECT_TRUE(WaitUntil(
        [&] {
            const ObjectBytes bytes = ReadFileBytes(file);
            const size_t whole = bytes.size() / 1044 * 1044;  // a write may be under way
            return whole >= 1044 &&
                   recording::ReadTimestamp(protocol::RecordType::CSC, bytes.data() + whole - 1044) > restoredAt;
        },
        10s))
        << "no records after the stream was restored";
    record.Signal(SIGINT);
    EXPECT_EQ(record.Finish(10s), 0) << record.Err();
    EXPECT_TRUE(OpenRecording(folder / "rec").GetManifest().complete);
}

uint64_t BytesIn(const std::string& folder) {
    uint64_t total = 0;
    std::error_code code;
    for (const auto& entry : std::filesystem::directory_iterator(folder, code)) {
        if (entry.path().filename() != "session.json") {
            total += entry.file_size(code);
        }
    }
    return total;
}

TEST(RecordProgram, RecordReplayRecordGivesByteIdenticalObjectFiles) {
    TempFolder folder("record_round_trip");
    {
        auto simulator = StartSimulator();
        RecordProcess first({"127.0.0.1", "--seconds", "3", "--out", folder / "first"});
        ASSERT_EQ(first.Finish(30s), 0) << first.Err();
    }
    ProgramRun replay(ZORLENT_SIM_PATH, {"--replay", folder / "first"});
    ASSERT_TRUE(WaitUntil([] { return PortListens(protocol::kServerMessagePort); }, 5s)) << replay.Err();
    RecordProcess second({"127.0.0.1", "--out", folder / "second"});
    const uint64_t recorded = BytesIn(folder / "first");
    ASSERT_TRUE(WaitUntil([&] { return BytesIn(folder / "second") >= recorded; }, 20s));
    second.Signal(SIGINT);
    ASSERT_EQ(second.Finish(10s), 0) << second.Err();

    const recording::RecordingReader firstReader = OpenRecording(folder / "first");
    const recording::RecordingReader secondReader = OpenRecording(folder / "second");
    const auto& objects = firstReader.GetManifest().objects;
    ASSERT_EQ(secondReader.GetManifest().objects.size(), objects.size());
    for (size_t i = 0; i < objects.size(); ++i) {
        EXPECT_EQ(secondReader.GetManifest().objects[i].file, objects[i].file);
        EXPECT_EQ(ReadFileBytes(secondReader.FilePath(i)), ReadFileBytes(firstReader.FilePath(i))) << objects[i].name;
    }
    EXPECT_EQ(secondReader.GetManifest().application, firstReader.GetManifest().application);
    ASSERT_EQ(secondReader.GetManifest().serverObjects.size(), firstReader.GetManifest().serverObjects.size());
    EXPECT_EQ(secondReader.GetManifest().serverObjects[4].answers.adRange,
              firstReader.GetManifest().serverObjects[4].answers.adRange);
}

TEST(RecordProgram, RefusesAFolderItCannotUseAndBadCommandLines) {
    auto simulator = StartSimulator();
    TempFolder folder("record_refused");
    {
        RecordProcess first({"127.0.0.1", "--open", "CSC1", "--seconds", "1", "--out", folder / "taken"});
        ASSERT_EQ(first.Finish(20s), 0) << first.Err();
    }
    const ObjectBytes manifest = ReadFileBytes(folder / "taken/session.json");
    std::ofstream(folder / "a-file") << "x";
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"127.0.0.1", "--out", folder / "taken"}, 2, folder / "taken" + " already holds a recording"},
        {{"127.0.0.1", "--out", folder / "a-file/below"}, 2, "cannot create the folder " + folder / "a-file/below"},
        {{"127.0.0.1"}, 2, "--out"},
        {{"--out", folder / "x"}, 2, "HOST"},
        {{"127.0.0.1", "--open", "NoSuchThing", "--out", folder / "typo"}, 1, "no object named NoSuchThing"},
    };
    for (const Case& c : cases) {
        RecordProcess record(c.arguments);
        EXPECT_EQ(record.Finish(20s), c.status) << c.message;
        EXPECT_NE(record.Err().find(c.message), std::string::npos) << record.Err();
    }
    EXPECT_EQ(ReadFileBytes(folder / "taken/session.json"), manifest) << "never overwritten";
    RecordProcess help({"--help"});
    EXPECT_EQ(help.Finish(10s), 0);
    EXPECT_NE(help.Out().find("plenvar-record"), std::string::npos);
}

TEST(RecordProgram, ObjectsNamedWithCharactersAFileSystemRefusesAreRecordedUnderSafeNames) {
    sim::ObjectCatalog catalog;
    for (const auto& [name, type] : std::vector<std::pair<std::string, std::string>>{
             {"a/b", "CscAcqEnt"}, {"c:d*e?", "CscAcqEnt"}, {"CON", "EventAcqEnt"}, {"x|y <z>", "VTAcqEnt"}}) {
        ASSERT_TRUE(catalog.Add(name, type)) << name;
    }
    auto simulator = StartSimulator(catalog);
    ObjectCollector collector;
    ASSERT_TRUE(collector.OpenAll(false));
    TempFolder folder("record_names");
    RecordProcess record({"127.0.0.1", "--seconds", "2.5", "--out", folder / "rec"});
    ASSERT_EQ(record.Finish(20s), 0) << record.Err();
    ASSERT_TRUE(collector.WaitForRecords(collector.Records() + 20, 5s));

    const recording::RecordingReader reader = OpenRecording(folder / "rec");
    const auto& objects = reader.GetManifest().objects;
    ASSERT_EQ(objects.size(), 4u);
    const std::vector<std::string> files = {"a%2Fb.CscAcqEnt", "c%3Ad%2Ae%3F.CscAcqEnt", "%43ON.EventAcqEnt",
                                            "x%7Cy %3Cz%3E.VTAcqEnt"};
    for (size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ(objects[i].file, files[i]);
        EXPECT_TRUE(std::filesystem::exists(folder / "rec/" + files[i])) << files[i];
    }
    EXPECT_EQ(objects[0].name, "a/b");
    EXPECT_EQ(ExpectEveryFileWithin(reader, collector), 4u);
}

TEST(RecordProgram, AFullDiskStopsOnlyTheRecordingWithOneError) {
    TempFolder folder("record_full");
    const std::string disk = folder / "disk";
    std::string reason;
    if (!MountSmallDisk(disk, 600 * 1024, reason)) {
        GTEST_SKIP() << reason;
    }
    auto simulator = StartSimulator(sim::ObjectCatalog::Default(), 4.0);
    ObjectCollector collector;
    ASSERT_TRUE(collector.OpenAll(false));
    RecordProcess record({"127.0.0.1", "--out", disk + "/rec"});
    EXPECT_EQ(record.Finish(30s), 1) << record.Err();
    EXPECT_EQ(CountLines(record.Err(), "ERROR"), 1) << record.Err();
    EXPECT_NE(record.Err().find("disk full"), std::string::npos) << record.Err();
    EXPECT_NE(record.Out().find("stopped early"), std::string::npos) << record.Out();
    // The other client goes on receiving.
    const size_t before = collector.Records();
    EXPECT_TRUE(collector.WaitForRecords(before + 500, 5s));

    const recording::RecordingReader reader = OpenRecording(disk + "/rec");
    EXPECT_FALSE(reader.GetManifest().complete);
    EXPECT_GT(ExpectEveryFileWithin(reader, collector), 10u);
    for (size_t i = 0; i < reader.GetManifest().objects.size(); ++i) {
        const auto& object = reader.GetManifest().objects[i];
        EXPECT_EQ(ReadFileBytes(reader.FilePath(i)).size() % static_cast<size_t>(object.type->recordSize), 0u)
            << object.name;
    }
}

TEST(RecordProgram, ALostLinkIsReconnectedAndKeptAsAKnownGap) {
    auto simulator = StartSimulator();
    TempFolder folder("record_gap");
    RecordProcess record({"127.0.0.1", "--open", "CSC1", "--seconds", "9", "--out", folder / "rec"});
    ASSERT_TRUE(record.WaitForOutput("00:00:02", 10s)) << record.Err();
    // The server drops every connection for a second and a half.
    const auto outage = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - outage < 1500ms) {
        simulator->KillConnections();
        std::this_thread::sleep_for(20ms);
    }
    const uint64_t backAt = recording::WallClockMicroseconds();
    ASSERT_EQ(record.Finish(30s), 0) << record.Err();
    EXPECT_NE(record.Err().find("connected again"), std::string::npos) << record.Err();

    const recording::RecordingReader reader = OpenRecording(folder / "rec");
    const recording::Manifest& manifest = reader.GetManifest();
    EXPECT_TRUE(manifest.complete);
    ASSERT_GE(manifest.linkLosses.size(), 1u);
    for (const auto& loss : manifest.linkLosses) {
        EXPECT_TRUE(loss.end.has_value()) << loss.start;
    }
    // Records from before and after the outage, in order, and the missing
    // second and a half between them.
    const ObjectBytes file = ReadFileBytes(reader.FilePath(0));
    uint64_t previous = 0;
    uint64_t missing = 0;
    for (size_t at = 0; at < file.size(); at += 1044) {
        const uint64_t timestamp = recording::ReadTimestamp(protocol::RecordType::CSC, file.data() + at);
        EXPECT_GT(timestamp, previous);
        missing += previous != 0 ? (timestamp - previous) / 16000 - 1 : 0;
        previous = timestamp;
    }
    EXPECT_GE(missing, 1000000u / 16000) << "at least a second without records";
    EXPECT_GT(previous, backAt + 1000000) << "recorded on after the outage";
}

}  // namespace
}  // namespace plenvar_test
