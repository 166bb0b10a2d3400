/*
 * Builds and checks the 1044-byte test records, and runs the loopback sockets and threads that
 * carry them. Stamp lays out a record as sequence number, channel, two fixed header fields, send
 * time and a 1016-byte window of a shared pattern; Intact, SeqOf, SentAtOf and ChannelOf read it
 * back. Produce stamps and paces records for a Writer. Each Receiver accepts one connection on its
 * own thread and checks what arrives, counting gaps, corrupt records and latencies.
 * WaitForDelivery polls the receivers' atomic counters, and CloseWatch polls a stalled
 * connection's socket and /proc/net/tcp to see when the router closes it.
 */
#include "Traffic.h"

#include "platform/Resolve.h"

#include <arpa/inet.h>
#include <poll.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace relaybench {

namespace {

// Record layout: bytes 0-7 hold the sequence number, 8-11 the channel, 12-19 the two header
// fields, 20-27 the send time in ns, and 28 to the end the pattern.
constexpr size_t kSentAtOffset = 20;   // the first samples
constexpr size_t kPatternOffset = 28;  // the pattern fills the rest
constexpr size_t kPatternLength = kRecordSize - kPatternOffset;
// The number of distinct pattern windows; a record's window starts at (seq + channel) % 251.
constexpr size_t kPatternShifts = 251;
constexpr size_t kReadSize = 256 * 1024;
constexpr uint32_t kHeaderFields[2] = {32000, 512};  // sample rate, valid samples (after the channel)

// Built once, on first use, with 251 + 1016 bytes, so every 1016-byte window starting below 251
// stays inside the table. For seq 300 on channel 2 the window starts at 302 % 251 = 51.
const Bytes& Pattern() {
    static const Bytes table = [] {
        Bytes bytes(kPatternShifts + kPatternLength);
        for (size_t i = 0; i < bytes.size(); ++i) {
            bytes[i] = static_cast<unsigned char>(i * 131 + 7);
        }
        return bytes;
    }();
    return table;
}

Clock::duration ToDuration(double seconds) { return std::chrono::duration_cast<Clock::duration>(Seconds(seconds)); }

// The state of a loopback connection's end from /proc/net/tcp (this network
// namespace): "01" while established; empty once it is gone.
std::string TcpState(uint16_t localPort, uint16_t remotePort) {
    // In /proc/net/tcp a port is the hex digits after the address's colon; an address without a
    // colon gives 0.
    const auto port = [](const std::string& address) {
        const size_t colon = address.find(':');
        return colon == std::string::npos ? 0 : std::strtoul(address.c_str() + colon + 1, nullptr, 16);
    };
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the column titles
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        // The columns are the slot number, the local address, the remote address, and then the
        // state as two hex digits.
        fields >> slot >> local >> remote >> state;
        if (port(local) == localPort && port(remote) == remotePort) {
            return state;
        }
    }
    return {};
}

}  // namespace

// Nanoseconds on the steady clock, so values taken by different threads of this process can be
// subtracted; they are not wall-clock times.
uint64_t NowNs() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count());
}

void Stamp(unsigned char* record, uint64_t seq, uint64_t sentAt, uint32_t channel) {
    std::memcpy(record, &seq, sizeof seq);
    std::memcpy(record + 8, &channel, sizeof channel);
    std::memcpy(record + 12, kHeaderFields, sizeof kHeaderFields);
    std::memcpy(record + kSentAtOffset, &sentAt, sizeof sentAt);
    // Each (seq + channel) % 251 selects a different window, so payload bytes taken from a record
    // with another residue fail Intact.
    std::memcpy(record + kPatternOffset, Pattern().data() + (seq + channel) % kPatternShifts, kPatternLength);
}

// Checks the channel, the header fields and the pattern window for `seq`. The send time is not
// checked, and `seq` is checked only through the window it selects.
bool Intact(const unsigned char* record, uint64_t seq, uint32_t channel) {
    return ChannelOf(record) == channel && std::memcmp(record + 12, kHeaderFields, sizeof kHeaderFields) == 0 &&
           std::memcmp(record + kPatternOffset, Pattern().data() + (seq + channel) % kPatternShifts,
                       kPatternLength) == 0;
}

uint64_t SeqOf(const unsigned char* record) {
    uint64_t seq = 0;
    std::memcpy(&seq, record, sizeof seq);
    return seq;
}

uint64_t SentAtOf(const unsigned char* record) {
    uint64_t sentAt = 0;
    std::memcpy(&sentAt, record + kSentAtOffset, sizeof sentAt);
    return sentAt;
}

uint32_t ChannelOf(const unsigned char* record) {
    uint32_t channel = 0;
    std::memcpy(&channel, record + 8, sizeof channel);
    return channel;
}

