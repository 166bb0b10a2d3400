/*
 * Starts and observes the router a benchmark measures, and speaks its framed message protocol by
 * hand. ChildRouter forks and execs the Router program, then reads its CPU time, thread count and
 * resident memory from /proc. InProcessRouter only wraps a RouterCore. Command sends one framed
 * text and reads one framed reply, and PortIn pulls the port out of such a reply.
 * RouterClient::Open chains them: the front port gives a session port, the session port gives a
 * data port, and the client listens on that data port before asking the router to stream there.
 */
#include "RouterUnderTest.h"

#include "protocol/Framing.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace relaybench {

namespace {

// The router's front message port, which hands out session ports.
constexpr uint16_t kRouterPort = 26200;

// utime + stime of a process (all its threads), in seconds; < 0 when unreadable.
double CpuSecondsOf(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(file, line);
    const size_t nameEnd = line.rfind(')');  // the program name may hold blanks
    if (nameEnd == std::string::npos) {
        return -1;
    }
    std::istringstream fields(line.substr(nameEnd + 1));
    std::string field;
    double utime = -1, stime = -1;
    // Fields count on from 3 because the name's closing parenthesis ends field 2; the loop stops
    // after stime, so the rest of the line is never parsed.
    for (int index = 3; index <= 15 && fields >> field; ++index) {  // field 3 is the state
        if (index == 14) {
            utime = std::atof(field.c_str());
        } else if (index == 15) {
            stime = std::atof(field.c_str());
        }
    }
    // Both values are in clock ticks: utime 150 and stime 50 at 100 ticks per second gives 2.0
    // seconds.
    return utime < 0 || stime < 0 ? -1 : (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Counts the entries of a /proc folder; < 0 when it cannot be read.
int CountEntries(const std::string& path) {
    int count = 0;
    std::error_code error;
    // The error-code overloads keep a folder that vanishes (a process that ended) from throwing;
    // any error discards the partial count.
    for (std::filesystem::directory_iterator it(path, error), end; !error && it != end; it.increment(error)) {
        ++count;
    }
    return error ? -1 : count;
}

// The VmRSS line of /proc/PID/status, in KiB; < 0 when unreadable.
long ResidentKiBOf(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            // atol skips the blanks after the tag and stops at the unit, so "VmRSS:   2048 kB"
            // gives 2048.
            return std::atol(line.c_str() + 6);
        }
    }
    return -1;
}

}  // namespace

platform::Socket MessageConnection(uint16_t port) {
    platform::Socket socket = ConnectTo(port);
    // A 5 s receive timeout makes Command fail rather than wait forever when the router stops
    // answering.
    socket.SetRecvTimeout(5000);
    return socket;
}

uint16_t PortIn(const std::string& reply) {
    // Skips the leading status and blank, so "0 26201" gives 26201; a reply too short, or a number
    // outside 1..65535, gives 0.
    const long port = reply.size() > 2 ? std::strtol(reply.c_str() + 2, nullptr, 10) : 0;
    return port > 0 && port < 65536 ? static_cast<uint16_t>(port) : 0;
}

bool Command(platform::Socket& socket, const std::string& text, std::string& reply) {
    // The length counts the terminating NUL, so the router receives a C string.
    const auto message = protocol::BuildMessage(text.c_str(), static_cast<int32_t>(text.size() + 1));
    unsigned char header[protocol::kFrameOverhead];
    if (!socket.IsValid() || !SendAll(socket, message.data(), message.size()) ||
        socket.RecvExact(header, sizeof header) != static_cast<long>(sizeof header)) {
        return false;
    }
    // The body length sits right after the pre-header inside the fixed header; a length over 64
    // KiB is refused before anything is allocated.
    const uint32_t size = protocol::ReadLE32(header + protocol::kPreHeaderSize);
    if (size > 65536) {
        return false;
    }
    std::vector<char> body(size);
    if (size > 0 && socket.RecvExact(body.data(), body.size()) != static_cast<long>(body.size())) {
        return false;
    }
    // The text ends at the first NUL or at the body's end, whichever comes first.
    reply.assign(body.data(), strnlen(body.data(), body.size()));
    return true;
}

// ---------------------------------------------------------------- ChildRouter

