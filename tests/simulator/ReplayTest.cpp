// The simulator serving a recording: a client-library client cannot tell it
// from the recorded server, receives the recorded bytes merged in timestamp
// order at the recorded pace (or faster), and a recording that cannot be
// replayed is refused with the folder or file named.

#include "RecordingTestSupport.h"
#include "TempFolder.h"
#include "WaitUntil.h"

#include "Plenvar/PlenvarClient.h"
#include "recording/RecordingWriter.h"
#include "recording/UtcTime.h"
#include "simulator/Replay.h"
#include "simulator/Simulator.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

namespace plenvar_test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using protocol::RecordType;

constexpr uint64_t kT0 = 1700000000000000ull;  // the recording's first timestamp
// CSC "A": ten records, a link loss of 300 ms after the fifth.
const std::vector<uint64_t> kCscTimes = {0, 100, 200, 300, 400, 800, 900, 1000, 1100, 1200};
// "Events": two events, between A's records.
const std::vector<uint64_t> kEventTimes = {50, 550};

// Each entry becomes one record stamped kT0 + millis * 1000 microseconds (for example, 800 becomes
// kT0 + 800000). Each record gets its own seed, seed + i, and the records are concatenated in list
// order.
Bytes RecordsAt(RecordType type, const std::vector<uint64_t>& millis, unsigned seed) {
    Bytes all;
    for (size_t i = 0; i < millis.size(); ++i) {
        const Bytes one = MakeRecords(type, 1, kT0 + millis[i] * 1000, 0, seed + static_cast<unsigned>(i));
        all.insert(all.end(), one.begin(), one.end());
    }
    return all;
}

// A recording of a server listing A (CSC), Lamp (a type that does not
// stream), B (CSC) and Events, with A and Events recorded.
class Recorded {
public:
    // By the time the body runs, csc and events already hold their bytes from their default
    // initializers. The body writes a session that lists four server objects and appends A's and
    // the events' bytes to it.
    explicit Recorded(const std::string& folder) : mFolder(folder) {
        recording::SessionInfo session;
        session.host = "rig-7";
        session.application = "acquisition 7.1";
        // B's empty first entry is why the test below expects GetSamplingFrequency on B to fail
        // while GetADRange on B still answers.
        session.serverObjects = {{"A", "CscAcqEnt", {30000, std::array<int32_t, 2>{-500, 500}}},
                                 {"Lamp", "LightAcqEnt", {}},
                                 {"B", "CscAcqEnt", {{}, std::array<int32_t, 2>{-2000, 2000}}},
                                 {"Events", "EventAcqEnt", {0, {}}}};
        std::string error;
        // {0, 3} picks A and Events by their position in serverObjects. Append's first argument
        // then counts within that pair, so 0 is A and 1 is Events.
        auto writer = recording::RecordingWriter::Create(folder, session, {0, 3}, {}, error);
        EXPECT_NE(writer, nullptr) << error;
        EXPECT_TRUE(writer->Append(0, csc.data(), csc.size()));
        EXPECT_TRUE(writer->Append(1, events.data(), events.size()));
        EXPECT_TRUE(writer->Close());
    }

    // The seeds do not overlap: A's records use 10 to 19 and the events use 40 and 41.
    const Bytes csc = RecordsAt(RecordType::CSC, kCscTimes, 10);
    const Bytes events = RecordsAt(RecordType::EV, kEventTimes, 40);

private:
    std::string mFolder;
};

// One record as a client received it.
struct Arrival {
    std::wstring object;
    // This is the time the callback ran, so every record of one batch shares it.
    Clock::time_point at;
    Bytes bytes;
};

// A client that copies each record it receives, with its object name and arrival time, into one
// list under mLock. WaitFor counts records of all objects together.
class TimedClient {
public:
    TimedClient() {
        // Take is instantiated per record type, so sizeof(Record) is the stride that splits each
        // batch into records.
        mClient.SetCallbackFunctionCSC(&Take<Plenvar::CRRec>, this);
        mClient.SetCallbackFunctionEV(&Take<Plenvar::EventRec>, this);
    }
    ~TimedClient() { mClient.DisconnectFromServer(); }

