/*
 * POSIX versions of host and process queries: the host name, the running executable's directory,
 * the process id, thread priority, the open-descriptor limit, opening a file for writing, and
 * terminal detection. RaiseDescriptorLimit reports both the limit it found and the one it reached.
 */
#include "platform/System.h"

#include <algorithm>
#include <climits>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

bool ComputerName(std::string& name) {
    char buffer[HOST_NAME_MAX + 1] = {};
    // Passing one byte less than the buffer keeps the zeroed last byte as a terminator, even if
    // gethostname truncates without one.
    if (::gethostname(buffer, sizeof buffer - 1) != 0) {
        return false;
    }
    name = buffer;
    return true;
}

std::string ProgramDirectory() {
    char buffer[PATH_MAX + 1] = {};
    // readlink adds no terminator, so the returned length n is used instead. /proc/self/exe exists
    // on Linux.
    ssize_t n = ::readlink("/proc/self/exe", buffer, PATH_MAX);
    if (n <= 0) {
        return {};
    }
    std::string path(buffer, static_cast<size_t>(n));
    size_t slash = path.rfind('/');
    // Drops the file name; for example, "/usr/bin/tool" gives "/usr/bin".
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

unsigned long ProcessId() { return static_cast<unsigned long>(::getpid()); }

void RaiseThreadPriority() {
    // The kernel thread id makes setpriority act on this thread alone. A negative nice value may
    // need privilege, and a failure is ignored.
    const pid_t tid = static_cast<pid_t>(::syscall(SYS_gettid));
    (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), -5);
}

DescriptorLimit RaiseDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return {};
    }
    // The current limit starts out as both the found and the reached value, so a failed raise
    // reports no change.
    DescriptorLimit result{limit.rlim_cur, limit.rlim_cur, limit.rlim_max};
    if (limit.rlim_cur == limit.rlim_max) {
        return result;
    }
    // An unlimited hard limit still meets the kernel's ceiling on
    // descriptors per process (fs.nr_open, 1 Mi by default): ask for that.
    for (const rlim_t wanted : {limit.rlim_max, static_cast<rlim_t>(1) << 20}) {
        rlimit raised = limit;
        raised.rlim_cur = std::min(wanted, limit.rlim_max);
        // Only a real rise is attempted. The first success ends the loop; if both attempts fail,
        // the current value is left as found.
        if (raised.rlim_cur > limit.rlim_cur && ::setrlimit(RLIMIT_NOFILE, &raised) == 0) {
            result.now = raised.rlim_cur;
            break;
        }
    }
    return result;
}

std::FILE* OpenFileForWriting(const std::string& utf8Path) { return std::fopen(utf8Path.c_str(), "wb"); }

bool IsTerminal(std::FILE* stream) { return ::isatty(::fileno(stream)) == 1; }

}  // namespace platform
