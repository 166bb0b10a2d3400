/*
 * Runs an in-process acquisition server: it listens on TCP, hands each accepted connection to a
 * ClientSession, and feeds every session from one producer thread. The producer either generates
 * records in scaled simulated time or replays a plan, and both paths go through Deliver, which
 * counts the records and keeps recent ones before fanning them out. The accept thread, the
 * producer thread and callers of the public methods share the session list, so each of them reads
 * it under sessionsMutex or through a copy. Start may succeed once; Stop joins both threads before
 * it kills the sessions, and the destructor calls Stop.
 */
#include "simulator/Simulator.h"

#include "ClientSession.h"
#include "RecordGenerator.h"
#include "ReplayPlan.h"
#include "Replayer.h"
#include "ServerState.h"

#include "recording/UtcTime.h"

#include "platform/Socket.h"
#include "platform/SocketError.h"

#include <algorithm>
#include "platform/Net.h"
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace sim {

namespace {

// Real time between generator steps; each step advances simulated time by this much times
// rateScale.
constexpr auto kGeneratorTick = std::chrono::milliseconds(5);
// Longest wait for a connection before the loop checks for a stop and reaps finished sessions
// again, so it also bounds how long a stop waits on the accept thread.
constexpr int kAcceptPollMs = 100;

}  // namespace

// Holds everything the worker threads touch, so the threads can keep a raw pointer to it; that
// pointer stays valid because Stop joins both threads and the destructor calls Stop.
struct Simulator::Impl {
    explicit Impl(SimulatorOptions options) : state(std::move(options)) {}

    bool Listen();
    void AcceptLoop(const std::stop_token& stop);
    void GeneratorLoop(const std::stop_token& stop);
    void ReplayLoop(const std::stop_token& stop);
    void Deliver(const RecordRuns& runs);
    void ReapFinished();
    std::vector<std::shared_ptr<ClientSession>> Sessions();
    void Fail(const std::string& error);

    ServerState state;
    platform::Socket listener;
    // Stays 0 until Listen succeeds; it then holds the port actually bound, which differs from the
    // option when that option is 0.
    uint16_t port = 0;
    std::jthread acceptThread;
    std::jthread generatorThread;

    // Guards running, and makes the checks in Start and the flag changes in Stop one step each.
    std::mutex stopMutex;
    bool running = false;

    mutable std::mutex sessionsMutex;
    std::vector<std::shared_ptr<ClientSession>> sessions;

    mutable std::mutex errorMutex;
    std::string lastError;
};

// Keeps only the newest error; LastError reads it under the same mutex from any thread.
void Simulator::Impl::Fail(const std::string& error) {
    std::lock_guard<std::mutex> lock(errorMutex);
    lastError = error;
}

// Returns false after recording the reason; on a socket failure the listener is closed again, so a
// later call starts from an unopened socket.
bool Simulator::Impl::Listen() {
    uint32_t address = 0;
    const std::string& bind = state.Options().bindAddress;
    in_addr parsed{};
    // An empty bind address leaves address at 0, so the socket listens on every local interface.
    if (!bind.empty()) {
        if (inet_pton(AF_INET, bind.c_str(), &parsed) != 1) {
            Fail("not a dotted IPv4 address: " + bind);
            return false;
        }
        // inet_pton yields network byte order, while Bind takes the address in host order.
        address = ntohl(parsed.s_addr);
    }
    listener = platform::Socket::CreateTcp();
    // A restart must not wait for the previous run's connections to time out.
    if (!listener.IsValid() || !listener.SetReuseAddress(true) || !listener.Bind(address, state.Options().port) ||
        !listener.Listen(64)) {
        Fail("cannot listen on port " + std::to_string(state.Options().port) + " (Windows Sockets error " +
             std::to_string(platform::LastSocketError()) + ")");
        listener.Close();
        return false;
    }
    // Reads the bound port back, which resolves a requested port of 0 to the one the system chose.
    sockaddr_in local{};
    listener.LocalAddress(local);
    port = ntohs(local.sin_port);
    return true;
}

void Simulator::Impl::AcceptLoop(const std::stop_token& stop) {
    // Finished sessions are reaped at least once per poll interval, even when no client connects.
    while (!stop.stop_requested()) {
        ReapFinished();
        // A time-out or a wait error both lead back to the stop check.
        if (listener.WaitReadable(kAcceptPollMs) != 1) {
            continue;
        }
        platform::Socket client = listener.Accept();
        if (!client.IsValid()) {
            continue;
        }
        client.SetNoDelay(true);
        auto session = std::make_shared<ClientSession>(state, std::move(client));
        // The session is started before it is listed, so Deliver only ever sees started sessions.
        session->Start();
        std::lock_guard<std::mutex> lock(sessionsMutex);
        sessions.push_back(std::move(session));
    }
}

// Simulated time advances as elapsed real microseconds times rateScale from a start taken from the
// wall clock: with a scale of 10, 5 ms of real time move simulated time by 50000 us.
void Simulator::Impl::GeneratorLoop(const std::stop_token& stop) {
    const double scale = state.Options().rateScale;
    const auto realStart = std::chrono::steady_clock::now();
    const uint64_t simStart = recording::WallClockMicroseconds();
    // The second argument is the start time cut to its low 32 bits.
    RecordGenerator generator(state.Catalog(), simStart, static_cast<uint32_t>(simStart));
    // Produce fills one batch per catalog object; runs point into these buffers, so a run is valid
    // only until the next Produce, and runs is rebuilt on every tick.
    std::vector<std::vector<unsigned char>> batches;
    RecordRuns runs;
    // Waits a tick, or until the stop is requested.
    std::mutex tickMutex;
    std::condition_variable_any tick;
    std::unique_lock<std::mutex> lock(tickMutex);
    // wait_for returns true as soon as a stop is requested and false when the tick elapses, so the
    // body runs once per tick and the loop ends on stop without waiting out the tick.
    while (!tick.wait_for(lock, stop, kGeneratorTick, [&stop] { return stop.stop_requested(); })) {
        // The lock only serves the wait and is released while records are produced and delivered.
        lock.unlock();
        auto elapsed = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - realStart);
        generator.Produce(simStart + static_cast<uint64_t>(elapsed.count() * scale), batches);
        runs.clear();
        for (size_t object = 0; object < batches.size(); ++object) {
            if (!batches[object].empty()) {
                runs.push_back({object, batches[object].data(), batches[object].size()});
            }
        }
        Deliver(runs);
        lock.lock();
    }
}

