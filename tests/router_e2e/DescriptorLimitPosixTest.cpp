// The Router program started with a low descriptor limit: it raises its
// soft limit to the hard one, takes only as many client sessions as the
// descriptors hold, each with every data stream, and refuses the rest.

#include "ChildProcess.h"
#include "RouterE2eSupport.h"
#include "simulator/Simulator.h"

#include <gtest/gtest.h>

#include <memory>

namespace plenvar_test {
namespace {

using namespace std::chrono_literals;

TEST(DescriptorLimitTest, EverySessionAcceptedGetsAllItsStreamsAndTheRestAreRefused) {
    sim::SimulatorOptions options;
    options.log = [](const std::string&) {};
    options.rateScale = 4;
    sim::Simulator simulator(options);
    ASSERT_TRUE(simulator.Start()) << simulator.LastError();
    const std::string logDir = MakeLogDirectory("descriptors");
    // Soft 48 (the router alone needs about 21), hard 120: room for
    // (120 - 64) / 8 = 7 sessions once the soft limit is raised.
    ChildProcess router({"/bin/sh", "-c", "ulimit -Sn 48 && ulimit -Hn 120 && exec \"$0\" \"$@\"", ROUTER_PROGRAM,
                         "--headless", "--connect", "127.0.0.1", "--log-dir", logDir});
    ASSERT_TRUE(router.Started());
    std::string line;
    ASSERT_TRUE(router.ReadLine(line, 10s));
    ASSERT_EQ(line, "Router: listening on port 26200");
    ASSERT_TRUE(router.ReadLine(line, 10s));
    ASSERT_EQ(line, "Router: upstream link to 127.0.0.1 is up");
    EXPECT_NE(ReadFile(logDir + "/Router Plenvar Server Log File.txt")
                  .find("Unknown ID - Descriptor limit 120 (raised from 48): room for 7 client sessions"),
              std::string::npos);

    std::vector<std::unique_ptr<Downstream>> clients;
    int refused = 0;
    for (int i = 0; i < 9; ++i) {
        auto client = std::make_unique<Downstream>();
        if (client->Connect()) {
            clients.push_back(std::move(client));
        } else {
            ++refused;
        }
    }
    EXPECT_EQ(clients.size(), 7u);
    EXPECT_EQ(refused, 2);
    const struct {
        const wchar_t* object;
        protocol::RecordType type;
    } objects[] = {{L"SE1", protocol::RecordType::SE},    {L"ST1", protocol::RecordType::ST},
                   {L"TT1", protocol::RecordType::TT},    {L"CSC1", protocol::RecordType::CSC},
                   {L"Events", protocol::RecordType::EV}, {L"VT1", protocol::RecordType::VT}};
    for (auto& client : clients) {
        for (const auto& object : objects) {
            EXPECT_TRUE(client->Client().OpenStream(object.object));
        }
    }
    // Every session accepted has every one of its data streams.
    for (size_t c = 0; c < clients.size(); ++c) {
        for (const auto& object : objects) {
            const auto& info = protocol::Info(object.type);
            EXPECT_TRUE(clients[c]->WaitForBytes(info.typeName, info.recordSize, 10s))
                << "client " << c << ", " << info.typeName;
        }
    }
}

}  // namespace
}  // namespace plenvar_test
