#include "platform/StopRequest.h"

#include "platform/Net.h"

#include <string>

namespace platform {

namespace {
// One auto-reset event per process, named after the process id, so that a
// program without a console (where no Ctrl+C can reach it) can be stopped in
// order too: another program opens "Local\PlenvarStop-<pid>" and sets it.
HANDLE StopEvent() {
    static const HANDLE event = [] {
        const std::wstring name = L"Local\\PlenvarStop-" + std::to_wstring(::GetCurrentProcessId());
        return ::CreateEventW(nullptr, FALSE, FALSE, name.c_str());
    }();
    return event;
}

// Runs on a thread the system starts for the console event.
BOOL WINAPI OnConsoleEvent(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        ::SetEvent(StopEvent());
        return TRUE;
    default:
        return FALSE;
    }
}
}  // namespace

void CatchStopRequests() {
    StopEvent();
    ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

bool WaitForStopRequest(std::chrono::milliseconds timeout) {
    const HANDLE event = StopEvent();
    if (event == nullptr) {
        ::Sleep(timeout.count() < 0 ? INFINITE : static_cast<DWORD>(timeout.count()));
        return false;
    }
    const DWORD wait = timeout.count() < 0 ? INFINITE : static_cast<DWORD>(timeout.count());
    return ::WaitForSingleObject(event, wait) == WAIT_OBJECT_0;
}

}  // namespace platform