void Simulator::Impl::ReplayLoop(const std::stop_token& stop) {
    // The replayer hands its runs to the same Deliver as the generator, so counting, keeping
    // recent records and pausing work the same for both.
    Replayer replayer(*state.Options().replay, state, [this](const RecordRuns& runs) { Deliver(runs); });
    replayer.Run(stop);
}

void Simulator::Impl::Deliver(const RecordRuns& runs) {
    for (const RecordRun& run : runs) {
        const protocol::RecordTypeInfo& type = *state.Catalog().Objects()[run.object].type;
        // Counts whole records: a run of 3 * recordSize bytes adds 3 to that type's generated
        // count.
        state.Generated(type.type) += run.size / static_cast<size_t>(type.recordSize);
        // Recent records are kept even while paused, so queries on stored records still see new
        // data.
        state.KeepRecent(run.object, run.data, run.size);
    }
    // A pause stops sending to clients only; the counting and keeping above still happen.
    if (state.paused) {
        return;
    }
    // Iterates a copy of the list, so a slow session does not hold sessionsMutex against the
    // accept thread.
    for (const auto& session : Sessions()) {
        session->Deliver(runs);
    }
}

void Simulator::Impl::ReapFinished() {
    std::vector<std::shared_ptr<ClientSession>> finished;
    {
        std::lock_guard<std::mutex> lock(sessionsMutex);
        // partition keeps the live sessions in front; everything from gone onward has finished and
        // is moved out before being erased.
        auto gone = std::partition(sessions.begin(), sessions.end(),
                                   [](const auto& session) { return !session->Finished(); });
        finished.assign(std::make_move_iterator(gone), std::make_move_iterator(sessions.end()));
        sessions.erase(gone, sessions.end());
    }
    // Their threads are joined here, without holding the list.
}

// Returns a snapshot; sessions added or reaped afterwards do not change it.
std::vector<std::shared_ptr<ClientSession>> Simulator::Impl::Sessions() {
    std::lock_guard<std::mutex> lock(sessionsMutex);
    return sessions;
}

