// File names of recorded objects: whatever the server calls an object, its
// file can be created on every system a recording may be copied to, stays
// in the folder, and differs from every other object's file.

#include "recording/FileNames.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

struct NameCase {
    std::string name;  // Latin-1
    std::string file;
};

class FileNameTable : public ::testing::TestWithParam<NameCase> {};

TEST_P(FileNameTable, EscapesWhatAFileSystemRefuses) {
    recording::FileNamer namer;
    const std::string file = namer.Next(GetParam().name, "CscAcqEnt");
    EXPECT_EQ(file, GetParam().file);
    EXPECT_TRUE(recording::IsPlainFileName(file)) << file;
}

INSTANTIATE_TEST_SUITE_P(
    Names, FileNameTable,
    ::testing::Values(NameCase{"CSC1", "CSC1.CscAcqEnt"}, NameCase{"CSC left 2", "CSC left 2.CscAcqEnt"},
                      NameCase{"a/b\\c:d*e?f\"g<h>i|j%k", "a%2Fb%5Cc%3Ad%2Ae%3Ff%22g%3Ch%3Ei%7Cj%25k.CscAcqEnt"},
                      NameCase{"tab\there\x01", "tab%09here%01.CscAcqEnt"}, NameCase{"..", "%2E%2E.CscAcqEnt"},
                      NameCase{".hidden", "%2Ehidden.CscAcqEnt"}, NameCase{"ends with blank ", "ends with blank%20.CscAcqEnt"},
                      NameCase{"CON", "%43ON.CscAcqEnt"}, NameCase{"lpt1", "%6Cpt1.CscAcqEnt"},
                      NameCase{"nul.txt", "%6Eul.txt.CscAcqEnt"}, NameCase{"CONSOLE", "CONSOLE.CscAcqEnt"},
                      NameCase{"caf\xE9", "caf\xC3\xA9.CscAcqEnt"}, NameCase{"c1\x85", "c1%85.CscAcqEnt"},
                      NameCase{"", "%00.CscAcqEnt"}));

TEST(FileNames, LongNamesAreCutAndEveryObjectGetsAFileOfItsOwn) {
    recording::FileNamer namer;
    const std::string longName(1000, 'x');
    const std::string first = namer.Next(longName, "CscAcqEnt");
    const std::string second = namer.Next(longName + "y", "CscAcqEnt");
    EXPECT_LE(first.size(), 140u);
    EXPECT_NE(first, second);
    // Letter case alone does not tell files apart everywhere.
    EXPECT_EQ(namer.Next("CSC1", "CscAcqEnt"), "CSC1.CscAcqEnt");
    EXPECT_EQ(namer.Next("csc1", "CscAcqEnt"), "csc1~2.CscAcqEnt");
    EXPECT_EQ(namer.Next("Csc1", "CscAcqEnt"), "Csc1~3.CscAcqEnt");
    // The same name as another type is another file already.
    EXPECT_EQ(namer.Next("CSC1", "EventAcqEnt"), "CSC1.EventAcqEnt");
    // Multibyte characters are never cut in half.
    const std::string file = recording::FileNamer().Next(std::string(200, '\xE9'), "VTAcqEnt");
    EXPECT_EQ(file.find("\xC3."), std::string::npos);
}

TEST(FileNames, OnlyPlainNamesStayInTheFolder) {
    for (const char* name : {"CSC1.CscAcqEnt", "a%2Fb.CscAcqEnt", "caf\xC3\xA9"}) {
        EXPECT_TRUE(recording::IsPlainFileName(name)) << name;
    }
    for (const char* name : {"", ".", "..", "../x", "a/b", "a\\b", "C:x", "/etc/passwd", "a\nb"}) {
        EXPECT_FALSE(recording::IsPlainFileName(name)) << name;
    }
}

}  // namespace
