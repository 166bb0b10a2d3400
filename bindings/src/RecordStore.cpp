/*
 * Implements the per-object buffers. RecordRing is a fixed array of capacity slots used as a
 * circular queue, described by a head index and a count. BasicRecordStore keeps one ring per name
 * in a map, guarded by one mutex that every public method takes, so rings are only touched under
 * that lock. Receiving threads call Push, and the reader calls Wait then Take. Push signals the
 * condition variable only when a waiter is counted, while Close signals it to end every wait.
 */
#include "RecordStore.h"

#include <algorithm>
#include <cstring>

namespace plenvar_bindings {

// A capacity of 0 is raised to 1, so the modulo arithmetic never divides by zero and Push always
// keeps the newest record.
RecordRing::RecordRing(size_t recordSize, size_t capacity)
    : mRecordSize(recordSize), mCapacity(std::max<size_t>(capacity, 1)), mData(new unsigned char[mRecordSize * mCapacity]) {}

void RecordRing::Push(const unsigned char* record) {
    ++mReceived;
    // When the ring is full, the oldest slot is given up by advancing head. For example, capacity
    // 3 holding 0,1,2 at head 0: pushing 3 moves head to 1 and writes slot (1+2)%3 = 0, so the
    // ring reads 1,2,3 with one dropped.
    if (mCount == mCapacity) {
        mHead = (mHead + 1) % mCapacity;
        --mCount;
        ++mDropped;
    }
    const size_t slot = (mHead + mCount) % mCapacity;
    std::memcpy(mData.get() + slot * mRecordSize, record, mRecordSize);
    ++mCount;
}

size_t RecordRing::Take(size_t maxRecords, unsigned char* out) {
    const size_t count = std::min(maxRecords, mCount);
    if (count == 0) {
        return 0;  // out may be null for an empty request
    }
    // At most two pieces: up to the end of the storage, then from its start.
    const size_t first = std::min(count, mCapacity - mHead);
    // For example, capacity 5, head 3 and count 4 give first = min(4, 2) = 2 records from slots
    // 3–4, then 2 from slots 0–1. When nothing wraps, the second copy has size zero.
    std::memcpy(out, mData.get() + mHead * mRecordSize, first * mRecordSize);
    std::memcpy(out + first * mRecordSize, mData.get(), (count - first) * mRecordSize);
    mHead = (mHead + count) % mCapacity;
    mCount -= count;
    return count;
}

template <class Char>
bool BasicRecordStore<Char>::Add(const Name& name, size_t recordSize, size_t capacity) {
    // The ring is allocated before locking, so the allocation does not hold up receiving threads.
    // For a duplicate name, emplace fails and the new ring is discarded, leaving the existing
    // buffer and its records untouched.
    auto ring = std::make_unique<RecordRing>(recordSize, capacity);
    std::lock_guard<std::mutex> lock(mLock);
    return mRings.emplace(name, std::move(ring)).second;
}

template <class Char>
void BasicRecordStore<Char>::Remove(const Name& name) {
    std::unique_ptr<RecordRing> removed;  // freed after the lock is let go
    std::lock_guard<std::mutex> lock(mLock);
    auto found = mRings.find(name);
    if (found != mRings.end()) {
        removed = std::move(found->second);
        mRings.erase(found);
    }
}

template <class Char>
bool BasicRecordStore<Char>::Has(const Name& name) const {
    std::lock_guard<std::mutex> lock(mLock);
    return FindLocked(name) != nullptr;
}

template <class Char>
void BasicRecordStore<Char>::Push(const Char* name, const unsigned char* records, size_t count) {
    if (name == nullptr || records == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> lock(mLock);
    // The transparent hash and std::equal_to<> let a NameView find the entry without building a
    // Name on every callback.
    auto found = mRings.find(NameView(name));
    if (found == mRings.end()) {
        return;
    }
    RecordRing& ring = *found->second;
    // All count records go into one ring under one lock, so a reader never sees a run half stored.
    // If count exceeds capacity, only the last capacity records remain.
    for (size_t i = 0; i < count; ++i) {
        ring.Push(records + i * ring.RecordSize());
    }
    // mWaiters changes only under this same lock, so the check cannot miss a waiter already inside
    // Wait.
    if (mWaiters > 0) {
        mArrived.notify_all();
    }
}

template <class Char>
bool BasicRecordStore<Char>::Wait(const std::vector<Name>& names, Clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(mLock);
    ++mWaiters;
    const bool arrived =
        mArrived.wait_until(lock, deadline, [&] { return mClosed || AnyBufferedLocked(names); });
    --mWaiters;
    // The predicate is re-evaluated, so a wait ended by Close reports true only if records are
    // actually buffered.
    return arrived && AnyBufferedLocked(names);
}

template <class Char>
size_t BasicRecordStore<Char>::Size(const Name& name) const {
    std::lock_guard<std::mutex> lock(mLock);
    const RecordRing* ring = FindLocked(name);
    return ring != nullptr ? ring->Size() : 0;
}

template <class Char>
size_t BasicRecordStore<Char>::Take(const Name& name, size_t maxRecords, unsigned char* out) {
    std::lock_guard<std::mutex> lock(mLock);
    auto found = mRings.find(name);
    return found != mRings.end() ? found->second->Take(maxRecords, out) : 0;
}

template <class Char>
RingStats BasicRecordStore<Char>::Stats(const Name& name) const {
    std::lock_guard<std::mutex> lock(mLock);
    const RecordRing* ring = FindLocked(name);
    if (ring == nullptr) {
        return {};
    }
    return {ring->Received(), ring->Dropped(), ring->Size(), ring->Capacity(), ring->RecordSize()};
}

template <class Char>
void BasicRecordStore<Char>::Close() {
    std::lock_guard<std::mutex> lock(mLock);
    mClosed = true;
    mArrived.notify_all();
}

template <class Char>
bool BasicRecordStore<Char>::AnyBufferedLocked(const std::vector<Name>& names) const {
    // An empty list means any buffer in the store.
    if (names.empty()) {
        return std::any_of(mRings.begin(), mRings.end(), [](const auto& entry) { return entry.second->Size() > 0; });
    }
    return std::any_of(names.begin(), names.end(), [&](const Name& name) {
        const RecordRing* ring = FindLocked(name);
        return ring != nullptr && ring->Size() > 0;
    });
}

template <class Char>
const RecordRing* BasicRecordStore<Char>::FindLocked(NameView name) const {
    auto found = mRings.find(name);
    return found != mRings.end() ? found->second.get() : nullptr;
}

// Both instantiations are compiled here, matching the extern declarations in the header, so users
// of the header do not instantiate the templates themselves.
template class BasicRecordStore<wchar_t>;
template class BasicRecordStore<char>;

}  // namespace plenvar_bindings
