/*
 * Windows file writing for two cases, an append-only file and a whole-file replacement, with
 * failures reported as text in a FileError that also carries a disk-full flag. AppendFile keeps
 * its HANDLE in an integer member, which is -1 when closed, and writes through WriteAll.
 * ReplaceFileWhole writes a ".new" sibling, flushes it and renames it over the target.
 * SyncDirectory does nothing here and reports success.
 */
#include "platform/Files.h"

#include "platform/Net.h"
#include "WidePath.h"

namespace platform {

namespace {

// Always returns false, so callers can write return Fail(...). The default argument reads
// GetLastError at the call site, before FormatMessageA can change it. Trailing CR, LF and spaces
// are trimmed from the system text.
bool Fail(FileError& error, const std::string& what, DWORD code = ::GetLastError()) {
    error.diskFull = code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL;
    char text[256] = {};
    const DWORD length = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                                          0, text, sizeof text, nullptr);
    std::string reason = length > 0 ? std::string(text, length) : "error " + std::to_string(code);
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == ' ')) {
        reason.pop_back();
    }
    error.text = what + ": " + reason;
    return false;
}

HANDLE AsHandle(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// How much of `data` was written: all of it, or what went before a failure.
size_t WriteAll(HANDLE file, const void* data, size_t size, FileError& error) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    size_t done = 0;
    while (done < size) {
        const size_t left = size - done;
        // WriteFile takes a DWORD length, so writes are cut into pieces of at most 1 GiB; for
        // example, 3 GiB takes three calls.
        const DWORD chunk = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
        DWORD written = 0;
        if (!::WriteFile(file, bytes + done, chunk, &written, nullptr)) {
            Fail(error, "write");
            return done;
        }
        // A successful write of zero bytes would loop forever, so it is reported as a full disk.
        if (written == 0) {
            Fail(error, "write", ERROR_DISK_FULL);
            return done;
        }
        done += written;
    }
    return done;
}

HANDLE CreateNew(const std::string& utf8Path, DWORD disposition, FileError& error) {
    std::wstring wide;
    if (!WidePath(utf8Path, wide)) {
        Fail(error, "cannot create " + utf8Path, ERROR_INVALID_NAME);
        return INVALID_HANDLE_VALUE;
    }
    // Other handles may read the file, or rename or delete it, while it is open, but not write to
    // it.
    HANDLE file = ::CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        Fail(error, "cannot create " + utf8Path);
    }
    return file;
}

}  // namespace

bool AppendFile::Create(const std::string& utf8Path, FileError& error) {
    // Any handle already held is closed first, so a failed Create leaves the object closed.
    Close();
    // CREATE_NEW fails if the file already exists, so Create never reuses or overwrites an
    // existing file.
    HANDLE file = CreateNew(utf8Path, CREATE_NEW, error);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    mHandle = reinterpret_cast<intptr_t>(file);
    return true;
}

bool AppendFile::IsOpen() const { return mHandle != -1; }

size_t AppendFile::Write(const void* data, size_t size, FileError& error) {
    return WriteAll(AsHandle(mHandle), data, size, error);
}

bool AppendFile::Sync(FileError& error) {
    if (!::FlushFileBuffers(AsHandle(mHandle))) {
        return Fail(error, "flush");
    }
    return true;
}

bool AppendFile::Truncate(uint64_t size, FileError& error) {
    LARGE_INTEGER position;
    position.QuadPart = static_cast<LONGLONG>(size);
    // Moves the file pointer to the new size and cuts the file there, so the next Write continues
    // at that offset.
    if (!::SetFilePointerEx(AsHandle(mHandle), position, nullptr, FILE_BEGIN) || !::SetEndOfFile(AsHandle(mHandle))) {
        return Fail(error, "truncate");
    }
    return true;
}

void AppendFile::Close() {
    if (mHandle != -1) {
        ::CloseHandle(AsHandle(mHandle));
        mHandle = -1;
    }
}

bool ReplaceFileWhole(const std::string& utf8Path, std::string_view contents, FileError& error) {
    const std::string temporary = utf8Path + ".new";
    // CREATE_ALWAYS overwrites any leftover temporary file of the same name.
    HANDLE file = CreateNew(temporary, CREATE_ALWAYS, error);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    // The flush comes before the rename, so the target is replaced only by data that has reached
    // the disk. A flush failure calls Fail, which returns false and makes written false.
    const bool written = WriteAll(file, contents.data(), contents.size(), error) == contents.size() &&
                         (::FlushFileBuffers(file) || Fail(error, "flush " + temporary));
    ::CloseHandle(file);
    std::wstring from;
    std::wstring to;
    WidePath(temporary, from);
    WidePath(utf8Path, to);
    // On failure the partial temporary is deleted, and the target file is left as it was.
    if (!written) {
        ::DeleteFileW(from.c_str());
        return false;
    }
    // MOVEFILE_WRITE_THROUGH makes the call return only after the move is on disk.
    if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        Fail(error, "cannot rename " + temporary);
        ::DeleteFileW(from.c_str());
        return false;
    }
    return true;
}

bool SyncDirectory(const std::string&, FileError&) { return true; }

}  // namespace platform
