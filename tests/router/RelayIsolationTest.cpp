// The relay's queues: every client gets every record of its objects, in
// order, whatever the other clients do; the counters say what was sent.

#include "RouterTestSupport.h"

#include "protocol/RecordTypes.h"

#include <atomic>
#include <map>
#include <thread>

#include <gtest/gtest.h>

namespace {

using namespace routertest;
using protocol::RecordType;

// Record `index` of an object: a pattern no other record of the test has.
std::string Record(RecordType type, int object, int index) {
    // Sizes the record from protocol::Info(type).recordSize, so that size must be at least 2. Each
    // byte mixes type, object, index and position, which keeps records of different objects or
    // types apart. Bytes 0 and 1 are then overwritten with the index in little-endian order. For
    // example, index 300 gives byte 0 = 44 and byte 1 = 1.
    std::string bytes(static_cast<size_t>(protocol::Info(type).recordSize), '\0');
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>(static_cast<int>(type) * 31 + object * 17 + index * 13 + static_cast<int>(i));
    }
    bytes[0] = static_cast<char>(index);
    bytes[1] = static_cast<char>(index >> 8);
    return bytes;
}

// Object 2 becomes "Obj2". OpenStream and DistributeData both take the name from here, so a
// client's opened objects and the distributed records always name objects the same way.
std::string ObjectName(int object) { return "Obj" + std::to_string(object); }

class RelayIsolationTest : public ServerListTest {
protected:
    // Each Stream lives on the heap behind a unique_ptr, so its DataPort stays at one address
    // while the streams vector grows. Reader threads hold references to the port's socket, and
    // CreateStream is passed the port itself.
    struct Stream {
        RecordType type;
        DataPort port;
    };
    // objects lists the object numbers opened on every stream of this client. The expected byte
    // sequence is later built from it, in this order.
    struct Client {
        RawClient messages;
        std::vector<std::unique_ptr<Stream>> streams;
        std::vector<int> objects;
    };

    // Connects through the front port first. Then, for each type, it opens a fresh listening
    // DataPort (port 0, so the system picks one) and has the router connect to it through
    // CreateStream. Only after that is each object opened on the stream. A receiveBuffer of 0
    // leaves the socket's default buffer in place. Failures are EXPECTs, so a half-built client is
    // still returned.
    std::unique_ptr<Client> MakeClient(const std::vector<RecordType>& types, const std::vector<int>& objects,
                                       int receiveBuffer = 0) {
        auto client = std::make_unique<Client>();
        client->objects = objects;
        // ConnectClient gives -1 on any failure and a port number otherwise.
        EXPECT_GT(ConnectClient(client->messages), 0);
        for (RecordType type : types) {
            auto stream = std::make_unique<Stream>(Stream{type, DataPort(0, receiveBuffer)});
            const std::string typeName = protocol::Info(type).typeName;
            EXPECT_TRUE(CreateStream(client->messages, stream->port, typeName));
            for (int object : objects) {
                EXPECT_EQ("0 Attempt to process OpenStream command was successful",
                          client->messages.Command("-OpenStream " + ObjectName(object) + " " + typeName));
            }
            client->streams.push_back(std::move(stream));
        }
        return client;
    }

    // Every record is expected to be accepted with a return of 0. The object name and type name
    // are derived here the same way MakeClient derived them.
    void Distribute(const std::string& bytes, int object, RecordType type) {
        EXPECT_EQ(0, mList->DistributeData(bytes.data(), static_cast<int32_t>(bytes.size()), ObjectName(object),
                                           protocol::Info(type).typeName));
    }

    // Finds the statistics of one client's stream of one type.
    static const router::StreamStatistics* FindStream(const std::vector<router::ClientStatistics>& all,
                                                      const std::string& node, RecordType type) {
        // Returns the first stream whose client has that node name and whose type name matches, or
        // nullptr when there is none. The pointer points into `all`, so it is valid only while
        // that vector lives.
        for (const auto& client : all) {
            for (const auto& stream : client.streams) {
                if (client.nodeName == node && stream.typeName == protocol::Info(type).typeName) {
                    return &stream;
                }
            }
        }
        return nullptr;
    }
};

