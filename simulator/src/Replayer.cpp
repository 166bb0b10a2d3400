/*
 * Plays the plan: Run opens the read-ahead, waits for a client's first open and then a fixed
 * delay, and primes one head per object in a min-heap ordered by timestamp and then object. Each
 * Pass pops the earliest head, sleeps until it is due, copies its bytes into mDue and advances
 * that object. It flushes the gathered runs to Deliver before each sleep, at 1 MiB, and at the
 * end. A loop rewinds and re-primes, shifting both times and timestamps by pass·mPeriod, with
 * mPeriod measured during pass 0.
 */
#include "Replayer.h"

#include "platform/System.h"
#include "recording/RecordTime.h"
#include "recording/UtcTime.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>

namespace sim {

namespace {

// A limit in bytes on the gathered records, so a replay that falls behind still hands out bounded
// batches.
constexpr size_t kMostDueBytes = size_t{1} << 20;

std::string Figure(const char* format, double value) {
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

}  // namespace

Replayer::Replayer(const ReplayPlan& plan, ServerState& state, Deliver deliver)
    : mPlan(plan), mState(state), mDeliver(std::move(deliver)), mRead(plan) {}

void Replayer::Run(const std::stop_token& stop) {
    // The schedule is the point of a replay: wake on time under load too.
    platform::RaiseThreadPriority();
    if (!OpenFiles() || !mState.WaitForFirstOpen(stop)) {
        return;
    }
    // A stop never waits for a slow disk.
    std::stop_callback cancel(stop, [this] { mRead.Cancel(); });
    mState.Log("zorlent-sim: an object was opened; the replay of " + mPlan.options.folder + " starts in 1 s");
    const auto delay = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(kReplayStartDelaySeconds));
    if (!SleepUntil(stop, Clock::now() + delay)) {
        return;
    }
    Prime();
    if (mHeads.empty()) {
        mState.Log("zorlent-sim: replay finished: the recording holds no records");
        return;
    }
    // The earliest head after the --start skip becomes time zero for the schedule.
    mOrigin = mHeads.top().timestamp;
    mStart = Clock::now();
    // Restamping makes the first record carry the current wall-clock time; the unsigned
    // subtraction may wrap, which the shift undoes modulo 2^64.
    mRestamp = mPlan.options.restamp ? recording::WallClockMicroseconds() - mOrigin : 0;
    for (uint64_t pass = 0;; ++pass) {
        if (!Pass(stop, pass)) {
            return;
        }
        if (!mPlan.options.loop) {
            break;
        }
        if (pass == 0) {
            // The period is computed once, after pass 0, because Take only measures steps while
            // mPeriod is 0.
            mPeriod = LoopPeriod();
        }
        mRead.Rewind();
        // Re-priming applies --start to every pass.
        Prime();
    }
    mState.Log("zorlent-sim: replay finished: " + std::to_string(mSent) + " records in " +
               Figure("%.1f s", std::chrono::duration<double>(Clock::now() - mStart).count()) +
               "; the latest record left " + Figure("%.2f ms", std::chrono::duration<double, std::milli>(mLatest).count()) +
               " after its time; still serving");
}

bool Replayer::OpenFiles() {
    const auto& objects = mPlan.reader.GetManifest().objects;
    mCurrent.assign(objects.size(), nullptr);
    mLastSeen.assign(objects.size(), 0);
    mSmallestStep.assign(objects.size(), UINT64_MAX);
    std::string error;
    if (!mRead.Start(error)) {
        mState.Log("zorlent-sim: replay stopped: " + error);
        return false;
    }
    return true;
}

// Each object's first record at or after --start, in the merge.
void Replayer::Prime() {
    const auto skip = static_cast<uint64_t>(mPlan.options.startSeconds * 1e6);
    const uint64_t from = mPlan.firstTimestamp + skip;
    const auto& objects = mPlan.reader.GetManifest().objects;
    for (size_t i = 0; i < objects.size(); ++i) {
        // Records before `from` are read and dropped. An object with none at or after it gets no
        // head.
        while (const unsigned char* record = mRead.Next(i)) {
            const uint64_t timestamp = recording::ReadTimestamp(objects[i].type->type, record);
            if (timestamp >= from) {
                mCurrent[i] = record;
                mHeads.push({timestamp, i});
                break;
            }
        }
    }
}

std::chrono::steady_clock::time_point Replayer::Due(uint64_t timestamp, uint64_t pass) const {
    // Records before the first (a clock that went back) are due at once.
    const uint64_t offset = (timestamp > mOrigin ? timestamp - mOrigin : 0) + pass * mPeriod;
    return mStart + std::chrono::duration_cast<Clock::duration>(
                        std::chrono::duration<double, std::micro>(static_cast<double>(offset) / mPlan.options.speed));
}

bool Replayer::Pass(const std::stop_token& stop, uint64_t pass) {
    // Each pass adds one more period, so looped timestamps keep increasing.
    const uint64_t shift = mRestamp + pass * mPeriod;
    while (!mHeads.empty()) {
        const Head head = mHeads.top();
        const Clock::time_point due = Due(head.timestamp, pass);
        Clock::time_point now = Clock::now();
        if (due > now) {
            // Records already due go out before the sleep, so nothing waits on a later record.
            Flush();
            if (!SleepUntil(stop, due)) {
                return false;
            }
            now = Clock::now();
        }
        mLatest = std::max(mLatest, now - due);
        mHeads.pop();
        Take(head, shift);
        Advance(head.object);
        if (mDue.size() >= kMostDueBytes) {
            Flush();  // a replay that fell behind sends in pieces
        }
    }
    Flush();
    // A stop requested while draining still counts as a stop.
    return !stop.stop_requested();
}

void Replayer::Take(const Head& head, uint64_t shift) {
    const auto& object = mPlan.reader.GetManifest().objects[head.object];
    const auto size = static_cast<size_t>(object.type->recordSize);
    const size_t at = mDue.size();
    // The bytes are copied because a record from Next is only valid until the next Next for that
    // object, which Advance calls right after.
    mDue.insert(mDue.end(), mCurrent[head.object], mCurrent[head.object] + size);
    if (shift != 0) {
        recording::WriteTimestamp(object.type->type, mDue.data() + at, head.timestamp + shift);
    }
    // Consecutive records of one object join a single run.
    if (!mDueRuns.empty() && mDueRuns.back().object == head.object) {
        mDueRuns.back().size += size;
    } else {
        mDueRuns.push_back({head.object, at, size});
    }
    // Steps are only measured in pass 0 and only between increasing timestamps; a last-seen value
    // of 0 counts as unset.
    if (mPeriod == 0 && head.timestamp > mLastSeen[head.object] && mLastSeen[head.object] != 0) {
        mSmallestStep[head.object] = std::min(mSmallestStep[head.object], head.timestamp - mLastSeen[head.object]);
    }
    mLastSeen[head.object] = head.timestamp;
    mLatestTimestamp = std::max(mLatestTimestamp, head.timestamp);
    ++mSent;
}

// The recording's span and one step more, so each pass follows the last as
// the records of a continuous channel follow each other: the step of the
// continuous channels (else of the video trackers; else the shortest mean
// interval of any object).
uint64_t Replayer::LoopPeriod() const {
    const auto& objects = mPlan.reader.GetManifest().objects;
    for (const protocol::RecordType regular : {protocol::RecordType::CSC, protocol::RecordType::VT}) {
        uint64_t step = UINT64_MAX;
        for (size_t i = 0; i < objects.size(); ++i) {
            if (objects[i].type->type == regular) {
                step = std::min(step, mSmallestStep[i]);
            }
        }
        if (step != UINT64_MAX) {
            // With the origin at 0, the latest timestamp at 9,999,000 and a continuous-channel
            // step of 1000, the period is 10,000,000.
            return mLatestTimestamp - mOrigin + step;
        }
    }
    return mLatestTimestamp - mOrigin + mPlan.shortestStep;
}

void Replayer::Advance(size_t object) {
    // A null record drops the object from the heap for the rest of this pass.
    const unsigned char* next = mRead.Next(object);
    mCurrent[object] = next;
    if (next != nullptr) {
        const auto type = mPlan.reader.GetManifest().objects[object].type->type;
        mHeads.push({recording::ReadTimestamp(type, next), object});
    }
}

void Replayer::Flush() {
    if (mDueRuns.empty()) {
        return;
    }
    // The bytes moved no more once taken: the runs point into them now.
    mRuns.clear();
    for (const DueRun& run : mDueRuns) {
        // catalogIndex turns the recorded object index into the served catalog position. The
        // pointers stay meaningful only until mDue is cleared and refilled after Deliver returns.
        mRuns.push_back({mPlan.catalogIndex[run.object], mDue.data() + run.offset, run.size});
    }
    mDeliver(mRuns);
    mDue.clear();
    mDueRuns.clear();
}

bool Replayer::SleepUntil(const std::stop_token& stop, Clock::time_point when) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate is never true, so the wait ends only when the deadline passes or a stop is
    // requested.
    wake.wait_until(lock, stop, when, [] { return false; });
    return !stop.stop_requested();
}

}  // namespace sim
