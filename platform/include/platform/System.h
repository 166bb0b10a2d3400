#pragma once
// Computer name, local time, the program's own directory, the process id,
// thread priority and files opened by wide names.

#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>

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

// Creates (or empties) a file for binary writing. The wide name is used as
// it is on Windows (UTF-16) and in its one-byte form elsewhere (characters
// above U+00FF become '?'). Null on failure.
std::FILE* OpenFileForWriting(std::wstring_view path);

}  // namespace platform