Simulator::Simulator(SimulatorOptions options) : mImpl(std::make_unique<Impl>(std::move(options))) {}

Simulator::~Simulator() { Stop(); }

bool Simulator::Start() {
    std::lock_guard<std::mutex> lock(mImpl->stopMutex);
    const SimulatorOptions& options = mImpl->state.Options();
    // stopping stays set after Stop, so a stopped simulator cannot be started again.
    if (mImpl->running || mImpl->state.stopping) {
        mImpl->Fail("a simulator starts only once");
        return false;
    }
    // The negated comparison also rejects NaN, which fails every comparison.
    if (!(options.rateScale > 0.0) || !std::isfinite(options.rateScale)) {
        mImpl->Fail("the rate scale must be a positive number");
        return false;
    }
    if (options.catalog.Size() == 0 || options.firstHandOutPort == 0) {
        mImpl->Fail("no objects, or no port to hand out");
        return false;
    }
    if (!mImpl->Listen()) {
        return false;
    }
    // running is set before the threads exist, so a Stop that follows at once finds threads to
    // join.
    mImpl->running = true;
    mImpl->acceptThread = std::jthread([impl = mImpl.get()](std::stop_token stop) { impl->AcceptLoop(stop); });
    // One thread makes the records: the generator, or the replay.
    mImpl->generatorThread = std::jthread([impl = mImpl.get()](std::stop_token stop) {
        if (impl->state.Options().replay) {
            impl->ReplayLoop(stop);
        } else {
            impl->GeneratorLoop(stop);
        }
    });
    return true;
}

void Simulator::Stop() {
    {
        std::lock_guard<std::mutex> lock(mImpl->stopMutex);
        // Returns early when Start never succeeded or Stop already ran, which also makes the
        // destructor's call harmless.
        if (!mImpl->running) {
            return;
        }
        mImpl->running = false;
        mImpl->state.stopping = true;
    }
    mImpl->acceptThread.request_stop();
    mImpl->generatorThread.request_stop();
    // An accept in progress returns once its socket is shut down.
    mImpl->listener.ShutdownBoth();
    // Both threads are joined before the sessions are killed, so no Deliver or accept runs
    // concurrently with the kills.
    mImpl->acceptThread.join();
    mImpl->generatorThread.join();
    std::vector<std::shared_ptr<ClientSession>> sessions;
    {
        std::lock_guard<std::mutex> lock(mImpl->sessionsMutex);
        // Swapping empties the shared list under the lock, and the kills then run without holding
        // it.
        sessions.swap(mImpl->sessions);
    }
    for (const auto& session : sessions) {
        session->Kill();
    }
    sessions.clear();
    mImpl->listener.Close();
}

bool Simulator::Running() const {
    std::lock_guard<std::mutex> lock(mImpl->stopMutex);
    return mImpl->running;
}

uint16_t Simulator::Port() const { return mImpl->port; }

std::string Simulator::LastError() const {
    std::lock_guard<std::mutex> lock(mImpl->errorMutex);
    return mImpl->lastError;
}

const ObjectCatalog& Simulator::Catalog() const { return mImpl->state.Catalog(); }

uint64_t Simulator::RecordsSent(protocol::RecordType type) const { return mImpl->state.Sent(type).load(); }

uint64_t Simulator::RecordsGenerated(protocol::RecordType type) const {
    return mImpl->state.Generated(type).load();
}

// Finished sessions can stay listed until the accept loop reaps them, so only unfinished ones are
// counted.
int Simulator::ClientCount() const {
    int count = 0;
    for (const auto& session : mImpl->Sessions()) {
        count += session->Finished() ? 0 : 1;
    }
    return count;
}

int Simulator::DataConnectionCount() const {
    int count = 0;
    for (const auto& session : mImpl->Sessions()) {
        count += session->OpenDataConnections();
    }
    return count;
}

void Simulator::KillConnections() {
    for (const auto& session : mImpl->Sessions()) {
        session->Kill();
    }
}

void Simulator::DropDataConnections() {
    for (const auto& session : mImpl->Sessions()) {
        session->DropDataConnections();
    }
}

// Takes effect from the next Deliver onward, for generated and replayed records alike.
void Simulator::SetPaused(bool paused) { mImpl->state.paused = paused; }

}  // namespace sim
