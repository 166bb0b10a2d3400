/*
 * Provides the shared scaffolding for the router tests. ServerListTest starts a
 * NetworkServerContainer around a FakeUpstream and writes its log to a per-test file. Derived
 * fixtures change server settings by overriding Options, which SetUp calls before building the
 * list. A client is set up in three steps: ConnectClient asks the front port for a port and
 * connects a RawClient there; CreateStream tells that server to connect to a DataPort and accepts
 * the connection; records are then read from the DataPort. FakeUpstream records every call under
 * one mutex and can hold text commands or act disconnected, and BlackHole gives a port whose
 * connects hang.
 */
#pragma once
// Test helpers: a downstream client that speaks the framing by hand, a data
// port that accepts the router's stream connection, a scripted upstream and
// a server list fixture.

#include "WaitUntil.h"
#include "NetworkServerContainer.h"
#include "PlenvarServerLogFile.h"
#include "RawClient.h"
#include "Upstream.h"
#include "platform/Resolve.h"
#include "platform/Socket.h"
#include "protocol/Framing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace routertest {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// 0x7F000001 is 127.0.0.1. The port is narrowed to 16 bits.
inline sockaddr_in Loopback(int port) { return platform::MakeAddress(0x7F000001u, static_cast<uint16_t>(port)); }

using plenvar_test::WaitUntil;

// A downstream client that speaks the framing by hand.
using plenvar_test::RawClient;

// A listener whose accept queue is full: further connection attempts get no
// answer, so connecting to it waits for the whole connect time-out.
class BlackHole {
public:
    BlackHole() {
        mListener = platform::Socket::CreateTcp();
        mListener.Bind(0x7F000001u, 0);
        mListener.Listen(0);
        sockaddr_in local{};
        mListener.LocalAddress(local);
        // sin_port is in network byte order, so it is converted before being stored.
        mPort = ntohs(local.sin_port);
        for (int i = 0; i < 4; ++i) {
            platform::Socket filler = platform::Socket::CreateTcp();
            filler.Connect(Loopback(mPort), 200);
            mFillers.push_back(std::move(filler));
        }
    }
    int Port() const { return mPort; }

private:
    platform::Socket mListener;
    std::vector<platform::Socket> mFillers;
    int mPort = 0;
};

// A client's listening data port; accepts the router's stream connection.
class DataPort {
public:
    // The receive buffer is set on the listener before Listen, and only when it is positive.
    // Reuse-address lets callers bind a fixed port (such as 26202 + i) again soon after it was
    // used. Port 0 has the system choose one, which LocalAddress reads back.
    explicit DataPort(int port = 0, int receiveBuffer = 0) {
        mListener = platform::Socket::CreateTcp();
        if (receiveBuffer > 0) {
            mListener.SetReceiveBuffer(receiveBuffer);
        }
        mListener.SetReuseAddress(true);
        mListener.Bind(0x7F000001u, static_cast<uint16_t>(port));
        mListener.Listen(4);
        sockaddr_in local{};
        mListener.LocalAddress(local);
        mPort = ntohs(local.sin_port);
    }
    int Port() const { return mPort; }
    bool Accept(int timeoutMs = 3000) {
        // Returns false if no connection is pending within timeoutMs. Otherwise it returns whether
        // the accepted socket is valid.
        if (mListener.WaitReadable(timeoutMs) != 1) {
            return false;
        }
        mConnection = mListener.Accept();
        return mConnection.IsValid();
    }
    // Everything that arrives within `quietMs` of the last byte.
    std::string ReadAvailable(int quietMs = 200) {
        std::string data;
        char buffer[65536];
        // Stops after quietMs pass without data. A Recv of 0 or less sets mClosed, which is the
        // only place Closed() becomes true.
        while (mConnection.WaitReadable(quietMs) == 1) {
            long n = mConnection.Recv(buffer, sizeof buffer);
            if (n <= 0) {
                mClosed = true;
                break;
            }
            data.append(buffer, static_cast<size_t>(n));
        }
        return data;
    }
    bool ReadExact(std::string& data, size_t length, int timeoutMs = 3000) {
        // Succeeds only when RecvExact delivers exactly `length` bytes within timeoutMs.
        data.assign(length, '\0');
        return mConnection.RecvExact(data.data(), length, timeoutMs) == static_cast<long>(length);
    }
    bool Closed() const { return mClosed; }
    platform::Socket& Connection() { return mConnection; }

private:
    platform::Socket mListener;
    platform::Socket mConnection;
    int mPort = 0;
    bool mClosed = false;
};

