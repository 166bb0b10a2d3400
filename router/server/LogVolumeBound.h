#pragma once
// How much of the server log one client can cause. Every line belongs to a
// source (its prefix: "Node ID: 1001" for a client's server, "Unknown ID"
// for the front, none for the router itself) and to a kind (its text with
// every run of digits taken as one, so lines that differ only in numbers
// or addresses are one kind). Two bounds, for every level:
//
// - at most linesPerKind lines of one kind of one source in each second;
// - at most bytesPerSecond log bytes per source, with bursts of up to
//   burstSeconds of that (a client's set-up writes a few hundred lines at
//   once).
//
// Lines past a bound are counted, not written; summary lines say how many
// were left out: one per kind and second that had any, charged to its
// source like any line, and one per source and second whose ceiling was
// reached (this one always written, so a source costs at most its ceiling
// and one short line a second). What is tracked is bounded too.
//
// Not thread-safe: the log calls it under its own lock.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace router {

class LogVolumeBound {
public:
    using Clock = std::chrono::steady_clock;

    struct Limits {
        int linesPerKind = 20;              // per second; 0: no bound
        size_t bytesPerSecond = 16 * 1024;  // per source; 0: no bound
        double burstSeconds = 4;
    };
    struct Summary {
        int32_t level;
        std::string text;
    };

    static constexpr size_t kMaxKinds = 4096;
    static constexpr size_t kMaxSources = 8192;

    void SetLimits(const Limits& limits);
    Limits GetLimits() const { return mLimits; }
    // Forgets every count (a new file).
    void Reset();

    // True when the line may be written now (and charges it); false when
    // it is left out (and counts it). `text` is the line's message as
    // written, `lineBytes` the whole line with its end.
    bool Admit(int32_t level, const std::string& text, size_t lineBytes, Clock::time_point now);

    // The summary lines due, once the current second has passed (or at once
    // when `all`); a new second starts.
    std::vector<Summary> TakeSummaries(Clock::time_point now, bool all);

    // "Node ID: 1001 - x" -> "Node ID: 1001"; "Unknown ID - x" -> "Unknown ID"; else "".
    static std::string SourceOf(const std::string& text);
    // Every run of digits as one '#'.
    static std::string KindOf(const std::string& text);

    // Bytes the log adds to a message: the tag, the time stamp, " - " and
    // the line end.
    static constexpr size_t kLineOverhead = 18 + 13 + 3 + 1;

private:
    // Counts of one kind in the current second.
    struct Kind {
        int32_t level = 0;
        int count = 0;
        uint64_t leftOut = 0;
        bool allSame = true;  // every line left out had the first one's text
        std::string source;
        std::string first;
    };
    struct Source {
        double tokens = 0;
        Clock::time_point refilled;
        uint64_t leftOut = 0;  // since its last summary
        int32_t level = 4;     // the most severe level left out
    };

    Source& SourceState(const std::string& source, Clock::time_point now);
    bool Charge(Source& source, size_t bytes, Clock::time_point now);
    bool AdmitKind(int32_t level, const std::string& source, const std::string& text);
    static void LeaveOut(Source& source, int32_t level, uint64_t lines);
    void SummariseKinds(Clock::time_point now, std::vector<Summary>& out);
    void SummariseSources(Clock::time_point now, std::vector<Summary>& out);
    double Capacity() const;

    Limits mLimits;
    std::unordered_map<std::string, Kind> mKinds;
    std::unordered_map<std::string, Source> mSources;
    Clock::time_point mSecondStart;
};

}  // namespace router
