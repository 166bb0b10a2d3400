/*
 * Keeps one connection's unsent slices in order, charging each byte to the budget when pushed and
 * returning it when sent, given up or cleared. Push merges slices that continue each other and,
 * past eight shared runs, copies bytes into the queue's own chunks. Gather reads the front for a
 * send; Consume advances past what was sent.
 */
#include "relay/SendQueue.h"

#include <algorithm>

namespace relay {

namespace {
constexpr size_t kMaxSharedRuns = 8;
}  // namespace

SendQueue::SendQueue(std::shared_ptr<SendBudget> budget)
    : mBudget(budget ? std::move(budget) : std::make_shared<SendBudget>()) {}

bool SendQueue::Push(const ChunkSlice& slice) {
    if (!mBudget->Charge(slice.size)) {
        return false;
    }
    // Contiguous bytes of the same chunk extend the last entry; another part of that chunk adds an
    // entry but no new run.
    if (!mEntries.empty() && mEntries.back().slice.Continues(slice)) {
        mEntries.back().slice.size += slice.size;
    } else if (!mEntries.empty() && mEntries.back().slice.chunk == slice.chunk) {
        Append(slice, false);
    } else if (mSharedRuns < kMaxSharedRuns) {
        Append(slice, true);
    } else {
        const ChunkSlice copy = mOwnChunks.Append(slice.data, slice.size);
        // A copy that directly follows the previous copy in the same own chunk merges with it.
        if (!mEntries.empty() && mEntries.back().slice.Continues(copy)) {
            mEntries.back().slice.size += copy.size;
        } else {
            Append(copy, false);
        }
    }
    mQueuedBytes += slice.size;
    mBytesQueued += slice.size;
    mHighWater = std::max(mHighWater, mQueuedBytes);
    return true;
}

bool SendQueue::PushCopy(const void* data, size_t size) { return Push(mOwnChunks.Append(data, size)); }

void SendQueue::Append(const ChunkSlice& slice, bool startsRun) {
    mEntries.push_back(Entry{slice, startsRun});
    if (startsRun) {
        ++mSharedRuns;
    }
}

size_t SendQueue::Gather(std::vector<platform::Socket::Piece>& pieces, size_t max) const {
    pieces.clear();
    size_t total = 0;
    for (const Entry& entry : mEntries) {
        if (pieces.size() == max) {
            break;
        }
        pieces.push_back(platform::Socket::Piece{entry.slice.data, entry.slice.size});
        total += entry.slice.size;
    }
    return total;
}

void SendQueue::Consume(size_t sent) {
    // A send that was already under way when the queue gave up.
    mBytesDropped -= std::min<uint64_t>(mGivenUp ? sent : 0, mBytesDropped);
    // After GiveUp mQueuedBytes is zero, so nothing is returned to the budget twice.
    Release(sent);
    while (sent > 0 && !mEntries.empty()) {
        Entry& front = mEntries.front();
        // Example: with a 100-byte front and 150 sent, the front is popped and the next entry
        // starts 50 bytes later.
        if (sent < front.slice.size) {
            front.slice.data += sent;
            front.slice.size -= sent;
            return;
        }
        sent -= front.slice.size;
        if (front.startsRun) {
            --mSharedRuns;
        }
        mEntries.pop_front();
    }
}

void SendQueue::GiveUp() {
    mGivenUp = true;
    mBytesDropped += mQueuedBytes;
    Release(mQueuedBytes);
}

void SendQueue::Clear() {
    Release(mQueuedBytes);
    mEntries.clear();
    mSharedRuns = 0;
}

void SendQueue::Release(size_t bytes) {
    // Clamped so that the budget never gets back more than this queue still has charged.
    bytes = std::min(bytes, mQueuedBytes);
    mBudget->Release(bytes);
    mQueuedBytes -= bytes;
}

}  // namespace relay
