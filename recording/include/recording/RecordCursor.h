#pragma once
// Reads one object's file of a recording record by record, in order, in
// large blocks.

#include "protocol/RecordTypes.h"

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace recording {

class RecordCursor {
public:
    // Reads the first `records` records of the file. False with a reason
    // naming the file when it cannot be opened.
    bool Open(const std::string& utf8Path, const protocol::RecordTypeInfo& type, uint64_t records,
              std::string& error);

    // The next record, valid until the next call; null after the last one,
    // or when the file cannot be read any further (Failed()).
    const unsigned char* Next();
    // Back to the first record.
    bool Rewind();

    uint64_t Position() const { return mTaken; }
    uint64_t Records() const { return mRecords; }
    bool Failed() const { return mFailed; }

private:
    bool Refill();

    std::ifstream mFile;
    size_t mRecordSize = 0;
    uint64_t mRecords = 0;
    uint64_t mTaken = 0;  // records handed out
    std::vector<unsigned char> mBlock;
    size_t mBlockRecords = 0;
    size_t mNextInBlock = 0;
    bool mFailed = false;
};

}  // namespace recording
