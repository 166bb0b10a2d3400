/*
 * ObjectCollector connects a client-library client, opens every object the server lists and,
 * through a static record callback, appends each delivered batch to a per-object byte buffer,
 * counting records and waking WaitForRecords. RunWithin then checks that a file's bytes appear,
 * record-aligned and unbroken, within what one object received.
 */
#pragma once
// A client-library client that keeps the bytes of every record it receives,
// per object, and the check that a recording's file is one unbroken run of
// those records.

#include "Plenvar/PlenvarClient.h"
#include "protocol/RecordTypes.h"

#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace plenvar_test {

using ObjectBytes = std::vector<unsigned char>;

class ObjectCollector {
public:
    // Registered in the constructor, with this as the context that Collect casts back.
    ObjectCollector() { mClient.SetRecordCallback(&Collect, this); }
    ~ObjectCollector() { mClient.DisconnectFromServer(); }

    // Connects (directly, or through a router) and opens every object.
    bool OpenAll(bool viaRouter) {
        std::vector<std::wstring> objects, types;
        if (!mClient.ConnectToServer(L"127.0.0.1", viaRouter) || !mClient.GetZorlentObjectsAndTypes(objects, types)) {
            return false;
        }
        for (const auto& name : objects) {
            if (!mClient.OpenStream(name.c_str())) {
                return false;
            }
        }
        return true;
    }
    void Disconnect() { mClient.DisconnectFromServer(); }

    // Returns a copy; an unknown name gets an empty entry and yields no bytes.
    ObjectBytes Of(const std::wstring& name) {
        std::lock_guard<std::mutex> lock(mLock);
        return mBytes[name];
    }
    size_t Records() {
        std::lock_guard<std::mutex> lock(mLock);
        return mRecords;
    }
    bool WaitForRecords(size_t count, std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(mLock);
        return mChanged.wait_for(lock, timeout, [&] { return mRecords >= count; });
    }

private:
    static void Collect(void* context, int32_t type, const void* records, int32_t count, const wchar_t* name,
                        int32_t /*index*/) {
        auto* self = static_cast<ObjectCollector*>(context);
        const auto* bytes = static_cast<const unsigned char*>(records);
        // A batch spans the type's record size times count bytes, so the callback must be given a
        // valid record type.
        const auto size = static_cast<size_t>(protocol::Info(static_cast<protocol::RecordType>(type)).recordSize);
        std::lock_guard<std::mutex> lock(self->mLock);
        // A null name is filed under the empty name.
        ObjectBytes& kept = self->mBytes[name != nullptr ? name : L""];
        kept.insert(kept.end(), bytes, bytes + size * static_cast<size_t>(count));
        self->mRecords += static_cast<size_t>(count);
        self->mChanged.notify_all();
    }

    Plenvar::PlenvarClient mClient;
    std::mutex mLock;
    std::condition_variable mChanged;
    std::map<std::wstring, ObjectBytes> mBytes;
    size_t mRecords = 0;
};

// Empty when `part` (whole records) is one unbroken run of the records in
// `whole`, byte for byte; else what differs.
inline std::string RunWithin(const ObjectBytes& part, const ObjectBytes& whole, size_t recordSize) {
    if (part.empty() || part.size() % recordSize != 0) {
        return "the file holds " + std::to_string(part.size()) + " bytes, not whole records";
    }
    // Tries only record-aligned offsets and stops at the first whose record equals part's first
    // record; with 16-byte records, 48 bytes of part against 160 received try offsets 0 to 112. If
    // the full run there differs, that offset is reported and no further offset is tried.
    for (size_t at = 0; at + part.size() <= whole.size(); at += recordSize) {
        if (std::memcmp(whole.data() + at, part.data(), recordSize) == 0) {
            if (std::memcmp(whole.data() + at, part.data(), part.size()) == 0) {
                return {};
            }
            return "the run starting at received record " + std::to_string(at / recordSize) + " differs";
        }
    }
    return "the first of " + std::to_string(part.size() / recordSize) + " records is not among the " +
           std::to_string(whole.size() / recordSize) + " received (or the run goes past them)";
}

}  // namespace plenvar_test