// Record n is due n / rate seconds after start; at 1000 records/s, record 2500 is due 2.5 s in.
void SleepUntilDue(Clock::time_point start, uint64_t seq, double rate) {
    std::this_thread::sleep_until(start + ToDuration(static_cast<double>(seq) / rate));
}

// Loops over partial sends. A send returning 0 or less ends the loop with false, and part of the
// data may already have been written.
bool SendAll(platform::Socket& socket, const void* data, size_t length) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (length > 0) {
        const long sent = socket.Send(bytes, length);
        if (sent <= 0) {
            return false;
        }
        bytes += sent;
        length -= static_cast<size_t>(sent);
    }
    return true;
}

platform::Socket Listen(uint16_t port) {
    platform::Socket listener = platform::Socket::CreateTcp();
    listener.SetReuseAddress(true);  // the router hands out the same data ports run after run
    if (!listener.Bind(INADDR_LOOPBACK, port) || !listener.Listen(4)) {
        return {};
    }
    return listener;
}

platform::Socket ConnectTo(uint16_t port) {
    platform::Socket socket = platform::Socket::CreateTcp();
    if (port == 0 || !socket.Connect(platform::MakeAddress(INADDR_LOOPBACK, port), 3000)) {
        return {};
    }
    socket.SetNoDelay(true);
    return socket;
}

uint16_t PortOf(const platform::Socket& socket, bool peer) {
    sockaddr_in address{};
    const bool ok = peer ? socket.PeerAddress(address) : socket.LocalAddress(address);
    return ok ? ntohs(address.sin_port) : 0;
}

// ---------------------------------------------------------------- Receiver

Receiver::Receiver(uint16_t port, bool keepLatencies)
    : mListener(Listen(port)), mKeepLatencies(keepLatencies), mThread([this] { Run(); }) {}

std::pair<uint16_t, uint16_t> Receiver::Ports() const {
    // The lock keeps this from reading mConnection while Run is moving the accepted socket into
    // it.
    std::lock_guard<std::mutex> lock(mLock);
    return {PortOf(mConnection, false), PortOf(mConnection, true)};
}

int Receiver::Handle() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mConnection.Handle();
}

// Shutting both sockets down under the lock lets a blocked Accept or Recv return, so the join
// below can finish. Run checks mStopping under the same lock, so a connection accepted after Stop
// is dropped instead of read.
void Receiver::Stop() {
    {
        std::lock_guard<std::mutex> lock(mLock);
        mStopping = true;
        mListener.ShutdownBoth();
        mConnection.ShutdownBoth();
    }
    if (mThread.joinable()) {
        mThread.join();
    }
}

void Receiver::Run() {
    // Returns when the router connects or Stop shuts the listener; mEnded stays false if no
    // connection is taken.
    platform::Socket accepted = mListener.Accept();
    {
        std::lock_guard<std::mutex> lock(mLock);
        if (!accepted.IsValid() || mStopping) {
            return;
        }
        mConnection = std::move(accepted);
    }
    ReadUntilEnd();
    mEnded = true;
}

void Receiver::ReadUntilEnd() {
    Bytes buffer(kReadSize);
    size_t held = 0;
    for (;;) {
        // While paused, nothing is read and data backs up in the socket; only Stop ends this wait.
        if (mPaused) {
            if (mStopping) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }
        const long got = mConnection.Recv(buffer.data() + held, buffer.size() - held);
        if (got <= 0) {
            // An end caused by Stop's shutdown leaves mEnd at Open. Otherwise 0 bytes means the
            // peer closed, and a negative result means a reset or error.
            if (!mStopping) {
                mEnd = got == 0 ? End::Eof : End::Reset;
            }
            return;
        }
        mBytes += static_cast<uint64_t>(got);
        held += static_cast<size_t>(got);
        // Every record completed by one read shares this receipt time.
        const uint64_t now = NowNs();
        size_t offset = 0;
        for (; held - offset >= kRecordSize; offset += kRecordSize) {
            Check(buffer.data() + offset, now);
        }
        // Moves the leftover partial record to the front of the buffer: with 3000 bytes held, two
        // records are checked and 912 bytes move.
        std::memmove(buffer.data(), buffer.data() + offset, held - offset);
        held -= offset;
    }
}

