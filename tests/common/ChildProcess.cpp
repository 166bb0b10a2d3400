// The parts of ChildProcess that need no system call of their own.
#include "ChildProcess.h"

namespace plenvar_test {

// `deadline` covers every `ReadMore` call together, so the whole wait stays within `timeout`. Each
// call returns text up to the first '\n' and drops one '\r' before it. For example, a buffer
// holding "ok\r\nnext" yields "ok" and keeps "next" buffered for the next call.
bool ChildProcess::ReadLine(std::string& line, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto end = mBuffered.find('\n');
        if (end != std::string::npos) {
            line = mBuffered.substr(0, end);
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            mBuffered.erase(0, end + 1);
            return true;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !ReadMore(left)) {
            return false;
        }
    }
}

}  // namespace plenvar_test
