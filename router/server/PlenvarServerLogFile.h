#pragma once
// The router server's diagnostic log: one tagged, time-stamped line per
// event, flushed as written; lines of different threads never interleave.
//
// What clients send can reach the log, so a line is kept readable and
// short: control characters are written as \xNN and a text longer than
// kMaxText bytes is cut. An ERROR or WARNING line written more than
// kRepeatsPerSecond times in a second is counted instead, and one line
// says how many were left out.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <unordered_map>

namespace router {

class PlenvarServerLogFile {
public:
    enum Level : int32_t { FATAL = 0, ERROR = 1, WARNING = 2, NOTICE = 3, DATA = 4 };

    PlenvarServerLogFile() = default;
    // Closes the file without the closing line.
    virtual ~PlenvarServerLogFile();
    PlenvarServerLogFile(const PlenvarServerLogFile&) = delete;
    PlenvarServerLogFile& operator=(const PlenvarServerLogFile&) = delete;

    // Empties or creates the file; an open file is closed first. Always 0:
    // when the file cannot be created the log stays closed.
    virtual int32_t Open(const std::string& fileName);
    virtual void Close();

    static constexpr size_t kMaxText = 512;
    static constexpr int kRepeatsPerSecond = 10;

    void WriteMessage(int32_t level, const std::string& text);
    // The text as a line shows it: control characters escaped, cut to kMaxText.
    static std::string Printable(const std::string& text);
    std::string FileName() const;

    static std::string LevelTag(int32_t level);
    // " hh:mm:ss.mmm" of the local time now.
    static std::string TimeStamp();
    static std::string FormatTimeStamp(int hours, int minutes, int seconds, int milliseconds);

private:
    using Clock = std::chrono::steady_clock;
    struct Repeats {
        int32_t level = ERROR;
        Clock::time_point windowStart;
        int count = 0;
        uint64_t leftOut = 0;
    };

    void WriteLineLocked(const std::string& line);
    void CloseLocked();
    bool CountRepeatLocked(int32_t level, const std::string& text, Clock::time_point now);
    // Writes the counts of lines left out in windows that have ended (all
    // of them when `all`).
    void ReportRepeatsLocked(Clock::time_point now, bool all);

    std::unordered_map<std::string, Repeats> mRepeats;
    Clock::time_point mLastRepeatReport;
    std::FILE* mFile = nullptr;
    std::string mFileName;
    mutable std::mutex mLock;
};

// The program's one server log.
PlenvarServerLogFile& ServerLog();

}  // namespace router
