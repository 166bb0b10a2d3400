// Who receives what, and what goes upstream: the subscription index and the
// fan-out, driven through open/close/leave/reconnect sequences of two
// subscribers, with in-memory sinks.

#include "relay/RecordFanout.h"
#include "relay/SubscriptionIndex.h"

#include "MemorySink.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <thread>

namespace {

using protocol::RecordType;
using relay::SubscriptionIndex;
using plenvar_test::MemorySink;

// Opens succeed for the names the upstream list has, spelt as it spells them
// (as the client library's do).
class RecordingUpstream : public relay::UpstreamOpens {
public:
    // Every call is logged. An open succeeds only for a name spelt exactly as in listed.
    bool OpenUpstream(const std::string& name) override {
        calls.push_back("open " + name);
        return listed.count(name) != 0;
    }
    // Closes always succeed; they are only logged.
    void CloseUpstream(const std::string& name) override { calls.push_back("close " + name); }

    std::set<std::string> listed;
    std::vector<std::string> calls;
};

// at() throws for a word not in the table, so a step with an unknown type aborts the case.
RecordType TypeNamed(const std::string& word) {
    static const std::map<std::string, RecordType> types{{"SE", RecordType::SE}, {"ST", RecordType::ST},
                                                         {"TT", RecordType::TT}, {"CSC", RecordType::CSC},
                                                         {"EV", RecordType::EV}, {"VT", RecordType::VT}};
    return types.at(word);
}

// A record of the type's size filled with the tag byte, so each record's content shows which
// object it is.
std::string Record(RecordType type, int tag) {
    return std::string(static_cast<size_t>(protocol::Info(type).recordSize), static_cast<char>(tag));
}

// Subscribers "A" and "B" (made on first use, with one sink for every type)
// run the steps of a case against one index.
class Script {
public:
    // The members are declared so that mUpstream is built before the index that reports to it, and
    // the index before the fan-out that reads it.
    Script() : mIndex(&mUpstream), mFanout(mIndex) {}

    // A step's first word is either a command (list, lost, reopen) or a subscriber name. A
    // subscriber is followed by a verb and, unless the verb is leave, a type and a name that may
    // contain blanks.
    void Run(const std::string& step) {
        std::istringstream words(step);
        std::string who;
        std::string verb;
        words >> who;
        if (who == "list") {
            List(Rest(words));
            return;
        }
        if (who == "lost") {
            mIndex.UpstreamLost();
            return;
        }
        if (who == "reopen") {
            mIndex.ReopenUpstream();
            return;
        }
        words >> verb;
        // A subscriber is created on first mention, even when its first step is leave.
        const SubscriptionIndex::SubscriberId id = Subscriber(who);
        if (verb == "leave") {
            mIndex.RemoveSubscriber(id);
            // Only the id is forgotten; its sink stays in mSinks so Probe still checks what it was
            // sent after leaving.
            mSubscribers.erase(who);
            return;
        }
        std::string type;
        words >> type;
        const std::string name = Rest(words);
        // Any verb other than open is taken as close.
        verb == "open" ? mIndex.Open(id, TypeNamed(type), name) : mIndex.Close(id, TypeNamed(type), name);
    }