// Three producer threads, one per record type as upstream has, each
// interleaving three objects; four clients with different objects open.
TEST_F(RelayIsolationTest, ConcurrentTypesReachEveryClientWholeInOrderAndCounted) {
    const std::vector<RecordType> types{RecordType::SE, RecordType::CSC, RecordType::VT};
    // Client 0 opens object 0, client 1 opens 1 and 2, client 2 opens all three and client 3 opens
    // 2. Each list is ascending, the same order the producers loop over objects, because the
    // expected sequence is built in list order.
    const std::vector<std::vector<int>> opened{{0}, {1, 2}, {0, 1, 2}, {2}};
    std::vector<std::unique_ptr<Client>> clients;
    for (const auto& objects : opened) {
        clients.push_back(MakeClient(types, objects));
    }
    // Each producer thread distributes 300 × 3 = 900 records of its type.
    constexpr int kRecordsPerObject = 300;
    std::vector<std::thread> producers;
    for (RecordType type : types) {
        // Index is the outer loop and object the inner one, so within one type the records arrive
        // as Obj0#0, Obj1#0, Obj2#0, Obj0#1 and so on. The three types run concurrently on
        // separate threads.
        producers.emplace_back([this, type] {
            for (int index = 0; index < kRecordsPerObject; ++index) {
                for (int object = 0; object < 3; ++object) {
                    Distribute(Record(type, object, index), object, type);
                }
            }
        });
    }
    // Producers are joined before any reading starts. The relay may still be sending, which is why
    // ReadExact waits up to 10 s.
    for (auto& producer : producers) {
        producer.join();
    }

    // Bytes actually read per client and type are kept here, so the server's counters can be
    // checked against them afterwards.
    std::map<std::pair<size_t, int>, size_t> received;  // (client, type) -> bytes
    for (size_t c = 0; c < clients.size(); ++c) {
        for (const auto& stream : clients[c]->streams) {
            // Mirrors the producer order, restricted to the client's objects. Client 1 on SE
            // expects Obj1#0, Obj2#0, Obj1#1 and so on, 600 records in all. Client 2 expects 900
            // records.
            std::string expected;
            for (int index = 0; index < kRecordsPerObject; ++index) {
                for (int object : clients[c]->objects) {
                    expected += Record(stream->type, object, index);
                }
            }
            std::string got;
            ASSERT_TRUE(stream->port.ReadExact(got, expected.size(), 10000)) << "client " << c;
            // Compared with ==, so a mismatch prints only the client and type, not the binary
            // bytes.
            EXPECT_TRUE(got == expected) << "client " << c << " type " << protocol::Info(stream->type).typeName;
            // Nothing more arrives within 50 ms of quiet. That means no duplicate records and no
            // records of objects this client did not open.
            EXPECT_EQ("", stream->port.ReadAvailable(50));
            received[{c, static_cast<int>(stream->type)}] = got.size();
        }
    }

    const auto statistics = mList->GetClientStatistics();
    ASSERT_EQ(statistics.size(), clients.size());
    for (size_t c = 0; c < clients.size(); ++c) {
        for (RecordType type : types) {
            // Node names are handed out from 1001 in connection order, so client 2 is "Node ID:
            // 1003".
            const auto* stream = FindStream(statistics, "Node ID: " + std::to_string(1001 + c), type);
            ASSERT_NE(stream, nullptr);
            const size_t bytes = received[{c, static_cast<int>(type)}];
            EXPECT_EQ(stream->bytesSent, bytes);
            // For example, client 2's SE stream must report 900 records, that is, its bytes
            // divided by the record size.
            EXPECT_EQ(stream->recordsSent, bytes / static_cast<size_t>(protocol::Info(type).recordSize));
            // With everything read, the queue is empty. Its high-water mark held at least one
            // record, and the write count lies between 1 and the records sent.
            EXPECT_EQ(stream->queueBytes, 0u);
            EXPECT_GE(stream->queueHighWater, static_cast<size_t>(protocol::Info(type).recordSize));
            EXPECT_GE(stream->writes, 1u);
            EXPECT_LE(stream->writes, stream->recordsSent);
            EXPECT_EQ(stream->closed, "");
        }
    }
}

