#pragma once
// Plays a recording back: every object's records merged in timestamp order,
// each handed on at its recorded offset from the first record (divided by
// the speed), scheduled against a monotonic clock so that nothing drifts
// over hours. Runs on the simulator's record thread.

#include "ReadAhead.h"
#include "RecordRun.h"
#include "ReplayPlan.h"
#include "ServerState.h"


#include <chrono>
#include <cstdint>
#include <functional>
#include <queue>
#include <stop_token>
#include <vector>

namespace sim {

class Replayer {
public:
    // Receives the records due together, in order.
    using Deliver = std::function<void(const RecordRuns& runs)>;

    Replayer(const ReplayPlan& plan, ServerState& state, Deliver deliver);

    // Waits for the first open, then plays (once, or until stopped with
    // --loop); logs when it starts and when it has finished.
    void Run(const std::stop_token& stop);

private:
    using Clock = std::chrono::steady_clock;

    struct Head {
        uint64_t timestamp;
        size_t object;  // recorded object
        bool operator>(const Head& other) const {
            return timestamp != other.timestamp ? timestamp > other.timestamp : object > other.object;
        }
    };

    bool OpenFiles();
    void Prime();
    bool Pass(const std::stop_token& stop, uint64_t pass);
    void Take(const Head& head, uint64_t shift);
    void Advance(size_t object);
    void Flush();
    bool SleepUntil(const std::stop_token& stop, Clock::time_point when);
    Clock::time_point Due(uint64_t timestamp, uint64_t pass) const;
    uint64_t LoopPeriod() const;

    const ReplayPlan& mPlan;
    ServerState& mState;
    Deliver mDeliver;
    ReadAhead mRead;
    std::vector<const unsigned char*> mCurrent;  // each object's record at its head
    std::priority_queue<Head, std::vector<Head>, std::greater<>> mHeads;

    Clock::time_point mStart;  // the first record's time
    uint64_t mOrigin = 0;      // the first record's timestamp
    uint64_t mPeriod = 0;      // between passes of a loop, known after the first
    uint64_t mRestamp = 0;     // added to every timestamp (modulo 2^64)

    // The records due together: their bytes, and the runs of one object.
    std::vector<unsigned char> mDue;
    struct DueRun {
        size_t object;  // recorded object
        size_t offset;
        size_t size;
    };
    std::vector<DueRun> mDueRuns;
    RecordRuns mRuns;
    // Per recorded object, in the first pass: the last timestamp and the
    // smallest step between two of its records.
    std::vector<uint64_t> mLastSeen;
    std::vector<uint64_t> mSmallestStep;
    uint64_t mLatestTimestamp = 0;
    uint64_t mSent = 0;
    Clock::duration mLatest{};  // the most a record left after its time
};

}  // namespace sim
