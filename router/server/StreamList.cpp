/*
 * Keeps one client's data streams in a vector under one mutex, and each public call holds that
 * mutex for its whole run. So the relay's dispatch and the message thread's changes to streams and
 * objects never overlap. A stream is found by type name with a linear search, and the first match
 * wins. The list owns its streams until Clear; CloseAll only closes their connections and reports
 * their ports.
 */
#include "StreamList.h"

#include <algorithm>

namespace router {

void StreamList::Add(std::unique_ptr<NodeConnectionServer> stream) {
    std::lock_guard<std::mutex> lock(mLock);
    mStreams.push_back(std::move(stream));
}

bool StreamList::HasType(const std::string& typeName) const {
    std::lock_guard<std::mutex> lock(mLock);
    return FindLocked(typeName) != nullptr;
}

bool StreamList::Dispatch(RecordBatch& batch, const std::string& objectName, const std::string& typeName) {
    std::lock_guard<std::mutex> lock(mLock);
    NodeConnectionServer* stream = FindLocked(typeName);
    // The send runs under the list lock, so Add and object changes wait for it. The result is
    // false when no stream has the type or when SendRecords returns false.
    return stream != nullptr && stream->SendRecords(objectName, batch);
}

StreamList::Change StreamList::OpenObject(const std::string& typeName, const std::string& objectName) {
    Change change{.upstreamName = objectName};
    std::lock_guard<std::mutex> lock(mLock);
    if (NodeConnectionServer* stream = FindLocked(typeName)) {
        change.found = true;
        change.changed = stream->AddObject(objectName);
    }
    return change;
}

StreamList::Change StreamList::CloseObject(const std::string& typeName, const std::string& objectName) {
    // upstreamName starts as the asked name, and RemoveObject may overwrite it with the name as
    // the client opened it.
    Change change{.upstreamName = objectName};
    std::lock_guard<std::mutex> lock(mLock);
    if (NodeConnectionServer* stream = FindLocked(typeName)) {
        change.found = true;
        change.changed = stream->RemoveObject(objectName, change.upstreamName);
    }
    return change;
}

std::vector<std::string> StreamList::OpenObjects() const {
    std::vector<std::string> names;
    std::lock_guard<std::mutex> lock(mLock);
    for (const auto& stream : mStreams) {
        const std::vector<std::string> open = stream->GetObjectNames();
        names.insert(names.end(), open.begin(), open.end());
    }
    return names;
}

std::string StreamList::ObjectNamesText() const {
    std::string text;
    // OpenObjects takes the lock itself, so this method does not. For example, names A and B give
    // "A B " with a trailing blank.
    for (const std::string& name : OpenObjects()) {
        text += name + " ";
    }
    return text;
}

int32_t StreamList::Count() const {
    std::lock_guard<std::mutex> lock(mLock);
    return static_cast<int32_t>(mStreams.size());
}

std::vector<StreamStatistics> StreamList::Statistics() const {
    std::vector<StreamStatistics> statistics;
    std::lock_guard<std::mutex> lock(mLock);
    for (const auto& stream : mStreams) {
        statistics.push_back(stream->GetStatistics());
    }
    return statistics;
}

void StreamList::CloseAll(const std::function<void(int32_t port)>& released) {
    std::lock_guard<std::mutex> lock(mLock);
    for (const auto& stream : mStreams) {
        stream->CloseClientStream();
        // Every stream's port is reported after its close. The streams themselves stay in the list
        // until Clear.
        released(stream->GetRequestedPort());
    }
}

void StreamList::Clear() {
    std::lock_guard<std::mutex> lock(mLock);
    mStreams.clear();
}

NodeConnectionServer* StreamList::FindLocked(const std::string& typeName) const {
    const auto found = std::find_if(mStreams.begin(), mStreams.end(),
                                    [&typeName](const auto& stream) { return stream->GetTypeName() == typeName; });
    return found != mStreams.end() ? found->get() : nullptr;
}

}  // namespace router
