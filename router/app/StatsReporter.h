#pragma once
// Reports the router's statistics every interval without a window: a table
// on an output stream and/or a JSON file rewritten whole each time, and a
// last report when stopped.

#include "RouterStatistics.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

namespace router {

class RouterCore;

// Replaces `path` with `contents` so that a reader sees the old file or the
// new one, never a part (written beside it, then renamed over it).
bool ReplaceFileContents(const std::string& path, const std::string& contents, std::string& error);

class StatsReporter {
public:
    struct Settings {
        std::chrono::milliseconds interval{1000};
        std::FILE* table = nullptr;  // null: no table
        std::string jsonPath;        // empty: no file
    };

    // Starts reporting at once; core must outlive the reporter's Stop.
    StatsReporter(const RouterCore& core, Settings settings);
    // Stops if that has not been done yet.
    ~StatsReporter();
    StatsReporter(const StatsReporter&) = delete;
    StatsReporter& operator=(const StatsReporter&) = delete;

    // Writes the last report and ends the reporting thread. Idempotent.
    void Stop();

    using Clock = std::chrono::steady_clock;
    // Reports keep to one schedule, so the time a report takes does not
    // stretch the interval: the report after the one due at `due` is due at
    // the first later slot of that schedule after `now` (slots a long
    // report overran are skipped, not made up in a burst).
    static Clock::time_point NextReportTime(Clock::time_point due, Clock::duration interval, Clock::time_point now);

private:
    void Run(std::stop_token stop);
    void Report();

    const RouterCore& mCore;
    const Settings mSettings;
    RouterStatistics mStatistics;
    bool mJsonErrorShown = false;
    std::mutex mLock;
    std::condition_variable_any mWake;
    std::jthread mThread;
};

}  // namespace router
