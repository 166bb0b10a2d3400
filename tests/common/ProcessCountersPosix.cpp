/*
 * Counts this process's resources from /proc/self: entries of the fd and task directories give
 * descriptors and threads, and statm's resident page count gives memory in KiB.
 */
#include "ProcessCounters.h"

#include <dirent.h>
#include <fstream>
#include <unistd.h>

namespace plenvar_test {

namespace {
size_t CountEntries(const char* directory) {
    size_t count = 0;
    DIR* dir = ::opendir(directory);
    if (dir == nullptr) {
        return 0;
    }
    while (dirent* entry = ::readdir(dir)) {
        // Skips . and .. and any other name starting with a dot.
        count += entry->d_name[0] != '.';
    }
    ::closedir(dir);
    return count;
}
}  // namespace

size_t OpenHandleCount() { return CountEntries("/proc/self/fd"); }

size_t ThreadCount() { return CountEntries("/proc/self/task"); }

long ResidentKiB() {
    std::ifstream statm("/proc/self/statm");
    long size = 0;
    long resident = 0;
    statm >> size >> resident;
    // statm counts pages; with 4096-byte pages, 300 resident pages give 300 × 4 = 1200 KiB.
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

}  // namespace plenvar_test
