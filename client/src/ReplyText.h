#pragma once
// Reading the status a server's text reply begins with.

#include "Outcome.h"

#include <cstddef>
#include <initializer_list>
#include <string>

namespace Plenvar {

// The integer a text begins with (after white space); false when it begins
// with anything else.
bool LeadingInteger(const std::wstring& text, int& value);

// The integer at `position` (after white space) as a wide stream reads it:
// how many characters it took, or 0 (value untouched) when there is none. An
// integer out of range is none, or with `saturate` the nearest limit.
size_t ReadIntegerAt(const std::wstring& text, size_t position, int& value, bool saturate = false);

// An empty reply counts as success, as does one that begins with 0.
bool AcceptedReply(const std::wstring& reply);

// A typed query's reply: the code, then each output in order. Numbers that
// are missing at the end read as 0 (the code as well); a word where a
// number belongs that is not one, or a number out of range, fails the
// reading (BadReply), with the outputs read before it kept.
Outcome ReadReplyNumbers(const std::wstring& reply, int& code, std::initializer_list<int*> outputs);

// What a reply to "-GetStreamState TYPE" says about a lost stream:
// "0 closed REASON N" gives "REASON: N records not delivered" (REASON alone
// when N is missing); anything else ("0 open", "-1 ...", a server that does
// not know the command) gives "unknown".
std::wstring StreamLossReason(const std::wstring& reply);

}  // namespace Plenvar
