// bench_relay: what relaying through the router costs, always beside the
// floor measured in the same run: a plain sender writing straight to ONE
// client over one loopback TCP connection.
//
//   1. Full speed: the sender writes 1044-byte CSC records in batches as
//      fast as it can. Records/s per client and in all through the router at
//      N = 1, 4 and 8 clients, and all clients together / floor. A minimal
//      reference relay (one read per record, one write per record per
//      client) runs beside it; and the router's CPU time per delivered
//      record at N = 8.
//   2. Latency at a paced rate (20 000 records/s unless --rate says
//      otherwise): p50, p99, p999 and maximum from send to receipt at
//      N = 1, 4 and 8, and the floor's at the same rate.
//   3. Isolation: 4 clients at the paced rate, one of which opens its stream
//      and then never reads: the healthy clients' gaps and latency, and
//      whether (and how soon) the router closed the stalled client's data
//      connection.
//   4. Scale: an upstream of 384 continuous channels at 24 000 records/s in
//      all, and 64 clients, each with all six data streams set up and 64 of
//      the channels open (4 000 records/s each, 256 000 records/s out in
//      all): loss, latency, the router's threads, its memory over the run
//      and its CPU per delivered record.
// Every figure is measured --repeats times (3): median [min-max].
//
// The router is the Router program, started for each run as a child process
// (headless, connected to a stand-in acquisition server inside this process
// on port 26100); its CPU time comes from /proc/PID/stat. With --in-process,
// or when the program cannot be used, the router core runs inside this
// process instead and no CPU figure is given.
//
// Receivers count gaps (records never received), corrupt records (bytes
// changed on the way, or out of order; see Traffic.h) and clients whose data
// connection ended early ("closed").
//
// It moves into a private network namespace when it may, so the fixed ports
// 26100 and 26200 never clash with a router already running.
//
//   bench_relay             defaults: a little over a minute on two cores
//   bench_relay --help

#include "FakeAcquisitionServer.h"
#include "RouterUnderTest.h"
#include "ScaleRun.h"
#include "Traffic.h"

#include <CLI/CLI.hpp>

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace relaybench;

constexpr uint16_t kServerPort = 26100;
constexpr const char* kType = "CscAcqEnt";
constexpr const char* kRouterOutput = "Router output.txt";  // the child's stdout and stderr

struct Settings {
    double fullSeconds = 1.5;
    double pacedSeconds = 2.0;
    double isolationSeconds = 4.0;
    double rate = 20000;
    int batch = 64;
    int repeats = 3;
    double fullQueueMiB = 4096;
    bool skipReference = false;
    bool inProcess = false;
    std::vector<std::string> only;  // the sections to run; empty: all
    ScaleSettings scale;
#ifdef ROUTER_PROGRAM
    std::string routerProgram = ROUTER_PROGRAM;
#else
    std::string routerProgram;
#endif
    std::string logDir = (std::filesystem::temp_directory_path() / "bench_relay").string();
};

// ---------------------------------------------------------------- results

struct RunResult {
    bool ok = false;           // false: the run could not be set up
    double perClient = 0;      // records/s, mean over clients
    double total = 0;          // records/s, all clients together
    uint64_t gaps = 0;
    uint64_t corrupt = 0;
    int closed = 0;            // clients whose connection ended early
    double p50 = 0, p99 = 0, p999 = 0, max = 0;  // microseconds
    double cpuUsPerRecord = -1;  // router CPU; < 0: not measured
    double coresBusy = -1;
};

struct StallResult {
    bool closed = false;
    double closedAfter = 0;  // seconds from the first record sent
    End end = End::Open;     // how the stalled client's stream ended once it read again
};

double Percentile(const std::vector<uint32_t>& sorted, double fraction) {
    if (sorted.empty()) {
        return 0;
    }
    return sorted[std::min(sorted.size() - 1, static_cast<size_t>(static_cast<double>(sorted.size()) * fraction))];
}

