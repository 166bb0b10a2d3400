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
    core->Relay(static_cast<protocol::RecordType>(recordType), records, numRecords, objectIndex,
                objectName != nullptr ? std::wstring_view(objectName) : std::wstring_view());
}

namespace {

// The per-type callbacks do not know the object's position: the name finds it.
template <protocol::RecordType Type>
void Adapt(void* context, const void* records, int numRecords, const wchar_t* objectName) {
    RelayRecords(context, static_cast<int32_t>(Type), records, numRecords, objectName, -1);
}

}  // namespace

void RelaySE(void* context, Plenvar::SERec* records, int numRecords, const wchar_t* objectName) {
    Adapt<protocol::RecordType::SE>(context, records, numRecords, objectName);
}

void RelayST(void* context, Plenvar::STRec* records, int numRecords, const wchar_t* objectName) {
    Adapt<protocol::RecordType::ST>(context, records, numRecords, objectName);
}

void RelayTT(void* context, Plenvar::TTRec* records, int numRecords, const wchar_t* objectName) {
    Adapt<protocol::RecordType::TT>(context, records, numRecords, objectName);
}

void RelayCSC(void* context, Plenvar::CRRec* records, int numRecords, const wchar_t* objectName) {
    Adapt<protocol::RecordType::CSC>(context, records, numRecords, objectName);
}

void RelayEV(void* context, Plenvar::EventRec* records, int numRecords, const wchar_t* objectName) {
    Adapt<protocol::RecordType::EV>(context, records, numRecords, objectName);
}

void RelayVT(void* context, Plenvar::VideoRec* records, int numRecords, const wchar_t* objectName) {
    Adapt<protocol::RecordType::VT>(context, records, numRecords, objectName);
}

void RegisterRelay(Plenvar::PlenvarClient& client, void* context) {
    client.SetCallbackFunctionSE(RelaySE, context);
    client.SetCallbackFunctionST(RelayST, context);
    client.SetCallbackFunctionTT(RelayTT, context);
    client.SetCallbackFunctionCSC(RelayCSC, context);
    client.SetCallbackFunctionEV(RelayEV, context);
    client.SetCallbackFunctionVT(RelayVT, context);
}

}  // namespace router
