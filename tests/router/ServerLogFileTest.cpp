// The server log's file layout and its behaviour under concurrent writers.

#include "PlenvarServerLogFile.h"
#include "RouterTestSupport.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using router::PlenvarServerLogFile;
using routertest::ReadFile;

// Splits on '\n'. A final newline adds no empty element, and any '\r' would stay in the line.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// " hh:mm:ss.mmm"
bool IsTimeStamp(std::string_view text) {
    // A '0' in the shape requires a digit, and every other character must match exactly. So "
    // 09:05:03.007" passes, and a stamp missing its leading space fails.
    const std::string_view shape = " 00:00:00.000";
    if (text.size() != shape.size()) {
        return false;
    }
    for (size_t i = 0; i < shape.size(); ++i) {
        bool digit = text[i] >= '0' && text[i] <= '9';
        if (shape[i] == '0' ? !digit : text[i] != shape[i]) {
            return false;
        }
    }
    return true;
}

// tag + time stamp + " - " + message
bool IsLine(const std::string& line, const std::string& tag, const std::string& message) {
    // The time stamp is 13 characters and the length must match exactly. With an 18-character tag
    // and message "e", the line is 18 + 13 + 3 + 1 = 35 characters.
    const size_t stamp = tag.size();
    const size_t rest = stamp + 13;
    return line.size() == rest + 3 + message.size() && line.compare(0, stamp, tag) == 0 &&
           IsTimeStamp(std::string_view(line).substr(stamp, 13)) && line.compare(rest, 3, " - ") == 0 &&
           line.compare(rest + 3, std::string::npos, message) == 0;
}

class ServerLogFileTest : public ::testing::Test {
protected:
    std::string Path(const std::string& name) { return ::testing::TempDir() + "serverlog-" + name + ".txt"; }
    PlenvarServerLogFile mLog;
};

TEST_F(ServerLogFileTest, TimeStampIsZeroPaddedWithMilliseconds) {
    // Hours, minutes and seconds are padded to two digits and milliseconds to three, all behind
    // one leading space.
    EXPECT_EQ(" 09:05:03.007", PlenvarServerLogFile::FormatTimeStamp(9, 5, 3, 7));
    EXPECT_EQ(" 23:59:59.999", PlenvarServerLogFile::FormatTimeStamp(23, 59, 59, 999));
}

// Seven messages are written while the file is open, yet only six tagged lines appear: the empty
// NOTICE produces no line. Level 7 gets the UNKNOWN tag, and the write after Close is dropped.
TEST_F(ServerLogFileTest, BannerTaggedLinesAndClosingLine) {
    const std::string path = Path("layout");
    mLog.Open(path);
    mLog.WriteMessage(PlenvarServerLogFile::NOTICE, "Node ID: 1001 - Creating Server Socket");
    mLog.WriteMessage(PlenvarServerLogFile::ERROR, "e");
    mLog.WriteMessage(PlenvarServerLogFile::WARNING, "w");
    mLog.WriteMessage(PlenvarServerLogFile::FATAL, "f");
    mLog.WriteMessage(PlenvarServerLogFile::DATA, "d");
    mLog.WriteMessage(7, "u");
    mLog.WriteMessage(PlenvarServerLogFile::NOTICE, "");
    mLog.Close();
    mLog.WriteMessage(PlenvarServerLogFile::NOTICE, "after close");

    const std::string text = ReadFile(path);
    EXPECT_EQ('\n', text.back());
    EXPECT_EQ(std::string::npos, text.find('\r'));
    const auto lines = Lines(text);
    // There are 9 lines: the banner, a time-stamp line, six tagged lines and the closing line.
    ASSERT_EQ(9u, lines.size()) << text;
    EXPECT_EQ("Kestova Base Log File Opened - File Name:  " + path, lines[0]);
    EXPECT_TRUE(IsTimeStamp(lines[1])) << lines[1];
    const std::pair<std::string, std::string> expected[] = {
        {"--** NOTICE ***-- ", "Node ID: 1001 - Creating Server Socket"},
        {"--*** ERROR ***-- ", "e"},
        {"--** WARNING **-- ", "w"},
        {"--**** FATAL **-- ", "f"},
        {"--*   DATA   **-- ", "d"},
        {"--** UNKNOWN **-- ", "u"},
    };
    for (size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_TRUE(IsLine(lines[i + 2], expected[i].first, expected[i].second)) << lines[i + 2];
    }
    EXPECT_EQ("Log File Closed - End of File", lines[8]);
    // LevelTag(3) is 18 characters wide, the same width as every tag listed above.
    EXPECT_EQ(18u, PlenvarServerLogFile::LevelTag(3).size());
}

// A second Open ends the first file with its closing line, so the first file has 4 lines: banner,
// stamp, "one" and closing.
TEST_F(ServerLogFileTest, OpeningASecondFileClosesTheFirstWithItsClosingLine) {
    mLog.Open(Path("first"));
    mLog.WriteMessage(PlenvarServerLogFile::NOTICE, "one");
    mLog.Open(Path("second"));
    mLog.WriteMessage(PlenvarServerLogFile::NOTICE, "two");
    EXPECT_EQ(Path("second"), mLog.FileName());

    const auto first = Lines(ReadFile(Path("first")));
    ASSERT_EQ(4u, first.size());
    EXPECT_EQ("Log File Closed - End of File", first.back());
    // Each line is flushed at once: the open file is complete as it stands.
    const auto second = Lines(ReadFile(Path("second")));
    ASSERT_EQ(3u, second.size());
    EXPECT_NE(std::string::npos, second[2].find(" - two"));
}

