/*
 * Measures how the router copes with many clients at once. RunScale opens every ScaleClient, each
 * with a session, six data streams and some CSC channels. One ScaleReceiver thread then polls all
 * CSC connections and feeds each client's bytes into its record checker, while a RouterSampler
 * thread watches the router's threads and memory. Probe records are pushed until every client has
 * one, and then Send paces numbered records across the channels at the set rate. Once the receiver
 * has been quiet for a second, both threads are joined and the counts, latencies and CPU time are
 * summarised into a ScaleResult.
 */
#include "ScaleRun.h"

#include "platform/Poll.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace relaybench {

namespace {

// Data stream types, one per data connection; index 3 is CscAcqEnt, the connection Csc() returns
// and the only stream records are pushed on.
constexpr const char* kTypes[] = {"SEScAcqEnt", "STScAcqEnt", "TTScAcqEnt", "CscAcqEnt", "EventAcqEnt", "VTAcqEnt"};
// Size of each read and of each client's reassembly buffer.
constexpr size_t kReadSize = 256 * 1024;
constexpr auto kSampleEvery = std::chrono::milliseconds(250);

// One client: its session, its six data connections (only the CSC one
// carries records) and what it has received on each channel.
class ScaleClient {
public:
    bool Open(int firstChannel, const ScaleSettings& settings, std::string& trouble);
    platform::Socket& Csc() { return mData[3]; }

    void Take(const unsigned char* bytes, size_t length, uint64_t now, std::vector<uint32_t>& latencies);
    bool SawProbe() const { return mProbes.load() > 0; }
    uint64_t Expected(const std::vector<uint64_t>& sentPerChannel) const;
    uint64_t Gaps(const std::vector<uint64_t>& sentPerChannel) const;

    // Written only by the receiver thread and read after that thread is joined.
    uint64_t delivered = 0;
    uint64_t corrupt = 0;
    bool ended = false;

private:
    bool OpenStream(int type, std::string& trouble);
    void Check(const unsigned char* record, uint64_t now, std::vector<uint32_t>& latencies);

