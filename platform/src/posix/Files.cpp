/*
 * Writes files on POSIX, either appending to a new file or replacing a whole file, and reports
 * each failure through FileError with the errno text and a disk-full flag. AppendFile keeps its
 * descriptor in mHandle, with -1 meaning closed. ReplaceFileWhole writes the contents to a sibling
 * path ending in ".new", flushes it to disk, then renames it over the target. Readers therefore
 * see either the old file or the complete new one. SyncDirectory can then flush the directory so
 * that the rename itself persists.
 */
#include "platform/Files.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// Copies errno before building the message, since later calls may change it. Both ENOSPC and
// EDQUOT count as disk full. Always returns false, so callers can return its result directly.
bool Fail(FileError& error, const std::string& what) {
    const int code = errno;
    error.diskFull = code == ENOSPC || code == EDQUOT;
    error.text = what + ": " + std::strerror(code);
    return false;
}

// How much of `data` was written: all of it, or what went before a failure.
size_t WriteAll(int fd, const void* data, size_t size, FileError& error) {
    // Retries on EINTR and continues after short writes. A write that returns 0 is reported as
    // ENOSPC, because a write that makes no progress would otherwise loop forever.
    const auto* bytes = static_cast<const unsigned char*>(data);
    size_t done = 0;
    while (done < size) {
        const ssize_t written = ::write(fd, bytes + done, size - done);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            if (written == 0) {
                errno = ENOSPC;
            }
            Fail(error, "write");
            return done;
        }
        done += static_cast<size_t>(written);
    }
    return done;
}

// A descriptor closed when it goes out of scope.
struct ScopedFd {
    int fd;
    // Closes only a valid descriptor, so a failed open that left -1 closes nothing.
    ~ScopedFd() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

}  // namespace

bool AppendFile::Create(const std::string& utf8Path, FileError& error) {
    // Closes any file already open so its descriptor does not leak. O_EXCL makes an existing path
    // fail, and O_APPEND puts every write at the current end.
    Close();
    const int fd = ::open(utf8Path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        return Fail(error, "cannot create " + utf8Path);
    }
    mHandle = fd;
    return true;
}

bool AppendFile::IsOpen() const { return mHandle >= 0; }

// Returns the bytes written. A count below size means error holds the reason. On a closed file,
// the write fails on the -1 descriptor.
size_t AppendFile::Write(const void* data, size_t size, FileError& error) {
    return WriteAll(static_cast<int>(mHandle), data, size, error);
}

bool AppendFile::Sync(FileError& error) {
    // fdatasync flushes the data and the metadata needed to read it back, but not every attribute.
    if (::fdatasync(static_cast<int>(mHandle)) != 0) {
        return Fail(error, "fdatasync");
    }
    return true;
}

bool AppendFile::Truncate(uint64_t size, FileError& error) {
    // Shrinks or extends the file to size. Because of O_APPEND, later writes still go to the new
    // end.
    if (::ftruncate(static_cast<int>(mHandle), static_cast<off_t>(size)) != 0) {
        return Fail(error, "ftruncate");
    }
    return true;
}

void AppendFile::Close() {
    if (mHandle >= 0) {
        ::close(static_cast<int>(mHandle));
        mHandle = -1;
    }
}

bool ReplaceFileWhole(const std::string& utf8Path, std::string_view contents, FileError& error) {
    // A ".new" file left over from an earlier failure is truncated and reused.
    const std::string temporary = utf8Path + ".new";
    {
        ScopedFd file{::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)};
        if (file.fd < 0) {
            return Fail(error, "cannot create " + temporary);
        }
        // A short write is a failure. The partial temporary file is removed so that it is never
        // taken for good data.
        if (WriteAll(file.fd, contents.data(), contents.size(), error) != contents.size()) {
            ::unlink(temporary.c_str());
            return false;
        }
        // The data must reach the disk before the rename, or a crash could leave the target name
        // on an empty or partial file.
        if (::fsync(file.fd) != 0) {
            Fail(error, "fsync " + temporary);
            ::unlink(temporary.c_str());
            return false;
        }
    }
    // The inner scope has already closed the temporary descriptor by this point.
    if (::rename(temporary.c_str(), utf8Path.c_str()) != 0) {
        Fail(error, "cannot rename " + temporary);
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

bool SyncDirectory(const std::string& utf8Path, FileError& error) {
    // fsync needs a descriptor, so the directory is opened read-only. Pass the parent directory of
    // a file that was just renamed.
    ScopedFd directory{::open(utf8Path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (directory.fd < 0) {
        return Fail(error, "cannot open " + utf8Path);
    }
    if (::fsync(directory.fd) != 0) {
        return Fail(error, "fsync " + utf8Path);
    }
    return true;
}

}  // namespace platform
