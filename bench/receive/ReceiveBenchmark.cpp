// bench_receive: how fast one CSC data stream of the client library hands
// records to the application, against a plain buffered read loop.
//
// Each round measures both, one after the other (the order alternates from
// round to round), fed by the same local sender that writes 1044-byte
// records back to back over loopback TCP:
//   - stream: the library's CSC stream, one callback per record;
//   - plain buffered loop: reads 256 KiB at a time, cuts whole records out
//     of the buffer and counts each one.
// It prints each round, then the median and spread (min-max) of the rounds
// and the ratio stream / plain buffered loop (target: at least 90 %).
//
//   bench_receive [--seconds S] [--rounds N] [--batch R]
//   bench_receive --help

#include "ClientLogFile.h"
#include "NodeConnectionClients.h"

#include "platform/Resolve.h"
#include "platform/Socket.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kRecordSize = sizeof(Plenvar::CRRec);
constexpr size_t kReadSize = 256 * 1024;
constexpr uint32_t kLoopback = 0x7f000001;
constexpr auto kWarmUp = std::chrono::milliseconds(300);

struct Settings {
    double seconds = 2.0;
    int rounds = 5;
    int batch = 16;  // records per sender write
};

std::atomic<unsigned long long> gRecords{0};

void CountRecord(void*, Plenvar::CRRec*, int count, const wchar_t*) {
    gRecords.fetch_add(static_cast<unsigned long long>(count), std::memory_order_relaxed);
}

int FreePort() {
    platform::Socket probe = platform::Socket::CreateTcp();
    sockaddr_in address{};
    if (!probe.Bind(kLoopback, 0) || !probe.LocalAddress(address)) {
        return -1;
    }
    return ntohs(address.sin_port);
}

// `count` valid CSC records of channel 0 (the stream's first object).
std::vector<unsigned char> RecordBlock(int count) {
    std::vector<unsigned char> block(kRecordSize * static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        Plenvar::CRRec record{};
        record.timestamp = static_cast<uint64_t>(i) * 16000;
        record.sampleFrequency = 32000;
        record.validSamples = 512;
        for (int s = 0; s < 512; ++s) {
            record.samples[s] = static_cast<int16_t>(s * 37 + i);
        }
        std::memcpy(block.data() + static_cast<size_t>(i) * kRecordSize, &record, kRecordSize);
    }
    return block;
}

// Connects to the receiver and writes records back to back until told to stop.
void SendRecords(int port, int batch, const std::atomic<bool>& stop) {
    platform::Socket socket = platform::Socket::CreateTcp();
    if (!socket.Connect(platform::MakeAddress(kLoopback, static_cast<uint16_t>(port)), 2000)) {
        std::fprintf(stderr, "sender: cannot connect to port %d\n", port);
        return;
    }
    const std::vector<unsigned char> block = RecordBlock(batch);
    while (!stop.load(std::memory_order_relaxed)) {
        for (size_t sent = 0; sent < block.size();) {
            const long n = socket.Send(block.data() + sent, block.size() - sent);
            if (n <= 0) {
                return;
            }
            sent += static_cast<size_t>(n);
        }
    }
}

// Records per second counted over `seconds`, after a warm-up.
double Measure(double seconds) {
    std::this_thread::sleep_for(kWarmUp);
    const unsigned long long before = gRecords.load();
    const Clock::time_point start = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const unsigned long long after = gRecords.load();
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    return static_cast<double>(after - before) / elapsed;
}

// Feeds `port` for the measurement, then stops the sender.
double FeedAndMeasure(int port, const Settings& settings, const std::function<void()>& stopReceiver) {
    gRecords = 0;
    std::atomic<bool> stop{false};
    std::thread sender(SendRecords, port, settings.batch, std::cref(stop));
    const double rate = Measure(settings.seconds);
    stop = true;
    stopReceiver();
    sender.join();
    return rate;
}

