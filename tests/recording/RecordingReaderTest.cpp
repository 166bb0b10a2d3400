// Opening recordings: one that was closed in order, one whose recorder was
// killed (counts and timestamps from the files, a partial record left out
// with a warning), and folders that hold no usable recording.

#include "RecordingTestSupport.h"
#include "TempFolder.h"

#include "recording/RecordCursor.h"
#include "recording/RecordingReader.h"
#include "recording/RecordingWriter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace plenvar_test {
namespace {

using protocol::RecordType;

// Each test gets a fresh recording in its own temporary folder; Crash and the damage lambdas then
// alter those files.
class RecordingReaderTest : public ::testing::Test {
protected:
    // Two objects written and closed in order: VT1 with 30 records, TT1 with 12.
    void SetUp() override {
        recording::SessionInfo session;
        session.host = "rig";
        session.application = "zorlent-sim";
        session.serverObjects = {{"TT1", "TTScAcqEnt", {}}, {"VT1", "VTAcqEnt", {}}};
        std::string error;
        // {0, 1} records both server objects in list order, so manifest object 0 is TT1 and 1 is
        // VT1, which is why the video goes to Append(1).
        auto writer = recording::RecordingWriter::Create(folder.Path(), session, {0, 1}, {}, error);
        ASSERT_NE(writer, nullptr) << error;
        ASSERT_TRUE(writer->Append(1, video.data(), video.size()));
        ASSERT_TRUE(writer->Append(0, spikes.data(), spikes.size()));
        ASSERT_TRUE(writer->Close());
    }

    // Makes the folder look as a killed recorder leaves it: the manifest of
    // a moment before the end, records written since, half a record last.
    void Crash() {
        std::string json = ReadText("session.json");
        // Marking the manifest incomplete, with a stale VT1 count of 3, tells the reader to count
        // records from the file instead.
        Replace(json, "\"complete\": true", "\"complete\": false");
        Replace(json, "\"records\": 30", "\"records\": 3");
        std::ofstream(folder / "session.json", std::ios::binary) << json;
        // Six VT records start at timestamp 2000000, but only five whole ones plus 100 bytes of
        // the sixth are appended. That leaves 30 + 5 = 35 whole records and a partial tail.
        const Bytes more = MakeRecords(RecordType::VT, 6, 2000000, 33333, 9);
        std::ofstream(folder / "VT1.VTAcqEnt", std::ios::binary | std::ios::app)
            .write(reinterpret_cast<const char*>(more.data()), 5 * 1828 + 100);
    }

    std::string ReadText(const std::string& name) {
        const Bytes bytes = ReadBytes(folder / name);
        return std::string(bytes.begin(), bytes.end());
    }

    static void Replace(std::string& text, const std::string& from, const std::string& to) {
        const size_t at = text.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        text.replace(at, from.size(), to);
    }

    TempFolder folder{"reader"};
    // VT1 timestamps step by 33333 from 1000000 and TT1 timestamps by 2000 from 1000500; the
    // different seeds keep the two objects' bytes apart.
    const Bytes video = MakeRecords(RecordType::VT, 30, 1000000, 33333, 5);
    const Bytes spikes = MakeRecords(RecordType::TT, 12, 1000500, 2000, 6);
};

TEST_F(RecordingReaderTest, ReadsARecordingClosedInOrder) {
    recording::RecordingReader reader;
    std::string error;
    ASSERT_TRUE(reader.Open(folder.Path(), error)) << error;
    EXPECT_TRUE(reader.Warnings().empty());
    const recording::Manifest& manifest = reader.GetManifest();
    EXPECT_TRUE(manifest.complete);
    ASSERT_EQ(manifest.objects.size(), 2u);
    EXPECT_EQ(manifest.objects[0].name, "TT1");
    EXPECT_EQ(manifest.objects[1].records, 30u);

    recording::RecordCursor cursor;
    // The cursor is given the expected count of 30 and yields one 1828-byte record per Next until
    // it returns null.
    ASSERT_TRUE(cursor.Open(reader.FilePath(1), *manifest.objects[1].type, 30, error)) << error;
    Bytes read;
    for (const unsigned char* record = cursor.Next(); record != nullptr; record = cursor.Next()) {
        read.insert(read.end(), record, record + 1828);
    }
    EXPECT_EQ(read, video);
    EXPECT_FALSE(cursor.Failed());
    // Rewind returns to the first record, so its timestamp is the first one written.
    ASSERT_TRUE(cursor.Rewind());
    EXPECT_EQ(recording::ReadTimestamp(RecordType::VT, cursor.Next()), 1000000u);
}

TEST_F(RecordingReaderTest, ReadsAKilledRecordingFromItsFilesAndSkipsThePartialRecord) {
    Crash();
    recording::RecordingReader reader;
    std::string error;
    ASSERT_TRUE(reader.Open(folder.Path(), error)) << error;
    const recording::RecordedObject& vt = reader.GetManifest().objects.at(1);
    EXPECT_EQ(vt.records, 35u) << "counted from the file, not the stale manifest";
    EXPECT_EQ(vt.firstTimestamp, 1000000u);
    // The last whole record is the fifth appended, so its timestamp is 2000000 + 4 × 33333 =
    // 2133332.
    EXPECT_EQ(vt.lastTimestamp, 2000000u + 4 * 33333);
    // The partial tail gives exactly one warning, naming the file.
    ASSERT_EQ(reader.Warnings().size(), 1u);
    EXPECT_NE(reader.Warnings()[0].find("VT1.VTAcqEnt"), std::string::npos) << reader.Warnings()[0];
    EXPECT_NE(reader.Warnings()[0].find("partial"), std::string::npos) << reader.Warnings()[0];
}

TEST_F(RecordingReaderTest, RefusesWhatIsNotAUsableRecordingNamingTheFolderOrFile) {
    struct Case {
        const char* what;
        std::function<void()> damage;
        std::string path;
        const char* reason;
    };
    const std::string dir = folder.Path();
    // The cases run in order on the same folder, and each damage stays in place for the next. The
    // missing TT1 file is still reported while VT1 is short, because TT1 comes first in the
    // manifest.
    const std::vector<Case> cases = {
        {"a file shorter than the manifest says",
         [&] { std::filesystem::resize_file(folder / "VT1.VTAcqEnt", 29 * 1828 + 5); }, folder / "VT1.VTAcqEnt",
         "shorter"},
        {"a missing object file", [&] { std::filesystem::remove(folder / "TT1.TTScAcqEnt"); },
         folder / "TT1.TTScAcqEnt", "cannot read"},
        {"a manifest that is not one", [&] { std::ofstream(folder / "session.json") << "{\"format\": 1}"; },
         folder / "session.json", "format"},
        {"no manifest", [&] { std::filesystem::remove(folder / "session.json"); }, dir, "no recording in"},
        {"no folder", [&] { std::filesystem::remove_all(dir); }, dir, "no such folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.damage();
        recording::RecordingReader reader;
        std::string error;
        EXPECT_FALSE(reader.Open(dir, error));
        EXPECT_NE(error.find(c.path), std::string::npos) << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
}

}  // namespace
}  // namespace plenvar_test
