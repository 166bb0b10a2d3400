#pragma once
// The router a bench_relay run measures, and the clients it serves.
//
// ChildRouter runs the Router program (headless, connected upstream to
// 127.0.0.1) in a child process, so its CPU time can be read on its own;
// InProcessRouter runs the router core inside the benchmark instead.

#include "RouterCore.h"
#include "Traffic.h"

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace relaybench {

class RouterUnderTest {
public:
    virtual ~RouterUnderTest() = default;
    // Empty while the router runs; else why it does not.
    virtual std::string Trouble() = 0;
    // Its CPU time so far in seconds; < 0 when it cannot be told apart.
    virtual double CpuSeconds() const { return -1; }
    // Its threads and resident memory now; < 0 when they cannot be told apart.
    virtual int Threads() const { return -1; }
    virtual long ResidentKiB() const { return -1; }
};

// The Router program's output (stdout and stderr) goes to `outputFile`. The
// destructor sends SIGTERM and reaps it, with SIGKILL after 3 s.
class ChildRouter : public RouterUnderTest {
public:
    static inline int sStarts = 0;
    static inline int sForcedKills = 0;

    // extraArgs: more of the program's options (for example its queue size).
    ChildRouter(const std::string& program, const std::string& logDir, const std::string& outputFile,
                const std::vector<std::string>& extraArgs = {});
    ~ChildRouter() override { Stop(); }
    ChildRouter(const ChildRouter&) = delete;
    ChildRouter& operator=(const ChildRouter&) = delete;

    std::string Trouble() override;
    double CpuSeconds() const override;
    int Threads() const override;
    long ResidentKiB() const override;

private:
    void Stop();

    pid_t mPid = -1;
    std::string mTrouble;
};

class InProcessRouter : public RouterUnderTest {
public:
    explicit InProcessRouter(const std::string& logDir, const router::ServerOptions& options = {});
    ~InProcessRouter() override { mCore.Shutdown(); }

    std::string Trouble() override { return mStarted ? "" : "the router core could not start or connect"; }

private:
    router::RouterCore mCore;
    bool mStarted = false;
};

// The message protocol by hand, for the benchmark's clients.
platform::Socket MessageConnection(uint16_t port);
// Sends one framed command and reads the framed reply's text.
bool Command(platform::Socket& socket, const std::string& text, std::string& reply);
// The port in a "0 PORT" reply; 0 when there is none.
uint16_t PortIn(const std::string& reply);

// A downstream client of the router speaking the message protocol itself,
// with a Receiver on the data port the router gave it.
class RouterClient {
public:
    // Front port, its own message port, a CscAcqEnt data stream, CSC1 opened.
    bool Open(bool keepLatencies);
    Receiver& Data() { return *mReceiver; }

private:
    platform::Socket mMessage;
    std::unique_ptr<Receiver> mReceiver;
};

}  // namespace relaybench
