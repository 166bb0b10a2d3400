#pragma once
// Files that must survive a crash: append-only data files that tell a full
// disk from other failures and can be made durable on request, and small
// files replaced whole, so a reader sees the old or the new contents and
// never a mix. Paths are UTF-8 on every system.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

struct FileError {
    bool diskFull = false;  // no space left (or over quota)
    std::string text;       // the system's reason
};

// A UTF-8 path as the standard library's path type (wide on Windows).
inline std::filesystem::path Utf8Path(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// One file written from its start to its end by one owner.
class AppendFile {
public:
    AppendFile() = default;
    ~AppendFile();
    AppendFile(AppendFile&& other) noexcept;
    AppendFile& operator=(AppendFile&& other) noexcept;
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;

    // Creates a new file; fails when one of that name exists.
    bool Create(const std::string& utf8Path, FileError& error);
    bool IsOpen() const;
    // Writes all of `data` and returns `size`; on failure returns how much
    // was written before it, with the reason in `error`.
    size_t Write(const void* data, size_t size, FileError& error);
    // Hands what was written to the storage device.
    bool Sync(FileError& error);
    // Cuts the file to `size` bytes; the next write goes there.
    bool Truncate(uint64_t size, FileError& error);
    void Close();

private:
    intptr_t mHandle = -1;
};

// Writes `contents` to a temporary file beside `utf8Path`, makes it durable
// and renames it over `utf8Path`.
bool ReplaceFileWhole(const std::string& utf8Path, std::string_view contents, FileError& error);

// Makes a directory's entries (files created or renamed in it) durable.
// Nothing to do where the system does this by itself.
bool SyncDirectory(const std::string& utf8Path, FileError& error);

}  // namespace platform
