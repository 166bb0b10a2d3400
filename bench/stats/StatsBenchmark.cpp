// bench_stats: what one statistics report costs the router.
//
// A report is what --stats / --stats-json do every interval: the sample the
// router takes is turned into rates (RouterStatistics::Update), formatted as
// JSON and as the table, and the JSON file is replaced. Two workloads, each
// measured in the same run:
//   - honest: --clients sessions, each with six data streams and a few short
//     object names per stream (the floor);
//   - long names: the same sessions, each with --objects object names of
//     --name-bytes bytes, full of control characters, on its streams.
// It prints the median [min-max] of --rounds reports per step, the size of
// the JSON document and of the table, and the process's peak resident
// memory after each workload.
//
//   bench_stats [--clients N] [--objects M] [--name-bytes B] [--rounds R]
//   bench_stats --help

#include "RouterCore.h"
#include "RouterStatistics.h"
#include "StatsFormat.h"
#include "StatsReporter.h"
#include "platform/System.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Settings {
    int clients = 5;
    int objects = 3000;
    int nameBytes = 1024;
    int rounds = 10;
};

const char* const kTypes[] = {"SEScAcqEnt", "STScAcqEnt", "TTScAcqEnt", "CscAcqEnt", "EventAcqEnt", "VTAcqEnt"};

std::string LongName(int client, int object, int bytes) {
    std::string name = "\x1b[2J\r\n" + std::to_string(client) + "-" + std::to_string(object) + "\t";
    name.resize(static_cast<size_t>(bytes), 'n');
    return name;
}

router::RouterSample MakeSample(const Settings& settings, bool longNames, double seconds, uint64_t records) {
    router::RouterSample sample;
    sample.monotonicSeconds = seconds;
    sample.unixTime = 1'800'000'000 + seconds;
    sample.upstreamHost = "acq-1";
    sample.upstreamConnected = true;
    sample.upstreamRecords = records;
    for (int c = 0; c < settings.clients; ++c) {
        router::ClientStatistics client;
        client.nodeName = "Node ID: " + std::to_string(1001 + c);
        client.address = "10.0.0." + std::to_string(c % 250 + 1);
        client.computerName = longNames ? LongName(c, -1, settings.nameBytes) : "lab-pc";
        client.applicationName = longNames ? LongName(c, -2, settings.nameBytes) : "plenvar-tap";
        for (size_t t = 0; t < std::size(kTypes); ++t) {
            router::StreamStatistics stream;
            stream.typeName = kTypes[t];
            const int names = longNames ? settings.objects / static_cast<int>(std::size(kTypes)) : 4;
            for (int o = 0; o < names; ++o) {
                stream.objects.push_back(longNames ? LongName(c, o, settings.nameBytes)
                                                   : std::string("CSC") + std::to_string(o + 1));
            }
            stream.recordsSent = records;
            stream.bytesSent = records * 1044;
            stream.writes = records / 4;
            client.streams.push_back(std::move(stream));
        }
        sample.clients.push_back(std::move(client));
    }
    return sample;
}

// Peak resident memory of this process in KiB (0 where /proc is missing).
long PeakResidentKiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return 0;
}

struct Spread {
    double median = 0, low = 0, high = 0;
};

Spread Summarise(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values.front(), values.back()};
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void Run(const Settings& settings, bool longNames, const std::string& path) {
    const router::RouterSample base = MakeSample(settings, longNames, 0, 0);
    router::RouterStatistics statistics;
    statistics.Update(base);
    std::vector<double> copy, update, json, table, write, total;
    size_t jsonBytes = 0, tableBytes = 0;
    for (int round = 1; round <= settings.rounds; ++round) {
        router::RouterSample next = base;  // the router copies its sample out too
        const auto t0 = Clock::now();
        router::RouterSample taken = next;
        taken.monotonicSeconds = round;
        taken.upstreamRecords = 1000u * round;
        const auto t1 = Clock::now();
        const router::RouterReport report = statistics.Update(taken);
        const auto t2 = Clock::now();
        const std::string document = router::FormatStatsJson(report);
        const auto t3 = Clock::now();
        const std::string text = router::FormatStatsTable(report);
        const auto t4 = Clock::now();
        std::string error;
        if (!router::ReplaceFileContents(path, document, error)) {
            std::fprintf(stderr, "bench_stats: %s\n", error.c_str());
        }
        const auto t5 = Clock::now();
        copy.push_back(Ms(t1 - t0));
        update.push_back(Ms(t2 - t1));
        json.push_back(Ms(t3 - t2));
        table.push_back(Ms(t4 - t3));
        write.push_back(Ms(t5 - t4));
        total.push_back(Ms(t5 - t0));
        jsonBytes = document.size();
        tableBytes = text.size();
    }
    const auto show = [](const char* step, const std::vector<double>& values) {
        const Spread s = Summarise(values);
        std::printf("  %-22s %9.2f ms [%.2f-%.2f]\n", step, s.median, s.low, s.high);
    };
    std::printf("%s: %d clients, %s\n", longNames ? "long names" : "honest (floor)", settings.clients,
                longNames ? (std::to_string(settings.objects) + " objects of " + std::to_string(settings.nameBytes) +
                             " bytes per client, control characters in every name")
                                .c_str()
                          : "4 short names per stream");
    show("copy of the sample", copy);
    show("rates (Update)", update);
    show("JSON", json);
    show("table", table);
    show("file rewrite", write);
    show("report in all", total);
    std::printf("  JSON document %zu bytes, table %zu bytes, peak resident memory %ld KiB\n", jsonBytes, tableBytes,
                PeakResidentKiB());
}

}  // namespace

int main(int argc, char** argv) {
    Settings settings;
    CLI::App app{"bench_stats: what one statistics report (rates, JSON, table, file rewrite) costs the router"};
    app.add_option("--clients", settings.clients, "Client sessions in the sample")
        ->check(CLI::Range(1, 4096))
        ->capture_default_str();
    app.add_option("--objects", settings.objects, "Object names per client in the long-name workload")
        ->check(CLI::Range(6, 1000000))
        ->capture_default_str();
    app.add_option("--name-bytes", settings.nameBytes, "Bytes per name in the long-name workload")
        ->check(CLI::Range(16, 1024 * 1024))
        ->capture_default_str();
    app.add_option("--rounds", settings.rounds, "Reports per workload")
        ->check(CLI::Range(1, 1000))
        ->capture_default_str();
    CLI11_PARSE(app, argc, argv);

    const std::string name = "bench_stats_" + std::to_string(platform::ProcessId()) + ".json";
    const std::string path = (std::filesystem::temp_directory_path() / name).string();
    std::printf("median [min-max] of %d reports per step\n", settings.rounds);
    Run(settings, false, path);
    Run(settings, true, path);
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    return 0;
}
