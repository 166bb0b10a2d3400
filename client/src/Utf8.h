#pragma once
// UTF-8 <-> wide text for the C interface, for either width of wchar_t:
// UTF-32 where it has four bytes, UTF-16 (with surrogate pairs) where it has
// two. Independent of the process locale.

#include <cstddef>
#include <string>
#include <string_view>

namespace Plenvar {

// False (out unchanged) when bytes is not well-formed UTF-8: a bad lead or
// continuation byte, a cut-off sequence, an overlong form, a surrogate or a
// value above U+10FFFF.
bool Utf8ToWide(std::string_view bytes, std::wstring& out);

// Never fails: a unit that is not a character (a lone surrogate, a value
// above U+10FFFF) becomes U+FFFD.
std::string WideToUtf8(std::wstring_view text);

// The same into out, which must hold kMaxUtf8PerWide bytes for each unit of
// text; returns the number of bytes written (no NUL is added).
constexpr size_t kMaxUtf8PerWide = 4;
size_t WideToUtf8(std::wstring_view text, char* out);

}  // namespace Plenvar