    // One record of every listed object of every type, by position and by
    // an upper-case spelling of its name; what each subscriber received, as
    // "TYPE/NAME" (the two ways must agree).
    std::map<std::string, std::set<std::string>> Probe() {
        std::map<std::string, std::set<std::string>> received;
        for (const auto& [who, sink] : mSinks) {
            // The sinks' batch counts are noted here so that only batches relayed during this
            // probe are counted below.
            mBefore[who] = sink->Batches().size();
        }
        for (int t = 0; t < protocol::kRecordTypeCount; ++t) {
            const RecordType type = static_cast<RecordType>(t);
            for (size_t position = 0; position < mList.size(); ++position) {
                const std::string record = Record(type, static_cast<int>(position));
                // Relayed first by position with no name, then by an upper-cased name with
                // position −1, so each delivered record is expected twice.
                mFanout.Relay(type, record.data(), 1, static_cast<int32_t>(position), std::string_view());
                std::string upper = mList[position];
                for (char& c : upper) {
                    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                }
                mFanout.Relay(type, record.data(), 1, -1, upper);
            }
        }
        for (const auto& [who, sink] : mSinks) {
            const auto batches = sink->Batches();
            std::multiset<std::string> got;
            for (size_t i = mBefore[who]; i < batches.size(); ++i) {
                const auto& batch = batches[i];
                // The entry is the first three characters of the type's name plus the listed name
                // at the batch's object position, for example "Csc/CSC1". Name relays must
                // therefore arrive with the listed position too.
                got.insert(std::string(protocol::Info(batch.type).typeName).substr(0, 3) + "/" +
                           mList[static_cast<size_t>(batch.object)]);
            }
            for (const std::string& entry : got) {
                // Each entry needs count 2: one delivery by position and one by name. The check
                // runs for every sink, including one whose subscriber has left.
                EXPECT_EQ(got.count(entry), 2u) << who << " " << entry << ": by position and by name";
                // Only subscribers still present are reported, so a subscriber that left and was
                // sent nothing matches an empty expectation.
                if (mSubscribers.count(who) != 0) {
                    received[who].insert(entry);
                }
            }
        }
        return received;
    }

    const std::vector<std::string>& UpstreamCalls() const { return mUpstream.calls; }
    SubscriptionIndex& Index() { return mIndex; }

private:
    // Returns the rest of the line with leading blanks removed, or an empty string if nothing but
    // blanks is left.
    static std::string Rest(std::istringstream& words) {
        std::string rest;
        std::getline(words, rest);
        const size_t start = rest.find_first_not_of(' ');
        return start == std::string::npos ? std::string() : rest.substr(start);
    }
    // The list is split on commas and each name loses its leading blanks. The same names become
    // both the upstream's accepted spellings and the index's positions.
    void List(const std::string& text) {
        mList.clear();
        std::istringstream names(text);
        for (std::string name; std::getline(names, name, ',');) {
            mList.push_back(name.substr(name.find_first_not_of(' ')));
        }
        mUpstream.listed = std::set<std::string>(mList.begin(), mList.end());
        mIndex.SetUpstreamObjects(mList);
    }
    // A new subscriber gets one sink shared by every record type.
    SubscriptionIndex::SubscriberId Subscriber(const std::string& who) {
        if (mSubscribers.count(who) == 0) {
            mSubscribers[who] = mIndex.AddSubscriber();
            mSinks[who] = std::make_shared<MemorySink>();
            for (int t = 0; t < protocol::kRecordTypeCount; ++t) {
                mIndex.SetSink(mSubscribers[who], static_cast<RecordType>(t), mSinks[who]);
            }
        }
        return mSubscribers[who];
    }

