// The router's threads grow with sessions (one message thread each), never
// with data streams (POSIX: the descriptor limit is raised for the test's
// few thousand sockets).

#include "ProcessCounters.h"
#include "RouterTestSupport.h"

#include <sys/resource.h>

#include <gtest/gtest.h>

namespace {

using namespace routertest;

class SessionThreadsTest : public ServerListTest {
protected:
    void SetUp() override {
        ::getrlimit(RLIMIT_NOFILE, &mSaved);
        rlimit raised = mSaved;
        raised.rlim_cur = std::min<rlim_t>(mSaved.rlim_max, 8192);
        ::setrlimit(RLIMIT_NOFILE, &raised);
        ServerListTest::SetUp();
    }
    void TearDown() override {
        mClients.clear();
        ServerListTest::TearDown();
        ::setrlimit(RLIMIT_NOFILE, &mSaved);
    }
    struct Client {
        RawClient messages;
        std::vector<std::unique_ptr<DataPort>> streams;
    };
    // A client with all six data streams and an object open on each.
    void AddClient() {
        auto client = std::make_unique<Client>();
        ASSERT_GT(ConnectClient(client->messages), 0);
        for (int t = 0; t < protocol::kRecordTypeCount; ++t) {
            const std::string type = protocol::kRecordTypes[t].typeName;
            client->streams.push_back(std::make_unique<DataPort>());
            ASSERT_TRUE(CreateStream(client->messages, *client->streams.back(), type));
            ASSERT_EQ("0 Attempt to process OpenStream command was successful",
                      client->messages.Command("-OpenStream Obj" + std::to_string(t) + " " + type));
        }
        mClients.push_back(std::move(client));
    }

    rlimit mSaved{};
    std::vector<std::unique_ptr<Client>> mClients;
};

TEST_F(SessionThreadsTest, ThreadsDoNotGrowWithDataStreamsFromOneToSixtyFourClients) {
    ASSERT_NO_FATAL_FAILURE(AddClient());
    // Front connections end on their own threads, which then go.
    auto settled = [](size_t expected) {
        return WaitUntil([expected] { return plenvar_test::ThreadCount() == expected; }, 3000ms);
    };
    const size_t one = plenvar_test::ThreadCount();
    for (int i = 1; i < 64; ++i) {
        ASSERT_NO_FATAL_FAILURE(AddClient());
    }
    EXPECT_EQ(384, [this] {
        int streams = 0;
        for (int i = 0; i < mList->GetNumberOfClients(); ++i) {
            streams += mList->GetDataStreamCount(i);
        }
        return streams;
    }());
    // One message thread per session, none per data stream.
    EXPECT_TRUE(settled(one + 63)) << plenvar_test::ThreadCount() << " threads; " << one << " with one client";
}

}  // namespace
