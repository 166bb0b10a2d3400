/*
 * Tests of ClientLogFile through the files it writes, read back as raw bytes. They cover the
 * banner and closing text, the CR LF line ends, the tag for each level, refusal while closed, and
 * truncation on reopen. They also cover narrowing of wide text, whole lines under concurrent
 * writers, and the counting of repeated entries, which happens both when another kind arrives and
 * while a flood lasts. The file ends with the escaping and cutting done by Excerpt.
 */
#include "ClientLogFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include "platform/System.h"
#include <vector>

using Plenvar::ClientLogFile;
using namespace std::chrono_literals;

namespace {

// Regex for the date and time stamp that follows each tag and the "Time Opened: " label.
const char* const kStamp = R"(\(mm/dd/yyyy\): \d{2}/\d{2}/\d{4} At Time: \d{2}:\d{2}:\d{2})";
// Closing bytes expected at the very end of each closed file.
const std::string kClosing = "Log File Closed - End of File\r\r\n\r\n";

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Splits on LF and drops one trailing CR; the closing line "...End of File\r\r" keeps one CR, and
// the final "\r\n" yields an empty last line.
std::vector<std::string> Lines(const std::string& bytes) {
    std::vector<std::string> lines;
    std::istringstream in(bytes);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(line);
    }
    return lines;
}

class ClientLogFileTest : public ::testing::Test {
protected:
    // The process id keeps parallel runs of this test program from writing to the same files.
    std::string PathFor(const std::string& leaf) {
        return ::testing::TempDir() + "/clientlog_" + std::to_string(platform::ProcessId()) + "_" + leaf;
    }
    // Widens byte by byte, which is only correct for ASCII paths such as those PathFor builds.
    std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }
};

TEST_F(ClientLogFileTest, FileHasBannerEntriesAndClosingBytes) {
    const std::string path = PathFor("layout.txt");
    ClientLogFile log;
    ASSERT_EQ(log.OpenLog(Wide(path)), 0);
    EXPECT_EQ(log.FileName(), Wide(path));
    EXPECT_EQ(log.WriteEntry(ClientLogFile::NOTICE, L"hello there"), 0);
    EXPECT_EQ(log.WriteEntry(ClientLogFile::ERROR, L""), 0);
    ASSERT_EQ(log.CloseLog(), 0);
    EXPECT_TRUE(log.FileName().empty());

    const std::string bytes = ReadFile(path);
    // Every line end is CR LF, and the file ends in the closing text's own
    // CR LF translated once more.
    ASSERT_GE(bytes.size(), kClosing.size());
    EXPECT_EQ(bytes.substr(bytes.size() - kClosing.size()), kClosing);
    // The first LF sits right after the first CR, so the first line ends in CR LF.
    EXPECT_EQ(bytes.find("\n"), bytes.find("\r\n") + 1);

    std::vector<std::string> lines = Lines(bytes);
    // Four banner lines (name, time opened, version, blank), then the two entries.
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(lines[0], "Plenvar Log File Opened - File Name:  " + path);
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(std::string("Time Opened: ") + kStamp))) << lines[1];
    EXPECT_EQ(lines[2], "Plenvar Version 2.1.0");
    EXPECT_EQ(lines[3], "");
    EXPECT_TRUE(std::regex_match(lines[4], std::regex(std::string(R"(-\* NOTICE \*- )") + kStamp +
                                                      " - hello there")))
        << lines[4];
    EXPECT_TRUE(std::regex_match(lines[5], std::regex(std::string(R"(-\* ERROR \*- )") + kStamp + " - ")))
        << lines[5];
}

