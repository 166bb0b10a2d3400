#pragma once
// How the router's server reads command texts: words split at white space
// the way a text stream reads them, names compared ignoring letter case.

#include "protocol/Text.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace router {

// The first `count` words (fewer when the text has fewer).
std::vector<std::string> ReadTokens(std::string_view text, size_t count);
// The word at `index`, or "" when the text has fewer words.
std::string TokenAt(std::string_view text, size_t index);

// Case-insensitive for the letters of the one-byte character set.
using protocol::EqualsIgnoreCase;

// A leading decimal integer after optional blanks (and sign); 0 when there is none.
int32_t LeadingInteger(std::string_view text);

// The word without any double quotes at its start and end.
std::string StripOuterQuotes(std::string_view word);

// The command's keyword as the router recognises it: the first word without
// outer quotes (ReadCommand compares it ignoring letter case, so that no
// spelling of a command the router answers itself is passed upstream).
std::string CommandKeyword(std::string_view message);

// The object and type words of "-OpenStream NAME TYPE" and "-CloseStream
// NAME TYPE": the type is the last word and the name everything between the
// keyword and it (so a name may hold blanks), without outer quotes.
struct ObjectArguments {
    std::string name;
    std::string typeName;
};
ObjectArguments ReadObjectArguments(std::string_view message);

}  // namespace router