    Plenvar::PlenvarClient& Client() { return mClient; }
    // Connects, then opens the objects in order, and stops at the first failure.
    bool Open(std::initializer_list<const wchar_t*> names) {
        if (!mClient.ConnectToServer(L"127.0.0.1", false)) {
            return false;
        }
        for (const wchar_t* name : names) {
            if (!mClient.OpenStream(name)) {
                return false;
            }
        }
        return true;
    }
    bool WaitFor(size_t count, std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(mLock);
        return mChanged.wait_for(lock, timeout, [&] { return mArrivals.size() >= count; });
    }
    std::vector<Arrival> Arrivals() {
        std::lock_guard<std::mutex> lock(mLock);
        return mArrivals;
    }
    // Concatenates the object's records in arrival order, so it can be compared byte for byte with
    // a recorded file's contents.
    Bytes BytesOf(const std::wstring& object) {
        Bytes bytes;
        for (const Arrival& arrival : Arrivals()) {
            if (arrival.object == object) {
                bytes.insert(bytes.end(), arrival.bytes.begin(), arrival.bytes.end());
            }
        }
        return bytes;
    }

private:
    template <typename Record>
    static void Take(void* context, Record* records, int count, const wchar_t* name) {
        auto* self = static_cast<TimedClient*>(context);
        // Taken before the lock, so time spent waiting for the lock does not delay the recorded
        // arrival.
        const auto now = Clock::now();
        const auto* bytes = reinterpret_cast<const unsigned char*>(records);
        std::lock_guard<std::mutex> lock(self->mLock);
        for (int i = 0; i < count; ++i) {
            self->mArrivals.push_back({name, now, Bytes(bytes + i * sizeof(Record), bytes + (i + 1) * sizeof(Record))});
        }
        self->mChanged.notify_all();
    }

    Plenvar::PlenvarClient mClient;
    std::mutex mLock;
    std::condition_variable mChanged;
    std::vector<Arrival> mArrivals;
};

// Records of "Events" are read as EV and all others as CSC; these tests open only A and Events.
uint64_t TimestampOf(const Arrival& arrival) {
    return recording::ReadTimestamp(arrival.object == L"Events" ? RecordType::EV : RecordType::CSC,
                                    arrival.bytes.data());
}

class ReplayTest : public ::testing::Test {
protected:
    // Fills in the recording's folder and lets PrepareReplay turn the replay options into
    // simulator options. No warnings are expected, because Recorded closes its recording. Log
    // lines are collected under mLogLock so that Log() can read them from the test thread.
    std::unique_ptr<sim::Simulator> Serve(sim::ReplayOptions replay) {
        replay.folder = mFolder.Path();
        sim::SimulatorOptions options;
        options.log = [this](const std::string& line) {
            std::lock_guard<std::mutex> lock(mLogLock);
            mLog += line + "\n";
        };
        std::string error;
        std::vector<std::string> warnings;
        EXPECT_TRUE(sim::PrepareReplay(replay, options, error, warnings)) << error;
        EXPECT_TRUE(warnings.empty());
        auto simulator = std::make_unique<sim::Simulator>(options);
        EXPECT_TRUE(simulator->Start()) << simulator->LastError();
        return simulator;
    }
    std::string Log() {
        std::lock_guard<std::mutex> lock(mLogLock);
        return mLog;
    }

    // Declared before mRecorded, because mRecorded's initializer reads mFolder.Path().
    TempFolder mFolder{"replay"};
    Recorded mRecorded{mFolder.Path()};
    std::mutex mLogLock;
    std::string mLog;
};

