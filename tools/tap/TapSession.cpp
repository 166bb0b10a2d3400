/*
 * Runs one plenvar-tap session in order: create the client, register the sink, connect, fetch the
 * objects, list and/or open and receive, then close and disconnect. Receive is a polling loop on
 * the main thread while records arrive in mSink on the library's threads. The sink's limit, a stop
 * request, the deadline or a lost link ends it.
 */
#include "TapSession.h"

#include "TapText.h"

#include "platform/StopRequest.h"
#include "platform/System.h"

#include <chrono>

namespace tap {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kPollInterval = std::chrono::milliseconds(50);
constexpr auto kRateInterval = std::chrono::seconds(1);

bool IsTerminal(std::FILE* out) { return platform::IsTerminal(out); }

}  // namespace

// mOutIsTerminal is initialized before mSink, the order they are declared in, so the sink gets its
// value.
TapSession::TapSession(TapOptions options, std::FILE* out, std::FILE* err)
    : mOptions(std::move(options)),
      mOut(out),
      mErr(err),
      mOutIsTerminal(IsTerminal(out)),
      mSink(mOptions.rate ? RecordSink::Mode::Rate : RecordSink::Mode::Print, mOptions.count, out, err,
            mOutIsTerminal),
      mClient("plenvar-tap", err) {}

TapSession::~TapSession() = default;

int TapSession::Run() {
    if (!mClient.Create(mOptions.logFile)) {
        return 1;
    }
    // Registered before connecting, so the callbacks are in place before any stream is opened.
    mSink.Register(mClient.Client());
    if (!mClient.Connect(mOptions.host, mOptions.router)) {
        return 1;
    }
    int status = 0;
    if (!mClient.FetchObjects()) {
        status = 1;
    } else {
        if (mOptions.list) {
            PrintObjects();
        }
        if (mOptions.OpensAnything()) {
            if (OpenRequested()) {
                Receive();
            } else {
                status = 1;
            }
        }
    }
    CloseAndDisconnect();
    return status;
}

void TapSession::PrintObjects() {
    std::wstring application = mClient.Client().GetServerApplicationName();
    application.erase(0, application.find_first_not_of(L' '));
    const auto& objects = mClient.Objects();
    std::fprintf(mOut, "%s (%s): %zu objects\n", Narrow(application).c_str(),
                 Narrow(mClient.Client().GetServerIPAddress()).c_str(), objects.size());
    for (size_t i = 0; i < objects.size(); ++i) {
        std::fprintf(mOut, "%s %s\n", Narrow(objects[i]).c_str(), Narrow(mClient.Types()[i]).c_str());
    }
    std::fflush(mOut);
}

bool TapSession::OpenRequested() {
    std::vector<std::wstring> wanted;
    return mClient.Resolve(mOptions, wanted) && mClient.Open(wanted);
}

void TapSession::Receive() {
    const auto start = Clock::now();
    const auto deadline =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(mOptions.seconds));
    auto lastRate = start;
    while (!mSink.LimitReached()) {
        if (platform::WaitForStopRequest(kPollInterval)) {
            break;
        }
        auto now = Clock::now();
        // A seconds value of 0 or less means no deadline.
        if (mOptions.seconds > 0 && now >= deadline) {
            break;
        }
        // The elapsed interval is measured rather than assumed: after 1.04 s the counts are
        // divided by 1.04.
        if (mOptions.rate && now - lastRate >= kRateInterval) {
            mSink.PrintRates(std::chrono::duration<double>(now - lastRate).count(),
                             std::chrono::duration<double>(now - start).count(), mClient.Opened());
            lastRate = now;
        }
        if (!mClient.LinkUp(now)) {
            break;
        }
    }
    // Records that arrive after the loop, while the streams are still open, are ignored.
    mSink.Stop();
}

void TapSession::CloseAndDisconnect() {
    // The sink is stopped before closing, so records delivered during the close are neither
    // printed nor counted.
    mSink.Stop();
    mClient.CloseAndDisconnect();
}

}  // namespace tap
