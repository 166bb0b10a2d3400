#pragma once
// A program started by a test, with its standard input and output on pipes.
// The destructor kills it (if still running) and reaps it.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace plenvar_test {

class ChildProcess {
public:
    explicit ChildProcess(const std::vector<std::string>& argv);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const;
    long Pid() const;

    // The two ways a user asks a program to stop in order. POSIX: SIGINT
    // and SIGTERM. Windows: both set the program's named stop event
    // (platform/StopRequest.h), since a console event cannot be aimed at it.
    enum class Stop { Interrupt, Terminate };
    bool RequestStop(Stop how);

    bool WriteLine(const std::string& line);

    // One line of the child's output without its line end (a carriage
    // return before it is dropped too); false on time-out or end of output.
    bool ReadLine(std::string& line, std::chrono::milliseconds timeout);

    // Waits for the child to end: its exit status, or -1 on time-out (it is
    // then still running) or when it was ended by a signal.
    int WaitForExit(std::chrono::milliseconds timeout);

private:
    struct Impl;
    std::unique_ptr<Impl> mImpl;
    std::string mBuffered;

    // Appends what the child wrote, waiting at most `timeout`; false on
    // time-out or end of output.
    bool ReadMore(std::chrono::milliseconds timeout);
};

}  // namespace plenvar_test
