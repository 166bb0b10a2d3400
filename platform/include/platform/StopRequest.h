#pragma once
// The user's request to stop a program in order: Ctrl+C or a termination
// request (SIGINT / SIGTERM on POSIX; on Windows the console's control
// events, or the named event "Local\PlenvarStop-<process id>" set by another
// program, for a program that has no console), collected by one waiting
// thread instead of a handler.

#include <chrono>

namespace platform {

// Call once, before the program starts any thread: on POSIX the signals
// are blocked in every thread started afterwards, so that only
// WaitForStopRequest sees them.
void CatchStopRequests();

// Waits up to `timeout` (negative: without limit) for a stop request;
// true when one came.
bool WaitForStopRequest(std::chrono::milliseconds timeout);

}  // namespace platform
