/*
 * Connects the router's sessions to the upstream link. It converts names between the link's wide
 * strings and the index's one-byte Latin-1 names, and settles the subscription index on the
 * upstream object list. It also caches the application-name reply under its own lock. With no
 * link, each call that needs it does nothing or returns false.
 */
#include "SessionServices.h"

#include "platform/Latin1.h"

namespace router {

SessionServices::SessionServices(Upstream* upstream, const ServerOptions& options, PortTable* ports, int writerLoops)
    : mUpstream(upstream), mOptions(options), mPorts(ports), mWriters(writerLoops),
      mIndex(upstream != nullptr ? this : nullptr, options.maxObjectsPerStream), mFanout(mIndex) {}

void SessionServices::RefreshUpstreamObjects() {
    if (mUpstream != nullptr) {
        mUpstream->RefreshObjectLists();
        SettleUpstreamObjects();
    }
}

void SessionServices::SettleUpstreamObjects() {
    if (mUpstream == nullptr) {
        return;
    }
    std::vector<std::string> names;
    for (const std::wstring& name : mUpstream->ObjectNames()) {
        // A name with no one-byte form matches nothing a client can open.
        std::string narrow;
        names.push_back(platform::WideToLatin1(name, narrow) ? narrow : std::string());
    }
    mIndex.SetUpstreamObjects(names);
}

void SessionServices::RefreshUpstreamApplicationName() {
    std::wstring reply;
    if (mUpstream != nullptr && mUpstream->SendCommandText(L"-GetApplicationName", reply)) {
        // Unlike object names, which become empty, a reply is always cached through the lossy
        // conversion, whatever characters it holds.
        RememberApplicationNameReply(platform::WideToLatin1Lossy(reply));
    }
}

void SessionServices::RememberApplicationNameReply(const std::string& reply) {
    std::lock_guard<std::mutex> lock(mNameLock);
    mApplicationNameReply = reply;
}

std::string SessionServices::ApplicationNameReply() const {
    std::lock_guard<std::mutex> lock(mNameLock);
    return mApplicationNameReply;
}

bool SessionServices::OpenUpstream(const std::string& name) {
    return mUpstream != nullptr && mUpstream->OpenStream(platform::Latin1ToWide(name));
}

void SessionServices::CloseUpstream(const std::string& name) {
    if (mUpstream != nullptr) {
        mUpstream->CloseStream(platform::Latin1ToWide(name));
    }
}

}  // namespace router
