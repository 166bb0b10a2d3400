// A router that runs out of socket descriptors (POSIX: the limit is lowered
// with setrlimit and filled with open files).

#include "RouterTestSupport.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

using namespace routertest;

const std::string kNoPort = "-1";

class DescriptorExhaustionTest : public ServerListTest {};

// Uses up every descriptor the process may open, for a while.
class NoDescriptorsLeft {
public:
    NoDescriptorsLeft() {
        ::getrlimit(RLIMIT_NOFILE, &mSaved);
        rlimit low = mSaved;
        low.rlim_cur = std::min<rlim_t>(mSaved.rlim_cur, 4096);
        ::setrlimit(RLIMIT_NOFILE, &low);
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) {
            mHeld.push_back(fd);
        }
    }
    ~NoDescriptorsLeft() {
        for (int fd : mHeld) {
            ::close(fd);
        }
        ::setrlimit(RLIMIT_NOFILE, &mSaved);
    }
    NoDescriptorsLeft(const NoDescriptorsLeft&) = delete;
    NoDescriptorsLeft& operator=(const NoDescriptorsLeft&) = delete;

private:
    rlimit mSaved{};
    std::vector<int> mHeld;
};

// With no descriptors left, a hand-out fails at once with a clear line
// instead of trying every port up to 65535 (a server for each).
TEST_F(DescriptorExhaustionTest, HandingOutPortsStopsAtOnceWhenDescriptorsRunOut) {
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer's runtime opens a pipe to check memory it reports
    // on; with no descriptor left it reports sound objects as bad.
    GTEST_SKIP() << "needs descriptors the sanitizer runtime uses itself";
#endif
    RawClient front;
    ASSERT_TRUE(front.Connect(router::NetworkServerContainer::kFrontPort));
    std::string reply;
    Clock::duration took{};
    {
        NoDescriptorsLeft exhausted;
        const auto start = Clock::now();
        reply = front.Command("-GetNextAvailablePortNumber");
        took = Clock::now() - start;
    }
    EXPECT_EQ(kNoPort, reply);
    EXPECT_LT(took, 2000ms);
    EXPECT_LE(mList->GetNumberOfClients(), 1);
    EXPECT_NE(std::string::npos, Log().find("Unknown ID - Unable to hand out a port, the router has no socket "
                                            "descriptors left"));
    // The one server that could not listen goes with the next monitor pass.
    EXPECT_TRUE(WaitUntil([&] { return mList->GetNumberOfClients() == 0; }));
    EXPECT_EQ(0u, front.Command("-GetNextAvailablePortNumber").rfind("0 ", 0));
}

}  // namespace
