/*
 * Fetches the server's object names and types with two commands and keeps them, together with a
 * name-to-position index. Refresh empties the cache, fetches the names and then the types through
 * FetchList, and rebuilds the index even when a fetch failed, so Find always matches what the
 * lists hold.
 */
#include "ObjectCache.h"

#include "CommandProcessor.h"
#include "NetworkNodeClient.h"
#include "ReplyText.h"

namespace Plenvar {

Outcome ObjectCache::Refresh(NetworkNodeClient& client, std::vector<std::wstring>& names,
                             std::vector<std::wstring>& types) {
    mNames.clear();
    mTypes.clear();
    // The types are asked for only after the names arrived; when the names fail, mTypes stays
    // empty.
    Outcome fetched = FetchList(client, L"-GetZorlentObjects", names, mNames);
    if (fetched) {
        fetched = FetchList(client, L"-GetZorlentTypes", types, mTypes);
    }
    Index();
    return fetched;
}

Outcome ObjectCache::FetchList(NetworkNodeClient& client, const wchar_t* command, std::vector<std::wstring>& list,
                               std::vector<std::wstring>& cache) {
    std::wstring reply;
    Outcome received = client.Exchange(command, reply);
    if (!received) {
        return received.In(L"cannot read the object list");
    }
    int status = -1;
    // The reply must begin with the status 0; any other number, or no leading number at all, is
    // reported as a refusal.
    if (!LeadingInteger(reply, status) || status != 0) {
        return Outcome::Failure(ReasonCode::Refused, L"the server refused its object list: " + std::wstring(command) +
                                                         L" was answered " + QuoteForReason(reply));
    }
    std::wstring::size_type blank = reply.find(L' ');
    if (blank == std::wstring::npos) {
        return Outcome::Failure(ReasonCode::BadReply, L"the object list is not in its format: " +
                                                          std::wstring(command) + L" was answered " +
                                                          QuoteForReason(reply));
    }
    // From the blank on, so that a quoted first name is recognised.
    reply.erase(0, blank);
    CommandProcessor parser(&client.LogFile());
    if (!parser.ParseCommandString(std::move(reply), list)) {
        return Outcome::Failure(ReasonCode::BadReply, L"the object list is not in its format: the double quotes of " +
                                                          std::wstring(command) + L"'s reply do not pair up");
    }
    // When the caller passed the cache's own list, the parse has already filled it, so copying it
    // onto itself is skipped.
    if (&cache != &list) {
        cache = list;
    }
    return {};
}

void ObjectCache::Index() {
    mPositions.clear();
    mPositions.reserve(mNames.size());
    for (size_t i = 0; i < mNames.size(); ++i) {
        // emplace leaves an existing key alone, so a name listed twice keeps its first position.
        mPositions.emplace(mNames[i], static_cast<int>(i));
    }
}

int ObjectCache::Find(const std::wstring& objectName) const {
    const auto found = mPositions.find(objectName);
    return found != mPositions.end() ? found->second : -1;
}

}  // namespace Plenvar
