#pragma once
// Receives the records of all six types on the library's threads and either
// prints one line per record or counts them per object for rate lines.

#include "LiveLines.h"

#include <Plenvar/PlenvarClient.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace tap {

class RecordSink {
public:
    enum class Mode { Print, Rate };

    // limit: records to take before ignoring the rest (0: no limit). Notes
    // (Note) go to err. inPlace (a terminal): each rate table overwrites the
    // one before.
    RecordSink(Mode mode, uint64_t limit, std::FILE* out, std::FILE* err, bool inPlace);
    RecordSink(const RecordSink&) = delete;
    RecordSink& operator=(const RecordSink&) = delete;

    // Points the client's record and stream event callbacks at this sink,
    // which must outlive the client's streams.
    void Register(Plenvar::PlenvarClient& client);
    // A line of its own on err (a rate table redrawn in place starts anew
    // below it).
    void Note(const std::string& line);

    // Records arriving from now on are ignored.
    void Stop();
    bool LimitReached() const { return mLimit != 0 && mTotal.load() >= mLimit; }
    uint64_t Total() const { return mTotal.load(); }

    // Rate mode: the table of each object's records per second since the
    // previous call; objects listed in `objects` appear even without records.
    void PrintRates(double intervalSeconds, double sinceStartSeconds, const std::vector<std::wstring>& objects);

private:
    static void OnRecords(void* context, int32_t recordType, const void* records, int32_t numRecords,
                          const wchar_t* objectName, int32_t objectIndex);
    static void OnStreamEvent(void* context, const wchar_t* typeName, int event, const wchar_t* reason);
    template <class Record>
    void TakeAll(const void* records, int32_t numRecords, const wchar_t* objectName);
    template <class Record>
    void Take(const Record& record, const wchar_t* objectName);

    const Mode mMode;
    const uint64_t mLimit;
    std::FILE* const mOut;
    std::FILE* const mErr;
    std::atomic<uint64_t> mTotal{0};
    std::atomic<bool> mStopped{false};
    std::mutex mLock;  // output and the per-object counts
    struct Counts {
        std::string type;
        uint64_t records = 0;  // since the last table
        uint64_t bytes = 0;
        uint64_t total = 0;
    };
    std::map<std::wstring, Counts> mCounts;
    tools::LiveLines mLive;
};

}  // namespace tap
