#pragma once
// Settings and hook types shared by the router's server classes.

#include "AddressRanges.h"

#include "relay/Sink.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace router {

// Totals over the life of a server list, counted by its streams.
struct RelayTotals {
    // Data streams closed because their client fell behind, stalled or
    // failed (not those a client closed itself).
    std::atomic<uint64_t> streamsClosed{0};
};

// Time-outs that keep one misbehaving client from holding the router up.
struct ServerOptions {
    int idleTimeoutMs = 5000;      // front server: a connection silent this long is ended
    int connectTimeoutMs = 3000;   // connecting a client's data stream
    int sendTimeoutMs = 2000;      // a client's data stream that takes no bytes this long is closed
    int monitorIntervalMs = 500;   // pause between passes over the per-client servers
    int awaitingTimeoutMs = 5000;  // a handed-out port nobody connects to this long is reclaimed
    // What one client may have waiting to be sent, across all of its data
    // streams: this many bytes or this many seconds of its data, whichever
    // is larger. A stream whose batch does not fit is closed.
    size_t queueBytes = 8 * 1024 * 1024;
    double queueSeconds = 2.0;
    // Connections the front serves at once, in all and per client address;
    // past either, the oldest of them gives way to the newcomer.
    int maxFrontConnections = 64;
    int maxFrontConnectionsPerAddress = 8;
    // Per-client servers (sessions) one client address may hold, and in all.
    int maxSessionsPerAddress = 64;
    int maxSessions = 256;
    // Hand-outs one client address may hold that no client has connected to
    // yet; past it, the address's oldest unused one gives way to its
    // newcomer (0: a sixteenth of maxSessions, at least 2; see
    // UnusedHandOutsPerAddress).
    int maxUnusedHandOutsPerAddress = 0;
    // Data ports one session may have asked for and not given back.
    int maxPendingPorts = 12;
    // Command bodies on per-client servers and on the front (whose commands
    // are short), and object names in stream commands.
    int32_t maxCommandBytes = 1024 * 1024;
    int32_t maxFrontCommandBytes = 4096;
    size_t maxNameBytes = 1024;
    // The address the servers listen on (host byte order; 0: every
    // interface), and the client addresses they serve (empty: any).
    uint32_t bindAddress = 0;
    AddressRanges allowedClients;
    // Objects one data stream may have open.
    size_t maxObjectsPerStream = 4096;
    // Loops that write the clients' data streams (0: one per core, at most 4).
    int writerLoops = 0;
    // Where the streams count what they did; the server list makes one
    // when none is given.
    std::shared_ptr<RelayTotals> totals;
};

// The share of unused hand-outs one client address may hold.
inline int UnusedHandOutsPerAddress(const ServerOptions& options) {
    constexpr int kFewest = 2;
    return options.maxUnusedHandOutsPerAddress > 0 ? options.maxUnusedHandOutsPerAddress
                                                   : std::max(kFewest, options.maxSessions / 16);
}

// What one data stream to a client has carried; see NodeConnectionServer.
struct StreamStatistics {
    std::string typeName;
    std::vector<std::string> objects;
    uint64_t recordsSent = 0;
    uint64_t bytesSent = 0;
    uint64_t bytesQueued = 0;  // taken from the relay, sent or not
    uint64_t writes = 0;
    size_t queueBytes = 0;
    size_t queueHighWater = 0;
    // Empty while open; "overflow", "stall" or "error" once closed for that.
    std::string closed;
    // Records of its objects not delivered since it was closed for that.
    uint64_t recordsMissed = 0;
};

// A sink's counters as a statistics row (without its objects).
inline StreamStatistics StreamStatisticsOf(const std::string& typeName, const relay::SinkCounters& counters) {
    StreamStatistics statistics;
    statistics.typeName = typeName;
    statistics.recordsSent = counters.recordsSent;
    statistics.bytesSent = counters.bytesSent;
    statistics.bytesQueued = counters.bytesQueued;
    statistics.writes = counters.writes;
    statistics.queueBytes = counters.queueBytes;
    statistics.queueHighWater = counters.queueHighWater;
    statistics.closed = relay::CloseReasonText(counters.closed);
    statistics.recordsMissed = counters.recordsMissed;
    return statistics;
}

// How the router's recorder stands.
enum class RecorderState {
    Waiting,    // for the upstream link, to learn what to record
    Recording,
    Closed,     // in order
    Stopped,    // early: the disk is full, failed or cannot keep up
};

// What the router's recorder adds to its row: where it records and how far
// it got.
struct RecorderStatistics {
    std::string folder;
    RecorderState state = RecorderState::Waiting;
    std::string stopReason;   // why it stopped early
    uint64_t recordsWritten = 0;  // in its files
    uint64_t bytesWritten = 0;
};

// One client of the router with its data streams.
struct ClientStatistics {
    std::string nodeName;
    std::string address;
    std::string computerName;
    std::string applicationName;
    std::string connectionStatus;
    double connectedSeconds = 0;
    std::vector<StreamStatistics> streams;
    // The recorder's row only.
    std::optional<RecorderStatistics> recorder;
};

// Shows an error text to the user (a modal box where there is a window).
using MessageNotifier = std::function<void(const std::string& text)>;

}  // namespace router
