#pragma once
// The server's object list as the client last fetched it: the names from
// "-GetZorlentObjects" and, at the same positions, their types from
// "-GetZorlentTypes".

#include "Outcome.h"

#include <string>
#include <unordered_map>
#include <vector>

namespace Plenvar {

class NetworkNodeClient;

class ObjectCache {
public:
    // Fetches both lists into `names` and `types` and into the cache (which
    // is emptied first). The cache's own lists may be passed. A failure says
    // whether the link, the size or the format of a reply failed, or the
    // server refused.
    Outcome Refresh(NetworkNodeClient& client, std::vector<std::wstring>& names, std::vector<std::wstring>& types);
    // The object's position in the list (its first, for a name listed
    // twice), or -1.
    int Find(const std::wstring& objectName) const;

    std::vector<std::wstring>& Names() { return mNames; }
    std::vector<std::wstring>& Types() { return mTypes; }
    const std::vector<std::wstring>& Names() const { return mNames; }
    const std::vector<std::wstring>& Types() const { return mTypes; }

private:
    static Outcome FetchList(NetworkNodeClient& client, const wchar_t* command, std::vector<std::wstring>& list,
                             std::vector<std::wstring>& cache);
    void Index();

    std::vector<std::wstring> mNames;
    std::vector<std::wstring> mTypes;
    // Name to its first position: looking a name up costs the same however
    // long the list is.
    std::unordered_map<std::wstring, int> mPositions;
};

}  // namespace Plenvar
