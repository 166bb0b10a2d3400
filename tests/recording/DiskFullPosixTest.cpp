// A full disk stops the recording once, with a reason naming the file, and
// leaves every record written before it whole and readable.

#include "RecordingTestSupport.h"
#include "SmallDisk.h"
#include "TempFolder.h"
#include "WaitUntil.h"

#include "recording/RecordingReader.h"
#include "recording/RecordingWriter.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <thread>

namespace plenvar_test {
namespace {

using namespace std::chrono_literals;

TEST(RecordingDiskFull, StopsTheRecordingAndKeepsWhatWasWritten) {
    TempFolder folder("disk_full");
    const std::string disk = folder / "disk";
    std::string reason;
    // The test needs a small mounted file system of 256 KiB; where none can be mounted it is
    // skipped with the reason, not failed.
    if (!MountSmallDisk(disk, 256 * 1024, reason)) {
        GTEST_SKIP() << reason;
    }
    recording::SessionInfo session;
    session.serverObjects = {{"CSC1", "CscAcqEnt", {}}};
    std::string error;
    // {0} selects the first server object, CSC1, for recording.
    auto writer = recording::RecordingWriter::Create(disk + "/rec", session, {0}, {}, error);
    ASSERT_NE(writer, nullptr) << error;

    // 400 records of 1044 bytes are far more than the 256 KiB disk holds, so the writer must run
    // out of space.
    const Bytes records = MakeRecords(protocol::RecordType::CSC, 400, 0, 16000);
    size_t handed = 0;
    ASSERT_TRUE(WaitUntil(
        [&] {
            // Records are handed over 10 at a time, and handed advances only when Append accepts
            // them; each poll also checks whether the writer has stopped.
            if (handed < 400 && writer->Append(0, records.data() + handed * 1044, 10 * 1044)) {
                handed += 10;
            }
            return writer->Counters().state == recording::WriterState::Stopped;
        },
        10s, 10ms));
    const std::string stopReason = writer->Counters().stopReason;
    EXPECT_NE(stopReason.find("disk full"), std::string::npos) << stopReason;
    EXPECT_NE(stopReason.find("CSC1.CscAcqEnt"), std::string::npos) << stopReason;
    // Once the recording has stopped for a full disk, Close reports failure too.
    EXPECT_FALSE(writer->Close());

    recording::RecordingReader reader;
    ASSERT_TRUE(reader.Open(disk + "/rec", error)) << error;
    const uint64_t kept = reader.GetManifest().objects.at(0).records;
    EXPECT_GT(kept, 100u);
    const Bytes file = ReadBytes(disk + "/rec/CSC1.CscAcqEnt");
    // The file must hold a whole number of records, exactly the manifest's count, and its bytes
    // must match the start of what was handed in.
    EXPECT_EQ(file.size(), kept * 1044) << "no partial record left behind";
    EXPECT_TRUE(std::equal(file.begin(), file.end(), records.begin()));
    // The writer is destroyed before unmounting, so none of its files are still open on the disk.
    writer.reset();
    ::umount(disk.c_str());
}

}  // namespace
}  // namespace plenvar_test
