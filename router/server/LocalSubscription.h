#pragma once
// A consumer inside the router that is no client connection (a recorder, for
// one): it subscribes to objects by name like a client, with one sink for
// every record type it opens objects of. Its opens count upstream exactly
// like a client's and survive upstream reconnects; it shows in the
// statistics as one more row. Made by NetworkServerContainer::Subscribe.

#include "ServerOptions.h"
#include "SessionServices.h"

#include "relay/Sink.h"
#include "relay/SubscriptionIndex.h"

#include "protocol/RecordTypes.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace router {

class LocalSubscription {
public:
    // Adds what the consumer has to say to its statistics row; it may be
    // called on any thread as long as the subscription exists, so it owns
    // (shares) whatever it reads.
    using Describe = std::function<void(ClientStatistics& row)>;

    LocalSubscription(std::shared_ptr<SessionServices> services, std::string label, std::shared_ptr<relay::Sink> sink,
                      Describe describe = {});
    // Leaves the index: what it had open closes upstream.
    ~LocalSubscription();
    LocalSubscription(const LocalSubscription&) = delete;
    LocalSubscription& operator=(const LocalSubscription&) = delete;

    // True when the object is open (now, or already); false past the bound
    // of objects per type.
    bool Open(protocol::RecordType type, const std::string& name);
    // True when it was open.
    bool Close(protocol::RecordType type, const std::string& name);

    // One row: the label as node and application, one stream "all" with
    // every object open and the sink's counters.
    ClientStatistics Statistics() const;

private:
    const std::shared_ptr<SessionServices> mServices;
    const std::string mLabel;
    const std::shared_ptr<relay::Sink> mSink;
    const Describe mDescribe;
    const relay::SubscriptionIndex::SubscriberId mId;
    const std::chrono::steady_clock::time_point mSince;
};

}  // namespace router
