/*
 * Interrupt sets the shared flag and shuts down every socket a live Watch has registered. Each
 * Watch adds its socket under the same mutex when built and removes it when destroyed.
 */
#include "Interruption.h"

#include <algorithm>

namespace Plenvar {

void Interruption::Interrupt() {
    std::lock_guard<std::mutex> lock(mLock);
    mInterrupted = true;
    for (platform::Socket* socket : mWatched) {
        socket->ShutdownBoth();
    }
}

Interruption::Watch::Watch(Interruption& interruption, platform::Socket& socket)
    : mInterruption(interruption), mSocket(socket) {
    std::lock_guard<std::mutex> lock(mInterruption.mLock);
    // Read under the lock, so either a later Interrupt finds this socket or the flag is already
    // seen here.
    mInterrupted = mInterruption.mInterrupted.load();
    mInterruption.mWatched.push_back(&mSocket);
}

Interruption::Watch::~Watch() {
    std::lock_guard<std::mutex> lock(mInterruption.mLock);
    auto& watched = mInterruption.mWatched;
    watched.erase(std::find(watched.begin(), watched.end(), &mSocket));
}

}  // namespace Plenvar
