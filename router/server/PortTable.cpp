/*
 * Indices come from a set of freed ones, smallest first, or else from a counter. A list keeps them
 * in the order they were taken, and a map points each index at its list node, so Release unlinks
 * it without a scan.
 */
#include "PortTable.h"

namespace router {

int32_t PortTable::Allocate() {
    std::lock_guard<std::mutex> lock(mLock);
    int32_t index;
    if (!mFree.empty()) {
        // Taking 1, 2 and 3 and then releasing 2 makes the next call return 2, not 4.
        index = *mFree.begin();
        mFree.erase(mFree.begin());
    } else {
        index = mNext++;
    }
    mUsed.emplace(index, mOrder.insert(mOrder.end(), index));
    return index;
}

bool PortTable::Release(int32_t index) {
    std::lock_guard<std::mutex> lock(mLock);
    const auto found = mUsed.find(index);
    if (found == mUsed.end()) {
        return false;
    }
    mOrder.erase(found->second);
    mUsed.erase(found);
    mFree.insert(index);
    return true;
}

std::vector<int32_t> PortTable::InUse() const {
    std::lock_guard<std::mutex> lock(mLock);
    return std::vector<int32_t>(mOrder.begin(), mOrder.end());
}

}  // namespace router
