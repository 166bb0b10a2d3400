#pragma once
// The front's connections, each served on a thread of its own, so that a
// slow, silent or chatty connection never delays a newcomer's hand-out. Their
// number is bounded in all and per client address; past a bound, the oldest
// connection (of that address, or of all) is ended to make room, so a
// newcomer is always served.

#include "ClientTexts.h"
#include "MessageConnection.h"

#include "platform/Socket.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace router {

class FrontConnections {
public:
    // Serves one connection until it ends (on that connection's thread).
    using Serve = std::function<void(MessageConnection& connection, uint32_t peer)>;

    FrontConnections(const ClientTexts& texts, int maxAll, int maxPerAddress, Serve serve);
    // Stops every connection and waits for its thread.
    ~FrontConnections();
    FrontConnections(const FrontConnections&) = delete;
    FrontConnections& operator=(const FrontConnections&) = delete;

    // Serves an accepted connection from `peer` (IPv4, host byte order).
    void Take(platform::Socket socket, uint32_t peer, int idleTimeoutMs, int32_t maxMessageBytes);
    void StopAll();

private:
    struct Connection {
        MessageConnection messages;
        uint32_t peer = 0;
        bool ending = false;  // asked to make room
        std::atomic<bool> done{false};
        std::thread thread;

        explicit Connection(const ClientTexts& texts) : messages(texts) {}
    };

    void ReapLocked();
    void MakeRoomLocked(uint32_t peer);

    const ClientTexts& mTexts;
    const int mMaxAll;
    const int mMaxPerAddress;
    const Serve mServe;
    std::mutex mLock;
    // Oldest first.
    std::list<std::unique_ptr<Connection>> mConnections;
    bool mStopping = false;
};

}  // namespace router
