/*
 * Copies a text byte by byte, writing each byte that the Escape level selects as \xNN in uppercase
 * hex. It stops once the copy reaches maxBytes and then notes how many input bytes it did not
 * reach.
 */
#include "PrintableText.h"

#include <algorithm>

namespace router {

namespace {

bool Escaped(unsigned char c, Escape which) {
    if (c < 0x20 || c == 0x7F) {
        return true;
    }
    switch (which) {
    case Escape::Controls:
        return false;
    case Escape::ControlsAndC1:
        return c >= 0x80 && c <= 0x9F;
    case Escape::AllButAscii:
        return c >= 0x80;
    }
    return true;
}

}  // namespace

std::string PrintableText(const std::string& text, size_t maxBytes, Escape which) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string shown;
    shown.reserve(std::min(text.size(), maxBytes) + 32);
    size_t i = 0;
    // The limit is checked before each byte, so one escape can pass it: with maxBytes 10 and 9
    // bytes shown, an escaped byte brings the copy to 13.
    for (; i < text.size() && shown.size() < maxBytes; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (Escaped(c, which)) {
            shown += {'\\', 'x', kHex[c >> 4], kHex[c & 15]};
        } else {
            shown += static_cast<char>(c);
        }
    }
    if (i < text.size()) {
        shown += " ...(" + std::to_string(text.size() - i) + " more bytes)";
    }
    return shown;
}

}  // namespace router
