#pragma once
// The client library's diagnostic log: one line per event, each with a
// severity tag and the local date and time, flushed as it is written.
//
// A server that sends garbage can make the library report the same fault
// for every record it receives, so WARNING, ERROR and FATAL entries that
// repeat are summed up: entries of one kind (same level, same text apart
// from the numbers in it) are written kShownRepeats times; further ones are
// only counted, and their count goes out in one line ("... repeated N more
// times: <the last one>") at most once per second per kind, before the next
// entry of any other kind, and when the log is closed. A kind that has not
// come for a second starts afresh. Notices and data entries are always
// written.
//
// Texts that come from outside (commands, replies, names) go into a message
// through Excerpt(), so that a line stays one short line whatever they hold.

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace Plenvar {

class ClientLogFile {
public:
    enum Level : unsigned int { FATAL = 0, ERROR = 1, WARNING = 2, NOTICE = 3, DATA = 4 };

    static constexpr int kShownRepeats = 3;
    static constexpr std::chrono::milliseconds kSummaryPeriod{1000};
    static constexpr size_t kExcerptLength = 256;

    ClientLogFile();
    virtual ~ClientLogFile();
    ClientLogFile(const ClientLogFile&) = delete;
    ClientLogFile& operator=(const ClientLogFile&) = delete;

    // 0 on success, -1 when the file cannot be created (the log stays closed).
    int OpenLog(const std::wstring& fileName);
    // 0 when a file was open and has been closed, -1 when none was open.
    int CloseLog();
    // 0 when the line was written or counted as a repeat, -1 when no file is open.
    int WriteEntry(unsigned int level, const std::wstring& message);
    // The text and a line end; 0, or -1 when no file is open.
    int WriteText(const std::wstring& text);

    std::wstring FileName() const;

    static std::wstring LevelTag(unsigned int level);
    // "(mm/dd/yyyy): 03/07/2012 At Time: 09:05:03", or empty when the local
    // time cannot be determined.
    static std::wstring FormatTimeStamp();

    // A text as it may appear inside a log line: control characters
    // (U+0000..U+001F, U+007F..U+009F) written as \xNN, and anything past
    // kExcerptLength characters replaced by "...[N more characters]".
    static std::wstring Excerpt(std::wstring_view text);
    // The same for one-byte-per-character text from the wire.
    static std::wstring Excerpt(std::string_view bytes);

private:
    using Clock = std::chrono::steady_clock;

    // One kind of repeating entry.
    struct Repeats {
        unsigned int level = 0;
        std::wstring kind;
        int shown = 0;
        long long suppressed = 0;
        std::wstring last;  // the last entry counted and not written
        Clock::time_point lastSeen;
        Clock::time_point nextSummary;
    };
    static constexpr size_t kTrackedKinds = 16;

    int WriteTextLocked(const std::wstring& text);
    int WriteLine(unsigned int level, const std::wstring& message);
    int WriteRepeatable(unsigned int level, const std::wstring& message);
    Repeats& FindOrAddKind(unsigned int level, std::wstring kind, Clock::time_point now, bool& added);
    void WriteSummary(Repeats& repeats, Clock::time_point now);
    void WriteAllSummaries(Clock::time_point now);

    std::wstring mName;
    std::wstring mFileName;
    std::FILE* mFile = nullptr;
    std::vector<Repeats> mRepeats;
    mutable std::recursive_mutex mLock;
};

}  // namespace Plenvar
