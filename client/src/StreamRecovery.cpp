/*
 * The client's calls (Start, StreamFailed, Forget, LinkLost, StreamEnded) change state shared
 * under mLock and wake one worker thread through mChanged. On each pass, Run takes one item:
 * queued events for the application's callback first, then notices of ended streams, then due
 * reconnection attempts; otherwise it sleeps until the earliest attempt or a change. mGeneration
 * counts connections, and every notice and attempt carries the generation it was made under, so
 * Current drops work for a connection since started anew or forgotten. Exchanges with the server
 * run under the client's command lock, and mLock is always released before the client or the
 * callback is called.
 */
#include "StreamRecovery.h"

#include "NetworkNodeClient.h"

#include <algorithm>

namespace Plenvar {

namespace {

const wchar_t* const kOp = L"NetworkNodeClient::StreamRecovery() - ";
// How often a waiting attempt looks whether it is to stop.
constexpr std::chrono::milliseconds kStopSlice{100};
// How often the client's lock is tried while another thread holds it.
constexpr std::chrono::milliseconds kLockRetry{5};

// mTypes is indexed by the record type's numeric value, which must stay below kRecordTypeCount.
size_t Slot(protocol::RecordType type) { return static_cast<size_t>(type); }

std::wstring TypeName(protocol::RecordType type) { return protocol::Info(type).wideTypeName; }

}  // namespace

StreamRecovery::~StreamRecovery() { Stop(); }

// mStopping is set and the queues are emptied under the lock before the wake-up, so Run leaves its
// loop on its next check without delivering what was queued. LockClient's polling sees the same
// flag, and Start returns early once it is set, so no new thread starts. The join is done outside
// mLock because Run needs that lock to finish.
void StreamRecovery::Stop() {
    {
        std::lock_guard<std::mutex> lock(mLock);
        mStopping = true;
        mNotices.clear();
        mEvents.clear();
    }
    mChanged.notify_all();
    if (mThread.joinable()) {
        mThread.join();
    }
}

void StreamRecovery::SetEventCallback(StreamEventCallbackPtr callback, void* context) {
    std::lock_guard<std::mutex> lock(mLock);
    mCallback = callback;
    mContext = context;
}

// The wake-up makes Run recompute its wait: while off, NextAttemptTime returns max and the thread
// waits without a deadline; turned on, lost streams whose time has passed are tried at once.
void StreamRecovery::SetEnabled(bool on) {
    {
        std::lock_guard<std::mutex> lock(mLock);
        mEnabled = on;
    }
    mChanged.notify_all();
}

bool StreamRecovery::Enabled() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mEnabled;
}

// ---- told by the client ----

void StreamRecovery::Start() {
    std::lock_guard<std::mutex> lock(mLock);
    if (mStopping) {
        return;
    }
    // A new generation makes queued notices and attempts that are running for the previous
    // connection fail Current. Resetting mTypes marks every stream as not lost. mEvents is kept,
    // so lost events already queued are still delivered.
    ++mGeneration;
    mConnected = true;
    mNotices.clear();
    mTypes = {};
    // The thread starts once and serves every later connection until Stop; later calls only reset
    // the state.
    if (!mThread.joinable()) {
        mThread = std::thread([this] { Run(); });
    }
}

void StreamRecovery::StreamFailed(protocol::RecordType type, const std::wstring& reason) {
    {
        std::lock_guard<std::mutex> lock(mLock);
        // A stream already lost is skipped, so it is reported once and MarkLost does not move its
        // next attempt back to now.
        if (!mConnected || mTypes[Slot(type)].lost) {
            return;
        }
        MarkLost(type, reason);
    }
    mChanged.notify_all();
}

// No notify is needed: with mConnected false, DueAttempt and NextAttemptTime find nothing. Work in
// progress sees the new generation through Current.
void StreamRecovery::Forget() {
    std::lock_guard<std::mutex> lock(mLock);
    ++mGeneration;
    mConnected = false;
    mNotices.clear();
    mTypes = {};
}

void StreamRecovery::LinkLost(const std::wstring& reason) {
    {
        std::lock_guard<std::mutex> lock(mLock);
        // Only streams not already lost get an event, so each stream is reported lost at most once
        // per connection.
        if (mConnected) {
            for (const protocol::RecordTypeInfo& info : protocol::kRecordTypes) {
                if (!mTypes[Slot(info.type)].lost) {
                    mClient.LogFile().WriteEntry(ClientLogFile::ERROR, kOp + TypeName(info.type) +
                                                                           L" data stream lost: " + reason);
                    mEvents.push_back({info.type, StreamEventLost, reason});
                }
            }
        }
    }
    // Forget takes mLock itself, so it runs after the scope above has released it. The events
    // pushed above survive, because Forget clears only notices and stream states.
    Forget();
    mChanged.notify_all();
}

