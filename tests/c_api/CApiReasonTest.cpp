// Why a call of the C interface failed, told by plenvar_last_error() with no
// log file set: each way of failing against a scripted server, and two
// threads on one handle each reading their own reason. And what the C
// interface tells of its data streams: events, states, recovery.

#include "FakeAcquisitionServer.h"
#include "Plenvar/plenvar_c.h"
#include "protocol/Ports.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using plenvar_test::FakeAcquisitionServer;
using plenvar_test::Reply;

// Creates a client per test scope and destroys it when the scope ends, also on an assertion
// failure.
struct Handle {
    plenvar_client* c = plenvar_client_create();
    ~Handle() { plenvar_client_destroy(c); }
};

// One way of failing: how the server is scripted, the call expected to fail, its code, and words
// the reason must hold.
struct FailureCase {
    const char* name;
    // Scripts the server (null: no server at all).
    std::function<void(FakeAcquisitionServer&)> script;
    // The failing call on a connected (or, without a server, a new) handle.
    std::function<int32_t(plenvar_client*)> call;
    int32_t code;
    std::vector<std::string> words;  // each must be in the reason
};

// Only the return code matters to the cases; the frequency written to hz is not looked at.
int32_t AskFrequency(plenvar_client* c) {
    int32_t hz = 0;
    return plenvar_sampling_frequency(c, "CSC1", &hz);
}

// In the first case no server is started, so the connection is refused; its reason must name port
// 26100 although the call passes port 0.
const FailureCase kCases[] = {
    {"refused connection", nullptr, [](plenvar_client* c) { return plenvar_connect(c, "127.0.0.1", 0); },
     PLENVAR_E_FAILED, {"plenvar_connect", "127.0.0.1", "port 26100", "WSAECONNREFUSED"}},
    {"unknown object", [](FakeAcquisitionServer&) {},
     [](plenvar_client* c) { return plenvar_open_stream(c, "CSC9"); }, PLENVAR_E_REFUSED,
     {"plenvar_open_stream", "unknown object", "CSC9"}},
    {"refused open", [](FakeAcquisitionServer& s) { s.SetReply("-OpenStream", Reply::Text("-1 busy")); },
     [](plenvar_client* c) { return plenvar_open_stream(c, "CSC1"); }, PLENVAR_E_REFUSED,
     {"refused", "CSC1", "-1 busy"}},
    {"link lost", [](FakeAcquisitionServer& s) { s.SetReply("-GetSamplingFrequency", Reply::CloseMidMessage("0 1", 5)); },
     AskFrequency, PLENVAR_E_NOT_CONNECTED, {"-GetSamplingFrequency", "link lost", "closed the connection"}},
    {"reply time-out", [](FakeAcquisitionServer& s) { s.SetReply("-GetSamplingFrequency", Reply::None()); },
     AskFrequency, PLENVAR_E_NOT_CONNECTED, {"-GetSamplingFrequency", "reply time-out", "300 ms"}},
};

// Each case gets a new server on the fixed message port and a new handle, so no reason is left
// over from an earlier case.
TEST(CApiReasons, EachFailureSaysWhyWithoutALog) {
    for (const FailureCase& failure : kCases) {
        SCOPED_TRACE(failure.name);
        FakeAcquisitionServer server(protocol::kServerMessagePort);
        Handle handle;
        // The 300 ms reply time-out is set on every handle; the time-out case expects exactly this
        // figure in its reason.
        ASSERT_EQ(plenvar_set_reply_timeout(handle.c, 300), PLENVAR_OK);
        if (failure.script) {
            // The object list is given only to scripted servers, before the script sets its
            // replies and before Start.
            server.SetObjects({{"SE1", "SEScAcqEnt"}, {"CSC1", "CscAcqEnt"}});
            failure.script(server);
            ASSERT_TRUE(server.Start());
            ASSERT_EQ(plenvar_connect(handle.c, "127.0.0.1", 0), PLENVAR_OK) << plenvar_last_error(handle.c);
        }
        // The reason is read right after the failing call, before anything else can replace it.
        EXPECT_EQ(failure.call(handle.c), failure.code);
        const std::string reason = plenvar_last_error(handle.c);
        for (const std::string& word : failure.words) {
            EXPECT_NE(reason.find(word), std::string::npos) << "\"" << word << "\" is not in: " << reason;
        }
    }
}

