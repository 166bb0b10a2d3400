// What a client can make the server log write: lines of a kind (the same
// text but for numbers and addresses) and bytes per source are bounded at
// every level, and summary lines account for everything left out.

#include "LogVolumeBound.h"
#include "PlenvarServerLogFile.h"
#include "RouterTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using router::LogVolumeBound;
using router::PlenvarServerLogFile;
using namespace routertest;

TEST(LogVolumeBoundTest, KindsIgnoreNumbersAndAddressesAndSourcesAreTheLinePrefix) {
    struct Case {
        std::string text, source, kind;
    };
    const Case cases[] = {
        {"Node ID: 1001 - Sending Message Buffer, size = 12 bytes", "Node ID: 1001",
         "Node ID: # - Sending Message Buffer, size = # bytes"},
        {"Unknown ID - Refused a connection from 10.1.22.3, which is not among the allowed client addresses",
         "Unknown ID",
         "Unknown ID - Refused a connection from #.#.#.#, which is not among the allowed client addresses"},
        {"Node ID: 7NetworkNodeServer::ShutdownServer() - done", "Node ID: 7",
         "Node ID: #NetworkNodeServer::ShutdownServer() - done"},
        {"Failure: Unable to create a new thread", "", "Failure: Unable to create a new thread"},
        {"Node ID: 1001 - Processing Internal Message: -OpenStream CSC12 CscAcqEnt", "Node ID: 1001",
         "Node ID: # - Processing Internal Message: -OpenStream CSC# CscAcqEnt"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.source, LogVolumeBound::SourceOf(c.text)) << c.text;
        EXPECT_EQ(c.kind, LogVolumeBound::KindOf(c.text)) << c.text;
    }
}

// Lines of one kind of one source, at each level, past the bound in one
// second: counted and summarised; other sources and kinds are not held up.
TEST(LogVolumeBoundTest, EveryLevelIsBoundedPerKindAndSourceWithASummary) {
    const std::string path = ::testing::TempDir() + "server-log-kinds.txt";
    const int bound = PlenvarServerLogFile::kRepeatsPerSecond;
    {
        PlenvarServerLogFile log;
        log.Open(path);
        for (int level = 0; level <= 4; ++level) {
            for (int i = 0; i < 200; ++i) {
                log.WriteMessage(level, "Node ID: 1001 - level " + std::to_string(level) + " size = " +
                                            std::to_string(i) + " bytes");
            }
        }
        for (int i = 0; i < 5; ++i) {
            log.WriteMessage(PlenvarServerLogFile::NOTICE, "Node ID: 1002 - size = " + std::to_string(i) + " bytes");
        }
        log.Close();
    }
    const std::string text = ReadFile(path);
    for (int level = 0; level <= 4; ++level) {
        SCOPED_TRACE(level);
        const std::string kind = "Node ID: 1001 - level " + std::to_string(level) + " size = ";
        // The lines written and the one the summary quotes.
        EXPECT_EQ(static_cast<size_t>(bound) + 1, CountOccurrences(text, kind)) << text;
        const size_t at = text.find(std::to_string(200 - bound) +
                                    " more lines like the following one (differing only in numbers) were written in "
                                    "one second and left out: " + kind + "0 bytes");
        ASSERT_NE(std::string::npos, at) << text;
        EXPECT_EQ(PlenvarServerLogFile::LevelTag(level), text.substr(text.rfind('\n', at) + 1, 18));
    }
    EXPECT_EQ(5u, CountOccurrences(text, "Node ID: 1002 - size = "));
    std::remove(path.c_str());
}

