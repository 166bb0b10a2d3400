// Two Router programs in a chain, each in a network namespace of its own:
// the simulator and the first router here, the second router in a
// namespace joined to this one by a virtual Ethernet pair, and its clients
// reaching it across that link. A client of the simulator itself shows
// what the chain must deliver.

#include "ChildProcess.h"
#include "RawClient.h"
#include "RouterE2eSupport.h"
#include "platform/Socket.h"
#include "protocol/Ports.h"
#include "simulator/Simulator.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <thread>

namespace plenvar_test {
namespace {

using namespace std::chrono_literals;

const char kNearAddress[] = "10.77.0.1";
const char kFarAddress[] = "10.77.0.2";

// A second network namespace, held open by a sleeping process, with
// kFarAddress on its end of the pair and kNearAddress on ours.
class FarNamespace {
public:
    FarNamespace() {
        mHolder = std::make_unique<ChildProcess>(std::vector<std::string>{
            "/usr/bin/unshare", "-n", "/bin/sh", "-c", "ip link set lo up && echo ready && exec sleep 600"});
        std::string line;
        if (!mHolder->Started() || !mHolder->ReadLine(line, 5s) || line != "ready") {
            return;
        }
        const std::string pid = std::to_string(mHolder->Pid());
        mReady = Run("ip link add plv-near type veth peer name plv-far") &&
                 Run("ip link set plv-far netns " + pid) &&
                 Run(std::string("ip addr add ") + kNearAddress + "/24 dev plv-near") &&
                 Run("ip link set plv-near up") &&
                 Run("nsenter -t " + pid + " -n sh -c 'ip addr add " + kFarAddress +
                     "/24 dev plv-far && ip link set plv-far up'");
    }
    ~FarNamespace() { Run("ip link del plv-near"); }

    bool Ready() const { return mReady; }

    std::unique_ptr<ChildProcess> Start(std::vector<std::string> argv) const {
        argv.insert(argv.begin(), {"/usr/bin/nsenter", "-t", std::to_string(mHolder->Pid()), "-n"});
        return std::make_unique<ChildProcess>(argv);
    }

private:
    static bool Run(const std::string& command) { return std::system((command + " 2>/dev/null").c_str()) == 0; }

