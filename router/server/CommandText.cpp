#include "CommandText.h"

namespace router {

std::vector<std::string> ReadTokens(std::string_view text, size_t count) {
    std::vector<std::string> tokens;
    protocol::SplitWords(text, protocol::SplitRules{}, tokens);
    if (tokens.size() > count) {
        tokens.resize(count);
    }
    return tokens;
}

std::string TokenAt(std::string_view text, size_t index) {
    std::vector<std::string> tokens = ReadTokens(text, index + 1);
    return tokens.size() > index ? tokens[index] : std::string();
}

int32_t LeadingInteger(std::string_view text) {
    int32_t value = 0;
    protocol::ReadInteger(text, protocol::IntegerRules{.saturate = true}, value);
    return value;
}

std::string StripOuterQuotes(std::string_view word) {
    size_t start = word.find_first_not_of('"');
    if (start == std::string_view::npos) {
        return {};
    }
    size_t end = word.find_last_not_of('"');
    return std::string(word.substr(start, end - start + 1));
}

std::string CommandKeyword(std::string_view message) { return StripOuterQuotes(TokenAt(message, 0)); }

bool IsCommand(std::string_view keyword, std::string_view command) { return EqualsIgnoreCase(keyword, command); }

}  // namespace router
