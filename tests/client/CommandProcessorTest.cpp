/*
 * Tests CommandProcessor::ParseCommandString, which splits command text into words, keeps
 * double-quoted phrases together and reports an unmatched quote as a failure with one log line. A
 * table of cases checks the words, the success flag, and that the output vector is overwritten.
 * Separate tests check the logged text for an unmatched quote: blanks stand in for tabs and line
 * breaks, and long garbled input is escaped and shortened. Another test checks that
 * million-character words come through as one argument each.
 */
#include "CommandProcessor.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using Plenvar::ClientLogFile;
using Plenvar::CommandProcessor;

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// label feeds SCOPED_TRACE. arguments is what the vector must hold afterwards, which is empty for
// the failing case.
struct ParseCase {
    const char* label;
    const wchar_t* text;
    bool ok;
    std::vector<std::wstring> arguments;
};

// The expected results show that a quote opening the first word is not grouped. "\"two words\"
// last" splits at its blank and keeps the quote marks, while later quoted runs lose their quotes.
const ParseCase kCases[] = {
    {"quoted phrase between words", L"-cmd \"two words\" third", true, {L"-cmd", L"two words", L"third"}},
    {"leading quote is not an argument", L"\"two words\" last", true, {L"\"two", L"words\"", L"last"}},
    {"empty quotes are a word", L"-cmd \"\"", true, {L"-cmd", L"\"\""}},
    {"text after closing quote is a new word", L"-cmd \"quoted\"next", true, {L"-cmd", L"quoted", L"next"}},
    {"tabs and line breaks separate words", L"-a\tb\r\nc\nd", true, {L"-a", L"b", L"c", L"d"}},
    {"line break inside quotes becomes a blank", L"-cmd \"one\ntwo\"", true, {L"-cmd", L"one two"}},
    {"runs of blanks", L"  -a   b  ", true, {L"-a", L"b"}},
    {"empty text", L"", true, {}},
    {"blanks only", L"   \t ", true, {}},
    {"unmatched quote", L"-cmd \"word", false, {}},
};

}  // namespace

TEST(CommandProcessor, ParseCommandStringCases) {
    const std::string path = testing::TempDir() + "command_processor.log";
    ClientLogFile log;
    ASSERT_EQ(log.OpenLog(std::wstring(path.begin(), path.end())), 0);
    CommandProcessor parser(&log);
    for (const ParseCase& c : kCases) {
        SCOPED_TRACE(c.label);
        // Seeded with a stale entry so each case proves the vector is replaced, including being
        // cleared for empty text and on failure.
        std::vector<std::wstring> arguments{L"stale"};
        EXPECT_EQ(parser.ParseCommandString(c.text, arguments), c.ok);
        EXPECT_EQ(arguments, c.arguments);
    }
    // The log is closed before the file is read back.
    log.CloseLog();

    // Only the unmatched case logs, once, with the cleaned text.
    const std::string text = ReadFile(path);
    const std::string errorTag = "-* ERROR *- ";
    const std::string message =
        " - CommandProcessor::ParseCommandString() - Error Processing command string, unable to find matching "
        "double quotes. command string: -cmd \"word\r\n";
    EXPECT_NE(text.find(message), std::string::npos) << text;
    size_t errors = 0;
    // Counts every occurrence of the error tag, searching one past each hit, to prove that all ten
    // cases together wrote exactly one error line.
    for (size_t at = text.find(errorTag); at != std::string::npos; at = text.find(errorTag, at + 1)) {
        ++errors;
    }
    EXPECT_EQ(errors, 1u);
    std::remove(path.c_str());
}

TEST(CommandProcessor, UnmatchedQuoteLogsTheCleanedText) {
    const std::string path = testing::TempDir() + "command_processor_clean.log";
    ClientLogFile log;
    ASSERT_EQ(log.OpenLog(std::wstring(path.begin(), path.end())), 0);
    CommandProcessor parser(&log);
    std::vector<std::wstring> arguments;
    // A tab and a newline sit outside and inside the open quote. The logged text shows both as
    // blanks: -a "b c.
    EXPECT_FALSE(parser.ParseCommandString(L"-a\t\"b\nc", arguments));
    EXPECT_TRUE(arguments.empty());
    log.CloseLog();
    EXPECT_NE(ReadFile(path).find("command string: -a \"b c\r\n"), std::string::npos);
    std::remove(path.c_str());
}

// A server's reply may hold one very long word or quoted name; it must come
// out as one argument (a recursive matcher overflowed the stack on it).
TEST(CommandProcessor, VeryLongWordsAndQuotedPhrasesAreOneArgumentEach) {
    // A null log pointer is passed. This input parses, so nothing needs logging.
    CommandProcessor parser(nullptr);
    const std::wstring word(1000000, L'w');
    // The phrase has a blank in its middle, so it stays one argument only if quote grouping spans
    // both 500000-character halves.
    const std::wstring phrase = std::wstring(500000, L'p') + L" " + std::wstring(500000, L'q');
    std::vector<std::wstring> arguments;
    ASSERT_TRUE(parser.ParseCommandString(L"0 " + word + L" \"" + phrase + L"\"", arguments));
    ASSERT_EQ(arguments.size(), 3u);
    EXPECT_EQ(arguments[1], word);
    EXPECT_EQ(arguments[2], phrase);
}

TEST(CommandProcessor, UnmatchedQuoteInALongGarbledTextLogsOneShortEscapedLine) {
    const std::string path = testing::TempDir() + "command_processor_garbled.log";
    ClientLogFile log;
    ASSERT_EQ(log.OpenLog(std::wstring(path.begin(), path.end())), 0);
    CommandProcessor parser(&log);
    std::vector<std::wstring> arguments;
    // An escape sequence and a bell character followed by 5000 letters. The log must show the
    // control characters escaped and must cut the text short.
    const std::wstring garbled = L"0 \"\x1b[2J\x07" + std::wstring(5000, L'g');
    EXPECT_FALSE(parser.ParseCommandString(garbled, arguments));
    log.CloseLog();
    const std::string text = ReadFile(path);
    // The excerpt is kExcerptLength characters long. Eight come before the g's (0, blank, quote,
    // ESC, [, 2, J, BEL), so kExcerptLength - 8 g's follow, then the count of characters left out.
    const std::string expected = "command string: 0 \"\\x1B[2J\\x07" +
                                 std::string(ClientLogFile::kExcerptLength - 8, 'g') + "...[" +
                                 std::to_string(garbled.size() - ClientLogFile::kExcerptLength) +
                                 " more characters]\r\n";
    EXPECT_NE(text.find(expected), std::string::npos) << text;
    // No raw ESC byte may reach the file.
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
    std::remove(path.c_str());
}
