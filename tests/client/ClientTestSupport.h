/*
 * Gives the client tests a shared harness. ClientFixture opens a fresh log file for each test,
 * starts a FakeAcquisitionServer and holds the NetworkNodeClient that tests connect to it. ReadLog
 * parses that log back so assertions can match tag and message without the timestamp. PreHeader,
 * SizeHeader and the Bytes operator+ build raw header bytes for malformed replies. SlowServer
 * answers on its own thread one byte at a time for deadline tests, and ConnectFrom opens a
 * connection from a chosen local address.
 */
#pragma once
// A NetworkNodeClient with its log in a temporary file, a fake server to talk
// to, and the log read back as (tag, message) pairs.

#include "FakeAcquisitionServer.h"
#include "NetworkNodeClient.h"

#include "platform/Latin1.h"
#include "platform/Resolve.h"
#include "platform/Socket.h"
#include "platform/System.h"
#include "protocol/FrameDecoder.h"
#include "protocol/Framing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace plenvar_test {

struct LogLine {
    std::string tag;  // "NOTICE", "ERROR", ...
    std::string message;
};

// Reads the whole file as bytes and splits it on CRLF. Only lines matching the entry pattern are
// kept, so blank or foreign lines are skipped. A file that cannot be opened reads as empty and
// yields no lines.
inline std::vector<LogLine> ReadLog(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Static, so it is compiled once. The date and time layout is fixed: m[1] captures the tag
    // word and m[2] captures everything after " - " to the end of the line.
    static const std::regex entry(
        R"(-\* (\w+) \*- \(mm/dd/yyyy\): \d\d/\d\d/\d{4} At Time: \d\d:\d\d:\d\d - (.*))");
    std::vector<LogLine> lines;
    size_t start = 0;
    while (start < bytes.size()) {
        size_t end = bytes.find("\r\n", start);
        if (end == std::string::npos) {
            end = bytes.size();
        }
        std::string line = bytes.substr(start, end - start);
        std::smatch m;
        if (std::regex_match(line, m, entry)) {
            lines.push_back({m[1], m[2]});
        }
        // Steps over the two separator bytes. When the last line has no CRLF, end is bytes.size(),
        // so start passes the size and the loop ends.
        start = end + 2;
    }
    return lines;
}

// Eight bytes: the version, then the validation code, each written as a little-endian 32-bit
// value. A negative version goes out as its two's-complement pattern, so -1 becomes FF FF FF FF.
inline Bytes PreHeader(int32_t version, uint32_t validation) {
    Bytes bytes(8);
    protocol::WriteLE32(bytes.data(), static_cast<uint32_t>(version));
    protocol::WriteLE32(bytes.data() + 4, validation);
    return bytes;
}

// The left operand is taken by value, so a chain like PreHeader(...) + SizeHeader(...) + body
// appends onto one growing buffer.
inline Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A 4-byte little-endian size field. Zero and negative sizes are written unchanged, so tests can
// send sizes the client must refuse.
inline Bytes SizeHeader(int32_t size) {
    Bytes bytes(4);
    protocol::WriteLE32(bytes.data(), static_cast<uint32_t>(size));
    return bytes;
}

// A server on a loopback port that answers every command correctly but
// slowly: each reply leaves one byte at a time, `perByte` apart.
// "-GetNextAvailablePortNumber" gets "0 0" (any free port), everything else
// "0 Slow". It serves one connection.
class SlowServer {
public:
    // If bind, listen or LocalAddress fails, mPort stays 0. The serving thread is started either
    // way.
    explicit SlowServer(std::chrono::milliseconds perByte) : mPerByte(perByte) {
        sockaddr_in bound{};
        // Port 0 lets the system pick a free port. The chosen port is read back from the bound
        // address and converted from network byte order.
        if (mListener.Bind(0x7F000001, 0) && mListener.Listen(1) && mListener.LocalAddress(bound)) {
            mPort = ntohs(bound.sin_port);
        }
        mThread = std::thread([this] { Serve(); });
    }
    // Setting mStop ends WaitReadable within one 20 ms poll and ends Drip after at most one more
    // byte, so join does not wait out a whole slow reply.
    ~SlowServer() {
        mStop = true;
        mThread.join();
    }
    SlowServer(const SlowServer&) = delete;
    SlowServer& operator=(const SlowServer&) = delete;