TEST_F(ReplayTest, LooksToAClientLikeTheRecordedServer) {
    auto simulator = Serve({});
    TimedClient client;
    ASSERT_TRUE(client.Client().ConnectToServer(L"127.0.0.1", false));
    std::vector<std::wstring> objects, types;
    ASSERT_TRUE(client.Client().GetZorlentObjectsAndTypes(objects, types));
    EXPECT_EQ(objects, (std::vector<std::wstring>{L"A", L"Lamp", L"B", L"Events"}));
    EXPECT_EQ(types, (std::vector<std::wstring>{L"CscAcqEnt", L"LightAcqEnt", L"CscAcqEnt", L"EventAcqEnt"}));
    EXPECT_EQ(client.Client().GetServerApplicationName(), L" acquisition 7.1");
    int frequency = 0, low = 0, high = 0;
    EXPECT_TRUE(client.Client().GetSamplingFrequency(L"A", frequency));
    EXPECT_EQ(frequency, 30000);
    EXPECT_TRUE(client.Client().GetADRange(L"B", low, high));
    EXPECT_EQ(high, 2000);
    // B's frequency was recorded empty, so no answer is expected.
    EXPECT_FALSE(client.Client().GetSamplingFrequency(L"B", frequency)) << "B gave no answer";
    EXPECT_FALSE(client.Client().OpenStream(L"Lamp"));
}

struct Pace {
    double speed;
};

// Runs the pacing test once for each Pace value.
class ReplayPace : public ReplayTest, public ::testing::WithParamInterface<Pace> {};

TEST_P(ReplayPace, SendsTheRecordedBytesInTimestampOrderAtTheirOffsets) {
    auto simulator = Serve({.folder = {}, .speed = GetParam().speed});
    TimedClient client;
    // The replay's clock starts 1 s after the first open, which comes after this.
    const Clock::time_point earliestStart =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(
                           std::chrono::duration<double>(sim::kReplayStartDelaySeconds));
    ASSERT_TRUE(client.Open({L"A", L"Events"}));
    // 12 is A's ten records plus the two events.
    ASSERT_TRUE(client.WaitFor(12, 10s));
    EXPECT_EQ(client.BytesOf(L"A"), mRecorded.csc);
    EXPECT_EQ(client.BytesOf(L"Events"), mRecorded.events);

    const std::vector<Arrival> arrivals = client.Arrivals();
    const Clock::time_point first = arrivals.front().at;
    uint64_t previous = 0;
    for (const Arrival& arrival : arrivals) {
        const uint64_t timestamp = TimestampOf(arrival);
        EXPECT_GE(timestamp, previous) << "merged in timestamp order";
        previous = timestamp;
        // This is where the record should arrive after the replay clock starts. For example, at
        // speed 4 the record at 800 ms is due 0.2 s after the start.
        const std::chrono::duration<double> offset((timestamp - kT0) / 1e6 / GetParam().speed);
        // Never before its time; the upper bound only catches a replay that stalls.
        EXPECT_GE(std::chrono::duration<double>(arrival.at - earliestStart).count(), offset.count() - 0.001)
            << timestamp - kT0;
        // The upper bound is measured from the first arrival, not from earliestStart, because the
        // real start may come later than earliestStart.
        EXPECT_LT(std::chrono::duration<double>(arrival.at - first).count(), offset.count() + 2.0)
            << timestamp - kT0;
    }
    // It tells that it finished, and goes on serving.
    EXPECT_TRUE(WaitUntil([&] { return Log().find("replay finished: 12 records") != std::string::npos; }, 3s))
        << Log();
    // Still answering a query after the replay finished shows that the simulator keeps serving.
    std::vector<std::wstring> objects, types;
    EXPECT_TRUE(client.Client().GetZorlentObjectsAndTypes(objects, types));
}

// Names the cases Speed1 and Speed4. The cast truncates, so a speed of 1.5 would also be named
// Speed1.
INSTANTIATE_TEST_SUITE_P(Speeds, ReplayPace, ::testing::Values(Pace{1.0}, Pace{4.0}),
                         [](const auto& info) { return "Speed" + std::to_string(static_cast<int>(info.param.speed)); });

