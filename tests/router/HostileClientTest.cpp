// What a careless or hostile client can try with connections, ports and
// commands: each is bounded and changes nothing for the other clients.

#include "RouterTestSupport.h"

#include "protocol/Framing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using namespace routertest;

constexpr uint32_t kOtherLoopback = 0x7F000002u;
// The reply a refused hand-out gets.
const std::string kNoPort = "-1";

class HostileClientTest : public ServerListTest {
protected:
    // A 1 s idle time-out and three sessions per address keep these limits quick to reach.
    router::ServerOptions Options() override {
        router::ServerOptions options = ServerListTest::Options();
        options.idleTimeoutMs = 1000;
        options.maxSessionsPerAddress = 3;
        return options;
    }
};

// The front's time-out covers a whole message: dripping a byte now and then
// no longer holds it (every newcomer would wait behind the dripper).
TEST_F(HostileClientTest, ADripFedMessageOnTheFrontIsCutAtTheMessageDeadline) {
    RawClient dripper;
    ASSERT_TRUE(dripper.Connect(router::NetworkServerContainer::kFrontPort));
    const std::string command = "-GetNextAvailablePortNumber";
    // The payload is the command plus its terminating NUL, hence size + 1.
    const auto message = protocol::BuildMessage(command.c_str(), static_cast<int32_t>(command.size() + 1));
    const auto start = Clock::now();
    bool cut = false;
    // One byte at a time, each followed by up to 300 ms waiting for a close. At 28 payload bytes
    // or more, a timer reset by each byte would let the drip run past 8 s.
    for (size_t i = 0; i < message.size() && !cut; ++i) {
        cut = !dripper.SendBytes(&message[i], 1) || dripper.WaitClosed(300);
    }
    // If every byte went through uncut, the connection must still close within another second.
    EXPECT_TRUE(cut || dripper.WaitClosed(1000));
    // Ending within 2500 ms shows a single deadline for the whole message.
    EXPECT_LT(Clock::now() - start, 2500ms);
    RawClient newcomer;
    EXPECT_GT(ConnectClient(newcomer), 0);
}

TEST_F(HostileClientTest, SessionsPerAddressAreLimitedAndFreedWhenAClientLeaves) {
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(std::make_unique<RawClient>());
        ASSERT_GT(ConnectClient(*clients.back()), 0);
    }
    RawClient front;
    ASSERT_TRUE(front.Connect(router::NetworkServerContainer::kFrontPort));
    // Three open sessions fill the per-address limit, so a fourth hand-out gets "-1" and starts no
    // server.
    EXPECT_EQ(kNoPort, front.Command("-GetNextAvailablePortNumber"));
    front.Close();
    EXPECT_NE(std::string::npos,
              Log().find("Unknown ID - Refused a port to 127.0.0.1: 3 sessions of that address are open"));
    EXPECT_EQ(3, mList->GetNumberOfClients());

    clients.front()->Close();
    // Reclaiming the closed session happens later, so the test polls before asking again.
    ASSERT_TRUE(WaitUntil([&] { return mList->GetNumberOfClients() == 2; }));
    RawClient later;
    EXPECT_GT(ConnectClient(later), 0);
}

// Room for eight sessions; each address may hold two hand-outs it has not
// used.
class HandOutShareTest : public ServerListTest {
protected:
    router::ServerOptions Options() override {
        router::ServerOptions options = ServerListTest::Options();
        options.maxSessions = 8;
        return options;
    }
};