// Stops the receivers and adds up what they saw. Rates count over one window
// for all clients, from the first record sent to the last one received, so
// a client closed early shows as a lower rate.
RunResult Summarise(const Receivers& receivers, uint64_t sent, Clock::time_point start) {
    RunResult result;
    result.ok = true;
    std::vector<uint32_t> latencies;
    Clock::time_point last = start;
    uint64_t records = 0;
    for (Receiver* receiver : receivers) {
        receiver->Stop();
        records += receiver->Records();
        last = std::max(last, receiver->LastRecordAt());
        result.gaps += receiver->Gaps(sent);
        result.corrupt += receiver->Corrupt();
        result.closed += receiver->HowItEnded() != End::Open ? 1 : 0;
        latencies.insert(latencies.end(), receiver->LatenciesUs().begin(), receiver->LatenciesUs().end());
    }
    const double window = Seconds(last - start).count();
    result.total = window > 0 ? static_cast<double>(records) / window : 0;
    result.perClient = receivers.empty() ? 0 : result.total / static_cast<double>(receivers.size());
    std::sort(latencies.begin(), latencies.end());
    result.p50 = Percentile(latencies, 0.50);
    result.p99 = Percentile(latencies, 0.99);
    result.p999 = Percentile(latencies, 0.999);
    result.max = latencies.empty() ? 0 : latencies.back();
    return result;
}

// ---------------------------------------------------------------- floor and reference

// The sender writes straight to one client.
RunResult RunFloor(const Settings& settings, double seconds, double rate) {
    Receiver receiver(0, rate > 0);
    platform::Socket link = ConnectTo(receiver.Port());
    if (!link.IsValid()) {
        return {};
    }
    const auto start = Clock::now();
    const uint64_t sent = Produce([&](const Bytes& block) { return SendAll(link, block.data(), block.size()); },
                                  seconds, rate, settings.batch);
    WaitForDelivery({&receiver}, sent);
    return Summarise({&receiver}, sent, start);
}

// One read per record from the sender, one write per record to each client in turn.
void RelayOneByOne(platform::Socket& in, std::vector<platform::Socket>& outs) {
    Bytes record(kRecordSize);
    while (in.RecvExact(record.data(), record.size()) == static_cast<long>(record.size())) {
        for (auto& out : outs) {
            SendAll(out, record.data(), record.size());
        }
    }
}

RunResult RunReference(const Settings& settings, int clients) {
    std::vector<std::unique_ptr<Receiver>> owned;
    Receivers receivers;
    std::vector<platform::Socket> outs;
    for (int i = 0; i < clients; ++i) {
        owned.push_back(std::make_unique<Receiver>(0, false));
        receivers.push_back(owned.back().get());
        outs.push_back(ConnectTo(owned.back()->Port()));
    }
    platform::Socket listener = Listen(0);
    platform::Socket upstream = ConnectTo(PortOf(listener, false));
    platform::Socket in = listener.Accept();
    std::thread relay([&] { RelayOneByOne(in, outs); });
    const auto start = Clock::now();
    const uint64_t sent =
        Produce([&](const Bytes& block) { return SendAll(upstream, block.data(), block.size()); },
                settings.fullSeconds, 0, settings.batch);
    upstream.ShutdownBoth();
    relay.join();
    WaitForDelivery(receivers, sent);
    return Summarise(receivers, sent, start);
}

// ---------------------------------------------------------------- through the router

// Which router the runs use. The in-process core takes over (with the reason
// kept for the output) when the program fails before it has ever relayed.
struct RouterChoice {
    bool child = true;
    bool childWorked = false;
    std::string fallbackReason;
};

