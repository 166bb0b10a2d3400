/*
 * Checks that socket and name-lookup failures come back as the platform's error constants, through
 * LastSocketError or a returned code. It also checks that sending to a closed peer fails with a
 * reset and does not end the process with a signal. Wide-to-Latin-1 conversion must refuse
 * characters above U+00FF, and RecvExact must gather split sends, time out, and report an orderly
 * close. ConnectedPair builds the loopback client/server pair; its callers must check
 * HasFatalFailure afterwards, because an ASSERT inside a helper only returns from that helper.
 */
#include "platform/Latin1.h"
#include "platform/Resolve.h"
#include "platform/Socket.h"
#include "platform/SocketError.h"

#include <gtest/gtest.h>

using namespace platform;

namespace {
// Two ends of one loopback connection.
void ConnectedPair(Socket& client, Socket& server) {
    // Port 0 lets the system choose a free port, and LocalAddress reads it back so the client
    // knows where to connect.
    Socket listener = Socket::CreateTcp();
    ASSERT_TRUE(listener.Bind(0x7F000001, 0));
    ASSERT_TRUE(listener.Listen(1));
    sockaddr_in address{};
    ASSERT_TRUE(listener.LocalAddress(address));
    client = Socket::CreateTcp();
    ASSERT_TRUE(client.Connect(address, 2000));
    server = listener.Accept();
    ASSERT_TRUE(server.IsValid());
}
}  // namespace

TEST(SocketError, RealFailuresReportTheirCodes) {
    // A refused connect.
    Socket listener = Socket::CreateTcp();
    ASSERT_TRUE(listener.Bind(0x7F000001, 0));
    sockaddr_in bound{};
    ASSERT_TRUE(listener.LocalAddress(bound));
    // Closing the listener after learning its port leaves nothing listening there, so the connect
    // to that address is refused.
    listener.Close();
    Socket s = Socket::CreateTcp();
    EXPECT_FALSE(s.Connect(bound, 2000));
    EXPECT_EQ(LastSocketError(), kWsaEconnrefused);

    // A port in use.
    Socket a = Socket::CreateTcp();
    ASSERT_TRUE(a.Bind(0, 0));
    ASSERT_TRUE(a.Listen(1));
    sockaddr_in taken{};
    ASSERT_TRUE(a.LocalAddress(taken));
    Socket b = Socket::CreateTcp();
    // The port is still held by a's listening socket, so binding b to it must fail; ntohs turns
    // the network-order port back into host order for Bind.
    EXPECT_FALSE(b.Bind(0, ntohs(taken.sin_port)));
    EXPECT_EQ(LastSocketError(), kWsaEaddrinuse);

    // An unknown host: not found, or no answer where no name server is reachable.
    std::vector<sockaddr_in> addresses;
    int code = ResolveIPv4("no-such-host.invalid", addresses);
    // Which of the two codes arrives depends on the resolver setup, so both pass, and the actual
    // code is printed on failure.
    EXPECT_TRUE(code == kWsaHostNotFound || code == kWsaTryAgain) << code;
    EXPECT_TRUE(addresses.empty());
}

TEST(SocketError, SendOnClosedPeerDoesNotRaiseSigpipe) {
    Socket client;
    Socket server;
    ConnectedPair(client, server);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    // The first sends after the peer closes can still land in local buffers, so the loop keeps
    // sending 64 KiB blocks, up to 100 times, until one fails; reaching the checks at all shows no
    // SIGPIPE ended the process.
    server.Close();
    char block[65536] = {};
    long result = 0;
    for (int i = 0; i < 100 && result >= 0; ++i) {
        result = client.Send(block, sizeof block);
    }
    EXPECT_EQ(result, -1);
    EXPECT_EQ(LastSocketError(), kWsaEconnreset);
}

TEST(Latin1, ConvertsByValueAndRefusesWideCharacters) {
    std::string out = "unchanged";
    // Each character at or below U+00FF becomes the byte of the same value, so U+00E9 becomes
    // 0xE9.
    EXPECT_TRUE(WideToLatin1(L"A\u00E9\u00FF", out));
    EXPECT_EQ(out, std::string("A\xE9\xFF"));
    out = "unchanged";
    // On refusal the output string keeps its old contents instead of holding a half-converted
    // prefix.
    EXPECT_FALSE(WideToLatin1(L"A\u0100", out));
    EXPECT_EQ(out, "unchanged");
    // One unit where wchar_t has four bytes, a surrogate pair where it has two.
    EXPECT_FALSE(WideToLatin1(L"A\U0001F600", out));
    EXPECT_EQ(out, "unchanged");
    // Conversion ends at the embedded NUL, so only the two bytes before it appear in the result.
    EXPECT_EQ(Latin1ToWide(std::string("ab\0cd", 5)), L"ab");
    EXPECT_EQ(Latin1ToWide("\xE9"), L"\u00E9");
}

TEST(Socket, RecvExactAssemblesPiecesAndReportsCloseAndTimeOut) {
    Socket client;
    Socket server;
    ConnectedPair(client, server);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());

    ASSERT_EQ(client.Send("abc", 3), 3);
    ASSERT_EQ(client.Send("defgh", 5), 5);
    char buffer[8] = {};
    EXPECT_EQ(server.RecvExact(buffer, 8, 2000), 8);
    EXPECT_EQ(std::string(buffer, 8), "abcdefgh");

    ASSERT_EQ(client.Send("xy", 2), 2);
    // Only 2 of the 4 requested bytes are available, so RecvExact gives up after its 100 timeout
    // and returns -1 with the timeout code.
    EXPECT_EQ(server.RecvExact(buffer, 4, 100), -1);
    EXPECT_EQ(LastSocketError(), kWsaEtimedout);

    client.Close();
    // After the client closes, an exact read returns 0 rather than -1, which is how a close is
    // told apart from an error.
    EXPECT_EQ(server.RecvExact(buffer, 4, 2000), 0);
}
