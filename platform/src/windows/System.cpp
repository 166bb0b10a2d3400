/*
 * Windows versions of host and process queries: the host name through Windows Sockets, the
 * executable's directory, the process id, thread priority, opening a UTF-8 path for writing, and
 * console detection. RaiseDescriptorLimit has no counterpart here and returns an empty result.
 */
#include "platform/System.h"

#include "platform/Net.h"
#include "platform/SocketLibrary.h"
#include "WidePath.h"

#include <io.h>

#include <string>

namespace platform {

// The host name as the network knows it, in its own case (the NetBIOS
// computer name would be upper-cased).
bool ComputerName(std::string& name) {
    char buffer[256] = {};
    // gethostname needs Windows Sockets started, so the library is started first. Passing one byte
    // less than the buffer keeps a terminator at the end.
    if (EnsureSocketLibrary() != 0 || ::gethostname(buffer, sizeof buffer - 1) != 0) {
        return false;
    }
    name = buffer;
    return true;
}

std::string ProgramDirectory() {
    char buffer[MAX_PATH + 1] = {};
    const DWORD n = ::GetModuleFileNameA(nullptr, buffer, MAX_PATH);
    // A result equal to MAX_PATH means the path was truncated, so it is rejected.
    if (n == 0 || n >= MAX_PATH) {
        return {};
    }
    const std::string path(buffer, n);
    // Either slash counts as a separator; for example, "C:\\tools\\app.exe" gives "C:\\tools".
    const size_t separator = path.find_last_of("\\/");
    return separator == std::string::npos ? std::string() : path.substr(0, separator);
}

unsigned long ProcessId() { return ::GetCurrentProcessId(); }

void RaiseThreadPriority() { (void)::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_ABOVE_NORMAL); }

DescriptorLimit RaiseDescriptorLimit() { return {}; }

std::FILE* OpenFileForWriting(const std::string& utf8Path) {
    std::wstring wide;
    return WidePath(utf8Path, wide) ? ::_wfopen(wide.c_str(), L"wb") : nullptr;
}

bool IsTerminal(std::FILE* stream) {
    const HANDLE console = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD mode = 0;
    if (console == INVALID_HANDLE_VALUE || !GetConsoleMode(console, &mode)) {
        return false;
    }
    // Besides detecting a console, this turns on escape-sequence processing; a console that
    // refuses it counts as not a terminal.
    return SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

}  // namespace platform