// The first client polls until the router takes it (the child needs a moment
// to listen), the others then connect at once.
bool OpenClients(std::vector<RouterClient>& clients, RouterUnderTest& router, bool keepLatencies) {
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    for (size_t i = 0; i < clients.size(); ++i) {
        while (!clients[i].Open(keepLatencies)) {
            if (i > 0 || Clock::now() > deadline || !router.Trouble().empty()) {
                return false;
            }
            clients[i] = RouterClient();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    return true;
}

// Pushes probe records until every client has seen one: the upstream link is
// up (the router retries it every 2 s) and CSC1 is open all the way through.
bool WaitForFlow(plenvar_test::FakeAcquisitionServer& server, std::vector<RouterClient>& clients) {
    Bytes probe(kRecordSize);
    Stamp(probe.data(), kProbeBit, 0);
    const auto deadline = Clock::now() + std::chrono::seconds(8);
    while (Clock::now() < deadline) {
        server.PushData(kType, probe);  // fails until the router has made its upstream data connection
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (std::all_of(clients.begin(), clients.end(), [](RouterClient& c) { return c.Data().SawProbe(); })) {
            return true;
        }
    }
    return false;
}

// Lets the stalled client read again: how its stream ends (EOF or reset),
// or Open when it has not ended a second after the data stopped.
End DrainStalled(Receiver& stalled) {
    stalled.Resume();
    WaitForDelivery({&stalled}, UINT64_MAX);
    stalled.Stop();
    return stalled.HowItEnded();
}

struct RouterRun {
    int clients = 1;
    double seconds = 1;
    double rate = 0;                  // 0: full speed
    StallResult* stalled = nullptr;   // set: the last client opens its stream and never reads
    double queueMiB = 0;              // the router's per-client queue; 0: its default
};

// The router's CPU per delivered record over the measured interval.
void AddCpu(RunResult& result, double cpuBefore, double cpuAfter, double wall, const Receivers& receivers) {
    uint64_t delivered = 0;
    for (const Receiver* receiver : receivers) {
        delivered += receiver->Records();
    }
    if (cpuBefore >= 0 && cpuAfter >= 0 && delivered > 0) {
        result.cpuUsPerRecord = (cpuAfter - cpuBefore) * 1e6 / static_cast<double>(delivered);
        result.coresBusy = (cpuAfter - cpuBefore) / wall;
    }
}

// Sends through the router to its clients and adds up what they received.
void Measure(const Settings& settings, RouterUnderTest& router, plenvar_test::FakeAcquisitionServer& server,
             std::vector<RouterClient>& clients, const RouterRun& run, RunResult& result) {
    Receivers healthy;
    for (RouterClient& client : clients) {
        healthy.push_back(&client.Data());
    }
    Receiver* stalled = run.stalled != nullptr ? healthy.back() : nullptr;
    if (stalled != nullptr) {
        healthy.pop_back();
    }
    const auto start = Clock::now();
    std::unique_ptr<CloseWatch> watch = stalled != nullptr ? std::make_unique<CloseWatch>(*stalled, start) : nullptr;
    const double cpuBefore = router.CpuSeconds();
    const uint64_t sent = Produce([&](const Bytes& block) { return server.PushData(kType, block); }, run.seconds,
                                  run.rate, settings.batch);
    WaitForDelivery(healthy, sent);
    const double cpuAfter = router.CpuSeconds();
    const double wall = Seconds(Clock::now() - start).count();
    if (stalled != nullptr) {
        run.stalled->closed = watch->Finish(&run.stalled->closedAfter);
        run.stalled->end = DrainStalled(*stalled);
    }
    result = Summarise(healthy, sent, start);
    AddCpu(result, cpuBefore, cpuAfter, wall, healthy);
}

// Each router run logs into a folder of its own (run-001, ...), as the
// router starts its logs afresh.
std::string RunLogDirectory(const Settings& settings) {
    static int run = 0;
    char name[16];
    std::snprintf(name, sizeof name, "run-%03d", ++run);
    const std::filesystem::path directory = std::filesystem::path(settings.logDir) / name;
    std::error_code ignored;
    std::filesystem::create_directories(directory, ignored);
    return directory.string();
}

// One run with a fresh stand-in server and router; false (with the reason)
// when no records flowed through the router.
bool TryRouterRun(const Settings& settings, bool child, const RouterRun& run, RunResult& result, std::string& why) {
    plenvar_test::FakeAcquisitionServer server(kServerPort);
    server.SetObjects({{"CSC1", kType}});
    if (!server.Start()) {
        why = "cannot listen on port " + std::to_string(kServerPort);
        return false;
    }
    const std::string logDir = RunLogDirectory(settings);
    std::unique_ptr<RouterUnderTest> router;
    if (child) {
        std::vector<std::string> extra;
        if (run.queueMiB > 0) {
            extra = {"--queue-mb", std::to_string(run.queueMiB)};
        }
        router = std::make_unique<ChildRouter>(settings.routerProgram, logDir, logDir + "/" + kRouterOutput, extra);
    } else {
        router::ServerOptions options;
        if (run.queueMiB > 0) {
            options.queueBytes = static_cast<size_t>(run.queueMiB * 1024 * 1024);
        }
        router = std::make_unique<InProcessRouter>(logDir, options);
    }
    std::vector<RouterClient> clients(static_cast<size_t>(run.clients));
    const bool opened = OpenClients(clients, *router, run.rate > 0);
    if (opened && run.stalled != nullptr) {
        clients.back().Data().StallAfterProbe();
    }
    if (!opened || !WaitForFlow(server, clients)) {
        const std::string trouble = router->Trouble();
        why = "no records flowed through it" + (trouble.empty() ? "" : " (" + trouble + ")");
        return false;
    }
    Measure(settings, *router, server, clients, run, result);
    return true;
}

RunResult RunRouter(const Settings& settings, RouterChoice& choice, const RouterRun& run) {
    RunResult result;
    std::string why;
    if (TryRouterRun(settings, choice.child, run, result, why)) {
        choice.childWorked = choice.childWorked || choice.child;
        return result;
    }
    std::fprintf(stderr, "bench_relay: a router run failed: %s; logs in %s\n", why.c_str(), settings.logDir.c_str());
    if (choice.child && !choice.childWorked) {
        choice.child = false;
        choice.fallbackReason = "the Router program could not be used: " + why;
        std::fprintf(stderr, "bench_relay: from now on the router core runs in this process\n");
        TryRouterRun(settings, false, run, result, why);
    }
    return result;
}

// ---------------------------------------------------------------- printing

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? 0 : n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// "median [min-max]" of the values, each printed with `format`.
std::string Spread(const std::vector<double>& values, const char* format) {
    if (values.empty()) {
        return "-";
    }
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    const std::string f = std::string(format) + " [" + format + "-" + format + "]";
    char text[128];
    std::snprintf(text, sizeof text, f.c_str(), Median(values), *low, *high);
    return text;
}

using Runs = std::vector<RunResult>;

std::vector<double> Field(const Runs& runs, double RunResult::*field) {
    std::vector<double> values;
    for (const RunResult& run : runs) {
        if (run.ok && run.*field >= 0) {
            values.push_back(run.*field);
        }
    }
    return values;
}

// all clients / floor, round by round.
std::vector<double> RatioToFloor(const Runs& runs, const Runs& floor) {
    std::vector<double> ratios;
    for (size_t i = 0; i < runs.size() && i < floor.size(); ++i) {
        if (runs[i].ok && floor[i].ok && floor[i].total > 0) {
            ratios.push_back(runs[i].total / floor[i].total);
        }
    }
    return ratios;
}

struct Totals {
    unsigned long long gaps = 0, corrupt = 0;
    int closed = 0, failed = 0;
};

Totals Add(const Runs& runs) {
    Totals totals;
    for (const RunResult& run : runs) {
        totals.gaps += run.gaps;
        totals.corrupt += run.corrupt;
        totals.closed += run.closed;
        totals.failed += run.ok ? 0 : 1;
    }
    return totals;
}

std::string Failed(const Totals& totals) {
    return totals.failed > 0 ? "  (" + std::to_string(totals.failed) + " runs failed)" : "";
}

// The gaps, corrupt and closed columns.
std::string Faults(const Runs& runs) {
    const Totals totals = Add(runs);
    char text[64];
    std::snprintf(text, sizeof text, "%6llu %7llu %6d", totals.gaps, totals.corrupt, totals.closed);
    return text + Failed(totals);
}

void Progress(int round, int repeats) {
    if (isatty(STDERR_FILENO)) {
        std::fprintf(stderr, "  round %d of %d done\n", round + 1, repeats);
    }
}

struct Row {
    std::string mode;
    int clients;
    std::function<RunResult()> run;
    Runs results;
};

// Round by round, so that every configuration sees the same conditions.
void RunRounds(std::vector<Row>& rows, int repeats) {
    for (int round = 0; round < repeats; ++round) {
        for (Row& row : rows) {
            row.results.push_back(row.run());
        }
        Progress(round, repeats);
    }
}

void PrintFullSpeed(const std::vector<Row>& rows) {
    std::printf("%-9s %2s  %-26s %-26s %-19s %6s %7s %6s\n", "mode", "N", "records/s each", "records/s all",
                "all / floor", "gaps", "corrupt", "closed");
    const Runs& floor = rows.front().results;
    for (const Row& row : rows) {
        std::printf("%-9s %2d  %-26s %-26s %-19s %s\n", row.mode.c_str(), row.clients,
                    Spread(Field(row.results, &RunResult::perClient), "%.0f").c_str(),
                    Spread(Field(row.results, &RunResult::total), "%.0f").c_str(),
                    Spread(RatioToFloor(row.results, floor), "%.2f").c_str(), Faults(row.results).c_str());
    }
}

void PrintLatency(const std::vector<Row>& rows) {
    std::printf("%-9s %2s  %-18s %-18s %-21s %-23s %6s %7s %6s\n", "mode", "N", "p50 us", "p99 us", "p999 us",
                "max us", "gaps", "corrupt", "closed");
    for (const Row& row : rows) {
        std::printf("%-9s %2d  %-18s %-18s %-21s %-23s %s\n", row.mode.c_str(), row.clients,
                    Spread(Field(row.results, &RunResult::p50), "%.0f").c_str(),
                    Spread(Field(row.results, &RunResult::p99), "%.0f").c_str(),
                    Spread(Field(row.results, &RunResult::p999), "%.0f").c_str(),
                    Spread(Field(row.results, &RunResult::max), "%.0f").c_str(), Faults(row.results).c_str());
    }
}

void PrintCpu(const Row& routerAt8, const RouterChoice& choice) {
    if (!choice.child) {
        std::printf("router CPU: not measured (router core inside this process: %s)\n",
                    choice.fallbackReason.c_str());
        return;
    }
    std::printf("router CPU at N=8, full speed: %s us per delivered record; %s cores busy\n",
                Spread(Field(routerAt8.results, &RunResult::cpuUsPerRecord), "%.2f").c_str(),
                Spread(Field(routerAt8.results, &RunResult::coresBusy), "%.2f").c_str());
}

void PrintIsolation(const Runs& healthy, const std::vector<StallResult>& stalls, const Runs& floor) {
    const Totals totals = Add(healthy);
    std::printf("  healthy clients (3): p99 us %s; max us %s; gaps %llu, corrupt %llu, closed %d%s\n",
                Spread(Field(healthy, &RunResult::p99), "%.0f").c_str(),
                Spread(Field(healthy, &RunResult::max), "%.0f").c_str(), totals.gaps, totals.corrupt, totals.closed,
                Failed(totals).c_str());
    std::printf("  floor at the same rate:  p99 us %s; max us %s\n",
                Spread(Field(floor, &RunResult::p99), "%.0f").c_str(),
                Spread(Field(floor, &RunResult::max), "%.0f").c_str());
    std::vector<double> after;
    int ends[3] = {0, 0, 0};
    for (const StallResult& stall : stalls) {
        if (stall.closed) {
            after.push_back(stall.closedAfter);
        }
        ++ends[static_cast<int>(stall.end)];
    }
    std::printf("  stalled client: data connection closed by the router in %zu of %zu runs, %s s after the first "
                "record was sent\n",
                after.size(), stalls.size(), Spread(after, "%.2f").c_str());
    std::printf("  reading again, its stream then ended with: EOF %d, reset %d, still open %d\n", ends[1], ends[2],
                ends[0]);
}

// ---------------------------------------------------------------- sections

void FullSpeed(const Settings& settings, RouterChoice& choice) {
    std::printf("\n1. Full speed: the sender writes %d records per call; %.1f s per run; median [min-max] of %d "
                "runs; gaps, corrupt and closed summed over the runs\n",
                settings.batch, settings.fullSeconds, settings.repeats);
    // Nothing slows the sender down to what the clients take (the router's
    // upstream side never waits for them), so each client is given room for
    // the whole run; with the default queue a client that falls behind the
    // sender is closed, which is what the isolation section shows.
    std::printf("   the router runs with --queue-mb %.0f: a client that falls behind the unthrottled sender is not "
                "closed during the run\n",
                settings.fullQueueMiB);
    std::fflush(stdout);
    const double s = settings.fullSeconds;
    std::vector<Row> rows{{"floor", 1, [&] { return RunFloor(settings, s, 0); }, {}}};
    for (int n : {1, 4, 8}) {
        rows.push_back(
            {"router", n, [&, n] { return RunRouter(settings, choice, {n, s, 0, nullptr, settings.fullQueueMiB}); }, {}});
    }
    if (!settings.skipReference) {
        for (int n : {1, 4, 8}) {
            rows.push_back({"reference", n, [&, n] { return RunReference(settings, n); }, {}});
        }
    }
    RunRounds(rows, settings.repeats);
    PrintFullSpeed(rows);
    PrintCpu(rows[3], choice);
}

Runs Latency(const Settings& settings, RouterChoice& choice) {
    std::printf("\n2. Latency, send to receipt: the sender writes %.0f records/s (each as soon as it is due); %.1f s "
                "per run; median [min-max] of %d runs\n",
                settings.rate, settings.pacedSeconds, settings.repeats);
    std::fflush(stdout);
    const double s = settings.pacedSeconds;
    const double rate = settings.rate;
    std::vector<Row> rows{{"floor", 1, [&] { return RunFloor(settings, s, rate); }, {}}};
    for (int n : {1, 4, 8}) {
        rows.push_back({"router", n, [&, n] { return RunRouter(settings, choice, {n, s, rate}); }, {}});
    }
    RunRounds(rows, settings.repeats);
    PrintLatency(rows);
    return rows.front().results;
}

void Isolation(const Settings& settings, RouterChoice& choice, const Runs& floor) {
    std::printf("\n3. Isolation: 4 clients, the sender writes %.0f records/s for %.1f s; client 4 opens its stream "
                "and never reads; %d runs\n",
                settings.rate, settings.isolationSeconds, settings.repeats);
    std::fflush(stdout);
    Runs healthy;
    std::vector<StallResult> stalls;
    for (int round = 0; round < settings.repeats; ++round) {
        StallResult stall;
        healthy.push_back(RunRouter(settings, choice, {4, settings.isolationSeconds, settings.rate, &stall}));
        stalls.push_back(stall);
        Progress(round, settings.repeats);
    }
    PrintIsolation(healthy, stalls, floor);
}

// One scale run with a fresh stand-in server (the channels CSC1...) and router.
ScaleResult RunScaleOnce(const Settings& settings, const RouterChoice& choice) {
    plenvar_test::FakeAcquisitionServer server(kServerPort);
    std::vector<std::pair<std::string, std::string>> objects;
    for (int channel = 1; channel <= settings.scale.channels; ++channel) {
        objects.emplace_back("CSC" + std::to_string(channel), kType);
    }
    server.SetObjects(objects);
    ScaleResult result;
    if (!server.Start()) {
        result.trouble = "cannot listen on port " + std::to_string(kServerPort);
        return result;
    }
    const std::string logDir = RunLogDirectory(settings);
    std::unique_ptr<RouterUnderTest> router;
    if (choice.child) {
        router = std::make_unique<ChildRouter>(settings.routerProgram, logDir, logDir + "/" + kRouterOutput);
    } else {
        router = std::make_unique<InProcessRouter>(logDir);
    }
    // The router connects upstream on its own (every 2 s until it can).
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (server.ConnectionCount() == 0 && Clock::now() < deadline && router->Trouble().empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    result = RunScale(settings.scale, *router, server);
    if (!result.ok) {
        std::fprintf(stderr, "bench_relay: a scale run failed: %s; logs in %s\n", result.trouble.c_str(),
                     logDir.c_str());
    }
    return result;
}

std::vector<double> ScaleField(const std::vector<ScaleResult>& runs, double ScaleResult::*field) {
    std::vector<double> values;
    for (const ScaleResult& run : runs) {
        if (run.ok && run.*field >= 0) {
            values.push_back(run.*field);
        }
    }
    return values;
}

void PrintScale(const std::vector<ScaleResult>& runs) {
    unsigned long long expected = 0, delivered = 0, gaps = 0, corrupt = 0;
    int closed = 0, failed = 0;
    std::vector<double> threads, growth;
    for (const ScaleResult& run : runs) {
        failed += run.ok ? 0 : 1;
        expected += run.expected;
        delivered += run.delivered;
        gaps += run.gaps;
        corrupt += run.corrupt;
        closed += run.closed;
        if (run.ok && run.threadsMax >= 0) {
            threads.push_back(run.threadsMax);
        }
        if (run.ok && run.rssFirstMiB >= 0) {
            growth.push_back(run.rssLastMiB - run.rssFirstMiB);
        }
    }
    std::printf("  delivered %llu of %llu records; gaps %llu, corrupt %llu, closed %d%s\n", delivered, expected, gaps,
                corrupt, closed, failed > 0 ? ("  (" + std::to_string(failed) + " runs failed)").c_str() : "");
    std::printf("  latency, send to receipt: p50 us %s; p99 us %s; max us %s\n",
                Spread(ScaleField(runs, &ScaleResult::p50), "%.0f").c_str(),
                Spread(ScaleField(runs, &ScaleResult::p99), "%.0f").c_str(),
                Spread(ScaleField(runs, &ScaleResult::max), "%.0f").c_str());
    std::printf("  router threads (most seen): %s\n", Spread(threads, "%.0f").c_str());
    std::printf("  router memory, MiB: 1 s into the run %s; at its end %s; growth %s; most %s\n",
                Spread(ScaleField(runs, &ScaleResult::rssFirstMiB), "%.1f").c_str(),
                Spread(ScaleField(runs, &ScaleResult::rssLastMiB), "%.1f").c_str(), Spread(growth, "%.1f").c_str(),
                Spread(ScaleField(runs, &ScaleResult::rssMaxMiB), "%.1f").c_str());
    std::printf("  router CPU: %s us per delivered record\n",
                Spread(ScaleField(runs, &ScaleResult::cpuUsPerRecord), "%.2f").c_str());
}

void Scale(const Settings& settings, RouterChoice& choice) {
    const ScaleSettings& scale = settings.scale;
    const double perClient = scale.rate * scale.opened / scale.channels;
    std::printf("\n4. Scale: %d channels at %.0f records/s upstream in all; %d clients, each with six data streams "
                "and %d channels open (%.0f records/s each, %.0f records/s out in all); %.1f s per run; %d runs\n",
                scale.channels, scale.rate, scale.clients, scale.opened, perClient, perClient * scale.clients,
                scale.seconds, settings.repeats);
    std::fflush(stdout);
    std::vector<ScaleResult> runs;
    for (int round = 0; round < settings.repeats; ++round) {
        runs.push_back(RunScaleOnce(settings, choice));
        Progress(round, settings.repeats);
    }
    PrintScale(runs);
}

// The benchmark's own sockets for the scale case (and the router child's,
// which inherits the limit) pass the common soft limit of 1024.
void RaiseDescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// Best effort: a private network namespace with its loopback up.
bool EnterPrivateNetwork() {
    if (unshare(CLONE_NEWNET) != 0) {
        return false;
    }
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = false;
    if (ioctl(fd, SIOCGIFFLAGS, &request) == 0) {
        request.ifr_flags |= IFF_UP;
        up = ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    }
    close(fd);
    return up;
}

// Removes the run folders an earlier invocation left.
void StartLogs(const std::string& directory) {
    std::error_code ignored;
    std::filesystem::create_directories(directory, ignored);
    for (const auto& entry : std::filesystem::directory_iterator(directory, ignored)) {
        if (entry.is_directory() && entry.path().filename().string().rfind("run-", 0) == 0) {
            std::filesystem::remove_all(entry.path(), ignored);
        }
    }
}

RouterChoice ChooseRouter(const Settings& settings) {
    RouterChoice choice;
    if (settings.inProcess) {
        choice.fallbackReason = "--in-process";
    } else if (settings.routerProgram.empty()) {
        choice.fallbackReason = "this build has no Router program";
    } else if (access(settings.routerProgram.c_str(), X_OK) != 0) {
        choice.fallbackReason = settings.routerProgram + " cannot be run";
    }
    choice.child = choice.fallbackReason.empty();
    return choice;
}

void AddOptions(CLI::App& app, Settings& settings) {
    app.add_option("--full-seconds", settings.fullSeconds, "Seconds of sending per full-speed run")
        ->capture_default_str()->check(CLI::PositiveNumber);
    app.add_option("--paced-seconds", settings.pacedSeconds, "Seconds of sending per latency run")
        ->capture_default_str()->check(CLI::PositiveNumber);
    app.add_option("--isolation-seconds", settings.isolationSeconds, "Seconds of sending per isolation run")
        ->capture_default_str()->check(CLI::PositiveNumber);
    app.add_option("--rate", settings.rate, "Paced rate in records/s (latency and isolation)")
        ->capture_default_str()->check(CLI::PositiveNumber);
    app.add_option("--batch", settings.batch, "Records per write at full speed")
        ->capture_default_str()->check(CLI::Range(1, 4096));
    app.add_option("--full-queue-mb", settings.fullQueueMiB,
                   "The router's per-client queue in MiB for the full-speed runs (its --queue-mb)")
        ->capture_default_str();
    app.add_option("--repeats", settings.repeats, "Runs per figure (median and spread)")
        ->capture_default_str()->check(CLI::PositiveNumber);
    app.add_flag("--no-reference", settings.skipReference, "Skip the minimal reference relay");
    app.add_option("--only", settings.only, "Run only these sections: full, latency, isolation, scale")
        ->check(CLI::IsMember({"full", "latency", "isolation", "scale"}))
        ->type_name("SECTION");
    app.add_option("--scale-seconds", settings.scale.seconds, "Seconds of sending per scale run")
        ->capture_default_str()->check(CLI::PositiveNumber);
    app.add_option("--scale-clients", settings.scale.clients, "Clients in the scale runs")
        ->capture_default_str()->check(CLI::Range(1, 200));
    app.add_option("--scale-channels", settings.scale.channels, "Continuous channels upstream in the scale runs")
        ->capture_default_str()->check(CLI::Range(1, 4096));
    app.add_option("--scale-open", settings.scale.opened, "Channels each client opens in the scale runs")
        ->capture_default_str()->check(CLI::Range(1, 4096));
    app.add_option("--scale-rate", settings.scale.rate, "Records/s upstream in all in the scale runs")
        ->capture_default_str()->check(CLI::PositiveNumber);
    app.add_flag("--in-process", settings.inProcess, "Run the router core inside this process (no CPU figure)");
    app.add_option("--router", settings.routerProgram, "The Router program to start")
        ->capture_default_str()->type_name("PATH");
    app.add_option("--log-dir", settings.logDir, "Directory for the router's logs and output, one folder per run (run-*, replaced)")
        ->capture_default_str()->type_name("DIR");
}

}  // namespace

int main(int argc, char** argv) {
    Settings settings;
    CLI::App app{"bench_relay: CSC records through the router to 1, 4 and 8 clients, beside one plain loopback "
                 "connection (the floor)"};
    AddOptions(app, settings);
    CLI11_PARSE(app, argc, argv);

    const bool privateNetwork = EnterPrivateNetwork();
    RaiseDescriptorLimit();
    prctl(PR_SET_TIMERSLACK, 1000UL);  // 1 us, so the paced sender wakes on time
    StartLogs(settings.logDir);
    RouterChoice choice = ChooseRouter(settings);

    std::printf("bench_relay: %zu-byte CSC records; floor = a plain sender writing straight to one client over one "
                "loopback TCP connection\n",
                kRecordSize);
    std::printf("router: %s; network namespace: %s; router logs: %s\n",
                choice.child ? ("the Router program as a child process (" + settings.routerProgram + ")").c_str()
                             : ("the router core in this process: " + choice.fallbackReason).c_str(),
                privateNetwork ? "private" : "shared (ports 26100 and 26200 must be free)", settings.logDir.c_str());
    const std::set<std::string> only(settings.only.begin(), settings.only.end());
    const auto runs = [&only](const char* section) { return only.empty() || only.count(section) != 0; };
    if (runs("full")) {
        FullSpeed(settings, choice);
    }
    Runs floor;
    if (runs("latency") || runs("isolation")) {
        floor = Latency(settings, choice);
    }
    if (runs("isolation")) {
        Isolation(settings, choice, floor);
    }
    if (runs("scale")) {
        Scale(settings, choice);
    }
    if (ChildRouter::sStarts > 0) {
        std::printf("\nRouter program: started %d times, %d of them needed SIGKILL after SIGTERM\n",
                    ChildRouter::sStarts, ChildRouter::sForcedKills);
    }
    if (!choice.child && ChildRouter::sStarts > 0) {
        std::printf("fell back to the router core in this process: %s\n", choice.fallbackReason.c_str());
    }
    return 0;
}
