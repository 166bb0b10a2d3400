#pragma once
// The relay's way in: each batch of records from upstream is looked up once
// in the subscription index's current snapshot and, when any sink wants it,
// copied once into a shared chunk and handed to every one of them. One lane
// per record type, so the six upstream threads never meet; nothing here
// waits on a sink or on a change of the index.

#include "relay/SharedChunk.h"
#include "relay/SubscriptionIndex.h"

#include "protocol/RecordTypes.h"

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace relay {

class RecordFanout {
public:
    explicit RecordFanout(const SubscriptionIndex& index) : mIndex(index) {}
    RecordFanout(const RecordFanout&) = delete;
    RecordFanout& operator=(const RecordFanout&) = delete;

    // count consecutive records of one object. objectIndex: the object's
    // position in the upstream object list, or -1 to find it by name.
    void Relay(protocol::RecordType type, const void* records, int32_t count, int32_t objectIndex,
               std::string_view objectName);
    // The same for a name in wide text (a name with no one-byte form names
    // no object a subscriber can have opened).
    void Relay(protocol::RecordType type, const void* records, int32_t count, int32_t objectIndex,
               std::wstring_view objectName);

private:
    struct Lane {
        std::mutex lock;
        ChunkBuilder chunks;
        std::shared_ptr<const SubscriptionIndex::Snapshot> snapshot;
        // The last name looked up by wide text, and what it found: records
        // of one object come in runs.
        std::wstring wideName;
        std::string name;
        bool nameKnown = false;
        int32_t position = -1;
    };

    // Takes the index's newest snapshot when it changed.
    void Refresh(Lane& lane);
    void RelayLocked(Lane& lane, protocol::RecordType type, const void* records, int32_t count,
                     int32_t objectIndex, std::string_view objectName);

    const SubscriptionIndex& mIndex;
    std::array<Lane, protocol::kRecordTypeCount> mLanes;
};

}  // namespace relay
