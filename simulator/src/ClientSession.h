#pragma once
// One client of the simulator: its message connection, served on its own
// thread with strict command/reply alternation, its data connections (one
// per record type) and the set of objects it has opened.

#include "DataStream.h"
#include "RecordRun.h"
#include "ServerState.h"

#include "platform/Socket.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sim {

class ClientSession {
public:
    ClientSession(ServerState& state, platform::Socket socket);
    // Kills the connections and waits for the thread.
    ~ClientSession();
    ClientSession(const ClientSession&) = delete;
    ClientSession& operator=(const ClientSession&) = delete;

    void Start();
    // True once the client has gone (its thread has returned).
    bool Finished() const { return mFinished.load(); }
    // Closes the message and data connections; the thread then returns.
    void Kill();
    // Closes the data connections only, as a server that gives up on a
    // client's streams does; the message connection stays.
    void DropDataConnections() { CloseAllStreams(); }

    // Passes on the runs of the objects this client has open, in order,
    // with one hand-over per data connection.
    void Deliver(const RecordRuns& runs);
    int OpenDataConnections() const;

private:
    struct Reply {
        std::string body;
        bool raw = false;  // sent as is, no NUL added
    };

    void Serve(const std::stop_token& killed);
    bool ReadCommand(std::string& command);
    bool SendReply(const Reply& reply);
    void WaitWhilePaused(const std::stop_token& killed);
    void CloseAllStreams();

    Reply Answer(const std::string& command);
    Reply CreateStream(const std::vector<std::string>& args);
    Reply SetOpen(const std::vector<std::string>& args, bool open);
    Reply ObjectQuery(const std::string& keyword, const std::vector<std::string>& args);
    Reply WaveformFeature(const std::vector<std::string>& args);
    Reply RingBuffer(const std::vector<std::string>& args);

    ServerState& mState;
    platform::Socket mSocket;
    std::string mPeer;
    uint32_t mLocalAddress;  // where data connections leave from
    std::atomic<bool> mFinished{false};

    mutable std::mutex mMutex;  // guards the three members below
    std::array<std::unique_ptr<DataStream>, protocol::kRecordTypeCount> mStreams;
    std::vector<bool> mOpen;
    std::array<std::vector<unsigned char>, protocol::kRecordTypeCount> mOutgoing;  // per Deliver

    // Last, so that it is joined before anything it uses goes.
    std::jthread mThread;
};

}  // namespace sim
