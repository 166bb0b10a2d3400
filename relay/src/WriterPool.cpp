/*
 * Spreads socket writers over a fixed set of WriterLoop threads built at construction. Join gives
 * each writer to the loop holding the fewest, starting that loop if needed, and the caller then
 * works through the returned loop; the pool mutex serializes Join, Start and RunningLoops.
 */
#include "relay/WriterPool.h"

#include "WriterLoop.h"

#include <algorithm>
#include <thread>

namespace relay {

int WriterPool::DefaultLoops() {
    const unsigned cores = std::thread::hardware_concurrency();
    // hardware_concurrency may report 0; the clamp turns that into 1 and caps larger machines at
    // 4.
    return static_cast<int>(std::clamp(cores, 1u, 4u));
}

WriterPool::WriterPool(int loops) {
    const int count = loops > 0 ? loops : DefaultLoops();
    for (int i = 0; i < count; ++i) {
        mLoops.push_back(std::make_unique<WriterLoop>());
    }
}

WriterPool::~WriterPool() = default;

bool WriterPool::Start() {
    std::lock_guard<std::mutex> lock(mLock);
    // all_of stops at the first loop that fails to start, so the loops after it stay unstarted.
    return std::all_of(mLoops.begin(), mLoops.end(), [](const auto& loop) { return loop->Start(); });
}

int WriterPool::RunningLoops() const {
    std::lock_guard<std::mutex> lock(mLock);
    return static_cast<int>(std::count_if(mLoops.begin(), mLoops.end(),
                                          [](const auto& loop) { return loop->Running(); }));
}

WriterLoop* WriterPool::Join(SocketWriter& writer) {
    std::lock_guard<std::mutex> lock(mLock);
    WriterLoop* least = nullptr;
    size_t fewest = 0;
    for (const auto& loop : mLoops) {
        const size_t writers = loop->Writers();
        // Strict less-than sends ties to the earliest loop.
        if (least == nullptr || writers < fewest) {
            least = loop.get();
            fewest = writers;
        }
    }
    if (least == nullptr || !least->Start()) {
        return nullptr;
    }
    least->Attach(writer);
    return least;
}

}  // namespace relay
