// plenvar-record and Router --record end to end: the real programs against
// the simulator (and the real Router), each test in a network namespace of
// its own. What they record must be exactly what a client received in the
// same run.

#include "ObjectRecords.h"
#include "ProgramRun.h"
#include "RouterProcess.h"
#include "SmallDisk.h"
#include "TempFolder.h"
#include "WaitUntil.h"

#include "recording/FileNames.h"
#include "recording/Manifest.h"
#include "recording/RecordTime.h"
#include "recording/RecordingReader.h"
#include "recording/UtcTime.h"
#include "simulator/Replay.h"
#include "simulator/Simulator.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <thread>

namespace plenvar_test {
namespace {

using namespace std::chrono_literals;

// Runs the program at the build-defined PLENVAR_RECORD_PATH with the given command line;
// ProgramRun provides Finish, Signal and the captured output.
class RecordProcess : public ProgramRun {
public:
    explicit RecordProcess(std::vector<std::string> arguments) : ProgramRun(PLENVAR_RECORD_PATH, std::move(arguments)) {}
};

// The simulator's log is thrown away and its port is left as SimulatorOptions sets it, while the
// programs under test are given only the host 127.0.0.1. A failed Start is reported with EXPECT,
// so the caller still gets the simulator and goes on.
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
    // The extra parentheses make this a variable definition rather than a function declaration. A
    // file that cannot be opened reads as zero bytes, the same as an empty file.
    return ObjectBytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Each line counts at most once, however often `containing` appears in it: "a records b
// records\nc" searched for " records " gives 1.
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
    // A failed Open is reported, but the reader is still returned, and the caller's checks run on
    // it.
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
        // The file is cut to the records the manifest counts: 10 CSC records of 1044 bytes keep
        // 10440 bytes and drop whatever follows them.
        if (!reader.GetManifest().complete) {
            file.resize(std::min(file.size(), static_cast<size_t>(objects[i].records * objects[i].type->recordSize)));
        }
        // Objects without records are skipped and not counted, so a caller that compares the
        // result with the object count is asking that every object got records.
        if (file.empty()) {
            continue;
        }
        ++withRecords;
        // The collector keys its bytes by wide names; each byte of the name becomes one wide
        // character.
        const std::wstring name(objects[i].name.begin(), objects[i].name.end());
        // An empty string is the passing result. The file is the first argument, so the file's
        // records are checked against what the collector received.
        EXPECT_EQ(RunWithin(file, collector.Of(name), static_cast<size_t>(objects[i].type->recordSize)), "")
            << objects[i].name;
    }
    return withRecords;
}

// Either the recorder goes straight to the simulator, or it goes through a Router program started
// for the test.
struct Route {
    const char* name;
    bool viaRouter;
};

// What the test listing shows for the parameter.
void PrintTo(const Route& route, std::ostream* out) { *out << route.name; }

class RecordRoutes : public ::testing::TestWithParam<Route> {};

// With the Router, the test first waits until it shows up as the simulator's client. Waiting for
// 50 records makes sure the client is receiving before the recorder starts. The recorder has to
// stop by itself after --seconds 10 and exit with status 0 within 40 s.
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
    // Piped output must not contain a single escape character.
    EXPECT_EQ(record.Out().find('\x1b'), std::string::npos);
    EXPECT_NE(record.Out().find("closed in order in " + dir), std::string::npos) << record.Out();
}

