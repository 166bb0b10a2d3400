#pragma once
// The fixed TCP ports of the system.

#include <cstdint>

namespace protocol {

// The acquisition server's message port.
constexpr uint16_t kServerMessagePort = 26100;
// The router's front port: a client asks it for a port of its own and leaves.
constexpr uint16_t kRouterFrontPort = 26200;
// The router's per-client ports: kRouterFrontPort + k for k = 1, 2, ...; the
// simulator leaves the block up to kRouterLastClientPort to the router.
constexpr uint16_t kRouterFirstClientPort = kRouterFrontPort + 1;
constexpr uint16_t kRouterLastClientPort = 26299;
// Where the simulator starts counting the ports it hands out for data streams.
constexpr uint16_t kSimulatorFirstHandOutPort = 26300;

}  // namespace protocol