TEST_F(ClientLogFileTest, EveryLevelWritesItsTag) {
    const std::string path = PathFor("levels.txt");
    ClientLogFile log;
    ASSERT_EQ(log.OpenLog(Wide(path)), 0);
    // Levels 5 and 4000000000 share the UNKNOWN tag, so an out-of-range level still yields a
    // tagged line.
    const struct {
        unsigned int level;
        const char* tag;
    } rows[] = {{0, "-* FATAL *- "},   {1, "-* ERROR *- "}, {2, "-* WARNING *- "},
                {3, "-* NOTICE *- "},  {4, "-* DATA *- "},  {5, "-* UNKNOWN *- "},
                {4000000000u, "-* UNKNOWN *- "}};
    for (const auto& row : rows) {
        log.WriteEntry(row.level, L"x");
    }
    log.CloseLog();
    std::vector<std::string> lines = Lines(ReadFile(path));
    // Entries start after the four banner lines, one line per row.
    ASSERT_GE(lines.size(), 4u + std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        // rfind at position 0 acts as a starts-with test.
        EXPECT_EQ(lines[4 + i].rfind(rows[i].tag, 0), 0u) << lines[4 + i];
    }
}

TEST_F(ClientLogFileTest, EntriesWhileClosedAreDropped) {
    const std::string path = PathFor("early.txt");
    ClientLogFile log;
    // Before OpenLog, writing and closing both return -1.
    EXPECT_EQ(log.WriteEntry(ClientLogFile::ERROR, L"too early"), -1);
    EXPECT_EQ(log.WriteText(L"too early"), -1);
    EXPECT_EQ(log.CloseLog(), -1);
    ASSERT_EQ(log.OpenLog(Wide(path)), 0);
    log.CloseLog();
    EXPECT_EQ(log.WriteEntry(ClientLogFile::ERROR, L"too late"), -1);
    const std::string bytes = ReadFile(path);
    // Neither the early text nor the late text reached the file.
    EXPECT_EQ(bytes.find("too "), std::string::npos);
}

TEST_F(ClientLogFileTest, ReopeningClosesTheFirstFileAndReplacesExistingContents) {
    const std::string first = PathFor("first.txt");
    const std::string second = PathFor("second.txt");
    { std::ofstream(second) << "old contents that must vanish\n"; }
    ClientLogFile log;
    ASSERT_EQ(log.OpenLog(Wide(first)), 0);
    log.WriteEntry(ClientLogFile::NOTICE, L"in first");
    ASSERT_EQ(log.OpenLog(Wide(second)), 0);
    log.WriteEntry(ClientLogFile::NOTICE, L"in second");

    const std::string firstBytes = ReadFile(first);
    EXPECT_EQ(firstBytes.substr(firstBytes.size() - kClosing.size()), kClosing);
    EXPECT_EQ(firstBytes.find("in second"), std::string::npos);

    // The second file is complete up to its last entry while still open.
    const std::string secondBytes = ReadFile(second);
    EXPECT_EQ(secondBytes.rfind("Plenvar Log File Opened - File Name:  " + second, 0), 0u);
    EXPECT_EQ(secondBytes.find("old contents"), std::string::npos);
    // The entry and its line end are already in the file while the log is still open.
    EXPECT_NE(secondBytes.find("in second\r\n"), std::string::npos);
}

TEST_F(ClientLogFileTest, FileThatCannotBeCreatedLeavesTheLogClosed) {
    ClientLogFile log;
    EXPECT_EQ(log.OpenLog(L"/nonexistent-dir/sub/log.txt"), -1);
    EXPECT_TRUE(log.FileName().empty());
    EXPECT_EQ(log.WriteEntry(ClientLogFile::ERROR, L"lost"), -1);
}

TEST_F(ClientLogFileTest, CharacterWithoutEightBitFormDoesNotStopLaterEntries) {
    const std::string path = PathFor("wide.txt");
    ClientLogFile log;
    ASSERT_EQ(log.OpenLog(Wide(path)), 0);
    // The snowman has no 8-bit form and must become '?', while U+00E9 becomes the single byte
    // 0xE9.
    log.WriteEntry(ClientLogFile::NOTICE, L"snow \u2603 man \u00e9");
    log.WriteEntry(ClientLogFile::NOTICE, L"after");
    log.CloseLog();
    const std::string bytes = ReadFile(path);
    EXPECT_NE(bytes.find("snow ? man \xe9\r\n"), std::string::npos);
    EXPECT_NE(bytes.find(" - after\r\n"), std::string::npos);
}