// The lambda names each instance after Route::name, so the runs are listed with Direct and
// ThroughTheRouter as their last part.
INSTANTIATE_TEST_SUITE_P(Routes, RecordRoutes,
                         ::testing::Values(Route{"Direct", false}, Route{"ThroughTheRouter", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RecordProgram, InterruptAndTerminateCloseTheRecordingInOrder) {
    auto simulator = StartSimulator();
    TempFolder folder("record_signal");
    // Each signal gets a folder of its own, named by the signal's number, so the second run never
    // meets the first run's recording; a folder that already holds a recording is refused.
    for (int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        const std::string dir = folder / std::to_string(signal);
        RecordProcess record({"127.0.0.1", "--open", "CSC1,Events", "--out", dir});
        // The first status line shows that the recorder is connected and recording before the
        // signal is sent.
        ASSERT_TRUE(record.WaitForOutput(" records ", 10s)) << record.Err();
        record.Signal(signal);
        EXPECT_EQ(record.Finish(10s), 0) << record.Err();
        const recording::RecordingReader reader = OpenRecording(dir);
        EXPECT_TRUE(reader.GetManifest().complete);
        EXPECT_TRUE(reader.GetManifest().ended.has_value());
        ASSERT_EQ(reader.GetManifest().objects.size(), 2u);
        EXPECT_GT(reader.GetManifest().objects[0].records, 0u);
    }
    // The simulator has no clients left once both recorders have gone.
    EXPECT_TRUE(WaitUntil([&] { return simulator->ClientCount() == 0; }, 5s));
}

TEST(RecordProgram, KilledMidRecordingLosesNothingThatWasFlushed) {
    auto simulator = StartSimulator();
    ObjectCollector collector;
    ASSERT_TRUE(collector.OpenAll(false));
    TempFolder folder("record_killed");
    RecordProcess record({"127.0.0.1", "--out", folder / "rec"});
    // The recorder is left to run until this text shows in its output before it is killed.
    ASSERT_TRUE(record.WaitForOutput("00:00:03", 15s)) << record.Err();
    // Read before SIGKILL, so the value is no later than the kill itself.
    const uint64_t killedAt = recording::WallClockMicroseconds();
    record.Signal(SIGKILL);
    // The status of the killed process is not checked; the test only waits for it to end.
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
            // Timestamps and killedAt are both wall-clock microseconds, and 1500000 is 1.5 s, so
            // the last CSC record on disk must be less than 1.5 s older than the kill.
            EXPECT_GT(*object.lastTimestamp + 1500000, killedAt) << object.name;
        }
    }
    // The replay opens it too.
    sim::SimulatorOptions options;
    std::string error;
    std::vector<std::string> warnings;
    // PrepareReplay must accept a folder whose manifest is incomplete and has no end; warnings are
    // allowed.
    EXPECT_TRUE(sim::PrepareReplay({.folder = folder / "rec"}, options, error, warnings)) << error;
}

