#pragma once
// One outgoing data connection: records of one type to one client, written
// by a loop of the simulator's writer pool so that a client that stops
// reading holds up nobody else. A send that fails or makes no progress for 2 s closes the
// connection, and so does a backlog the client cannot keep up with.

#include "relay/SocketWriter.h"
#include "relay/WriterPool.h"

#include "platform/Socket.h"
#include "protocol/RecordTypes.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace sim {

class DataStream {
public:
    static constexpr int kSendTimeoutMs = 2000;
    // A backlog larger than both closes the connection.
    static constexpr size_t kMaxBacklogBytes = 8 * 1024 * 1024;
    static constexpr double kMaxBacklogSeconds = 2.0;

    // socket: connected; sentRecords counts whole records written.
    DataStream(relay::WriterPool& writers, platform::Socket socket, const protocol::RecordTypeInfo& type,
               std::atomic<uint64_t>& sentRecords);
    // Closes the connection and waits for the writer.
    ~DataStream() = default;
    DataStream(const DataStream&) = delete;
    DataStream& operator=(const DataStream&) = delete;

    bool Start();
    // Queues whole records; false once the connection is closed.
    bool Enqueue(const unsigned char* data, size_t size);
    bool IsOpen() const;
    // Makes the writer give up at once; the socket is released by the destructor.
    void Close();

private:
    const protocol::RecordTypeInfo& mType;
    std::atomic<uint64_t>& mSentRecords;
    // Written by the writer's loop only.
    uint64_t mRecordsCounted = 0;
    relay::SocketWriter mWriter;
};

}  // namespace sim