// Two addresses keep asking for ports they never use: each holds no more
// than its share, its oldest giving way to its newest, so every client of
// a third address is served meanwhile.
TEST_F(HandOutShareTest, HoardersOfUnusedHandOutsDoNotCrowdOutAnotherAddress) {
    std::atomic<bool> stop{false};
    std::atomic<int> hoarded{0};
    // Each hoarder loops from its own address, counting hand-outs it never connects to.
    auto hoard = [&](uint32_t address) {
        while (!stop) {
            RawClient front;
            if (front.ConnectFrom(address, router::NetworkServerContainer::kFrontPort) &&
                front.Command("-GetNextAvailablePortNumber").rfind("0 ", 0) == 0) {
                ++hoarded;
            }
        }
    };
    std::vector<std::jthread> hoarders;
    hoarders.emplace_back(hoard, kOtherLoopback);
    hoarders.emplace_back(hoard, kOtherLoopback + 1);
    // As many as the router holds sessions.
    ASSERT_TRUE(WaitUntil([&] { return hoarded >= 8; }));
    for (int i = 0; i < 12; ++i) {
        RawClient honest;
        // Twelve honest clients in turn each get a port and a working session while the hoarders
        // keep asking.
        ASSERT_GT(ConnectClient(honest), 0) << "client " << i;
        EXPECT_EQ("0", honest.Command("-SetApplicationName honest"));
    }
    // stop must be set before clear(): clearing the jthreads joins them, which would otherwise
    // never return.
    stop = true;
    hoarders.clear();
    EXPECT_NE(std::string::npos, Log().find(", handed to 127.0.0.2 and not used, for a newer request of that address "
                                            "(2 unused at most)"));
}

// A handed-out port serves only the address that asked for it.
TEST_F(HostileClientTest, APerClientPortRefusesAnyOtherAddress) {
    RawClient front;
    ASSERT_TRUE(front.Connect(router::NetworkServerContainer::kFrontPort));
    const std::string reply = front.Command("-GetNextAvailablePortNumber");
    ASSERT_EQ(0u, reply.rfind("0 ", 0));
    // substr(2) skips the "0 " prefix.
    const int port = std::stoi(reply.substr(2));
    front.Close();

    RawClient intruder;
    ASSERT_TRUE(intruder.ConnectFrom(kOtherLoopback, port));
    intruder.Send("-SetComputerName intruder");
    EXPECT_TRUE(intruder.WaitClosed(2000));
    EXPECT_NE(std::string::npos, Log().find("Node ID: 1001 - Refused a connection from 127.0.0.2, this port was "
                                            "handed to 127.0.0.1"));
    RawClient owner;
    ASSERT_TRUE(owner.Connect(port));
    EXPECT_EQ("0", owner.Command("-SetComputerName owner"));
    EXPECT_EQ("owner", mList->GetClientPCName(0));
}

TEST_F(HostileClientTest, DataPortsAreLimitedPerSessionAndOnlyTheirHolderGivesThemBack) {
    RawClient holder;
    RawClient other;
    ASSERT_GT(ConnectClient(holder), 0);
    ASSERT_GT(ConnectClient(other), 0);
    // The default number of data ports one session may hold before its requests are refused.
    const int limit = router::ServerOptions{}.maxPendingPorts;
    std::vector<int> ports;
    for (int i = 0; i < limit; ++i) {
        const std::string reply = holder.Command("-GetNextAvailablePortNumber");
        ASSERT_EQ(0u, reply.rfind("0 ", 0)) << i;
        ports.push_back(std::stoi(reply.substr(2)));
    }
    EXPECT_EQ(kNoPort, holder.Command("-GetNextAvailablePortNumber"));

    // The used-port table stores indices relative to the front port, not the ports themselves.
    const int32_t index = ports.front() - router::NetworkServerContainer::kFrontPort;
    auto held = [&] {
        const auto used = mList->GetUsedPortIndices();
        return std::find(used.begin(), used.end(), index) != used.end();
    };
    // Another client's -SetPortNumberUnused still replies success, but the port stays held.
    EXPECT_EQ("Command processed successfully", other.Command("-SetPortNumberUnused " + std::to_string(ports[0])));
    EXPECT_TRUE(held());
    EXPECT_EQ("Command processed successfully", holder.Command("-SetPortNumberUnused " + std::to_string(ports[0])));
    EXPECT_FALSE(held());
    // Freeing one port puts the holder back under its limit.
    EXPECT_EQ(0u, holder.Command("-GetNextAvailablePortNumber").rfind("0 ", 0));

    // Whatever the session still holds goes back when it is reclaimed.
    holder.Close();
    // Reclaiming the holder returns its ports, leaving a single used index.
    EXPECT_TRUE(WaitUntil([&] { return mList->GetUsedPortIndices().size() == 1; }));
}

