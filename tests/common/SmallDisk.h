#pragma once
// A small file system that fills up: a tmpfs mounted in a mount namespace of
// this process's own (Linux, as root), so that a full disk can be tested
// without touching the machine's disks. Programs the test starts afterwards
// see it too.

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace plenvar_test {

// Mounts a tmpfs of `bytes` on `folder` (created when missing). False with
// the reason where the machine does not allow it.
inline bool MountSmallDisk(const std::string& folder, size_t bytes, std::string& reason) {
    std::filesystem::create_directories(folder);
    if (::unshare(CLONE_NEWNS) != 0) {
        reason = std::string("no private mount namespace: ") + std::strerror(errno);
        return false;
    }
    // Mounts made from now on stay in this namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        reason = std::string("cannot make the mounts private: ") + std::strerror(errno);
        return false;
    }
    const std::string options = "size=" + std::to_string(bytes);
    if (::mount("plenvar-small-disk", folder.c_str(), "tmpfs", 0, options.c_str()) != 0) {
        reason = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace plenvar_test
