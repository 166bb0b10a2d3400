/*
 * Converts between MATLAB char arrays and UTF-8 text. Where mxChar is one byte, the units are
 * copied as UTF-8 bytes. Otherwise they are UTF-16 code units: they are decoded, with surrogate
 * pairs, into UTF-8, and encoded back from decoded code points. Malformed input gives U+FFFD
 * instead of failing.
 */
#include "MexText.h"

#include <algorithm>

namespace plenvar_matlab {

namespace {

constexpr bool kCharsAreUtf8 = sizeof(mxChar) == 1;  // Octave
constexpr char32_t kReplacement = 0xFFFD;

using Units = std::basic_string<mxChar>;

// Picks 1 to 4 bytes by value; for example, U+00E9 gives 0xC3 0xA9.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// One character from the front of text; a malformed sequence gives U+FFFD
// for its first byte.
char32_t NextUtf8(std::string_view& text) {
    const auto lead = static_cast<unsigned char>(text[0]);
    // The length comes from the lead byte's high bits; a continuation byte, or any byte from 0xF8
    // up, gives 0. Only lead and continuation bit patterns are checked.
    const size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || length > text.size()) {
        text.remove_prefix(1);
        return kReplacement;
    }
    // Keeps the lead byte's payload bits: the mask is 0x1F, 0x0F or 0x07 for lengths 2, 3 or 4.
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[i]);
        if ((next & 0xC0) != 0x80) {
            // Only the lead byte is consumed, so the bytes after it are read again as characters
            // of their own.
            text.remove_prefix(1);
            return kReplacement;
        }
        c = (c << 6) | (next & 0x3F);
    }
    text.remove_prefix(length);
    return c;
}

void AppendUnits(Units& out, char32_t c) {
    if constexpr (kCharsAreUtf8) {
        std::string bytes;
        AppendUtf8(bytes, c);
        out.append(bytes.begin(), bytes.end());
    } else if (c >= 0x10000) {
        // For example, U+1F600 leaves 0xF600 after the offset, which splits into 0xD83D and
        // 0xDE00.
        out += static_cast<mxChar>(0xD800 + ((c - 0x10000) >> 10));
        out += static_cast<mxChar>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
        out += static_cast<mxChar>(c);
    }
}

mxArray* CharArrayOf(const Units& units) {
    // An empty text gives a 0 x 0 array, and any other text a 1 x n row.
    const mwSize dims[2] = {units.empty() ? mwSize{0} : mwSize{1}, static_cast<mwSize>(units.size())};
    mxArray* array = mxCreateCharArray(2, dims);
    std::copy(units.begin(), units.end(), mxGetChars(array));
    return array;
}

// UTF-16 code units as UTF-8; a lone surrogate gives U+FFFD.
std::string Utf8OfUtf16(const mxChar* units, size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        char32_t c = static_cast<char32_t>(units[i]) & 0xFFFF;
        // A high surrogate joins a low one that follows it; for example, 0xD83D 0xDE00 gives
        // U+1F600. Any surrogate left unpaired is replaced on the append below.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < count) {
            const char32_t low = static_cast<char32_t>(units[i + 1]) & 0xFFFF;
            if (low >= 0xDC00 && low < 0xE000) {
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        AppendUtf8(text, c >= 0xD800 && c < 0xE000 ? kReplacement : c);
    }
    return text;
}

}  // namespace

bool Utf8Of(const mxArray* array, std::string& text) {
    if (array == nullptr || !mxIsChar(array)) {
        return false;
    }
    const mxChar* units = mxGetChars(array);
    const size_t count = mxGetNumberOfElements(array);
    if constexpr (kCharsAreUtf8) {
        // Octave's bytes are copied as they are, without being checked.
        text.assign(reinterpret_cast<const char*>(units), count);
    } else {
        text = Utf8OfUtf16(units, count);
    }
    return true;
}

mxArray* CharArrayOfUtf8(std::string_view utf8) {
    Units units;
    while (!utf8.empty()) {
        AppendUnits(units, NextUtf8(utf8));
    }
    return CharArrayOf(units);
}

mxArray* CharArrayOfLatin1(std::string_view latin1) {
    Units units;
    for (char byte : latin1) {
        // Each byte is its own code point, from U+0000 to U+00FF.
        AppendUnits(units, static_cast<unsigned char>(byte));
    }
    return CharArrayOf(units);
}

}  // namespace plenvar_matlab
