// The recording writer: the files hold the records as handed over, the
// manifest follows them while recording, and neither a refused folder nor a
// disk that cannot keep up ever makes a caller wait or lose what was written.

#include "RecordingTestSupport.h"
#include "TempFolder.h"
#include "WaitUntil.h"

#include "recording/RecordingReader.h"
#include "recording/RecordingWriter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

namespace plenvar_test {
namespace {

using namespace std::chrono_literals;
using protocol::RecordType;

recording::SessionInfo Session() {
    recording::SessionInfo session;
    session.host = "127.0.0.1";
    session.application = "zorlent-sim";
    session.serverObjects = {{"SE1", "SEScAcqEnt", {32000, std::array<int32_t, 2>{-1000, 1000}}},
                             {"CSC1", "CscAcqEnt", {32000, std::array<int32_t, 2>{-1000, 1000}}},
                             {"Lamp", "LightAcqEnt", {}},
                             {"Events", "EventAcqEnt", {0, std::array<int32_t, 2>{0, 0}}}};
    return session;
}

// Reads session.json from the folder and parses it. A parse failure is reported as a failed
// expectation, not an abort, so the caller then gets a default manifest.
recording::Manifest ReadManifest(const std::string& folder) {
    recording::Manifest manifest;
    std::string error;
    const Bytes text = ReadBytes(folder + "/session.json");
    EXPECT_TRUE(recording::ParseManifest(std::string(text.begin(), text.end()), manifest, error)) << error;
    return manifest;
}

// Slots {1, 3} pick server objects 1 and 3 of Session(), so slot 0 is CSC1 and slot 1 is Events.
// The manifest's objects follow that slot order.
TEST(RecordingWriter, FilesHoldTheRecordsOfEachObjectInOrderFromAnyThread) {
    TempFolder folder("writer");
    const std::string dir = folder / "session";
    std::string error;
    auto writer = recording::RecordingWriter::Create(dir, Session(), {1, 3}, {}, error);
    ASSERT_NE(writer, nullptr) << error;

    const Bytes csc = MakeRecords(RecordType::CSC, 500, 1000, 16000, 3);
    const Bytes events = MakeRecords(RecordType::EV, 40, 5000, 1000000, 4);
    // One record per call, each object from a thread of its own, as the
    // client library's receiving threads hand them over.
    std::thread cscThread([&] {
        for (size_t i = 0; i < 500; ++i) {
            // Record i starts at byte i * 1044, so each call hands over exactly one whole record.
            EXPECT_TRUE(writer->Append(0, csc.data() + i * 1044, 1044));
        }
    });
    // All 40 event records go in one call: a single Append may carry several whole records.
    std::thread eventThread([&] { EXPECT_TRUE(writer->Append(1, events.data(), events.size())); });
    cscThread.join();
    eventThread.join();
    // 1000 is not a multiple of the 1044-byte record, so it is refused.
    EXPECT_FALSE(writer->Append(0, csc.data(), 1000)) << "a part of a record is refused";
    // Only slots 0 and 1 were created, so slot 2 does not exist.
    EXPECT_FALSE(writer->Append(2, csc.data(), 1044)) << "no such slot";
    EXPECT_TRUE(writer->Close());
    EXPECT_FALSE(writer->Append(0, csc.data(), 1044)) << "closed";

    // Each file is named after its server object as name.type and must equal the bytes handed
    // over.
    EXPECT_EQ(ReadBytes(dir + "/CSC1.CscAcqEnt"), csc);
    EXPECT_EQ(ReadBytes(dir + "/Events.EventAcqEnt"), events);
    const recording::WriterCounters counters = writer->Counters();
    EXPECT_EQ(counters.state, recording::WriterState::Closed);
    // 540 is the 500 CSC records plus the 40 event records.
    EXPECT_EQ(counters.records, 540u);
    EXPECT_EQ(counters.recordsWritten, 540u);
    EXPECT_EQ(counters.bytesWritten, csc.size() + events.size());
    EXPECT_EQ(counters.queuedBytes, 0u);

    const recording::Manifest manifest = ReadManifest(dir);
    EXPECT_TRUE(manifest.complete);
    EXPECT_TRUE(manifest.ended.has_value());
    EXPECT_FALSE(manifest.error.has_value());
    ASSERT_EQ(manifest.objects.size(), 2u);
    EXPECT_EQ(manifest.objects[0].name, "CSC1");
    EXPECT_EQ(manifest.objects[0].records, 500u);
    EXPECT_EQ(manifest.objects[0].firstTimestamp, 1000u);
    // The last of 500 records is 499 steps of 16000 after the first.
    EXPECT_EQ(manifest.objects[0].lastTimestamp, 1000u + 499 * 16000);
    // The answers are copied from the session's server object, whose sampling frequency is 32000.
    EXPECT_EQ(manifest.objects[0].answers.samplingFrequency, 32000);
    EXPECT_EQ(manifest.objects[1].lastTimestamp, 5000u + 39 * 1000000);
    // The manifest keeps all four server objects of the session, not just the two being recorded.
    EXPECT_EQ(manifest.serverObjects.size(), 4u);
}

TEST(RecordingWriter, RecordsAreOnDiskAndCountedWithinASecondWhileRecording) {
    TempFolder folder("writer_flush");
    std::string error;
    // Slots {0, 1} are SE1 and CSC1. Only SE1 gets records, so CSC1 shows what an untouched object
    // looks like.
    auto writer = recording::RecordingWriter::Create(folder.Path(), Session(), {0, 1}, {}, error);
    ASSERT_NE(writer, nullptr) << error;
    writer->LinkLost();
    writer->LinkRestored();
    writer->LinkLost();
    const Bytes spikes = MakeRecords(RecordType::SE, 100, 7, 50);
    ASSERT_TRUE(writer->Append(0, spikes.data(), spikes.size()));

    // What a reader finds if the recorder were killed now: nothing is closed.
    ASSERT_TRUE(WaitUntil([&] { return ReadManifest(folder.Path()).objects.at(0).records == 100; }, 3s));
    // The data file is already complete before any Close, not only the manifest.
    EXPECT_EQ(ReadBytes(folder / "SE1.SEScAcqEnt"), spikes);
    const recording::Manifest manifest = ReadManifest(folder.Path());
    EXPECT_FALSE(manifest.complete);
    EXPECT_FALSE(manifest.ended.has_value());
    ASSERT_EQ(manifest.linkLosses.size(), 2u);
    EXPECT_TRUE(manifest.linkLosses[0].end.has_value());
    EXPECT_FALSE(manifest.linkLosses[1].end.has_value());
    // An object with no records has a count of 0 and no first timestamp.
    EXPECT_EQ(manifest.objects.at(1).records, 0u);
    EXPECT_FALSE(manifest.objects.at(1).firstTimestamp.has_value());
}

TEST(RecordingWriter, RefusesAFolderItCannotUseWithItsName) {
    TempFolder folder("writer_refused");
    std::string error;
    // This recording is closed at once, so the folder holds a finished manifest that the refusals
    // below must leave alone.
    auto first = recording::RecordingWriter::Create(folder / "taken", Session(), {0}, {}, error);
    ASSERT_NE(first, nullptr) << error;
    first->Close();
    // The manifest bytes are kept to prove that a refused Create never rewrites them.
    const Bytes manifestBefore = ReadBytes(folder / "taken/session.json");

    // A plain file gives one path that is not a folder and one path that cannot be created below
    // it.
    std::ofstream(folder / "plain-file") << "x";
    struct Refusal {
        std::string folder;
        const char* reason;
    };
    // Each refusal must give a null writer, and its error must name both the folder and the
    // reason.
    for (const Refusal& refusal : {Refusal{folder / "taken", "already holds a recording"},
                                   Refusal{folder / "plain-file", "is not a folder"},
                                   Refusal{folder / "plain-file/below", "cannot create the folder"}}) {
        error.clear();
        EXPECT_EQ(recording::RecordingWriter::Create(refusal.folder, Session(), {0}, {}, error), nullptr);
        EXPECT_NE(error.find(refusal.folder), std::string::npos) << error;
        EXPECT_NE(error.find(refusal.reason), std::string::npos) << error;
    }
    EXPECT_EQ(ReadBytes(folder / "taken/session.json"), manifestBefore) << "never overwritten";
    // Slot 2 is Lamp, whose answers are empty.
    EXPECT_EQ(recording::RecordingWriter::Create(folder / "bad", Session(), {0, 2}, {}, error), nullptr)
        << "an object whose type does not stream";
    // The throwing is_empty fails if the folder does not exist, so this expects the folder to be
    // there but empty.
    EXPECT_TRUE(std::filesystem::is_empty(folder / "bad")) << "a recording that could not start leaves nothing";
}

// A disk that cannot keep up: the writer's thread is held while records
// keep coming. The owner is told once, from the writer's thread.
TEST(RecordingWriter, AQueueTheDiskCannotDrainStopsTheRecordingOnceWithoutBlockingTheCaller) {
    TempFolder folder("writer_slow");
    std::mutex holdLock;
    std::condition_variable released;
    bool hold = false;
    recording::WriterOptions options;
    // The queue holds 64 CSC records of 1044 bytes.
    options.queueLimitBytes = 64 * 1044;
    // This runs on the writer's thread before each write and blocks it for as long as hold is
    // true.
    options.beforeWrite = [&] {
        std::unique_lock<std::mutex> lock(holdLock);
        released.wait(lock, [&] { return !hold; });
    };
    std::vector<std::string> told;  // the writer's thread only, until Close
    options.stopped = [&told](const std::string& reason) { told.push_back(reason); };
    std::string error;
    auto writer = recording::RecordingWriter::Create(folder.Path(), Session(), {1}, options, error);
    ASSERT_NE(writer, nullptr) << error;
    const Bytes early = MakeRecords(RecordType::CSC, 10, 0, 16000);
    ASSERT_TRUE(writer->Append(0, early.data(), early.size()));
    // The early records must be on disk before the hold starts, so that only the late ones queue
    // up.
    ASSERT_TRUE(WaitUntil([&] { return writer->Counters().recordsWritten == 10; }, 3s));

    {
        std::lock_guard<std::mutex> lock(holdLock);
        hold = true;
    }
    const Bytes late = MakeRecords(RecordType::CSC, 200, 160000, 16000);
    size_t taken = 0;
    const auto start = std::chrono::steady_clock::now();
    // The loop stops at the first refused Append, so taken is the number of records accepted.
    while (taken < 200 && writer->Append(0, late.data() + taken * 1044, 1044)) {
        ++taken;
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << "Append never waits for the disk";
    EXPECT_LT(taken, 200u);
    // With a 64-record limit, at least 50 records are expected to be accepted before the writer
    // stops, and the stop comes well before all 200.
    EXPECT_GE(taken, 50u);
    recording::WriterCounters counters = writer->Counters();
    EXPECT_EQ(counters.state, recording::WriterState::Stopped);
    EXPECT_NE(counters.stopReason.find("does not keep up"), std::string::npos) << counters.stopReason;
    // Once stopped, the writer refuses every further Append without changing its reason.
    EXPECT_FALSE(writer->Append(0, late.data(), 1044));
    EXPECT_EQ(writer->Counters().stopReason, counters.stopReason) << "one reason, kept";

    {
        std::lock_guard<std::mutex> lock(holdLock);
        hold = false;
    }
    released.notify_all();
    // Close reports failure because the recording stopped before it was closed.
    EXPECT_FALSE(writer->Close());
    // The stop is told exactly once, with the same reason the counters show.
    EXPECT_EQ(told, std::vector<std::string>{counters.stopReason});
    const recording::Manifest manifest = ReadManifest(folder.Path());
    EXPECT_FALSE(manifest.complete);
    EXPECT_EQ(manifest.error, counters.stopReason);
    recording::RecordingReader reader;
    ASSERT_TRUE(reader.Open(folder.Path(), error)) << error;
    // The reader's count of kept records decides how many late records the file must hold. It is
    // at least the 10 early ones written before the hold.
    const uint64_t kept = reader.GetManifest().objects.at(0).records;
    EXPECT_GE(kept, 10u);
    const Bytes file = ReadBytes(folder / "CSC1.CscAcqEnt");
    Bytes expected = early;
    // The file must be the early records plus the first kept − 10 late ones. For example, kept =
    // 30 adds 20 × 1044 = 20880 bytes of late records.
    expected.insert(expected.end(), late.begin(), late.begin() + static_cast<long>((kept - 10) * 1044));
    EXPECT_EQ(file, expected) << "what was written stays whole and in order";
}

}  // namespace
}  // namespace plenvar_test
