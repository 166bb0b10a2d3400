#pragma once
// The client a replay serves: opens every object of the recording, notes
// when each record arrives and checks that each object's records come whole
// and in order.

#include "Schedule.h"

#include "Plenvar/PlenvarClient.h"

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace replaybench {

class ReplayClient {
public:
    explicit ReplayClient(const Expected& expected);
    ~ReplayClient();
    ReplayClient(const ReplayClient&) = delete;
    ReplayClient& operator=(const ReplayClient&) = delete;

    // Connects (the server may still be starting) and opens every object.
    bool OpenAll(std::string& why);
    bool WaitForAll(std::chrono::milliseconds timeout);
    uint64_t Received() const { return mReceived.load(); }
    // Stops the receiving threads; Figures may be read afterwards.
    void Disconnect();
    RunFigures Figures(double speed) const;

private:
    struct Arrival {
        std::chrono::steady_clock::time_point at;
        uint64_t timestamp;
    };
    struct Digests {
        uint64_t records = 0;
        uint64_t digest = kDigestStart;
    };
    // What one receiving thread (one record type) saw; no other thread
    // touches it until the client has disconnected.
    struct Lane {
        std::vector<Arrival> arrivals;
        std::map<std::wstring, Digests> objects;
    };

    template <class Record, protocol::RecordType Type>
    static void Take(void* context, Record* records, int count, const wchar_t* name);

    const Expected& mExpected;
    Plenvar::PlenvarClient mClient;
    Lane mLanes[protocol::kRecordTypeCount];
    std::atomic<uint64_t> mReceived{0};
};

}  // namespace replaybench
