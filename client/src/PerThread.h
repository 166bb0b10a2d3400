#pragma once
// One value per calling thread, for "the last reason of this thread's last
// call": each thread sets and reads only its own entry, so what one thread
// reads is never changed by another's call. A reference a thread holds to
// its own entry stays valid until that thread sets it again, unless more
// than `capacity` other threads have set theirs since (the entry that was
// set longest ago is dropped first).

#include <atomic>
#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace Plenvar {

// A number for the calling thread that no other thread of the process ever
// gets (thread ids are reused once a thread has ended).
inline uint64_t ThreadSerial() {
    static std::atomic<uint64_t> next{1};
    thread_local const uint64_t serial = next.fetch_add(1);
    return serial;
}

template <class T>
class PerThread {
public:
    static constexpr size_t kDefaultCapacity = 1024;

    explicit PerThread(size_t capacity = kDefaultCapacity) : mCapacity(capacity) {}

    // Replaces the calling thread's value and returns a reference to it.
    const T& Set(T value) {
        std::lock_guard<std::mutex> lock(mLock);
        Entry& entry = mEntries[ThreadSerial()];
        entry.value = std::move(value);
        entry.stamp = ++mClock;
        if (mEntries.size() > mCapacity) {
            DropOldest();
        }
        return entry.value;
    }

    // The calling thread's value, or T() when it has none.
    T Get() const {
        std::lock_guard<std::mutex> lock(mLock);
        const auto found = mEntries.find(ThreadSerial());
        return found != mEntries.end() ? found->second.value : T();
    }

    // The calling thread's value in place, or null.
    const T* Find() const {
        std::lock_guard<std::mutex> lock(mLock);
        const auto found = mEntries.find(ThreadSerial());
        return found != mEntries.end() ? &found->second.value : nullptr;
    }

private:
    struct Entry {
        T value{};
        uint64_t stamp = 0;
    };

    void DropOldest() {
        auto oldest = mEntries.end();
        for (auto it = mEntries.begin(); it != mEntries.end(); ++it) {
            if (it->first != ThreadSerial() &&
                (oldest == mEntries.end() || it->second.stamp < oldest->second.stamp)) {
                oldest = it;
            }
        }
        if (oldest != mEntries.end()) {
            mEntries.erase(oldest);
        }
    }

    const size_t mCapacity;
    mutable std::mutex mLock;
    // Node-based: an entry does not move when others are added or dropped.
    std::unordered_map<uint64_t, Entry> mEntries;
    uint64_t mClock = 0;
};

}  // namespace Plenvar
