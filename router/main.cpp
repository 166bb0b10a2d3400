// Router: relays one acquisition server's records to any number of clients,
// which connect to it on port 26200 as they would to the server itself.

#include "DescriptorBudget.h"
#include "HeadlessLoop.h"
#include "PlenvarServerLogFile.h"
#ifdef PLENVAR_GUI
#include "RouterApp.h"
#endif
#include "RouterCore.h"
#include "StatsReporter.h"
#include "platform/Latin1.h"
#include "platform/StopRequest.h"
#include "platform/System.h"
#include "protocol/Ports.h"
#include "recording/RecordingWriter.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

// Everything the command line decides. main fills it in, then passes it by const reference to the
// headless or window run.
struct Settings {
    bool headless = false;
    std::string connectHost;
    std::string logDirectory;
    bool upstreamRouter = false;
    double statsSeconds = 0;  // 0: no table
    std::string statsJson;
    // --record: none when not asked for.
    std::optional<router::RecorderSettings> recording;
    router::ServerOptions server;
    router::LogVolumeBound::Limits log;
    // The server log's line on descriptors and sessions, once it is open.
    std::string descriptorNote;
    // True when FitSessionsToDescriptors lowered maxSessions below what was asked; it makes the
    // note a warning and adds a line on standard error.
    bool sessionsLowered = false;
};

// Called once the core has started and the server log is open: directly in headless mode, and
// through the window's start callback otherwise.
void LogDescriptorNote(const Settings& settings) {
    router::ServerLog().WriteMessage(
        settings.sessionsLowered ? router::PlenvarServerLogFile::WARNING : router::PlenvarServerLogFile::NOTICE,
        settings.descriptorNote);
    if (settings.sessionsLowered) {
        std::cerr << "Router: the descriptor limit leaves room for " << settings.server.maxSessions
                  << " client sessions (see the server log)" << std::endl;
    }
}

// An empty --log-dir means the program's own directory. Otherwise the directory is created if
// needed; a creation error is put into the error code and ignored, so no exception is thrown and
// the path is returned either way.
std::string LogDirectory(const Settings& settings) {
    if (settings.logDirectory.empty()) {
        return platform::ProgramDirectory();
    }
    std::error_code ignored;
    std::filesystem::create_directories(settings.logDirectory, ignored);
    return settings.logDirectory;
}

// Null when no statistics were asked for.
std::unique_ptr<router::StatsReporter> StartStatistics(const router::RouterCore& core, const Settings& settings) {
    // Null only when neither a table nor a JSON file was asked for. Example: --stats-json alone
    // reports every second to the file with no table; --stats 2.5 prints a table to stdout every
    // 2500 ms.
    if (settings.statsSeconds <= 0 && settings.statsJson.empty()) {
        return nullptr;
    }
    router::StatsReporter::Settings stats;
    const double seconds = settings.statsSeconds > 0 ? settings.statsSeconds : 1.0;
    // Whole milliseconds, truncated: 0.15 s gives 150 ms, and the --stats minimum of 0.1 s gives
    // 100 ms.
    stats.interval = std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000));
    stats.table = settings.statsSeconds > 0 ? stdout : nullptr;
    stats.jsonPath = settings.statsJson;
    return std::make_unique<router::StatsReporter>(core, stats);
}

// The settings of the router's core beyond its server options.
void SetUpCore(router::RouterCore& core, const Settings& settings) {
    core.SetUpstreamIsRouter(settings.upstreamRouter);
    if (settings.recording) {
        core.SetRecording(*settings.recording);
    }
}

// --record-objects: names separated by commas, typed in UTF-8 (or
// Latin-1), as the wire spells them (Latin-1).
std::vector<std::string> RecordedNames(const std::string& list) {
    // Empty pieces are skipped: "a,,b" gives two names and "," gives none. The <= bound lets the
    // piece after the last comma through; start then passes size and the loop ends.
    std::vector<std::string> names;
    size_t start = 0;
    while (start <= list.size()) {
        const size_t end = std::min(list.find(',', start), list.size());
        if (end > start) {
            std::string name = list.substr(start, end - start);
            std::string latin1;
            // A name that Utf8ToLatin1 cannot convert is kept as typed.
            names.push_back(platform::Utf8ToLatin1(name, latin1) ? latin1 : name);
        }
        start = end + 1;
    }
    return names;
}

