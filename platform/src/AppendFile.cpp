// What the append-only file does the same on every system.
#include "platform/Files.h"

namespace platform {

AppendFile::~AppendFile() { Close(); }

AppendFile::AppendFile(AppendFile&& other) noexcept : mHandle(other.mHandle) { other.mHandle = -1; }

AppendFile& AppendFile::operator=(AppendFile&& other) noexcept {
    if (this != &other) {
        Close();
        mHandle = other.mHandle;
        other.mHandle = -1;
    }
    return *this;
}

}  // namespace platform
