/*
 * Splits words, reads integers and folds letter case, with one template body per operation for
 * char and wchar_t. Character classes are ASCII sets tested through IsIn. Quoted words are
 * resolved by OpensQuote and QuotedEnd under the caller's SplitRules. The explicit instantiations
 * at the end are the only forms other files can link against.
 */
#include "protocol/Text.h"

#include <climits>
#include <cwctype>

namespace protocol {

namespace {

// Only codes below 0x80 can match. Wide or Latin-1 characters, such as char 0xA0 read as 160,
// never count as space or word end.
template <class Char>
bool IsIn(Char c, std::string_view set) {
    const auto code = static_cast<std::make_unsigned_t<Char>>(c);
    return code < 0x80 && set.find(static_cast<char>(code)) != std::string_view::npos;
}

template <class Char>
size_t Skip(std::basic_string_view<Char> text, size_t at, std::string_view set) {
    while (at < text.size() && IsIn(text[at], set)) {
        ++at;
    }
    return at;
}

template <class Char>
size_t WordEnd(std::basic_string_view<Char> text, size_t at, std::string_view wordEnds) {
    while (at < text.size() && !IsIn(text[at], wordEnds)) {
        ++at;
    }
    return at;
}

// afterSpace is true only when spaces were skipped before the word. Under AfterSpace, a quote at
// the very start of the text, or right after a closing quote, opens nothing.
bool OpensQuote(const SplitRules& rules, bool afterSpace) {
    return rules.quotes == QuoteRule::AtWordStart || (rules.quotes == QuoteRule::AfterSpace && afterSpace);
}

// The end of the quoted word that opens at `quote` (the index of its closing
// quote, or the text's size when it runs to the end), or npos when the word
// is to be read as a plain one.
template <class Char>
size_t QuotedEnd(std::basic_string_view<Char> text, size_t quote, UnpairedQuote unpaired) {
    const size_t closing = text.find(Char('"'), quote + 1);
    // Under Word, an empty pair such as `""` (closing == quote + 1) or a missing closing quote
    // gives npos, so the word is read plainly with its quotes.
    if (unpaired == UnpairedQuote::Word) {
        return closing != std::basic_string_view<Char>::npos && closing > quote + 1
                   ? closing
                   : std::basic_string_view<Char>::npos;
    }
    // Under RunsToEnd and Fails, an unclosed quote reports the text's size. SplitWords then fails
    // or takes the rest.
    return closing != std::basic_string_view<Char>::npos ? closing : text.size();
}

}  // namespace

template <class Char>
bool SplitWords(std::basic_string_view<Char> text, const SplitRules& rules,
                std::vector<std::basic_string<Char>>& words) {
    words.clear();
    size_t at = 0;
    while (true) {
        const size_t start = Skip(text, at, rules.spaces);
        if (start == text.size()) {
            return true;
        }
        if (text[start] == Char('"') && OpensQuote(rules, start > at)) {
            const size_t end = QuotedEnd(text, start, rules.unpaired);
            if (end == text.size() && rules.unpaired == UnpairedQuote::Fails) {
                return false;
            }
            if (end != std::basic_string_view<Char>::npos) {
                words.emplace_back(text.substr(start + 1, end - start - 1));
                // The closing quote is skipped. At the end, `at` equals the size, so the next Skip
                // ends the loop with true.
                at = end < text.size() ? end + 1 : end;
                continue;
            }
        }
        // A plain word ends only at a wordEnds character, which may differ from the spaces skipped
        // between words.
        at = WordEnd(text, start, rules.wordEnds);
        words.emplace_back(text.substr(start, at - start));
    }
}

template <class Char>
size_t ReadInteger(std::basic_string_view<Char> text, const IntegerRules& rules, int32_t& value) {
    // The returned count includes any skipped white space and the sign, so callers can continue
    // right after the number.
    size_t at = rules.leadingSpace ? Skip(text, 0, kCLocaleSpace) : 0;
    // A '-' is always accepted; plusSign governs only '+'.
    const bool negative = at < text.size() && text[at] == Char('-');
    if (at < text.size() && (negative || (rules.plusSign && text[at] == Char('+')))) {
        ++at;
    }
    // A negative number may reach 2147483648, so "-2147483648" yields INT_MIN without overflow.
    const long long limit = negative ? -static_cast<long long>(INT_MIN) : INT_MAX;
    const size_t digits = at;
    long long magnitude = 0;
    bool overflow = false;
    for (; at < text.size() && text[at] >= Char('0') && text[at] <= Char('9'); ++at) {
        magnitude = magnitude * 10 + (text[at] - Char('0'));
        if (magnitude > limit) {
            overflow = true;
            // Clamping the magnitude keeps long long from overflowing on long digit runs. With
            // saturate, "99999999999" yields INT_MAX and returns 11.
            magnitude = limit;
        }
    }
    // A sign with no digits, as in "-", takes nothing and returns 0.
    if (at == digits || (overflow && !rules.saturate)) {
        return 0;
    }
    value = static_cast<int32_t>(negative ? -magnitude : magnitude);
    return at;
}

namespace {

template <class Char>
wchar_t FoldCase(Char c) {
    // Widening through the unsigned type keeps char 0xC9 at 0xC9 instead of a negative value.
    const auto code = static_cast<wchar_t>(static_cast<std::make_unsigned_t<Char>>(c));
    // Latin-1 capitals (but the multiplication sign) sit 0x20 below their
    // small letters, as ASCII's do; towlower alone would depend on the locale.
    if ((code >= L'A' && code <= L'Z') || (code >= 0xC0 && code <= 0xDE && code != 0xD7)) {
        // For example, 0xC9 folds to 0xE9. 0xD7 and the small letters fall to the next branch
        // unchanged.
        return static_cast<wchar_t>(code + 0x20);
    }
    if (code < 0x100) {
        return code;
    }
    // Only reachable for wchar_t, since char codes stay below 0x100.
    return static_cast<wchar_t>(std::towlower(static_cast<wint_t>(code)));
}

}  // namespace

template <class Char>
bool EqualsIgnoreCase(std::basic_string_view<Char> a, std::basic_string_view<Char> b) {
    // Texts of different lengths are unequal without any folding.
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (FoldCase(a[i]) != FoldCase(b[i])) {
            return false;
        }
    }
    return true;
}

// The folded value of a char stays below 0x100, so narrowing it back keeps it intact.
char FoldLetterCase(char c) { return static_cast<char>(FoldCase(c)); }

std::string FoldLetterCase(std::string_view text) {
    std::string folded(text);
    for (char& c : folded) {
        c = FoldLetterCase(c);
    }
    return folded;
}

// These instantiations compile the templates here, so the declarations in Text.h link for both
// widths.
template bool SplitWords(std::string_view, const SplitRules&, std::vector<std::string>&);
template bool SplitWords(std::wstring_view, const SplitRules&, std::vector<std::wstring>&);
template size_t ReadInteger(std::string_view, const IntegerRules&, int32_t&);
template size_t ReadInteger(std::wstring_view, const IntegerRules&, int32_t&);
template bool EqualsIgnoreCase(std::string_view, std::string_view);
template bool EqualsIgnoreCase(std::wstring_view, std::wstring_view);

}  // namespace protocol
