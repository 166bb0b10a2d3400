#pragma once
// Computer name, local time, the program's own directory, the process id,
// thread priority, the descriptor limit and files opened by wide names.

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

namespace platform {

// This computer's name; false when it cannot be read.
bool ComputerName(std::string& name);

// The local date and time now; false when it cannot be determined.
// milliseconds (optional) receives the millisecond part.
bool LocalTimeNow(std::tm& local, int* milliseconds = nullptr);

// The directory of the running program, without a trailing separator
// (empty when it cannot be found).
std::string ProgramDirectory();

// The id of this process.
unsigned long ProcessId();

// Raises the calling thread's scheduling priority where the process may.
// Lacking the privilege is not an error: the thread keeps its priority.
void RaiseThreadPriority();

// The descriptors (files and sockets) this process may hold open.
struct DescriptorLimit {
    uint64_t before = 0;  // the soft limit found
    uint64_t now = 0;     // the soft limit in force; 0: none (Windows)
    uint64_t hard = 0;    // what the soft limit may be raised to
};

// Raises the soft limit on open descriptors to the hard limit (as far as
// the system allows). A no-op on Windows, where sockets count against no
// such limit.
DescriptorLimit RaiseDescriptorLimit();

// Creates (or empties) a file for binary writing, named in UTF-8: as it is
// on POSIX, converted to UTF-16 for the wide file functions on Windows (the
// narrow ones there take the ANSI code page). Null on failure.
std::FILE* OpenFileForWriting(const std::string& utf8Path);

// True when `stream` is a terminal that takes the ANSI cursor controls (on
// Windows: a console, switched to take them).
bool IsTerminal(std::FILE* stream);

}  // namespace platform
