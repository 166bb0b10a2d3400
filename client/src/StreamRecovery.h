#pragma once
// What the client does when one of its data streams is lost while it is
// connected: it tells the application (a stream event: which stream, lost or
// restored, and why as far as the library or the server can tell) and, with
// recovery on, sets that stream up again at most once a second and opens its
// type's open objects again, until it is restored or the client disconnects.
//
// It owns one thread of the library's own, on which the work runs and the
// application's event callback is called (never under a lock of the
// library). The receiving threads only leave a notice (StreamEnded); the
// client's operations tell it of a new connection (Start), of streams that
// did not come up (StreamFailed), and of the end of the connection (Forget,
// LinkLost). The exchanges with the server go through the client, under the
// client's command lock.

#include "NodeConnectionClient.h"

#include "Plenvar/PlenvarClient.h"
#include "protocol/RecordTypes.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace Plenvar {

class NetworkNodeClient;

class StreamRecovery final : public StreamWatcher {
public:
    using Clock = std::chrono::steady_clock;
    // The least time between two attempts at one stream.
    static constexpr std::chrono::milliseconds kRetryPeriod{1000};

    explicit StreamRecovery(NetworkNodeClient& client) : mClient(client) {}
    ~StreamRecovery();
    StreamRecovery(const StreamRecovery&) = delete;
    StreamRecovery& operator=(const StreamRecovery&) = delete;

    // Ends the thread (an exchange in progress ends first) and drops what
    // has not been done. Later notices are ignored.
    void Stop();

    void SetEventCallback(StreamEventCallbackPtr callback, void* context);
    void SetEnabled(bool on);
    bool Enabled() const;

    // --- Told by the client, under its command lock ---
    // A new connection sets its streams up: nothing is lost, and what was
    // pending for an earlier one is dropped.
    void Start();
    // A stream of this connection did not come up (or no longer works):
    // it is reported lost and, with recovery on, set up again.
    void StreamFailed(protocol::RecordType type, const std::wstring& reason);
    // The connection ends on request: no more events or attempts.
    void Forget();
    // The connection broke: every stream that was up is reported lost with
    // the reason, then as Forget().
    void LinkLost(const std::wstring& reason);
    bool IsLost(protocol::RecordType type) const;

    // On a receiving thread, under the stream's life lock.
    void StreamEnded(NodeConnectionClient& stream, uint64_t life, const std::wstring& why) override;

private:
    struct Notice {
        protocol::RecordType type;
        uint64_t life;
        uint64_t generation;
        std::wstring why;
    };
    struct Event {
        protocol::RecordType type;
        int event;
        std::wstring reason;
    };
    struct TypeState {
        bool lost = false;
        Clock::time_point nextAttempt;
    };

    void Run();
    void Deliver(const Event& event);
    void HandleNotice(const Notice& notice);
    void Attempt(protocol::RecordType type, uint64_t generation);
    // Takes the client's command lock unless told to stop first.
    bool LockClient(std::unique_lock<std::recursive_mutex>& lock);
    // Under mLock: the lost stream whose attempt is due, or false.
    bool DueAttempt(Clock::time_point now, protocol::RecordType& type) const;
    Clock::time_point NextAttemptTime() const;
    // Under mLock.
    void MarkLost(protocol::RecordType type, const std::wstring& reason);
    bool Current(uint64_t generation) const;

    NetworkNodeClient& mClient;
    mutable std::mutex mLock;
    std::condition_variable mChanged;
    bool mStopping = false;
    bool mEnabled = true;
    bool mConnected = false;
    uint64_t mGeneration = 0;
    std::deque<Notice> mNotices;
    std::deque<Event> mEvents;
    std::array<TypeState, protocol::kRecordTypeCount> mTypes{};
    StreamEventCallbackPtr mCallback = nullptr;
    void* mContext = nullptr;
    std::thread mThread;
};

}  // namespace Plenvar
