/*
 * Reads integers out of a server's text reply through protocol::ReadInteger and builds the status
 * code, typed outputs and stream-loss reason from them. ReadIntegerAt is the single parsing step.
 * ReadReplyNumbers walks the reply one number at a time through NumberAt, which advances a shared
 * position.
 */
#include "ReplyText.h"

#include "ClientLogFile.h"

#include "protocol/Text.h"

#include <vector>

namespace Plenvar {

bool LeadingInteger(const std::wstring& text, int& value) {
    return ReadIntegerAt(text, 0, value) > 0;
}

size_t ReadIntegerAt(const std::wstring& text, size_t position, int& value, bool saturate) {
    // A position equal to the length is allowed and reads nothing from an empty view; only one
    // beyond it returns 0 at once.
    if (position > text.size()) {
        return 0;
    }
    protocol::IntegerRules rules;
    rules.saturate = saturate;
    int32_t read = 0;
    const size_t taken = protocol::ReadInteger(std::wstring_view(text).substr(position), rules, read);
    // `value` is written only on success, so the caller's earlier value survives a failed read.
    if (taken > 0) {
        value = read;
    }
    return taken;
}

bool AcceptedReply(const std::wstring& reply) {
    int code = -1;
    return reply.empty() || (LeadingInteger(reply, code) && code == 0);
}

namespace {

// The number at `position`, or why there is none: 0 characters taken with a
// success means the text has ended.
Outcome NumberAt(const std::wstring& reply, size_t& position, int& value) {
    const size_t taken = ReadIntegerAt(reply, position, value);
    if (taken > 0) {
        position += taken;
        return {};
    }
    // Only white space left counts as the end of the text: success with `value` unwritten.
    const size_t word = reply.find_first_not_of(L" \t\n\v\f\r", position);
    if (word == std::wstring::npos) {
        return {};
    }
    int saturated = 0;
    // The reply is read again with saturation only to tell an out-of-range number from a
    // non-number in the reason.
    const bool outOfRange = ReadIntegerAt(reply, position, saturated, true) > 0;
    return Outcome::Failure(ReasonCode::BadReply, std::wstring(outOfRange ? L"a number out of range" : L"no number") +
                                                      L" where the reply " + QuoteForReason(reply) +
                                                      L" should have one");
}

}  // namespace

Outcome ReadReplyNumbers(const std::wstring& reply, int& code, std::initializer_list<int*> outputs) {
    code = 0;
    size_t position = 0;
    Outcome read = NumberAt(reply, position, code);
    // Stops at the first failure, after the last output, or at the end of the text. For "0 5" with
    // two outputs: code 0, first output 5, position 3 equals the length, so the second output is
    // never written.
    for (auto output = outputs.begin(); read && output != outputs.end() && position < reply.size(); ++output) {
        read = NumberAt(reply, position, **output);
    }
    return read;
}

std::wstring StreamLossReason(const std::wstring& reply) {
    std::vector<std::wstring> words;
    protocol::SplitWords<wchar_t>(reply, protocol::SplitRules{}, words);
    int code = -1;
    // For "0 closed timeout 12" this yields "timeout: 12 records not delivered". A negative or
    // unreadable fourth word leaves only the reason word.
    if (words.size() < 3 || !LeadingInteger(words[0], code) || code != 0 || words[1] != L"closed") {
        return L"unknown";
    }
    // The server's word, kept short and printable.
    std::wstring why = ClientLogFile::Excerpt(words[2].substr(0, 64));
    int count = 0;
    if (words.size() >= 4 && ReadIntegerAt(words[3], 0, count) > 0 && count >= 0) {
        why += L": " + std::to_wstring(count) + L" records not delivered";
    }
    return why;
}

}  // namespace Plenvar