// Order matters: the stop requests are caught before any thread starts, the core starts before the
// descriptor note and statistics, and the teardown after the loop closes the recording, stops the
// statistics and only then shuts the core down.
int RunHeadless(const Settings& settings) {
    // Before any thread starts: only the waiter below sees the requests.
    platform::CatchStopRequests();

    router::RouterCore core(LogDirectory(settings), settings.server);
    SetUpCore(core, settings);
    // A failed listen is reported, but the router keeps running and can still connect upstream.
    if (core.Start() != 0) {
        std::cerr << "Router: cannot listen on port " << protocol::kRouterFrontPort
                  << "; no client can connect (see the server log)"
                  << std::endl;
    } else {
        std::cout << "Router: listening on port " << protocol::kRouterFrontPort << std::endl;
    }
    LogDescriptorNote(settings);
    auto statistics = StartStatistics(core, settings);

    // An empty --connect becomes no host, so the loop makes no upstream attempt.
    std::optional<std::string> host;
    if (!settings.connectHost.empty()) {
        host = settings.connectHost;
    }
    router::HeadlessLoop loop(core, host);
    loop.SetLinkObserver([&settings](bool up) {
        std::cout << "Router: upstream link to " << settings.connectHost << (up ? " is up" : " was lost; retrying every 2 s")
                  << std::endl;
    });
    // The waiter holds loop and core by reference, so it is joined before either goes out of
    // scope.
    std::jthread signalWaiter([&loop, &core] {
        platform::WaitForStopRequest(std::chrono::milliseconds(-1));
        loop.Stop();
        // A connect to a silent upstream would hold the loop for its time-outs.
        core.InterruptUpstream();
    });
    loop.Run();
    signalWaiter.join();

    // Closed before the last statistics, which then show it closed.
    core.CloseRecording();
    if (statistics) {
        statistics->Stop();
    }
    // Shut down only after the reporter has stopped, since the reporter reads the core.
    core.Shutdown();
    std::cout << "Router: stopped" << std::endl;
    return 0;
}

#ifdef PLENVAR_GUI
// The upstream client (inside the core) exists before the window framework
// starts and is destroyed after every window has gone.
int RunWindow(const Settings& settings, int& argc, char** argv) {
    // The core is built on this stack frame, so it outlives the whole window application inside
    // RunRouterWindow, as RouterApp requires.
    router::RouterCore core(LogDirectory(settings), settings.server);
    SetUpCore(core, settings);
    auto statistics = StartStatistics(core, settings);
    const auto started = [&settings] { LogDescriptorNote(settings); };
    const int code = router::RunRouterWindow(argc, argv, core, settings.connectHost, started);
    // The statistics stop only after the window has closed, and before the core shuts down.
    if (statistics) {
        statistics->Stop();
    }
    core.Shutdown();
    return code;
}
#endif

}  // namespace

