#pragma once
// Writes a recording: one append-only file per object holding its records
// exactly as they came off the wire, and session.json beside them.
//
// Records are handed over from any thread and never make that thread wait
// for the disk: Append copies them into a bounded queue, and a thread of
// the writer's own writes them, makes them durable and rewrites the manifest
// (write beside, rename) at least once a second. A disk that is full, fails,
// or cannot keep up with the queue stops the recording once, with a reason;
// what was written until then stays readable and Append keeps returning at
// once.
//
//   std::string error;
//   auto writer = recording::RecordingWriter::Create(dir, session, {0, 3}, {}, error);
//   writer->Append(0, records, bytes);   // slot 0: the first recorded object
//   writer->Close();                     // "complete": true

#include "recording/Manifest.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace recording {

struct WriterOptions {
    // Bytes handed over and not yet written; more stops the recording.
    size_t queueLimitBytes = size_t{64} << 20;
    // How often records are written to the files.
    std::chrono::milliseconds writeInterval{100};
    // How often they are made durable and the manifest rewritten.
    std::chrono::milliseconds flushInterval{500};
    // Tests: called on the writer's thread before each round of writes.
    std::function<void()> beforeWrite;
    // Called once, on the writer's thread, with the reason when the
    // recording stops early (so an owner that must not poll can say so).
    std::function<void(const std::string& reason)> stopped;
};

// Where the recording comes from.
struct SessionInfo {
    std::string host;
    bool viaRouter = false;
    std::string application;                 // Latin-1
    std::vector<ServerObject> serverObjects;  // the server's list, in order
};

enum class WriterState { Recording, Closed, Stopped };

struct WriterCounters {
    WriterState state = WriterState::Recording;
    std::string stopReason;       // why the recording stopped early
    uint64_t records = 0;         // handed over and taken
    uint64_t bytes = 0;
    uint64_t recordsWritten = 0;  // in the files
    uint64_t bytesWritten = 0;
    size_t queuedBytes = 0;       // taken, not yet written
    size_t queueHighWater = 0;
};

class RecordingWriter {
public:
    // Creates the folder (and its parents) when missing. False with a
    // reason naming the folder when it cannot be written or already holds
    // a recording.
    static bool PrepareFolder(const std::string& utf8Folder, std::string& error);

    // Starts a recording of the server objects at `objects` (positions in
    // session.serverObjects, each of a type that streams). Null with a
    // reason when the folder is refused or a file cannot be created.
    static std::unique_ptr<RecordingWriter> Create(const std::string& utf8Folder, SessionInfo session,
                                                   const std::vector<size_t>& objects, WriterOptions options,
                                                   std::string& error);

    // Closes the recording (see Close).
    ~RecordingWriter();
    RecordingWriter(const RecordingWriter&) = delete;
    RecordingWriter& operator=(const RecordingWriter&) = delete;

    // Whole records of the object in `slot` (its position in `objects`),
    // from any thread. False (and nothing taken) once the recording has
    // stopped or closed, for an unknown slot or a size that is not a
    // multiple of the record size.
    bool Append(size_t slot, const void* records, size_t bytes);

    // The link to the server went down / came back: kept as a known gap.
    void LinkLost();
    void LinkRestored();

    // Writes what is queued, closes the files and the manifest
    // ("complete": true unless the recording stopped early). True when it
    // closed in order. Later calls do nothing and return the same.
    bool Close();

    WriterCounters Counters() const;
    const std::string& Folder() const;

private:
    struct Impl;
    explicit RecordingWriter(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> mImpl;
};

}  // namespace recording