// Each thread reads the reason of its own last failure, and the text it holds
// stays as it was while the other thread keeps failing.
TEST(CApiReasons, TwoThreadsOnOneHandleEachReadTheirOwn) {
    FakeAcquisitionServer server(protocol::kServerMessagePort);
    server.SetObjects({{"CSC1", "CscAcqEnt"}});
    ASSERT_TRUE(server.Start());
    Handle handle;
    ASSERT_EQ(plenvar_connect(handle.c, "127.0.0.1", 0), PLENVAR_OK);

    // Counts iterations in either thread whose reason was wrong or changed under it.
    std::atomic<int> wrong{0};
    // Each of 200 rounds fails once, reads the reason, yields to the other thread, then checks
    // that the text holds this thread's word, not the other's, and that the text behind the same
    // pointer is unchanged.
    auto fail = [&](const std::function<int32_t()>& call, const std::string& own, const std::string& other) {
        for (int i = 0; i < 200; ++i) {
            call();
            const char* text = plenvar_last_error(handle.c);
            const std::string first = text;
            std::this_thread::yield();
            if (first.find(own) == std::string::npos || first.find(other) != std::string::npos ||
                first != text) {
                ++wrong;
            }
        }
    };
    std::thread unknown([&] {
        fail([&] { return plenvar_open_stream(handle.c, "NoSuchObject"); }, "NoSuchObject", "is null");
    });
    std::thread null([&] {
        fail([&] { return plenvar_open_stream(handle.c, nullptr); }, "name is null", "NoSuchObject");
    });
    unknown.join();
    null.join();
    EXPECT_EQ(wrong.load(), 0);
    // A thread that has not failed on the handle reads nothing.
    std::string fresh = "unset";
    // A new thread has never failed on this handle, so it reads an empty reason.
    std::thread([&] { fresh = plenvar_last_error(handle.c); }).join();
    EXPECT_EQ(fresh, "");
}

// Collects stream events from the client's thread and lets the test wait on how many have arrived.
struct CEvents {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::tuple<std::string, int32_t, std::string>> seen;

    // ctx is the CEvents registered with the callback; each event is stored under the lock and
    // waiters are woken.
    static void On(void* ctx, const char* type, int32_t event, const char* reason) {
        auto* self = static_cast<CEvents*>(ctx);
        std::lock_guard<std::mutex> guard(self->lock);
        self->seen.emplace_back(type, event, reason);
        self->changed.notify_all();
    }
    // Returns false if fewer than count events have arrived within 8 seconds.
    bool WaitFor(size_t count) {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(8), [&] { return seen.size() >= count; });
    }
};

TEST(CApiStreams, EventsStatesAndRecoveryOff) {
    FakeAcquisitionServer server(protocol::kServerMessagePort);
    server.SetObjects({{"CSC1", "CscAcqEnt"}});
    // The stall count in this scripted reply is what the lost event's reason must report: 7
    // records not delivered.
    server.SetReply("-GetStreamState", Reply::Text("0 closed stall 7"));
    ASSERT_TRUE(server.Start());
    Handle handle;
    CEvents events;
    ASSERT_EQ(plenvar_set_stream_event_callback(handle.c, &CEvents::On, &events), PLENVAR_OK);
    // Before connecting no stream of the type exists, so the state is NONE rather than an error.
    EXPECT_EQ(plenvar_stream_state(handle.c, "CscAcqEnt"), PLENVAR_STREAM_NONE);
    ASSERT_EQ(plenvar_connect(handle.c, "127.0.0.1", 0), PLENVAR_OK);
    ASSERT_EQ(plenvar_open_stream(handle.c, "CSC1"), PLENVAR_OK);
    EXPECT_EQ(plenvar_stream_state(handle.c, "CscAcqEnt"), PLENVAR_STREAM_UP);

    // With recovery on, one closed stream yields two events: LOST with the reason, then RESTORED
    // with an empty reason.
    server.CloseDataStream("CscAcqEnt");
    ASSERT_TRUE(events.WaitFor(2));
    EXPECT_EQ(events.seen[0], std::make_tuple(std::string("CscAcqEnt"), int32_t{PLENVAR_STREAM_LOST},
                                              std::string("stall: 7 records not delivered")));
    EXPECT_EQ(events.seen[1], std::make_tuple(std::string("CscAcqEnt"), int32_t{PLENVAR_STREAM_RESTORED}, std::string()));
    EXPECT_EQ(plenvar_stream_state(handle.c, "CscAcqEnt"), PLENVAR_STREAM_UP);

    // Recovery off: the next loss must stay LOST.
    ASSERT_EQ(plenvar_set_stream_recovery(handle.c, 0), PLENVAR_OK);
    // Waits for the restored stream to be open on the server, so the second close hits a live
    // stream.
    ASSERT_TRUE(server.WaitForDataStream("CscAcqEnt", std::chrono::seconds(2)));
    server.CloseDataStream("CscAcqEnt");
    ASSERT_TRUE(events.WaitFor(3));
    // With recovery off, a lost stream also leaves the client disconnected.
    EXPECT_EQ(plenvar_stream_state(handle.c, "CscAcqEnt"), PLENVAR_STREAM_LOST);
    EXPECT_EQ(plenvar_is_connected(handle.c), 0);
    // Takes a full type name; a shortened one is a bad argument, and its reason says no such type
    // exists.
    EXPECT_EQ(plenvar_stream_state(handle.c, "Csc"), PLENVAR_E_BAD_ARGUMENT);
    EXPECT_NE(std::string(plenvar_last_error(handle.c)).find("no object type"), std::string::npos);
}

}  // namespace
