#pragma once
// Reading command texts: splitting them into words, reading integers and
// comparing names without regard to letter case. One implementation for
// both character widths (the library speaks wide text, the router and the
// simulator narrow); the rules say where the callers' readings differ.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace protocol {

// White space as the "C" locale classifies it.
inline constexpr std::string_view kCLocaleSpace = " \t\n\v\f\r";
// Blanks, tabs and line ends.
inline constexpr std::string_view kBlanksAndLineEnds = " \t\r\n";

enum class QuoteRule {
    None,         // a double quote is an ordinary character
    AtWordStart,  // a quote where a word starts opens a quoted word
    AfterSpace,   // only a quote that follows white space opens one
};

enum class UnpairedQuote {
    Word,       // an empty or unclosed quoted word is a plain word, quotes and all
    RunsToEnd,  // an unclosed quote takes the rest of the text; "" is an empty word
    Fails,      // an unclosed quote fails the split; "" is an empty word
};

struct SplitRules {
    std::string_view spaces = kCLocaleSpace;    // skipped between words
    std::string_view wordEnds = kCLocaleSpace;  // end a word that is not quoted
    QuoteRule quotes = QuoteRule::None;
    UnpairedQuote unpaired = UnpairedQuote::Word;
};

// Empties words and fills it from left to right. A quoted word loses its
// quotes and may hold any character but the quote; the next word starts
// right after its closing quote. False only under UnpairedQuote::Fails, with
// the words before the unclosed quote kept.
template <class Char>
bool SplitWords(std::basic_string_view<Char> text, const SplitRules& rules,
                std::vector<std::basic_string<Char>>& words);

struct IntegerRules {
    bool leadingSpace = true;  // skip C-locale white space first
    bool plusSign = true;      // accept '+' as well as '-'
    bool saturate = false;     // out of range: the nearest limit instead of failing
};

// Reads a decimal integer at the start of the text. Returns the number of
// characters it took (white space, sign and digits), or 0 when there is no
// integer there (or it is out of range and not saturated); value is set only
// when it returns more than 0.
template <class Char>
size_t ReadInteger(std::basic_string_view<Char> text, const IntegerRules& rules, int32_t& value);

// Equal ignoring the case of the letters of the one-byte character set
// (ASCII and the Latin-1 capitals); wide characters beyond it fold as the
// current locale's towlower does.
template <class Char>
bool EqualsIgnoreCase(std::basic_string_view<Char> a, std::basic_string_view<Char> b);

inline bool EqualsIgnoreCase(std::string_view a, std::string_view b) { return EqualsIgnoreCase<char>(a, b); }
// The character, and the text, with its letters folded as EqualsIgnoreCase
// folds them: texts equal ignoring case fold to the same text.
char FoldLetterCase(char c);
std::string FoldLetterCase(std::string_view text);
inline bool EqualsIgnoreCase(std::wstring_view a, std::wstring_view b) { return EqualsIgnoreCase<wchar_t>(a, b); }

}  // namespace protocol