// Every override appends a description to mCalls under mLock and returns mConnected (true by
// default), so tests can read back the order of calls.
class FakeUpstream : public router::Upstream {
public:
    bool SendCommandText(const std::wstring& command, std::wstring& reply) override {
        // The call is recorded before the wait, so Calls() shows it while it is still held. The
        // wait releases mLock, so Hold, Calls and the other methods keep working during it. A
        // reply is filled in only when connected.
        std::unique_lock<std::mutex> lock(mLock);
        mCalls.push_back(L"text " + command);
        mReleased.wait(lock, [this] { return !mHeld; });
        if (!mConnected) {
            return false;
        }
        reply = L"0 upstream answer to " + command;
        return true;
    }
    bool SendCommandRaw(const std::wstring& command, std::vector<char>& reply) override {
        std::lock_guard<std::mutex> lock(mLock);
        mCalls.push_back(L"raw " + command);
        // The raw reply is copied even when disconnected. Only the return value reports the
        // failure.
        reply = mRawReply;
        return mConnected;
    }
    bool OpenStream(const std::wstring& name) override { return Record(L"open " + name); }
    bool CloseStream(const std::wstring& name) override { return Record(L"close " + name); }
    bool RefreshObjectLists() override { return Record(L"refresh"); }
    std::vector<std::wstring> ObjectNames() const override {
        std::lock_guard<std::mutex> lock(mLock);
        return mObjects;
    }

    std::vector<std::wstring> Calls() {
        std::lock_guard<std::mutex> lock(mLock);
        return mCalls;
    }
    // While held, text commands wait (a busy upstream).
    void Hold(bool held) {
        {
            std::lock_guard<std::mutex> lock(mLock);
            mHeld = held;
        }
        mReleased.notify_all();
    }
    void SetConnected(bool connected) {
        std::lock_guard<std::mutex> lock(mLock);
        mConnected = connected;
    }
    void SetRawReply(std::vector<char> reply) {
        std::lock_guard<std::mutex> lock(mLock);
        mRawReply = std::move(reply);
    }
    // The object list a refresh finds (none by default).
    void SetObjects(std::vector<std::wstring> objects) {
        std::lock_guard<std::mutex> lock(mLock);
        mObjects = std::move(objects);
    }

private:
    bool Record(const std::wstring& call) {
        std::lock_guard<std::mutex> lock(mLock);
        mCalls.push_back(call);
        return mConnected;
    }
    // mutable so that the const ObjectNames can lock it.
    mutable std::mutex mLock;
    std::vector<std::wstring> mCalls;
    std::vector<char> mRawReply;
    std::vector<std::wstring> mObjects;
    bool mConnected = true;
    bool mHeld = false;
    std::condition_variable mReleased;
};

inline std::string ReadFile(const std::string& path) {
    // Read in binary mode, so any '\r' in the file is kept.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline size_t CountOccurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    // Each search restarts one character after the last match, so overlapping matches count: "aa"
    // occurs 3 times in "aaaa". An empty part matches at every position, giving size + 1.
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// A started server list around a fake upstream, its log in a file of its own.
class ServerListTest : public ::testing::Test {
protected:
    // SetUp calls this before building the list. The default runs the monitor every 50 ms.
    virtual router::ServerOptions Options() {
        router::ServerOptions options;
        options.monitorIntervalMs = 50;
        return options;
    }
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The suite and test name go into the path, so every test writes a log of its own.
        mLogPath = ::testing::TempDir() + "router-" + info->test_suite_name() + "-" + info->name() + ".log";
        mList = std::make_unique<router::NetworkServerContainer>(&mUpstream, Options());
        // The notifier may run on server threads, so notices are guarded by mNoticeLock, which
        // Notices also takes.
        mList->SetMessageNotifier([this](const std::string& text) {
            std::lock_guard<std::mutex> lock(mNoticeLock);
            mNotices.push_back(text);
        });
        mList->SetLogFileName(mLogPath);
        // A failed ASSERT here ends SetUp, and the test body does not run.
        ASSERT_EQ(0, mList->StartServer());
    }
    void TearDown() override {
        // The list is destroyed before the shared ServerLog() is closed.
        mList.reset();
        router::ServerLog().Close();
    }
    std::string Log() const { return ReadFile(mLogPath); }
    std::vector<std::string> Notices() {
        std::lock_guard<std::mutex> lock(mNoticeLock);
        return mNotices;
    }
    // Asks the front for a port and reconnects there, as a client does.
    int ConnectClient(RawClient& client) {
        RawClient front;
        if (!front.Connect(router::NetworkServerContainer::kFrontPort)) {
            return -1;
        }
        // The front connection is closed once it replies. A reply such as "0 26201" yields port
        // 26201, and any reply not starting with "0 " yields -1.
        std::string reply = front.Command("-GetNextAvailablePortNumber");
        front.Close();
        if (reply.rfind("0 ", 0) != 0) {
            return -1;
        }
        int port = std::stoi(reply.substr(2));
        return client.Connect(port) ? port : -1;
    }
    // Sets up a data stream of the type on the client's server.
    bool CreateStream(RawClient& client, DataPort& port, const std::string& type) {
        std::string reply = client.Command("-CreateStream 127.0.0.1 " + std::to_string(port.Port()) + " " + type);
        // True only for the exact success reply followed by the router's connection arriving
        // within the default 3000 ms.
        return reply == "0 Attempt to process CreateStream command was successful" && port.Accept();
    }

    // mUpstream is declared before mList, which keeps a pointer to it. Members are destroyed in
    // reverse order, so mList goes first.
    FakeUpstream mUpstream;
    std::unique_ptr<router::NetworkServerContainer> mList;
    std::string mLogPath;
    std::mutex mNoticeLock;
    std::vector<std::string> mNotices;
};

}  // namespace routertest