bool StreamRecovery::IsLost(protocol::RecordType type) const {
    std::lock_guard<std::mutex> lock(mLock);
    return mConnected && mTypes[Slot(type)].lost;
}

void StreamRecovery::StreamEnded(NodeConnectionClient& stream, uint64_t life, const std::wstring& why) {
    {
        std::lock_guard<std::mutex> lock(mLock);
        if (mStopping || !mConnected) {
            return;
        }
        // The notice keeps the stream's life and the current generation, so HandleNotice can drop
        // it if the stream was replaced or the connection changed before the thread reaches it.
        mNotices.push_back({stream.StreamRecordType(), life, mGeneration, why});
    }
    mChanged.notify_all();
}

// Under mLock.
void StreamRecovery::MarkLost(protocol::RecordType type, const std::wstring& reason) {
    TypeState& state = mTypes[Slot(type)];
    state.lost = true;
    // Setting the time to now makes the first attempt due at once. Run moves it kRetryPeriod ahead
    // each time an attempt starts.
    state.nextAttempt = Clock::now();
    mClient.LogFile().WriteEntry(ClientLogFile::ERROR, kOp + TypeName(type) + L" data stream lost: " + reason);
    mEvents.push_back({type, StreamEventLost, reason});
}

bool StreamRecovery::Current(uint64_t generation) const {
    std::lock_guard<std::mutex> lock(mLock);
    return !mStopping && mConnected && generation == mGeneration;
}

// ---- the thread ----

bool StreamRecovery::DueAttempt(Clock::time_point now, protocol::RecordType& type) const {
    // Returns the first lost stream due, in kRecordTypes order, so when several are due the
    // earlier types are tried first, one per pass of Run.
    if (!mEnabled || !mConnected) {
        return false;
    }
    for (const protocol::RecordTypeInfo& info : protocol::kRecordTypes) {
        const TypeState& state = mTypes[Slot(info.type)];
        if (state.lost && state.nextAttempt <= now) {
            type = info.type;
            return true;
        }
    }
    return false;
}

StreamRecovery::Clock::time_point StreamRecovery::NextAttemptTime() const {
    // max means there is nothing to wait for, and Run then waits for a notify without a deadline.
    Clock::time_point next = Clock::time_point::max();
    if (mEnabled && mConnected) {
        for (const TypeState& state : mTypes) {
            if (state.lost) {
                next = std::min(next, state.nextAttempt);
            }
        }
    }
    return next;
}

void StreamRecovery::Run() {
    std::unique_lock<std::mutex> lock(mLock);
    // One item per pass, then mStopping is checked again; events come before notices, and notices
    // before attempts.
    while (!mStopping) {
        protocol::RecordType type{};
        if (!mEvents.empty()) {
            const Event event = std::move(mEvents.front());
            mEvents.pop_front();
            // mLock is dropped around Deliver, HandleNotice and Attempt because they take mLock or
            // the client's command lock themselves, and the callback must not run under a lock of
            // the library.
            lock.unlock();
            Deliver(event);
            lock.lock();
        } else if (!mNotices.empty()) {
            const Notice notice = std::move(mNotices.front());
            mNotices.pop_front();
            lock.unlock();
            HandleNotice(notice);
            lock.lock();
        } else if (DueAttempt(Clock::now(), type)) {
            // The generation and the next time are taken before unlocking, so the retry is timed
            // from the attempt's start: an attempt starting at t=0 makes the next one due at t=1
            // s, however long it takes.
            const uint64_t generation = mGeneration;
            mTypes[Slot(type)].nextAttempt = Clock::now() + kRetryPeriod;
            lock.unlock();
            Attempt(type, generation);
            lock.lock();
        } else {
            const Clock::time_point next = NextAttemptTime();
            if (next == Clock::time_point::max()) {
                mChanged.wait(lock);
            } else {
                mChanged.wait_until(lock, next);
            }
        }
    }
}

void StreamRecovery::Deliver(const Event& event) {
    // The callback and context are read together under the lock so they always come from the same
    // SetEventCallback; the call itself runs unlocked.
    StreamEventCallbackPtr callback = nullptr;
    void* context = nullptr;
    {
        std::lock_guard<std::mutex> lock(mLock);
        callback = mCallback;
        context = mContext;
    }
    if (callback != nullptr) {
        // The temporary type name lives until the end of this statement, so its c_str pointer is
        // valid only during the callback.
        callback(context, TypeName(event.type).c_str(), event.event, event.reason.c_str());
    }
}

