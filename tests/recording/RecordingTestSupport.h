#pragma once
// Records with chosen timestamps and recognisable bytes, and reading a
// recording's files back, for the recording suites.

#include "protocol/RecordTypes.h"
#include "recording/RecordTime.h"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace plenvar_test {

using Bytes = std::vector<unsigned char>;

// `count` records of the type, timestamps first, first + step, ..., the
// index field `index` (the object's position in its numbering); every other
// byte derived from `seed` and the record's position.
inline Bytes MakeRecords(protocol::RecordType type, size_t count, uint64_t first, uint64_t step, unsigned seed = 1,
                         uint32_t index = 0) {
    const protocol::RecordTypeInfo& info = protocol::Info(type);
    const auto size = static_cast<size_t>(info.recordSize);
    Bytes bytes(count * size);
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<unsigned char>(seed * 131 + i * 7 + i / size);
    }
    for (size_t i = 0; i < count; ++i) {
        unsigned char* record = bytes.data() + i * size;
        recording::WriteTimestamp(type, record, first + i * step);
        for (int b = 0; b < info.indexWidth; ++b) {
            record[info.indexOffset + b] = static_cast<unsigned char>(index >> (8 * b));
        }
    }
    return bytes;
}

inline Bytes ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace plenvar_test
