/*
 * Windows side of `ChildProcess`. It creates two anonymous pipes whose handles start out
 * inheritable, then clears inheritance on the parent's ends. It joins the quoted arguments into
 * one command line for `CreateProcessA`; the child shares the test's standard error. A stop
 * request sets the program's named event "Local\PlenvarStop-<pid>" whichever way is asked.
 * `ReadMore` polls the pipe, and `WaitForExit` waits on the process handle; once that wait
 * succeeds, the destructor no longer terminates the process.
 */
#include "ChildProcess.h"

#include "platform/Net.h"

#include <thread>

namespace plenvar_test {

namespace {

// Quotes one argument the way the C runtime splits a command line.
std::string Quoted(const std::string& arg) {
    // An argument without blanks, tabs or quotes passes through as is; an empty one becomes "" so
    // it keeps its place.
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) {
        return arg;
    }
    std::string out = "\"";
    size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are doubled only before a quote (plus one more to escape the quote) or at
        // the end. For example, a\"b becomes "a\\\"b".
        out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        out.push_back(c);
    }
    out.append(backslashes * 2, '\\');
    return out + "\"";
}

// Accepts both null and `INVALID_HANDLE_VALUE`, and resets the handle to null, so a second call
// does nothing.
void CloseIfOpen(HANDLE& handle) {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
        ::CloseHandle(handle);
    }
    handle = nullptr;
}

}  // namespace

// `started` is kept separately because `process` stays zeroed when `CreateProcessA` fails.
struct ChildProcess::Impl {
    PROCESS_INFORMATION process{};
    bool started = false;
    bool reaped = false;
    HANDLE in = nullptr;
    HANDLE out = nullptr;
};

ChildProcess::ChildProcess(const std::vector<std::string>& argv) : mImpl(std::make_unique<Impl>()) {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE childIn = nullptr;
    HANDLE childOut = nullptr;
    // On failure, the parent ends stored in `mImpl` are closed by the destructor; only the local
    // child ends are closed here.
    if (!::CreatePipe(&childIn, &mImpl->in, &inheritable, 0) ||
        !::CreatePipe(&mImpl->out, &childOut, &inheritable, 0)) {
        CloseIfOpen(childIn);
        CloseIfOpen(childOut);
        return;
    }
    // Only the child's ends are inherited.
    ::SetHandleInformation(mImpl->in, HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(mImpl->out, HANDLE_FLAG_INHERIT, 0);
    std::string commandLine;
    for (const auto& arg : argv) {
        // Arguments are joined with single spaces.
        commandLine += (commandLine.empty() ? "" : " ") + Quoted(arg);
    }
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = childIn;
    startup.hStdOutput = childOut;
    startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    // `bInheritHandles` is `TRUE`, so the child receives the pipe ends named in `startup`.
    mImpl->started = ::CreateProcessA(argv[0].c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                      nullptr, &startup, &mImpl->process) != 0;
    // Closing the child's ends in the parent lets reads see end of output once the child exits.
    CloseIfOpen(childIn);
    CloseIfOpen(childOut);
}

// A child still running is terminated with exit code 1 and waited for before its handles close.
ChildProcess::~ChildProcess() {
    if (mImpl->started) {
        if (!mImpl->reaped) {
            ::TerminateProcess(mImpl->process.hProcess, 1);
            ::WaitForSingleObject(mImpl->process.hProcess, INFINITE);
        }
        CloseIfOpen(mImpl->process.hProcess);
        CloseIfOpen(mImpl->process.hThread);
    }
    CloseIfOpen(mImpl->in);
    CloseIfOpen(mImpl->out);
}

bool ChildProcess::Started() const { return mImpl->started; }

long ChildProcess::Pid() const { return mImpl->started ? static_cast<long>(mImpl->process.dwProcessId) : -1; }

// `Stop` is ignored. Opening fails, and false is returned, while the child has not yet created its
// event.
bool ChildProcess::RequestStop(Stop) {
    const std::string name = "Local\\PlenvarStop-" + std::to_string(Pid());
    HANDLE event = ::OpenEventA(EVENT_MODIFY_STATE, FALSE, name.c_str());
    if (event == nullptr) {
        return false;
    }
    const bool set = ::SetEvent(event) != 0;
    ::CloseHandle(event);
    return set;
}

bool ChildProcess::WriteLine(const std::string& line) {
    const std::string text = line + "\n";
    DWORD written = 0;
    // A short write counts as failure.
    return ::WriteFile(mImpl->in, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
           written == text.size();
}

// Anonymous pipes cannot be waited on with a time-out: look at them every
// few milliseconds instead.
bool ChildProcess::ReadMore(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        DWORD available = 0;
        // The peek fails once the pipe is broken, which is how the end of the child's output shows
        // up.
        if (!::PeekNamedPipe(mImpl->out, nullptr, 0, nullptr, &available, nullptr)) {
            return false;
        }
        if (available > 0) {
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    char chunk[512];
    DWORD got = 0;
    // Data is known to be waiting, so this read of up to 512 bytes returns without blocking.
    if (!::ReadFile(mImpl->out, chunk, sizeof chunk, &got, nullptr) || got == 0) {
        return false;
    }
    mBuffered.append(chunk, got);
    return true;
}

int ChildProcess::WaitForExit(std::chrono::milliseconds timeout) {
    // Time-out or failure gives -1. An exit code is returned even for a terminated process, since
    // Windows has no signals.
    if (::WaitForSingleObject(mImpl->process.hProcess, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) {
        return -1;
    }
    DWORD code = 0;
    ::GetExitCodeProcess(mImpl->process.hProcess, &code);
    mImpl->reaped = true;
    return static_cast<int>(code);
}

}  // namespace plenvar_test
