#pragma once
// Turns the router's counters into figures per second: each Update takes a
// new sample and compares it with the one before (the first gives zero
// rates). One owner thread at a time.
//
// A report is what operators see (table, JSON, window), so it is bounded
// whatever clients send: every text a client chose is escaped and cut
// (kMaxShownBytes), a stream lists at most kMaxObjectsListed objects and a
// client at most kMaxStreamsListed streams, each with a count of the rest.

#include "RouterCore.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace router {

struct StreamReport {
    std::string type;
    std::vector<std::string> objects;
    size_t objectsLeftOut = 0;  // open objects beyond those listed
    uint64_t recordsSent = 0;
    uint64_t bytesSent = 0;
    double recordsPerSecond = 0;
    double bytesPerSecond = 0;
    double writesPerSecond = 0;
    size_t queueBytes = 0;
    size_t queueHighWater = 0;
    std::string closed;  // empty while open; "overflow", "stall" or "error"
};

struct RecorderReport {
    std::string folder;
    RecorderState state = RecorderState::Waiting;
    std::string stopReason;  // empty unless it stopped early
    uint64_t recordsWritten = 0;
    uint64_t bytesWritten = 0;
};

struct ClientReport {
    std::string node;  // the router's name for the session, e.g. "Node 1001"
    std::string address;
    std::string computer;
    std::string application;  // without the quotes the client may send
    double connectedSeconds = 0;
    std::vector<StreamReport> streams;
    size_t streamsLeftOut = 0;  // data streams beyond those listed
    std::optional<RecorderReport> recorder;  // the recorder's row only

    double RecordsPerSecond() const;
    double BytesPerSecond() const;
};

struct RouterReport {
    double unixTime = 0;
    std::string upstreamHost;
    bool upstreamConnected = false;
    uint64_t upstreamRecords = 0;
    uint64_t upstreamBytes = 0;
    double upstreamRecordsPerSecond = 0;
    double upstreamBytesPerSecond = 0;
    uint64_t streamsClosed = 0;
    std::vector<ClientReport> clients;  // the recorder's row too

    // The clients and their data streams, without the recorder.
    size_t ClientCount() const;
    size_t StreamCount() const;
};

class RouterStatistics {
public:
    static constexpr size_t kMaxShownBytes = 64;
    static constexpr size_t kMaxObjectsListed = 64;
    static constexpr size_t kMaxStreamsListed = 12;
    // The recorder's folder and stop reason (which may name objects).
    static constexpr size_t kMaxRecorderTextBytes = 256;

    // A text as a report holds it: control characters (C1 included) as
    // \xNN, cut after kMaxShownBytes with a note of the bytes left out.
    static std::string Shown(const std::string& text);

    RouterReport Update(const RouterSample& sample);

private:
    struct StreamTotals {
        uint64_t records = 0;
        uint64_t bytes = 0;
        uint64_t writes = 0;
    };
    static std::string StreamKey(const ClientStatistics& client, size_t index);
    static RecorderReport ReportRecorder(const RecorderStatistics& recorder);
    StreamReport ReportStream(const StreamStatistics& stream, const std::string& key, double seconds,
                              std::map<std::string, StreamTotals>& next) const;

    bool mHavePrevious = false;
    RouterSample mPrevious;
    std::map<std::string, StreamTotals> mPreviousStreams;
};

}  // namespace router
