/*
 * Counts the opens of each object name in a vector that is searched from the front, so the order
 * of first opens is kept and Names returns it.
 */
#include "OpenCounts.h"

#include <algorithm>

namespace Plenvar {

namespace {

// Serves both const and non-const members: the iterator returned follows the constness of counts.
template <class Counts>
auto FindIn(Counts& counts, const std::wstring& name) {
    return std::find_if(counts.begin(), counts.end(), [&](const auto& entry) { return entry.first == name; });
}

}  // namespace

int OpenCounts::Add(const std::wstring& name) {
    auto it = FindIn(mCounts, name);
    if (it == mCounts.end()) {
        mCounts.emplace_back(name, 1);
        return 1;
    }
    return ++it->second;
}

int OpenCounts::Remove(const std::wstring& name) {
    auto it = FindIn(mCounts, name);
    if (it == mCounts.end()) {
        return -1;
    }
    // The entry goes as soon as its count falls to 0, so Count then answers 0 and a later Add
    // starts again at 1.
    const int count = --it->second;
    if (count <= 0) {
        mCounts.erase(it);
    }
    return count;
}

int OpenCounts::Count(const std::wstring& name) const {
    const auto it = FindIn(mCounts, name);
    return it == mCounts.end() ? 0 : it->second;
}

std::vector<std::wstring> OpenCounts::Names() const {
    std::vector<std::wstring> names;
    names.reserve(mCounts.size());
    for (const auto& entry : mCounts) {
        names.push_back(entry.first);
    }
    return names;
}

}  // namespace Plenvar