// A huge object name is refused before it costs anything, and the log keeps
// a short, readable trace of it.
TEST_F(HostileClientTest, LongNamesAreRefusedAndLoggedCutAndEscaped) {
    RawClient client;
    ASSERT_GT(ConnectClient(client), 0);
    DataPort data;
    ASSERT_TRUE(CreateStream(client, data, "CscAcqEnt"));
    // An escape sequence followed by 200000 bytes, far past the 1024-byte name limit.
    const std::string name = "\x1b[2J" + std::string(200000, 'n');
    EXPECT_EQ("-1 Attempt to process OpenStream command failed, a connection does not exist for the requested data "
              "type",
              client.Command("-OpenStream " + name + " CscAcqEnt"));
    // Refused before any upstream call.
    EXPECT_TRUE(mUpstream.Calls().empty());
    const std::string log = Log();
    EXPECT_NE(std::string::npos, log.find("Node ID: 1001 - Unable to OpenStream, the object name is longer than 1024 "
                                          "bytes"));
    // The log shows the escape as \x1B and only a short prefix of the name: no raw ESC byte, and
    // under 20000 bytes despite the 200 KB name.
    EXPECT_NE(std::string::npos, log.find("Message: -OpenStream \\x1B[2Jnnn"));
    EXPECT_EQ(std::string::npos, log.find('\x1b'));
    EXPECT_LT(log.size(), 20000u);
}

}  // namespace

namespace {

// A list text, whether it parses, and for valid lists a host-order address with whether the parsed
// ranges contain it.
struct RangeCase {
    const char* list;
    bool valid;
    uint32_t address;
    bool contained;
};

// An empty list parses and contains nothing, and a /0 network contains any address. A /33 prefix,
// a three-part address, a host name and a trailing comma are each rejected with the same error
// text.
TEST(AddressRangesTest, ListsOfAddressesAndNetworks) {
    const RangeCase cases[] = {
        {"", true, 0x0A000001u, false},
        {"10.0.0.1", true, 0x0A000001u, true},
        {"10.0.0.1", true, 0x0A000002u, false},
        {"127.0.0.1, 10.1.0.0/16", true, 0x0A01FFFEu, true},
        {"10.1.0.0/16", true, 0x0A020001u, false},
        {"0.0.0.0/0", true, 0xC0A80001u, true},
        {"10.0.0.0/33", false, 0, false},
        {"10.0.0", false, 0, false},
        {"host.example", false, 0, false},
        {"10.0.0.1,", false, 0, false},
    };
    for (const RangeCase& c : cases) {
        // A fresh AddressRanges per row, so nothing parsed earlier carries over.
        router::AddressRanges ranges;
        std::string error;
        EXPECT_EQ(c.valid, router::AddressRanges::Parse(c.list, ranges, error)) << c.list;
        if (c.valid) {
            EXPECT_EQ(c.contained, ranges.Contains(c.address)) << c.list;
        } else {
            EXPECT_NE(std::string::npos, error.find("not an IPv4 address or network")) << c.list;
        }
    }
}

class AllowListTest : public ServerListTest {
protected:
    router::ServerOptions Options() override {
        router::ServerOptions options = ServerListTest::Options();
        options.allowedClients.Add(kOtherLoopback, 32);
        return options;
    }
};

TEST_F(AllowListTest, OnlyAllowedAddressesAreServed) {
    RawClient outsider;
    ASSERT_TRUE(outsider.Connect(router::NetworkServerContainer::kFrontPort));
    outsider.Send("-GetNextAvailablePortNumber");
    // The outsider is closed unserved and logged. The member, connecting from the allowed address,
    // gets a port.
    EXPECT_TRUE(outsider.WaitClosed(2000));
    EXPECT_NE(std::string::npos, Log().find("Unknown ID - Refused a connection from 127.0.0.1, which is not among the "
                                            "allowed client addresses"));
    RawClient member;
    ASSERT_TRUE(member.ConnectFrom(kOtherLoopback, router::NetworkServerContainer::kFrontPort));
    EXPECT_EQ(0u, member.Command("-GetNextAvailablePortNumber").rfind("0 ", 0));
}

}  // namespace