// A small budget makes the bound visible: a client whose three streams all
// stop reading holds no more than its one budget, across the three, and the
// other client keeps every record.
class SmallBudgetTest : public RelayIsolationTest {
protected:
    // The budget is 262144 bytes. The other options come from the parent fixture, so the monitor
    // interval stays at 50 ms.
    static constexpr size_t kBudget = 256 * 1024;
    router::ServerOptions Options() override {
        router::ServerOptions options = RelayIsolationTest::Options();
        options.queueBytes = kBudget;
        options.queueSeconds = 0;
        return options;
    }
};

TEST_F(SmallBudgetTest, AClientsStalledStreamsShareOneBudgetAndEachIsClosedOnce) {
    const std::vector<RecordType> types{RecordType::SE, RecordType::CSC, RecordType::VT};
    // This client's data ports get a 4096-byte receive buffer and nobody reads them, so the
    // router's writes to it back up into its queues.
    auto stalled = MakeClient(types, {0}, 4096);
    auto healthy = MakeClient(types, {0});
    // stop ends the reader threads. healthyBytes sums the bytes received on all three healthy
    // streams.
    std::atomic<bool> stop{false};
    std::atomic<size_t> healthyBytes{0};
    std::vector<std::thread> readers;
    for (const auto& stream : healthy->streams) {
        // The socket is captured by reference. This works because `healthy` owns the Stream on the
        // heap and the threads are joined before it goes away.
        readers.emplace_back([&stop, &healthyBytes, &socket = stream->port.Connection()] {
            char buffer[65536];
            while (!stop) {
                // The 20 ms wait means stop is checked at least that often. A Recv of 0 or less
                // ends the thread.
                if (socket.WaitReadable(20) == 1) {
                    const long n = socket.Recv(buffer, sizeof buffer);
                    if (n <= 0) {
                        return;
                    }
                    healthyBytes += static_cast<size_t>(n);
                }
            }
        });
    }
    // Until every stalled stream is closed: the first to close gives its
    // share back, so the last one takes the whole budget to fill.
    size_t distributed = 0;
    size_t peakQueued = 0;
    size_t closed = 0;
    // Ends once all three stalled streams report themselves closed. The 40000-round cap stops the
    // loop if they never do.
    for (int index = 0; closed < types.size() && index < 40000; ++index) {
        for (RecordType type : types) {
            // Batches of about the same size for each type.
            const int count = type == RecordType::SE ? 16 : 1;
            std::string batch;
            for (int i = 0; i < count; ++i) {
                // Record indices run on without repeats within a type. For example, SE in round 2
                // uses indices 32 to 47.
                batch += Record(type, 0, index * count + i);
            }
            Distribute(batch, 0, type);
            // Counts every byte handed over, which the healthy client must receive in full.
            distributed += batch.size();
        }
        // About 15 MB/s, which the healthy readers take easily.
        std::this_thread::sleep_for(250us);
        // Both totals are recomputed from scratch each round, from the stalled client only (node
        // 1001, the first to connect).
        size_t queued = 0;
        closed = 0;
        for (const auto& client : mList->GetClientStatistics()) {
            for (const auto& stream : client.streams) {
                if (client.nodeName == "Node ID: 1001") {
                    queued += stream.queueBytes;
                    closed += stream.closed.empty() ? 0 : 1;
                }
            }
        }
        // The peak is sampled once per round, so it is a lower bound of the true peak.
        peakQueued = std::max(peakQueued, queued);
    }
    // Waits up to 5 s for the healthy readers to catch up. This shows the healthy client lost
    // nothing while the other overflowed.
    EXPECT_TRUE(WaitUntil([&] { return healthyBytes == distributed; }, 5000ms))
        << healthyBytes << " of " << distributed;
    stop = true;
    for (auto& reader : readers) {
        reader.join();
    }

    EXPECT_LE(peakQueued, kBudget);
    EXPECT_GT(peakQueued, 0u);
    // The server closed three streams in total: one for each stalled stream and none for the
    // healthy client.
    EXPECT_EQ(mList->GetStreamsClosed(), types.size());
    const auto statistics = mList->GetClientStatistics();
    for (RecordType type : types) {
        const auto* stream = FindStream(statistics, "Node ID: 1001", type);
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(stream->closed, "overflow") << protocol::Info(type).typeName;
        EXPECT_EQ(FindStream(statistics, "Node ID: 1002", type)->closed, "");
        // Exactly one matching log line per type, so each stream was reported once, not on every
        // overflowing record.
        EXPECT_EQ(1u, CountOccurrences(Log(), std::string("Node ID: 1001 - Object Name: Obj0 Error, the client is not "
                                                          "reading its ") +
                                                  protocol::Info(type).typeName))
            << Log();
    }
    // Closed() only turns true after a read sees Recv return 0 or less, so each port is drained
    // first.
    for (const auto& stream : stalled->streams) {
        stream->port.ReadAvailable(200);
        EXPECT_TRUE(stream->port.Closed());
    }
}

