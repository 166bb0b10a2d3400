#pragma once
// Reading the status a server's text reply begins with.

#include <string>

namespace Plenvar {

// The integer a text begins with (after white space); false when it begins
// with anything else.
bool LeadingInteger(const std::wstring& text, int& value);

// An empty reply counts as success, as does one that begins with 0.
bool AcceptedReply(const std::wstring& reply);

}  // namespace Plenvar