    platform::Socket mMessage;
    platform::Socket mData[6];
    // Sized to settings.channels: whether this client opened each channel, and the sequence number
    // it expects next on it.
    std::vector<bool> mOpened;
    std::vector<uint64_t> mNextSeq;
    // Records jumped over within a channel's sequence, later counted as gaps.
    uint64_t mSkipped = 0;
    Bytes mBuffer;
    // Bytes of an incomplete record kept at the front of mBuffer; always below kRecordSize between
    // calls.
    size_t mHeld = 0;
    // Atomic because WaitForFlow reads it from the main thread while the receiver thread counts.
    std::atomic<int> mProbes{0};
};

bool ScaleClient::Open(int firstChannel, const ScaleSettings& settings, std::string& trouble) {
    mOpened.assign(static_cast<size_t>(settings.channels), false);
    mNextSeq.assign(static_cast<size_t>(settings.channels), 0);
    mBuffer.resize(kReadSize);
    // 26200 is the router's front message port.
    platform::Socket front = MessageConnection(26200);
    std::string reply;
    if (!Command(front, "-GetNextAvailablePortNumber", reply) || PortIn(reply) == 0) {
        trouble = "no session port: " + reply;
        return false;
    }
    mMessage = MessageConnection(PortIn(reply));
    // All six data streams are created before any channel is opened.
    for (int type = 0; type < 6; ++type) {
        if (!OpenStream(type, trouble)) {
            return false;
        }
    }
    for (int i = 0; i < settings.opened; ++i) {
        // Channels are consecutive and wrap around: first 6, opened 3 and channels 8 give 6, 7 and
        // 0, requested as CSC7, CSC8 and CSC1.
        const int channel = (firstChannel + i) % settings.channels;
        if (!Command(mMessage, "-OpenStream CSC" + std::to_string(channel + 1) + " CscAcqEnt", reply) ||
            reply.rfind("0 ", 0) != 0) {
            trouble = "-OpenStream refused: " + reply;
            return false;
        }
        mOpened[static_cast<size_t>(channel)] = true;
    }
    return true;
}

bool ScaleClient::OpenStream(int type, std::string& trouble) {
    std::string reply;
    if (!Command(mMessage, "-GetNextAvailablePortNumber", reply) || PortIn(reply) == 0) {
        trouble = "no data port: " + reply;
        return false;
    }
    const uint16_t port = PortIn(reply);
    // Listens before -CreateStream so the router can connect back, then waits up to 3 s for that
    // connection. Only the accepted socket is kept; the listener closes when it goes out of scope.
    platform::Socket listener = Listen(port);
    if (!listener.IsValid() ||
        !Command(mMessage, "-CreateStream 127.0.0.1 " + std::to_string(port) + " " + kTypes[type], reply) ||
        reply.rfind("0 ", 0) != 0 || listener.WaitReadable(3000) != 1) {
        trouble = std::string("no ") + kTypes[type] + " stream: " + reply;
        return false;
    }
    mData[type] = listener.Accept();
    return mData[type].IsValid();
}

void ScaleClient::Take(const unsigned char* bytes, size_t length, uint64_t now, std::vector<uint32_t>& latencies) {
    // The copy fits because mHeld is below kRecordSize and ReadFrom passes at most kReadSize -
    // kRecordSize bytes.
    std::memcpy(mBuffer.data() + mHeld, bytes, length);
    mHeld += length;
    size_t offset = 0;
    // Checks every whole record and moves the rest to the front: with mHeld 0 and two and a half
    // records' worth of bytes, two records are checked and half a record stays.
    for (; mHeld - offset >= kRecordSize; offset += kRecordSize) {
        Check(mBuffer.data() + offset, now, latencies);
    }
    std::memmove(mBuffer.data(), mBuffer.data() + offset, mHeld - offset);
    mHeld -= offset;
}

void ScaleClient::Check(const unsigned char* record, uint64_t now, std::vector<uint32_t>& latencies) {
    const uint64_t seq = SeqOf(record);
    // Probes only prove that records flow; they add no latency and no counts.
    if (seq & kProbeBit) {
        ++mProbes;
        return;
    }
    const uint32_t channel = ChannelOf(record);
    // Counted as corrupt: a channel out of range or not opened by this client, a sequence number
    // below the expected one (a repeat or a reorder), or a record Intact rejects.
    if (channel >= mOpened.size() || !mOpened[channel] || seq < mNextSeq[channel] || !Intact(record, seq, channel)) {
        ++corrupt;
        return;
    }
    // A forward jump counts the missing records: expecting 5 and getting 8 adds 3, and 9 is
    // expected next.
    mSkipped += seq - mNextSeq[channel];
    mNextSeq[channel] = seq + 1;
    const uint64_t sentAt = SentAtOf(record);
    // The NowNs difference divided by 1000, or 0 when the receive time is not later than the send
    // time.
    latencies.push_back(static_cast<uint32_t>(now > sentAt ? (now - sentAt) / 1000 : 0));
    ++delivered;
}

uint64_t ScaleClient::Expected(const std::vector<uint64_t>& sentPerChannel) const {
    uint64_t expected = 0;
    for (size_t channel = 0; channel < mOpened.size(); ++channel) {
        expected += mOpened[channel] ? sentPerChannel[channel] : 0;
    }
    return expected;
}

uint64_t ScaleClient::Gaps(const std::vector<uint64_t>& sentPerChannel) const {
    uint64_t gaps = mSkipped;
    for (size_t channel = 0; channel < mOpened.size(); ++channel) {
        if (mOpened[channel]) {
            // Records sent after the last one seen never arrived: 100 sent with 97 expected next
            // adds 3.
            gaps += sentPerChannel[channel] - std::min(sentPerChannel[channel], mNextSeq[channel]);
        }
    }
    return gaps;
}

using Clients = std::vector<std::unique_ptr<ScaleClient>>;

// Reads every client's CSC connection on one thread until told to stop.
class ScaleReceiver {
public:
    // mThread is declared last, so every other member is built before Run starts.
    explicit ScaleReceiver(Clients& clients) : mClients(clients), mThread([this] { Run(); }) {}
    ~ScaleReceiver() { Stop(); }
    void Stop() {
        mStopping = true;
        if (mThread.joinable()) {
            mThread.join();
        }
    }
    // Valid after Stop.
    std::vector<uint32_t>& Latencies() { return mLatencies; }
    uint64_t Bytes() const { return mBytes.load(); }
    void StartTiming() { mTiming = true; }

private:
    void Run() {
        std::vector<platform::PollEntry> entries;
        std::vector<unsigned char> buffer(kReadSize);
        std::vector<uint32_t> probeLatencies;
        while (!mStopping) {
            entries.clear();
            for (auto& client : mClients) {
                entries.push_back(platform::PollEntry{client->Csc().Handle(), !client->ended, false});
            }
            // The 50 ms timeout lets the loop notice mStopping even when nothing arrives.
            if (platform::Poll(entries.data(), entries.size(), 50) <= 0) {
                continue;
            }
            for (size_t i = 0; i < entries.size(); ++i) {
                // A failed connection is read too, so Recv returns 0 or less and marks the client
                // ended, which stops its polling.
                if (entries[i].readable || entries[i].failed) {
                    ReadFrom(*mClients[i], buffer, probeLatencies);
                }
            }
        }
    }
    void ReadFrom(ScaleClient& client, std::vector<unsigned char>& buffer, std::vector<uint32_t>& probeLatencies) {
        const size_t room = kReadSize - kRecordSize;  // the client's buffer keeps a partial record
        const long got = client.Csc().Recv(buffer.data(), room);
        if (got <= 0) {
            client.ended = true;
            return;
        }
        mBytes += static_cast<uint64_t>(got);
        // Before StartTiming, latencies go into a scratch vector that is cleared after each read,
        // so warm-up records are checked but not timed.
        client.Take(buffer.data(), static_cast<size_t>(got), NowNs(), mTiming ? mLatencies : probeLatencies);
        probeLatencies.clear();
    }

