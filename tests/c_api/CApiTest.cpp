// The C interface end to end: the checks in c_api_checks.c (compiled as C)
// against the simulator started in-process on the fixed message port (each
// test runs in its own network namespace), and the README's C example run as
// a program.

#include "c_api_checks.h"

#include "ChildProcess.h"
#include "Plenvar/plenvar_c.h"
#include "simulator/Simulator.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// The simulator's objects as the wire carries them (one byte per character)
// and as the C interface hands them out (UTF-8).
struct TestObject {
    const char* wireName;
    const char* utf8Name;
    const char* type;
};

const TestObject kObjects[] = {
    {"SE1", "SE1", "SEScAcqEnt"},
    {"ST1", "ST1", "STScAcqEnt"},
    {"TT1", "TT1", "TTScAcqEnt"},
    {"CSC1", "CSC1", "CscAcqEnt"},
    // Long enough that its UTF-8 form does not fit the callback's stack buffer.
    {"\xC9lectrode gauche, t\xE9trode ant\xE9rieur, canal de r\xE9" "f\xE9rence num\xE9ro 12",
     "\xC3\x89lectrode gauche, t\xC3\xA9trode ant\xC3\xA9rieur, canal de r\xC3\xA9" "f\xC3\xA9rence num\xC3\xA9ro 12",
     "CscAcqEnt"},
    {"Events", "Events", "EventAcqEnt"},
    {"VT1", "VT1", "VTAcqEnt"},
};

sim::Simulator* gSimulator = nullptr;  // for the C checks' drop_connections

class CApiTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim::SimulatorOptions options;
        options.bindAddress = "127.0.0.1";
        options.rateScale = 10;  // events at 10/s, so every type arrives within a second
        options.catalog = sim::ObjectCatalog();
        for (const TestObject& object : kObjects) {
            ASSERT_TRUE(options.catalog.Add(object.wireName, object.type));
            objects.push_back({object.utf8Name, object.type});
        }
        options.log = [](const std::string&) {};
        simulator = std::make_unique<sim::Simulator>(std::move(options));
        ASSERT_TRUE(simulator->Start()) << simulator->LastError();
        gSimulator = simulator.get();
        env = {"127.0.0.1", objects.data(), static_cast<int>(objects.size()), kObjects[4].utf8Name, &Pause,
               &DropConnections};
    }

    void TearDown() override { gSimulator = nullptr; }

    static void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
    static void DropConnections() { gSimulator->KillConnections(); }

    std::vector<capi_object> objects;
    std::unique_ptr<sim::Simulator> simulator;
    capi_env env{};
};

TEST(CApi, RecordLayoutAsTheCCompilerSeesIt) { EXPECT_EQ(capi_check_layout(), 0); }

TEST(CApi, NullHandleIsABadArgument) { EXPECT_EQ(capi_check_null_handle(), 0); }

TEST_F(CApiTest, UnconnectedClientAndBadArguments) { EXPECT_EQ(capi_check_unconnected(&env), 0); }

TEST_F(CApiTest, ObjectListOpenCloseAndReconnect) { EXPECT_EQ(capi_check_objects(&env), 0); }

TEST_F(CApiTest, TextThatDoesNotFitIsNotWritten) { EXPECT_EQ(capi_check_buffer_too_small(&env), 0); }

TEST_F(CApiTest, RecordsOfEveryTypeReachTheCCallbacks) { EXPECT_EQ(capi_check_records(&env), 0); }

TEST_F(CApiTest, TheRecordCallbackTakesEveryTypeWithItsObject) { EXPECT_EQ(capi_check_record_callback(&env), 0); }

TEST_F(CApiTest, ServerQueries) { EXPECT_EQ(capi_check_queries(&env), 0); }

TEST_F(CApiTest, LostLinkIsNotConnected) { EXPECT_EQ(capi_check_lost_link(&env), 0); }

// A log file name beyond ASCII names the very file the caller gave.
TEST(CApi, LogFileNameIsUtf8) {
    const auto unique = std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() /
        (u8"c-api-caf\u00e9-\u20ac-" + std::u8string(unique.begin(), unique.end()) + u8".log");
    const std::u8string name = path.u8string();
    plenvar_client* client = plenvar_client_create();
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(plenvar_set_log_file(client, reinterpret_cast<const char*>(name.c_str())), PLENVAR_OK);
    plenvar_client_destroy(client);
    EXPECT_TRUE(std::filesystem::exists(path));
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

// The example in the top-level README, built by the C compiler: it lists the
// objects, prints CSC1's first records and ends on Enter.
TEST_F(CApiTest, ReadmeExampleRuns) {
    plenvar_test::ChildProcess example({C_EXAMPLE_PATH, "127.0.0.1"});
    ASSERT_TRUE(example.Started());
    std::vector<std::string> lines;
    std::string line;
    while (line.rfind("CSC1: ", 0) != 0 && example.ReadLine(line, 5s)) {
        lines.push_back(line);
    }
    ASSERT_EQ(line.rfind("CSC1: ", 0), 0u) << "output ended before a record was printed";
    EXPECT_NE(line.find(" us, 512 samples at 32000 Hz"), std::string::npos) << line;
    EXPECT_EQ(lines.at(0), "SE1 (SEScAcqEnt)");
    EXPECT_EQ(lines.at(4), std::string(kObjects[4].utf8Name) + " (CscAcqEnt)");
    EXPECT_EQ(lines.at(7), "CSC1 samples at 32000 Hz");
    ASSERT_TRUE(example.WriteLine(""));
    EXPECT_EQ(example.WaitForExit(5s), 0);
}

}  // namespace