TEST_F(ClientLogFileTest, LinesFromManyThreadsNeverInterleave) {
    const std::string path = PathFor("threads.txt");
    ClientLogFile log;
    ASSERT_EQ(log.OpenLog(Wide(path)), 0);
    constexpr int kThreads = 4;
    constexpr int kLines = 200;
    {
        // The jthreads join when this block ends, so every write finishes before CloseLog.
        std::vector<std::jthread> writers;
        for (int t = 0; t < kThreads; ++t) {
            writers.emplace_back([&log, t] {
                // Each thread repeats its own letter, so any interleaved line would mix letters
                // and fail the regex.
                const std::wstring body(300, static_cast<wchar_t>(L'a' + t));
                for (int i = 0; i < kLines; ++i) {
                    log.WriteEntry(ClientLogFile::DATA, body);
                }
            });
        }
    }
    log.CloseLog();
    std::vector<std::string> lines = Lines(ReadFile(path));
    // A whole DATA entry is the tag, the stamp and exactly 300 copies of one letter.
    const std::regex entry(std::string(R"(-\* DATA \*- )") + kStamp + " - (a{300}|b{300}|c{300}|d{300})");
    int entries = 0;
    for (const std::string& line : lines) {
        // Only DATA lines are counted; banner and closing lines are skipped.
        if (line.rfind("-* DATA", 0) == 0) {
            EXPECT_TRUE(std::regex_match(line, entry)) << line.substr(0, 80);
            ++entries;
        }
    }
    EXPECT_EQ(entries, kThreads * kLines);
}

// ---- repeated entries ----

struct Summary {
    long long count;
    std::string last;
};

// The "repeated N more times: <last>" lines among the file's lines.
std::vector<Summary> Summaries(const std::vector<std::string>& lines) {
    // Group 1 is the count and group 2 the last entry counted, with its text after the colon.
    static const std::regex summary(R"(.* - ClientLogFile::WriteEntry\(\) - repeated (\d+) more times: (.*))");
    std::vector<Summary> found;
    for (const std::string& line : lines) {
        std::smatch m;
        if (std::regex_match(line, m, summary)) {
            found.push_back({std::stoll(m[1]), m[2]});
        }
    }
    return found;
}

size_t CountEnding(const std::vector<std::string>& lines, const std::regex& tail) {
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
        // Summary lines also end with the counted text, so they are left out to count only entries
        // written in full.
        return std::regex_search(line, tail) && line.find("repeated") == std::string::npos;
    }));
}

TEST_F(ClientLogFileTest, RepeatedErrorsAreWrittenAFewTimesAndThenCounted) {
    const std::string path = PathFor("repeats.txt");
    ClientLogFile log;
    ASSERT_EQ(log.OpenLog(Wide(path)), 0);
    // Two kinds interleaved, as two streams would write them; the numbers
    // in them differ from entry to entry.
    for (int i = 0; i < 1000; ++i) {
        // Two kinds of message, 1000 of each, interleaved; only their numbers change between
        // entries.
        log.WriteEntry(ClientLogFile::ERROR, L"SE - bad index: " + std::to_wstring(i));
        log.WriteEntry(ClientLogFile::WARNING, L"VT - bad id: " + std::to_wstring(i));
    }
    for (int i = 0; i < 5; ++i) {
        log.WriteEntry(ClientLogFile::NOTICE, L"notices are all written");
    }
    log.CloseLog();

    const std::vector<std::string> lines = Lines(ReadFile(path));
    const size_t shown = static_cast<size_t>(ClientLogFile::kShownRepeats);
    EXPECT_EQ(CountEnding(lines, std::regex("bad index: \\d+$")), shown);
    EXPECT_EQ(CountEnding(lines, std::regex("bad id: \\d+$")), shown);
    EXPECT_EQ(CountEnding(lines, std::regex(" - notices are all written$")), 5u);
    long long countedIndex = 0;
    long long countedId = 0;
    for (const Summary& s : Summaries(lines)) {
        (s.last.rfind("SE", 0) == 0 ? countedIndex : countedId) += s.count;
    }
    // Entries written in full plus those counted in summaries add up to all 1000, so none is lost.
    EXPECT_EQ(countedIndex + static_cast<long long>(shown), 1000);
    EXPECT_EQ(countedId + static_cast<long long>(shown), 1000);
    // Two thousand entries collapse to a handful of lines.
    EXPECT_LT(lines.size(), 30u);

    // The counts go out before the next entry of another kind, with the tag
    // of what they count and the last entry counted.
    const auto firstNotice = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("notices are all written") != std::string::npos;
    });
    ASSERT_NE(firstNotice, lines.end());
    // No summary follows the first notice, so the pending counts were written before it.
    EXPECT_EQ(Summaries(std::vector<std::string>(firstNotice, lines.end())).size(), 0u);
    // The WARNING summary carries the last counted entry, number 999.
    EXPECT_TRUE(std::any_of(lines.begin(), firstNotice, [](const std::string& line) {
        return line.rfind("-* WARNING *- ", 0) == 0 &&
               line.find("repeated") != std::string::npos && line.find(": VT - bad id: 999") != std::string::npos;
    }));
}

