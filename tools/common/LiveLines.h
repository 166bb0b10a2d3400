#pragma once
// A block of status lines shown again and again (once a second): on a
// terminal each block is drawn over the one before, in place; into a pipe
// or a file every block is printed as plain lines.

#include <cstdio>
#include <string>
#include <vector>

namespace tools {

class LiveLines {
public:
    LiveLines(std::FILE* out, bool inPlace) : mOut(out), mInPlace(inPlace) {}

    void Show(const std::vector<std::string>& lines);
    // Something else was written below the block: the next one is drawn
    // under it instead of over it.
    void StartAnew() { mShown = 0; }

private:
    std::FILE* const mOut;
    const bool mInPlace;
    size_t mShown = 0;  // lines of the block on the screen
};

}  // namespace tools