// A source that writes a new kind of line every time (a client sending
// ever-new names) meets its byte ceiling; everything it wrote is either in
// the log or counted by a summary, and another source is not held up.
TEST(LogVolumeBoundTest, ASourceWritesNoMoreThanItsCeilingAndEveryLineIsAccountedFor) {
    LogVolumeBound bound;
    const LogVolumeBound::Limits limits;
    const auto start = LogVolumeBound::Clock::now();
    size_t written = 0;
    size_t quietWritten = 0;
    uint64_t lines = 0;
    uint64_t accounted = 0;
    auto take = [&](LogVolumeBound::Clock::time_point now, bool all) {
        for (const auto& summary : bound.TakeSummaries(now, all)) {
            written += summary.text.size() + LogVolumeBound::kLineOverhead;
            const size_t at = summary.text.find("Left out ");
            if (at != std::string::npos) {
                accounted += std::stoull(summary.text.substr(at + 9));
            }
        }
    };
    for (int ms = 0; ms < 10'000; ++ms) {
        const auto now = start + std::chrono::milliseconds(ms);
        take(now, false);
        for (int i = 0; i < 10; ++i) {
            // Letters, not digits: every line is a kind of its own.
            std::string name(12, 'a');
            for (uint64_t n = lines++, p = 0; p < name.size(); n /= 26, ++p) {
                name[p] = static_cast<char>('a' + n % 26);
            }
            const std::string line = "Node ID: 1001 - Unable to Open Stream " + name + std::string(40, '.');
            const size_t bytes = line.size() + LogVolumeBound::kLineOverhead;
            if (bound.Admit(PlenvarServerLogFile::NOTICE, line, bytes, now)) {
                written += bytes;
                ++accounted;
            }
        }
        if (ms % 100 == 0) {
            const std::string quiet = "Node ID: 1002 - Processing Internal Message: -GetSamplingFrequency CSC1";
            quietWritten += bound.Admit(PlenvarServerLogFile::NOTICE, quiet, 100, now) ? 1 : 0;
        }
    }
    take(start + std::chrono::seconds(10), true);
    const double ceiling = static_cast<double>(limits.bytesPerSecond) * (limits.burstSeconds + 10) + 10 * 200;
    EXPECT_LT(static_cast<double>(written), ceiling);
    EXPECT_GT(static_cast<double>(written), ceiling / 2) << "the ceiling is not the floor";
    EXPECT_EQ(lines, accounted);
    EXPECT_EQ(100u, quietWritten);
}

// Over 10 s of real traffic the log grows by at most each source's ceiling.
class LogFloodTest : public ServerListTest {
protected:
    static constexpr auto kFlood = std::chrono::seconds(10);

    router::ServerOptions Options() override {
        router::ServerOptions options = ServerListTest::Options();
        options.allowedClients.Add(0x7F000001u, 32);
        return options;
    }
    size_t LogBytes() const { return std::filesystem::file_size(mLogPath); }
    // What `sources` sources may write over the flood, summaries included.
    static double Ceiling(int sources) {
        const LogVolumeBound::Limits limits;
        const double seconds = std::chrono::duration<double>(kFlood).count() + 1;
        return sources * (static_cast<double>(limits.bytesPerSecond) * (limits.burstSeconds + seconds) +
                          seconds * 2 * PlenvarServerLogFile::kMaxText);
    }
};

TEST_F(LogFloodTest, ACommandFloodWritesNoMoreThanTheCeiling) {
    RawClient client;
    ASSERT_GT(ConnectClient(client), 0);
    const size_t before = LogBytes();
    int commands = 0;
    for (const auto start = Clock::now(); Clock::now() - start < kFlood; ++commands) {
        const std::string name = "CSC" + std::to_string(commands);
        ASSERT_EQ("0", client.Command(commands % 2 == 0 ? "-SetApplicationName " + name : "-SetComputerName " + name));
    }
    const size_t grown = LogBytes() - before;
    // The session, and the front that handed its port out.
    EXPECT_LT(static_cast<double>(grown), Ceiling(2)) << commands << " commands";
    EXPECT_GT(commands, 2000) << "no flood to bound";
    EXPECT_NE(std::string::npos, Log().find("Node ID: 1001 - Left out ")) << Log().substr(0, 4000);
}

TEST_F(LogFloodTest, RefusedConnectionsFromManyAddressesWriteNoMoreThanTheCeiling) {
    const size_t before = LogBytes();
    int refused = 0;
    for (const auto start = Clock::now(); Clock::now() - start < kFlood; ++refused) {
        // 127.0.1.0 and up: 500 addresses, none of them allowed.
        RawClient outsider;
        ASSERT_TRUE(outsider.ConnectFrom(0x7F000100u + static_cast<uint32_t>(refused % 500),
                                         router::NetworkServerContainer::kFrontPort));
        outsider.WaitClosed(2000);
    }
    const size_t grown = LogBytes() - before;
    EXPECT_LT(static_cast<double>(grown), Ceiling(1)) << refused << " connections";
    EXPECT_GT(refused, 1000) << "no flood to bound";
    EXPECT_NE(std::string::npos, Log().find("Refused a connection from 127.0.1."));
}

}  // namespace
