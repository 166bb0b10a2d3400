/*
 * Reads the same three figures through Win32: the process handle count, the threads in a Toolhelp
 * snapshot that this process owns, and the working-set size in KiB; each gives 0 when its call
 * fails.
 */
#include "ProcessCounters.h"

#include "platform/Net.h"

#include <psapi.h>
#include <tlhelp32.h>

namespace plenvar_test {

size_t OpenHandleCount() {
    DWORD count = 0;
    return ::GetProcessHandleCount(::GetCurrentProcess(), &count) ? count : 0;
}

size_t ThreadCount() {
    HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return 0;
    }
    size_t count = 0;
    THREADENTRY32 entry{};
    // dwSize must be set before Thread32First is called.
    entry.dwSize = sizeof entry;
    const DWORD self = ::GetCurrentProcessId();
    for (BOOL more = ::Thread32First(snapshot, &entry); more; more = ::Thread32Next(snapshot, &entry)) {
        // The snapshot lists threads of every process, so only those owned by this process are
        // counted.
        count += entry.th32OwnerProcessID == self;
    }
    ::CloseHandle(snapshot);
    return count;
}

long ResidentKiB() {
    PROCESS_MEMORY_COUNTERS counters{};
    if (!::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters)) {
        return 0;
    }
    return static_cast<long>(counters.WorkingSetSize / 1024);
}

}  // namespace plenvar_test
