#pragma once
// What a recording keeps about the server it records from, asked through a
// client-library client that is connected and has fetched the object list:
// the server's application name and, for every listed object, the answers a
// replay gives in its place. Shared by plenvar-record and the router's
// recorder (library plenvar_recording_client).

#include "recording/RecordingWriter.h"

#include <cstddef>
#include <string>
#include <vector>

namespace Plenvar {
class PlenvarClient;
}

namespace recording {

// objects and types: the server's list, as the client fetched it.
SessionInfo DescribeServer(Plenvar::PlenvarClient& client, const std::vector<std::wstring>& objects,
                           const std::vector<std::wstring>& types, std::string host, bool viaRouter);

// Positions in `objects` to record, in the server's order: every object
// whose type streams (with `all`) or those named in `wanted` (Latin-1), each
// name once (its first position).
std::vector<size_t> ObjectsToRecord(const std::vector<ServerObject>& objects, const std::vector<std::string>& wanted,
                                    bool all);

}  // namespace recording
