/*
 * Counts, digests and times every record that a client-library connection to the replay delivers,
 * and compares them with the recording's expected objects. The constructor registers one templated
 * callback per record type. Each callback files arrivals into the lane for its type and into a
 * digest kept per object name. OpenAll must come first; WaitForAll then polls the shared atomic
 * count, and Figures, taken after Disconnect, turns the lanes into an identity check and lateness
 * figures.
 */
#include "ReplayClient.h"

#include "recording/RecordTime.h"

#include <algorithm>
#include <thread>

namespace replaybench {

ReplayClient::ReplayClient(const Expected& expected) : mExpected(expected) {
    for (const auto& object : expected.objects) {
        mLanes[static_cast<int>(object.type)].arrivals.reserve(object.records + 1024);
    }
    mClient.SetCallbackFunctionSE(&Take<Plenvar::SERec, protocol::RecordType::SE>, this);
    mClient.SetCallbackFunctionST(&Take<Plenvar::STRec, protocol::RecordType::ST>, this);
    mClient.SetCallbackFunctionTT(&Take<Plenvar::TTRec, protocol::RecordType::TT>, this);
    mClient.SetCallbackFunctionCSC(&Take<Plenvar::CRRec, protocol::RecordType::CSC>, this);
    mClient.SetCallbackFunctionEV(&Take<Plenvar::EventRec, protocol::RecordType::EV>, this);
    mClient.SetCallbackFunctionVT(&Take<Plenvar::VideoRec, protocol::RecordType::VT>, this);
}

ReplayClient::~ReplayClient() { Disconnect(); }

// Called by the client library with `this` as context. Every record of one call gets the same
// arrival time, taken before any other work. The digest is chained record by record, so both the
// bytes and their order decide it; a name seen for the first time gets a fresh entry.
template <class Record, protocol::RecordType Type>
void ReplayClient::Take(void* context, Record* records, int count, const wchar_t* name) {
    const auto now = std::chrono::steady_clock::now();
    auto* self = static_cast<ReplayClient*>(context);
    Lane& lane = self->mLanes[static_cast<int>(Type)];
    Digests& digests = lane.objects[name];
    const auto* bytes = reinterpret_cast<const unsigned char*>(records);
    for (int i = 0; i < count; ++i) {
        const unsigned char* record = bytes + i * sizeof(Record);
        lane.arrivals.push_back({now, recording::ReadTimestamp(Type, record)});
        digests.digest = Digest(digests.digest, record, sizeof(Record));
        ++digests.records;
    }
    self->mReceived += static_cast<uint64_t>(count);
}

bool ReplayClient::OpenAll(std::string& why) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Retries every 100 ms for up to 5 s, since the replay program is started just before and may
    // not be listening yet.
    while (!mClient.ConnectToServer(L"127.0.0.1", false)) {
        if (std::chrono::steady_clock::now() > end) {
            why = "cannot connect to the replay";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    for (const auto& object : mExpected.objects) {
        if (!mClient.OpenStream(object.name.c_str())) {
            why = "the replay refused to open an object";
            return false;
        }
    }
    return true;
}

bool ReplayClient::WaitForAll(std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    // Polls every 100 ms and compares only the total, leaving which object each record belongs to
    // for Figures.
    while (mReceived.load() < mExpected.total) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

void ReplayClient::Disconnect() { mClient.DisconnectFromServer(); }

RunFigures ReplayClient::Figures(double speed) const {
    RunFigures figures;
    figures.records = mReceived.load();
    figures.identical = true;
    for (const auto& object : mExpected.objects) {
        const auto& seen = mLanes[static_cast<int>(object.type)].objects;
        const auto found = seen.find(object.name);
        // A missing object, a different count or a different digest marks the run as not
        // identical. difference names the last such object, with its wide name narrowed character
        // by character.
        if (found == seen.end() || found->second.records != object.records || found->second.digest != object.digest) {
            figures.identical = false;
            figures.difference = "an object's records differ from the recording: " +
                                 std::string(object.name.begin(), object.name.end());
        }
    }
    // Arrival minus schedule, less the smallest (the path's own delay).
    std::vector<double> behind;
    for (const Lane& lane : mLanes) {
        for (const Arrival& arrival : lane.arrivals) {
            // The schedule in milliseconds from the first record: the timestamp difference divided
            // by the speed and by 1000, so 2,000,000 at speed 20 gives 100 ms.
            const double scheduled = static_cast<double>(arrival.timestamp - mExpected.firstTimestamp) / speed / 1e3;
            behind.push_back(std::chrono::duration<double, std::milli>(arrival.at.time_since_epoch()).count() -
                             scheduled);
        }
    }
    // The arrival clock's epoch is arbitrary, so only differences count; subtracting the least
    // makes the record with the smallest difference 0 ms late.
    const double least = behind.empty() ? 0 : *std::min_element(behind.begin(), behind.end());
    for (double& value : behind) {
        value -= least;
    }
    figures.lateness = Summarize(std::move(behind));
    return figures;
}

}  // namespace replaybench