    uint16_t Port() const { return mPort; }

private:
    // Polls in 20 ms slices so that a stop request is noticed. It returns true only when the
    // socket reports 1; an error result or a stop gives false.
    bool WaitReadable(platform::Socket& socket) const {
        while (!mStop) {
            const int ready = socket.WaitReadable(20);
            if (ready != 0) {
                return ready == 1;
            }
        }
        return false;
    }

    bool ReadCommand(platform::Socket& client, std::string& text) const {
        protocol::FrameDecoder decoder(65536);
        // Every read first waits for readability, so a stop request also ends a frame that is half
        // read. Each read must then complete within 2000 ms.
        const auto readExact = [&](unsigned char* data, size_t size) {
            return WaitReadable(client) && client.RecvExact(data, size, 2000) == static_cast<long>(size);
        };
        if (!protocol::FillFrame(decoder, readExact)) {
            return false;
        }
        // c_str() cuts the body at its first NUL, so the terminator and anything after it are not
        // part of the command.
        text = decoder.Body().c_str();
        return true;
    }

    // One byte per Send call with a perByte sleep after each, so an n-byte reply takes about n ×
    // perByte. It returns false on stop or on a failed send.
    bool Drip(platform::Socket& client, const Bytes& bytes) const {
        for (unsigned char byte : bytes) {
            if (mStop || client.Send(&byte, 1) != 1) {
                return false;
            }
            std::this_thread::sleep_for(mPerByte);
        }
        return true;
    }

    // Only one client is accepted. When that connection's commands end, the thread returns and
    // later connects get no answer.
    void Serve() {
        if (!WaitReadable(mListener)) {
            return;
        }
        platform::Socket client = mListener.Accept();
        std::string command;
        while (ReadCommand(client, command)) {
            const bool port = command == "-GetNextAvailablePortNumber";
            // Replies are framed, NUL-terminated text: "0 0" for the port request and "0 Slow" for
            // every other command.
            if (!Drip(client, Frame(ToBytes(port ? "0 0" : "0 Slow") + Bytes{0}))) {
                return;
            }
        }
    }

    const std::chrono::milliseconds mPerByte;
    // mListener is bound and mPort is set in the constructor body before mThread starts Serve,
    // which reads both.
    platform::Socket mListener = platform::Socket::CreateTcp();
    uint16_t mPort = 0;
    // Written by the test thread in the destructor and read by the serving thread, hence atomic.
    std::atomic<bool> mStop{false};
    std::thread mThread;
};

// A TCP connection to 127.0.0.1:port made from the local address `from`
// (host byte order), as another program on another address would make it.
inline platform::Socket ConnectFrom(uint32_t from, uint16_t port) {
    platform::Socket socket = platform::Socket::CreateTcp();
    // Binding `from` with port 0 fixes only the source address. The connect is given 2000 ms. On
    // any failure an empty Socket is returned.
    if (!socket.Bind(from, 0) || !socket.Connect(platform::MakeAddress(0x7F000001, port), 2000)) {
        return platform::Socket();
    }
    return socket;
}

class ClientFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id plus a per-process counter give each test its own log path, so repeated
        // tests and concurrent test processes do not append to one file.
        static int counter = 0;
        mLogPath = ::testing::TempDir() + "/netclient_" + std::to_string(platform::ProcessId()) + "_" +
                   std::to_string(++counter) + ".txt";
        // Using ASSERT here stops the test before its body when the log or the server cannot
        // start.
        ASSERT_EQ(mClient.LogFile().OpenLog(platform::Latin1ToWide(mLogPath)), 0);
        ASSERT_TRUE(mServer.Start());
    }

    bool Connect() { return static_cast<bool>(mClient.InitializeClient(L"127.0.0.1", mServer.Port())); }

    // Re-reads the file on every call, so each call sees all lines written so far.
    std::vector<LogLine> Log() const { return ReadLog(mLogPath); }

    bool Logged(const std::string& tag, const std::string& message) const {
        std::vector<LogLine> lines = Log();
        return std::any_of(lines.begin(), lines.end(),
                           [&](const LogLine& l) { return l.tag == tag && l.message == message; });
    }

    size_t LogSize() const { return Log().size(); }

    // Sends a command and receives the reply text.
    bool Exchange(const std::wstring& command, std::wstring& reply) {
        return mClient.SendMessage(command) && mClient.RecieveMessage(reply);
    }

    std::string mLogPath;
    FakeAcquisitionServer mServer;
    // Declared after mServer, so it is destroyed first and the client closes before the fake
    // server goes away.
    Plenvar::NetworkNodeClient mClient;
};

}  // namespace plenvar_test
