/*
 * Converts between UTF-8 bytes and wide text, one code point per wchar_t, and builds the
 * timestamped line for a stream event.
 */
#include "ToolText.h"

#include "platform/System.h"

#include <Plenvar/PlenvarClient.h>

#include <ctime>

namespace tools {

namespace {

// Encodes one code point in 1 to 4 bytes, chosen by its range; e.g. U+00E9 gives 0xC3 0xA9
// (0xC0|0x03, 0x80|0x29).
void AppendUtf8(std::string& out, unsigned long code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | ((code >> 18) & 0x07));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// Length of the UTF-8 sequence that starts with lead, 0 when lead cannot start one.
int SequenceLength(unsigned char lead) {
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    return 0;
}

}  // namespace

std::wstring Widen(const std::string& utf8) {
    std::wstring out;
    for (size_t i = 0; i < utf8.size();) {
        auto lead = static_cast<unsigned char>(utf8[i]);
        int length = SequenceLength(lead);
        // A bad lead byte, or a sequence cut off by the end of the text, falls back to one byte.
        // Continuation bytes are taken by their low six bits whatever their top bits are.
        if (length == 0 || i + length > utf8.size()) {
            // Not UTF-8: take the byte as a Latin-1 character.
            out += static_cast<wchar_t>(lead);
            ++i;
            continue;
        }
        // The lead keeps only its payload bits: for length 2 the mask is 0x7F>>2 = 0x1F, so 0xC3
        // 0xA9 gives (0x03<<6)|0x29 = 0xE9.
        unsigned long code = length == 1 ? lead : lead & (0x7F >> length);
        for (int k = 1; k < length; ++k) {
            code = (code << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        }
        out += static_cast<wchar_t>(code);
        i += length;
    }
    return out;
}

std::string Narrow(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text) {
        AppendUtf8(out, static_cast<unsigned long>(c));
    }
    return out;
}

std::string StreamEventLine(const std::string& program, const wchar_t* typeName, int event, const wchar_t* reason) {
    const std::string type = Narrow(typeName != nullptr ? typeName : L"");
    const std::string why = Narrow(reason != nullptr ? reason : L"");
    std::tm local{};
    const std::string when =
        platform::LocalTimeNow(local) ? Format("%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec) : "";
    if (event == Plenvar::StreamEventLost) {
        return program + ": " + when + " " + type + " data stream lost: " + why;
    }
    // Any event other than lost reads as restored; the reason is appended only when there is one.
    return program + ": " + when + " " + type + " data stream restored" + (why.empty() ? "" : ": " + why);
}

}  // namespace tools
