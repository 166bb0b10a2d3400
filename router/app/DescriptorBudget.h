#pragma once
// How many client sessions the router can serve with the descriptors it may
// open. A session holds its message server's listening socket, its message
// connection and six data streams: about kDescriptorsPerSession. The rest of
// the router (standard streams, both logs, the upstream link with its
// thirteen sockets, the front and its connection in hand, the statistics
// file, the window) stays within kDescriptorsReserved.

#include "ServerOptions.h"

#include <cstdint>
#include <string>

namespace router {

constexpr int kDescriptorsPerSession = 8;
constexpr int kDescriptorsReserved = 64;

// The sessions that fit in `limit` descriptors (0: no limit, and so
// INT_MAX sessions, as for a limit too large to matter).
int SessionsThatFit(uint64_t limit);

// Raises the process's descriptor limit to its hard limit, then lowers
// options.maxSessions to the sessions that fit, so that no session is
// accepted that cannot have its descriptors. Returns the server log line
// that says so (for the log at start, once it is open).
std::string FitSessionsToDescriptors(ServerOptions& options);

}  // namespace router
