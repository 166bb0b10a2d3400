/*
 * Hands each batch of upstream records to the sinks that want it, through one lane per record type
 * whose lock keeps that type's deliveries in order. A lane caches the index snapshot and, for wide
 * names, the converted name and its position, until the index publishes a new generation.
 * RelayLocked resolves the position, copies the records once into the lane's chunks and passes
 * that one slice to every sink.
 */
#include "relay/RecordFanout.h"

#include "platform/Latin1.h"

namespace relay {

using protocol::RecordType;

void RecordFanout::Relay(RecordType type, const void* records, int32_t count, int32_t objectIndex,
                         std::string_view objectName) {
    Lane& lane = mLanes[static_cast<size_t>(type)];
    std::lock_guard<std::mutex> lock(lane.lock);
    RelayLocked(lane, type, records, count, objectIndex, objectName);
}

void RecordFanout::Relay(RecordType type, const void* records, int32_t count, int32_t objectIndex,
                         std::wstring_view objectName) {
    Lane& lane = mLanes[static_cast<size_t>(type)];
    std::lock_guard<std::mutex> lock(lane.lock);
    if (objectIndex >= 0) {
        RelayLocked(lane, type, records, count, objectIndex, std::string_view());
        return;
    }
    // Runs before the cache check so that a new snapshot discards a position resolved against the
    // old list.
    Refresh(lane);
    if (!lane.nameKnown || objectName != lane.wideName) {
        lane.wideName.assign(objectName);
        // A name with no one-byte form names nothing a subscriber opened.
        lane.nameKnown = platform::WideToLatin1(objectName, lane.name);
        lane.position = lane.nameKnown ? lane.snapshot->PositionOf(lane.name) : -1;
        if (!lane.nameKnown) {
            return;
        }
    }
    // A listed object goes by its cached position alone; only an unlisted one carries its name, so
    // that its sinks can be looked up by name.
    RelayLocked(lane, type, records, count, lane.position, lane.position < 0 ? std::string_view(lane.name) : "");
}

void RecordFanout::Refresh(Lane& lane) {
    if (!lane.snapshot || lane.snapshot->Generation() != mIndex.Generation()) {
        lane.snapshot = mIndex.Current();
        lane.nameKnown = false;
    }
}

void RecordFanout::RelayLocked(Lane& lane, RecordType type, const void* records, int32_t count, int32_t objectIndex,
                               std::string_view objectName) {
    if (records == nullptr || count < 1) {
        return;
    }
    Refresh(lane);
    const int32_t position = objectIndex >= 0 ? objectIndex : lane.snapshot->PositionOf(objectName);
    const SinkList* sinks = lane.snapshot->Find(type, position);
    SinkList unlisted;
    if (position < 0) {
        // Only a name the upstream list lacks comes here: none that real
        // upstream records carry.
        unlisted = mIndex.UnlistedSinks(type, objectName);
        sinks = &unlisted;
    }
    if (sinks == nullptr || sinks->empty()) {
        return;
    }
    // Example: 3 records of a 40-byte type make one 120-byte copy, however many sinks receive it.
    const size_t bytes = static_cast<size_t>(count) * static_cast<size_t>(protocol::Info(type).recordSize);
    const RecordSlice slice{type, position, count, lane.chunks.Append(records, bytes),
                            position < 0 ? objectName : std::string_view()};
    for (const auto& sink : *sinks) {
        sink->Deliver(slice);
    }
}

}  // namespace relay
