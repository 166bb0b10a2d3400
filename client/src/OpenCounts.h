#pragma once
// How many times each object is open on a stream, in the order the objects
// were first opened. Not locked: the stream guards it.

#include <string>
#include <utility>
#include <vector>

namespace Plenvar {

class OpenCounts {
public:
    // The object's count after this open (1: newly listed).
    int Add(const std::wstring& name);
    // The object's count after this close (0: it has been removed), or -1
    // when it is not listed.
    int Remove(const std::wstring& name);
    // 0 when not listed.
    int Count(const std::wstring& name) const;
    std::vector<std::wstring> Names() const;

private:
    std::vector<std::pair<std::wstring, int>> mCounts;
};

}  // namespace Plenvar
