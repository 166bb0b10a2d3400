// A client that falls behind, through the real Router: the router closes its
// stream, the client is told why and how much it missed, sets the stream up
// again and receives again, while the other client notices nothing and the
// router's opens upstream stay right.

#include "ChildProcess.h"
#include "RouterE2eSupport.h"
#include "WaitUntil.h"
#include "platform/Resolve.h"
#include "platform/Socket.h"
#include "protocol/Ports.h"
#include "simulator/Simulator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <regex>
#include <thread>

namespace plenvar_test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr uint64_t kCscStepUs = 16000;  // 512 samples at 32 kHz

// A client that keeps the timestamps of its records per object, can be made
// to stop taking records (its receiving thread waits in the callback), and
// keeps its stream events with the time they came.
class Listener {
public:
    struct Event {
        std::wstring type;
        int event;
        std::wstring reason;
        Clock::time_point when;
    };

    Listener() {
        mClient.SetRecordCallback(&OnRecords, this);
        mClient.SetStreamEventCallback(&OnEvent, this);
    }
    ~Listener() {
        Hold(false);
        mClient.DisconnectFromServer();
    }

    Plenvar::PlenvarClient& Client() { return mClient; }

    void Hold(bool on) {
        {
            std::lock_guard<std::mutex> lock(mLock);
            mHeld = on;
        }
        mChanged.notify_all();
    }
    std::vector<uint64_t> Timestamps(const std::wstring& object) {
        std::lock_guard<std::mutex> lock(mLock);
        return mTimestamps[object];
    }
    std::vector<Event> Events() {
        std::lock_guard<std::mutex> lock(mLock);
        return mEvents;
    }
    bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(mLock);
        return mChanged.wait_for(lock, timeout, done);
    }
    size_t CountUnlocked(const std::wstring& object) { return mTimestamps[object].size(); }
    const std::vector<Event>& EventsUnlocked() const { return mEvents; }

private:
    static void OnRecords(void* context, int32_t type, const void* records, int32_t count, const wchar_t* name,
                          int32_t /*index*/) {
        auto* self = static_cast<Listener*>(context);
        const size_t size = static_cast<size_t>(protocol::Info(static_cast<protocol::RecordType>(type)).recordSize);
        std::unique_lock<std::mutex> lock(self->mLock);
        self->mChanged.wait(lock, [self] { return !self->mHeld; });
        for (int32_t i = 0; i < count; ++i) {
            uint64_t timestamp = 0;
            // Every record type but events and video keeps its timestamp first.
            std::memcpy(&timestamp, static_cast<const unsigned char*>(records) + static_cast<size_t>(i) * size, 8);
            self->mTimestamps[name].push_back(timestamp);
        }
        self->mChanged.notify_all();
    }
    static void OnEvent(void* context, const wchar_t* type, int event, const wchar_t* reason) {
        auto* self = static_cast<Listener*>(context);
        std::lock_guard<std::mutex> lock(self->mLock);
        self->mEvents.push_back({type, event, reason, Clock::now()});
        self->mChanged.notify_all();
    }

    std::mutex mLock;
    std::condition_variable mChanged;
    bool mHeld = false;
    std::map<std::wstring, std::vector<uint64_t>> mTimestamps;
    std::vector<Event> mEvents;
    // Last: its threads call into the members above until it is gone.
    Plenvar::PlenvarClient mClient;
};

bool FrontPortListens() {
    platform::Socket probe = platform::Socket::CreateTcp();
    return probe.Connect(platform::MakeAddress(INADDR_LOOPBACK, protocol::kRouterFrontPort), 500);
}

// Consecutive records of one channel are one block apart.
size_t Gaps(const std::vector<uint64_t>& timestamps) {
    size_t gaps = 0;
    for (size_t i = 1; i < timestamps.size(); ++i) {
        gaps += timestamps[i] - timestamps[i - 1] == kCscStepUs ? 0 : 1;
    }
    return gaps;
}

