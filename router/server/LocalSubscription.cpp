/*
 * Lets code inside the router subscribe to objects as a subscriber of the subscription index, with
 * one sink for every record type. It registers when constructed and removes itself when destroyed.
 * Open and Close report whether the index accepted the change, and Statistics builds a row like a
 * client's, with one combined stream.
 */
#include "LocalSubscription.h"

#include <algorithm>

namespace router {

using Change = relay::SubscriptionIndex::Change;

LocalSubscription::LocalSubscription(std::shared_ptr<SessionServices> services, std::string label,
                                     std::shared_ptr<relay::Sink> sink, Describe describe)
    : mServices(std::move(services)), mLabel(std::move(label)), mSink(std::move(sink)),
      mDescribe(std::move(describe)), mId(mServices->Index().AddSubscriber()),
      mSince(std::chrono::steady_clock::now()) {}

LocalSubscription::~LocalSubscription() { mServices->Index().RemoveSubscriber(mId); }

// The sink is set only when Types does not yet list this type, so repeated opens of the same type
// do not set it again.
bool LocalSubscription::Open(protocol::RecordType type, const std::string& name) {
    relay::SubscriptionIndex& index = mServices->Index();
    const auto types = index.Types(mId);
    if (std::find(types.begin(), types.end(), type) == types.end()) {
        index.SetSink(mId, type, mSink);
    }
    const Change change = index.Open(mId, type, name);
    // Opening a name that is already open counts as success.
    return change == Change::Opened || change == Change::AlreadyOpen;
}

bool LocalSubscription::Close(protocol::RecordType type, const std::string& name) {
    // Only Closed counts as success; any other Change gives false.
    return mServices->Index().Close(mId, type, name) == Change::Closed;
}

ClientStatistics LocalSubscription::Statistics() const {
    ClientStatistics row;
    row.nodeName = mLabel;
    row.address = "local";
    row.computerName = "local";
    row.applicationName = mLabel;
    row.connectionStatus = "Connected";
    row.connectedSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - mSince).count();
    // A single stream named all carries the sink's counters and gathers every open name of every
    // type.
    StreamStatistics stream = StreamStatisticsOf("all", mSink->Counters());
    for (protocol::RecordType type : mServices->Index().Types(mId)) {
        for (std::string& name : mServices->Index().OpenNames(mId, type)) {
            stream.objects.push_back(std::move(name));
        }
    }
    row.streams.push_back(std::move(stream));
    // The describe callback runs last, so it can change any field filled in above.
    if (mDescribe) {
        mDescribe(row);
    }
    return row;
}

}  // namespace router
