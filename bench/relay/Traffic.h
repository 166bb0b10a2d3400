#pragma once
// The records bench_relay sends and how its clients check them.
//
// Each 1044-byte CSC record carries its sequence number (timestamp field),
// its send time (first samples) and, over the rest, a byte pattern chosen by
// the sequence number, so a receiver can tell gaps, records out of order and
// records whose bytes changed on the way.

#include "platform/Socket.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace relaybench {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<unsigned char>;
using Seconds = std::chrono::duration<double>;

constexpr size_t kRecordSize = 1044;
// Set in the sequence number of the probes that check the path before a run.
constexpr uint64_t kProbeBit = uint64_t{1} << 63;

uint64_t NowNs();

// Writes one record of a channel (channel 0 is the first CSC object, CSC1).
void Stamp(unsigned char* record, uint64_t seq, uint64_t sentAt, uint32_t channel = 0);
bool Intact(const unsigned char* record, uint64_t seq, uint32_t channel = 0);
// The fields a receiver reads back.
uint64_t SeqOf(const unsigned char* record);
uint64_t SentAtOf(const unsigned char* record);
uint32_t ChannelOf(const unsigned char* record);

// Waits until the time a paced sender's record number `seq` is due.
void SleepUntilDue(Clock::time_point start, uint64_t seq, double rate);

// Loopback TCP helpers; an invalid socket on failure.
bool SendAll(platform::Socket& socket, const void* data, size_t length);
platform::Socket Listen(uint16_t port);
platform::Socket ConnectTo(uint16_t port);
uint16_t PortOf(const platform::Socket& socket, bool peer);

enum class End { Open, Eof, Reset };

// One client's data connection: listens, accepts one connection and checks
// every record that arrives, reading 256 KiB at a time. After
// StallAfterProbe() it stops reading once it has seen a probe, before any
// measured record; the data then stays in the socket until Resume().
class Receiver {
public:
    Receiver(uint16_t port, bool keepLatencies);
    ~Receiver() { Stop(); }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;

    bool Listening() const { return mListener.IsValid(); }
    uint16_t Port() const { return PortOf(mListener, false); }
    uint64_t Records() const { return mRecords.load(); }
    bool SawProbe() const { return mProbes.load() > 0; }
    bool Ended() const { return mEnded.load(); }
    uint64_t BytesIn() const { return mBytes.load(); }
    void StallAfterProbe() { mStallAfterProbe = true; }
    void Resume() { mPaused = false; }

    // The connection's ports (this end's, the sender's); 0 before it is accepted.
    std::pair<uint16_t, uint16_t> Ports() const;
    int Handle() const;
    void Stop();

    // Valid after Stop.
    uint64_t Gaps(uint64_t sent) const { return mSkipped + (sent - std::min(sent, mNextSeq)); }
    uint64_t Corrupt() const { return mCorrupt; }
    End HowItEnded() const { return mEnd; }
    Clock::time_point LastRecordAt() const { return mLast; }
    const std::vector<uint32_t>& LatenciesUs() const { return mLatencies; }

private:
    void Run();
    void ReadUntilEnd();
    void Check(const unsigned char* record, uint64_t now);

    platform::Socket mListener;
    const bool mKeepLatencies;
    mutable std::mutex mLock;  // guards mConnection's hand-over and shutdown
    platform::Socket mConnection;
    std::atomic<bool> mStopping{false};
    std::atomic<bool> mStallAfterProbe{false};
    std::atomic<bool> mPaused{false};
    std::atomic<bool> mEnded{false};
    std::atomic<uint64_t> mRecords{0};
    std::atomic<uint64_t> mProbes{0};
    std::atomic<uint64_t> mBytes{0};
    End mEnd = End::Open;
    uint64_t mNextSeq = 0;
    uint64_t mSkipped = 0;
    uint64_t mCorrupt = 0;
    Clock::time_point mLast;
    std::vector<uint32_t> mLatencies;
    std::thread mThread;  // last: starts once everything above exists
};

using Receivers = std::vector<Receiver*>;

// Waits until every receiver has `sent` records or has ended, or until
// nothing has arrived for a second.
void WaitForDelivery(const Receivers& receivers, uint64_t sent);

using Writer = std::function<bool(const Bytes&)>;

// Writes stamped records through `write` for `seconds`: `batch` records per
// write at full speed (rate 0), or each record as soon as it is due at
// `rate` records/s. Returns the number written.
uint64_t Produce(const Writer& write, double seconds, double rate, int batch);

// Watches a stalled client's data connection without reading from it. The
// router has closed it once the router's end (in /proc/net/tcp) leaves the
// established state or vanishes, or once this end sees a reset or hang-up.
class CloseWatch {
public:
    CloseWatch(const Receiver& receiver, Clock::time_point start);
    ~CloseWatch() { Finish(); }
    CloseWatch(const CloseWatch&) = delete;
    CloseWatch& operator=(const CloseWatch&) = delete;

    // Stops watching; true, with the seconds from `start`, when the router
    // had closed the connection.
    bool Finish(double* closedAfter = nullptr);

private:
    void Watch(uint16_t here, uint16_t router, int handle);

    const Clock::time_point mStart;
    std::atomic<bool> mStopping{false};
    bool mClosed = false;
    double mClosedAfter = 0;
    std::thread mThread;
};

}  // namespace relaybench
