/*
 * Fixes the word-splitting and integer rules of the protocol text helpers for command texts and
 * object-list lines, and adds the quoting and joining that prepare or undo such splits.
 */
#include "CommandText.h"

#include "protocol/Text.h"

namespace sim {

std::vector<std::string> SplitWords(std::string_view text) {
    const protocol::SplitRules rules{protocol::kBlanksAndLineEnds, protocol::kBlanksAndLineEnds,
                                     protocol::QuoteRule::AtWordStart, protocol::UnpairedQuote::RunsToEnd};
    std::vector<std::string> words;
    protocol::SplitWords(text, rules, words);
    return words;
}

bool ParseInt(std::string_view text, int& value) {
    const protocol::IntegerRules exact{.leadingSpace = false, .plusSign = false, .saturate = false};
    int32_t read = 0;
    // ReadInteger must use up the whole text, so "12x", " 12" and "+12" are refused; value stays
    // unchanged on failure.
    if (text.empty() || protocol::ReadInteger(text, exact, read) != text.size()) {
        return false;
    }
    value = read;
    return true;
}

std::string QuoteIfBlank(const std::string& word) {
    if (word.find(' ') == std::string::npos) {
        return word;
    }
    // Catalog names never hold a double quote, so wrapping needs no escaping.
    return "\"" + word + "\"";
}

std::string JoinWords(const std::vector<std::string>& words, size_t first, size_t last) {
    std::string joined;
    // A last past the end is clamped to the word count; first >= last gives an empty string.
    for (size_t i = first; i < last && i < words.size(); ++i) {
        if (!joined.empty()) {
            joined += ' ';
        }
        joined += words[i];
    }
    return joined;
}

}  // namespace sim
