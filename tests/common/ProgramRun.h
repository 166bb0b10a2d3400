#pragma once
// A program started by a test with its standard output and error collected
// from pipes, signalled and waited for (POSIX).

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace plenvar_test {

// One run of a program with its output collected from pipes.
class ProgramRun {
public:
    using Clock = std::chrono::steady_clock;

    ProgramRun(const std::string& program, std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), program);
        int out[2];
        int err[2];
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
        std::vector<char*> argv;
        for (auto& a : arguments) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        if (posix_spawn(&mPid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
            mPid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        close(err[1]);
        mOutFd = out[0];
        mErrFd = err[0];
    }

    ~ProgramRun() {
        if (mPid > 0) {
            kill(mPid, SIGKILL);
            waitpid(mPid, nullptr, 0);
        }
        CloseFd(mOutFd);
        CloseFd(mErrFd);
    }

    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;

    bool Started() const { return mPid > 0; }

    // Reads output until `text` has appeared on stdout or the time is up.
    bool WaitForOutput(const std::string& text, std::chrono::milliseconds timeout) {
        auto deadline = Clock::now() + timeout;
        while (mOut.find(text) == std::string::npos) {
            if (Clock::now() >= deadline || !ReadSome(deadline)) {
                return false;
            }
        }
        return true;
    }

    // Reads output until stdout holds more than `size` bytes.
    bool WaitForOutputBeyond(size_t size, std::chrono::milliseconds timeout) {
        auto deadline = Clock::now() + timeout;
        while (mOut.size() <= size) {
            if (Clock::now() >= deadline || !ReadSome(deadline)) {
                return false;
            }
        }
        return true;
    }

    // Reads output until stderr holds `text`.
    bool WaitForError(const std::string& text, std::chrono::milliseconds timeout) {
        auto deadline = Clock::now() + timeout;
        while (mErr.find(text) == std::string::npos) {
            if (Clock::now() >= deadline || !ReadSome(deadline)) {
                return false;
            }
        }
        return true;
    }

    void Signal(int signal) { kill(mPid, signal); }

    // Collects the rest of the output and the exit status; -1 when the
    // program had not ended in time (it is then killed).
    int Finish(std::chrono::milliseconds timeout) {
        auto deadline = Clock::now() + timeout;
        while ((mOutFd >= 0 || mErrFd >= 0) && ReadSome(deadline)) {
        }
        if (mOutFd >= 0 || mErrFd >= 0) {
            return -1;
        }
        int status = 0;
        waitpid(mPid, &status, 0);
        mPid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    const std::string& Out() const { return mOut; }
    const std::string& Err() const { return mErr; }

private:
    static void CloseFd(int& fd) {
        if (fd >= 0) {
            close(fd);
            fd = -1;
        }
    }

    // One poll over both pipes; false at the deadline.
    bool ReadSome(Clock::time_point deadline) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left <= std::chrono::milliseconds(0)) {
            return false;
        }
        pollfd fds[2] = {{mOutFd, POLLIN, 0}, {mErrFd, POLLIN, 0}};
        int ready = poll(fds, 2, static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR) {
            return false;
        }
        Drain(fds[0], mOutFd, mOut);
        Drain(fds[1], mErrFd, mErr);
        return true;
    }

    static void Drain(const pollfd& polled, int& fd, std::string& into) {
        if (fd < 0 || (polled.revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
            return;
        }
        char buffer[4096];
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            into.append(buffer, static_cast<size_t>(n));
        } else {
            CloseFd(fd);
        }
    }

    pid_t mPid = -1;
    int mOutFd = -1;
    int mErrFd = -1;
    std::string mOut;
    std::string mErr;
};

}  // namespace plenvar_test
