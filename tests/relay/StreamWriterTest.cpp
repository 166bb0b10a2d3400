// The queued writer shared by the router and the simulator: bytes leave
// whole and in order, and a peer that does not keep up is closed once.

#include "relay/SharedChunk.h"
#include "platform/SocketError.h"
#include "relay/StreamWriter.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using relay::StreamWriter;
using Closed = StreamWriter::Closed;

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
    StreamWriter::CloseHandler Handler() {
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
TEST(StreamWriterTest, SlicesOfSharedChunksLeaveWholeAndInOrderForEveryQueue) {
    platform::Socket allOut, allIn, rareOut, rareIn;
    ASSERT_TRUE(platform::Socket::CreatePair(allOut, allIn));
    ASSERT_TRUE(platform::Socket::CreatePair(rareOut, rareIn));
    StreamWriter all(std::move(allOut), nullptr);
    StreamWriter rare(std::move(rareOut), nullptr);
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

TEST(StreamWriterTest, APeerThatTakesNothingForTheStallTimeIsClosedOnce) {
    platform::Socket out, in;
    ASSERT_TRUE(platform::Socket::CreatePair(out, in));
    CloseLog closes;
    StreamWriter writer(std::move(out), nullptr, 200, closes.Handler());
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

TEST(StreamWriterTest, StreamsOfOnePeerShareOneBudgetAndTheOneThatPassesItIsClosed) {
    auto budget = std::make_shared<relay::SendBudget>(100 * 1024, 0.0);
    platform::Socket firstOut, firstIn, secondOut, secondIn;
    ASSERT_TRUE(platform::Socket::CreatePair(firstOut, firstIn));
    ASSERT_TRUE(platform::Socket::CreatePair(secondOut, secondIn));
    CloseLog firstCloses, secondCloses;
    StreamWriter first(std::move(firstOut), budget, 5000, firstCloses.Handler());
    StreamWriter second(std::move(secondOut), budget, 5000, secondCloses.Handler());
    ASSERT_TRUE(first.Start());
    ASSERT_TRUE(second.Start());
    const std::string block(16 * 1024, 'y');
    // Neither peer reads: the socket buffers fill, then the one budget.
    for (int i = 0; i < 1000 && first.IsOpen() && second.IsOpen(); ++i) {
        first.EnqueueCopy(block.data(), block.size());
        second.EnqueueCopy(block.data(), block.size());
        EXPECT_LE(budget->Used(), budget->Limit());
    }
    EXPECT_FALSE(first.IsOpen() && second.IsOpen());
    const auto reports = first.IsOpen() ? secondCloses.Reports() : firstCloses.Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].first, Closed::Overflow);
    first.Stop();
    second.Stop();
    EXPECT_EQ(budget->Used(), 0u);
    // The closed stream's bytes went back to the budget at once, so the
    // other stream still had room.
    EXPECT_EQ(firstCloses.Reports().size() + secondCloses.Reports().size(), 1u);
}

}  // namespace
