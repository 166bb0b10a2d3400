#pragma once
// Polls a condition until it holds or a time limit passes: the one way the
// suites wait for something another thread or process does.

#include <chrono>
#include <thread>

namespace plenvar_test {

// True once `done()` holds; false when `limit` passed first. `done` is
// called every `poll`.
template <typename F>
bool WaitUntil(F done, std::chrono::milliseconds limit = std::chrono::milliseconds(3000),
               std::chrono::milliseconds poll = std::chrono::milliseconds(5)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(poll);
    }
    return true;
}

}  // namespace plenvar_test