// The library's stream events are shown as the tap shows them; the stream
// comes back and its records go on into the same file.
TEST(RecordProgram, StreamEventsArePrintedAndTheRecordingGoesOn) {
    auto simulator = StartSimulator();
    TempFolder folder("record_stream_events");
    RecordProcess record({"127.0.0.1", "--open", "CSC1", "--out", folder / "rec"});
    ASSERT_TRUE(record.WaitForOutput(" records ", 10s)) << record.Err();
    // DropDataConnections closes the data streams but not the control connection, and the recorder
    // has to report both the loss and the restore on stderr.
    simulator->DropDataConnections();
    ASSERT_TRUE(record.WaitForError("CscAcqEnt data stream restored", 10s)) << record.Err();
    // The pattern requires the program name, a time of the form hh:mm:ss and a loss reason of
    // "unknown" that ends the line.
    EXPECT_TRUE(std::regex_search(record.Err(), std::regex(R"(plenvar-record: \d\d:\d\d:\d\d CscAcqEnt data stream lost: )"
                                                            R"(unknown\n)")))
        << record.Err();
    // Taken after the restore message appeared, so any record stamped later than this arrived on
    // the restored stream.
    const uint64_t restoredAt = recording::WallClockMicroseconds();
    const std::string file = folder / "rec/CSC1.CscAcqEnt";
    EXPECT_TRUE(WaitUntil(
        [&] {
            const ObjectBytes bytes = ReadFileBytes(file);
            // Only whole 1044-byte records are looked at: a 2500-byte file counts as 2088 bytes,
            // and its last whole record starts at byte 1044.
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

// Adds up the sizes of the object files, that is, every entry except session.json. Errors go into
// `code` instead of throwing, so a folder that does not exist yet gives 0.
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
        // The simulator lives only in this block, so it is gone before the replay program starts,
        // which must then be found listening on kServerMessagePort.
        auto simulator = StartSimulator();
        RecordProcess first({"127.0.0.1", "--seconds", "3", "--out", folder / "first"});
        ASSERT_EQ(first.Finish(30s), 0) << first.Err();
    }
    ProgramRun replay(ZORLENT_SIM_PATH, {"--replay", folder / "first"});
    ASSERT_TRUE(WaitUntil([] { return PortListens(protocol::kServerMessagePort); }, 5s)) << replay.Err();
    // The second recorder has no --seconds; it runs until its files reach the first recording's
    // byte count and is then stopped with SIGINT.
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
        // Each object file must have the same name, in the same position, and the same bytes as in
        // the first recording.
        EXPECT_EQ(secondReader.GetManifest().objects[i].file, objects[i].file);
        EXPECT_EQ(ReadFileBytes(secondReader.FilePath(i)), ReadFileBytes(firstReader.FilePath(i))) << objects[i].name;
    }
    EXPECT_EQ(secondReader.GetManifest().application, firstReader.GetManifest().application);
    ASSERT_EQ(secondReader.GetManifest().serverObjects.size(), firstReader.GetManifest().serverObjects.size());
    EXPECT_EQ(secondReader.GetManifest().serverObjects[4].answers.adRange,
              firstReader.GetManifest().serverObjects[4].answers.adRange);
}

// A one-second recording first makes "taken" a folder with a real session.json, whose bytes are
// kept to show that no refused run touched it. "a-file" is a plain file, so no folder can be
// created below it.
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
    // Status 2 goes with command-line and folder problems, and status 1 with an object the server
    // does not know; each case's message must appear on stderr.
    for (const Case& c : cases) {
        RecordProcess record(c.arguments);
        EXPECT_EQ(record.Finish(20s), c.status) << c.message;
        EXPECT_NE(record.Err().find(c.message), std::string::npos) << record.Err();
    }
    EXPECT_EQ(ReadFileBytes(folder / "taken/session.json"), manifest) << "never overwritten";
    // --help needs no host; it exits with 0 and prints the program name on stdout.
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
    // --seconds accepts a fraction.
    RecordProcess record({"127.0.0.1", "--seconds", "2.5", "--out", folder / "rec"});
    ASSERT_EQ(record.Finish(20s), 0) << record.Err();
    ASSERT_TRUE(collector.WaitForRecords(collector.Records() + 20, 5s));

    const recording::RecordingReader reader = OpenRecording(folder / "rec");
    const auto& objects = reader.GetManifest().objects;
    ASSERT_EQ(objects.size(), 4u);
    // Each character a file system may refuse becomes '%' and two hex digits, '/' as %2F and ':'
    // as %3A. "CON" gets its first letter written as %43 so the file is not named like the
    // reserved device, and the space is kept as it is.
    const std::vector<std::string> files = {"a%2Fb.CscAcqEnt", "c%3Ad%2Ae%3F.CscAcqEnt", "%43ON.EventAcqEnt",
                                            "x%7Cy %3Cz%3E.VTAcqEnt"};
    for (size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ(objects[i].file, files[i]);
        EXPECT_TRUE(std::filesystem::exists(folder / "rec/" + files[i])) << files[i];
    }
    // The manifest keeps the name as the server gave it; only the file name is changed.
    EXPECT_EQ(objects[0].name, "a/b");
    EXPECT_EQ(ExpectEveryFileWithin(reader, collector), 4u);
}

