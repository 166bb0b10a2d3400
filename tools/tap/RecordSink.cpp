/*
 * Turns the records the library delivers into output. OnRecords, called on library threads, maps
 * the numeric record type to a record struct, and TakeAll hands each record to Take. Under mLock,
 * Take either prints a line built from TypeName and Summary or, in rate mode, adds to the object's
 * Counts. PrintRates, called from the main loop, drains those interval counts into a
 * FormatRateTable shown through mLive, and Note writes stream events to err. mTotal and mStopped
 * are also read without the lock to decide when to stop.
 */
#include "RecordSink.h"

#include "RateTable.h"

#include "TapText.h"

#include "platform/System.h"

#include <algorithm>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace tap {

namespace {

// The records are packed, so their arrays are copied out before use.
int Peak(const int16_t* samples, size_t count) {
    // Takes the absolute value as int, so a sample of -32768 yields 32768 without overflowing
    // int16_t.
    int peak = 0;
    for (size_t i = 0; i < count; ++i) {
        peak = std::max(peak, std::abs(static_cast<int>(samples[i])));
    }
    return peak;
}

template <class Spike>
std::string SpikeSummary(const Spike& r) {
    // The element count comes from the array's own size, so each spike type gets its own sample
    // count.
    int16_t samples[sizeof r.samples / sizeof(int16_t)];
    std::memcpy(samples, r.samples, sizeof samples);
    return Format("cell=%u peak=%d", static_cast<unsigned>(r.cellNumber), Peak(samples, std::size(samples)));
}

std::string Summary(const Plenvar::SERec& r) { return SpikeSummary(r); }
std::string Summary(const Plenvar::STRec& r) { return SpikeSummary(r); }
std::string Summary(const Plenvar::TTRec& r) { return SpikeSummary(r); }

std::string Summary(const Plenvar::CRRec& r) {
    int16_t samples[512];
    std::memcpy(samples, r.samples, sizeof samples);
    // validSamples is capped at the 512 samples copied. The searched range is at least one sample,
    // so with validSamples 0 the min and max are both the first sample while samples=0 is printed.
    unsigned valid = std::min<unsigned>(r.validSamples, 512);
    auto [low, high] = std::minmax_element(samples, samples + std::max(valid, 1u));
    return Format("freq=%u samples=%u min=%d max=%d", static_cast<unsigned>(r.sampleFrequency), valid,
                  static_cast<int>(*low), static_cast<int>(*high));
}

std::string Summary(const Plenvar::EventRec& r) {
    std::string text;
    // Stops at the first NUL or at the array's end; bytes outside printable ASCII become '?'.
    for (size_t i = 0; i < sizeof r.text && r.text[i] != '\0'; ++i) {
        unsigned char c = static_cast<unsigned char>(r.text[i]);
        text += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
    }
    return Format("id=%d ttl=0x%04x text=\"%s\"", static_cast<int>(r.eventId), static_cast<unsigned>(r.ttl),
                  text.c_str());
}

std::string Summary(const Plenvar::VideoRec& r) {
    return Format("x=%d y=%d angle=%d", static_cast<int>(r.x), static_cast<int>(r.y), static_cast<int>(r.angle));
}

const char* TypeName(const Plenvar::SERec&) { return "SEScAcqEnt"; }
const char* TypeName(const Plenvar::STRec&) { return "STScAcqEnt"; }
const char* TypeName(const Plenvar::TTRec&) { return "TTScAcqEnt"; }
const char* TypeName(const Plenvar::CRRec&) { return "CscAcqEnt"; }
const char* TypeName(const Plenvar::EventRec&) { return "EventAcqEnt"; }
const char* TypeName(const Plenvar::VideoRec&) { return "VTAcqEnt"; }

}  // namespace

RecordSink::RecordSink(Mode mode, uint64_t limit, std::FILE* out, std::FILE* err, bool inPlace)
    : mMode(mode), mLimit(limit), mOut(out), mErr(err), mLive(out, inPlace) {}

void RecordSink::Register(Plenvar::PlenvarClient& client) {
    client.SetRecordCallback(&OnRecords, this);
    client.SetStreamEventCallback(&OnStreamEvent, this);
}

