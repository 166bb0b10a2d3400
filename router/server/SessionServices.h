#pragma once
// What every session and message server of one router shares: the settings,
// the upstream link, the subscription index with the fan-out that reads it,
// the writer pool and the port table. The index opens and closes objects
// upstream through it, once per subscriber.

#include "PortTable.h"
#include "ServerOptions.h"
#include "Upstream.h"

#include "relay/RecordFanout.h"
#include "relay/SubscriptionIndex.h"
#include "relay/WriterPool.h"

#include <mutex>
#include <string>

namespace router {

class SessionServices : public relay::UpstreamOpens {
public:
    // upstream may be null (not connected). ports: null for a message
    // server on its own, which hands out no ports. writerLoops: 0 for one
    // per core.
    SessionServices(Upstream* upstream, const ServerOptions& options, PortTable* ports, int writerLoops = 0);
    SessionServices(const SessionServices&) = delete;
    SessionServices& operator=(const SessionServices&) = delete;

    const ServerOptions& Options() const { return mOptions; }
    Upstream* UpstreamLink() const { return mUpstream; }
    relay::SubscriptionIndex& Index() { return mIndex; }
    relay::RecordFanout& Fanout() { return mFanout; }
    relay::WriterPool& Writers() { return mWriters; }
    PortTable* Ports() const { return mPorts; }

    // Fetches the upstream object list again and settles the index on it.
    void RefreshUpstreamObjects();
    // Settles the index on the list the upstream link fetched last.
    void SettleUpstreamObjects();

    // The upstream's reply to "-GetApplicationName" as last seen (empty
    // before any): the front answers with it instead of waiting on the
    // upstream. Refresh asks the upstream.
    void RefreshUpstreamApplicationName();
    void RememberApplicationNameReply(const std::string& reply);
    std::string ApplicationNameReply() const;

    bool OpenUpstream(const std::string& name) override;
    void CloseUpstream(const std::string& name) override;

private:
    Upstream* const mUpstream;
    const ServerOptions mOptions;
    PortTable* const mPorts;
    relay::WriterPool mWriters;
    relay::SubscriptionIndex mIndex;
    relay::RecordFanout mFanout;
    mutable std::mutex mNameLock;
    std::string mApplicationNameReply;
};

}  // namespace router
