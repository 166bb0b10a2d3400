#pragma once
// A fixed set of writer loops, each a thread that drains many SocketWriters
// with sends that never wait: the relay's threads do not grow with the
// number of connections, and a peer that stops reading holds up nobody.
// Each loop's thread starts with Start, or else with its first writer.

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace relay {

class SocketWriter;
class WriterLoop;

class WriterPool {
public:
    // One loop per core, at least 1 and at most 4: a loop sends gigabytes a
    // second, and the router's threads stay few however many cores it has.
    static int DefaultLoops();

    // loops: 0 for DefaultLoops().
    explicit WriterPool(int loops = 0);
    // Ends every loop. Every writer of the pool must have stopped.
    ~WriterPool();
    WriterPool(const WriterPool&) = delete;
    WriterPool& operator=(const WriterPool&) = delete;

    // Starts every loop's thread now; false when one cannot start.
    bool Start();
    int Loops() const { return static_cast<int>(mLoops.size()); }
    // Loops whose thread runs.
    int RunningLoops() const;

    // Attaches the writer to the loop with the fewest writers, started;
    // null when that loop cannot start.
    WriterLoop* Join(SocketWriter& writer);

private:
    mutable std::mutex mLock;
    std::vector<std::unique_ptr<WriterLoop>> mLoops;
};

}  // namespace relay
