#pragma once
// Who wants which records: per record type and upstream object, the sinks of
// the subscribers (client sessions, or consumers inside the router) that
// opened the object. Changed only by open, close, leave, a new upstream
// object list and upstream reconnects; read by the relay from immutable
// snapshots, swapped whole on change, so the relay never waits on a change.
//
// A subscriber opens objects by name, per record type, as it spells them; the
// index settles each name once against the upstream object list (letter case
// ignored), so that two spellings of one object are one object upstream.
// Opens of names the list does not have keep working (the list may come
// later) and cost nothing per record. Every open that adds an object to a
// subscriber's set is opened upstream once, under the list's spelling, and
// closed upstream when the subscriber closes it or leaves, so that the
// upstream open counts follow the subscribers exactly.

#include "relay/Sink.h"

#include "protocol/RecordTypes.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace relay {

// How the index opens and closes objects upstream: once per subscriber that
// opens or closes the object.
class UpstreamOpens {
public:
    virtual ~UpstreamOpens() = default;
    // True when the object is now open upstream.
    virtual bool OpenUpstream(const std::string& name) = 0;
    virtual void CloseUpstream(const std::string& name) = 0;
};

class SubscriptionIndex {
public:
    using SubscriberId = uint64_t;
    static constexpr size_t kDefaultMaxObjectsPerType = 4096;

    // What the relay reads: never changes once published.
    class Snapshot {
    public:
        // The sinks of the records of one type and upstream object; null
        // when nobody wants them.
        const SinkList* Find(protocol::RecordType type, int32_t position) const;
        // The object's position in the upstream list (letter case ignored),
        // or -1.
        int32_t PositionOf(std::string_view name) const;
        uint64_t Generation() const { return mGeneration; }

    private:
        friend class SubscriptionIndex;
        struct FoldedHash {
            using is_transparent = void;
            size_t operator()(std::string_view name) const;
        };
        struct FoldedEqual {
            using is_transparent = void;
            bool operator()(std::string_view a, std::string_view b) const;
        };
        using Positions = std::unordered_map<std::string, int32_t, FoldedHash, FoldedEqual>;
        using ByPosition = std::vector<std::shared_ptr<const SinkList>>;

        std::array<std::shared_ptr<const ByPosition>, protocol::kRecordTypeCount> mByType;
        std::shared_ptr<const Positions> mPositions;
        uint64_t mGeneration = 0;
    };

    // upstream: null when there is no upstream link to keep counts for.
    explicit SubscriptionIndex(UpstreamOpens* upstream = nullptr,
                               size_t maxObjectsPerType = kDefaultMaxObjectsPerType);
    SubscriptionIndex(const SubscriptionIndex&) = delete;
    SubscriptionIndex& operator=(const SubscriptionIndex&) = delete;

    SubscriberId AddSubscriber();
    // Closes upstream, once each, what the subscriber had open there.
    void RemoveSubscriber(SubscriberId id);
    // The sink that takes the subscriber's records of one type; replaces
    // any earlier one, null removes it. Its open objects stay as they are.
    void SetSink(SubscriberId id, protocol::RecordType type, std::shared_ptr<Sink> sink);

    enum class Change {
        Opened,        // added to the subscriber's set (and opened upstream)
        AlreadyOpen,   // the subscriber has it open already
        Closed,        // taken out of the set (and closed upstream)
        NotOpen,       // the subscriber does not have it open
        Full,          // the subscriber has the most objects of that type
        NoSubscriber,  // no such subscriber
    };
    // name: any spelling; openedAs (optional) receives the spelling the
    // subscriber opened it with.
    Change Open(SubscriberId id, protocol::RecordType type, std::string_view name);
    Change Close(SubscriberId id, protocol::RecordType type, std::string_view name, std::string* openedAs = nullptr);
    // What the subscriber has open, as it spelt the names, in open order.
    std::vector<std::string> OpenNames(SubscriberId id, protocol::RecordType type) const;
    // The types the subscriber has a sink or objects for, in the order it
    // first used them.
    std::vector<protocol::RecordType> Types(SubscriberId id) const;

    // The upstream object list in the server's order (one-byte names; an
    // empty name stands for one that has no one-byte form).
    void SetUpstreamObjects(const std::vector<std::string>& names);
    // The upstream link is up again: opens upstream, once per subscriber,
    // every object of the list that subscribers have open.
    void ReopenUpstream();
    // The upstream link is gone, and with it every upstream open.
    void UpstreamLost();

    // The name of the object at a position of the upstream list ("" when
    // there is none); for the odd log line, not the record path.
    std::string ObjectName(int32_t position) const;

    // For the relay.
    std::shared_ptr<const Snapshot> Current() const;
    uint64_t Generation() const { return mGeneration.load(std::memory_order_acquire); }
    // The sinks of a name the upstream list does not have (slow: locks).
    SinkList UnlistedSinks(protocol::RecordType type, std::string_view name) const;

private:
    struct OpenName {
        std::string spelling;  // as the subscriber opened it
        std::string folded;
        std::string upstreamName;  // what went upstream, when it is open there
        bool upstreamOpen = false;
    };
    struct Subscriber {
        std::array<std::vector<OpenName>, protocol::kRecordTypeCount> open;
        std::array<std::unordered_set<std::string>, protocol::kRecordTypeCount> openFolded;
        std::array<std::shared_ptr<Sink>, protocol::kRecordTypeCount> sinks;
        std::vector<protocol::RecordType> types;
    };
    // An upstream call to make once the lock is let go.
    struct UpstreamCall {
        SubscriberId id;
        protocol::RecordType type;
        std::string folded;
        std::string name;
    };
    using Lists = std::unordered_map<std::string, std::shared_ptr<const SinkList>>;

    Subscriber* FindLocked(SubscriberId id);
    const Subscriber* FindLocked(SubscriberId id) const;
    OpenName* FindOpenLocked(SubscriberId id, protocol::RecordType type, const std::string& folded);
    static void UseType(Subscriber& subscriber, protocol::RecordType type);
    std::string UpstreamSpellingLocked(const std::string& folded, std::string_view fallback) const;
    // Rebuilds the sinks of one object of one type from the subscribers.
    void RebuildLocked(protocol::RecordType type, const std::string& folded);
    void PublishLocked(std::array<bool, protocol::kRecordTypeCount> changed);
    void PublishLocked(protocol::RecordType type);
    void MarkUpstreamOpen(const UpstreamCall& call, bool open);

    UpstreamOpens* const mUpstream;
    const size_t mMaxObjectsPerType;

    // Orders the upstream calls of opens, closes, leaves, re-opens and
    // losses of the link, which are made without mLock.
    std::mutex mUpstreamLock;

    mutable std::mutex mLock;
    SubscriberId mNextId = 1;
    std::map<SubscriberId, Subscriber> mSubscribers;
    // Per type: folded name -> the sinks that want it.
    std::array<Lists, protocol::kRecordTypeCount> mLists;
    std::vector<std::string> mUpstreamNames;
    // Folded name -> every position of the list with that name.
    std::unordered_map<std::string, std::vector<int32_t>> mFoldedPositions;
    std::shared_ptr<const Snapshot> mSnapshot;

    mutable std::mutex mSnapshotLock;
    std::shared_ptr<const Snapshot> mPublished;
    std::atomic<uint64_t> mGeneration{0};
};

}  // namespace relay