    Clients& mClients;
    std::atomic<bool> mStopping{false};
    // Set from the main thread while Run reads it.
    std::atomic<bool> mTiming{false};
    std::atomic<uint64_t> mBytes{0};
    std::vector<uint32_t> mLatencies;
    std::thread mThread;
};

// Samples the router's threads and memory while it runs.
class RouterSampler {
public:
    // As in ScaleReceiver, mThread comes last so the counters exist before Run starts.
    explicit RouterSampler(const RouterUnderTest& router) : mRouter(router), mThread([this] { Run(); }) {}
    ~RouterSampler() { Stop(); }
    void Stop() {
        mStopping = true;
        if (mThread.joinable()) {
            mThread.join();
        }
    }
    int ThreadsMax() const { return mThreadsMax; }
    long First() const { return mFirst; }
    long Last() const { return mLast; }
    long Max() const { return mMax; }

private:
    void Run() {
        const auto start = Clock::now();
        while (!mStopping) {
            // A reading of -1 (unreadable) never lowers a maximum.
            mThreadsMax = std::max(mThreadsMax, mRouter.Threads());
            const long rss = mRouter.ResidentKiB();
            // First and Last ignore the first second of samples, so start-up growth is left out;
            // Max covers every sample.
            if (Clock::now() - start >= std::chrono::seconds(1)) {
                mFirst = mFirst < 0 ? rss : mFirst;
                mLast = rss;
            }
            mMax = std::max(mMax, rss);
            std::this_thread::sleep_for(kSampleEvery);
        }
    }
    const RouterUnderTest& mRouter;
    std::atomic<bool> mStopping{false};
    // Plain fields, written by Run and read after Stop has joined the thread.
    int mThreadsMax = -1;
    long mFirst = -1;
    long mLast = -1;
    long mMax = -1;
    std::thread mThread;
};

// One probe record on every channel until every client has seen one.
bool WaitForFlow(plenvar_test::FakeAcquisitionServer& server, const Clients& clients, int channels) {
    // One probe per channel; its sequence number is kProbeBit alone and its send time is 0.
    Bytes probes(static_cast<size_t>(channels) * kRecordSize);
    for (int channel = 0; channel < channels; ++channel) {
        Stamp(probes.data() + static_cast<size_t>(channel) * kRecordSize, kProbeBit, 0, static_cast<uint32_t>(channel));
    }
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    // Resends the probes every 50 ms, for at most 10 s, until every client has counted one.
    while (Clock::now() < deadline) {
        server.PushData("CscAcqEnt", probes);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (std::all_of(clients.begin(), clients.end(), [](const auto& c) { return c->SawProbe(); })) {
            return true;
        }
    }
    return false;
}

// Channel after channel, each record as soon as it is due.
std::vector<uint64_t> Send(plenvar_test::FakeAcquisitionServer& server, const ScaleSettings& settings) {
    std::vector<uint64_t> sent(static_cast<size_t>(settings.channels), 0);
    Bytes block;
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration_cast<Clock::duration>(Seconds(settings.seconds));
    uint64_t total = 0;
    for (auto now = start; now < end; now = Clock::now()) {
        // The records due by now, plus one so that a record goes out at once. At rate 1000 after
        // 2.5 ms, due is 3; with total at 1, two records go out in one block.
        const auto due = static_cast<uint64_t>(Seconds(now - start).count() * settings.rate) + 1;
        if (due <= total) {
            // Nothing is due yet, so wait for the next record's time instead of spinning.
            SleepUntilDue(start, total, settings.rate);
            continue;
        }
        block.resize((due - total) * kRecordSize);
        const uint64_t sentAt = NowNs();
        for (uint64_t i = 0; total < due; ++i, ++total) {
            // Records go round-robin over the channels, and each channel has its own sequence
            // counter. Every record in a block shares one send time.
            const auto channel = static_cast<uint32_t>(total % static_cast<uint64_t>(settings.channels));
            Stamp(block.data() + i * kRecordSize, sent[channel]++, sentAt, channel);
        }
        if (!server.PushData("CscAcqEnt", block)) {
            break;
        }
    }
    return sent;
}

double Percentile(const std::vector<uint32_t>& sorted, double fraction) {
    if (sorted.empty()) {
        return 0;
    }
    // The index is floor(n × fraction), capped at the last one: 200 latencies at 0.99 pick index
    // 198.
    return sorted[std::min(sorted.size() - 1, static_cast<size_t>(static_cast<double>(sorted.size()) * fraction))];
}

void Summarise(ScaleResult& result, const Clients& clients, const std::vector<uint64_t>& sent,
               std::vector<uint32_t>& latencies) {
    for (const auto& client : clients) {
        result.expected += client->Expected(sent);
        result.delivered += client->delivered;
        result.gaps += client->Gaps(sent);
        result.corrupt += client->corrupt;
        // Counts the clients whose CSC connection has ended.
        result.closed += client->ended ? 1 : 0;
    }
    std::sort(latencies.begin(), latencies.end());
    result.p50 = Percentile(latencies, 0.50);
    result.p99 = Percentile(latencies, 0.99);
    result.max = latencies.empty() ? 0 : latencies.back();
}

}  // namespace