double RunStream(const Settings& settings) {
    Plenvar::ClientLogFile log;  // never opened: entries are dropped
    Plenvar::NodeConnectionClientCSC stream(&log);
    int context = 0;  // delivery needs a non-null context
    stream.UpdateObjectNames({L"CSC1"}, {L"CscAcqEnt"});
    stream.SetCallbackFunction(&CountRecord, &context);
    const int port = FreePort();
    if (port < 0 || !stream.InitServerStream(port)) {
        std::fprintf(stderr, "stream: cannot listen\n");
        return 0;
    }
    return FeedAndMeasure(port, settings, [&stream] { stream.CloseServerStream(); });
}

// Reads until the connection ends; one count per whole record, as the
// stream's one callback per record.
void ReadBuffered(platform::Socket& data) {
    std::vector<unsigned char> buffer(kReadSize);
    size_t held = 0;
    int context = 0;
    for (;;) {
        const long got = data.Recv(buffer.data() + held, buffer.size() - held);
        if (got <= 0) {
            return;
        }
        held += static_cast<size_t>(got);
        size_t offset = 0;
        for (; held - offset >= kRecordSize; offset += kRecordSize) {
            CountRecord(&context, reinterpret_cast<Plenvar::CRRec*>(buffer.data() + offset), 1, L"CSC1");
        }
        std::memmove(buffer.data(), buffer.data() + offset, held - offset);
        held -= offset;
    }
}

double RunPlainLoop(const Settings& settings) {
    platform::Socket listener = platform::Socket::CreateTcp();
    const int port = FreePort();
    if (port < 0 || !listener.Bind(kLoopback, static_cast<uint16_t>(port)) || !listener.Listen(2)) {
        std::fprintf(stderr, "plain loop: cannot listen\n");
        return 0;
    }
    std::thread reader([&listener] {
        platform::Socket data = listener.Accept();
        ReadBuffered(data);
    });
    const double rate = FeedAndMeasure(port, settings, [] {});
    listener.ShutdownBoth();  // in case the sender never connected
    reader.join();
    return rate;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// "median [min-max]" of the values (at least one), each printed with `format`.
std::string Spread(const std::vector<double>& values, const char* format) {
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    const std::string f = std::string(format) + " [" + format + "-" + format + "]";
    char text[96];
    std::snprintf(text, sizeof text, f.c_str(), Median(values), *low, *high);
    return text;
}

void PrintRound(int round, double plain, double stream) {
    std::printf("round %d: plain buffered loop %9.0f records/s, stream %9.0f records/s, stream / plain %5.1f %%\n",
                round, plain, stream, plain > 0 ? 100 * stream / plain : 0.0);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    Settings settings;
    CLI::App app{"bench_receive: one CSC stream of the client library against a plain buffered read loop"};
    app.add_option("--seconds", settings.seconds, "Seconds per measurement (after a 0.3 s warm-up)")
        ->capture_default_str()
        ->check(CLI::PositiveNumber);
    app.add_option("--rounds", settings.rounds, "Rounds, each measuring both")
        ->capture_default_str()
        ->check(CLI::PositiveNumber);
    app.add_option("--batch", settings.batch, "Records per sender write")
        ->capture_default_str()
        ->check(CLI::PositiveNumber);
    CLI11_PARSE(app, argc, argv);

    std::printf("CSC records of %zu bytes, %d per sender write, %.1f s per measurement, %d rounds\n", kRecordSize,
                settings.batch, settings.seconds, settings.rounds);
    std::vector<double> plains;
    std::vector<double> streams;
    std::vector<double> ratios;
    for (int round = 1; round <= settings.rounds; ++round) {
        double plain = 0;
        double stream = 0;
        if (round % 2 == 1) {
            plain = RunPlainLoop(settings);
            stream = RunStream(settings);
        } else {
            stream = RunStream(settings);
            plain = RunPlainLoop(settings);
        }
        PrintRound(round, plain, stream);
        plains.push_back(plain);
        streams.push_back(stream);
        ratios.push_back(plain > 0 ? 100 * stream / plain : 0.0);
    }
    std::printf("median [min-max] of %d rounds\n", settings.rounds);
    std::printf("  plain buffered loop  %s records/s\n", Spread(plains, "%.0f").c_str());
    std::printf("  stream               %s records/s\n", Spread(streams, "%.0f").c_str());
    std::printf("stream / plain buffered loop: %s %% (target >= 90 %%)\n", Spread(ratios, "%.1f").c_str());
    return 0;
}
