/*
 * Reads fixed-size records from a file one at a time through a block buffer, so most Next calls
 * only step a pointer. Open must come first. Next returns null once the given count is taken or a
 * read comes back empty, and Rewind starts again at the first byte.
 */
#include "recording/RecordCursor.h"

#include "platform/Files.h"

#include <algorithm>

namespace recording {

namespace {

constexpr size_t kBlockBytes = 256 * 1024;

}  // namespace

bool RecordCursor::Open(const std::string& utf8Path, const protocol::RecordTypeInfo& type, uint64_t records,
                        std::string& error) {
    mFile = std::ifstream(platform::Utf8Path(utf8Path), std::ios::binary);
    if (!mFile) {
        error = "cannot read " + utf8Path;
        return false;
    }
    mRecordSize = static_cast<size_t>(type.recordSize);
    mRecords = records;
    // The block holds a whole number of records, and at least one. With 100-byte records that is
    // 2621 per block, and a record over 256 KiB gets a block of its own.
    mBlock.resize(std::max<size_t>(1, kBlockBytes / mRecordSize) * mRecordSize);
    mTaken = 0;
    mBlockRecords = 0;
    mNextInBlock = 0;
    mFailed = false;
    return true;
}

const unsigned char* RecordCursor::Next() {
    if (mTaken >= mRecords || mFailed) {
        return nullptr;
    }
    if (mNextInBlock >= mBlockRecords && !Refill()) {
        return nullptr;
    }
    ++mTaken;
    // The pointer stays valid only until the next Refill reads over the block.
    return mBlock.data() + mRecordSize * mNextInBlock++;
}

bool RecordCursor::Rewind() {
    mFile.clear();
    mFile.seekg(0);
    mTaken = 0;
    mBlockRecords = 0;
    mNextInBlock = 0;
    mFailed = !mFile;
    return !mFailed;
}

bool RecordCursor::Refill() {
    const uint64_t left = mRecords - mTaken;
    // Never asks for more than the records still owed, so bytes past the given count are not
    // handed out.
    const size_t want = static_cast<size_t>(std::min<uint64_t>(left, mBlock.size() / mRecordSize));
    mFile.read(reinterpret_cast<char*>(mBlock.data()), static_cast<std::streamsize>(want * mRecordSize));
    mBlockRecords = static_cast<size_t>(mFile.gcount()) / mRecordSize;
    mNextInBlock = 0;
    if (mBlockRecords == 0) {
        mFailed = true;
        return false;
    }
    return true;
}

}  // namespace recording
