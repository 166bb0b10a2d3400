/*
 * Reads command texts by splitting them into words with the protocol library's rules, then pulls
 * out the pieces the commands need: a word at a position, a leading integer, and the name and type
 * of an object command. CommandKeyword feeds ReadCommand, and ReadObjectArguments reads the open
 * and close commands.
 */
#include "CommandText.h"

namespace router {

// Splits the whole text, then drops the extra words, so count limits the result but not the work
// done.
std::vector<std::string> ReadTokens(std::string_view text, size_t count) {
    std::vector<std::string> tokens;
    protocol::SplitWords(text, protocol::SplitRules{}, tokens);
    if (tokens.size() > count) {
        tokens.resize(count);
    }
    return tokens;
}

std::string TokenAt(std::string_view text, size_t index) {
    // Asks for index + 1 words, so the wanted word is the last one kept.
    std::vector<std::string> tokens = ReadTokens(text, index + 1);
    return tokens.size() > index ? tokens[index] : std::string();
}

int32_t LeadingInteger(std::string_view text) {
    int32_t value = 0;
    protocol::ReadInteger(text, protocol::IntegerRules{.saturate = true}, value);
    return value;
}

std::string StripOuterQuotes(std::string_view word) {
    // An empty word, or one made only of quotes, gives "". For example, "\"\"abc\"" gives abc,
    // while inner quotes, as in a"b, stay.
    size_t start = word.find_first_not_of('"');
    if (start == std::string_view::npos) {
        return {};
    }
    size_t end = word.find_last_not_of('"');
    return std::string(word.substr(start, end - start + 1));
}

std::string CommandKeyword(std::string_view message) { return StripOuterQuotes(TokenAt(message, 0)); }

ObjectArguments ReadObjectArguments(std::string_view message) {
    constexpr std::string_view kSpace = protocol::kCLocaleSpace;
    ObjectArguments arguments;
    // Past the keyword.
    size_t start = message.find_first_not_of(kSpace);
    start = start == std::string_view::npos ? message.size() : message.find_first_of(kSpace, start);
    std::string_view rest = message.substr(start == std::string_view::npos ? message.size() : start);
    const size_t last = rest.find_last_not_of(kSpace);
    if (last == std::string_view::npos) {
        return arguments;
    }
    rest = rest.substr(0, last + 1);
    // The type is what follows the last space. For example, "-OpenStream \"My Obj\" Table" leaves
    // rest as " \"My Obj\" Table", which gives type Table and name My Obj.
    const size_t typeStart = rest.find_last_of(kSpace);
    if (typeStart == std::string_view::npos) {
        // A single argument is taken as the type, and the name stays empty.
        arguments.typeName = std::string(rest);
        return arguments;
    }
    arguments.typeName = std::string(rest.substr(typeStart + 1));
    std::string_view name = rest.substr(0, typeStart);
    const size_t nameStart = name.find_first_not_of(kSpace);
    const size_t nameEnd = name.find_last_not_of(kSpace);
    if (nameStart != std::string_view::npos) {
        arguments.name = StripOuterQuotes(name.substr(nameStart, nameEnd - nameStart + 1));
    }
    return arguments;
}

}  // namespace router