TEST_F(ReplayTest, StartSkipsTheFirstSecondsAndRestampShiftsOnlyTimestamps) {
    // Starting at 0.5 s leaves A's records from 800 ms on (five of them) and the event at 550 ms,
    // six in all.
    auto simulator = Serve({.folder = {}, .startSeconds = 0.5, .restamp = true});
    TimedClient client;
    ASSERT_TRUE(client.Open({L"A", L"Events"}));
    const uint64_t openedAt = recording::WallClockMicroseconds();
    ASSERT_TRUE(client.WaitFor(6, 10s));
    ASSERT_TRUE(WaitUntil([&] { return Log().find("replay finished") != std::string::npos; }, 5s)) << Log();

    // From A's sixth record (800 ms) and the second event (550 ms) on.
    const std::vector<Arrival> arrivals = client.Arrivals();
    ASSERT_EQ(arrivals.size(), 6u);
    // The first arrival is the event at 550 ms, since it comes before A's 800 ms. Its received
    // timestamp minus its recorded one gives the shift applied to every record.
    const uint64_t shift = TimestampOf(arrivals.front()) - (kT0 + 550000);
    EXPECT_GT(shift + kT0 + 550000, openedAt) << "the first record carries the wall clock";
    EXPECT_LT(shift + kT0 + 550000, openedAt + 5000000);
    // Skips A's first five records, at 1044 bytes each, the stride the offsets here use for one
    // CSC record.
    Bytes expected(mRecorded.csc.begin() + 5 * 1044, mRecorded.csc.end());
    for (size_t i = 0; i < 5; ++i) {
        // For i = 0 this gives kT0 + 800000 + shift: only the timestamp differs from the recorded
        // bytes.
        recording::WriteTimestamp(RecordType::CSC, expected.data() + i * 1044, kT0 + kCscTimes[5 + i] * 1000 + shift);
    }
    EXPECT_EQ(client.BytesOf(L"A"), expected);
}

TEST_F(ReplayTest, LoopPlaysAgainWithTimestampsGoingOn) {
    auto simulator = Serve({.folder = {}, .speed = 10.0, .loop = true});
    TimedClient client;
    ASSERT_TRUE(client.Open({L"A"}));
    // 25 records means two full passes of ten plus five of a third.
    ASSERT_TRUE(client.WaitFor(25, 10s));
    const Bytes received = client.BytesOf(L"A");
    // The loop's period is the span plus A's 100 ms step: the second pass's
    // first record follows the first pass's last 100 ms later.
    for (size_t i = 0; i < 25; ++i) {
        const uint64_t pass = i / 10;
        // The period is 1300 ms: the 1200 ms span plus A's 100 ms step. For example, i = 12 is
        // pass 1, entry 2, so its timestamp is kT0 + (200 + 1300) * 1000 = kT0 + 1500000.
        const uint64_t expected = kT0 + (kCscTimes[i % 10] + pass * 1300) * 1000;
        EXPECT_EQ(recording::ReadTimestamp(RecordType::CSC, received.data() + i * 1044), expected) << i;
        // The first 8 bytes, the timestamp, are skipped; the rest must match the recorded record.
        EXPECT_TRUE(std::equal(received.begin() + static_cast<long>(i * 1044 + 8),
                               received.begin() + static_cast<long>((i + 1) * 1044),
                               mRecorded.csc.begin() + static_cast<long>((i % 10) * 1044 + 8)))
            << "only the timestamp changes";
    }
}

// Nothing is played before a client opens an object, however long after
// the start that comes.
TEST_F(ReplayTest, TheClockStartsAtTheFirstOpenNotAtStartup) {
    // At speed 4 the whole 1.2 s recording takes 0.3 s, well inside the sleep below.
    auto simulator = Serve({.folder = {}, .speed = 4.0});
    // Longer than the start delay and the whole replay at this speed.
    std::this_thread::sleep_for(std::chrono::duration<double>(sim::kReplayStartDelaySeconds) + 500ms);
    TimedClient client;
    ASSERT_TRUE(client.Open({L"A"}));
    ASSERT_TRUE(client.WaitFor(10, 10s));
    // All ten records arrive, from the first on, so nothing was played before the open.
    EXPECT_EQ(client.BytesOf(L"A"), mRecorded.csc);
}

