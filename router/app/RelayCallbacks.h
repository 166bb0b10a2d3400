#pragma once
// The router's relay entry and its registration on the upstream client.
//
// RelayRecords has the shape of the client library's generic record
// callback: recordType 0 SE, 1 ST, 2 TT, 3 CSC, 4 EV, 5 VT (protocol::
// RecordType's values); objectIndex is the object's position in the object
// list the client last fetched, -1 when the records name no object; several
// consecutive records of one object may come in one call. The context is the
// RouterCore.

#include "Plenvar/PlenvarClient.h"
#include "Plenvar/PlenvarRecords.h"

#include <cstdint>

namespace router {

void RelayRecords(void* context, int32_t recordType, const void* records, int32_t numRecords,
                  const wchar_t* objectName, int32_t objectIndex);

// Registers the relay on the upstream client, with `context` (the
// RouterCore) as the callback's context.
void RegisterRelay(Plenvar::PlenvarClient& client, void* context);

}  // namespace router
