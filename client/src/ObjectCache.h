#pragma once
// The server's object list as the client last fetched it: the names from
// "-GetZorlentObjects" and, at the same positions, their types from
// "-GetZorlentTypes".

#include "MessageConnection.h"

#include <string>
#include <vector>

namespace Plenvar {

class ObjectCache {
public:
    // Fetches both lists into `names` and `types` and into the cache (which
    // is emptied first). The cache's own lists may be passed.
    bool Refresh(MessageConnection& messages, std::vector<std::wstring>& names, std::vector<std::wstring>& types);
    // The object's position in the list, or -1.
    int Find(const std::wstring& objectName) const;

    std::vector<std::wstring>& Names() { return mNames; }
    std::vector<std::wstring>& Types() { return mTypes; }
    const std::vector<std::wstring>& Names() const { return mNames; }
    const std::vector<std::wstring>& Types() const { return mTypes; }

private:
    static bool FetchList(MessageConnection& messages, const wchar_t* command, std::vector<std::wstring>& list,
                          std::vector<std::wstring>& cache);

    std::vector<std::wstring> mNames;
    std::vector<std::wstring> mTypes;
};

}  // namespace Plenvar
