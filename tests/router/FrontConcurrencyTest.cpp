// The front serves its connections concurrently: a chatty, silent or
// hoarding connection never holds up a newcomer's hand-out.

#include "RouterTestSupport.h"

#include <atomic>

#include <gtest/gtest.h>

namespace {

using namespace routertest;

constexpr int kFrontPort = router::NetworkServerContainer::kFrontPort;

class FrontConcurrencyTest : public ServerListTest {
protected:
    // A newcomer's whole hand-out, front connection to its own port; the
    // bound only catches a wait behind another connection (the idle
    // time-out is 5 s).
    void ExpectServedPromptly(int newcomers) {
        for (int i = 0; i < newcomers; ++i) {
            RawClient client;
            const auto start = Clock::now();
            EXPECT_GT(ConnectClient(client), 0) << "newcomer " << i;
            EXPECT_LT(Clock::now() - start, 1000ms) << "newcomer " << i;
        }
    }
};

TEST_F(FrontConcurrencyTest, ChattyAndSilentConnectionsDoNotDelayANewcomer) {
    std::vector<std::unique_ptr<RawClient>> silent;
    for (int i = 0; i < 3; ++i) {
        silent.push_back(std::make_unique<RawClient>());
        ASSERT_TRUE(silent.back()->Connect(kFrontPort));
    }
    RawClient chatty;
    ASSERT_TRUE(chatty.Connect(kFrontPort));
    std::atomic<bool> stop{false};
    std::atomic<int> answers{0};
    std::thread talker([&] {
        while (!stop) {
            answers += chatty.Command("-RequestApplicationName") == "0 Zorlent Data Router" ? 1 : 0;
            std::this_thread::sleep_for(50ms);
        }
    });
    ExpectServedPromptly(10);
    stop = true;
    talker.join();
    EXPECT_GT(answers.load(), 0);
}

TEST_F(FrontConcurrencyTest, ConnectionsHoardedByOneAddressGiveWayToANewcomer) {
    const int hoarded = 3 * router::ServerOptions{}.maxFrontConnectionsPerAddress;
    std::vector<std::unique_ptr<RawClient>> hoard;
    for (int i = 0; i < hoarded; ++i) {
        hoard.push_back(std::make_unique<RawClient>());
        ASSERT_TRUE(hoard.back()->Connect(kFrontPort));
    }
    ExpectServedPromptly(3);
    // Only the newest few of the hoard are still being served.
    int ended = 0;
    for (auto& connection : hoard) {
        ended += connection->WaitClosed(50) ? 1 : 0;
    }
    EXPECT_GE(ended, hoarded - router::ServerOptions{}.maxFrontConnectionsPerAddress);
}

}  // namespace
