// plenvar-tap end to end: the real program, started as a child process,
// against the simulator on the fixed message port (each test has its own
// network namespace).

#include "ProgramRun.h"

#include "simulator/Simulator.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class TapProcess : public plenvar_test::ProgramRun {
public:
    explicit TapProcess(std::vector<std::string> arguments)
        : ProgramRun(PLENVAR_TAP_PATH, std::move(arguments)) {}
};

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

class TapProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim::SimulatorOptions options;
        options.log = [](const std::string&) {};
        simulator = std::make_unique<sim::Simulator>(options);
        ASSERT_TRUE(simulator->Start()) << simulator->LastError();
    }

    // Message and data connections all closed; the simulator notices a
    // client's departure on its own threads.
    bool AllClientsGone() const {
        auto gone = [&] { return simulator->ClientCount() == 0 && simulator->DataConnectionCount() == 0; };
        auto deadline = Clock::now() + 3s;
        while (!gone() && Clock::now() < deadline) {
            std::this_thread::sleep_for(20ms);
        }
        return gone();
    }

    std::unique_ptr<sim::Simulator> simulator;
};

TEST_F(TapProgramTest, PrintsTheRequestedNumberOfRecordsOfTheOpenedObjects) {
    TapProcess tap({"127.0.0.1", "--open", "SE1", "CSC1", "Events", "--count", "40"});
    ASSERT_TRUE(tap.Started());
    ASSERT_EQ(tap.Finish(20s), 0) << tap.Err();
    std::vector<std::string> lines = Lines(tap.Out());
    ASSERT_EQ(lines.size(), 40u) << tap.Out();
    const std::regex record(R"((SEScAcqEnt SE1|CscAcqEnt CSC1|EventAcqEnt Events) \d+ .+)");
    for (const auto& line : lines) {
        EXPECT_TRUE(std::regex_match(line, record)) << line;
    }
    EXPECT_TRUE(AllClientsGone());
}

TEST_F(TapProgramTest, ListsObjectsAndTypes) {
    TapProcess tap({"--list", "127.0.0.1"});
    ASSERT_EQ(tap.Finish(20s), 0) << tap.Err();
    std::vector<std::string> lines = Lines(tap.Out());
    ASSERT_EQ(lines.size(), 1 + simulator->Catalog().Size()) << tap.Out();
    EXPECT_NE(lines[0].find("25 objects"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1], "SE1 SEScAcqEnt");
    EXPECT_EQ(lines.back(), "VT1 VTAcqEnt");
}

TEST_F(TapProgramTest, ReportsPerObjectRatesOncePerSecondAsPlainLinesWhenPiped) {
    TapProcess tap({"127.0.0.1", "--rate", "--seconds", "3.5", "--open", "CSC1,Events"});
    ASSERT_EQ(tap.Finish(20s), 0) << tap.Err();
    // Three tables of a heading, one row per object and the total.
    std::vector<std::string> lines = Lines(tap.Out());
    ASSERT_EQ(lines.size(), 12u) << tap.Out();
    EXPECT_EQ(tap.Out().find('\x1b'), std::string::npos) << "no terminal control when piped";
    EXPECT_EQ(lines[8].substr(0, 6), "object");
    // The first second may be short of records while the streams connect;
    // the later ones carry the continuous channel's 62.5 records a second.
    const std::regex row(R"(CSC1 +CscAcqEnt +([0-9.]+) +([0-9.]+) +([0-9]+))");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[9], m, row)) << lines[9];
    EXPECT_GT(std::stod(m[1]), 30.0);
    EXPECT_LT(std::stod(m[1]), 100.0);
    EXPECT_NEAR(std::stod(m[2]), std::stod(m[1]) * 1044 / 1e6, 0.002);
    EXPECT_TRUE(std::regex_match(lines[10], std::regex(R"(Events +EventAcqEnt +[0-9.]+ +[0-9.]+ +[0-9]+)")))
        << lines[10];
    EXPECT_TRUE(std::regex_match(lines[11], std::regex(R"(total +3 s +[0-9.]+ +[0-9.]+ +[0-9]+)"))) << lines[11];
}

TEST_F(TapProgramTest, StopsCleanlyOnInterruptAndTerminate) {
    for (int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(signal));
        TapProcess tap({"127.0.0.1", "--open-all"});
        ASSERT_TRUE(tap.WaitForOutput("CscAcqEnt", 10s)) << tap.Err();
        tap.Signal(signal);
        EXPECT_EQ(tap.Finish(5s), 0) << tap.Err();
    }
    // Each run closed its streams and its connection on the way out.
    EXPECT_TRUE(AllClientsGone());
}

// The server gives up on the tap's data streams: each loss and restore is a
// line of its own on stderr, and the records go on.
TEST_F(TapProgramTest, StreamEventsArePrintedAndRecordsGoOn) {
    TapProcess tap({"127.0.0.1", "--open", "CSC1"});
    ASSERT_TRUE(tap.WaitForOutput("CscAcqEnt CSC1", 10s)) << tap.Err();
    simulator->DropDataConnections();
    ASSERT_TRUE(tap.WaitForError("CscAcqEnt data stream restored", 10s)) << tap.Err();
    EXPECT_TRUE(std::regex_search(tap.Err(), std::regex(R"(plenvar-tap: \d\d:\d\d:\d\d CscAcqEnt data stream lost: )"
                                                         R"(unknown\n)")))
        << tap.Err();
    const size_t before = tap.Out().size();
    EXPECT_TRUE(tap.WaitForOutputBeyond(before, 10s)) << "no records after the stream was restored";
    tap.Signal(SIGINT);
    EXPECT_EQ(tap.Finish(10s), 0) << tap.Err();
}

TEST_F(TapProgramTest, UnknownObjectFailsWithoutOpeningAnything) {
    TapProcess tap({"127.0.0.1", "--open", "CSC1", "NoSuchThing"});
    EXPECT_EQ(tap.Finish(20s), 1);
    EXPECT_NE(tap.Err().find("no object named NoSuchThing"), std::string::npos) << tap.Err();
    EXPECT_TRUE(tap.Out().empty()) << tap.Out();
}

TEST(TapProgramNoServer, CannotConnectAndUsageErrors) {
    TapProcess direct({"127.0.0.1", "--list"});
    EXPECT_EQ(direct.Finish(20s), 1);
    EXPECT_NE(direct.Err().find("cannot connect to 127.0.0.1"), std::string::npos) << direct.Err();
    EXPECT_NE(direct.Err().find("WSAECONNREFUSED"), std::string::npos) << direct.Err();

    TapProcess router({"--router", "127.0.0.1"});
    EXPECT_EQ(router.Finish(20s), 1);

    TapProcess noHost({"--list"});
    EXPECT_EQ(noHost.Finish(20s), 2);
    TapProcess both({"--open-all", "--open", "SE1", "127.0.0.1"});
    EXPECT_EQ(both.Finish(20s), 2);
}

}  // namespace