TEST_F(RelayIsolationTest, AStreamTargetThatNeverAnswersDelaysNobodysRecords) {
    auto healthy = MakeClient({RecordType::CSC}, {0});
    // The same client also has a stream the relay visits on every pass.
    auto connecting = MakeClient({RecordType::CSC}, {0});
    // Connecting to hole.Port() hangs instead of being refused.
    BlackHole hole;
    std::atomic<bool> replied{false};
    const auto asked = Clock::now();
    Clock::duration answeredAfter{};
    // Runs on its own thread because the command does not answer until the router gives up on the
    // connection. The timing starts at `asked`, which is taken before the thread starts.
    std::thread command([&] {
        connecting->messages.Command("-CreateStream 127.0.0.1 " + std::to_string(hole.Port()) + " SEScAcqEnt");
        answeredAfter = Clock::now() - asked;
        replied = true;
    });

    std::string expected;
    auto longest = Clock::duration::zero();
    // Keeps distributing a CSC record every 2 ms for as long as the command hangs, and records the
    // slowest DistributeData call. The 100000 cap bounds the loop.
    for (int index = 0; !replied && index < 100000; ++index) {
        const std::string record = Record(RecordType::CSC, 0, index);
        const auto before = Clock::now();
        Distribute(record, 0, RecordType::CSC);
        longest = std::max(longest, Clock::now() - before);
        expected += record;
        std::this_thread::sleep_for(2ms);
    }
    command.join();
    // A reply in under 1 s means the connect never hung, and the remaining checks would prove
    // nothing.
    ASSERT_GE(answeredAfter, 1000ms) << "the connection attempt did not hang; nothing was shown";
    EXPECT_LT(longest, 500ms);
    std::string got;
    // Both clients must hold every record distributed during the hang, in order. ReadExact resizes
    // `got` each time, so reusing it is fine.
    ASSERT_TRUE(healthy->streams[0]->port.ReadExact(got, expected.size(), 5000));
    EXPECT_TRUE(got == expected);
    ASSERT_TRUE(connecting->streams[0]->port.ReadExact(got, expected.size(), 5000));
    EXPECT_TRUE(got == expected);
}

}  // namespace
