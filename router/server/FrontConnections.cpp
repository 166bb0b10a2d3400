/*
 * Keeps the front's accepted connections in a list, oldest first. Each is served by its own
 * thread, which runs the Serve callback, closes the connection and then marks it done. Take reaps
 * finished connections and, when a bound is reached, stops the oldest live one before adding the
 * newcomer. StopAll, which the destructor also runs, stops every connection and joins its thread.
 */
#include "FrontConnections.h"

#include <algorithm>
#include <system_error>

namespace router {

// Bounds below 1 are raised to 1, so at least one connection is always allowed.
FrontConnections::FrontConnections(const ClientTexts& texts, int maxAll, int maxPerAddress, Serve serve)
    : mTexts(texts), mMaxAll(std::max(maxAll, 1)), mMaxPerAddress(std::max(maxPerAddress, 1)),
      mServe(std::move(serve)) {}

FrontConnections::~FrontConnections() { StopAll(); }

void FrontConnections::Take(platform::Socket socket, uint32_t peer, int idleTimeoutMs, int32_t maxMessageBytes) {
    std::lock_guard<std::mutex> lock(mLock);
    // After StopAll, Take returns at once and the socket is not taken.
    if (mStopping) {
        return;
    }
    ReapLocked();
    // Room is made before the newcomer is added. The stopped connection stays in the list until
    // its thread finishes and a later Take reaps it.
    MakeRoomLocked(peer);
    auto connection = std::make_unique<Connection>(mTexts);
    connection->peer = peer;
    connection->messages.SetIdleTimeout(idleTimeoutMs);
    connection->messages.SetMaxMessageBytes(maxMessageBytes);
    if (!connection->messages.Take(std::move(socket))) {
        return;
    }
    // The thread holds a reference to the Connection. The unique_ptr moves into the list below,
    // but the object's address does not change, so the reference stays valid.
    Connection& served = *connection;
    try {
        served.thread = std::thread([this, &served] {
            mServe(served.messages, served.peer);
            served.messages.Close();
            // done is set last, so ReapLocked joins only a thread that has finished serving.
            served.done = true;
        });
    } catch (const std::system_error&) {
        // Without a thread the connection is closed unserved.
        return;
    }
    mConnections.push_back(std::move(connection));
}

void FrontConnections::ReapLocked() {
    for (auto it = mConnections.begin(); it != mConnections.end();) {
        if ((*it)->done.load()) {
            (*it)->thread.join();
            it = mConnections.erase(it);
        } else {
            ++it;
        }
    }
}

void FrontConnections::MakeRoomLocked(uint32_t peer) {
    int all = 0;
    int fromPeer = 0;
    Connection* oldest = nullptr;
    Connection* oldestOfPeer = nullptr;
    for (const auto& connection : mConnections) {
        // A connection already asked to end is not counted or chosen again, so one newcomer never
        // ends two connections.
        if (connection->ending || connection->done.load()) {
            continue;
        }
        ++all;
        oldest = oldest != nullptr ? oldest : connection.get();
        if (connection->peer == peer) {
            ++fromPeer;
            oldestOfPeer = oldestOfPeer != nullptr ? oldestOfPeer : connection.get();
        }
    }
    // The per-address bound wins. For example, with mMaxPerAddress 2 and two live connections from
    // the peer, that peer's oldest is ended even if the total is below mMaxAll.
    Connection* end = fromPeer >= mMaxPerAddress ? oldestOfPeer : all >= mMaxAll ? oldest : nullptr;
    if (end != nullptr) {
        end->ending = true;
        end->messages.Stop();
    }
}

void FrontConnections::StopAll() {
    std::list<std::unique_ptr<Connection>> connections;
    {
        std::lock_guard<std::mutex> lock(mLock);
        mStopping = true;
        // The joins then run without mLock held, so a Take arriving meanwhile returns at mStopping
        // instead of waiting.
        connections.swap(mConnections);
    }
    for (const auto& connection : connections) {
        connection->messages.Stop();
    }
    for (const auto& connection : connections) {
        connection->thread.join();
    }
}

}  // namespace router
