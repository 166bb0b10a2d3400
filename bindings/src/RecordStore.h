#pragma once
// The bounded record buffers of one client of a language binding (Python,
// MATLAB/Octave): one per opened object, filled by the client library's
// receiving threads (which never touch the interpreter) and drained by the
// binding's pull. A full buffer drops its oldest record and counts it, so a
// slow reader loses the past, never the present, and always knows how much.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace plenvar_bindings {

// A ring of fixed-size records; not locked itself (RecordStore locks it).
class RecordRing {
public:
    RecordRing(size_t recordSize, size_t capacity);

    // Appends one record, dropping the oldest when the ring is full.
    void Push(const unsigned char* record);
    // Moves up to maxRecords of the oldest records to out; returns how many.
    size_t Take(size_t maxRecords, unsigned char* out);

    size_t RecordSize() const { return mRecordSize; }
    size_t Capacity() const { return mCapacity; }
    size_t Size() const { return mCount; }
    uint64_t Received() const { return mReceived; }
    uint64_t Dropped() const { return mDropped; }

private:
    size_t mRecordSize;
    size_t mCapacity;
    // Not cleared when made: the pages of a large buffer are mapped as
    // records first reach them, so memory follows what arrives and opening
    // never stops to fill megabytes with zeros while streams are running.
    std::unique_ptr<unsigned char[]> mData;
    size_t mHead = 0;  // index of the oldest record
    size_t mCount = 0;
    uint64_t mReceived = 0;
    uint64_t mDropped = 0;
};

struct RingStats {
    uint64_t received = 0;  // records the library delivered since the buffer was made
    uint64_t dropped = 0;   // of those, lost to a full buffer
    size_t buffered = 0;
    size_t capacity = 0;
    size_t recordSize = 0;
};

// Objects are named by text of Char: wide as the C++ interface names them,
// UTF-8 (char) as the C interface does.
template <class Char>
class BasicRecordStore {
public:
    using Clock = std::chrono::steady_clock;
    using Name = std::basic_string<Char>;
    using NameView = std::basic_string_view<Char>;

    // Makes the buffer of an object; false when it already has one.
    bool Add(const Name& name, size_t recordSize, size_t capacity);
    void Remove(const Name& name);
    bool Has(const Name& name) const;

    // The library's callback path: stores `count` records of the named
    // object, lying back to back at `records`, or ignores them when the
    // object has no buffer (not opened here).
    void Push(const Char* name, const unsigned char* records, size_t count = 1);

    // Waits until one of the named buffers (every buffer when names is
    // empty) holds a record, the deadline passes or the store is closed.
    // True when a record is there.
    bool Wait(const std::vector<Name>& names, Clock::time_point deadline);
    // Records buffered now (0 for an object without a buffer).
    size_t Size(const Name& name) const;
    // Moves up to maxRecords of the object's oldest records to out.
    size_t Take(const Name& name, size_t maxRecords, unsigned char* out);
    RingStats Stats(const Name& name) const;

    // Wakes every waiter; waits return at once from now on.
    void Close();

private:
    struct NameHash {
        using is_transparent = void;
        size_t operator()(NameView name) const { return std::hash<NameView>{}(name); }
    };
    using RingMap = std::unordered_map<Name, std::unique_ptr<RecordRing>, NameHash, std::equal_to<>>;

    bool AnyBufferedLocked(const std::vector<Name>& names) const;
    const RecordRing* FindLocked(NameView name) const;

    mutable std::mutex mLock;
    std::condition_variable mArrived;
    RingMap mRings;
    int mWaiters = 0;
    bool mClosed = false;
};

extern template class BasicRecordStore<wchar_t>;
extern template class BasicRecordStore<char>;
using RecordStore = BasicRecordStore<wchar_t>;
using Utf8RecordStore = BasicRecordStore<char>;

}  // namespace plenvar_bindings
