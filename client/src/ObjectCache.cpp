#include "ObjectCache.h"

#include "CommandProcessor.h"
#include "ReplyText.h"

namespace Plenvar {

bool ObjectCache::Refresh(MessageConnection& messages, std::vector<std::wstring>& names,
                          std::vector<std::wstring>& types) {
    mNames.clear();
    mTypes.clear();
    return FetchList(messages, L"-GetZorlentObjects", names, mNames) &&
           FetchList(messages, L"-GetZorlentTypes", types, mTypes);
}

bool ObjectCache::FetchList(MessageConnection& messages, const wchar_t* command, std::vector<std::wstring>& list,
                            std::vector<std::wstring>& cache) {
    std::wstring reply;
    if (!messages.SendMessage(std::wstring(command)) || !messages.RecieveMessage(reply)) {
        return false;
    }
    int status = -1;
    if (!LeadingInteger(reply, status) || status != 0) {
        return false;
    }
    std::wstring::size_type blank = reply.find(L' ');
    if (blank == std::wstring::npos) {
        return false;
    }
    // From the blank on, so that a quoted first name is recognised.
    reply.erase(0, blank);
    CommandProcessor parser(&messages.LogFile());
    if (!parser.ParseCommandString(std::move(reply), list)) {
        return false;
    }
    if (&cache != &list) {
        cache = list;
    }
    return true;
}

int ObjectCache::Find(const std::wstring& objectName) const {
    for (size_t i = 0; i < mNames.size(); ++i) {
        if (mNames[i] == objectName) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

}  // namespace Plenvar