    RecordingUpstream mUpstream;
    SubscriptionIndex mIndex;
    relay::RecordFanout mFanout;
    std::vector<std::string> mList;
    std::map<std::string, SubscriptionIndex::SubscriberId> mSubscribers;
    std::map<std::string, std::shared_ptr<MemorySink>> mSinks;
    std::map<std::string, size_t> mBefore;
};

// Each case holds its steps, the exact upstream calls in order, and what each present subscriber
// receives in a final probe.
struct SequenceCase {
    const char* name;
    std::vector<std::string> steps;
    std::vector<std::string> upstream;
    std::map<std::string, std::set<std::string>> received;
};

TEST(SubscriptionIndexTest, OpenCloseLeaveAndReconnectSequences) {
    // In the third case, the open before any list goes upstream as spelt ("open csc2") and fails.
    // After the list and a reopen it goes as the list spells it, which is also the spelling the
    // leave closes. In the sixth case, nothing is closed after the loss, and the unlisted "nope"
    // that failed upstream is not closed either.
    const SequenceCase cases[] = {
        {"two spellings are one object, opened upstream once per subscriber",
         {"list CSC1, CSC2", "A open CSC csc1", "B open CSC CSC1"},
         {"open CSC1", "open CSC1"},
         {{"A", {"Csc/CSC1"}}, {"B", {"Csc/CSC1"}}}},
        {"a close under another spelling closes the subscriber's own open only",
         {"list CSC1, CSC2", "A open CSC csc1", "B open CSC CSC1", "A close CSC Csc1"},
         {"open CSC1", "open CSC1", "close CSC1"},
         {{"B", {"Csc/CSC1"}}}},
        {"an open before the list is settled when the list comes and re-opened",
         {"A open CSC csc2", "list CSC1, CSC2", "reopen", "A leave"},
         {"open csc2", "open CSC2", "close CSC2"},
         {}},
        {"an object opened twice counts once; leaving closes each object once",
         {"list SE1, CSC1", "A open CSC CSC1", "A open SE SE1", "A open CSC cSc1", "B open CSC CSC1", "A leave"},
         // (in the order of the subscriber's types: its SE sink came first)
         {"open CSC1", "open SE1", "open CSC1", "close SE1", "close CSC1"},
         {{"B", {"Csc/CSC1"}}}},
        {"a reconnect opens again once per subscriber, and the closes match",
         {"list CSC1", "A open CSC CSC1", "B open CSC csc1", "lost", "reopen", "A close CSC CSC1", "B leave"},
         {"open CSC1", "open CSC1", "open CSC1", "open CSC1", "close CSC1", "close CSC1"},
         {}},
        {"what was not open upstream is not closed there",
         {"list CSC1", "A open CSC CSC1", "lost", "A close CSC CSC1", "A open CSC nope", "A close CSC nope"},
         {"open CSC1", "open nope"},
         {}},
        {"names with blanks, any spelling, go upstream as the list spells them",
         {"list CSC1, CSC left 2", "A open CSC csc LEFT 2", "B open CSC CSC1"},
         {"open CSC left 2", "open CSC1"},
         {{"A", {"Csc/CSC left 2"}}, {"B", {"Csc/CSC1"}}}},
        {"records of a type reach only that type's opens",
         {"list SE1, CSC1", "A open SE CSC1", "B open CSC SE1"},
         {"open CSC1", "open SE1"},
         {{"A", {"SES/CSC1"}}, {"B", {"Csc/SE1"}}}},
        {"a new list order moves the positions",
         {"list CSC1, CSC2", "A open CSC CSC2", "list CSC2, CSC1"},
         {"open CSC2"},
         {{"A", {"Csc/CSC2"}}}},
    };
    // Every case runs on a fresh Script, and SCOPED_TRACE tags any failure with the case's name.
    for (const SequenceCase& c : cases) {
        SCOPED_TRACE(c.name);
        Script script;
        for (const std::string& step : c.steps) {
            script.Run(step);
        }
        EXPECT_EQ(script.UpstreamCalls(), c.upstream);
        // The probe runs after all steps, so it shows the subscriptions as they stand at the end.
        EXPECT_EQ(script.Probe(), c.received);
    }
}

TEST(SubscriptionIndexTest, ASubscribersObjectsPerTypeAreBounded) {
    // No upstream and a bound of 3 objects per type for each subscriber.
    relay::SubscriptionIndex index(nullptr, 3);
    const auto id = index.AddSubscriber();
    for (const char* name : {"a", "b", "c"}) {
        EXPECT_EQ(index.Open(id, RecordType::CSC, name), SubscriptionIndex::Change::Opened);
    }
    EXPECT_EQ(index.Open(id, RecordType::CSC, "d"), SubscriptionIndex::Change::Full);
    // A different spelling of an open name is reported as already open even though the type is
    // full, so duplicates are checked before the bound.
    EXPECT_EQ(index.Open(id, RecordType::CSC, "A"), SubscriptionIndex::Change::AlreadyOpen);
    // The bound counts each type separately, so SE still has room.
    EXPECT_EQ(index.Open(id, RecordType::SE, "d"), SubscriptionIndex::Change::Opened);
    EXPECT_EQ(index.OpenNames(id, RecordType::CSC), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(index.Close(id, RecordType::CSC, "z"), SubscriptionIndex::Change::NotOpen);
    // id + 1 was never added, so there is no such subscriber.
    EXPECT_EQ(index.Open(id + 1, RecordType::CSC, "a"), SubscriptionIndex::Change::NoSubscriber);
}

// Two upstream threads, one per type, interleave three objects; the sink
// took two objects of one type and one of the other, and gets exactly
// their records, whole and in order, while another subscriber comes and goes.
TEST(SubscriptionIndexTest, AnInMemorySinkReceivesExactlyItsObjectsRecordsInOrder) {
    relay::SubscriptionIndex index;
    relay::RecordFanout fanout(index);
    // SE1 to SE3 take positions 0 to 2 and CSC1 to CSC3 take positions 3 to 5.
    index.SetUpstreamObjects({"SE1", "SE2", "SE3", "CSC1", "CSC2", "CSC3"});
    auto sink = std::make_shared<MemorySink>();
    const auto id = index.AddSubscriber();
    index.SetSink(id, RecordType::SE, sink);
    index.SetSink(id, RecordType::CSC, sink);
    // Lower-case "se1" still subscribes to the listed SE1.
    index.Open(id, RecordType::SE, "se1");
    index.Open(id, RecordType::SE, "SE3");
    index.Open(id, RecordType::CSC, "CSC2");

    constexpr int kRecords = 2000;
    // The record is filled with the object byte and begins with the decimal index. Index 42 starts
    // with '4', '2', so each record is distinct and its order can be checked.
    auto record = [](RecordType type, int object, int index) {
        std::string bytes(static_cast<size_t>(protocol::Info(type).recordSize), static_cast<char>(object));
        bytes.replace(0, std::to_string(index).size(), std::to_string(index));
        return bytes;
    };
    std::string expectedSe;
    std::string expectedCsc;
    for (int i = 0; i < kRecords; ++i) {
        // For each index, SE objects 0 and 2 arrive in that order, since the producer walks
        // objects 0 to 2. The sink opened CSC2 only, which is CSC object 1.
        expectedSe += record(RecordType::SE, 0, i) + record(RecordType::SE, 2, i);
        expectedCsc += record(RecordType::CSC, 1, i);
    }
    auto produce = [&](RecordType type, int firstPosition, const std::vector<std::string>& names) {
        for (int i = 0; i < kRecords; ++i) {
            for (int object = 0; object < 3; ++object) {
                const std::string bytes = record(type, object, i);
                // Half by position, half by name.
                if (i % 2 == 0) {
                    // Even indices go by position and odd ones by name, so ordering must hold
                    // across both paths.
                    fanout.Relay(type, bytes.data(), 1, firstPosition + object, std::string_view());
                } else {
                    fanout.Relay(type, bytes.data(), 1, -1, names[static_cast<size_t>(object)]);
                }
            }
        }
    };
    std::thread se([&] { produce(RecordType::SE, 0, {"SE1", "SE2", "SE3"}); });
    std::thread csc([&] { produce(RecordType::CSC, 3, {"CSC1", "CSC2", "CSC3"}); });
    // Another subscriber is added, opened and removed 200 times while both producers run, and this
    // must not disturb the first sink's records.
    for (int i = 0; i < 200; ++i) {
        const auto other = index.AddSubscriber();
        index.SetSink(other, RecordType::SE, std::make_shared<MemorySink>());
        index.Open(other, RecordType::SE, "SE1");
        index.RemoveSubscriber(other);
    }
    se.join();
    csc.join();
    EXPECT_TRUE(sink->Bytes(RecordType::SE) == expectedSe);
    EXPECT_TRUE(sink->Bytes(RecordType::CSC) == expectedCsc);
    // 3 × 2000 = 6000 records: 4000 SE from two objects plus 2000 CSC from one.
    EXPECT_EQ(sink->Counters().recordsSent, static_cast<uint64_t>(3 * kRecords));
}

}  // namespace
