#pragma once
// Text conversion between wide text and the one-byte-per-character form used
// on the wire: U+0001..U+00FF <-> the byte of the same value. Independent of
// the process locale.

#include <string>
#include <string_view>

namespace platform {

// False (and out unchanged) when the text holds a character above U+00FF.
bool WideToLatin1(std::wstring_view text, std::string& out);

// Converts bytes up to the first NUL (or the end).
std::wstring Latin1ToWide(std::string_view bytes);

// Lossy narrowing for log lines and names: characters above U+00FF become '?'.
std::string WideToLatin1Lossy(std::wstring_view text);

// The same characters in UTF-8 (for files and JSON), all bytes included.
std::string Latin1ToUtf8(std::string_view bytes);

// False (and out unchanged) when the text is not UTF-8 or holds a character
// above U+00FF.
bool Utf8ToLatin1(std::string_view utf8, std::string& out);

}  // namespace platform
