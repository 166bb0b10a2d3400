/*
 * Converts between UTF-8 bytes and wide strings one code point at a time. Decoding rejects the
 * whole input at the first malformed sequence. Encoding never fails, and it writes U+FFFD in place
 * of lone surrogates and of values above U+10FFFF. Where wchar_t has two bytes, characters above
 * U+FFFF are written and read as surrogate pairs; where it has four, each code point is one
 * wchar_t.
 */
#include "Utf8.h"

#include <cstdint>
#include <type_traits>

namespace Plenvar {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// Decodes the sequence starting at bytes[i]; false when it is malformed.
bool DecodeOne(std::string_view bytes, size_t& i, char32_t& out) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    int extra = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    if (lead < 0x80) {
        out = lead;
        ++i;
        return true;
    } else if ((lead & 0xE0) == 0xC0) {
        extra = 1, value = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2, value = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3, value = lead & 0x07, minimum = 0x10000;
    } else {
        return false;
    }
    // bytes.size() - i counts the bytes left, lead included, and must exceed extra; for example, a
    // lone 0xC3 at the end leaves 1 with extra 1, so it is rejected.
    if (bytes.size() - i <= static_cast<size_t>(extra)) {
        return false;
    }
    for (int k = 1; k <= extra; ++k) {
        const auto next = static_cast<unsigned char>(bytes[i + static_cast<size_t>(k)]);
        if ((next & 0xC0) != 0x80) {
            return false;
        }
        value = (value << 6) | (next & 0x3F);
    }
    // value < minimum rejects overlong forms, e.g. C0 80 decodes to 0, below 0x80. Surrogates and
    // values past U+10FFFF are not characters.
    if (value < minimum || value > 0x10FFFF || IsSurrogate(value)) {
        return false;
    }
    out = value;
    i += static_cast<size_t>(extra) + 1;
    return true;
}

void AppendWide(char32_t c, std::wstring& out) {
    if constexpr (sizeof(wchar_t) >= 4) {
        out.push_back(static_cast<wchar_t>(c));
    } else if (c < 0x10000) {
        out.push_back(static_cast<wchar_t>(c));
    } else {
        // For example, U+1F600 less 0x10000 is 0xF600; the high unit is 0xD800+0x3D=0xD83D and the
        // low unit is 0xDC00+0x200=0xDE00.
        c -= 0x10000;
        out.push_back(static_cast<wchar_t>(0xD800 + (c >> 10)));
        out.push_back(static_cast<wchar_t>(0xDC00 + (c & 0x3FF)));
    }
}

// The character starting at text[i] (a surrogate pair counts as one where
// wchar_t has two bytes); i moves past it.
char32_t NextCharacter(std::wstring_view text, size_t& i) {
    char32_t c = static_cast<char32_t>(static_cast<std::make_unsigned_t<wchar_t>>(text[i++]));
    // Only a high surrogate followed by a low one is combined; any other surrogate falls through
    // and becomes U+FFFD below.
    if (sizeof(wchar_t) == 2 && c >= 0xD800 && c <= 0xDBFF && i < text.size()) {
        const auto low = static_cast<char32_t>(static_cast<std::make_unsigned_t<wchar_t>>(text[i]));
        if (low >= 0xDC00 && low <= 0xDFFF) {
            ++i;
            return 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        }
    }
    return c > 0x10FFFF || IsSurrogate(c) ? kReplacement : c;
}

// Writes the UTF-8 form of c through put (one call per byte).
template <class Put>
void EncodeUtf8(char32_t c, Put put) {
    if (c < 0x80) {
        put(static_cast<char>(c));
    } else if (c < 0x800) {
        put(static_cast<char>(0xC0 | (c >> 6)));
        put(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        put(static_cast<char>(0xE0 | (c >> 12)));
        put(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        put(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        put(static_cast<char>(0xF0 | (c >> 18)));
        put(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        put(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        put(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

}  // namespace

bool Utf8ToWide(std::string_view bytes, std::wstring& out) {
    std::wstring wide;
    // Each byte yields at most one wchar_t, so this reserve is an upper bound.
    wide.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size();) {
        char32_t c = 0;
        if (!DecodeOne(bytes, i, c)) {
            return false;
        }
        AppendWide(c, wide);
    }
    // out is assigned only on success, so a failed conversion leaves it unchanged.
    out = std::move(wide);
    return true;
}

std::string WideToUtf8(std::wstring_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        EncodeUtf8(NextCharacter(text, i), [&out](char byte) { out.push_back(byte); });
    }
    return out;
}

// Writes no terminator and checks no size: the buffer must hold up to four bytes per wchar_t of
// text. Returns the number of bytes written.
size_t WideToUtf8(std::wstring_view text, char* out) {
    size_t length = 0;
    for (size_t i = 0; i < text.size();) {
        EncodeUtf8(NextCharacter(text, i), [&](char byte) { out[length++] = byte; });
    }
    return length;
}

}  // namespace Plenvar
