#pragma once
// Where the relay hands records: a client's data stream, a recorder, a test's
// memory. A sink is registered with the subscription index for a record type
// (one sink may take several types) and receives the records of the objects
// its subscriber opened, in the order they came from upstream.

#include "relay/CloseReason.h"
#include "relay/SharedChunk.h"

#include "protocol/RecordTypes.h"

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace relay {

// Consecutive records of one type and one object: a slice of a shared chunk
// that every sink of the records is handed (none copies it to keep it).
struct RecordSlice {
    protocol::RecordType type;
    // The object's position in the upstream object list; -1 when the list
    // does not have it.
    int32_t object = -1;
    int32_t records = 0;
    ChunkSlice bytes;
    // The object's name when the list does not have it (valid during the
    // call only); empty otherwise.
    std::string_view name;
};

struct SinkCounters {
    uint64_t recordsSent = 0;
    uint64_t bytesSent = 0;
    uint64_t bytesQueued = 0;  // taken from the relay, sent or not
    uint64_t writes = 0;
    size_t queueBytes = 0;
    size_t queueHighWater = 0;
    CloseReason closed = CloseReason::None;
    // Records of its objects the sink did not deliver since the relay closed
    // it: those still waiting then, and every one since.
    uint64_t recordsMissed = 0;
};

class Sink {
public:
    virtual ~Sink() = default;
    // On a relay thread, one thread per record type at a time: takes the
    // records (or counts them as missed once closed). Never waits.
    virtual void Deliver(const RecordSlice& slice) = 0;
    // Read at any time from any thread, without holding the relay up.
    virtual SinkCounters Counters() const = 0;
};

using SinkList = std::vector<std::shared_ptr<Sink>>;

}  // namespace relay
