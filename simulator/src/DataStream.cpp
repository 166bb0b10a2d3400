/*
 * Wraps one relay::SocketWriter that has a send budget, and turns its byte count into whole-record
 * increments on a counter that ClientSession takes from the server state per record type.
 */
#include "DataStream.h"

#include <memory>

namespace sim {

DataStream::DataStream(relay::WriterPool& writers, platform::Socket socket, const protocol::RecordTypeInfo& type,
                       std::atomic<uint64_t>& sentRecords)
    : mType(type),
      mSentRecords(sentRecords),
      mWriter(writers, std::move(socket), std::make_shared<relay::SendBudget>(kMaxBacklogBytes, kMaxBacklogSeconds),
              kSendTimeoutMs) {}

bool DataStream::Start() {
    mWriter.SetSentHandler([this](uint64_t bytesSent) {
        // bytesSent is treated as a running total, so only the gain in whole records is added.
        // Example: record size 100, then 250 and 420 bytes, adds 2 and then 2.
        const uint64_t records = bytesSent / static_cast<uint64_t>(mType.recordSize);
        mSentRecords += records - mRecordsCounted;
        mRecordsCounted = records;
    });
    // The handler is set before Start, so every send is counted.
    return mWriter.Start();
}

bool DataStream::Enqueue(const unsigned char* data, size_t size) { return mWriter.EnqueueCopy(data, size); }

bool DataStream::IsOpen() const { return mWriter.IsOpen(); }

void DataStream::Close() { mWriter.Stop(); }

}  // namespace sim
