/*
 * Converts text between wide strings, Latin-1 bytes and UTF-8, where each Latin-1 byte value maps
 * directly onto code points U+0000 to U+00FF. The strict converters build into a local string and
 * assign to out only on success, so a failed call leaves out unchanged. The lossy converter writes
 * '?' where the strict one would fail. Each function reserves the input length, which is exact
 * except in Latin1ToUtf8, where bytes at or above 0x80 take two output bytes.
 */
#include "platform/Latin1.h"

namespace platform {

bool WideToLatin1(std::wstring_view text, std::string& out) {
    std::string result;
    result.reserve(text.size());
    for (wchar_t c : text) {
        // The cast to unsigned long makes any negative wchar_t compare as huge, so it is rejected
        // along with values above 0xFF.
        if (static_cast<unsigned long>(c) > 0xFF) {
            return false;
        }
        // Going through unsigned char keeps values 0x80 to 0xFF as the same bit pattern in char.
        result.push_back(static_cast<char>(static_cast<unsigned char>(c)));
    }
    out = std::move(result);
    return true;
}

std::wstring Latin1ToWide(std::string_view bytes) {
    std::wstring result;
    result.reserve(bytes.size());
    for (char c : bytes) {
        // Stops at the first NUL byte and drops whatever follows it, so "A\0B" yields L"A".
        if (c == '\0') {
            break;
        }
        result.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
    }
    return result;
}

std::string WideToLatin1Lossy(std::wstring_view text) {
    std::string result;
    result.reserve(text.size());
    for (wchar_t c : text) {
        result.push_back(static_cast<unsigned long>(c) > 0xFF
                             ? '?'
                             : static_cast<char>(static_cast<unsigned char>(c)));
    }
    return result;
}

std::string Latin1ToUtf8(std::string_view bytes) {
    std::string result;
    result.reserve(bytes.size());
    for (char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            result.push_back(c);
        } else {
            // Example: 0xE9 gives 0xC0 | 0x03 = 0xC3, then 0x80 | 0x29 = 0xA9, so the output is C3
            // A9.
            result.push_back(static_cast<char>(0xC0 | (byte >> 6)));
            result.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
        }
    }
    return result;
}

bool Utf8ToLatin1(std::string_view utf8, std::string& out) {
    std::string result;
    result.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size(); ++i) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        if (lead < 0x80) {
            result.push_back(static_cast<char>(lead));
            continue;
        }
        // Two-byte sequences C2 80 .. C3 BF are U+0080 .. U+00FF.
        if ((lead != 0xC2 && lead != 0xC3) || i + 1 >= utf8.size()) {
            return false;
        }
        const auto next = static_cast<unsigned char>(utf8[++i]);
        if ((next & 0xC0) != 0x80) {
            return false;
        }
        // Only the low two bits of the lead are kept. For C3 A9 this gives (0x03 << 6) | 0x29 =
        // 0xE9.
        result.push_back(static_cast<char>(((lead & 0x03) << 6) | (next & 0x3F)));
    }
    out = std::move(result);
    return true;
}

}  // namespace platform
