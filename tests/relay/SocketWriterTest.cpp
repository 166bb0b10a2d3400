// The pooled writers shared by the router and the simulator: bytes leave
// whole and in order, a peer that does not keep up is closed once, and the
// peers of one loop do not hold each other up.

#include "relay/SharedChunk.h"
#include "relay/SocketWriter.h"
#include "relay/WriterPool.h"

#include "platform/SocketError.h"
#include "ProcessCounters.h"
#include "WaitUntil.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using relay::SocketWriter;
using Closed = relay::CloseReason;

std::string Record(int index, size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>(index * 7 + static_cast<int>(i));
    }
    return bytes;
}

// Everything the peer end receives until the writer's side ends.
std::string ReadToEnd(platform::Socket& socket) {
    std::string all;
    char buffer[65536];
    for (long n; (n = socket.Recv(buffer, sizeof buffer)) > 0;) {
        all.append(buffer, static_cast<size_t>(n));
    }
    return all;
}

struct CloseLog {
    std::mutex lock;
    std::vector<std::pair<Closed, int>> reports;
    SocketWriter::CloseHandler Handler() {
        return [this](Closed reason, int error) {
            std::lock_guard<std::mutex> guard(lock);
            reports.emplace_back(reason, error);
        };
    }
    std::vector<std::pair<Closed, int>> Reports() {
        std::lock_guard<std::mutex> guard(lock);
        return reports;
    }
};

// Two queues fed from one chunk builder, as the relay feeds its clients: one
// takes every record, the other every tenth (a rare object) while its peer
// reads nothing, so its queue spans many chunks and has to copy.
TEST(SocketWriterTest, SlicesOfSharedChunksLeaveWholeAndInOrderForEveryQueue) {
    platform::Socket allOut, allIn, rareOut, rareIn;
    ASSERT_TRUE(platform::Socket::CreatePair(allOut, allIn));
    ASSERT_TRUE(platform::Socket::CreatePair(rareOut, rareIn));
    relay::WriterPool pool(1);
    SocketWriter all(pool, std::move(allOut), nullptr);
    SocketWriter rare(pool, std::move(rareOut), nullptr);
    ASSERT_TRUE(all.Start());
    ASSERT_TRUE(rare.Start());
    std::string allExpected, rareExpected, allGot, rareGot;
    std::thread allReader([&] { allGot = ReadToEnd(allIn); });

    relay::ChunkBuilder chunks(4096);
    for (int index = 0; index < 5000; ++index) {
        const std::string record = Record(index, 100 + static_cast<size_t>(index % 3) * 50);
        const relay::ChunkSlice slice = chunks.Append(record.data(), record.size());
        ASSERT_TRUE(all.Enqueue(slice));
        allExpected += record;
        if (index % 10 == 0) {
            ASSERT_TRUE(rare.Enqueue(slice));
            rareExpected += record;
        }
    }
    EXPECT_EQ(all.GetCounters().bytesQueued, allExpected.size());
    std::thread rareReader([&] { rareGot = ReadToEnd(rareIn); });
    for (auto end = std::chrono::steady_clock::now() + 5s;
         (all.GetCounters().queuedBytes > 0 || rare.GetCounters().queuedBytes > 0) &&
         std::chrono::steady_clock::now() < end;) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(all.GetCounters().bytesSent, allExpected.size());
    EXPECT_EQ(rare.GetCounters().bytesSent, rareExpected.size());
    all.Stop();
    rare.Stop();
    allReader.join();
    rareReader.join();
    EXPECT_TRUE(allGot == allExpected);
    EXPECT_TRUE(rareGot == rareExpected);
    EXPECT_TRUE(all.IsOpen() == false && all.Reason() == Closed::Stopped);
}

TEST(SocketWriterTest, APeerThatTakesNothingForTheStallTimeIsClosedOnce) {
    platform::Socket out, in;
    ASSERT_TRUE(platform::Socket::CreatePair(out, in));
    CloseLog closes;
    relay::WriterPool pool(1);
    SocketWriter writer(pool, std::move(out), nullptr, 200, closes.Handler());
    ASSERT_TRUE(writer.Start());
    const std::string block(64 * 1024, 'x');
    const auto start = std::chrono::steady_clock::now();
    while (writer.IsOpen() && std::chrono::steady_clock::now() - start < 5s) {
        writer.EnqueueCopy(block.data(), block.size());
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(writer.Reason(), Closed::Stall);
    EXPECT_FALSE(writer.EnqueueCopy(block.data(), block.size()));
    const auto reports = closes.Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].first, Closed::Stall);
    EXPECT_EQ(reports[0].second, platform::kWsaEtimedout);
    EXPECT_EQ(writer.GetCounters().queuedBytes, 0u);
    // The peer sees its connection end after the bytes that did go.
    const std::string got = ReadToEnd(in);
    EXPECT_EQ(got.size(), writer.GetCounters().bytesSent);
}

