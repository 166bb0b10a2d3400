// A simulator bound to one address, with a client-library client: the
// library takes data connections only from its server's address, so the
// simulator's must leave from the address it is bound to.

#include "simulator/Simulator.h"

#include "Plenvar/PlenvarClient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

std::atomic<int> gRecords{0};

void CountRecords(void*, Plenvar::CRRec*, int count, const wchar_t*) { gRecords += count; }

TEST(BoundSimulatorTest, RecordsOfASimulatorBoundToAnotherLoopbackAddressReachAClient) {
    sim::SimulatorOptions options;
    // Not the address the client's side of the loopback route starts from
    // (127.0.0.1), so a data connection from the default address is refused.
    options.bindAddress = "127.0.0.2";
    options.rateScale = 4;
    options.log = [](const std::string&) {};
    sim::Simulator server(options);
    ASSERT_TRUE(server.Start()) << server.LastError();

    Plenvar::PlenvarClient client;
    int context = 0;
    client.SetCallbackFunctionCSC(&CountRecords, &context);
    ASSERT_TRUE(client.ConnectToServer(L"127.0.0.2", false));
    ASSERT_TRUE(client.OpenStream(L"CSC1"));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (gRecords < 5 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_GE(gRecords.load(), 5);
    client.DisconnectFromServer();
}

}  // namespace
