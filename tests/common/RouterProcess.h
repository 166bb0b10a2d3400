#pragma once
// The Router program started headless by a test, connected upstream to the
// server on this machine, once its front port listens.

#include "ChildProcess.h"
#include "WaitUntil.h"

#include "platform/Resolve.h"
#include "platform/Socket.h"
#include "protocol/Ports.h"

#include <memory>
#include <string>
#include <vector>

namespace plenvar_test {

inline bool PortListens(uint16_t port) {
    platform::Socket probe = platform::Socket::CreateTcp();
    return probe.Connect(platform::MakeAddress(INADDR_LOOPBACK, port), 500);
}

inline bool RouterFrontPortListens() { return PortListens(protocol::kRouterFrontPort); }

// Null when the program did not start or its front port did not listen.
inline std::unique_ptr<ChildProcess> StartRouterProgram(const std::string& program, const std::string& logDir,
                                                        std::vector<std::string> extra = {}) {
    std::vector<std::string> argv{program, "--headless", "--connect", "127.0.0.1", "--log-dir", logDir};
    argv.insert(argv.end(), extra.begin(), extra.end());
    auto router = std::make_unique<ChildProcess>(argv);
    if (!router->Started() || !WaitUntil(RouterFrontPortListens, std::chrono::seconds(5))) {
        return nullptr;
    }
    return router;
}

}  // namespace plenvar_test
