/*
 * Reads a recording's per-object files ahead on a background thread, so the replay takes records
 * from memory. Each object has a lane: a cursor on its file, a queue of ready blocks, the block
 * being used, and an ended flag. FillOne tops up the emptiest lane to kBlocksAhead blocks, and
 * Next hands out records from the current block, swapping in the next ready one and recycling used
 * blocks through mSpare. mLock and mChanged coordinate the two sides; Start must run before Next.
 */
#include "ReadAhead.h"

#include "platform/System.h"

#include <algorithm>

namespace sim {

namespace {

// 64 MiB budget for all lanes' queued and current blocks.
constexpr size_t kMemory = size_t{64} << 20;
constexpr size_t kMostBlockBytes = 256 * 1024;
constexpr size_t kBlocksAhead = 4;

}  // namespace

ReadAhead::ReadAhead(const ReplayPlan& plan) : mPlan(plan) {}

ReadAhead::~ReadAhead() { StopReading(); }

bool ReadAhead::Start(std::string& error) {
    const auto& objects = mPlan.reader.GetManifest().objects;
    mLanes = std::vector<Lane>(objects.size());
    size_t largest = 1;
    for (const auto& object : objects) {
        largest = std::max(largest, static_cast<size_t>(object.type->recordSize));
    }
    // The memory is split over kBlocksAhead + 1 blocks per object (ready plus current), clamped
    // between one largest record and 256 KiB. Example: 28 objects give 67108864 / 5 / 28 = 479348,
    // clamped to 262144; with a largest record of 304 bytes that is 862 records per block.
    const size_t perBlock = std::clamp(kMemory / (kBlocksAhead + 1) / std::max<size_t>(1, objects.size()), largest,
                                       kMostBlockBytes);
    // Every lane reads the same number of records per block, so lanes with smaller records get
    // smaller blocks.
    mBlockRecords = std::max<size_t>(1, perBlock / largest);
    for (size_t i = 0; i < objects.size(); ++i) {
        mLanes[i].recordSize = static_cast<size_t>(objects[i].type->recordSize);
        if (!mLanes[i].cursor.Open(mPlan.reader.FilePath(i), *objects[i].type, objects[i].records, error)) {
            return false;
        }
    }
    StartReading();
    return true;
}

const unsigned char* ReadAhead::Next(size_t object) {
    Lane& lane = mLanes[object];
    // The current block is used up, or was never filled.
    if (lane.taken + lane.recordSize > lane.current.size()) {
        std::unique_lock<std::mutex> lock(mLock);
        // A block never filled (capacity 0) is not worth recycling.
        if (lane.current.capacity() > 0) {
            lane.current.clear();
            mSpare.push_back(std::move(lane.current));
        }
        mChanged.wait(lock, [&] { return !lane.ready.empty() || lane.ended || mCancelled; });
        // After the wait, ready is empty only when the lane has ended; on Cancel a waiting block
        // is skipped too. nullptr ends this object's records.
        if (lane.ready.empty() || mCancelled) {
            lane.current.clear();
            return nullptr;
        }
        lane.current = std::move(lane.ready.front());
        lane.ready.pop_front();
        lane.taken = 0;
        // Wakes the reader, which may be waiting for room in this lane.
        mChanged.notify_all();
    }
    const unsigned char* record = lane.current.data() + lane.taken;
    lane.taken += lane.recordSize;
    return record;
}

void ReadAhead::Rewind() {
    // The reader is stopped first so no lane changes while the cursors rewind; spare blocks are
    // kept.
    StopReading();
    for (Lane& lane : mLanes) {
        lane.cursor.Rewind();
        lane.ready.clear();
        lane.current.clear();
        lane.taken = 0;
        lane.ended = false;
    }
    StartReading();
}

void ReadAhead::Cancel() {
    {
        std::lock_guard<std::mutex> lock(mLock);
        mCancelled = true;
    }
    // From here on Next returns nullptr; Rewind does not clear mCancelled.
    mChanged.notify_all();
}

void ReadAhead::StartReading() {
    // Any earlier reader has been joined by StopReading before this.
    mStopping = false;
    mReader = std::thread([this] { ReadLoop(); });
}

void ReadAhead::StopReading() {
    {
        std::lock_guard<std::mutex> lock(mLock);
        mStopping = true;
    }
    mChanged.notify_all();
    if (mReader.joinable()) {
        mReader.join();
    }
}

void ReadAhead::ReadLoop() {
    // It feeds the schedule: as the replay's own thread.
    platform::RaiseThreadPriority();
    while (FillOne()) {
    }
}

// Reads one block for the object that has the fewest ready; waits while
// every object has enough. False once stopped.
bool ReadAhead::FillOne() {
    size_t object = 0;
    std::vector<unsigned char> block;
    {
        std::unique_lock<std::mutex> lock(mLock);
        auto wanting = [&] {
            size_t best = mLanes.size();
            for (size_t i = 0; i < mLanes.size(); ++i) {
                // A lane wants a block until it has ended or holds kBlocksAhead blocks.
                const bool wants = !mLanes[i].ended && mLanes[i].ready.size() < kBlocksAhead;
                // The fewest ready wins, and ties go to the lowest index. Example: ready sizes 2,
                // 0, 0 pick lane 1.
                if (wants && (best == mLanes.size() || mLanes[i].ready.size() < mLanes[best].ready.size())) {
                    best = i;
                }
            }
            return best;
        };
        // Sleeps while every lane has ended or is full; Next's notify wakes it.
        mChanged.wait(lock, [&] { return mStopping || wanting() < mLanes.size(); });
        if (mStopping) {
            return false;
        }
        object = wanting();
        if (!mSpare.empty()) {
            block = std::move(mSpare.back());
            mSpare.pop_back();
        }
    }
    // The disk is read without the lock.
    Lane& lane = mLanes[object];
    // A recycled block keeps its capacity, so clearing it avoids a new allocation.
    block.clear();
    size_t records = 0;
    while (records < mBlockRecords) {
        const unsigned char* record = lane.cursor.Next();
        if (record == nullptr) {
            break;
        }
        block.insert(block.end(), record, record + lane.recordSize);
        ++records;
    }
    std::lock_guard<std::mutex> lock(mLock);
    if (records > 0) {
        lane.ready.push_back(std::move(block));
    }
    // A short block means the cursor ran out, so the lane ends. If the last block was full, the
    // next read yields zero records and ends the lane then.
    if (records < mBlockRecords) {
        lane.ended = true;
    }
    mChanged.notify_all();
    return true;
}

}  // namespace sim