TEST(RouterStreamRecovery, AClientThatFallsBehindIsToldAndReceivesAgainWhileTheOthersGoOn) {
    sim::SimulatorOptions options;
    options.rateScale = 2;
    options.log = [](const std::string&) {};
    sim::Simulator simulator(options);
    ASSERT_TRUE(simulator.Start()) << simulator.LastError();
    const std::string logDir = MakeLogDirectory("recovery");
    // A queue of 512 KiB (four seconds of the other client's one channel, so
    // that a loaded machine, or a sanitizer build, does not close its stream
    // too) and a long stall time: the slow client's stream, seven times as
    // busy, is closed because its queue overflows.
    ChildProcess router({ROUTER_PROGRAM, "--headless", "--connect", "127.0.0.1", "--log-dir", logDir, "--queue-mb",
                         "0.5", "--queue-seconds", "0", "--stall-ms", "30000"});
    ASSERT_TRUE(router.Started());
    ASSERT_TRUE(WaitUntil(FrontPortListens, 5s));

    Listener other;
    Listener slow;
    ASSERT_TRUE(other.Client().ConnectToServer(L"127.0.0.1", true)) << other.Client().GetLastReason();
    ASSERT_TRUE(slow.Client().ConnectToServer(L"127.0.0.1", true)) << slow.Client().GetLastReason();
    ASSERT_TRUE(other.Client().OpenStream(L"CSC1"));
    // Enough to fill the socket buffers towards it within a few seconds.
    for (const wchar_t* name : {L"CSC1", L"CSC3", L"CSC4", L"CSC5", L"CSC6", L"CSC7", L"CSC8", L"SE1"}) {
        ASSERT_TRUE(slow.Client().OpenStream(name)) << slow.Client().GetLastReason();
    }
    ASSERT_TRUE(slow.WaitFor([&] { return slow.CountUnlocked(L"CSC1") > 10; }, 20s));
    ASSERT_TRUE(other.WaitFor([&] { return other.CountUnlocked(L"CSC1") > 10; }, 20s));

    // The slow client stops taking records until the router has closed its stream.
    slow.Hold(true);
    const std::string serverLog = logDir + "/Router Plenvar Server Log File.txt";
    EXPECT_TRUE(WaitUntil([&] { return ReadFile(serverLog).find("the stream has been closed") != std::string::npos; },
                          30s, 50ms))
        << "the router did not close the slow client's stream";
    slow.Hold(false);

    ASSERT_TRUE(slow.WaitFor([&] { return !slow.EventsUnlocked().empty(); }, 15s)) << "no loss told";
    const Listener::Event lost = slow.Events().front();
    EXPECT_EQ(lost.type, L"CscAcqEnt");
    EXPECT_EQ(lost.event, Plenvar::StreamEventLost);
    EXPECT_TRUE(std::regex_match(lost.reason, std::wregex(LR"(overflow: [1-9]\d* records not delivered)")))
        << std::string(lost.reason.begin(), lost.reason.end());
    ASSERT_TRUE(slow.WaitFor([&] { return slow.EventsUnlocked().size() >= 2; }, 5s)) << "the stream was not restored";
    const Listener::Event restored = slow.Events()[1];
    EXPECT_EQ(restored.type, L"CscAcqEnt");
    EXPECT_EQ(restored.event, Plenvar::StreamEventRestored);
    EXPECT_LE(restored.when - lost.when, 2s);

    // Records flow again on the restored stream.
    const size_t afterRestore = slow.Timestamps(L"CSC1").size();
    EXPECT_TRUE(slow.WaitFor([&] { return slow.CountUnlocked(L"CSC1") > afterRestore + 20; }, 5s));
    EXPECT_EQ(slow.Client().GetStreamState(L"CscAcqEnt"), Plenvar::StreamStateUp);

    // The other client saw none of it.
    EXPECT_TRUE(other.Events().empty());
    EXPECT_TRUE(other.WaitFor([&] { return other.CountUnlocked(L"CSC1") > 100; }, 5s));
    EXPECT_EQ(Gaps(other.Timestamps(L"CSC1")), 0u);

    // The router's opens upstream: what only the slow client had open is
    // closed once it leaves; what the other still has open stays open.
    slow.Client().DisconnectFromServer();
    const size_t otherBefore = other.Timestamps(L"CSC1").size();
    // SE1 (at about 20 spikes a second) stops: no spike for a whole second.
    EXPECT_TRUE(WaitUntil(
        [&] {
            const uint64_t spikes = simulator.RecordsSent(protocol::RecordType::SE);
            std::this_thread::sleep_for(1s);
            return simulator.RecordsSent(protocol::RecordType::SE) == spikes;
        },
        15s, 10ms))
        << "SE1 is still open upstream";
    EXPECT_TRUE(other.WaitFor([&] { return other.CountUnlocked(L"CSC1") > otherBefore + 20; }, 10s));
    EXPECT_EQ(Gaps(other.Timestamps(L"CSC1")), 0u);
}

}  // namespace
}  // namespace plenvar_test