TEST_F(ServerLogFileTest, UnwritableFileLeavesTheLogClosed) {
    // Open reports nothing (it always gives 0): the log simply stays closed.
    mLog.Open("/nonexistent-directory/log.txt");
    // An empty FileName means no file is open. The write that follows is dropped without error.
    EXPECT_EQ("", mLog.FileName());
    mLog.WriteMessage(PlenvarServerLogFile::NOTICE, "dropped");
}

TEST_F(ServerLogFileTest, LinesOfConcurrentWritersNeverInterleave) {
    const std::string path = Path("threads");
    // Lines of one kind, far more than the log takes in a second.
    mLog.SetLimits({.linesPerKind = 0, .bytesPerSecond = 0});
    mLog.Open(path);
    std::vector<std::thread> writers;
    // Four writers each write 300 lines of 207 characters.
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([this, t] {
            for (int i = 0; i < 300; ++i) {
                mLog.WriteMessage(PlenvarServerLogFile::NOTICE, "writer " + std::to_string(t) + std::string(200, 'x'));
            }
        });
    }
    for (auto& w : writers) {
        w.join();
    }
    mLog.Close();
    const auto lines = Lines(ReadFile(path));
    // 1200 written lines plus the two opening lines and the closing line.
    ASSERT_EQ(2u + 1200u + 1u, lines.size());
    for (size_t i = 2; i < lines.size() - 1; ++i) {
        // The writer's digit sits just after "writer ". The whole line is then checked against its
        // expected tag and message, so no line can hold parts of two writes.
        const size_t digit = lines[i].find("writer ") + 7;
        ASSERT_LT(digit, lines[i].size()) << lines[i];
        const std::string message = "writer " + std::string(1, lines[i][digit]) + std::string(200, 'x');
        ASSERT_TRUE(lines[i][digit] >= '0' && lines[i][digit] <= '3') << lines[i];
        ASSERT_TRUE(IsLine(lines[i], "--** NOTICE ***-- ", message)) << lines[i];
    }
}

}  // namespace

namespace {

// A client that makes the same error happen thousands of times a second
// costs the log a few lines, and nothing of other lines is lost.
TEST(ServerLogRepeatsTest, AnErrorLineRepeatedManyTimesASecondIsCountedAndSummarised) {
    const std::string path = ::testing::TempDir() + "server-log-repeats.txt";
    {
        PlenvarServerLogFile log;
        log.Open(path);
        // The same ERROR line is written 5000 times in a tight loop. A NOTICE goes in at i = 0,
        // 1000, 2000, 3000 and 4000, making 5 NOTICE lines.
        for (int i = 0; i < 5000; ++i) {
            log.WriteMessage(PlenvarServerLogFile::ERROR, "Node ID: 1001 - Unable to Recieve Message");
            if (i % 1000 == 0) {
                log.WriteMessage(PlenvarServerLogFile::NOTICE, "Node ID: 1001 - still here " + std::to_string(i));
            }
        }
        log.Close();
    }
    const std::string text = ReadFile(path);
    // kRepeatsPerSecond copies of the line are written. The summary line repeats the message once
    // more, so it counts when present.
    EXPECT_EQ(static_cast<size_t>(PlenvarServerLogFile::kRepeatsPerSecond) +
                  (text.find("more times in one second") == std::string::npos ? 0 : 1),
              routertest::CountOccurrences(text, "Unable to Recieve Message"))
        << text;
    EXPECT_EQ(5u, routertest::CountOccurrences(text, "still here"));
    // The summary reports how many copies were left out: 5000 minus those written.
    const size_t left = 5000 - PlenvarServerLogFile::kRepeatsPerSecond;
    EXPECT_NE(std::string::npos, text.find("The following line was written " + std::to_string(left) +
                                           " more times in one second and left out: Node ID: 1001 - Unable to "
                                           "Recieve Message"))
        << text;
    std::remove(path.c_str());
}

TEST(ServerLogRepeatsTest, ControlCharactersAreEscapedAndLongTextsCut) {
    // Control characters become \xHH in upper-case hex: newline is \x0A, escape \x1B and 0x7F
    // \x7F. The literal is split so that 'c' is not read as part of the \x7f escape.
    EXPECT_EQ("a\\x0Ab\\x1B\\x7Fc", PlenvarServerLogFile::Printable("a\nb\x1b\x7f" "c"));
    const std::string shown = PlenvarServerLogFile::Printable(std::string(2000, 'x'));
    // 2000 bytes are cut to kMaxText, and the note reports the remaining 1488, which puts kMaxText
    // at 512.
    EXPECT_EQ(std::string(PlenvarServerLogFile::kMaxText, 'x') + " ...(1488 more bytes)", shown);
}

}  // namespace
