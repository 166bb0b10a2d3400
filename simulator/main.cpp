// zorlent-sim: a stand-in acquisition server that streams synthetic records.

#include "simulator/Replay.h"
#include "simulator/Simulator.h"

#include "platform/StopRequest.h"
#include "platform/System.h"

#include <CLI/CLI.hpp>

#include <chrono>
#include <cstdio>

namespace {

struct CommandLine {
    int port = protocol::kServerMessagePort;
    std::string bind;
    double rateScale = 1.0;
    std::string objects;
    double duration = 0.0;
    sim::ReplayOptions replay;
};

constexpr int kUsage = 2;

// Waits for a stop request (Ctrl+C, SIGTERM), or until `seconds` have
// passed when above 0.
void WaitForEnd(double seconds) {
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        if (platform::WaitForStopRequest(std::chrono::milliseconds(200))) {
            return;
        }
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        if (seconds > 0.0 && elapsed.count() >= seconds) {
            return;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    CommandLine line;
    CLI::App app{"zorlent-sim: a stand-in acquisition server streaming synthetic records"};
    app.add_option("--port", line.port, "Message port (0: any free port)")->check(CLI::Range(0, 65535));
    app.add_option("--bind", line.bind, "Listen on this IPv4 address only (default: all)");
    app.add_option("--rate-scale", line.rateScale, "Multiplies every record rate")
        ->check(CLI::PositiveNumber);
    app.add_option("--objects", line.objects, "Object list file: one \"name type\" per line, # comments")
        ->check(CLI::ExistingFile);
    app.add_option("--duration", line.duration, "Stop after this many seconds (default: run until stopped)")
        ->check(CLI::NonNegativeNumber);
    auto* replay = app.add_option("--replay", line.replay.folder,
                                  "Serve this recording (made by plenvar-record) instead of synthetic records");
    app.add_option("--speed", line.replay.speed, "Replay this many times faster (default 1)")
        ->check(CLI::PositiveNumber)
        ->needs(replay);
    app.add_flag("--loop", line.replay.loop, "Replay again from the start at the end, timestamps going on")
        ->needs(replay);
    app.add_option("--start", line.replay.startSeconds, "Skip the records of the recording's first SECONDS")
        ->check(CLI::NonNegativeNumber)
        ->needs(replay);
    app.add_flag("--restamp", line.replay.restamp,
                 "Shift timestamps so the first record carries the current wall-clock time")
        ->needs(replay);
    replay->excludes(app.get_option("--rate-scale"))->excludes(app.get_option("--objects"));
    app.footer("Example: zorlent-sim --replay /data/session1 --speed 2");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        const int status = app.exit(error);
        return status == 0 ? 0 : kUsage;
    }

    sim::SimulatorOptions options;
    options.port = static_cast<uint16_t>(line.port);
    options.bindAddress = line.bind;
    options.rateScale = line.rateScale;
    std::string error;
    if (!line.objects.empty() && !sim::ObjectCatalog::LoadFile(line.objects, options.catalog, error)) {
        std::fprintf(stderr, "zorlent-sim: %s\n", error.c_str());
        return 1;
    }
    if (!line.replay.folder.empty()) {
        std::vector<std::string> warnings;
        if (!sim::PrepareReplay(line.replay, options, error, warnings)) {
            std::fprintf(stderr, "zorlent-sim: %s\n", error.c_str());
            return kUsage;
        }
        for (const auto& warning : warnings) {
            std::fprintf(stderr, "zorlent-sim: warning: %s\n", warning.c_str());
        }
    }

    platform::CatchStopRequests();
    // Each client holds a message connection and up to six data connections.
    platform::RaiseDescriptorLimit();

    sim::Simulator simulator(std::move(options));
    if (!simulator.Start()) {
        std::fprintf(stderr, "zorlent-sim: %s\n", simulator.LastError().c_str());
        return 1;
    }
    std::fprintf(stderr, "zorlent-sim: serving %zu objects on port %u%s%s\n", simulator.Catalog().Size(),
                 static_cast<unsigned>(simulator.Port()), line.replay.folder.empty() ? "" : " from ",
                 line.replay.folder.c_str());
    WaitForEnd(line.duration);
    simulator.Stop();
    std::fprintf(stderr, "zorlent-sim: stopped\n");
    return 0;
}
