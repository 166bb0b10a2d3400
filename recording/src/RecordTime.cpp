/*
 * Reads and writes the 64-bit timestamp inside a raw record of any streamed type. It finds the
 * field by its offset in that type's record struct and stores the value least-significant byte
 * first, whatever the host's byte order.
 */
#include "recording/RecordTime.h"

#include "Plenvar/PlenvarRecords.h"

#include <cstring>

namespace recording {

size_t TimestampOffset(protocol::RecordType type) {
    switch (type) {
        case protocol::RecordType::SE:
            return offsetof(Plenvar::SERec, timestamp);
        case protocol::RecordType::ST:
            return offsetof(Plenvar::STRec, timestamp);
        case protocol::RecordType::TT:
            return offsetof(Plenvar::TTRec, timestamp);
        case protocol::RecordType::CSC:
            return offsetof(Plenvar::CRRec, timestamp);
        case protocol::RecordType::EV:
            return offsetof(Plenvar::EventRec, timestamp);
        case protocol::RecordType::VT:
            return offsetof(Plenvar::VideoRec, timestamp);
    }
    // A type outside the switch gets offset 0, so its first eight bytes are taken as the
    // timestamp.
    return 0;
}

uint64_t ReadTimestamp(protocol::RecordType type, const unsigned char* record) {
    unsigned char bytes[8];
    std::memcpy(bytes, record + TimestampOffset(type), sizeof bytes);
    uint64_t value = 0;
    // Builds from byte 7 down, so byte 0 ends lowest: the bytes 01 02 followed by six zeros give
    // 0x0201.
    for (int i = 7; i >= 0; --i) {
        value = (value << 8) | bytes[i];
    }
    return value;
}

void WriteTimestamp(protocol::RecordType type, unsigned char* record, uint64_t timestamp) {
    unsigned char* field = record + TimestampOffset(type);
    for (int i = 0; i < 8; ++i) {
        field[i] = static_cast<unsigned char>(timestamp >> (8 * i));
    }
}

}  // namespace recording
