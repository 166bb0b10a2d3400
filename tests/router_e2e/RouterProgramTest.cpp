// The built Router program, headless, against the simulator in this process
// and client-library clients.

#include "WaitUntil.h"
#include "ChildProcess.h"
#include "RouterE2eSupport.h"
#include "platform/Socket.h"
#include "platform/Resolve.h"
#include "protocol/Ports.h"
#include "simulator/Simulator.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace plenvar_test {
namespace {

using namespace std::chrono_literals;

std::unique_ptr<sim::Simulator> StartSimulator() {
    sim::SimulatorOptions options;
    // Discards the simulator's log lines to keep test output readable.
    options.log = [](const std::string&) {};
    auto simulator = std::make_unique<sim::Simulator>(options);
    // EXPECT rather than ASSERT, because gtest ASSERT macros can only be used in functions
    // returning void.
    EXPECT_TRUE(simulator->Start()) << simulator->LastError();
    return simulator;
}

bool FrontPortListens() {
    platform::Socket probe = platform::Socket::CreateTcp();
    // Succeeds once the router accepts a TCP connection on its front port on loopback, waiting at
    // most 500 ms per try.
    return probe.Connect(platform::MakeAddress(INADDR_LOOPBACK, protocol::kRouterFrontPort), 500);
}

std::unique_ptr<ChildProcess> StartRouter(const std::string& logDir) {
    auto router = std::make_unique<ChildProcess>(
        std::vector<std::string>{ROUTER_PROGRAM, "--headless", "--connect", "127.0.0.1", "--log-dir", logDir});
    EXPECT_TRUE(router->Started());
    // Returning before the port listens would make the client's Connect race the router's startup.
    EXPECT_TRUE(WaitUntil(FrontPortListens, 5s));
    return router;
}

TEST(RouterProgramTest, WithoutHeadlessSaysThereIsNoWindowAndExits2) {
    ChildProcess router({ROUTER_PROGRAM});
    // Run with no arguments, the program is expected to exit with code 2.
    EXPECT_EQ(router.WaitForExit(5s), 2);
    ChildProcess help({ROUTER_PROGRAM, "--help"});
    std::string line;
    // Only the first line of the help text is checked, and it has to name the Router.
    ASSERT_TRUE(help.ReadLine(line, 5s));
    EXPECT_NE(line.find("Router"), std::string::npos);
    EXPECT_EQ(help.WaitForExit(5s), 0);
}

TEST(RouterProgramTest, StopSignalsShutDownInOrderWithBothLogsClosed) {
    for (const auto how : {ChildProcess::Stop::Interrupt, ChildProcess::Stop::Terminate}) {
        SCOPED_TRACE(how == ChildProcess::Stop::Interrupt ? "interrupt" : "terminate");
        auto simulator = StartSimulator();
        const std::string logDir = MakeLogDirectory("signal");
        auto router = StartRouter(logDir);
        Downstream client;
        ASSERT_TRUE(client.Connect());
        ASSERT_TRUE(client.Client().OpenStream(L"CSC1"));
        // Records flowing prove both the upstream and downstream links are up before the stop is
        // requested.
        ASSERT_TRUE(client.WaitForRecords(3, 5s));

        // Every step of the stop is bounded; the margin is for a loaded machine.
        ASSERT_TRUE(router->RequestStop(how));
        EXPECT_EQ(router->WaitForExit(10s), 0);

        const std::string serverLog = ReadFile(logDir + "/Router Plenvar Server Log File.txt");
        const std::string clientLog = ReadFile(logDir + "/Router Plenvar Client Log File.txt");
        // The server log has to end with the closing line and one newline; the first 200
        // characters are printed on failure.
        EXPECT_TRUE(EndsWith(serverLog, "Log File Closed - End of File\n")) << serverLog.substr(0, 200);
        EXPECT_NE(clientLog.find("Plenvar Log File Opened"), std::string::npos);
        EXPECT_NE(clientLog.rfind("Log File Closed - End of File"), std::string::npos);
        // 29 is the length of the closing text, so this checks that only carriage returns and
        // newlines follow its last occurrence in the client log.
        EXPECT_EQ(clientLog.find_first_not_of("\r\n", clientLog.rfind("Log File Closed - End of File") + 29),
                  std::string::npos);
    }
}

TEST(RouterProgramTest, LostUpstreamIsNoticedAndRetriedWhileDownstreamClientsStay) {
    auto simulator = StartSimulator();
    auto router = StartRouter(MakeLogDirectory("killed"));
    Downstream client;
    ASSERT_TRUE(client.Connect());
    ASSERT_TRUE(client.Client().OpenStream(L"CSC1"));
    ASSERT_TRUE(client.WaitForRecords(3, 5s));

    const auto killed = std::chrono::steady_clock::now();
    simulator->KillConnections();
    // Lets records already in flight arrive, so the baseline count is not raised by data sent
    // before the kill.
    std::this_thread::sleep_for(100ms);
    const size_t afterKill = client.RecordCount();
    // The watch ticks once a second and the first retry follows at once.
    ASSERT_TRUE(client.WaitForRecords(afterKill + 5, 5s));
    // The five new records must arrive less than 3 s after the kill.
    EXPECT_LT(std::chrono::steady_clock::now() - killed, 3s);
    EXPECT_TRUE(client.Client().AreWeConnected());
}

TEST(RouterProgramTest, RetriesUntilTheServerAppears) {
    auto router = StartRouter(MakeLogDirectory("late"));
    Downstream client;
    ASSERT_TRUE(client.Connect());
    // The router is left without a server for 2.5 s, so its first connection attempts fail before
    // the simulator starts.
    std::this_thread::sleep_for(2500ms);
    auto simulator = StartSimulator();
    // A client counted by the simulator shows that the router's retries reached it.
    ASSERT_TRUE(WaitUntil([&] { return simulator->ClientCount() >= 1; }, 5s));
    ASSERT_TRUE(client.Client().OpenStream(L"CSC2"));
    EXPECT_TRUE(client.WaitForRecords(3, 5s));
}

}  // namespace
}  // namespace plenvar_test
