/*
 * Runs one body on its own thread, which the owner can wait for with a time limit. A state block
 * holding a mutex, a condition variable and a finished flag is shared between the thread and the
 * owner. The thread keeps its own reference, so the block outlives a detach. When the wait times
 * out, WaitFor detaches the thread and drops the owner's state.
 */
#include "platform/BoundedThread.h"

#include "platform/System.h"

#include <condition_variable>
#include <mutex>

namespace platform {

struct BoundedThread::State {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
};

BoundedThread::~BoundedThread() {
    if (mThread.joinable()) {
        mThread.join();
    }
}

// A second Start while a thread is still joinable is refused.
bool BoundedThread::Start(std::function<void()> body, bool aboveNormal) {
    if (mThread.joinable()) {
        return false;
    }
    auto state = std::make_shared<State>();
    try {
        mThread = std::thread([state, body = std::move(body), aboveNormal]() {
            if (aboveNormal) {
                RaiseThreadPriority();
            }
            body();
            // The flag is set under the mutex, so the waiting predicate cannot miss the
            // notification.
            std::lock_guard<std::mutex> lock(state->mutex);
            state->finished = true;
            state->done.notify_all();
        });
    } catch (const std::system_error&) {
        return false;
    }
    mState = std::move(state);
    return true;
}

bool BoundedThread::Finished() const {
    if (!mState) {
        return true;
    }
    std::lock_guard<std::mutex> lock(mState->mutex);
    return mState->finished;
}

bool BoundedThread::WaitFor(std::chrono::milliseconds timeout) {
    if (!mThread.joinable()) {
        return true;
    }
    bool finished;
    {
        std::unique_lock<std::mutex> lock(mState->mutex);
        finished = mState->done.wait_for(lock, timeout, [this] { return mState->finished; });
    }
    if (finished) {
        mThread.join();
    } else {
        // The thread keeps running on its own and holds its copy of the state.
        mThread.detach();
    }
    mState.reset();
    return finished;
}

}  // namespace platform