TEST(RecordProgram, AFullDiskStopsOnlyTheRecordingWithOneError) {
    TempFolder folder("record_full");
    const std::string disk = folder / "disk";
    std::string reason;
    // reason says why the small file system could not be mounted, and the test is skipped then.
    if (!MountSmallDisk(disk, 600 * 1024, reason)) {
        GTEST_SKIP() << reason;
    }
    // At rateScale 4.0 the 16 CSC objects alone deliver 250 records of 1044 bytes each a second,
    // over 4 MB a second, so 600 KiB fill within a second or so.
    auto simulator = StartSimulator(sim::ObjectCatalog::Default(), 4.0);
    ObjectCollector collector;
    ASSERT_TRUE(collector.OpenAll(false));
    RecordProcess record({"127.0.0.1", "--out", disk + "/rec"});
    // Status 1 and a single ERROR line: the full disk ends the recording once, not once for each
    // file.
    EXPECT_EQ(record.Finish(30s), 1) << record.Err();
    EXPECT_EQ(CountLines(record.Err(), "ERROR"), 1) << record.Err();
    EXPECT_NE(record.Err().find("disk full"), std::string::npos) << record.Err();
    EXPECT_NE(record.Out().find("stopped early"), std::string::npos) << record.Out();
    // The other client goes on receiving.
    const size_t before = collector.Records();
    EXPECT_TRUE(collector.WaitForRecords(before + 500, 5s));

    const recording::RecordingReader reader = OpenRecording(disk + "/rec");
    EXPECT_FALSE(reader.GetManifest().complete);
    // More than 10 objects still hold records, each one an unbroken run of what the collector
    // received.
    EXPECT_GT(ExpectEveryFileWithin(reader, collector), 10u);
    for (size_t i = 0; i < reader.GetManifest().objects.size(); ++i) {
        const auto& object = reader.GetManifest().objects[i];
        // Every file ends on a record boundary, so no partial record is left behind when the disk
        // fills.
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
    // Killing every 20 ms for 1.5 s cuts off each reconnect attempt quickly; backAt is the moment
    // the killing stops.
    while (std::chrono::steady_clock::now() - outage < 1500ms) {
        simulator->KillConnections();
        std::this_thread::sleep_for(20ms);
    }
    const uint64_t backAt = recording::WallClockMicroseconds();
    ASSERT_EQ(record.Finish(30s), 0) << record.Err();
    // stderr must report the reconnect.
    EXPECT_NE(record.Err().find("connected again"), std::string::npos) << record.Err();

    const recording::RecordingReader reader = OpenRecording(folder / "rec");
    const recording::Manifest& manifest = reader.GetManifest();
    EXPECT_TRUE(manifest.complete);
    ASSERT_GE(manifest.linkLosses.size(), 1u);
    for (const auto& loss : manifest.linkLosses) {
        // Every link loss must have an end, so the link came back each time.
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
        // A gap of g µs between neighbouring records means g/16000 − 1 records are missing: 16000
        // gives 0 and 1600000 gives 99. The sum must reach 1000000/16000 = 62 records, at least
        // one second.
        missing += previous != 0 ? (timestamp - previous) / 16000 - 1 : 0;
        previous = timestamp;
    }
    EXPECT_GE(missing, 1000000u / 16000) << "at least a second without records";
    EXPECT_GT(previous, backAt + 1000000) << "recorded on after the outage";
}

// Router --record: the recorder inside the Router program, headless and
// connected to the simulator in this process.
class RouterRun : public ProgramRun {
public:
    RouterRun(const std::string& logDir, const std::vector<std::string>& extra)
        : ProgramRun(ROUTER_PROGRAM, Arguments(logDir, extra)), mLogDir(logDir) {}

    std::string ServerLog() const {
        // Read from the log file's fixed name in the log folder; if the file is missing the result
        // is an empty string.
        const ObjectBytes bytes = ReadFileBytes(mLogDir + "/Router Plenvar Server Log File.txt");
        return std::string(bytes.begin(), bytes.end());
    }

private:
    static std::vector<std::string> Arguments(const std::string& logDir, const std::vector<std::string>& extra) {
        std::vector<std::string> arguments{"--headless", "--connect", "127.0.0.1", "--log-dir", logDir};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return arguments;
    }

    std::string mLogDir;
};

// The recorder's entry of a --stats-json document; null while there is none.
nlohmann::json RecorderEntry(const std::string& statsPath) {
    const ObjectBytes bytes = ReadFileBytes(statsPath);
    // Parsing with exceptions off gives a discarded value for a file that is missing or half
    // written, and that is treated as no entry; otherwise the first client with a "recording" key
    // is returned.
    const nlohmann::json stats = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (stats.is_discarded() || !stats.contains("clients")) {
        return nullptr;
    }
    for (const auto& client : stats["clients"]) {
        if (client.contains("recording")) {
            return client;
        }
    }
    return nullptr;
}

// session.json as the recording has it now (empty while unreadable).
recording::Manifest ManifestNow(const std::string& folder) {
    const ObjectBytes bytes = ReadFileBytes(folder + "/session.json");
    recording::Manifest manifest;
    std::string error;
    // The parse result is not checked: the callers poll, so a failed read is simply tried again on
    // their next pass.
    recording::ParseManifest(std::string(bytes.begin(), bytes.end()), manifest, error);
    return manifest;
}

TEST(RouterRecord, HoldsExactlyTheRecordsEachOfTwoStreamingClientsReceived) {
    auto simulator = StartSimulator();
    TempFolder folder("router_record");
    const std::string dir = folder / "rec";
    RouterRun router(folder.Path(), {"--record", dir});
    // The recorder has every object open before the clients come.
    ASSERT_TRUE(WaitUntil(
        [&] {
            // session.json is read again on every poll until it lists every catalog object and
            // each one has records, for at most 15 s.
            const auto objects = ManifestNow(dir).objects;
            return objects.size() == simulator->Catalog().Size() &&
                   std::all_of(objects.begin(), objects.end(), [](const auto& object) { return object.records > 0; });
        },
        15s))
        << router.Err();
    // Both clients open every object through the Router.
    std::vector<std::unique_ptr<ObjectCollector>> clients;
    for (int i = 0; i < 2; ++i) {
        clients.push_back(std::make_unique<ObjectCollector>());
        ASSERT_TRUE(clients.back()->OpenAll(true));
    }
    for (auto& client : clients) {
        ASSERT_TRUE(client->WaitForRecords(client->Records() + 2000, 20s));
    }
    // The clients leave first, so every record they received is one the
    // recorder received too.
    for (auto& client : clients) {
        client->Disconnect();
    }
    // The clients have already left, so SIGINT ends a recording that has seen everything they
    // received.
    router.Signal(SIGINT);
    ASSERT_EQ(router.Finish(20s), 0) << router.Err();

    const recording::RecordingReader reader = OpenRecording(dir);
    const recording::Manifest& manifest = reader.GetManifest();
    EXPECT_TRUE(manifest.complete);
    EXPECT_EQ(manifest.host, "127.0.0.1");
    // The recorder runs inside the Router but is connected straight to the server given by
    // --connect, so the manifest does not mark it as viaRouter.
    EXPECT_FALSE(manifest.viaRouter);
    EXPECT_EQ(manifest.application, "zorlent-sim");
    ASSERT_EQ(manifest.objects.size(), simulator->Catalog().Size());
    for (size_t i = 0; i < manifest.objects.size(); ++i) {
        const auto& object = manifest.objects[i];
        const ObjectBytes file = ReadFileBytes(reader.FilePath(i));
        const std::wstring name(object.name.begin(), object.name.end());
        for (auto& client : clients) {
            // The arguments are the other way round from ExpectEveryFileWithin: each client's
            // bytes must form a run inside the recorder's file, because the recorder was recording
            // both before and after the clients.
            EXPECT_EQ(RunWithin(client->Of(name), file, static_cast<size_t>(object.type->recordSize)), "")
                << object.name;
        }
        if (object.type->type == protocol::RecordType::CSC) {
            EXPECT_EQ(object.answers.samplingFrequency, 32000) << object.name;
        }
    }
}

// A client that closes an object the recorder holds, then the upstream
// server dropping every connection for a while: the recording goes on
// through both, with the outage kept as a known gap. The statistics show
// the recorder's row, and it closes in order on SIGTERM.
TEST(RouterRecord, ItsOpensSurviveAClientsCloseAndAnUpstreamReconnect) {
    auto simulator = StartSimulator();
    TempFolder folder("router_record_opens");
    const std::string dir = folder / "rec";
    const std::string stats = folder / "stats.json";
    // Only CSC1 and Events are recorded, and --stats-json gives the file the Router writes its
    // statistics to.
    RouterRun router(folder.Path(), {"--record", dir, "--record-objects", "CSC1,Events", "--stats-json", stats});
    ASSERT_TRUE(WaitUntil([&] { return ManifestNow(dir).objects.size() == 2; }, 10s)) << router.Err();

    {
        // A library client opens and then closes CSC1, the object the recorder holds too; the gap
        // check below shows that the recorder's CSC1 went on through the close.
        Plenvar::PlenvarClient client;
        ASSERT_TRUE(client.ConnectToServer(L"127.0.0.1", true));
        ASSERT_TRUE(client.OpenStream(L"CSC1"));
        std::this_thread::sleep_for(300ms);
        ASSERT_TRUE(client.CloseStream(L"CSC1"));
        std::this_thread::sleep_for(1500ms);
    }
    const auto outage = std::chrono::steady_clock::now();
    // Wall-clock microseconds, the same clock as the record timestamps, so records stamped before
    // this value belong to the time before the outage.
    const uint64_t outageAt = recording::WallClockMicroseconds();
    while (std::chrono::steady_clock::now() - outage < 1500ms) {
        simulator->KillConnections();
        std::this_thread::sleep_for(20ms);
    }
    const uint64_t backAt = recording::WallClockMicroseconds();
    ASSERT_TRUE(WaitUntil(
        [&] {
            const auto objects = ManifestNow(dir).objects;
            // value_or(0) makes an object that has no last timestamp yet count as not recorded on.
            return objects.size() == 2 && objects[0].lastTimestamp.value_or(0) > backAt + 1000000;
        },
        20s))
        << "recorded on after the upstream came back\n" << router.Err();

    const nlohmann::json row = RecorderEntry(stats);
    ASSERT_FALSE(row.is_null());
    EXPECT_EQ(row["node"], "recorder");
    EXPECT_EQ(row["recording"]["folder"], dir);
    EXPECT_EQ(row["recording"]["state"], "recording");
    EXPECT_GT(row["recording"]["records_written"].get<uint64_t>(), 0u);
    // The first stream's objects are the two given to --record-objects, in that order.
    EXPECT_EQ(row["streams"].at(0)["objects"], nlohmann::json({"CSC1", "Events"}));

    router.Signal(SIGTERM);
    ASSERT_EQ(router.Finish(20s), 0) << router.Err();
    // Read after the Router has exited: its last report is written after the recording was closed.
    EXPECT_EQ(RecorderEntry(stats)["recording"]["state"], "closed") << "the last report comes after the close";
    const recording::RecordingReader reader = OpenRecording(dir);
    const recording::Manifest& manifest = reader.GetManifest();
    EXPECT_TRUE(manifest.complete);
    ASSERT_GE(manifest.linkLosses.size(), 1u);
    for (const auto& loss : manifest.linkLosses) {
        EXPECT_TRUE(loss.end.has_value()) << loss.start;
    }
    ASSERT_EQ(manifest.objects.size(), 2u);
    EXPECT_EQ(manifest.objects[0].name, "CSC1");
    // CSC1 every 16 ms up to the outage, the client's open and close
    // included, then again after it.
    const ObjectBytes file = ReadFileBytes(reader.FilePath(0));
    uint64_t previous = 0;
    uint64_t longestBefore = 0;
    for (size_t at = 0; at < file.size(); at += 1044) {
        const uint64_t timestamp = recording::ReadTimestamp(protocol::RecordType::CSC, file.data() + at);
        ASSERT_GT(timestamp, previous);
        // Only gaps before the outage are measured; the outage itself leaves a gap of about 1.5 s.
        if (previous != 0 && timestamp < outageAt) {
            longestBefore = std::max(longestBefore, timestamp - previous);
        }
        previous = timestamp;
    }
    EXPECT_LE(longestBefore, 16000u) << "no record missing before the outage";
    EXPECT_GT(previous, backAt + 1000000);
}

TEST(RouterRecord, RefusesAFolderItCannotUseWithStatus2) {
    TempFolder folder("router_record_refused");
    // A session.json holding just "{}" is enough for the folder to count as holding a recording.
    std::filesystem::create_directories(folder / "taken");
    std::ofstream(folder / "taken/session.json") << "{}";
    std::ofstream(folder / "a-file") << "x";
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"--record", folder / "taken"}, folder / "taken" + " already holds a recording"},
        {{"--record", folder / "a-file/below"}, "cannot create the folder " + folder / "a-file/below"},
        {{"--record-objects", "CSC1"}, "--record-objects needs --record"},
        {{"--record", folder / "x", "--record-objects", ","}, "--record-objects names no object"},
    };
    for (const Case& c : cases) {
        // Each case runs without --connect and must end with status 2 and its message on stderr.
        std::vector<std::string> arguments{"--headless", "--log-dir", folder.Path()};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        ProgramRun router(ROUTER_PROGRAM, arguments);
        EXPECT_EQ(router.Finish(10s), 2) << c.message;
        EXPECT_NE(router.Err().find(c.message), std::string::npos) << router.Err();
    }
    // The two bytes of "{}" must be unchanged.
    EXPECT_EQ(ReadFileBytes(folder / "taken/session.json"), (ObjectBytes{'{', '}'})) << "never overwritten";
    ProgramRun help(ROUTER_PROGRAM, {"--help"});
    EXPECT_EQ(help.Finish(10s), 0);
    EXPECT_NE(help.Out().find("--record-objects"), std::string::npos) << help.Out();
}

