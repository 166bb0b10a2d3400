/*
 * Adapts the Plenvar client to the Upstream interface, passing wide strings as C strings and
 * copying byte arrays into vectors, and keeps the object and type lists under their own mutex.
 */
#include "PlenvarUpstream.h"

#include "Plenvar/PlenvarClient.h"

#include <algorithm>

namespace router {

PlenvarUpstream::PlenvarUpstream(Plenvar::PlenvarClient& client) : mClient(client) {}

bool PlenvarUpstream::SendCommandText(const std::wstring& command, std::wstring& reply) {
    return mClient.SendCommand(command.c_str(), reply);
}

bool PlenvarUpstream::SendCommandRaw(const std::wstring& command, std::vector<char>& reply) {
    // Cleared first, so a failed or empty reply leaves reply empty.
    reply.clear();
    char* bytes = nullptr;
    int size = 0;
    const bool received = mClient.SendCommand(command.c_str(), bytes, size);
    if (received && bytes != nullptr && size > 0) {
        reply.assign(bytes, bytes + size);
    }
    // Called whatever the outcome, so the client's array is handed back even when nothing was
    // copied.
    mClient.FreeArray(bytes);
    return received;
}

bool PlenvarUpstream::OpenStream(const std::wstring& objectName) {
    return mClient.OpenStream(objectName.c_str());
}

bool PlenvarUpstream::CloseStream(const std::wstring& objectName) {
    return mClient.CloseStream(objectName.c_str());
}

bool PlenvarUpstream::RefreshObjectLists() {
    {
        std::lock_guard lock(mListLock);
        // Emptied before the fetch, so readers see empty lists while it runs and after it fails;
        // the fetch runs outside the lock, so readers never wait on the server.
        mObjects.clear();
        mTypes.clear();
    }
    std::vector<std::wstring> objects;
    std::vector<std::wstring> types;
    if (!mClient.GetZorlentObjectsAndTypes(objects, types)) {
        return false;
    }
    std::lock_guard lock(mListLock);
    mObjects = std::move(objects);
    mTypes = std::move(types);
    return true;
}

std::vector<std::wstring> PlenvarUpstream::ObjectNames() const {
    std::lock_guard lock(mListLock);
    return mObjects;
}

std::vector<std::wstring> PlenvarUpstream::TypeList() const {
    std::lock_guard lock(mListLock);
    return mTypes;
}

}  // namespace router
