/*
 * Converts a UTF-8 path to UTF-16 for the wide Windows file calls, and fails on invalid UTF-8.
 */
#include "WidePath.h"

#include "platform/Net.h"

namespace platform {

bool WidePath(const std::string& utf8Path, std::wstring& wide) {
    const int size = static_cast<int>(utf8Path.size());
    // The first call only measures how many UTF-16 units are needed; the second call fills them
    // in.
    const int units = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8Path.data(), size, nullptr, 0);
    // An empty input gives 0 units and still succeeds, with an empty result.
    if (units <= 0 && size > 0) {
        return false;
    }
    wide.assign(static_cast<size_t>(units), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8Path.data(), size, wide.data(), units);
    return true;
}

}  // namespace platform
