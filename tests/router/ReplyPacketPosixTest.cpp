// A reply leaves the router in one send (POSIX: a packet socket pair).

#include "NetworkNodeServer.h"
#include "RouterTestSupport.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace routertest;

// Over a packet socket pair every send arrives as a packet of its own, so a
// reply written in parts would show as several packets.
TEST(MessageServer, AReplyLeavesInOneSend) {
    int pair[2];
    ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair));
    platform::Socket mine(pair[0]);
    platform::Socket theirs(pair[1]);
    theirs.SetRecvTimeout(5000);
    router::NetworkNodeServer server;
    std::thread serving([&] { EXPECT_TRUE(server.ServeClient(std::move(mine))); });
    // The server reads pre-header, header and body apart: one packet each.
    const std::vector<unsigned char> frame = RawClient::Frame("-SetComputerName Packets");
    for (const auto& [from, to] : {std::pair<size_t, size_t>{0, 8}, {8, 12}, {12, frame.size()}}) {
        ASSERT_EQ(static_cast<long>(to - from), theirs.Send(frame.data() + from, to - from));
    }
    unsigned char packet[64] = {};
    ASSERT_EQ(static_cast<long>(protocol::kFrameOverhead + 2), theirs.Recv(packet, sizeof packet));
    EXPECT_EQ(2u, protocol::ReadLE32(packet + protocol::kPreHeaderSize));
    EXPECT_STREQ("0", reinterpret_cast<const char*>(packet + protocol::kFrameOverhead));
    theirs.ShutdownSend();
    serving.join();
    EXPECT_EQ("Packets", server.GetComputerName());
}

}  // namespace
