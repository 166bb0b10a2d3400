#pragma once
// Where the relay hands the recorder's records: a sink of the subscription
// index that passes each slice on to the recording writer, which copies it
// into its own bounded queue and never makes the relay wait for the disk.
// Records are matched to the recording's objects by their position in the
// upstream object list; the positions are given again when the list may
// have changed (an upstream reconnect).

#include "ServerOptions.h"

#include "recording/RecordingWriter.h"
#include "relay/Sink.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace router {

class RecorderSink : public relay::Sink {
public:
    // folder: where the recording goes, for the statistics.
    explicit RecorderSink(std::string folder);

    // Starts handing records to `writer`: slotOf holds the recorded object
    // (its slot in the writer) of each position of the upstream list, -1
    // for those not recorded.
    void Start(std::shared_ptr<recording::RecordingWriter> writer, std::vector<int> slotOf);
    // The upstream list after a reconnect.
    void Follow(std::vector<int> slotOf);
    // The recording could not start: the row says why.
    void Refuse(std::string reason);
    // Null before Start.
    std::shared_ptr<recording::RecordingWriter> Writer() const;

    void Deliver(const relay::RecordSlice& slice) override;
    relay::SinkCounters Counters() const override;
    RecorderStatistics Statistics() const;

private:
    const std::string mFolder;
    mutable std::mutex mLock;
    std::shared_ptr<recording::RecordingWriter> mWriter;
    std::vector<int> mSlotOf;
    std::string mRefusal;
    uint64_t mDeliveries = 0;
    uint64_t mMissed = 0;  // records the writer no longer took
};

}  // namespace router
