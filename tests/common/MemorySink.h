#pragma once
// A sink that keeps what it is handed, per record type, in order: the
// smallest consumer of the subscription index, for tests.

#include "relay/Sink.h"

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace plenvar_test {

class MemorySink : public relay::Sink {
public:
    struct Batch {
        protocol::RecordType type;
        int32_t object;
        int32_t records;
        std::string bytes;
    };

    void Deliver(const relay::RecordSlice& slice) override {
        std::lock_guard<std::mutex> lock(mLock);
        mBatches.push_back(Batch{slice.type, slice.object, slice.records,
                                 std::string(reinterpret_cast<const char*>(slice.bytes.data), slice.bytes.size)});
        mCounters.recordsSent += static_cast<uint64_t>(slice.records);
        mCounters.bytesSent += slice.bytes.size;
        mCounters.bytesQueued += slice.bytes.size;
        ++mCounters.writes;
    }
    relay::SinkCounters Counters() const override {
        std::lock_guard<std::mutex> lock(mLock);
        return mCounters;
    }
    std::vector<Batch> Batches() const {
        std::lock_guard<std::mutex> lock(mLock);
        return mBatches;
    }
    // Every byte of one type, in order.
    std::string Bytes(protocol::RecordType type) const {
        std::string all;
        for (const Batch& batch : Batches()) {
            if (batch.type == type) {
                all += batch.bytes;
            }
        }
        return all;
    }

private:
    mutable std::mutex mLock;
    std::vector<Batch> mBatches;
    relay::SinkCounters mCounters;
};

}  // namespace plenvar_test
