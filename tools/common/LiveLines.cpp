#include "LiveLines.h"

#include "ToolText.h"

namespace tools {

void LiveLines::Show(const std::vector<std::string>& lines) {
    std::string text;
    if (mInPlace && mShown > 0) {
        // Back to the first line of the previous block.
        text += Format("\x1b[%zuF", mShown);
    }
    for (const auto& line : lines) {
        text += line + (mInPlace ? "\x1b[K\n" : "\n");
    }
    if (mInPlace && lines.size() < mShown) {
        text += "\x1b[J";  // the rest of the screen, left from a longer block
    }
    mShown = lines.size();
    std::fputs(text.c_str(), mOut);
    std::fflush(mOut);
}

}  // namespace tools
