// bench_replay: how closely `zorlent-sim --replay` keeps to its schedule.
//
//   tests/netns-run.sh build/bench/replay/bench_replay [--minutes 10] [--speed1-runs 1] [--repeats 3]
//                                                      [--recording DIR]
//
// 1. A recording of the simulator's full object set, `--minutes` long: the
//    simulator runs in this process at 20 times its rates and plenvar-record
//    records it for minutes * 3 s (or --recording names one made before).
// 2. zorlent-sim --replay serves it at speed 1 (--speed1-runs times) and at
//    speed 20 (--repeats times) to a client-library client that opens every object.
//    Each record's lateness is its arrival minus its schedule (its offset
//    from the first record over the speed), less the smallest such difference
//    of the run (the path's own delay, which a schedule cannot see). Every
//    object must arrive whole: the same records, byte for byte, in order.
// 3. The floor, at the same time: the same schedule kept by a plain thread
//    of this process that sleeps until each due time (its first 60 s at most)
//    and sends nothing.
//
// The fixed ports need a network namespace of their own (tests/netns-run.sh).

#include "ReplayClient.h"
#include "Schedule.h"

#include "recording/RecordCursor.h"
#include "recording/RecordingReader.h"
#include "simulator/Simulator.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace replaybench {
namespace {

using Clock = std::chrono::steady_clock;

struct Settings {
    double minutes = 10;
    int speed1Runs = 1;
    int repeats = 3;
    std::string recording;
    std::string work = "/tmp/bench_replay";
};

// A program of the build started in the background, its output in a file;
// stopped with SIGTERM (SIGKILL after 5 s) when it goes.
class Program {
public:
    Program(const std::vector<std::string>& argv, const std::string& output) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        std::vector<char*> args;
        for (const auto& arg : argv) {
            args.push_back(const_cast<char*>(arg.c_str()));
        }
        args.push_back(nullptr);
        if (posix_spawn(&mPid, args[0], &actions, nullptr, args.data(), environ) != 0) {
            mPid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Program() { Stop(); }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    bool Started() const { return mPid > 0; }
    // The exit status once it has ended by itself, or -1 after `timeout`.
    int Wait(std::chrono::seconds timeout) {
        const auto end = Clock::now() + timeout;
        while (mPid > 0 && Clock::now() < end) {
            int status = 0;
            if (waitpid(mPid, &status, WNOHANG) == mPid) {
                mPid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return -1;
    }
    void Stop() {
        if (mPid <= 0) {
            return;
        }
        kill(mPid, SIGTERM);
        if (Wait(std::chrono::seconds(5)) == -1 && mPid > 0) {
            kill(mPid, SIGKILL);
            waitpid(mPid, nullptr, 0);
        }
        mPid = -1;
    }

private:
    pid_t mPid = -1;
};

std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    double one = 0;
    in >> one;
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", one);
    return text;
}

bool MakeRecording(const Settings& settings, const std::string& folder) {
    std::filesystem::remove_all(folder);
    sim::SimulatorOptions options;
    options.rateScale = 20.0;
    options.log = [](const std::string&) {};
    sim::Simulator simulator(options);
    if (!simulator.Start()) {
        std::fprintf(stderr, "bench_replay: the simulator did not start: %s\n", simulator.LastError().c_str());
        return false;
    }
    const double seconds = settings.minutes * 60.0 / options.rateScale;
    std::printf("making a recording of %.1f min of the simulator's objects (%.0f s at 20 times their rates)\n",
                settings.minutes, seconds);
    std::fflush(stdout);
    Program record({PLENVAR_RECORD_PROGRAM, "127.0.0.1", "--seconds", std::to_string(seconds), "--out", folder},
                   settings.work + "/plenvar-record.out");
    const int status = record.Wait(std::chrono::seconds(static_cast<long>(seconds) + 60));
    if (status != 0) {
        std::fprintf(stderr, "bench_replay: plenvar-record failed (%d); see %s/plenvar-record.out\n", status,
                     settings.work.c_str());
        return false;
    }
    return true;
}

// One replay at `speed`: its lateness figures and whether everything came.
bool ReplayOnce(const Settings& settings, const Expected& expected, double speed, RunFigures& figures) {
    Program replay({ZORLENT_SIM_PROGRAM, "--replay", expected.folder, "--speed", std::to_string(speed)},
                   settings.work + "/zorlent-sim.out");
    ReplayClient client(expected);
    std::string why;
    if (!replay.Started() || !client.OpenAll(why)) {
        std::fprintf(stderr, "bench_replay: %s; see %s/zorlent-sim.out\n", why.c_str(), settings.work.c_str());
        return false;
    }
    // The floor keeps the same schedule at the same time, in this process.
    const auto floorFor = std::chrono::seconds(static_cast<long>(std::min(60.0, expected.SpanSeconds() / speed)));
    Lateness floor;
    std::thread floorThread([&] { floor = KeepSchedule(expected, speed, floorFor); });
    const auto span = std::chrono::duration<double>(expected.SpanSeconds() / speed + 60.0);
    const bool all = client.WaitForAll(std::chrono::duration_cast<std::chrono::milliseconds>(span));
    floorThread.join();
    if (!all) {
        std::fprintf(stderr, "bench_replay: at speed %g only %llu of %llu records came\n", speed,
                     static_cast<unsigned long long>(client.Received()),
                     static_cast<unsigned long long>(expected.total));
        return false;
    }
    client.Disconnect();
    figures = client.Figures(speed);
    figures.floor = floor;
    if (!figures.identical) {
        std::fprintf(stderr, "bench_replay: at speed %g %s\n", speed, figures.difference.c_str());
    }
    return figures.identical;
}

int Run(const Settings& settings) {
    std::filesystem::create_directories(settings.work);
    std::printf("bench_replay: %u cores, load average %s\n", std::thread::hardware_concurrency(),
                LoadAverage().c_str());
    std::string folder = settings.recording;
    if (folder.empty()) {
        folder = settings.work + "/recording";
        if (!MakeRecording(settings, folder)) {
            return 1;
        }
    }
    Expected expected;
    std::string error;
    if (!expected.Load(folder, error)) {
        std::fprintf(stderr, "bench_replay: %s\n", error.c_str());
        return 1;
    }
    std::printf("recording: %.1f min, %zu objects, %llu records (%.0f MB)\n\n", expected.SpanSeconds() / 60,
                expected.objects.size(), static_cast<unsigned long long>(expected.total), expected.bytes / 1e6);
    std::printf("%-9s %-26s %-30s %-30s %s\n", "speed", "records", "lateness p50 / p99 / max (ms)",
                "floor p50 / p99 / max (ms)", "load");
    for (const auto& [speed, runs] : {std::pair{1.0, settings.speed1Runs}, std::pair{20.0, settings.repeats}}) {
        for (int run = 0; run < runs; ++run) {
            RunFigures figures;
            const bool whole = ReplayOnce(settings, expected, speed, figures);
            std::printf("%-9g %-26s %-30s %-30s %s\n", speed,
                        whole ? (std::to_string(figures.records) + " identical, in order").c_str() : "INCOMPLETE",
                        Triple(figures.lateness).c_str(), Triple(figures.floor).c_str(), LoadAverage().c_str());
            std::fflush(stdout);
            if (!whole) {
                return 1;
            }
        }
    }
    return 0;
}

}  // namespace
}  // namespace replaybench

int main(int argc, char** argv) {
    replaybench::Settings settings;
    CLI::App app{"How closely zorlent-sim --replay keeps to its schedule (run it in a network namespace: "
                 "tests/netns-run.sh)",
                 "bench_replay"};
    app.add_option("--minutes", settings.minutes, "Length of the recording made for the run")
        ->check(CLI::PositiveNumber);
    app.add_option("--speed1-runs", settings.speed1Runs, "Replays at speed 1 (0: none)")
        ->check(CLI::NonNegativeNumber);
    app.add_option("--repeats", settings.repeats, "Replays at speed 20")->check(CLI::NonNegativeNumber);
    app.add_option("--recording", settings.recording, "Replay this recording instead of making one");
    app.add_option("--work", settings.work, "Folder for the recording and the programs' output");
    CLI11_PARSE(app, argc, argv);
    return replaybench::Run(settings);
}
