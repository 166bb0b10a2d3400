/*
 * Builds, from a recording folder, what a replay must deliver, and measures how late a bare
 * sleeping thread wakes against that schedule. Load reads each object's records through a cursor
 * and folds every record into that object's running digest. It also gathers every record's
 * timestamp, so the sorted offsets from the earliest one become the schedule. KeepSchedule walks
 * those offsets and needs an Expected that Load has filled; Summarize reduces the lateness it
 * collects to p50, p99 and max, and Triple formats them.
 */
#include "Schedule.h"

#include "platform/System.h"
#include "recording/RecordCursor.h"
#include "recording/RecordTime.h"
#include "recording/RecordingReader.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

namespace replaybench {

// Each byte is XORed in before the multiply, so the result depends on byte order. Passing the
// returned state back in continues the same digest, which is how Load digests a whole object one
// record at a time.
uint64_t Digest(uint64_t state, const unsigned char* bytes, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        state = (state ^ bytes[i]) * 1099511628211ull;
    }
    return state;
}

// Only firstTimestamp is reset here; total, bytes, objects, offsets and lastTimestamp accumulate,
// so Load expects a freshly made Expected.
bool Expected::Load(const std::string& from, std::string& error) {
    folder = from;
    recording::RecordingReader reader;
    if (!reader.Open(folder, error)) {
        return false;
    }
    const auto& recorded = reader.GetManifest().objects;
    // Starting at UINT64_MAX lets the first std::min take any real timestamp; lastTimestamp relies
    // on its default of 0.
    firstTimestamp = UINT64_MAX;
    std::vector<uint64_t> timestamps;
    for (size_t i = 0; i < recorded.size(); ++i) {
        ObjectExpectation object{std::wstring(recorded[i].name.begin(), recorded[i].name.end()), recorded[i].type->type,
                                 recorded[i].records, kDigestStart};
        recording::RecordCursor cursor;
        if (!cursor.Open(reader.FilePath(i), *recorded[i].type, recorded[i].records, error)) {
            return false;
        }
        while (const unsigned char* record = cursor.Next()) {
            // Every record is hashed with its full record size in file order, so a matching digest
            // needs all records whole and in that order.
            object.digest = Digest(object.digest, record, static_cast<size_t>(recorded[i].type->recordSize));
            const uint64_t timestamp = recording::ReadTimestamp(object.type, record);
            timestamps.push_back(timestamp);
            firstTimestamp = std::min(firstTimestamp, timestamp);
            lastTimestamp = std::max(lastTimestamp, timestamp);
        }
        total += object.records;
        bytes += static_cast<double>(object.records) * recorded[i].type->recordSize;
        objects.push_back(object);
    }
    // With no records the schedule would be empty and the span meaningless, so the recording is
    // refused.
    if (total == 0) {
        error = folder + " holds no records";
        return false;
    }
    // This runs after the loop because the earliest timestamp is known only once every object is
    // read. For example, timestamps 5000, 3000 and 3000 give offsets 2000, 0 and 0, which sort to
    // 0, 0, 2000.
    for (uint64_t timestamp : timestamps) {
        offsets.push_back(timestamp - firstTimestamp);
    }
    std::sort(offsets.begin(), offsets.end());
    return true;
}

Lateness Summarize(std::vector<double> milliseconds) {
    Lateness summary;
    if (milliseconds.empty()) {
        return summary;
    }
    std::sort(milliseconds.begin(), milliseconds.end());
    // The index is floor(share × size), clamped to the last element. With 10 values, p50 reads
    // index 5 and p99 reads floor(9.9) = 9; with one value, both read index 0.
    auto at = [&](double share) {
        return milliseconds[std::min(milliseconds.size() - 1, static_cast<size_t>(share * milliseconds.size()))];
    };
    summary.p50 = at(0.50);
    summary.p99 = at(0.99);
    summary.max = milliseconds.back();
    return summary;
}

std::string Triple(const Lateness& lateness) {
    char text[64];
    std::snprintf(text, sizeof text, "%.3f / %.3f / %.3f", lateness.p50, lateness.p99, lateness.max);
    return text;
}

// The lock is held throughout and the predicate is always false, so wait_until returns only at the
// due time and works as a timed sleep. Offsets in microseconds are divided by speed: offset 2000
// at speed 2 is due 1000 µs after start. Because offsets are sorted, the first one past limit ends
// the walk.
Lateness KeepSchedule(const Expected& expected, double speed, std::chrono::seconds limit) {
    using Clock = std::chrono::steady_clock;
    // As the replay's thread does.
    platform::RaiseThreadPriority();
    std::mutex mutex;
    std::condition_variable wake;
    std::unique_lock<std::mutex> lock(mutex);
    std::vector<double> late;
    const auto start = Clock::now();
    uint64_t previous = UINT64_MAX;
    for (uint64_t offset : expected.offsets) {
        if (offset == previous) {
            continue;  // one wake for records due together
        }
        previous = offset;
        const auto due = start + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double, std::micro>(static_cast<double>(offset) / speed));
        if (due - start > limit) {
            break;
        }
        wake.wait_until(lock, due, [] { return false; });
        late.push_back(std::chrono::duration<double, std::milli>(Clock::now() - due).count());
    }
    return Summarize(std::move(late));
}

}  // namespace replaybench