TEST_F(ReplayTest, AClientThatOpensLaterJoinsTheRunningSchedule) {
    auto simulator = Serve({});
    TimedClient early;
    TimedClient late;
    // The late client connects first but opens A only after the early client has three records.
    ASSERT_TRUE(late.Client().ConnectToServer(L"127.0.0.1", false));
    ASSERT_TRUE(early.Open({L"A"}));
    ASSERT_TRUE(early.WaitFor(3, 10s));
    ASSERT_TRUE(late.Client().OpenStream(L"A"));
    // Waits until the early client has the whole schedule.
    ASSERT_TRUE(early.WaitFor(10, 10s));
    const Bytes last(mRecorded.csc.end() - 1044, mRecorded.csc.end());
    ASSERT_TRUE(WaitUntil(
        [&] {
            const Bytes bytes = late.BytesOf(L"A");
            // Done once the late client's last 1044 bytes equal A's last recorded record.
            return bytes.size() >= last.size() && std::equal(last.begin(), last.end(), bytes.end() - 1044);
        },
        5s));
    const Bytes lateBytes = late.BytesOf(L"A");
    // Fewer than all ten records, and exactly the tail of the recording: it missed the records
    // that were sent before it opened.
    EXPECT_LT(lateBytes.size(), mRecorded.csc.size());
    EXPECT_TRUE(std::equal(lateBytes.begin(), lateBytes.end(), mRecorded.csc.end() - static_cast<long>(lateBytes.size())))
        << "the late client gets the rest of the schedule";
}

TEST(ReplayRefusals, NameTheFolderOrFileAndWarnOfAPartialRecord) {
    TempFolder folder("replay_refused");
    Recorded recorded(folder.Path());
    const std::string manifest = folder / "session.json";
    struct Case {
        const char* what;
        std::function<void()> damage;
        sim::ReplayOptions options;
        std::string named;
        const char* reason;
    };
    // The cases run in order on one folder, so their damage accumulates. "no folder" must come
    // last because it removes everything. The first case runs undamaged with a start of 2 s,
    // beyond the 1.2 s span.
    const std::vector<Case> cases = {
        {"start past the end", [] {}, {.folder = {}, .startSeconds = 2.0}, folder.Path(), "past the end"},
        {"a short file", [&] { std::filesystem::resize_file(folder / "A.CscAcqEnt", 3000); }, {}, folder / "A.CscAcqEnt",
         "shorter"},
        {"a manifest that is not one", [&] { std::ofstream(manifest) << "[]"; }, {}, manifest, "format"},
        {"no folder", [&] { std::filesystem::remove_all(folder.Path()); }, {}, folder.Path(), "no such folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.damage();
        // Copied so the folder can be set; the rest stays as each case gives it.
        sim::ReplayOptions options = c.options;
        options.folder = folder.Path();
        sim::SimulatorOptions simulator;
        std::string error;
        std::vector<std::string> warnings;
        EXPECT_FALSE(sim::PrepareReplay(options, simulator, error, warnings));
        EXPECT_NE(error.find(c.named), std::string::npos) << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }

    // A recording that was never closed: its partial last record is left out.
    TempFolder crashed("replay_crashed");
    Recorded again(crashed.Path());
    std::string text;
    {
        std::ifstream in(crashed / "session.json");
        text.assign(std::istreambuf_iterator<char>(in), {});
    }
    // 16 is the length of "\"complete\": true", so the replacement depends on the writer's exact
    // spacing. If that text is missing, find gives npos and replace throws.
    text.replace(text.find("\"complete\": true"), 16, "\"complete\": false");
    std::ofstream(crashed / "session.json") << text;
    // 500 bytes is less than one 1044-byte record, so this appends a partial record to A's file.
    std::ofstream(crashed / "A.CscAcqEnt", std::ios::app | std::ios::binary) << std::string(500, 'x');
    sim::SimulatorOptions simulator;
    std::string error;
    std::vector<std::string> warnings;
    // Accepted despite the partial record; the single warning must name the file that held it.
    EXPECT_TRUE(sim::PrepareReplay({.folder = crashed.Path()}, simulator, error, warnings)) << error;
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("A.CscAcqEnt"), std::string::npos) << warnings[0];
}

}  // namespace
}  // namespace plenvar_test
