/*
 * Checks the shared text helpers against the readings each caller needs. SplitWords is run under
 * four SplitRules sets that differ in which characters are skipped and which end a word, where a
 * quote may open, and what an unclosed quote does. ReadInteger is run under IntegerRules that
 * allow or forbid leading blanks and a plus sign, and that either saturate or refuse on overflow.
 * EqualsIgnoreCase must fold ASCII and Latin-1 capitals only.
 */
#include "protocol/Text.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

using namespace protocol;

namespace {

// The readings the callers use.
const SplitRules kPlainWords{};  // the router's command words
// A quote opens quoting only at the start of a word, and an unclosed quote takes the rest of the
// text as one word.
const SplitRules kSimulatorWords{kBlanksAndLineEnds, kBlanksAndLineEnds, QuoteRule::AtWordStart,
                                 UnpairedQuote::RunsToEnd};
// The first set is skipped between words and the second ends a word, so a vertical tab is skipped
// before a word but kept inside one.
const SplitRules kObjectListWords{" \v\f", " ", QuoteRule::AtWordStart, UnpairedQuote::Fails};
// Under AfterSpace a quote opens only after white space, so a quote at the very start of the text
// is literal, and empty or unclosed quotes stay part of a plain word.
const SplitRules kLibraryWords{kCLocaleSpace, kCLocaleSpace, QuoteRule::AfterSpace, UnpairedQuote::Word};

struct SplitCase {
    const char* label;
    const SplitRules& rules;
    std::string text;
    bool ok;
    std::vector<std::string> words;
};

const SplitCase kSplitCases[] = {
    {"plain: any C white space separates", kPlainWords, "  -CreateStream\thost \n 26202\v\fx ", true,
     {"-CreateStream", "host", "26202", "x"}},
    {"plain: quotes are ordinary", kPlainWords, "-Set \"My App\"", true, {"-Set", "\"My", "App\""}},
    {"plain: blanks only", kPlainWords, " \t ", true, {}},
    {"simulator: quoted word keeps blanks", kSimulatorWords, "-OpenStream \"Sc 1\" 3", true,
     {"-OpenStream", "Sc 1", "3"}},
    {"simulator: unclosed quote runs to the end", kSimulatorWords, "a \"b c", true, {"a", "b c"}},
    {"simulator: empty quotes, quote inside a word", kSimulatorWords, "\"\" x\"y", true, {"", "x\"y"}},
    {"simulator: vertical tab is part of a word", kSimulatorWords, "a\vb", true, {"a\vb"}},
    {"list: text after a closing quote is the next word", kObjectListWords, "\"A B\"C", true, {"A B", "C"}},
    {"list: unclosed quote fails, earlier words stay", kObjectListWords, "CSC1 \"Tetrode 1", false, {"CSC1"}},
    {"list: a lone quote fails", kObjectListWords, "CSC1 \"", false, {"CSC1"}},
    {"list: only blanks end a word", kObjectListWords, "a\v \vb", true, {"a\v", "b"}},
    {"library: quote at the start is not quoting", kLibraryWords, "\"two words\" last", true,
     {"\"two", "words\"", "last"}},
    {"library: quote after white space is", kLibraryWords, "-cmd \"two words\"next", true,
     {"-cmd", "two words", "next"}},
    {"library: empty quotes are a plain word", kLibraryWords, "-cmd \"\"x", true, {"-cmd", "\"\"x"}},
    {"library: unclosed quote is a plain word", kLibraryWords, "a b\"c \"d", true, {"a", "b\"c", "\"d"}},
    {"library: quote right after a closing quote", kLibraryWords, "a \"b\"\"c\"", true, {"a", "b", "\"c\""}},
};

}  // namespace

TEST(SplitWords, FollowsEachCallersRules) {
    for (const SplitCase& c : kSplitCases) {
        SCOPED_TRACE(c.label);
        // Starting with a stale entry shows the vector is replaced, not appended to; after a
        // failure it holds only the words read before the bad quote.
        std::vector<std::string> words{"stale"};
        EXPECT_EQ(SplitWords<char>(c.text, c.rules, words), c.ok);
        EXPECT_EQ(words, c.words);
    }
}

TEST(SplitWords, WideTextSplitsAlike) {
    std::vector<std::wstring> words;
    ASSERT_TRUE(SplitWords<wchar_t>(L"-cmd \"\u00e9t\u00e9 1\" \u4e2d", kLibraryWords, words));
    EXPECT_EQ(words, (std::vector<std::wstring>{L"-cmd", L"\u00e9t\u00e9 1", L"\u4e2d"}));
}

// The three flags are leading blanks allowed, plus sign allowed, and saturate on overflow, as the
// rows show: exact rejects " 5" and "+5", and only leading saturates.
TEST(ReadInteger, TakesWhatEachCallerAccepts) {
    const IntegerRules leading{true, true, true};   // the router: saturates
    const IntegerRules stream{true, true, false};   // the library's stream reads
    const IntegerRules exact{false, false, false};  // the simulator
    struct Case {
        const char* text;
        const IntegerRules& rules;
        size_t taken;
        int32_t value;  // when taken > 0
    } cases[] = {
        {"  26201xyz", leading, 7, 26201},
        {"\t+7", leading, 3, 7},
        {"-5", leading, 2, -5},
        {"port", leading, 0, 0},
        {"-", leading, 0, 0},
        {"", leading, 0, 0},
        {"99999999999", leading, 11, INT_MAX},
        {"-99999999999", leading, 12, INT_MIN},
        {"-2147483648", stream, 11, INT_MIN},
        {"2147483648", stream, 0, 0},
        {"0 26205", stream, 1, 0},
        {"+ 5", stream, 0, 0},
        {" 5", exact, 0, 0},
        {"+5", exact, 0, 0},
        {"-12", exact, 3, -12},
        {"2147483647", exact, 10, INT_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // 4242 marks an untouched value: a read that takes nothing must leave value as it was.
        int32_t value = 4242;
        EXPECT_EQ(ReadInteger<char>(c.text, c.rules, value), c.taken);
        EXPECT_EQ(value, c.taken > 0 ? c.value : 4242);
    }
    int32_t value = 0;
    // Default rules skip the leading blank, so two characters are taken, the blank and the 0, and
    // reading stops at the next blank.
    EXPECT_EQ(ReadInteger<wchar_t>(L" 0 26205", IntegerRules{}, value), 2u);
    EXPECT_EQ(value, 0);
}

TEST(EqualsIgnoreCase, FoldsAsciiAndLatin1Capitals) {
    EXPECT_TRUE(EqualsIgnoreCase("-getZORLENTobjects", "-GetZorlentObjects"));
    EXPECT_TRUE(EqualsIgnoreCase("\xC9l\xE9", "\xE9L\xC9"));  // E acute in both cases
    // Lengths must match, so a trailing blank alone makes the strings differ.
    EXPECT_FALSE(EqualsIgnoreCase("Sc1", "Sc1 "));
    // The two signs are 0x20 apart like a capital and its small letter, but they are not letters
    // and must not fold.
    EXPECT_FALSE(EqualsIgnoreCase("\xD7", "\xF7"));  // multiplication and division signs
    // '[' and '{' are also 0x20 apart, so folding must apply only to letters.
    EXPECT_FALSE(EqualsIgnoreCase("[", "{"));
    EXPECT_TRUE(EqualsIgnoreCase(L"\u00c9L\u00e9", L"\u00e9l\u00c9"));
    EXPECT_FALSE(EqualsIgnoreCase(L"\u00d7", L"\u00f7"));
    EXPECT_TRUE(EqualsIgnoreCase(L"", L""));
}
