#pragma once
// Text between the terminal (UTF-8) and the library (wide text), and
// printf-style formatting of short texts.

#include <algorithm>
#include <cstdio>
#include <string>

namespace tools {

// At most 255 characters; a longer result is cut.
std::string Format(const char* format, auto... values) {
    char text[256];
    const int length = std::snprintf(text, sizeof text, format, values...);
    return length < 0 ? std::string() : std::string(text, std::min<size_t>(static_cast<size_t>(length), sizeof text - 1));
}

std::wstring Widen(const std::string& utf8);
std::string Narrow(const std::wstring& text);

// "<program>: HH:MM:SS <type> data stream lost: <reason>" (or "restored"),
// the line a tool shows for one of the library's stream events.
std::string StreamEventLine(const std::string& program, const wchar_t* typeName, int event, const wchar_t* reason);

}  // namespace tools