// Usage errors return 2, a window that cannot be created returns 1, and a normal stop returns 0 or
// the window's code.
int main(int argc, char** argv) {
    Settings settings;
    // The front port goes into the help text as a string.
    const std::string frontPort = std::to_string(protocol::kRouterFrontPort);
    CLI::App app{"Router: relays an acquisition server's records to many clients (front port " + frontPort + ")"};
    app.add_flag("--headless", settings.headless, "Run without a window");
    app.add_option("--connect", settings.connectHost,
                   "Connect upstream to HOST at start (headless: and again every 2 s while the link is down)")
        ->type_name("HOST");
    app.add_flag("--upstream-router", settings.upstreamRouter,
                 "HOST is another router: connect through its front port " + frontPort + ", so routers form a chain or tree");
    app.add_option("--stats", settings.statsSeconds,
                   "Print the upstream and per-client statistics as a table every SECONDS (and once more at the end)")
        ->type_name("SECONDS")
        ->check(CLI::Range(0.1, 86400.0));
    app.add_option("--stats-json", settings.statsJson,
                   "Rewrite FILE with the statistics as JSON every --stats SECONDS (default 1)")
        ->type_name("FILE");
    std::string recordFolder;
    app.add_option("--record", recordFolder,
                   "Record what the router receives for --record-objects into a new folder DIR (a recording as "
                   "plenvar-record makes it), from the first upstream connect until the router stops")
        ->type_name("DIR");
    std::string recordObjects;
    app.add_option("--record-objects", recordObjects,
                   "The objects --record keeps, comma-separated, or all (every object the upstream lists whose "
                   "type streams; the default)")
        ->type_name("NAME,NAME...|all");
    app.add_option("--log-dir", settings.logDirectory,
                   "Directory for the two log files (default: the program's directory)")
        ->type_name("DIR");
    // The byte default is shown and read in MiB, then converted back after parsing: 2.5 MiB
    // becomes 2621440 bytes.
    double queueMiB = static_cast<double>(settings.server.queueBytes) / (1024 * 1024);
    app.add_option("--queue-mb", queueMiB,
                   "What one client may have waiting to be sent, in MiB, across its data streams (or --queue-seconds "
                   "of its data, whichever is larger); a stream past it is closed")
        ->check(CLI::Range(0.0625, 4096.0))
        ->capture_default_str();
    app.add_option("--queue-seconds", settings.server.queueSeconds,
                   "Seconds of a client's data it may have waiting to be sent (see --queue-mb)")
        ->check(CLI::Range(0.0, 60.0))
        ->capture_default_str();
    app.add_option("--stall-ms", settings.server.sendTimeoutMs,
                   "A client data stream that takes no bytes for this long is closed")
        ->check(CLI::Range(100, 60000))
        ->capture_default_str();
    std::string bindAddress;
    app.add_option("--bind", bindAddress, "Listen for clients on this IPv4 address only (default: every interface)")
        ->type_name("ADDR");
    std::string allowed;
    app.add_option("--allow", allowed,
                   "Serve only these client addresses or networks, comma-separated (for example "
                   "127.0.0.1,10.1.0.0/16; default: any)")
        ->type_name("LIST");
    app.add_option("--max-sessions", settings.server.maxSessions, "Client sessions the router holds at once")
        ->check(CLI::Range(1, 4096))
        ->capture_default_str();
    app.add_option("--max-sessions-per-address", settings.server.maxSessionsPerAddress,
                   "Client sessions one client address may hold at once")
        ->check(CLI::Range(1, 4096))
        ->capture_default_str();
    app.add_option("--max-unused-hand-outs", settings.server.maxUnusedHandOutsPerAddress,
                   "Ports handed out to one client address that no client has connected to yet; past it, the "
                   "address's oldest unused one gives way to its newer request (default: a sixteenth of "
                   "--max-sessions, at least 2)")
        ->check(CLI::Range(1, 4096));
    app.add_option("--max-pending-ports", settings.server.maxPendingPorts,
                   "Data ports one client session may have asked for and not given back")
        ->check(CLI::Range(6, 1024))
        ->capture_default_str();
    app.add_option("--max-command-bytes", settings.server.maxCommandBytes,
                   "Longest command body a client session may send (the front takes 4096 at most)")
        ->check(CLI::Range(256, 16 * 1024 * 1024))
        ->capture_default_str();
    app.add_option("--max-name-bytes", settings.server.maxNameBytes, "Longest object name in a stream command")
        ->check(CLI::Range(16, 1024 * 1024))
        ->capture_default_str();
    app.add_option("--max-objects-per-stream", settings.server.maxObjectsPerStream,
                   "Objects one client data stream may have open")
        ->check(CLI::Range(1, 1024 * 1024))
        ->capture_default_str();
    app.add_option("--writer-threads", settings.server.writerLoops,
                   "Threads that write every client's data streams (0: one per core, at most 4)")
        ->check(CLI::Range(0, 64))
        ->capture_default_str();
    // Shown and read in whole KiB; the default is truncated to an int, and the value is multiplied
    // back to bytes after parsing.
    int logKiBPerSecond = static_cast<int>(settings.log.bytesPerSecond / 1024);
    app.add_option("--log-kib-per-second", logKiBPerSecond,
                   "Server log KiB a second each source (a client session, the front) may write, with bursts of " +
                       std::to_string(static_cast<int>(settings.log.burstSeconds)) +
                       " s of it; lines past it are counted in a summary line (0: no ceiling)")
        ->check(CLI::Range(0, 1024 * 1024))
        ->capture_default_str();
    app.add_option("--log-lines-per-kind", settings.log.linesPerKind,
                   "Server log lines of one kind (the same text but for numbers and addresses) a source may write "
                   "in a second; the rest are counted in a summary line (0: no bound)")
        ->check(CLI::Range(0, 1000000))
        ->capture_default_str();
    // Returns from main on a parse error, a failed range check or --help.
    CLI11_PARSE(app, argc, argv);
    settings.server.queueBytes = static_cast<size_t>(queueMiB * 1024 * 1024);
    settings.log.bytesPerSecond = static_cast<size_t>(logKiBPerSecond) * 1024;
    // The limits are set before anything else writes to the server log.
    router::ServerLog().SetLimits(settings.log);
    const int askedSessions = settings.server.maxSessions;
    // FitSessionsToDescriptors may lower maxSessions. Its note is kept until the server log is
    // open, and comparing against the requested count tells whether it was lowered.
    settings.descriptorNote = router::FitSessionsToDescriptors(settings.server);
    settings.sessionsLowered = settings.server.maxSessions < askedSessions;
    std::string error;
    // Without --bind, the default bind address in the server options is left as it is.
    if (!bindAddress.empty() && !router::ParseDottedAddress(bindAddress, settings.server.bindAddress)) {
        std::cerr << "Router: --bind needs an IPv4 address, not \"" << bindAddress << "\"" << std::endl;
        return 2;
    }
    // An empty or blank --allow adds no range and succeeds.
    if (!router::AddressRanges::Parse(allowed, settings.server.allowedClients, error)) {
        std::cerr << "Router: --allow: " << error << std::endl;
        return 2;
    }
    if (!recordObjects.empty() && recordFolder.empty()) {
        std::cerr << "Router: --record-objects needs --record DIR" << std::endl;
        return 2;
    }
    if (!recordFolder.empty()) {
        std::vector<std::string> names;
        // An empty value or "all" leaves the list empty, which records every object. A list such
        // as ",," parses to no names and is refused, because an empty list would record
        // everything.
        if (!recordObjects.empty() && recordObjects != "all") {
            names = RecordedNames(recordObjects);
            if (names.empty()) {
                std::cerr << "Router: --record-objects names no object (all records every one)" << std::endl;
                return 2;
            }
        }
        // Refused now rather than at the first connect: never overwritten.
        if (!recording::RecordingWriter::PrepareFolder(recordFolder, error)) {
            std::cerr << "Router: --record: " << error << std::endl;
            return 2;
        }
        // Recording is set only when --record was given; --record-objects without it has already
        // been refused.
        settings.recording = router::RecorderSettings{recordFolder, std::move(names)};
    }

    // The window is the default. Without a display the router stops with code 2 instead of falling
    // back to headless mode.
    if (!settings.headless) {
#ifdef PLENVAR_GUI
        if (router::RouterApp::DisplayAvailable()) {
            return RunWindow(settings, argc, argv);
        }
        std::cerr << "No display for the Router window; run it with --headless." << std::endl;
#else
        std::cerr << "This build of Router has no window; run it with --headless." << std::endl;
#endif
        return 2;
    }
    return RunHeadless(settings);
}
