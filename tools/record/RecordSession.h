#pragma once
// One run of plenvar-record: check the folder, connect, ask the server what
// a replay must answer, open the objects, record until told to stop (or for
// --seconds), reconnecting when the link goes down, then close the streams
// and the recording in order.

#include "RecordOptions.h"
#include "LiveLines.h"
#include "ToolClient.h"

#include "recording/RecordingWriter.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace record {

class RecordSession {
public:
    RecordSession(RecordOptions options, std::FILE* out, std::FILE* err);
    ~RecordSession();
    RecordSession(const RecordSession&) = delete;
    RecordSession& operator=(const RecordSession&) = delete;

    // The program's exit status. A stop request (platform::StopRequest.h,
    // caught before the first client exists) ends the recording.
    int Run();

private:
    using Clock = std::chrono::steady_clock;

    int Connect();
    bool StartRecording();
    bool Record();
    bool KeepLinkUp(Clock::time_point now);
    void ShowStatus(Clock::time_point now, bool last);
    void PrintSummary(bool closed);

    static void OnRecords(void* context, int32_t recordType, const void* records, int32_t numRecords,
                          const wchar_t* objectName, int32_t objectIndex);
    static void OnStreamEvent(void* context, const wchar_t* typeName, int event, const wchar_t* reason);
    // A line of its own on the error stream, from any thread; a status line
    // redrawn in place starts anew below it.
    void Note(const std::string& line);

    const RecordOptions mOptions;
    std::FILE* const mOut;
    std::FILE* const mErr;
    std::mutex mOutputLock;  // the status lines and the notes between them
    tools::LiveLines mStatus;
    Clock::time_point mStart;
    Clock::time_point mLastStatus;
    uint64_t mBytesAtLastStatus = 0;
    bool mLinkDown = false;
    Clock::time_point mLastAttempt;
    std::vector<std::wstring> mWanted;
    size_t mRecordedObjects = 0;

    // Read on the library's receiving threads.
    std::mutex mTargetLock;
    std::vector<int> mSlotOf;  // position in the client's object list -> recorded slot, or -1
    // Declared before the client: records arrive until the client is gone.
    std::unique_ptr<recording::RecordingWriter> mWriter;
    tools::ToolClient mClient;
};

}  // namespace record
