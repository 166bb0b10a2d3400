/*
 * Bridges the upstream client's generic record callback to RouterCore: RegisterRelay installs
 * RelayRecords with the core as context, and RelayRecords drops calls lacking a core or records,
 * or with an unknown type.
 */
#include "RelayCallbacks.h"

#include "RouterCore.h"
#include "protocol/RecordTypes.h"

namespace router {

void RelayRecords(void* context, int32_t recordType, const void* records, int32_t numRecords,
                  const wchar_t* objectName, int32_t objectIndex) {
    auto* core = static_cast<RouterCore*>(context);
    if (core == nullptr || records == nullptr || numRecords <= 0 || recordType < 0 ||
        recordType >= protocol::kRecordTypeCount) {
        return;
    }
    // A missing object name reaches Relay as an empty view.
    core->Relay(static_cast<protocol::RecordType>(recordType), records, numRecords, objectIndex,
                objectName != nullptr ? std::wstring_view(objectName) : std::wstring_view());
}

void RegisterRelay(Plenvar::PlenvarClient& client, void* context) {
    client.SetRecordCallback(RelayRecords, context);
}

}  // namespace router
