/*
 * Sits between the record relay and the RecordingWriter: Deliver maps each slice's upstream
 * position to a recording slot and appends it, while Counters and Statistics report the writer's
 * state. One mutex guards the writer, the slot map and the refusal, so Start and Follow can
 * replace the map while deliveries run.
 */
#include "RecorderSink.h"

namespace router {

RecorderSink::RecorderSink(std::string folder) : mFolder(std::move(folder)) {}

void RecorderSink::Start(std::shared_ptr<recording::RecordingWriter> writer, std::vector<int> slotOf) {
    std::lock_guard<std::mutex> lock(mLock);
    mWriter = std::move(writer);
    // Writer and map are set under one lock, so Deliver never sees a writer without its map.
    mSlotOf = std::move(slotOf);
}

void RecorderSink::Follow(std::vector<int> slotOf) {
    std::lock_guard<std::mutex> lock(mLock);
    mSlotOf = std::move(slotOf);
}

void RecorderSink::Refuse(std::string reason) {
    std::lock_guard<std::mutex> lock(mLock);
    mRefusal = std::move(reason);
}

std::shared_ptr<recording::RecordingWriter> RecorderSink::Writer() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mWriter;
}

void RecorderSink::Deliver(const relay::RecordSlice& slice) {
    std::lock_guard<std::mutex> lock(mLock);
    // Slices that come before Start, fall outside the map or belong to unrecorded positions are
    // dropped without being counted.
    if (!mWriter || slice.object < 0 || static_cast<size_t>(slice.object) >= mSlotOf.size() ||
        mSlotOf[static_cast<size_t>(slice.object)] < 0) {
        return;
    }
    ++mDeliveries;
    const auto slot = static_cast<size_t>(mSlotOf[static_cast<size_t>(slice.object)]);
    if (!mWriter->Append(slot, slice.bytes.data, slice.bytes.size)) {
        // A failed append adds the slice's records to the missed count; the delivery itself stays
        // counted.
        mMissed += static_cast<uint64_t>(slice.records);
    }
}

relay::SinkCounters RecorderSink::Counters() const {
    std::lock_guard<std::mutex> lock(mLock);
    relay::SinkCounters counters;
    counters.writes = mDeliveries;
    counters.recordsMissed = mMissed;
    if (!mWriter) {
        // Without a writer, closed is None while waiting for the first connect and Error once
        // refused.
        counters.closed = mRefusal.empty() ? relay::CloseReason::None : relay::CloseReason::Error;
        return counters;
    }
    const recording::WriterCounters written = mWriter->Counters();
    counters.recordsSent = written.records;
    counters.bytesSent = written.bytes;
    // Queued and sent report the same byte count.
    counters.bytesQueued = written.bytes;
    counters.queueBytes = written.queuedBytes;
    counters.queueHighWater = written.queueHighWater;
    if (written.state == recording::WriterState::Stopped) {
        counters.closed = relay::CloseReason::Error;
    } else if (written.state == recording::WriterState::Closed) {
        counters.closed = relay::CloseReason::Stopped;
    }
    return counters;
}

RecorderStatistics RecorderSink::Statistics() const {
    std::lock_guard<std::mutex> lock(mLock);
    RecorderStatistics statistics;
    statistics.folder = mFolder;
    if (!mWriter) {
        // Waiting until Start, Stopped once Refuse has left a reason.
        statistics.state = mRefusal.empty() ? RecorderState::Waiting : RecorderState::Stopped;
        statistics.stopReason = mRefusal;
        return statistics;
    }
    const recording::WriterCounters written = mWriter->Counters();
    statistics.recordsWritten = written.recordsWritten;
    statistics.bytesWritten = written.bytesWritten;
    switch (written.state) {
        case recording::WriterState::Recording:
            statistics.state = RecorderState::Recording;
            break;
        case recording::WriterState::Closed:
            statistics.state = RecorderState::Closed;
            break;
        case recording::WriterState::Stopped:
            statistics.state = RecorderState::Stopped;
            statistics.stopReason = written.stopReason;
            break;
    }
    return statistics;
}

}  // namespace router
