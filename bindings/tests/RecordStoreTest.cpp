// The record buffers behind the language bindings, without an interpreter:
// order, overflow counting, waits and concurrent use by receiving threads and
// a reader (also run under the sanitizers, unlike the bindings themselves).

#include "RecordStore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace plenvar_bindings {
namespace {

using namespace std::chrono_literals;

// A record holds a uint64 sequence in its first 8 bytes, in native byte order; the remaining bytes
// are a filler value.
constexpr size_t kRecordSize = 16;

std::vector<unsigned char> Record(uint64_t sequence) {
    std::vector<unsigned char> record(kRecordSize, 0xAB);
    std::memcpy(record.data(), &sequence, sizeof sequence);
    return record;
}

std::vector<uint64_t> TakeSequences(RecordStore& store, const std::wstring& name, size_t maxRecords) {
    // With maxRecords 0, data() may be null; Take accepts this because it returns before copying
    // anything.
    std::vector<unsigned char> out(maxRecords * kRecordSize);
    const size_t taken = store.Take(name, maxRecords, out.data());
    std::vector<uint64_t> sequences(taken);
    for (size_t i = 0; i < taken; ++i) {
        std::memcpy(&sequences[i], out.data() + i * kRecordSize, sizeof(uint64_t));
        // The last byte of each record must still hold the filler, so a record copied short or
        // shifted shows up here.
        EXPECT_EQ(out[i * kRecordSize + kRecordSize - 1], 0xAB) << "record " << i << " cut";
    }
    return sequences;
}

// As one run, the way the library hands records over.
void PushSequences(RecordStore& store, const wchar_t* name, uint64_t from, uint64_t to) {
    // The records are built as one contiguous run and pushed in a single call, so the multi-record
    // path of Push is exercised.
    std::vector<unsigned char> run;
    for (uint64_t s = from; s < to; ++s) {
        const std::vector<unsigned char> record = Record(s);
        run.insert(run.end(), record.begin(), record.end());
    }
    store.Push(name, run.data(), static_cast<size_t>(to - from));
}

TEST(RecordStoreTest, KeepsTheNewestRecordsInOrderAndCountsTheDropped) {
    struct Case {
        size_t capacity;
        uint64_t pushed;
        size_t firstTake;  // taken before the rest, so the ring has wrapped
    };
    // Trace of {3,7,2}: pushing 0..6 into capacity 3 keeps 4,5,6 with 4 dropped. Taking 2 yields
    // 4,5; pushing 7,8 wraps the ring, and the rest yields 6,7,8. The expected sequence is 4..8,
    // with 9 received and 4 dropped. {3,2,0} never fills, and {1,5,1} keeps only the newest.
    for (const Case& c : {Case{3, 2, 0}, Case{3, 3, 1}, Case{3, 7, 2}, Case{1, 5, 1}, Case{5, 12, 3}}) {
        RecordStore store;
        ASSERT_TRUE(store.Add(L"A", kRecordSize, c.capacity));
        PushSequences(store, L"A", 0, c.pushed);
        const uint64_t kept = std::min<uint64_t>(c.pushed, c.capacity);
        std::vector<uint64_t> taken = TakeSequences(store, L"A", c.firstTake);
        // Exactly as many records are pushed back as were taken, so the ring refills without
        // further drops and dropped stays pushed − kept.
        PushSequences(store, L"A", c.pushed, c.pushed + c.firstTake);  // fills what was taken
        std::vector<uint64_t> rest = TakeSequences(store, L"A", 100);
        taken.insert(taken.end(), rest.begin(), rest.end());

        std::vector<uint64_t> expected;
        for (uint64_t s = c.pushed - kept; s < c.pushed + c.firstTake; ++s) {
            expected.push_back(s);
        }
        EXPECT_EQ(taken, expected) << "capacity " << c.capacity << ", pushed " << c.pushed;
        const RingStats stats = store.Stats(L"A");
        EXPECT_EQ(stats.received, c.pushed + c.firstTake);
        EXPECT_EQ(stats.dropped, c.pushed - kept);
        EXPECT_EQ(stats.buffered, 0u);
    }
}

TEST(RecordStoreTest, IgnoresObjectsWithoutABufferAndRefusesASecondBuffer) {
    RecordStore store;
    ASSERT_TRUE(store.Add(L"A", kRecordSize, 4));
    EXPECT_FALSE(store.Add(L"A", kRecordSize, 8));
    // Both a name without a buffer and a null name are ignored, and neither creates a buffer.
    store.Push(L"B", Record(1).data());
    store.Push(nullptr, Record(1).data());
    EXPECT_EQ(store.Size(L"B"), 0u);
    EXPECT_EQ(store.Size(L"A"), 0u);
    EXPECT_EQ(TakeSequences(store, L"B", 4).size(), 0u);
    store.Remove(L"A");
    EXPECT_FALSE(store.Has(L"A"));
    // After Remove, Stats returns a zeroed RingStats; capacity 0 shows this, because a real ring
    // always has capacity of at least 1.
    EXPECT_EQ(store.Stats(L"A").capacity, 0u);
}

TEST(RecordStoreTest, WaitEndsAtARecordAtTheDeadlineOrAtClose) {
    RecordStore store;
    ASSERT_TRUE(store.Add(L"A", kRecordSize, 4));
    ASSERT_TRUE(store.Add(L"B", kRecordSize, 4));

    auto started = RecordStore::Clock::now();
    // Nothing has been pushed, so the wait must run to the deadline rather than return early.
    EXPECT_FALSE(store.Wait({L"A"}, started + 100ms));
    EXPECT_GE(RecordStore::Clock::now() - started, 100ms);

    std::thread pusher([&] {
        std::this_thread::sleep_for(50ms);
        store.Push(L"B", Record(1).data());
    });
    started = RecordStore::Clock::now();
    // B's record arrives 50 ms into a wait on A; the notify wakes the waiter, but A is still
    // empty, so the wait runs to its deadline. The next wait, over all buffers, finds B's record
    // already there and returns at once.
    EXPECT_FALSE(store.Wait({L"A"}, started + 300ms)) << "a record of another object ended the wait";
    EXPECT_TRUE(store.Wait({}, RecordStore::Clock::now() + 10s)) << "every buffer when no names are given";
    pusher.join();

    std::thread pusherA([&] {
        std::this_thread::sleep_for(50ms);
        store.Push(L"A", Record(2).data());
    });
    started = RecordStore::Clock::now();
    EXPECT_TRUE(store.Wait({L"A"}, started + 10s));
    EXPECT_LT(RecordStore::Clock::now() - started, 5s);
    pusherA.join();
    // A is drained so the close phase starts with A empty; otherwise Wait would return true
    // immediately.
    TakeSequences(store, L"A", 4);

    std::thread closer([&] {
        std::this_thread::sleep_for(50ms);
        store.Close();
    });
    started = RecordStore::Clock::now();
    // Close ends the wait long before the 10 s deadline, and Wait returns false because A holds
    // nothing.
    EXPECT_FALSE(store.Wait({L"A"}, started + 10s));
    EXPECT_LT(RecordStore::Clock::now() - started, 5s);
    closer.join();
}

// The store the C interface fills names objects in UTF-8, as that interface
// hands them over; names that differ only past the Latin-1 range stay apart.
TEST(RecordStoreTest, Utf8NamesSelectTheirOwnBuffers) {
    Utf8RecordStore store;
    // The two names differ only in their last byte, and each gets its own buffer.
    ASSERT_TRUE(store.Add("CSC \xc3\xa9", kRecordSize, 4));
    ASSERT_TRUE(store.Add("CSC \xc3\xa8", kRecordSize, 4));
    store.Push("CSC \xc3\xa9", Record(7).data());
    store.Push("CSC e", Record(8).data());
    // A deadline of now makes Wait a check of what is buffered right now: true for the first name,
    // which holds record 7, and false for the second.
    EXPECT_TRUE(store.Wait({"CSC \xc3\xa9"}, Utf8RecordStore::Clock::now()));
    EXPECT_FALSE(store.Wait({"CSC \xc3\xa8"}, Utf8RecordStore::Clock::now()));
    std::vector<unsigned char> out(4 * kRecordSize);
    ASSERT_EQ(store.Take("CSC \xc3\xa9", 4, out.data()), 1u);
    uint64_t sequence = 0;
    std::memcpy(&sequence, out.data(), sizeof sequence);
    EXPECT_EQ(sequence, 7u);
    EXPECT_EQ(store.Stats("CSC \xc3\xa8").received, 0u);
}

// Receiving threads push while a reader waits and takes, as the library's
// threads and pull() do; a buffer also comes and goes meanwhile.
TEST(RecordStoreTest, ConcurrentPushesAndTakesLoseNothingUncounted) {
    // Each of three threads pushes 20000 records into a ring of 64 while the reader takes at most
    // 50 per name per pass, so drops are expected. The test checks that taken plus dropped equals
    // pushed.
    constexpr uint64_t kRecords = 20000;
    const std::vector<std::wstring> names = {L"A", L"B", L"C"};
    RecordStore store;
    for (const auto& name : names) {
        ASSERT_TRUE(store.Add(name, kRecordSize, 64));
    }
    std::vector<std::thread> pushers;
    for (const auto& name : names) {
        pushers.emplace_back([&store, &name] {
            for (uint64_t s = 0; s < kRecords; ++s) {
                store.Push(name.c_str(), Record(s).data());
            }
        });
    }
    std::atomic<bool> churning{true};
    // Adding, pushing to and removing D over and over changes the map while the other threads look
    // up A–C under the same lock.
    std::thread churn([&] {
        while (churning) {
            store.Add(L"D", kRecordSize, 8);
            store.Push(L"D", Record(0).data());
            store.Remove(L"D");
        }
    });

    std::vector<std::vector<uint64_t>> taken(names.size());
    const auto deadline = RecordStore::Clock::now() + 60s;
    // The loop is finished when every ring has received all its records and is empty; the 60 s
    // deadline bounds it otherwise.
    auto finished = [&] {
        for (size_t i = 0; i < names.size(); ++i) {
            const RingStats stats = store.Stats(names[i]);
            if (stats.received < kRecords || stats.buffered > 0) {
                return false;
            }
        }
        return true;
    };
    while (!finished() && RecordStore::Clock::now() < deadline) {
        // Each wait lasts at most 10 ms, so the loop rechecks finished even when no record
        // arrives.
        store.Wait(names, RecordStore::Clock::now() + 10ms);
        for (size_t i = 0; i < names.size(); ++i) {
            std::vector<uint64_t> part = TakeSequences(store, names[i], 50);
            taken[i].insert(taken[i].end(), part.begin(), part.end());
        }
    }
    for (auto& pusher : pushers) {
        pusher.join();
    }
    // Churn is stopped only after the pushers have joined, so it ran for the whole push phase.
    churning = false;
    churn.join();

    for (size_t i = 0; i < names.size(); ++i) {
        const RingStats stats = store.Stats(names[i]);
        EXPECT_EQ(stats.received, kRecords);
        EXPECT_EQ(taken[i].size() + stats.dropped, kRecords) << "records lost without being counted";
        // Strictly increasing sequences show that order is kept and no record was taken twice.
        for (size_t k = 1; k < taken[i].size(); ++k) {
            ASSERT_LT(taken[i][k - 1], taken[i][k]) << "out of order at " << k;
        }
        ASSERT_FALSE(taken[i].empty());
        // A drop always removes the oldest record, so the last record pushed can never be lost and
        // the final take must end with kRecords − 1.
        EXPECT_EQ(taken[i].back(), kRecords - 1) << "the newest record is always kept";
    }
}

}  // namespace
}  // namespace plenvar_bindings
