// The toolbox's client over the C interface, without MATLAB, against the
// simulator on the fixed message port (each test in its own network
// namespace): records into the buffers, open counts, buffer sizes, drops,
// every kind of failure, and a link lost under a waiting pull. Runs under the
// sanitizers, which the MEX file itself cannot.

#include "BufferedClient.h"

#include "simulator/Simulator.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace plenvar_matlab {
namespace {

using namespace std::chrono_literals;

// 512 samples at 32000 Hz last 0.016 s, so consecutive CSC record timestamps differ by 16000
// microseconds.
constexpr uint64_t kCscStepUs = 16000;  // one 512-sample block at 32 kHz

// Looks the field up by name and copies sizeof(T) bytes from record start plus offset with memcpy.
// T must match the field's width, and an unknown name throws runtime_error.
template <class T>
T FieldAt(const PulledRecords& pulled, size_t record, const char* name) {
    for (const FieldLayout& field : pulled.layout->fields) {
        if (std::strcmp(field.name, name) == 0) {
            T value;
            std::memcpy(&value, pulled.data + record * pulled.layout->size + field.offset, sizeof value);
            return value;
        }
    }
    throw std::runtime_error(name);
}

// Returns the kind of the ClientError that call throws and checks that its message is not empty.
// If nothing is thrown, it records a test failure and returns Failed. Other exceptions propagate.
ErrorKind KindOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const ClientError& error) {
        EXPECT_NE(std::string(error.what()), "");
        return error.Kind();
    }
    ADD_FAILURE() << "no error";
    return ErrorKind::Failed;
}

class BufferedClientTest : public ::testing::Test {
protected:
    // Each test starts a simulator on loopback with rateScale 20 and its log discarded, then
    // connects the client to it. A failed Start ends the test before connecting.
    void SetUp() override {
        sim::SimulatorOptions options;
        options.bindAddress = "127.0.0.1";
        options.rateScale = 20;
        options.log = [](const std::string&) {};
        simulator = std::make_unique<sim::Simulator>(std::move(options));
        ASSERT_TRUE(simulator->Start()) << simulator->LastError();
        client.Connect("127.0.0.1", false);
    }

    // Pulls an object until more than `atLeast` records came (or the time is
    // up); every record taken, in order.
    std::vector<uint64_t> Timestamps(const std::string& name, size_t atLeast, std::chrono::milliseconds timeout) {
        // Each round waits up to 0.1 for records. Stopping only once the count exceeds atLeast is
        // why callers assert with ASSERT_GT.
        std::vector<uint64_t> stamps;
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (stamps.size() <= atLeast && std::chrono::steady_clock::now() < end) {
            const PulledRecords pulled = client.Pull(name, SIZE_MAX, 0.1);
            for (size_t i = 0; i < pulled.count; ++i) {
                stamps.push_back(FieldAt<uint64_t>(pulled, i, "timestamp"));
            }
        }
        return stamps;
    }

    std::unique_ptr<sim::Simulator> simulator;
    BufferedClient client;
};

TEST_F(BufferedClientTest, RecordsArriveWholeInOrderAndOpensAreCounted) {
    // CSC3 opened twice counts 2 but appears once in Opened.
    ASSERT_GT(client.Objects().size(), 20u);
    client.Open("CSC3", {});
    client.Open("CSC3", {});
    client.Open("TT1", {});
    EXPECT_EQ(client.OpenCount("CSC3"), 2);
    EXPECT_EQ(client.Opened(), (std::vector<std::string>{"CSC3", "TT1"}));

    const std::vector<uint64_t> stamps = Timestamps("CSC3", 20, 10s);
    ASSERT_GT(stamps.size(), 20u);
    for (size_t i = 1; i < stamps.size(); ++i) {
        ASSERT_EQ(stamps[i] - stamps[i - 1], kCscStepUs) << "gap or disorder at " << i;
    }
    const PulledRecords spikes = client.Pull("TT1", SIZE_MAX, 10.0);
    ASSERT_GT(spikes.count, 0u);
    EXPECT_STREQ(spikes.layout->shortName, "TT");
    EXPECT_EQ(FieldAt<uint32_t>(spikes, 0, "spikeChannel"), 3u) << "TT1 follows SE1, SE2 and ST1 in the spike numbering";
    EXPECT_EQ(client.Stats("CSC3").dropped, 0u);
    EXPECT_EQ(client.NominalFrequency("CSC3"), 32000.0);

    // The first close leaves one open, so records still flow. The second brings the count to 0,
    // after which CloseStream and Pull no longer know the name.
    client.CloseStream("CSC3");
    EXPECT_EQ(client.Pull("CSC3", 1, 10.0).count, 1u) << "still open once, records still flow";
    client.CloseStream("CSC3");
    EXPECT_EQ(client.OpenCount("CSC3"), 0);
    EXPECT_EQ(KindOf([&] { client.CloseStream("CSC3"); }), ErrorKind::UnknownObject);
    EXPECT_EQ(KindOf([&] { client.Pull("CSC3", 1, 0); }), ErrorKind::UnknownObject);
}