bool StreamRecovery::LockClient(std::unique_lock<std::recursive_mutex>& lock) {
    lock = std::unique_lock<std::recursive_mutex>(mClient.CommandLock(), std::defer_lock);
    // Tried rather than waited for, so that a stop is seen while a long
    // command of the application holds the lock.
    std::unique_lock<std::mutex> own(mLock);
    // Each failed try waits up to kLockRetry on mChanged, so Stop's notify cuts the wait short.
    // False means Stop was seen and the command lock is not held.
    while (!mStopping) {
        own.unlock();
        if (lock.try_lock()) {
            return true;
        }
        own.lock();
        mChanged.wait_for(own, kLockRetry);
    }
    return false;
}

// A data connection ended: unless it is no longer this connection's, ask
// the server why and report the stream lost.
void StreamRecovery::HandleNotice(const Notice& notice) {
    // Checked in order under the command lock: a stale generation, a stream already lost, or a
    // stream replaced since the notice (a different life) drop the notice without asking the
    // server.
    std::unique_lock<std::recursive_mutex> client;
    if (!LockClient(client) || !Current(notice.generation) || IsLost(notice.type) ||
        !mClient.StreamIsCurrent(notice.type, notice.life)) {
        return;
    }
    mClient.LogFile().WriteEntry(ClientLogFile::NOTICE, kOp + TypeName(notice.type) +
                                                            L" data stream ended (" + notice.why +
                                                            L"), asking the server why.");
    // The server's answer becomes the lost reason. If the exchange cost the connection, nothing is
    // marked here.
    const std::wstring reason = mClient.AskStreamState(notice.type);
    if (!mClient.IsConnected()) {
        return;  // the link went with it, and has been reported
    }
    {
        std::lock_guard<std::mutex> lock(mLock);
        // Checked again under mLock, since the generation may have changed while the server was
        // asked.
        if (notice.generation != mGeneration) {
            return;
        }
        MarkLost(notice.type, reason);
    }
    mChanged.notify_all();
}

// One attempt: the stream set up again (port, listen, announce), its
// connection waited for without holding the client, then the open objects
// of its type opened again.
void StreamRecovery::Attempt(protocol::RecordType type, uint64_t generation) {
    std::unique_lock<std::recursive_mutex> client;
    // A stream no longer lost, for instance one restored by an earlier attempt, is left alone.
    if (!LockClient(client) || !Current(generation) || !IsLost(type)) {
        return;
    }
    const Outcome announced = mClient.AnnounceStream(type);
    // Opens from here on reach the new stream by themselves.
    const std::vector<std::wstring> wereOpen = mClient.OpenObjects(type);
    if (!announced) {
        mClient.LogFile().WriteEntry(ClientLogFile::ERROR, kOp + TypeName(type) + L" data stream not restored: " +
                                                               announced.Text());
        return;
    }
    // The command lock is released during the wait so the application's commands can run. The wait
    // is cut into kStopSlice pieces, so a new or ended connection, seen through Current, ends it
    // within about 100 ms.
    client.unlock();
    const Clock::time_point deadline = Clock::now() + mClient.StreamGrace();
    bool accepted = false;
    while (!accepted && Clock::now() < deadline && Current(generation)) {
        accepted = mClient.AwaitStream(type, std::min(deadline, Clock::now() + kStopSlice));
    }
    // The command lock is taken again before the stream is stopped or its objects reopened; a
    // changed generation leaves everything as it is.
    if (!LockClient(client) || !Current(generation)) {
        return;
    }
    // StopStreamNotUp closes the stream and gives the reason. The stream stays lost, so another
    // attempt comes once kRetryPeriod has passed since this one began.
    if (!accepted) {
        mClient.LogFile().WriteEntry(ClientLogFile::ERROR, kOp + TypeName(type) + L" data stream not restored: " +
                                                               mClient.StopStreamNotUp(type));
        return;
    }
    // A partial reopen still counts as restored. Its failure text goes into the log and into the
    // restored event's reason, which is empty when everything reopened.
    const Outcome reopened = mClient.ReopenObjects(type, wereOpen);
    if (!mClient.IsConnected() || !Current(generation)) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mLock);
        // Clearing lost ends the attempts for this stream until it is lost again.
        mTypes[Slot(type)].lost = false;
        mClient.LogFile().WriteEntry(ClientLogFile::NOTICE, kOp + TypeName(type) + L" data stream restored" +
                                                                (reopened ? L"." : L"; " + reopened.Text()));
        mEvents.push_back({type, StreamEventRestored, reopened ? std::wstring() : reopened.Text()});
    }
    mChanged.notify_all();
}

}  // namespace Plenvar
