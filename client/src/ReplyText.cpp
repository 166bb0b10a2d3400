#include "ReplyText.h"

#include "protocol/Text.h"

namespace Plenvar {

bool LeadingInteger(const std::wstring& text, int& value) {
    return ReadIntegerAt(text, 0, value) > 0;
}

size_t ReadIntegerAt(const std::wstring& text, size_t position, int& value, bool saturate) {
    if (position > text.size()) {
        return 0;
    }
    protocol::IntegerRules rules;
    rules.saturate = saturate;
    int32_t read = 0;
    const size_t taken = protocol::ReadInteger(std::wstring_view(text).substr(position), rules, read);
    if (taken > 0) {
        value = read;
    }
    return taken;
}

bool AcceptedReply(const std::wstring& reply) {
    int code = -1;
    return reply.empty() || (LeadingInteger(reply, code) && code == 0);
}

}  // namespace Plenvar