void Receiver::Check(const unsigned char* record, uint64_t now) {
    const uint64_t seq = SeqOf(record);
    const uint64_t sentAt = SentAtOf(record);
    // Probes are counted separately and never touch the sequence, gap or latency figures.
    if (seq & kProbeBit) {
        ++mProbes;
        if (mStallAfterProbe) {
            // Records already in this buffer are still checked; reading stops from the next pass
            // of the loop.
            mPaused = true;  // from the next read on
        }
        return;
    }
    // A sequence number below the next expected one (a repeat or an out-of-order record), or a
    // changed record, counts as corrupt and leaves mNextSeq alone.
    if (seq < mNextSeq || !Intact(record, seq)) {
        ++mCorrupt;
    } else {
        // With mNextSeq 5 and seq 8, three records count as skipped and 9 is expected next.
        mSkipped += seq - mNextSeq;
        mNextSeq = seq + 1;
    }
    if (mKeepLatencies) {
        // Whole microseconds since the sender's stamp, or 0 if the stamp is not earlier than now;
        // corrupt records are timed too.
        mLatencies.push_back(static_cast<uint32_t>(now > sentAt ? (now - sentAt) / 1000 : 0));
    }
    mLast = Clock::now();
    ++mRecords;
}

// ---------------------------------------------------------------- sending and waiting

void WaitForDelivery(const Receivers& receivers, uint64_t sent) {
    auto total = [&receivers] {
        uint64_t bytes = 0;
        for (const Receiver* receiver : receivers) {
            bytes += receiver->BytesIn();
        }
        return bytes;
    };
    auto done = [&receivers, sent] {
        return std::all_of(receivers.begin(), receivers.end(),
                           [sent](const Receiver* r) { return r->Records() >= sent || r->Ended(); });
    };
    uint64_t seen = total();
    auto quietSince = Clock::now();
    // The one-second quiet window restarts whenever the byte total moves, so a slow but steady
    // flow is waited for until it completes or stalls.
    while (!done() && Clock::now() - quietSince < std::chrono::seconds(1)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (total() != seen) {
            seen = total();
            quietSince = Clock::now();
        }
    }
}

uint64_t Produce(const Writer& write, double seconds, double rate, int batch) {
    Bytes block;
    block.reserve(static_cast<size_t>(batch) * kRecordSize);
    const auto start = Clock::now();
    const auto end = start + ToDuration(seconds);
    uint64_t seq = 0;
    for (auto now = start; now < end; now = Clock::now()) {
        uint64_t count = static_cast<uint64_t>(batch);
        if (rate > 0) {
            // Records due so far, with record 0 due at time zero. At 1000 records/s and 3.5 ms
            // elapsed, due is 4; with 2 already sent and batch 8, count becomes 2.
            const auto due = static_cast<uint64_t>(Seconds(now - start).count() * rate) + 1;
            if (due <= seq) {
                // Ahead of schedule: sleeps until record `seq` is due, then the loop rereads the
                // clock.
                SleepUntilDue(start, seq, rate);
                continue;
            }
            count = std::min(count, due - seq);
        }
        block.resize(count * kRecordSize);
        // One send time covers the whole batch, taken just before stamping.
        const uint64_t sentAt = NowNs();
        for (uint64_t i = 0; i < count; ++i) {
            Stamp(block.data() + i * kRecordSize, seq + i, sentAt);
        }
        // A failed write stops production, and the returned count covers only records in
        // successful writes.
        if (!write(block)) {
            break;
        }
        seq += count;
    }
    return seq;
}

// ---------------------------------------------------------------- CloseWatch

CloseWatch::CloseWatch(const Receiver& receiver, Clock::time_point start) : mStart(start) {
    // Ports and handle are read once here, so the receiver must already have accepted its
    // connection; before that, both ports are 0.
    const auto [here, router] = receiver.Ports();
    const int handle = receiver.Handle();
    mThread = std::thread([this, here, router, handle] { Watch(here, router, handle); });
}

bool CloseWatch::Finish(double* closedAfter) {
    // mClosed and mClosedAfter are read only after the join, once Watch has stopped writing them.
    mStopping = true;
    if (mThread.joinable()) {
        mThread.join();
    }
    if (closedAfter != nullptr) {
        *closedAfter = mClosedAfter;
    }
    return mClosed;
}

void CloseWatch::Watch(uint16_t here, uint16_t router, int handle) {
    while (!mStopping) {
        // A zero timeout makes poll a non-blocking check; POLLRDHUP asks Linux to report when the
        // peer shuts down its writing side.
        pollfd events{handle, POLLRDHUP, 0};
        const bool hungUp = poll(&events, 1, 0) > 0 && (events.revents & (POLLRDHUP | POLLHUP | POLLERR));
        // Passing the router's port as local and this end's as remote picks the router's row. A
        // missing row gives an empty state, which also counts as closed.
        if (hungUp || TcpState(router, here) != "01") {
            mClosedAfter = Seconds(Clock::now() - mStart).count();
            mClosed = true;
            return;
        }
        // Checked every 10 ms, so the closing time is known to about that precision.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace relaybench
