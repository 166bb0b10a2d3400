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
    if (objectIndex < 0 && !platform::WideToLatin1(objectName, lane.name)) {
        return;
    }
    RelayLocked(lane, type, records, count, objectIndex, objectIndex < 0 ? std::string_view(lane.name) : "");
}

void RecordFanout::RelayLocked(Lane& lane, RecordType type, const void* records, int32_t count, int32_t objectIndex,
                               std::string_view objectName) {
    if (records == nullptr || count < 1) {
        return;
    }
    if (!lane.snapshot || lane.snapshot->Generation() != mIndex.Generation()) {
        lane.snapshot = mIndex.Current();
    }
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
    const size_t bytes = static_cast<size_t>(count) * static_cast<size_t>(protocol::Info(type).recordSize);
    const RecordSlice slice{type, position, count, lane.chunks.Append(records, bytes),
                            position < 0 ? objectName : std::string_view()};
    for (const auto& sink : *sinks) {
        sink->Deliver(slice);
    }
}

}  // namespace relay