ScaleResult RunScale(const ScaleSettings& settings, RouterUnderTest& router,
                     plenvar_test::FakeAcquisitionServer& server) {
    ScaleResult result;
    Clients clients;
    for (int i = 0; i < settings.clients; ++i) {
        clients.push_back(std::make_unique<ScaleClient>());
        // Each client's channels start where the last one's started, moved
        // on by an even share, so every channel has about as many clients.
        const int first = static_cast<int>(static_cast<long>(i) * settings.channels / settings.clients);
        // With 8 channels and 3 clients, first is 0, 2 and 5. A failure message is prefixed with
        // the client's number and followed by the router's own Trouble.
        if (!clients.back()->Open(first, settings, result.trouble)) {
            result.trouble = "client " + std::to_string(i + 1) + ": " + result.trouble + " " + router.Trouble();
            return result;
        }
    }
    // The receiver starts only after every client is open, so the Clients vector no longer changes
    // while its thread reads it.
    ScaleReceiver receiver(clients);
    if (!WaitForFlow(server, clients, settings.channels)) {
        result.trouble = "no records flowed through the router " + router.Trouble();
        return result;
    }
    // From here on, checked records are timed; the sampler and the first CPU reading also start
    // only after warm-up.
    receiver.StartTiming();
    RouterSampler sampler(router);
    const double cpuBefore = router.CpuSeconds();
    // Records sent per channel, which Expected and Gaps compare against.
    const std::vector<uint64_t> sent = Send(server, settings);
    // Until everything arrived, or nothing for a second.
    uint64_t seen = receiver.Bytes();
    // Checked every 20 ms; each change in the byte count restarts the one-second quiet window.
    for (auto quietSince = Clock::now(); Clock::now() - quietSince < std::chrono::seconds(1);) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (receiver.Bytes() != seen) {
            seen = receiver.Bytes();
            quietSince = Clock::now();
        }
    }
    // Read before the threads stop, so the CPU time covers both sending and draining.
    const double cpuAfter = router.CpuSeconds();
    // Both threads are joined before Summarise reads what they wrote.
    sampler.Stop();
    receiver.Stop();
    Summarise(result, clients, sent, receiver.Latencies());
    result.ok = true;
    result.threadsMax = sampler.ThreadsMax();
    // Keeps -1 for an unreadable value and turns KiB into MiB otherwise.
    const auto mib = [](long kib) { return kib < 0 ? -1.0 : static_cast<double>(kib) / 1024.0; };
    result.rssFirstMiB = mib(sampler.First());
    result.rssLastMiB = mib(sampler.Last());
    result.rssMaxMiB = mib(sampler.Max());
    if (cpuBefore >= 0 && cpuAfter >= 0 && result.delivered > 0) {
        // CPU seconds over delivered records, in microseconds: 2 s over 1,000,000 records gives 2.
        result.cpuUsPerRecord = (cpuAfter - cpuBefore) * 1e6 / static_cast<double>(result.delivered);
    }
    return result;
}

}  // namespace relaybench
