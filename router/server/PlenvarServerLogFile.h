#pragma once
// The router server's diagnostic log: one tagged, time-stamped line per
// event, flushed as written; lines of different threads never interleave.
//
// What clients send can reach the log, so a line is kept readable and
// short: control characters are written as \xNN and a text longer than
// kMaxText bytes is cut. And what a client can make the log write is
// bounded (LogVolumeBound): lines of one kind and source past
// kRepeatsPerSecond in a second, or past the source's ceiling of bytes a
// second, are counted instead, and summary lines say how many were left
// out. A line that is written keeps its text.

#include "LogVolumeBound.h"

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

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
    static constexpr int kRepeatsPerSecond = LogVolumeBound::Limits{}.linesPerKind;

    // The bounds on what each source may write (defaults: LogVolumeBound).
    void SetLimits(const LogVolumeBound::Limits& limits);

    void WriteMessage(int32_t level, const std::string& text);
    // The text as a line shows it: control characters escaped, cut to kMaxText.
    static std::string Printable(const std::string& text);
    std::string FileName() const;

    static std::string LevelTag(int32_t level);
    // " hh:mm:ss.mmm" of the local time now.
    static std::string TimeStamp();
    static std::string FormatTimeStamp(int hours, int minutes, int seconds, int milliseconds);

private:
    using Clock = LogVolumeBound::Clock;

    void WriteLineLocked(const std::string& line);
    void CloseLocked();
    // Writes the summaries of lines left out once their second has passed
    // (all of them when `all`).
    void WriteSummariesLocked(Clock::time_point now, bool all);

    LogVolumeBound mBound;
    std::FILE* mFile = nullptr;
    std::string mFileName;
    mutable std::mutex mLock;
};

// The program's one server log.
PlenvarServerLogFile& ServerLog();

}  // namespace router
