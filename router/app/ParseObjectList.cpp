#include "ParseObjectList.h"

#include "protocol/Text.h"

#include <algorithm>

namespace router {

namespace {

// Tabs and line ends count as blanks, inside quotes too; white space of any
// kind at either end goes, and between names a blank ends a name.
const protocol::SplitRules kObjectListRules{" \v\f", " ", protocol::QuoteRule::AtWordStart,
                                            protocol::UnpairedQuote::Fails};

}  // namespace

int ParseObjectList(const std::string& text, std::vector<std::string>& workList) {
    workList.clear();
    std::string blanked = text;
    std::replace_if(
        blanked.begin(), blanked.end(), [](char c) { return c == '\t' || c == '\r' || c == '\n'; }, ' ');
    const std::string_view spaces = protocol::kCLocaleSpace;
    const size_t first = blanked.find_first_not_of(spaces);
    if (first == std::string::npos) {
        if (!text.empty()) {
            workList.emplace_back();
        }
        return 0;
    }
    const size_t last = blanked.find_last_not_of(spaces);
    const std::string_view trimmed = std::string_view(blanked).substr(first, last - first + 1);
    return protocol::SplitWords(trimmed, kObjectListRules, workList) ? 0 : -1;
}

}  // namespace router
