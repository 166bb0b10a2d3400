#pragma once
// Reads a recording's object files ahead of the replay, on a thread of its
// own, so that the thread keeping the schedule never waits for the disk:
// each object has four blocks of its next records in memory (up to 256 KiB
// each, 64 MiB for all objects at most).

#include "ReplayPlan.h"

#include "recording/RecordCursor.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sim {

class ReadAhead {
public:
    explicit ReadAhead(const ReplayPlan& plan);
    // Stops the reading thread.
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // Opens every object's file and starts reading. False with a reason
    // naming the file.
    bool Start(std::string& error);
    // The object's next record, valid until the next call for that object;
    // null after its last one (or when its file could not be read on).
    const unsigned char* Next(size_t object);
    // Back to every object's first record.
    void Rewind();
    // From any thread: Next returns null from now on, without waiting.
    void Cancel();

private:
    struct Lane {
        recording::RecordCursor cursor;  // the reading thread's
        size_t recordSize = 0;
        std::deque<std::vector<unsigned char>> ready;
        bool ended = false;  // the cursor has handed out its last record
        // The block being taken from, and where.
        std::vector<unsigned char> current;
        size_t taken = 0;
    };

    void ReadLoop();
    bool FillOne();
    void StopReading();
    void StartReading();

    const ReplayPlan& mPlan;
    size_t mBlockRecords = 1;
    std::vector<Lane> mLanes;

    std::mutex mLock;  // everything but the cursors and `current`
    std::condition_variable mChanged;
    bool mStopping = false;
    bool mCancelled = false;
    std::vector<std::vector<unsigned char>> mSpare;  // emptied blocks
    std::thread mReader;
};

}  // namespace sim
