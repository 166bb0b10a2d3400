#pragma once
// Turns the router's counters into figures per second: each Update takes a
// new sample and compares it with the one before (the first gives zero
// rates). One owner thread at a time.

#include "RouterCore.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace router {

struct StreamReport {
    std::string type;
    std::vector<std::string> objects;
    uint64_t recordsSent = 0;
    uint64_t bytesSent = 0;
    double recordsPerSecond = 0;
    double bytesPerSecond = 0;
    double writesPerSecond = 0;
    size_t queueBytes = 0;
    size_t queueHighWater = 0;
    std::string closed;  // empty while open; "overflow", "stall" or "error"
};

struct ClientReport {
    std::string node;  // the router's name for the session, e.g. "Node 1001"
    std::string address;
    std::string computer;
    std::string application;  // without the quotes the client may send
    double connectedSeconds = 0;
    std::vector<StreamReport> streams;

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
    std::vector<ClientReport> clients;

    size_t StreamCount() const;
};

class RouterStatistics {
public:
    RouterReport Update(const RouterSample& sample);

private:
    struct StreamTotals {
        uint64_t records = 0;
        uint64_t bytes = 0;
        uint64_t writes = 0;
    };
    static std::string StreamKey(const ClientStatistics& client, size_t index);
    StreamReport ReportStream(const StreamStatistics& stream, const std::string& key, double seconds,
                              std::map<std::string, StreamTotals>& next) const;

    bool mHavePrevious = false;
    RouterSample mPrevious;
    std::map<std::string, StreamTotals> mPreviousStreams;
};

}  // namespace router