TEST_F(ClientLogFileTest, ALastingFloodIsCountedOncePerSecondAndAQuietKindStartsAfresh) {
    const std::string path = PathFor("flood.txt");
    ClientLogFile log;
    ASSERT_EQ(log.OpenLog(Wide(path)), 0);
    int written = 0;
    // With a 5 ms sleep per write, the loop makes at most about 460 writes in 2.3 s.
    for (auto end = std::chrono::steady_clock::now() + 2300ms; std::chrono::steady_clock::now() < end; ++written) {
        log.WriteEntry(ClientLogFile::ERROR, L"bad index: " + std::to_wstring(written));
        std::this_thread::sleep_for(5ms);
    }
    // Nothing else has been written, yet the flood has been counted.
    std::vector<Summary> during = Summaries(Lines(ReadFile(path)));
    // One to three summaries in about 2.3 s show the flood counted periodically, not only when
    // another kind arrives.
    EXPECT_GE(during.size(), 1u);
    EXPECT_LE(during.size(), 3u);

    // Waiting past kSummaryPeriod makes the kind quiet, so the next entry of it is written in full
    // again.
    std::this_thread::sleep_for(ClientLogFile::kSummaryPeriod + 100ms);
    log.WriteEntry(ClientLogFile::ERROR, L"bad index: 123456");
    log.CloseLog();
    const std::vector<std::string> lines = Lines(ReadFile(path));
    long long counted = 0;
    for (const Summary& s : Summaries(lines)) {
        counted += s.count;
    }
    // Every flood entry beyond the first kShownRepeats appears in some summary count.
    EXPECT_EQ(counted + ClientLogFile::kShownRepeats, written);
    ASSERT_GE(lines.size(), 3u);
    // Third from last because the closing line and the empty line after its final CR LF come last.
    EXPECT_TRUE(std::regex_search(lines[lines.size() - 3], std::regex(" - bad index: 123456$")))
        << lines[lines.size() - 3];
}

TEST_F(ClientLogFileTest, ExcerptEscapesControlCharactersAndCutsLongTexts) {
    const struct {
        const char* label;
        std::wstring text;
        std::wstring excerpt;
    } cases[] = {
        {"plain text is unchanged", L"-OpenStream CSC1 CscAcqEnt \u00e9", L"-OpenStream CSC1 CscAcqEnt \u00e9"},
        {"controls become \\xNN", std::wstring(L"a\x01" L"b\r\n\x1b[2J\x7f\x9f") + std::wstring(1, L'\0') + L"z",
         L"a\\x01b\\x0D\\x0A\\x1B[2J\\x7F\\x9F\\x00z"},
        {"exactly the limit", std::wstring(ClientLogFile::kExcerptLength, L'x'),
         std::wstring(ClientLogFile::kExcerptLength, L'x')},
        {"past the limit", std::wstring(ClientLogFile::kExcerptLength + 744, L'y'),
         std::wstring(ClientLogFile::kExcerptLength, L'y') + L"...[744 more characters]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(ClientLogFile::Excerpt(c.text), c.excerpt);
    }
    // The byte overload maps each byte to one character, so 0xE9 becomes U+00E9 and the newline is
    // escaped.
    EXPECT_EQ(ClientLogFile::Excerpt(std::string_view("0 \xe9\n", 4)), L"0 \u00e9\\x0A");
}

}  // namespace