TEST_F(BufferedClientTest, BuffersAreSizedByRateOrCountAndDropTheOldest) {
    struct Case {
        const char* name;
        BufferSize size;
        size_t capacity;
    };
    // In every case the expected capacity is the smaller of the seconds-based and the byte-based
    // record counts, with floors of one record and of 64 from seconds. A given count takes
    // precedence.
    const Case cases[] = {
        {"CSC1", {2.0, size_t{64} << 20, 0}, 125},    // 2 s of 62.5 blocks/s
        {"CSC2", {10.0, 10 * 1044 + 5, 0}, 10},       // what 10 kB hold
        {"CSC4", {10.0, 100, 0}, 1},                  // never below one record
        {"TT2", {1.0, size_t{64} << 20, 0}, 1000},    // spikes: an assumed 1000/s
        {"Events", {0.1, size_t{64} << 20, 0}, 64},   // never below 64 from seconds
        {"CSC5", {10.0, size_t{64} << 20, 50}, 50},   // a count given
    };
    for (const Case& c : cases) {
        client.Open(c.name, c.size);
        EXPECT_EQ(client.Stats(c.name).capacity, c.capacity) << c.name;
    }
    // Nobody pulls: once 200 have come, the newest 50 are kept and the rest counted.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    // Polls every 20 ms for at most 30 s until CSC5 has received 200 records.
    while (client.Stats("CSC5").received < 200 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    const RingStats stats = client.Stats("CSC5");
    ASSERT_GE(stats.received, 200u);
    EXPECT_EQ(stats.buffered, 50u);
    EXPECT_EQ(stats.dropped, stats.received - 50);
    // At least 50, since records may still arrive between Stats and Pull. Steps of exactly 16000
    // show the kept records are one unbroken run, with the oldest dropped.
    const PulledRecords kept = client.Pull("CSC5", SIZE_MAX, 0);
    ASSERT_GE(kept.count, 50u);
    for (size_t i = 1; i < kept.count; ++i) {
        ASSERT_EQ(FieldAt<uint64_t>(kept, i, "timestamp") - FieldAt<uint64_t>(kept, i - 1, "timestamp"), kCscStepUs);
    }
}

TEST_F(BufferedClientTest, FailuresHaveTheirKinds) {
    BufferedClient elsewhere;
    EXPECT_EQ(KindOf([&] { elsewhere.Connect("127.0.0.2", false); }), ErrorKind::Connect);
    EXPECT_EQ(KindOf([&] { client.Open("NoSuch", {}); }), ErrorKind::UnknownObject);
    EXPECT_EQ(KindOf([&] { client.SamplingFrequency("NoSuch"); }), ErrorKind::UnknownObject);
    // Non-ASCII bytes make an object name unknown but make a command a bad argument.
    EXPECT_EQ(KindOf([&] { client.Open("CSC\xe2\x82\xac", {}); }), ErrorKind::UnknownObject);
    EXPECT_EQ(KindOf([&] { client.SendCommand("-Log \xe2\x82\xac"); }), ErrorKind::BadArgument);
    EXPECT_EQ(client.SamplingFrequency("CSC1"), 32000);
    EXPECT_EQ(client.ADRange("CSC1"), std::make_pair(-1000, 1000));
    EXPECT_EQ(client.SendCommand("-GetApplicationName"), "0 zorlent-sim");

    client.Open("CSC1", {});
    // A second Close is accepted. After it, Pull and Open both report Closed rather than LinkLost.
    client.Close();
    client.Close();
    EXPECT_TRUE(client.IsClosed());
    EXPECT_FALSE(client.Connected());
    EXPECT_EQ(KindOf([&] { client.Pull("CSC1", 1, 0); }), ErrorKind::Closed);
    EXPECT_EQ(KindOf([&] { client.Open("CSC1", {}); }), ErrorKind::Closed);
}

TEST_F(BufferedClientTest, ALinkLostEndsAWaitingPullAfterTheRecordsThatArrived) {
    client.Open("CSC1", {});
    // The first Pull proves the stream flows; the loop then waits until records are buffered
    // before the connection is killed.
    ASSERT_GT(client.Pull("CSC1", SIZE_MAX, 10.0).count, 0u);
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (client.Stats("CSC1").buffered == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    simulator->KillConnections();
    const size_t buffered = client.Stats("CSC1").buffered;
    ASSERT_GT(buffered, 0u);
    EXPECT_GE(client.Pull("CSC1", SIZE_MAX, 0).count, buffered) << "records buffered before the loss come first";

    const auto started = std::chrono::steady_clock::now();
    // Pulls of 0.25 repeat until one throws. LinkLost must come well within 15 s, and afterwards
    // Open also reports LinkLost.
    const ErrorKind kind = KindOf([&] {
        while (std::chrono::steady_clock::now() - started < 30s) {
            client.Pull("CSC1", SIZE_MAX, 0.25);
        }
    });
    EXPECT_EQ(kind, ErrorKind::LinkLost);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
    EXPECT_EQ(KindOf([&] { client.Open("CSC2", {}); }), ErrorKind::LinkLost);
}

}  // namespace
}  // namespace plenvar_matlab
