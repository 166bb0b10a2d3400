/*
 * POSIX side of `ChildProcess`: starts the program with `posix_spawn`, wiring one pipe to its
 * standard input and another to its standard output. Both pipes are created close-on-exec, so
 * other spawned programs do not inherit them. The `dup2` actions give the child copies without
 * that flag as its stdin and stdout. `WaitForExit` marks the child reaped, and the destructor uses
 * that mark to decide whether it must still kill and wait for the child.
 */
#include "ChildProcess.h"

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace plenvar_test {

// `in` is the write end feeding the child's stdin and `out` the read end of its stdout; -1 means
// not open, and `pid` -1 means nothing started.
struct ChildProcess::Impl {
    pid_t pid = -1;
    bool reaped = false;
    int in = -1;
    int out = -1;
};

ChildProcess::ChildProcess(const std::vector<std::string>& argv) : mImpl(std::make_unique<Impl>()) {
    int toChild[2];
    int fromChild[2];
    // If pipe creation fails, `pid` stays -1 and `Started` returns false.
    if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) {
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
    std::vector<char*> args;
    for (const auto& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    // `posix_spawn` does not search `PATH`, so `argv[0]` must be a path to the program.
    if (posix_spawn(&mImpl->pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
        mImpl->pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops the child's ends, so once the child exits, reading `out` reaches end of
    // output instead of waiting for more.
    close(toChild[0]);
    close(fromChild[1]);
    mImpl->in = toChild[1];
    mImpl->out = fromChild[0];
}

ChildProcess::~ChildProcess() {
    if (mImpl->pid > 0 && !mImpl->reaped) {
        kill(mImpl->pid, SIGKILL);
        waitpid(mImpl->pid, nullptr, 0);
    }
    if (mImpl->in >= 0) {
        close(mImpl->in);
    }
    if (mImpl->out >= 0) {
        close(mImpl->out);
    }
}

bool ChildProcess::Started() const { return mImpl->pid > 0; }

long ChildProcess::Pid() const { return mImpl->pid; }

bool ChildProcess::RequestStop(Stop how) {
    return kill(mImpl->pid, how == Stop::Interrupt ? SIGINT : SIGTERM) == 0;
}

bool ChildProcess::WriteLine(const std::string& line) {
    const std::string text = line + "\n";
    // A partial write counts as failure.
    return write(mImpl->in, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

bool ChildProcess::ReadMore(std::chrono::milliseconds timeout) {
    pollfd ready{mImpl->out, POLLIN, 0};
    // A time-out or poll error gives false; otherwise one read takes up to 512 bytes.
    if (poll(&ready, 1, static_cast<int>(timeout.count())) <= 0) {
        return false;
    }
    char chunk[512];
    const ssize_t got = read(mImpl->out, chunk, sizeof chunk);
    // A read of 0 means the child closed its output.
    if (got <= 0) {
        return false;
    }
    mBuffered.append(chunk, static_cast<size_t>(got));
    return true;
}

int ChildProcess::WaitForExit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // `WNOHANG` keeps the loop polling every 10 ms until the deadline. A child ended by a
        // signal gives -1, just as a time-out does.
        const pid_t done = waitpid(mImpl->pid, &status, WNOHANG);
        if (done == mImpl->pid) {
            mImpl->reaped = true;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

}  // namespace plenvar_test
