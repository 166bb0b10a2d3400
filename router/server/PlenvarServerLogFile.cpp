/*
 * Keeps one log file that is written line by line under a mutex, each line with a level tag and
 * local time stamp and flushed at once. Each message first passes a volume bound that may withhold
 * it. Before every message the summaries the bound has ready are written, and at close all the
 * rest. Methods ending in Locked expect mLock held. ServerLog hands out the single process-wide
 * instance.
 */
#include "PlenvarServerLogFile.h"

#include "PrintableText.h"
#include "platform/System.h"

namespace router {

PlenvarServerLogFile::~PlenvarServerLogFile() {
    std::lock_guard<std::mutex> lock(mLock);
    if (mFile != nullptr) {
        std::fclose(mFile);
        mFile = nullptr;
    }
}

int32_t PlenvarServerLogFile::Open(const std::string& fileName) {
    std::lock_guard<std::mutex> lock(mLock);
    // Opening first closes any previous file with its summaries and closing line; "wb" truncates
    // the new file, and the bound is reset so its counts start afresh.
    CloseLocked();
    std::FILE* file = std::fopen(fileName.c_str(), "wb");
    if (file == nullptr) {
        return 0;
    }
    mFile = file;
    mFileName = fileName;
    mBound.Reset();
    WriteLineLocked("Kestova Base Log File Opened - File Name:  " + fileName);
    WriteLineLocked(TimeStamp());
    return 0;
}

void PlenvarServerLogFile::Close() {
    std::lock_guard<std::mutex> lock(mLock);
    CloseLocked();
}

void PlenvarServerLogFile::CloseLocked() {
    if (mFile == nullptr) {
        return;
    }
    WriteSummariesLocked(Clock::now(), true);
    WriteLineLocked("Log File Closed - End of File");
    std::fclose(mFile);
    mFile = nullptr;
    mFileName.clear();
}

void PlenvarServerLogFile::SetLimits(const LogVolumeBound::Limits& limits) {
    std::lock_guard<std::mutex> lock(mLock);
    mBound.SetLimits(limits);
}

void PlenvarServerLogFile::WriteMessage(int32_t level, const std::string& text) {
    // Empty text, or no open file, returns before any formatting or clock read.
    if (text.empty()) {
        return;
    }
    std::lock_guard<std::mutex> lock(mLock);
    if (mFile == nullptr) {
        return;  // nothing to format the line for
    }
    const std::string shown = Printable(text);
    const Clock::time_point now = Clock::now();
    WriteSummariesLocked(now, false);
    // Decided before the line is built: a flood costs no clock reads.
    if (!mBound.Admit(level, shown, shown.size() + LogVolumeBound::kLineOverhead, now)) {
        return;
    }
    WriteLineLocked(LevelTag(level) + TimeStamp() + " - " + shown);
}

std::string PlenvarServerLogFile::Printable(const std::string& text) {
    // Capped at kMaxText with control characters escaped, so a message stays within one line.
    return PrintableText(text, kMaxText, Escape::Controls);
}

void PlenvarServerLogFile::WriteSummariesLocked(Clock::time_point now, bool all) {
    // all is false while writing, giving only summaries due by now, and true at close, giving
    // every one still held.
    for (const LogVolumeBound::Summary& summary : mBound.TakeSummaries(now, all)) {
        WriteLineLocked(LevelTag(summary.level) + TimeStamp() + " - " + summary.text);
    }
}

void PlenvarServerLogFile::WriteLineLocked(const std::string& line) {
    if (mFile == nullptr) {
        return;
    }
    std::fwrite(line.data(), 1, line.size(), mFile);
    std::fputc('\n', mFile);
    // Flushed per line so every written line is already in the file if the process ends abruptly.
    std::fflush(mFile);
}

std::string PlenvarServerLogFile::FileName() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mFileName;
}

std::string PlenvarServerLogFile::LevelTag(int32_t level) {
    switch (level) {
    case FATAL:
        return "--**** FATAL **-- ";
    case ERROR:
        return "--*** ERROR ***-- ";
    case WARNING:
        return "--** WARNING **-- ";
    case NOTICE:
        return "--** NOTICE ***-- ";
    case DATA:
        return "--*   DATA   **-- ";
    default:
        return "--** UNKNOWN **-- ";
    }
}

std::string PlenvarServerLogFile::TimeStamp() {
    std::tm local{};
    int milliseconds = 0;
    if (!platform::LocalTimeNow(local, &milliseconds)) {
        // When local time cannot be read the stamp shows 00:00:00.000.
        return FormatTimeStamp(0, 0, 0, 0);
    }
    return FormatTimeStamp(local.tm_hour, local.tm_min, local.tm_sec, milliseconds);
}

std::string PlenvarServerLogFile::FormatTimeStamp(int hours, int minutes, int seconds, int milliseconds) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, " %02d:%02d:%02d.%03d", hours, minutes, seconds, milliseconds);
    return buffer;
}

PlenvarServerLogFile& ServerLog() {
    // Built on first call; at exit its destructor closes the file without the summaries and
    // closing line that Close writes.
    static PlenvarServerLogFile log;
    return log;
}

}  // namespace router
