/*
 * Tracks which names each subscriber has open per record type, matching names regardless of letter
 * case, and publishes immutable snapshots that map an upstream object position to the sinks for
 * it. Changes are made to per-subscriber state under mLock; RebuildLocked then remakes the sink
 * list for one folded name, and PublishLocked copies the previous snapshot, rebuilding only the
 * types marked as changed. Readers take the published snapshot under mSnapshotLock and keep it
 * while they use it. Upstream open and close calls run outside mLock but under mUpstreamLock,
 * which keeps them in order, and their results are written back afterwards.
 */
#include "relay/SubscriptionIndex.h"

#include "protocol/Text.h"

#include <algorithm>

namespace relay {

using protocol::RecordType;

namespace {

// Index of a record type in the per-type arrays.
size_t At(RecordType type) { return static_cast<size_t>(type); }

}  // namespace

size_t SubscriptionIndex::Snapshot::FoldedHash::operator()(std::string_view name) const {
    // FNV-1a over the folded characters.
    uint64_t hash = 1469598103934665603ull;
    for (char c : name) {
        hash ^= static_cast<unsigned char>(protocol::FoldLetterCase(c));
        hash *= 1099511628211ull;
    }
    return static_cast<size_t>(hash);
}

bool SubscriptionIndex::Snapshot::FoldedEqual::operator()(std::string_view a, std::string_view b) const {
    return protocol::EqualsIgnoreCase(a, b);
}

// Null for a type that has no published vector, a negative or too large position, or a position
// nobody subscribes to.
const SinkList* SubscriptionIndex::Snapshot::Find(RecordType type, int32_t position) const {
    const auto& byPosition = mByType[At(type)];
    if (!byPosition || position < 0 || static_cast<size_t>(position) >= byPosition->size()) {
        return nullptr;
    }
    return (*byPosition)[static_cast<size_t>(position)].get();
}

int32_t SubscriptionIndex::Snapshot::PositionOf(std::string_view name) const {
    // -1 when no position map has been published yet, or the name is not in it.
    if (!mPositions) {
        return -1;
    }
    const auto found = mPositions->find(name);
    return found != mPositions->end() ? found->second : -1;
}

SubscriptionIndex::SubscriptionIndex(UpstreamOpens* upstream, size_t maxObjectsPerType)
    : mUpstream(upstream), mMaxObjectsPerType(maxObjectsPerType), mSnapshot(std::make_shared<Snapshot>()),
      mPublished(mSnapshot) {}

SubscriptionIndex::SubscriberId SubscriptionIndex::AddSubscriber() {
    std::lock_guard<std::mutex> lock(mLock);
    // Ids count up from mNextId and are not handed out again.
    const SubscriberId id = mNextId++;
    mSubscribers.emplace(id, Subscriber{});
    return id;
}

SubscriptionIndex::Subscriber* SubscriptionIndex::FindLocked(SubscriberId id) {
    const auto found = mSubscribers.find(id);
    return found != mSubscribers.end() ? &found->second : nullptr;
}

const SubscriptionIndex::Subscriber* SubscriptionIndex::FindLocked(SubscriberId id) const {
    const auto found = mSubscribers.find(id);
    return found != mSubscribers.end() ? &found->second : nullptr;
}

SubscriptionIndex::OpenName* SubscriptionIndex::FindOpenLocked(SubscriberId id, RecordType type,
                                                               const std::string& folded) {
    Subscriber* subscriber = FindLocked(id);
    if (subscriber == nullptr) {
        return nullptr;
    }
    auto& open = subscriber->open[At(type)];
    const auto found =
        std::find_if(open.begin(), open.end(), [&folded](const OpenName& entry) { return entry.folded == folded; });
    return found != open.end() ? &*found : nullptr;
}

void SubscriptionIndex::UseType(Subscriber& subscriber, RecordType type) {
    if (std::find(subscriber.types.begin(), subscriber.types.end(), type) == subscriber.types.end()) {
        subscriber.types.push_back(type);
    }
}

void SubscriptionIndex::RemoveSubscriber(SubscriberId id) {
    // mUpstreamLock is taken before mLock here, as in Open, Close, ReopenUpstream and
    // UpstreamLost, so both locks are always taken in one order.
    std::lock_guard<std::mutex> upstreamLock(mUpstreamLock);
    std::vector<std::string> closes;
    {
        std::lock_guard<std::mutex> lock(mLock);
        const auto found = mSubscribers.find(id);
        if (found == mSubscribers.end()) {
            return;
        }
        // The subscriber is erased before the rebuilds so that its sinks drop out of every list
        // for its names.
        const Subscriber gone = std::move(found->second);
        mSubscribers.erase(found);
        std::array<bool, protocol::kRecordTypeCount> changed{};
        // Only types in gone.types are visited, which is why Open and SetSink record each type
        // they touch with UseType.
        for (RecordType type : gone.types) {
            for (const OpenName& entry : gone.open[At(type)]) {
                if (entry.upstreamOpen) {
                    closes.push_back(entry.upstreamName);
                }
                RebuildLocked(type, entry.folded);
            }
            changed[At(type)] = true;
        }
        PublishLocked(changed);
    }
    // Only names that the upstream had accepted are closed, and only after mLock is released.
    for (const std::string& name : closes) {
        if (mUpstream != nullptr) {
            mUpstream->CloseUpstream(name);
        }
    }
}

void SubscriptionIndex::SetSink(SubscriberId id, RecordType type, std::shared_ptr<Sink> sink) {
    std::lock_guard<std::mutex> lock(mLock);
    Subscriber* subscriber = FindLocked(id);
    if (subscriber == nullptr) {
        return;
    }
    subscriber->sinks[At(type)] = std::move(sink);
    UseType(*subscriber, type);
    // Names opened before the sink was set get lists that include it now.
    for (const OpenName& entry : subscriber->open[At(type)]) {
        RebuildLocked(type, entry.folded);
    }
    PublishLocked(type);
}

SubscriptionIndex::Change SubscriptionIndex::Open(SubscriberId id, RecordType type, std::string_view name) {
    std::lock_guard<std::mutex> upstreamLock(mUpstreamLock);
    // call.name is filled in below with the spelling to send upstream.
    UpstreamCall call{id, type, protocol::FoldLetterCase(name), std::string()};
    {
        std::lock_guard<std::mutex> lock(mLock);
        Subscriber* subscriber = FindLocked(id);
        if (subscriber == nullptr) {
            return Change::NoSubscriber;
        }
        if (subscriber->openFolded[At(type)].count(call.folded) != 0) {
            return Change::AlreadyOpen;
        }
        // Example: with mMaxObjectsPerType 2 and two names already open for this type, a third
        // returns Full and nothing changes.
        if (subscriber->open[At(type)].size() >= mMaxObjectsPerType) {
            return Change::Full;
        }
        UseType(*subscriber, type);
        // The upstream list's own spelling is sent when the folded name is in it, otherwise the
        // subscriber's.
        call.name = UpstreamSpellingLocked(call.folded, name);
        subscriber->open[At(type)].push_back(OpenName{std::string(name), call.folded, call.name, false});
        subscriber->openFolded[At(type)].insert(call.folded);
        RebuildLocked(type, call.folded);
        // A name missing from the upstream list has no position, so no snapshot slot would change
        // and nothing is published.
        if (mFoldedPositions.count(call.folded) != 0) {
            PublishLocked(type);
        }
    }
    if (mUpstream != nullptr) {
        // The result is stored as upstreamOpen; ReopenUpstream later retries listed names that are
        // still false.
        MarkUpstreamOpen(call, mUpstream->OpenUpstream(call.name));
    }
    return Change::Opened;
}

SubscriptionIndex::Change SubscriptionIndex::Close(SubscriberId id, RecordType type, std::string_view name,
                                                   std::string* openedAs) {
    std::lock_guard<std::mutex> upstreamLock(mUpstreamLock);
    const std::string folded = protocol::FoldLetterCase(name);
    OpenName closed;
    {
        std::lock_guard<std::mutex> lock(mLock);
        Subscriber* subscriber = FindLocked(id);
        if (subscriber == nullptr) {
            return Change::NoSubscriber;
        }
        auto& open = subscriber->open[At(type)];
        const auto found =
            std::find_if(open.begin(), open.end(), [&folded](const OpenName& entry) { return entry.folded == folded; });
        if (found == open.end()) {
            return Change::NotOpen;
        }
        closed = std::move(*found);
        open.erase(found);
        subscriber->openFolded[At(type)].erase(folded);
        RebuildLocked(type, folded);
        if (mFoldedPositions.count(folded) != 0) {
            PublishLocked(type);
        }
    }
    // openedAs gets the spelling given when the name was opened, not the one in this request.
    if (openedAs != nullptr) {
        *openedAs = closed.spelling;
    }
    if (closed.upstreamOpen && mUpstream != nullptr) {
        mUpstream->CloseUpstream(closed.upstreamName);
    }
    return Change::Closed;
}

void SubscriptionIndex::MarkUpstreamOpen(const UpstreamCall& call, bool open) {
    std::lock_guard<std::mutex> lock(mLock);
    // The entry is looked up again because the upstream call ran without mLock; if it is gone,
    // nothing is stored.
    if (OpenName* entry = FindOpenLocked(call.id, call.type, call.folded)) {
        entry->upstreamOpen = open;
        entry->upstreamName = call.name;
    }
}

std::vector<std::string> SubscriptionIndex::OpenNames(SubscriberId id, RecordType type) const {
    std::vector<std::string> names;
    std::lock_guard<std::mutex> lock(mLock);
    if (const Subscriber* subscriber = FindLocked(id)) {
        for (const OpenName& entry : subscriber->open[At(type)]) {
            names.push_back(entry.spelling);
        }
    }
    return names;
}

std::vector<RecordType> SubscriptionIndex::Types(SubscriberId id) const {
    std::lock_guard<std::mutex> lock(mLock);
    const Subscriber* subscriber = FindLocked(id);
    return subscriber != nullptr ? subscriber->types : std::vector<RecordType>();
}

void SubscriptionIndex::SetUpstreamObjects(const std::vector<std::string>& names) {
    std::lock_guard<std::mutex> lock(mLock);
    // Each listed name's folded form maps to every position where it appears, in list order; empty
    // names get no position.
    mUpstreamNames = names;
    mFoldedPositions.clear();
    for (size_t position = 0; position < names.size(); ++position) {
        if (!names[position].empty()) {
            mFoldedPositions[protocol::FoldLetterCase(names[position])].push_back(static_cast<int32_t>(position));
        }
    }
    std::array<bool, protocol::kRecordTypeCount> all;
    all.fill(true);
    // Marking every type also makes PublishLocked rebuild the name-to-position map.
    PublishLocked(all);
}

void SubscriptionIndex::ReopenUpstream() {
    std::lock_guard<std::mutex> upstreamLock(mUpstreamLock);
    std::vector<UpstreamCall> calls;
    {
        std::lock_guard<std::mutex> lock(mLock);
        // Calls are collected under mLock and made after it is released; each result goes back
        // through MarkUpstreamOpen.
        for (const auto& [id, subscriber] : mSubscribers) {
            for (RecordType type : subscriber.types) {
                for (const OpenName& entry : subscriber.open[At(type)]) {
                    // A name the list does not have is skipped.
                    if (!entry.upstreamOpen && mFoldedPositions.count(entry.folded) != 0) {
                        calls.push_back(
                            UpstreamCall{id, type, entry.folded, UpstreamSpellingLocked(entry.folded, entry.spelling)});
                    }
                }
            }
        }
    }
    for (const UpstreamCall& call : calls) {
        if (mUpstream != nullptr) {
            MarkUpstreamOpen(call, mUpstream->OpenUpstream(call.name));
        }
    }
}

void SubscriptionIndex::UpstreamLost() {
    std::lock_guard<std::mutex> upstreamLock(mUpstreamLock);
    std::lock_guard<std::mutex> lock(mLock);
    for (auto& [id, subscriber] : mSubscribers) {
        for (auto& open : subscriber.open) {
            for (OpenName& entry : open) {
                // Nothing is sent upstream; entries only forget their open state so that
                // ReopenUpstream opens them again.
                entry.upstreamOpen = false;
            }
        }
    }
}

std::string SubscriptionIndex::UpstreamSpellingLocked(const std::string& folded, std::string_view fallback) const {
    const auto found = mFoldedPositions.find(folded);
    if (found == mFoldedPositions.end()) {
        return std::string(fallback);
    }
    // Example: with "Pump" at position 0 and "PUMP" at 2 folding alike, the spelling at the first
    // position, "Pump", is used.
    return mUpstreamNames[static_cast<size_t>(found->second.front())];
}

void SubscriptionIndex::RebuildLocked(RecordType type, const std::string& folded) {
    // A fresh list is made each time, so lists already held by published snapshots stay as they
    // were.
    auto sinks = std::make_shared<SinkList>();
    // In the order the subscribers came.
    for (const auto& [id, subscriber] : mSubscribers) {
        const auto& sink = subscriber.sinks[At(type)];
        if (sink && subscriber.openFolded[At(type)].count(folded) != 0) {
            sinks->push_back(sink);
        }
    }
    Lists& lists = mLists[At(type)];
    // An empty list removes the name, so PublishLocked leaves its positions null.
    if (sinks->empty()) {
        lists.erase(folded);
    } else {
        lists[folded] = std::move(sinks);
    }
}

void SubscriptionIndex::PublishLocked(RecordType type) {
    std::array<bool, protocol::kRecordTypeCount> changed{};
    changed[At(type)] = true;
    PublishLocked(changed);
}

void SubscriptionIndex::PublishLocked(std::array<bool, protocol::kRecordTypeCount> changed) {
    // Unchanged types keep the previous snapshot's shared vectors; only the marked types are
    // rebuilt.
    auto next = std::make_shared<Snapshot>(*mSnapshot);
    next->mGeneration = mSnapshot->mGeneration + 1;
    // The position map is rebuilt only when every type is marked, as SetUpstreamObjects does.
    if (std::all_of(changed.begin(), changed.end(), [](bool c) { return c; })) {
        auto positions = std::make_shared<Snapshot::Positions>();
        for (size_t position = 0; position < mUpstreamNames.size(); ++position) {
            if (!mUpstreamNames[position].empty()) {
                positions->emplace(mUpstreamNames[position], static_cast<int32_t>(position));
            }
        }
        next->mPositions = std::move(positions);
    }
    for (size_t type = 0; type < changed.size(); ++type) {
        if (!changed[type]) {
            continue;
        }
        // Example: upstream names "Pump", "", "PUMP" with a list for their folded name give a
        // vector of three whose slots 0 and 2 share that list while slot 1 stays null.
        auto byPosition = std::make_shared<Snapshot::ByPosition>(mUpstreamNames.size());
        const Lists& lists = mLists[type];
        if (!lists.empty()) {
            for (const auto& [folded, positions] : mFoldedPositions) {
                const auto found = lists.find(folded);
                if (found != lists.end()) {
                    for (int32_t position : positions) {
                        (*byPosition)[static_cast<size_t>(position)] = found->second;
                    }
                }
            }
        }
        next->mByType[type] = std::move(byPosition);
    }
    // mSnapshot is the base for the next publish and is only used under mLock; mPublished is what
    // Current hands out.
    mSnapshot = next;
    std::lock_guard<std::mutex> lock(mSnapshotLock);
    mPublished = std::move(next);
    // The generation is stored with release order after the new snapshot is in place.
    mGeneration.store(mPublished->mGeneration, std::memory_order_release);
}

std::string SubscriptionIndex::ObjectName(int32_t position) const {
    std::lock_guard<std::mutex> lock(mLock);
    return position >= 0 && static_cast<size_t>(position) < mUpstreamNames.size()
               ? mUpstreamNames[static_cast<size_t>(position)]
               : std::string();
}

std::shared_ptr<const SubscriptionIndex::Snapshot> SubscriptionIndex::Current() const {
    std::lock_guard<std::mutex> lock(mSnapshotLock);
    return mPublished;
}

// Reads the live lists rather than a snapshot, so it finds sinks for a name even when the name has
// no upstream position; the result is a copy.
SinkList SubscriptionIndex::UnlistedSinks(RecordType type, std::string_view name) const {
    const std::string folded = protocol::FoldLetterCase(name);
    std::lock_guard<std::mutex> lock(mLock);
    const Lists& lists = mLists[At(type)];
    const auto found = lists.find(folded);
    return found != lists.end() ? *found->second : SinkList();
}

}  // namespace relay
