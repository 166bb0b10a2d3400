/*
 * Holds what threads share, with a separate mutex for each of logging, port hand-out, recent
 * records and the first-open signal, so these never wait on one another. The counters are atomics
 * with no lock.
 */
#include "ServerState.h"

#include "platform/Socket.h"
#include "protocol/Ports.h"

#include <cstdio>

namespace sim {

namespace {

bool CanBind(uint16_t port) {
    platform::Socket probe = platform::Socket::CreateTcp();
    return probe.IsValid() && probe.Bind(0, port);
}

}  // namespace

ServerState::ServerState(SimulatorOptions options)
    : mOptions(std::move(options)),
      mNextPort(mOptions.firstHandOutPort),
      mRecent(mOptions.catalog.Size()) {}

// Lines are serialized, so concurrent log lines never interleave; they go to the configured sink
// or else to stderr, flushed at once.
void ServerState::Log(const std::string& line) {
    std::lock_guard<std::mutex> lock(mLogMutex);
    if (mOptions.log) {
        mOptions.log(line);
        return;
    }
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

uint16_t ServerState::HandOutPort() {
    std::lock_guard<std::mutex> lock(mPortMutex);
    const uint32_t first = mOptions.firstHandOutPort;
    // Each port from the first one to 65535 is tried at most once per call: a first port of 30000
    // gives 35,536 tries.
    const uint32_t span = 65536 - first;
    for (uint32_t tried = 0; tried < span; ++tried) {
        uint32_t port = mNextPort;
        // After 65535 the search wraps back to the first port of the range.
        mNextPort = port >= 65535 ? first : port + 1;
        // The router hands out 26200-26299 to its own clients.
        bool routerRange = port >= protocol::kRouterFrontPort && port <= protocol::kRouterLastClientPort;
        if (!routerRange && CanBind(static_cast<uint16_t>(port))) {
            return static_cast<uint16_t>(port);
        }
    }
    return 0;
}

void ServerState::KeepRecent(size_t object, const unsigned char* records, size_t size) {
    // The limit is in bytes: 16 records of this object's size.
    const size_t limit = kRecentRecords * mOptions.catalog.Objects()[object].type->recordSize;
    std::lock_guard<std::mutex> lock(mRecentMutex);
    std::vector<unsigned char>& recent = mRecent[object];
    // A batch at least as large as the limit replaces what was kept with its own tail.
    if (size >= limit) {
        recent.assign(records + size - limit, records + size);
        return;
    }
    recent.insert(recent.end(), records, records + size);
    if (recent.size() > limit) {
        // With 100-byte records the limit is 1600 bytes: 1500 kept plus 300 new makes 1800, so the
        // oldest 200 are erased.
        recent.erase(recent.begin(), recent.end() - static_cast<long>(limit));
    }
}

void ServerState::NoteOpened() {
    {
        std::lock_guard<std::mutex> lock(mOpenedMutex);
        mOpened = true;
    }
    // The flag is set under the lock, and waiters are notified after it is released.
    mOpenedChanged.notify_all();
}

bool ServerState::WaitForFirstOpen(const std::stop_token& stop) {
    std::unique_lock<std::mutex> lock(mOpenedMutex);
    // The stop_token wait returns the predicate's value, so the result is false when the stop came
    // first.
    return mOpenedChanged.wait(lock, stop, [this] { return mOpened; });
}

std::vector<unsigned char> ServerState::Recent(size_t object) {
    std::lock_guard<std::mutex> lock(mRecentMutex);
    // A copy is returned, so callers read it without holding the lock.
    return mRecent[object];
}

}  // namespace sim
