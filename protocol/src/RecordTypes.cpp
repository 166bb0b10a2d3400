/*
 * Holds the table of the six record types and the lookups over it. Name lookups scan all entries
 * with an exact compare. Index reading and index-counting follow each entry's offset, width and
 * bit mask.
 */
#include "protocol/RecordTypes.h"

#include "protocol/Framing.h"

namespace protocol {

namespace {
// Bit(SE) | Bit(ST) | Bit(TT) = 1 | 2 | 4 = 7. All three spike entries carry this mask, which
// gives them one shared index numbering.
constexpr unsigned kSpikes = Bit(RecordType::SE) | Bit(RecordType::ST) | Bit(RecordType::TT);
}  // namespace

// Entries must stay in RecordType value order, because Info() indexes this array by the enum's
// value.
const RecordTypeInfo kRecordTypes[kRecordTypeCount] = {
    {RecordType::SE, "SEScAcqEnt", L"SEScAcqEnt", L"SingleElectrode", 112, 8, 4, kSpikes,
     L"NodeConnectionClientSE::ExecuteCallback() - Error, we have encountered an invalid spike channel number from "
     L"our Plenvar buffer.  scNumber: "},
    {RecordType::ST, "STScAcqEnt", L"STScAcqEnt", L"Stereotrode", 176, 8, 4, kSpikes,
     L"NodeConnectionClientST::ExecuteCallback() - Error, we have encountered an invalid spike channel number from "
     L"our Plenvar buffer.  scNumber: "},
    {RecordType::TT, "TTScAcqEnt", L"TTScAcqEnt", L"Tetrode", 304, 8, 4, kSpikes,
     L"NodeConnectionClientTT::ExecuteCallback() - Error, we have encountered an invalid spike channel number from "
     L"our Plenvar buffer.  scNumber: "},
    {RecordType::CSC, "CscAcqEnt", L"CscAcqEnt", L"CSC", 1044, 8, 4, Bit(RecordType::CSC),
     L"NodeConnectionClientCSC::ExecuteCallback() - Error, we have encountered an invalid channel number from our "
     L"plenvar buffer.  chanNumber: "},
    {RecordType::EV, "EventAcqEnt", L"EventAcqEnt", L"Event", 184, -1, 0, Bit(RecordType::EV), nullptr},
    {RecordType::VT, "VTAcqEnt", L"VTAcqEnt", L"Video", 1828, 2, 2, Bit(RecordType::VT),
     L"NodeConnectionClientVT::ExecuteCallback() - Error, we have encountered an invalid video tracker ID from our "
     L"Plenvar buffer.  id: "},
};

// No range check: type must be one of the six enumerators.
const RecordTypeInfo& Info(RecordType type) { return kRecordTypes[static_cast<int>(type)]; }

// Case-sensitive: "seScAcqEnt" finds nothing.
const RecordTypeInfo* FindByTypeName(std::string_view typeName) {
    for (const RecordTypeInfo& info : kRecordTypes) {
        if (typeName == info.typeName) {
            return &info;
        }
    }
    return nullptr;
}

const RecordTypeInfo* FindByTypeName(std::wstring_view typeName) {
    for (const RecordTypeInfo& info : kRecordTypes) {
        if (typeName == info.wideTypeName) {
            return &info;
        }
    }
    return nullptr;
}

// The record must hold at least indexOffset + indexWidth bytes. For VT, that is 2 bytes read at
// offset 2. Width 0 (EV) yields 0 without reading.
uint32_t ReadIndex(const RecordTypeInfo& info, const unsigned char* record) {
    if (info.indexWidth == 4) {
        return ReadLE32(record + info.indexOffset);
    }
    if (info.indexWidth == 2) {
        return ReadLE16(record + info.indexOffset);
    }
    return 0;
}

// An unknown object type gives false. ST with L"TTScAcqEnt" tests 7 & 4, giving true. CSC with
// L"SEScAcqEnt" tests 8 & 1, giving false.
bool IndexCountsIn(const RecordTypeInfo& info, std::wstring_view objectType) {
    const RecordTypeInfo* type = FindByTypeName(objectType);
    return type != nullptr && (info.indexCountsIn & Bit(type->type)) != 0;
}

// SE's mask is kSpikes, so any of the three spike type names matches.
bool IsSpikeType(std::wstring_view typeName) { return IndexCountsIn(Info(RecordType::SE), typeName); }

}  // namespace protocol