void RecordSink::Note(const std::string& line) {
    std::lock_guard<std::mutex> guard(mLock);
    std::fprintf(mErr, "%s\n", line.c_str());
    std::fflush(mErr);
    mLive.StartAnew();
}

// On the library's own thread: one line per event, with the local time.
void RecordSink::OnStreamEvent(void* context, const wchar_t* typeName, int event, const wchar_t* reason) {
    static_cast<RecordSink*>(context)->Note(tools::StreamEventLine("plenvar-tap", typeName, event, reason));
}

void RecordSink::Stop() { mStopped = true; }

void RecordSink::OnRecords(void* context, int32_t recordType, const void* records, int32_t numRecords,
                           const wchar_t* objectName, int32_t /*objectIndex*/) {
    auto* sink = static_cast<RecordSink*>(context);
    // A null object name becomes the empty string, so it can key mCounts and be narrowed.
    const wchar_t* name = objectName != nullptr ? objectName : L"";
    switch (recordType) {
    case 0:
        return sink->TakeAll<Plenvar::SERec>(records, numRecords, name);
    case 1:
        return sink->TakeAll<Plenvar::STRec>(records, numRecords, name);
    case 2:
        return sink->TakeAll<Plenvar::TTRec>(records, numRecords, name);
    case 3:
        return sink->TakeAll<Plenvar::CRRec>(records, numRecords, name);
    case 4:
        return sink->TakeAll<Plenvar::EventRec>(records, numRecords, name);
    case 5:
        return sink->TakeAll<Plenvar::VideoRec>(records, numRecords, name);
    // Any other record type is dropped without being counted.
    default:
        return;
    }
}

template <class Record>
void RecordSink::TakeAll(const void* records, int32_t numRecords, const wchar_t* objectName) {
    // Reads the buffer as numRecords consecutive Records; a count of zero or less takes none.
    const auto* first = static_cast<const Record*>(records);
    for (int32_t i = 0; i < numRecords; ++i) {
        Take(first[i], objectName);
    }
}

template <class Record>
void RecordSink::Take(const Record& record, const wchar_t* objectName) {
    // The lock serializes all library threads, so the limit check and the increment of mTotal
    // happen together and the total stops at exactly the limit.
    std::lock_guard<std::mutex> guard(mLock);
    if (mStopped || LimitReached()) {
        return;
    }
    ++mTotal;
    if (mMode == Mode::Rate) {
        Counts& counts = mCounts[objectName];
        if (counts.type.empty()) {
            // An object's type is taken from the first record it sends.
            counts.type = TypeName(record);
        }
        ++counts.records;
        counts.bytes += sizeof(Record);
        ++counts.total;
        return;
    }
    // Copied into a uint64_t so the argument matches PRIu64.
    uint64_t timestamp = record.timestamp;
    std::fprintf(mOut, "%s %s %" PRIu64 " %s\n", TypeName(record), Narrow(objectName).c_str(), timestamp,
                 Summary(record).c_str());
    // Flushed after each record, so every line appears at once even when out is a pipe.
    std::fflush(mOut);
}

void RecordSink::PrintRates(double intervalSeconds, double sinceStartSeconds,
                            const std::vector<std::wstring>& objects) {
    std::lock_guard<std::mutex> guard(mLock);
    // The given objects in their order, then any other object that sent.
    std::vector<std::wstring> order = objects;
    for (const auto& entry : mCounts) {
        if (std::find(objects.begin(), objects.end(), entry.first) == objects.end()) {
            order.push_back(entry.first);
        }
    }
    std::vector<ObjectCount> counts;
    for (const auto& name : order) {
        // operator[] creates an entry for a listed object that sent nothing, which gives a row
        // with an empty type and zero rates. Only the interval counts are reset; total keeps
        // growing.
        Counts& count = mCounts[name];
        counts.push_back({Narrow(name), count.type, count.records, count.bytes, count.total});
        count.records = 0;
        count.bytes = 0;
    }
    mLive.Show(FormatRateTable(counts, intervalSeconds, sinceStartSeconds));
}

}  // namespace tap
