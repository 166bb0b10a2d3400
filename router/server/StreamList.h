#pragma once
// The data streams of one client, one per record type, under one lock. The
// relay reads the list while the message thread adds to it.

#include "NodeConnectionServer.h"
#include "RecordBatch.h"
#include "ServerOptions.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace router {

class StreamList {
public:
    void Add(std::unique_ptr<NodeConnectionServer> stream);
    bool HasType(const std::string& typeName) const;
    // Only queues: the stream's writer does the sending.
    bool Dispatch(RecordBatch& batch, const std::string& objectName, const std::string& typeName);

    struct Change {
        bool found = false;    // a stream of the type exists
        bool changed = false;  // the object was added or removed
        std::string upstreamName;  // the name as the client opened it
    };
    Change OpenObject(const std::string& typeName, const std::string& objectName);
    Change CloseObject(const std::string& typeName, const std::string& objectName);

    // Every object open on any stream, in list order.
    std::vector<std::string> OpenObjects() const;
    // The same, each followed by a blank.
    std::string ObjectNamesText() const;
    int32_t Count() const;
    std::vector<StreamStatistics> Statistics() const;

    // Closes every stream's connection, handing each one's port to `released`.
    void CloseAll(const std::function<void(int32_t port)>& released);
    void Clear();

private:
    NodeConnectionServer* FindLocked(const std::string& typeName) const;

    mutable std::mutex mLock;
    std::vector<std::unique_ptr<NodeConnectionServer>> mStreams;
};

}  // namespace router
