/*
 * Runs the periodic statistics reporting on its own thread. The constructor starts a jthread whose
 * Run takes a base sample, then waits on a condition variable until the next slot of a fixed
 * schedule or a stop request. It reports, and then computes the next slot. Each Report turns a
 * fresh core sample into a report, writes the table to the configured stream and swaps in a new
 * JSON file through ReplaceFileContents. Stop wakes the wait, which leads to one final report
 * before the thread returns.
 */
#include "StatsReporter.h"

#include "RouterCore.h"
#include "StatsFormat.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <system_error>

namespace router {

bool ReplaceFileContents(const std::string& path, const std::string& contents, std::string& error) {
    // The temporary sits beside the target, so the rename below stays on one filesystem. A
    // leftover .tmp from an earlier failure is simply truncated.
    const std::string temporary = path + ".tmp";
    {
        // Scoped so that the stream is closed before the rename below.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << contents;
        out.flush();
        // Checked after the flush, so a failed open and a short write both end up here.
        if (!out) {
            error = "cannot write " + temporary;
            return false;
        }
    }
    std::error_code code;
    std::filesystem::rename(temporary, path, code);
    if (code) {
        error = "cannot replace " + path + ": " + code.message();
        // The same error code only keeps remove from throwing; the message to report was already
        // taken.
        std::filesystem::remove(temporary, code);
        return false;
    }
    return true;
}

StatsReporter::StatsReporter(const RouterCore& core, Settings settings)
    : mCore(core), mSettings(std::move(settings)), mThread([this](std::stop_token stop) { Run(stop); }) {}

StatsReporter::~StatsReporter() { Stop(); }

void StatsReporter::Stop() {
    mThread.request_stop();
    if (mThread.joinable()) {
        mThread.join();
    }
}

StatsReporter::Clock::time_point StatsReporter::NextReportTime(Clock::time_point due, Clock::duration interval,
                                                               Clock::time_point now) {
    // A zero or negative interval would divide by zero below, so the next report is due at once
    // instead.
    if (interval <= Clock::duration::zero()) {
        return now;
    }
    const Clock::time_point next = due + interval;
    if (next > now) {
        return next;
    }
    // Skips the overrun slots. For example, with due 0, interval 1000 and now 3500: next is 1000,
    // (2500 / 1000 + 1) * 1000 is 3000, so the result is 4000.
    return next + ((now - next) / interval + 1) * interval;
}

void StatsReporter::Run(std::stop_token stop) {
    // The first sample only sets the base for the rates.
    mStatistics.Update(mCore.TakeSample());
    Clock::time_point due = Clock::now() + mSettings.interval;
    std::unique_lock lock(mLock);
    for (;;) {
        // Returns true only on a stop request. A timeout returns false and still reports, so a
        // stop also gets one last report.
        const bool stopping = mWake.wait_until(lock, stop, due, [&stop] { return stop.stop_requested(); });
        lock.unlock();
        Report();
        lock.lock();
        if (stopping) {
            return;
        }
        due = NextReportTime(due, mSettings.interval, Clock::now());
    }
}

void StatsReporter::Report() {
    const RouterReport report = mStatistics.Update(mCore.TakeSample());
    if (mSettings.table != nullptr) {
        const std::string table = FormatStatsTable(report) + "\n";
        std::fwrite(table.data(), 1, table.size(), mSettings.table);
        std::fflush(mSettings.table);
    }
    if (mSettings.jsonPath.empty()) {
        return;
    }
    std::string error;
    if (!ReplaceFileContents(mSettings.jsonPath, FormatStatsJson(report), error)) {
        // Said once, not every interval; the next success clears it.
        if (!mJsonErrorShown) {
            std::cerr << "Router: --stats-json: " << error << std::endl;
        }
        mJsonErrorShown = true;
        return;
    }
    mJsonErrorShown = false;
}

}  // namespace router