TEST(RouterRecord, AFullDiskStopsOnlyTheRecordingWithOneError) {
    TempFolder folder("router_record_full");
    const std::string disk = folder / "disk";
    std::string reason;
    if (!MountSmallDisk(disk, 600 * 1024, reason)) {
        GTEST_SKIP() << reason;
    }
    auto simulator = StartSimulator(sim::ObjectCatalog::Default(), 4.0);
    const std::string stats = folder / "stats.json";
    RouterRun router(folder.Path(), {"--record", disk + "/rec", "--stats-json", stats});
    // Waits for the Router's front port to listen, because the client connects through it.
    ASSERT_TRUE(WaitUntil(RouterFrontPortListens, 5s)) << router.Err();
    ObjectCollector client;
    ASSERT_TRUE(client.OpenAll(true));
    // The recording's stop must show on stderr within 30 s.
    ASSERT_TRUE(router.WaitForError("stopped", 30s)) << router.Err();
    // The client goes on receiving.
    EXPECT_TRUE(client.WaitForRecords(client.Records() + 500, 10s));
    // The statistics must reach the state "stopped", with a reason that mentions the full disk.
    ASSERT_TRUE(WaitUntil([&] { return RecorderEntry(stats)["recording"]["state"] == "stopped"; }, 5s));
    EXPECT_NE(RecorderEntry(stats)["recording"]["reason"].get<std::string>().find("disk full"), std::string::npos);
    client.Disconnect();

    router.Signal(SIGINT);
    // The Router itself still exits with 0 on SIGINT; only its recording stopped.
    EXPECT_EQ(router.Finish(20s), 0) << router.Err();
    EXPECT_EQ(CountLines(router.Err(), "ERROR"), 1) << router.Err();
    const std::string log = router.ServerLog();
    std::istringstream lines(log);
    int recorderErrors = 0;
    for (std::string line; std::getline(lines, line);) {
        // A line counts only when it has both ERROR and the "Recorder - " prefix; the bool adds 0
        // or 1.
        recorderErrors += line.find("ERROR") != std::string::npos && line.find("Recorder - ") != std::string::npos;
    }
    EXPECT_EQ(recorderErrors, 1) << log;
    EXPECT_NE(log.find("Recorder - The recording in " + disk + "/rec stopped: disk full"), std::string::npos);
    const recording::RecordingReader reader = OpenRecording(disk + "/rec");
    EXPECT_FALSE(reader.GetManifest().complete);
    for (size_t i = 0; i < reader.GetManifest().objects.size(); ++i) {
        const auto& object = reader.GetManifest().objects[i];
        EXPECT_EQ(ReadFileBytes(reader.FilePath(i)).size() % static_cast<size_t>(object.type->recordSize), 0u)
            << object.name;
    }
}

}  // namespace
}  // namespace plenvar_test
