#pragma once
// Computer name, local time, the program's own directory, the process id,
// thread priority and files opened by wide names.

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

// Creates (or empties) a file for binary writing, named in UTF-8: as it is
// on POSIX, converted to UTF-16 for the wide file functions on Windows (the
// narrow ones there take the ANSI code page). Null on failure.
std::FILE* OpenFileForWriting(const std::string& utf8Path);

// True when `stream` is a terminal that takes the ANSI cursor controls (on
// Windows: a console, switched to take them).
bool IsTerminal(std::FILE* stream);

}  // namespace platform
