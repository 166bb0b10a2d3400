#pragma once
// The timestamp every record carries (microseconds, unsigned 64-bit), where
// the record structures of Plenvar/PlenvarRecords.h put it.

#include "protocol/RecordTypes.h"

#include <cstddef>
#include <cstdint>

namespace recording {

size_t TimestampOffset(protocol::RecordType type);

// `record` points at one whole record of the type.
uint64_t ReadTimestamp(protocol::RecordType type, const unsigned char* record);
void WriteTimestamp(protocol::RecordType type, unsigned char* record, uint64_t timestamp);

}  // namespace recording
