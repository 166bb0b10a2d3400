#pragma once
// One client's session on its message server: an explicit state, the data
// streams (one per record type, in the order they were made), the objects it
// opened (kept by the subscription index, whose subscriber it is while its
// client is connected) and the data ports it holds. The stream commands,
// the data-port commands and "-GetStreamState" are answered here.
//
// The message thread makes every change; other threads read the state, the
// texts and the statistics at any time. The front's session is never begun:
// it has no streams, so its stream commands are refused.

#include "ClientTexts.h"
#include "NodeConnectionServer.h"
#include "SessionServices.h"

#include "relay/SendBudget.h"
#include "relay/SubscriptionIndex.h"

#include "protocol/RecordTypes.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace router {

class ClientSession {
public:
    enum class State { AwaitingConnection, Connected, Disconnected };
    // What the window and the logs call the state.
    static std::string StateText(State state);

    // texts: the server's, whose log prefix the session's lines carry.
    ClientSession(SessionServices& services, ClientTexts& texts);
    ~ClientSession();
    ClientSession(const ClientSession&) = delete;
    ClientSession& operator=(const ClientSession&) = delete;

    // A client connected from this IPv4 address (host byte order; 0: not
    // an IPv4 connection): it becomes the address shown for the client.
    // localAddress: the router's address it reached, which its data
    // connections leave from (0: the system's choice).
    void Begin(uint32_t peerAddress, uint32_t localAddress = 0);
    // The client is gone (or the server stops): its streams close, what it
    // had open closes upstream, its data ports go back. Logs the clean-up
    // whether or not there was anything to clean up.
    void End();
    State GetState() const { return mState.load(); }
    // Since when the client is connected (meaningful while Connected).
    std::chrono::steady_clock::time_point ConnectedAt() const;

    std::string CreateStream(const std::string& message);
    std::string OpenStream(const std::string& message);
    std::string CloseStream(const std::string& message);
    std::string StreamState(const std::string& message);
    // A data port for the client ("0 PORT", or "-1" past the limit).
    std::string AllocateDataPort();
    // Gives back a port this session was handed; any other is ignored.
    void ReleaseDataPort(std::string_view portText);

    // For the window and the statistics, from any thread.
    std::string ObjectNamesText() const;
    int32_t StreamCount() const;
    std::vector<StreamStatistics> Statistics() const;

private:
    using Streams = std::array<std::shared_ptr<NodeConnectionServer>, protocol::kRecordTypeCount>;

    std::string ChangeObject(const std::string& message, bool open);
    bool ObjectNameTooLong(const std::string& name, const std::string& verb) const;
    std::shared_ptr<NodeConnectionServer> StreamOf(protocol::RecordType type) const;
    // The streams that exist, in the order they were made.
    std::vector<std::shared_ptr<NodeConnectionServer>> StreamsInOrder() const;
    void ReplaceStream(protocol::RecordType type, std::shared_ptr<NodeConnectionServer> stream);
    void ReleaseHeldPort(int32_t index);
    void ReleaseHeldPorts();
    void Log(int32_t level, const std::string& message) const;

    SessionServices& mServices;
    ClientTexts& mTexts;
    std::atomic<State> mState{State::AwaitingConnection};
    std::atomic<uint32_t> mLocalAddress{0};
    // What this client may have waiting across all of its data streams.
    std::shared_ptr<relay::SendBudget> mBudget;

    mutable std::mutex mLock;
    relay::SubscriptionIndex::SubscriberId mSubscriber = 0;
    Streams mStreams;
    std::vector<protocol::RecordType> mStreamOrder;
    // Data port indices handed to this client and not given back.
    std::vector<int32_t> mHeldPorts;
    std::chrono::steady_clock::time_point mConnectedAt;
};

}  // namespace router
