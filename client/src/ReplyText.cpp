#include "ReplyText.h"

#include <sstream>

namespace Plenvar {

bool LeadingInteger(const std::wstring& text, int& value) {
    std::wistringstream in(text);
    int read = 0;
    if (!(in >> read)) {
        return false;
    }
    value = read;
    return true;
}

bool AcceptedReply(const std::wstring& reply) {
    int code = -1;
    return reply.empty() || (LeadingInteger(reply, code) && code == 0);
}

}  // namespace Plenvar
