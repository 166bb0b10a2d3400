/*
 * Shared helpers for the router end-to-end suites. Downstream registers one templated callback per
 * record type on a client-library client. Each callback appends the raw record bytes under the
 * type's name, remembers the object name and adds to a record count, all under one mutex, then
 * wakes waiters on a condition variable. Tests connect, open streams, block in WaitForBytes or
 * WaitForRecords, and compare the snapshots from BytesOf, NamesOf or TotalBytes with bytes built
 * by MakeRecords. MakeLogDirectory and ReadFile give each router a fresh log folder and read its
 * files back whole.
 */
#pragma once
// What the router's end-to-end suites share: a downstream client that keeps
// every record it receives, records with chosen index fields, temporary log
// directories and reading the router's log files back.

#include "Plenvar/PlenvarClient.h"
#include "protocol/RecordTypes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include "platform/System.h"
#include <vector>

namespace plenvar_test {

using RecordBytes = std::vector<unsigned char>;

// A client-library client, connected through the router's front port, that
// appends every record to the bytes of its type.
class Downstream {
public:
    Downstream() {
        // Each callback gets `this` as its context, so Collect can find the instance from a static
        // function; the template arguments tie the record struct to the type name its bytes are
        // filed under.
        mClient.SetCallbackFunctionSE(&Collect<Plenvar::SERec, protocol::RecordType::SE>, this);
        mClient.SetCallbackFunctionST(&Collect<Plenvar::STRec, protocol::RecordType::ST>, this);
        mClient.SetCallbackFunctionTT(&Collect<Plenvar::TTRec, protocol::RecordType::TT>, this);
        mClient.SetCallbackFunctionCSC(&Collect<Plenvar::CRRec, protocol::RecordType::CSC>, this);
        mClient.SetCallbackFunctionEV(&Collect<Plenvar::EventRec, protocol::RecordType::EV>, this);
        mClient.SetCallbackFunctionVT(&Collect<Plenvar::VideoRec, protocol::RecordType::VT>, this);
    }
    // Disconnects before mClient and the containers are destroyed, so callbacks stop arriving for
    // this object.
    ~Downstream() { mClient.DisconnectFromServer(); }

    Plenvar::PlenvarClient& Client() { return mClient; }
    bool Connect(const wchar_t* host = L"127.0.0.1", bool viaRouter = true) {
        return mClient.ConnectToServer(host, viaRouter);
    }

    // Returns a copy taken under the lock, so the caller can compare it while callbacks keep
    // appending. operator[] leaves an empty entry for a type not yet seen, which adds nothing to
    // TotalBytes.
    RecordBytes BytesOf(const std::string& typeName) {
        std::lock_guard lock(mLock);
        return mBytes[typeName];
    }
    std::set<std::wstring> NamesOf(const std::string& typeName) {
        std::lock_guard lock(mLock);
        return mNames[typeName];
    }
    size_t TotalBytes() {
        std::lock_guard lock(mLock);
        size_t total = 0;
        for (const auto& [type, bytes] : mBytes) {
            total += bytes.size();
        }
        return total;
    }
    size_t RecordCount() {
        std::lock_guard lock(mLock);
        return mRecords;
    }
    // The predicate is checked under mLock after every notify_all from Collect. It returns false
    // only if the timeout passes with fewer than `size` bytes of that type kept.
    bool WaitForBytes(const std::string& typeName, size_t size,
                      std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        std::unique_lock lock(mLock);
        return mChanged.wait_for(lock, timeout, [&] { return mBytes[typeName].size() >= size; });
    }
    // Counts records of every type together, as added by Collect.
    bool WaitForRecords(size_t count, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mLock);
        return mChanged.wait_for(lock, timeout, [&] { return mRecords >= count; });
    }

private:
    template <typename Rec, protocol::RecordType Type>
    static void Collect(void* context, Rec* records, int count, const wchar_t* name) {
        auto* self = static_cast<Downstream*>(context);
        const auto* bytes = reinterpret_cast<const unsigned char*>(records);
        const std::string typeName = protocol::Info(Type).typeName;
        {
            std::lock_guard lock(self->mLock);
            auto& kept = self->mBytes[typeName];
            // The record array is copied as raw bytes, so byte-for-byte comparisons also cover
            // padding inside the record structs.
            kept.insert(kept.end(), bytes, bytes + sizeof(Rec) * count);
            self->mNames[typeName].insert(name);
            self->mRecords += count;
        }
        // Notifies after the lock is released, so a woken waiter can take mLock at once to
        // re-check its predicate.
        self->mChanged.notify_all();
    }

    Plenvar::PlenvarClient mClient;
    std::mutex mLock;
    std::condition_variable mChanged;
    // Bytes received, keyed by type name and appended in arrival order.
    std::map<std::string, RecordBytes> mBytes;
    // Object names that delivered records, per type name; a set, so repeated deliveries from one
    // object add nothing.
    std::map<std::string, std::set<std::wstring>> mNames;
    size_t mRecords = 0;
};

// `count` records of one type, random bytes but for the index field.
inline RecordBytes MakeRecords(protocol::RecordType type, uint32_t index, int count, unsigned seed) {
    const auto& info = protocol::Info(type);
    std::mt19937 random(seed);
    // All records of the batch lie end to end, each info.recordSize bytes long; every byte is
    // first filled from the seeded generator, so one seed always gives the same batch.
    RecordBytes bytes(static_cast<size_t>(info.recordSize) * count);
    for (auto& byte : bytes) {
        byte = static_cast<unsigned char>(random());
    }
    // A negative indexOffset means the type has no index field, and the loop writes nothing.
    for (int r = 0; r < count && info.indexOffset >= 0; ++r) {
        unsigned char* field = bytes.data() + static_cast<size_t>(r) * info.recordSize + info.indexOffset;
        for (int b = 0; b < info.indexWidth; ++b) {
            // Writes the index low byte first over indexWidth bytes. For example index 1 with
            // width 4 gives 01 00 00 00; index 0x0102 with width 1 keeps only 02.
            field[b] = static_cast<unsigned char>(index >> (8 * b));
        }
    }
    return bytes;
}

inline std::string MakeLogDirectory(const std::string& label) {
    static int counter = 0;
    // Process id and a rising counter keep folders distinct between concurrent test processes and
    // between calls in one process.
    const std::string dir = ::testing::TempDir() + "/router_e2e_" + label + "_" + std::to_string(platform::ProcessId()) +
                            "_" + std::to_string(++counter);
    // Clears anything left from an earlier run with the same name, so the log files read later
    // come only from this router.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Reads the whole file in binary mode; a file that cannot be opened gives an empty string.
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace plenvar_test
