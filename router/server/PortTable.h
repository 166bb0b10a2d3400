#pragma once
// The port indices in use: index k stands for TCP port 26200 + k (k >= 1),
// for per-client message servers and clients' data ports alike. The smallest
// free index is handed out first; each operation costs a logarithm of the
// indices in use, not a scan of them.

#include <cstdint>
#include <list>
#include <mutex>
#include <set>
#include <unordered_map>
#include <vector>

namespace router {

class PortTable {
public:
    // The smallest index not in use, now in use.
    int32_t Allocate();
    // False when the index was not in use.
    bool Release(int32_t index);
    // In the order they were taken.
    std::vector<int32_t> InUse() const;

private:
    mutable std::mutex mLock;
    // Indices below mNext that are free again.
    std::set<int32_t> mFree;
    int32_t mNext = 1;
    std::list<int32_t> mOrder;
    std::unordered_map<int32_t, std::list<int32_t>::iterator> mUsed;
};

}  // namespace router
