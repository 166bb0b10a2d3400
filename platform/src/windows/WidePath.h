#pragma once
// UTF-8 paths for the wide file functions (the narrow ones take the ANSI
// code page).

#include <string>

namespace platform {

// False when the text is not UTF-8.
bool WidePath(const std::string& utf8Path, std::wstring& wide);

}  // namespace platform
