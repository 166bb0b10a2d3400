/*
 * Drives one recording run. Run checks the folder, connects, resolves the objects, builds the
 * writer and opens the streams. Record then polls until a stop request, the deadline, a writer
 * stop or a changed object list. Records arrive on library threads through OnRecords, which maps
 * each object's list position to a writer slot under mTargetLock. Status lines and notes share
 * mOutputLock. Teardown closes the client before the writer, so no record reaches a closed writer.
 */
#include "RecordSession.h"

#include "RecordStatus.h"
#include "ToolText.h"

#include "recording/ServerDescription.h"

#include "platform/Latin1.h"
#include "platform/StopRequest.h"
#include "platform/System.h"
#include "protocol/RecordTypes.h"

namespace record {

namespace {

// Record wakes at least this often to check the stop request, the writer and the link.
constexpr auto kPollInterval = std::chrono::milliseconds(50);
constexpr auto kStatusInterval = std::chrono::seconds(1);
constexpr auto kReconnectInterval = std::chrono::seconds(2);

// Exit statuses: 1 when connecting, opening or recording fails, 2 when the folder or the recording
// cannot be started.
constexpr int kFailed = 1;
constexpr int kRefused = 2;

double Seconds(std::chrono::steady_clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

}  // namespace

RecordSession::RecordSession(RecordOptions options, std::FILE* out, std::FILE* err)
    : mOptions(std::move(options)),
      mOut(out),
      mErr(err),
      mStatus(out, platform::IsTerminal(out)),
      mClient("plenvar-record", err) {}

RecordSession::~RecordSession() {
    // The streams end before the recording they feed.
    mClient.CloseAndDisconnect();
    mWriter.reset();
}

int RecordSession::Run() {
    std::string error;
    if (!recording::RecordingWriter::PrepareFolder(mOptions.out, error)) {
        std::fprintf(mErr, "plenvar-record: %s\n", error.c_str());
        return kRefused;
    }
    if (const int status = Connect(); status != 0) {
        return status;
    }
    if (!StartRecording()) {
        return kRefused;
    }
    // Streams are opened only after the writer exists, so the first records already have a slot.
    const bool opened = mClient.Open(mWanted);
    const bool recorded = opened && Record();
    // The client is closed first, so no callback appends while the writer closes; Close runs even
    // after a failed open.
    mClient.CloseAndDisconnect();
    const bool closed = mWriter->Close();
    const recording::WriterCounters counters = mWriter->Counters();
    // A writer that stopped by itself is reported with its own reason before the summary.
    if (counters.state == recording::WriterState::Stopped) {
        std::fprintf(mErr, "plenvar-record: ERROR: the recording stopped: %s\n", counters.stopReason.c_str());
    }
    PrintSummary(closed);
    return opened && recorded && closed ? 0 : kFailed;
}

int RecordSession::Connect() {
    if (!mClient.Create(mOptions.logFile)) {
        return kFailed;
    }
    // The callbacks are set before connecting; OnRecords drops records until StartRecording
    // installs the writer and the slots.
    mClient.Client().SetRecordCallback(&RecordSession::OnRecords, this);
    mClient.Client().SetStreamEventCallback(&RecordSession::OnStreamEvent, this);
    if (!mClient.Connect(mOptions.host, mOptions.router) || !mClient.FetchObjects()) {
        return kFailed;
    }
    if (!mClient.Resolve(mOptions, mWanted)) {
        return kFailed;
    }
    return 0;
}

bool RecordSession::StartRecording() {
    const auto& objects = mClient.Objects();
    recording::SessionInfo session =
        recording::DescribeServer(mClient.Client(), objects, mClient.Types(), mOptions.host, mOptions.router);
    std::vector<std::string> wanted;
    for (const std::wstring& name : mWanted) {
        wanted.push_back(platform::WideToLatin1Lossy(name));
    }
    // recorded lists, per writer slot, the object's position in the server list, and slotOf
    // inverts it. E.g. recorded = {4, 1} gives slotOf[4] = 0, slotOf[1] = 1, all else -1.
    const std::vector<size_t> recorded = recording::ObjectsToRecord(session.serverObjects, wanted, false);
    std::vector<int> slotOf(objects.size(), -1);
    for (size_t slot = 0; slot < recorded.size(); ++slot) {
        slotOf[recorded[slot]] = static_cast<int>(slot);
    }
    std::string error;
    auto writer = recording::RecordingWriter::Create(mOptions.out, std::move(session), recorded, {}, error);
    if (!writer) {
        std::fprintf(mErr, "plenvar-record: %s\n", error.c_str());
        return false;
    }
    mRecordedObjects = recorded.size();
    // The slot map and the writer are published together under the lock that OnRecords takes.
    std::lock_guard<std::mutex> lock(mTargetLock);
    mSlotOf = std::move(slotOf);
    mWriter = std::move(writer);
    return true;
}

void RecordSession::OnRecords(void* context, int32_t recordType, const void* records, int32_t numRecords,
                              const wchar_t*, int32_t objectIndex) {
    auto* self = static_cast<RecordSession*>(context);
    // Unknown record types and empty batches are dropped before taking the lock.
    if (recordType < 0 || recordType >= protocol::kRecordTypeCount || numRecords <= 0) {
        return;
    }
    // The bytes passed to the writer are the record count times the type's fixed record size.
    const auto size = static_cast<size_t>(protocol::Info(static_cast<protocol::RecordType>(recordType)).recordSize);
    std::lock_guard<std::mutex> lock(self->mTargetLock);
    // Records of objects not being recorded, or arriving before the writer exists, are dropped.
    if (!self->mWriter || objectIndex < 0 || static_cast<size_t>(objectIndex) >= self->mSlotOf.size() ||
        self->mSlotOf[static_cast<size_t>(objectIndex)] < 0) {
        return;
    }
    self->mWriter->Append(static_cast<size_t>(self->mSlotOf[static_cast<size_t>(objectIndex)]), records,
                          size * static_cast<size_t>(numRecords));
}

// On the library's own thread: a data stream lost (its records until it is
// restored are not in the recording) or restored.
void RecordSession::OnStreamEvent(void* context, const wchar_t* typeName, int event, const wchar_t* reason) {
    static_cast<RecordSession*>(context)->Note(tools::StreamEventLine("plenvar-record", typeName, event, reason));
}

void RecordSession::Note(const std::string& line) {
    std::lock_guard<std::mutex> lock(mOutputLock);
    std::fprintf(mErr, "%s\n", line.c_str());
    std::fflush(mErr);
    mStatus.StartAnew();
}

bool RecordSession::Record() {
    mStart = Clock::now();
    mLastStatus = mStart;
    // A --seconds of 0 still gives a deadline, but the check below uses it only when seconds is
    // positive.
    const auto deadline = mStart + std::chrono::duration_cast<Clock::duration>(
                                       std::chrono::duration<double>(mOptions.seconds));
    for (;;) {
        const bool stopRequested = platform::WaitForStopRequest(kPollInterval);
        const auto now = Clock::now();
        if (stopRequested || (mOptions.seconds > 0 && now >= deadline)) {
            break;
        }
        // Any writer state other than Recording ends the loop as a failure.
        if (mWriter->Counters().state != recording::WriterState::Recording) {
            ShowStatus(now, true);
            return false;
        }
        if (now - mLastStatus >= kStatusInterval) {
            ShowStatus(now, false);
        }
        if (!KeepLinkUp(now)) {
            ShowStatus(now, true);
            return false;
        }
    }
    ShowStatus(Clock::now(), true);
    return true;
}

// False when the server came back with another object list.
bool RecordSession::KeepLinkUp(Clock::time_point now) {
    if (!mLinkDown) {
        if (mClient.LinkUp(now)) {
            return true;
        }
        mLinkDown = true;
        mWriter->LinkLost();
        // Back-dating the last attempt makes the first reconnection try happen in this same call.
        mLastAttempt = now - kReconnectInterval;
        Note(tools::Format("plenvar-record: reconnecting every %lld s; the gap is noted in the recording",
                           static_cast<long long>(std::chrono::seconds(kReconnectInterval).count())));
    }
    if (now - mLastAttempt < kReconnectInterval) {
        return true;
    }
    mLastAttempt = now;
    switch (mClient.ConnectAgain(mOptions.router)) {
        case tools::ToolClient::Reconnect::Done:
            mLinkDown = false;
            mWriter->LinkRestored();
            Note("plenvar-record: connected again to " + mOptions.host + "; recording goes on");
            return true;
        case tools::ToolClient::Reconnect::NotYet:
            // NotYet keeps the loop running; the next try comes one kReconnectInterval later.
            return true;
        case tools::ToolClient::Reconnect::ListChanged:
            break;
    }
    return false;
}

void RecordSession::ShowStatus(Clock::time_point now, bool last) {
    const recording::WriterCounters counters = mWriter->Counters();
    const double interval = Seconds(now - mLastStatus);
    // E.g. 3,000,000 more bytes over 1.5 s gives 2e6 B/s, shown as 2.00 MB/s.
    const double rate = interval > 0 ? static_cast<double>(counters.bytes - mBytesAtLastStatus) / interval : 0.0;
    // The final call skips the redraw when under half a second has passed, so an immediate stop
    // adds no near-duplicate line; the counters still advance.
    if (!last || interval >= 0.5) {
        std::lock_guard<std::mutex> lock(mOutputLock);
        mStatus.Show({StatusLine(Seconds(now - mStart), counters.records, counters.bytes, rate,
                                 mClient.Opened().size(), mLinkDown)});
    }
    mLastStatus = now;
    mBytesAtLastStatus = counters.bytes;
}

void RecordSession::PrintSummary(bool closed) {
    const recording::WriterCounters counters = mWriter->Counters();
    // If Record never ran, mStart is still default and the elapsed time is 0.
    const double elapsed = mStart == Clock::time_point{} ? 0.0 : Seconds(Clock::now() - mStart);
    std::fprintf(mOut, "%s\n",
                 SummaryLine(elapsed, counters.recordsWritten, counters.bytesWritten, mRecordedObjects, mOptions.out,
                             closed)
                     .c_str());
    std::fflush(mOut);
}

}  // namespace record