    std::unique_ptr<ChildProcess> mHolder;
    bool mReady = false;
};

// Reads the router's output until a line containing `text`.
bool WaitForLine(ChildProcess& router, const std::string& text, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string line;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (!router.ReadLine(line, left)) {
            return false;
        }
        if (line.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

std::unique_ptr<ChildProcess> StartRouter(const FarNamespace* where, std::vector<std::string> options,
                                          const std::string& label) {
    options.insert(options.begin(), {ROUTER_PROGRAM, "--headless", "--log-dir", MakeLogDirectory(label)});
    auto router = where != nullptr ? where->Start(options) : std::make_unique<ChildProcess>(options);
    EXPECT_TRUE(router->Started());
    EXPECT_TRUE(WaitForLine(*router, "Router: listening on port 26200", 10s)) << label;
    return router;
}

// A simulator at four times the usual rates, listening on bindAddress (empty:
// every address); null when it could not start.
std::unique_ptr<sim::Simulator> StartSimulator(const std::string& bindAddress) {
    sim::SimulatorOptions options;
    options.log = [](const std::string&) {};
    options.rateScale = 4;
    options.bindAddress = bindAddress;
    auto simulator = std::make_unique<sim::Simulator>(options);
    if (!simulator->Start()) {
        ADD_FAILURE() << simulator->LastError();
        return nullptr;
    }
    return simulator;
}

// True when `part` (whole records) is one unbroken run of `whole`'s records.
bool OneRunOf(const RecordBytes& whole, const RecordBytes& part, size_t recordSize) {
    if (part.empty() || part.size() % recordSize != 0) {
        return false;
    }
    for (size_t at = 0; at + part.size() <= whole.size(); at += recordSize) {
        if (std::equal(part.begin(), part.end(), whole.begin() + static_cast<std::ptrdiff_t>(at))) {
            return true;
        }
    }
    return false;
}

RecordBytes Slice(const RecordBytes& bytes, size_t from, size_t to) {
    return RecordBytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                       bytes.begin() + static_cast<std::ptrdiff_t>(to));
}

// The length of the longest start of `part` (whole records) that is one
// unbroken run of `whole`'s records.
size_t LongestRunAtStart(const RecordBytes& whole, const RecordBytes& part, size_t recordSize) {
    size_t longest = 0;
    for (size_t at = 0; at + recordSize <= whole.size(); at += recordSize) {
        size_t n = 0;
        while (n + recordSize <= part.size() && at + n + recordSize <= whole.size() &&
               std::equal(part.begin() + static_cast<std::ptrdiff_t>(n),
                          part.begin() + static_cast<std::ptrdiff_t>(n + recordSize),
                          whole.begin() + static_cast<std::ptrdiff_t>(at + n))) {
            n += recordSize;
        }
        longest = std::max(longest, n);
    }
    return longest;
}

TEST(RouterChainTest, TwoRoutersRelayEveryRecordForwardCommandsAndRecoverWhenTheFirstRestarts) {
    FarNamespace far;
    if (!far.Ready()) {
        GTEST_SKIP() << "needs network namespaces and a virtual Ethernet pair (root)";
    }
    // Loopback only: the second router can reach it through the first alone.
    const auto simulator = StartSimulator("127.0.0.1");
    ASSERT_TRUE(simulator);

    auto first = StartRouter(nullptr, {"--connect", "127.0.0.1"}, "chain_first");
    auto second = StartRouter(&far, {"--connect", kNearAddress, "--upstream-router"}, "chain_second");
    ASSERT_TRUE(WaitForLine(*second, "upstream link to 10.77.0.1 is up", 10s));

    Downstream direct;
    ASSERT_TRUE(direct.Connect(L"127.0.0.1", false));
    ASSERT_TRUE(direct.Client().OpenStream(L"CSC1"));
    ASSERT_TRUE(direct.Client().OpenStream(L"TT1"));
    ASSERT_TRUE(direct.WaitForRecords(2, 5s));
    std::vector<std::unique_ptr<Downstream>> clients;
    for (int i = 0; i < 2; ++i) {
        auto& client = clients.emplace_back(std::make_unique<Downstream>());
        ASSERT_TRUE(client->Connect(L"10.77.0.2", true));
        ASSERT_TRUE(client->Client().OpenStream(L"CSC1"));
        ASSERT_TRUE(client->Client().OpenStream(L"TT1"));
    }
    struct Type {
        std::string name;
        size_t recordSize;
    };
    const std::vector<Type> types{{"CscAcqEnt", 1044}, {"TTScAcqEnt", 304}};
    std::map<std::string, size_t> beforeRestart[2];
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(clients[i]->WaitForBytes("CscAcqEnt", 1044 * 40, 10s));
        ASSERT_TRUE(clients[i]->WaitForBytes("TTScAcqEnt", 304 * 5, 10s));
    }

    // The first router goes away and comes back: the second notices, keeps
    // its clients and reconnects by itself, opening their objects again.
    first.reset();
    for (int i = 0; i < 2; ++i) {
        for (const Type& type : types) {
            beforeRestart[i][type.name] = clients[i]->BytesOf(type.name).size();
        }
    }
    ASSERT_TRUE(WaitForLine(*second, "upstream link to 10.77.0.1 was lost", 5s));
    const std::string statsPath = MakeLogDirectory("chain_stats") + "/first.json";
    first = StartRouter(nullptr, {"--connect", "127.0.0.1", "--stats-json", statsPath, "--stats", "0.2"},
                        "chain_first_again");
    ASSERT_TRUE(WaitForLine(*second, "upstream link to 10.77.0.1 is up", 10s));
    for (int i = 0; i < 2; ++i) {
        const size_t before = beforeRestart[i]["CscAcqEnt"];
        ASSERT_TRUE(clients[i]->WaitForBytes("CscAcqEnt", before + 1044 * 40, 10s));
        EXPECT_TRUE(clients[i]->Client().AreWeConnected());
    }
    // What each client has so far, against all the direct client has once
    // it is surely past that (under a sanitizer the direct client can lag
    // the chain).
    std::map<std::string, RecordBytes> gotSoFar[2];
    for (int i = 0; i < 2; ++i) {
        for (const Type& type : types) {
            gotSoFar[i][type.name] = clients[i]->BytesOf(type.name);
        }
    }
    for (const Type& type : types) {
        ASSERT_TRUE(direct.WaitForBytes(type.name, direct.BytesOf(type.name).size() + type.recordSize * 5, 10s));
    }

    // Before and after the restart, each client's records are one unbroken
    // run of what the simulator sent, byte for byte. Records the second
    // router still held when the first went away may arrive after the count
    // taken then, so the first run ends at that count or later.
    for (int i = 0; i < 2; ++i) {
        for (const Type& type : types) {
            SCOPED_TRACE("client " + std::to_string(i) + " " + type.name);
            const RecordBytes& got = gotSoFar[i][type.name];
            const RecordBytes all = direct.BytesOf(type.name);
            const size_t firstRun = LongestRunAtStart(all, got, type.recordSize);
            EXPECT_GE(firstRun, beforeRestart[i][type.name]);
            if (got.size() > firstRun) {
                EXPECT_TRUE(OneRunOf(all, Slice(got, firstRun, got.size()), type.recordSize));
            }
        }
    }
    EXPECT_EQ(clients[0]->NamesOf("CscAcqEnt"), std::set<std::wstring>{L"CSC1"});

    // Commands neither router answers go up the chain and their answers come
    // back: the same as the simulator gives a client of its own.
    std::vector<std::wstring> objects, objectTypes, directObjects, directTypes;
    ASSERT_TRUE(clients[1]->Client().GetZorlentObjectsAndTypes(objects, objectTypes));
    ASSERT_TRUE(direct.Client().GetZorlentObjectsAndTypes(directObjects, directTypes));
    EXPECT_EQ(objects, directObjects);
    EXPECT_EQ(objectTypes, directTypes);
    int frequency = 0, directFrequency = -1;
    EXPECT_TRUE(clients[1]->Client().GetSamplingFrequency(L"CSC1", frequency));
    EXPECT_TRUE(direct.Client().GetSamplingFrequency(L"CSC1", directFrequency));
    EXPECT_EQ(frequency, directFrequency);
    int low = 0, high = 0, directLow = -1, directHigh = -1;
    EXPECT_TRUE(clients[1]->Client().GetADRange(L"CSC1", low, high));
    EXPECT_TRUE(direct.Client().GetADRange(L"CSC1", directLow, directHigh));
    EXPECT_EQ(std::make_pair(low, high), std::make_pair(directLow, directHigh));

    // The records came through the first router: its one client is the
    // second router, on the far address, with both objects open.
    const auto stats = nlohmann::json::parse(ReadFile(statsPath));
    ASSERT_EQ(stats["clients"].size(), 1u) << stats.dump();
    EXPECT_EQ(stats["clients"][0]["address"], kFarAddress);
    EXPECT_EQ(stats["clients"][0]["application"], "Router");
    std::set<std::string> open;
    for (const auto& stream : stats["clients"][0]["streams"]) {
        for (const auto& object : stream["objects"]) {
            open.insert(object.get<std::string>());
        }
    }
    EXPECT_EQ(open, (std::set<std::string>{"CSC1", "TT1"}));
}

// A router bound to one loopback address: a client that reached it there
// takes data connections only from that address, so one from the host's
// default address (127.0.0.1, which its own connection leaves from) would
// be refused.
TEST(RouterHostTest, ARouterBoundToAnotherLoopbackAddressDeliversToItsClients) {
    const auto simulator = StartSimulator("");
    ASSERT_TRUE(simulator);
    auto router = StartRouter(nullptr, {"--bind", "127.0.0.2", "--connect", "127.0.0.1"}, "bound");
    ASSERT_TRUE(WaitForLine(*router, "upstream link to 127.0.0.1 is up", 10s));
    Downstream client;
    ASSERT_TRUE(client.Connect(L"127.0.0.2", true));
    ASSERT_TRUE(client.Client().OpenStream(L"CSC1"));
    EXPECT_TRUE(client.WaitForRecords(5, 10s));
}

// Two routers on one host, the second relaying from the first: the data
// ports the second's upstream client listens on never meet the ports the
// second hands its own clients, so its client gets every record.
TEST(RouterHostTest, AClientOfTheSecondRouterOfAChainOnOneHostReceivesEveryRecord) {
    const auto simulator = StartSimulator("127.0.0.1");
    ASSERT_TRUE(simulator);
    auto first = StartRouter(nullptr, {"--bind", "127.0.0.1", "--connect", "127.0.0.1"}, "host_first");
    ASSERT_TRUE(WaitForLine(*first, "upstream link to 127.0.0.1 is up", 10s));
    auto second =
        StartRouter(nullptr, {"--bind", "127.0.0.2", "--connect", "127.0.0.1", "--upstream-router"}, "host_second");
    ASSERT_TRUE(WaitForLine(*second, "upstream link to 127.0.0.1 is up", 10s));

    Downstream direct;
    ASSERT_TRUE(direct.Connect(L"127.0.0.1", false));
    ASSERT_TRUE(direct.Client().OpenStream(L"CSC1"));
    ASSERT_TRUE(direct.WaitForRecords(2, 5s));
    Downstream client;
    ASSERT_TRUE(client.Connect(L"127.0.0.2", true));
    ASSERT_TRUE(client.Client().OpenStream(L"CSC1"));
    ASSERT_TRUE(client.WaitForBytes("CscAcqEnt", 1044 * 40, 10s));
    // What the client has so far, against all the direct client has once it
    // is surely past that.
    const RecordBytes got = client.BytesOf("CscAcqEnt");
    ASSERT_TRUE(direct.WaitForBytes("CscAcqEnt", direct.BytesOf("CscAcqEnt").size() + 1044 * 40, 10s));
    EXPECT_TRUE(OneRunOf(direct.BytesOf("CscAcqEnt"), got, 1044));
}

// The Router program with its standard error on its output as well.
std::unique_ptr<ChildProcess> StartRouterWithErrors(std::vector<std::string> options, const std::string& label) {
    options.insert(options.begin(), {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", ROUTER_PROGRAM, "--headless",
                                     "--log-dir", MakeLogDirectory(label)});
    auto router = std::make_unique<ChildProcess>(options);
    EXPECT_TRUE(router->Started());
    return router;
}

// A router told to relay from its own front port would have its clients'
// commands wait on themselves: it refuses the link at once, says why, and
// goes on serving.
TEST(RouterHostTest, ARouterChainedToItselfRefusesTheLinkAtOnce) {
    for (const std::vector<std::string>& where :
         {std::vector<std::string>{"--connect", "127.0.0.1"}, {"--bind", "127.0.0.3", "--connect", "127.0.0.3"}}) {
        SCOPED_TRACE(where.back());
        std::vector<std::string> options = where;
        options.push_back("--upstream-router");
        auto router = StartRouterWithErrors(options, "self");
        EXPECT_TRUE(WaitForLine(*router, "is this router's own front port; a router cannot relay from itself", 5s));
        if (where.size() == 2) {
            RawClient front;
            ASSERT_TRUE(front.Connect(protocol::kRouterFrontPort));
            EXPECT_EQ(0u, front.Command("-GetNextAvailablePortNumber", 2000).rfind("0 ", 0));
        }
    }
}

// An upstream that takes the connection and never answers: a stop request
// ends the pending connect, and the router exits well within its limit.
TEST(RouterHostTest, AStopRequestEndsAConnectToASilentUpstream) {
    platform::Socket silent = platform::Socket::CreateTcp();
    silent.SetReuseAddress(true);
    ASSERT_TRUE(silent.Bind(INADDR_LOOPBACK, protocol::kServerMessagePort));
    ASSERT_TRUE(silent.Listen(4));
    std::vector<platform::Socket> held;
    std::atomic<bool> stop{false};
    std::jthread acceptor([&] {
        while (!stop) {
            platform::Socket accepted = silent.Accept();
            if (accepted.IsValid()) {
                held.push_back(std::move(accepted));
            }
        }
    });
    auto router = StartRouter(nullptr, {"--connect", "127.0.0.1"}, "silent");
    // Well into the wait for the server's first reply.
    std::this_thread::sleep_for(1s);
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(router->RequestStop(ChildProcess::Stop::Terminate));
    EXPECT_EQ(router->WaitForExit(5s), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s);
    stop = true;
    silent.ShutdownBoth();
}

}  // namespace
}  // namespace plenvar_test