TEST(SocketWriterTest, StreamsOfOnePeerShareOneBudgetAndTheOneThatPassesItIsClosed) {
    auto budget = std::make_shared<relay::SendBudget>(100 * 1024, 0.0);
    platform::Socket firstOut, firstIn, secondOut, secondIn;
    ASSERT_TRUE(platform::Socket::CreatePair(firstOut, firstIn));
    ASSERT_TRUE(platform::Socket::CreatePair(secondOut, secondIn));
    CloseLog firstCloses, secondCloses;
    relay::WriterPool pool(2);
    SocketWriter first(pool, std::move(firstOut), budget, 5000, firstCloses.Handler());
    SocketWriter second(pool, std::move(secondOut), budget, 5000, secondCloses.Handler());
    ASSERT_TRUE(first.Start());
    ASSERT_TRUE(second.Start());
    const std::string block(16 * 1024, 'y');
    // Neither peer reads: the socket buffers fill, then the one budget.
    for (int i = 0; i < 1000; ++i) {
        if (!first.EnqueueCopy(block.data(), block.size()) || !second.EnqueueCopy(block.data(), block.size())) {
            break;
        }
        EXPECT_LE(budget->Used(), budget->Limit());
    }
    // The one that passed the budget is closed; its bytes went back to the
    // budget at once, and the other stream is still open.
    ASSERT_NE(first.IsOpen(), second.IsOpen());
    SocketWriter& closed = first.IsOpen() ? second : first;
    const auto reports = first.IsOpen() ? secondCloses.Reports() : firstCloses.Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].first, Closed::Overflow);
    EXPECT_EQ(closed.GetCounters().queuedBytes, 0u);
    first.Stop();
    second.Stop();
    EXPECT_EQ(budget->Used(), 0u);
}

// A peer that reads and a peer that stopped reading share one loop: the
// reader gets every byte in order while the other's sends would block, the
// stalled one is closed once, and stopping a blocked writer returns at once.
TEST(SocketWriterTest, OneLoopKeepsServingAReaderWhileAnotherPeerHasStopped) {
    platform::Socket readerOut, readerIn, stalledOut, stalledIn, stoppedOut, stoppedIn;
    ASSERT_TRUE(platform::Socket::CreatePair(readerOut, readerIn));
    ASSERT_TRUE(platform::Socket::CreatePair(stalledOut, stalledIn));
    ASSERT_TRUE(platform::Socket::CreatePair(stoppedOut, stoppedIn));
    relay::WriterPool pool(1);
    CloseLog readerCloses, stalledCloses;
    SocketWriter reader(pool, std::move(readerOut), nullptr, 300, readerCloses.Handler());
    SocketWriter stalled(pool, std::move(stalledOut), nullptr, 300, stalledCloses.Handler());
    SocketWriter stopped(pool, std::move(stoppedOut), nullptr, 60000);
    ASSERT_TRUE(reader.Start() && stalled.Start() && stopped.Start());
    std::string got;
    std::thread readerThread([&] { got = ReadToEnd(readerIn); });

    // Until the stalled peer's buffers are full and it has taken nothing
    // for the stall time (how much the buffers hold differs by system).
    std::string expected;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    for (int index = 0; stalled.IsOpen() && std::chrono::steady_clock::now() < deadline; ++index) {
        const std::string record = Record(index, 1044);
        ASSERT_TRUE(reader.EnqueueCopy(record.data(), record.size()));
        stalled.EnqueueCopy(record.data(), record.size());
        stopped.EnqueueCopy(record.data(), record.size());
        expected += record;
        if (index % 100 == 0) {
            std::this_thread::sleep_for(2ms);
        }
    }
    EXPECT_FALSE(stalled.IsOpen());
    EXPECT_TRUE(plenvar_test::WaitUntil([&] { return reader.GetCounters().bytesSent == expected.size(); }, 10s));
    const auto start = std::chrono::steady_clock::now();
    stopped.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    reader.Stop();
    readerThread.join();
    EXPECT_TRUE(got == expected);
    EXPECT_TRUE(readerCloses.Reports().empty());
    // Its queue may pass its budget before the stall time is up.
    ASSERT_EQ(stalledCloses.Reports().size(), 1u);
    const Closed reason = stalledCloses.Reports()[0].first;
    EXPECT_TRUE(reason == Closed::Stall || reason == Closed::Overflow);
    // What was waiting when the stalled stream closed counts as dropped.
    const auto counters = stalled.GetCounters();
    EXPECT_GT(counters.bytesDropped, 0u);
    EXPECT_EQ(counters.bytesSent + counters.bytesDropped, counters.bytesQueued);
}

TEST(SocketWriterTest, ThreadsDoNotGrowWithWriters) {
    relay::WriterPool pool(2);
    ASSERT_TRUE(pool.Start());
    const size_t before = plenvar_test::ThreadCount();
    std::vector<platform::Socket> peers;
    std::vector<std::unique_ptr<SocketWriter>> writers;
    for (int i = 0; i < 60; ++i) {
        platform::Socket out, in;
        ASSERT_TRUE(platform::Socket::CreatePair(out, in));
        writers.push_back(std::make_unique<SocketWriter>(pool, std::move(out), nullptr));
        ASSERT_TRUE(writers.back()->Start());
        peers.push_back(std::move(in));
    }
    const std::string record = Record(1, 304);
    for (auto& writer : writers) {
        EXPECT_TRUE(writer->EnqueueCopy(record.data(), record.size()));
    }
    for (auto& peer : peers) {
        std::string data(record.size(), '\0');
        EXPECT_EQ(peer.RecvExact(data.data(), data.size(), 5000), static_cast<long>(record.size()));
        EXPECT_TRUE(data == record);
    }
    EXPECT_EQ(pool.RunningLoops(), 2);
    EXPECT_EQ(plenvar_test::ThreadCount(), before);
}

}  // namespace
