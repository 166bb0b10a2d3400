#pragma once
// Lets another thread end the connect or reply wait a client is in, at once,
// for a program that is stopping: the socket the wait is on is shut down,
// and every later wait of the client fails at once.

#include "platform/Socket.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace Plenvar {

class Interruption {
public:
    // Any thread.
    void Interrupt();
    bool Interrupted() const { return mInterrupted.load(); }

    // While it lives, an Interrupt shuts the socket down. The owner must not
    // replace or close the socket meanwhile. Interrupted() tells whether the
    // wait should not even start.
    class Watch {
    public:
        Watch(Interruption& interruption, platform::Socket& socket);
        ~Watch();
        Watch(const Watch&) = delete;
        Watch& operator=(const Watch&) = delete;
        bool Interrupted() const { return mInterrupted; }

    private:
        Interruption& mInterruption;
        platform::Socket& mSocket;
        bool mInterrupted = false;
    };

private:
    std::mutex mLock;
    std::atomic<bool> mInterrupted{false};
    std::vector<platform::Socket*> mWatched;
};

}  // namespace Plenvar