ChildRouter::ChildRouter(const std::string& program, const std::string& logDir, const std::string& outputFile,
                         const std::vector<std::string>& extraArgs) {
    // The fixed options come first and extraArgs are appended after them.
    std::vector<std::string> args{program, "--headless", "--connect", "127.0.0.1", "--log-dir", logDir};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    // argv points into args, which must stay alive until execv; the child's copy of the memory
    // keeps those pointers valid there.
    std::vector<char*> argv;
    for (auto& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    // O_CLOEXEC keeps this descriptor from passing into the program, while the copies dup2 makes
    // for stdout and stderr do not carry the flag and survive the exec.
    const int out = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    // A failed fork leaves mPid at -1, which Trouble reports; the child branch only execs, or
    // exits with 127 when execv returns.
    mPid = fork();
    if (mPid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlive the benchmark
        if (out >= 0) {
            dup2(out, STDOUT_FILENO);
            dup2(out, STDERR_FILENO);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    if (out >= 0) {
        close(out);
    }
    ++sStarts;
}

std::string ChildRouter::Trouble() {
    int status = 0;
    // Reaping with WNOHANG tells whether the child has already exited, and an exec failure shows
    // as status 127. Once the child is reaped, mPid is -1 and the message stays for later calls. A
    // child that is still running leaves the result empty.
    if (mPid < 0 && mTrouble.empty()) {
        mTrouble = "cannot start a process";
    } else if (mPid > 0 && waitpid(mPid, &status, WNOHANG) == mPid) {
        mPid = -1;
        mTrouble = "the Router program ended at once (exit status " +
                   std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + ")";
    }
    return mTrouble;
}

double ChildRouter::CpuSeconds() const { return mPid > 0 ? CpuSecondsOf(mPid) : -1; }

int ChildRouter::Threads() const { return mPid > 0 ? CountEntries("/proc/" + std::to_string(mPid) + "/task") : -1; }

long ChildRouter::ResidentKiB() const { return mPid > 0 ? ResidentKiBOf(mPid) : -1; }

// Gives the child 3 s after SIGTERM, checking every 10 ms. After that it sends SIGKILL, waits for
// the child without a timeout and counts the kill in sForcedKills.
void ChildRouter::Stop() {
    if (mPid <= 0) {
        return;
    }
    kill(mPid, SIGTERM);
    const auto deadline = Clock::now() + std::chrono::seconds(3);
    while (Clock::now() < deadline) {
        if (waitpid(mPid, nullptr, WNOHANG) == mPid) {
            mPid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(mPid, SIGKILL);
    waitpid(mPid, nullptr, 0);
    mPid = -1;
    ++sForcedKills;
}

// ---------------------------------------------------------------- InProcessRouter

InProcessRouter::InProcessRouter(const std::string& logDir, const router::ServerOptions& options)
    : mCore(logDir, options) {
    // Both steps must succeed; when Start fails, the connect is skipped.
    mStarted = mCore.Start() == 0 && mCore.OnConnectToServer("127.0.0.1");
}

// ---------------------------------------------------------------- RouterClient

bool RouterClient::Open(bool keepLatencies) {
    // The front port answers with a session message port, which in turn answers with a data port
    // for this client.
    platform::Socket front = MessageConnection(kRouterPort);
    std::string reply;
    if (!Command(front, "-GetNextAvailablePortNumber", reply)) {
        return false;
    }
    mMessage = MessageConnection(PortIn(reply));
    if (!Command(mMessage, "-GetNextAvailablePortNumber", reply)) {
        return false;
    }
    const uint16_t dataPort = PortIn(reply);
    // The Receiver listens on the data port before -CreateStream is sent, so the router has
    // somewhere to connect. A CreateStream reply must start with "0", and an OpenStream reply with
    // "0 ".
    mReceiver = std::make_unique<Receiver>(dataPort, keepLatencies);
    return mReceiver->Listening() &&
           Command(mMessage, "-CreateStream 127.0.0.1 " + std::to_string(dataPort) + " CscAcqEnt", reply) &&
           reply.rfind("0", 0) == 0 && Command(mMessage, "-OpenStream CSC1 CscAcqEnt", reply) &&
           reply.rfind("0 ", 0) == 0;
}

}  // namespace relaybench
