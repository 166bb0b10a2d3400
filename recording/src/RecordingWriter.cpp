/*
 * Writes a live recording into a folder: one data file of raw records for each chosen server
 * object, plus a JSON manifest of the objects, counts, timestamps and link losses. Create checks
 * the folder, makes the files and a first manifest, then starts a thread. Append only copies
 * records into per-slot buffers under the mutex. Each write interval, the thread swaps those
 * buffers out and writes them, and each flush interval it syncs the files before rewriting the
 * manifest. Close wakes the thread, waits for it and returns whether the recording ended complete.
 */
#include "recording/RecordingWriter.h"

#include "recording/FileNames.h"
#include "recording/RecordTime.h"
#include "recording/UtcTime.h"

#include "platform/Files.h"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace recording {

namespace {

using Clock = std::chrono::steady_clock;

// Created and removed by PrepareFolder to learn whether the folder can be written.
constexpr const char* kProbeName = ".plenvar-write-test";

std::string PathIn(const std::string& folder, const std::string& name) {
    return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

std::string MiB(size_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

// One recorded object's file. Touched by the writer's thread only.
struct ObjectFile {
    // Set by CreateFiles, and not null once the file exists; the record size comes from here.
    const protocol::RecordTypeInfo* type = nullptr;
    std::string name;  // of the file, for messages
    platform::AppendFile file;
    // Used to cut the file back to its last whole record after a short write.
    uint64_t bytesWritten = 0;
    // Set by each write and cleared once SyncFiles has synced the file.
    bool unsynced = false;
};

}  // namespace

struct RecordingWriter::Impl {
    std::string folder;
    WriterOptions options;

    // The writer's thread only (and Create, before it starts).
    Manifest manifest;
    std::vector<ObjectFile> files;

    mutable std::mutex mutex;  // guards what follows
    std::condition_variable wake;
    // Records Append has taken that the thread has not yet swapped out, one buffer per slot in the
    // order of the objects given to Create.
    std::vector<std::vector<unsigned char>> pending;  // per slot
    WriterCounters counters;
    std::vector<LinkLoss> linkLosses;
    bool closing = false;
    bool closeResult = false;
    bool stopTold = false;  // options.stopped has been called

    // Kept apart from mutex, so a Close waiting on the join does not hold up Append or Counters.
    std::mutex closeMutex;  // held through Close
    std::thread thread;  // last: joined before the rest goes

    bool CreateFiles(const std::vector<size_t>& objects, std::string& error);
    // A recording that could not start leaves nothing behind.
    void RemoveFiles();
    void Run();
    void WriteRound(std::vector<std::vector<unsigned char>>& batch);
    void WriteObject(size_t slot, const std::vector<unsigned char>& records);
    void Flush(bool last);
    bool SyncFiles();
    void Stop(const std::string& reason);
    void StopLocked(const std::string& reason);
    // Calls options.stopped once the recording has stopped early.
    void TellStop();
    bool Stopped() const;
};

// Succeeds only for a non-empty path that is, or can become, a folder, that holds no manifest yet,
// and in which a file can be created.
bool RecordingWriter::PrepareFolder(const std::string& utf8Folder, std::string& error) {
    namespace fs = std::filesystem;
    const fs::path folder = platform::Utf8Path(utf8Folder);
    std::error_code code;
    if (utf8Folder.empty()) {
        error = "no folder given for the recording";
        return false;
    }
    if (fs::exists(folder, code) && !fs::is_directory(folder, code)) {
        error = utf8Folder + " is not a folder";
        return false;
    }
    // create_directories returns false without setting code when the folder already exists, so
    // only a set code is a failure.
    if (!fs::create_directories(folder, code) && code) {
        error = "cannot create the folder " + utf8Folder + ": " + code.message();
        return false;
    }
    // Only the manifest is checked, so other files already in the folder are allowed.
    if (fs::exists(folder / std::string(kManifestName), code)) {
        error = utf8Folder + " already holds a recording (" + std::string(kManifestName) +
                "); choose another folder";
        return false;
    }
    const std::string probe = PathIn(utf8Folder, kProbeName);
    fs::remove(platform::Utf8Path(probe), code);  // one a crash may have left
    platform::AppendFile file;
    platform::FileError failure;
    if (!file.Create(probe, failure)) {
        error = "cannot write in " + utf8Folder + " (" + failure.text + ")";
        return false;
    }
    file.Close();
    fs::remove(platform::Utf8Path(probe), code);
    return true;
}

// On any failure, returns null with error set and removes the data files it made. objects are
// positions in session.serverObjects and fix the slot numbers Append takes.
std::unique_ptr<RecordingWriter> RecordingWriter::Create(const std::string& utf8Folder, SessionInfo session,
                                                         const std::vector<size_t>& objects, WriterOptions options,
                                                         std::string& error) {
    if (!PrepareFolder(utf8Folder, error)) {
        return nullptr;
    }
    auto impl = std::make_unique<Impl>();
    impl->folder = utf8Folder;
    impl->options = std::move(options);
    impl->manifest.started = IsoUtcNow();
    impl->manifest.host = session.host;
    impl->manifest.viaRouter = session.viaRouter;
    impl->manifest.application = session.application;
    impl->manifest.serverObjects = std::move(session.serverObjects);
    if (!impl->CreateFiles(objects, error)) {
        impl->RemoveFiles();
        return nullptr;
    }
    platform::FileError failure;
    // The manifest is written and the folder entry synced before the thread starts, so a recording
    // that dies later still has a manifest.
    if (!platform::ReplaceFileWhole(PathIn(utf8Folder, std::string(kManifestName)), ManifestToJson(impl->manifest),
                                    failure) ||
        !platform::SyncDirectory(utf8Folder, failure)) {
        error = "cannot write the recording's manifest in " + utf8Folder + " (" + failure.text + ")";
        impl->RemoveFiles();
        return nullptr;
    }
    // Sized only after every file exists, so slot i matches files[i] and manifest.objects[i].
    impl->pending.resize(objects.size());
    Impl* raw = impl.get();
    // The raw pointer stays valid because the Impl does not move when impl is moved, and the
    // destructor's Close joins the thread first.
    impl->thread = std::thread([raw] { raw->Run(); });
    return std::unique_ptr<RecordingWriter>(new RecordingWriter(std::move(impl)));
}

// Stops at the first bad position, non-streaming type or file that cannot be created, leaving what
// it made in files for RemoveFiles.
bool RecordingWriter::Impl::CreateFiles(const std::vector<size_t>& objects, std::string& error) {
    FileNamer namer;
    for (size_t position : objects) {
        if (position >= manifest.serverObjects.size()) {
            error = "no server object at position " + std::to_string(position);
            return false;
        }
        const ServerObject& source = manifest.serverObjects[position];
        RecordedObject object;
        object.name = source.name;
        object.type = protocol::FindByTypeName(std::string_view(source.typeName));
        if (object.type == nullptr) {
            error = "objects of type " + source.typeName + " do not stream";
            return false;
        }
        object.file = namer.Next(source.name, object.type->typeName);
        object.answers = source.answers;
        ObjectFile file;
        file.type = object.type;
        file.name = object.file;
        platform::FileError failure;
        if (!file.file.Create(PathIn(folder, object.file), failure)) {
            error = failure.text;
            return false;
        }
        // Pushed together, so manifest.objects and files stay aligned with the slots.
        manifest.objects.push_back(std::move(object));
        files.push_back(std::move(file));
    }
    return true;
}

void RecordingWriter::Impl::RemoveFiles() {
    std::error_code ignored;
    for (ObjectFile& file : files) {
        file.file.Close();
        std::filesystem::remove(platform::Utf8Path(PathIn(folder, file.name)), ignored);
    }
    files.clear();
}

RecordingWriter::RecordingWriter(std::unique_ptr<Impl> impl) : mImpl(std::move(impl)) {}

RecordingWriter::~RecordingWriter() { Close(); }

// Returns false, queuing nothing, when closing, not recording, the slot is out of range, the bytes
// are not whole records, or the queue limit would be passed. Passing the limit also stops the
// recording.
bool RecordingWriter::Append(size_t slot, const void* records, size_t bytes) {
    std::lock_guard<std::mutex> lock(mImpl->mutex);
    if (mImpl->closing || mImpl->counters.state != WriterState::Recording || slot >= mImpl->pending.size()) {
        return false;
    }
    const auto recordSize = static_cast<size_t>(mImpl->files[slot].type->recordSize);
    // For example, 250 bytes of 100-byte records are refused.
    if (bytes % recordSize != 0) {
        return false;
    }
    WriterCounters& counters = mImpl->counters;
    // The whole recording stops, rather than only these records being dropped, so what is written
    // has no hole in the middle.
    if (counters.queuedBytes + bytes > mImpl->options.queueLimitBytes) {
        mImpl->StopLocked("the disk does not keep up: " + MiB(counters.queuedBytes) +
                          " of records are waiting to be written");
        mImpl->wake.notify_one();
        return false;
    }
    const auto* begin = static_cast<const unsigned char*>(records);
    mImpl->pending[slot].insert(mImpl->pending[slot].end(), begin, begin + bytes);
    // These count what was accepted; WriteObject keeps recordsWritten and bytesWritten for what
    // reached the file.
    counters.records += bytes / recordSize;
    counters.bytes += bytes;
    counters.queuedBytes += bytes;
    counters.queueHighWater = std::max(counters.queueHighWater, counters.queuedBytes);
    return true;
}

// Opens a new interval only when none is open, so repeated calls during one outage add one entry.
void RecordingWriter::LinkLost() {
    std::lock_guard<std::mutex> lock(mImpl->mutex);
    auto& losses = mImpl->linkLosses;
    if (losses.empty() || losses.back().end) {
        losses.push_back({IsoUtcNow(), std::nullopt});
    }
}

void RecordingWriter::LinkRestored() {
    std::lock_guard<std::mutex> lock(mImpl->mutex);
    auto& losses = mImpl->linkLosses;
    if (!losses.empty() && !losses.back().end) {
        losses.back().end = IsoUtcNow();
    }
}

// Can be called more than once, the destructor included: a later call finds the thread already
// joined and returns the stored closeResult.
bool RecordingWriter::Close() {
    // A second caller waits for the first to have closed.
    std::lock_guard<std::mutex> closing(mImpl->closeMutex);
    {
        std::lock_guard<std::mutex> lock(mImpl->mutex);
        mImpl->closing = true;
    }
    mImpl->wake.notify_one();
    if (mImpl->thread.joinable()) {
        mImpl->thread.join();
    }
    std::lock_guard<std::mutex> lock(mImpl->mutex);
    return mImpl->closeResult;
}

WriterCounters RecordingWriter::Counters() const {
    std::lock_guard<std::mutex> lock(mImpl->mutex);
    return mImpl->counters;
}

const std::string& RecordingWriter::Folder() const { return mImpl->folder; }

// Loops once per write interval, or sooner when Close sets closing. It swaps the buffers out under
// the lock, writes them without it, and flushes when the flush interval has passed. The round that
// sees closing still writes what was queued, then the loop ends with the final Flush.
void RecordingWriter::Impl::Run() {
    std::vector<std::vector<unsigned char>> batch(pending.size());
    auto nextFlush = Clock::now() + options.flushInterval;
    for (;;) {
        bool last = false;
        {
            std::unique_lock<std::mutex> lock(mutex);
            wake.wait_for(lock, options.writeInterval, [this] { return closing; });
            last = closing;
            // Once stopped nothing more is taken, since StopLocked has already emptied pending.
            if (counters.state == WriterState::Recording) {
                // The emptied buffers go back, keeping their capacity.
                for (size_t slot = 0; slot < batch.size(); ++slot) {
                    batch[slot].swap(pending[slot]);
                }
            }
        }
        if (options.beforeWrite) {
            options.beforeWrite();
        }
        WriteRound(batch);
        if (last) {
            break;
        }
        if (Clock::now() >= nextFlush) {
            Flush(false);
            nextFlush = Clock::now() + options.flushInterval;
        }
        TellStop();
    }
    Flush(true);
    TellStop();
}

// Calls options.stopped at most once, and outside the lock, so the callback can call back into the
// writer.
void RecordingWriter::Impl::TellStop() {
    std::string reason;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (stopTold || counters.state != WriterState::Stopped) {
            return;
        }
        stopTold = true;
        reason = counters.stopReason;
    }
    if (options.stopped) {
        options.stopped(reason);
    }
}

// A slot's bytes leave queuedBytes after its round even when stopped and unwritten, so the queue
// count drains.
void RecordingWriter::Impl::WriteRound(std::vector<std::vector<unsigned char>>& batch) {
    for (size_t slot = 0; slot < batch.size(); ++slot) {
        if (batch[slot].empty()) {
            continue;
        }
        if (!Stopped()) {
            WriteObject(slot, batch[slot]);
        }
        std::lock_guard<std::mutex> lock(mutex);
        counters.queuedBytes -= std::min(counters.queuedBytes, batch[slot].size());
        batch[slot].clear();
    }
}

// On a short write, cuts the file back to its last whole record and stops the recording. The
// object's record count and end timestamps follow only what is in the file.
void RecordingWriter::Impl::WriteObject(size_t slot, const std::vector<unsigned char>& records) {
    ObjectFile& file = files[slot];
    RecordedObject& object = manifest.objects[slot];
    const auto recordSize = static_cast<size_t>(file.type->recordSize);
    platform::FileError failure;
    size_t written = file.file.Write(records.data(), records.size(), failure);
    if (written != records.size()) {
        // Keep the records that made it whole; the rest of the last one goes.
        const size_t whole = written / recordSize * recordSize;
        platform::FileError ignored;
        file.file.Truncate(file.bytesWritten + whole, ignored);
        written = whole;
        Stop((failure.diskFull ? "disk full writing " : "cannot write ") + file.name + " (" + failure.text + ")");
    }
    if (written == 0) {
        return;
    }
    const protocol::RecordType type = file.type->type;
    if (!object.firstTimestamp) {
        object.firstTimestamp = ReadTimestamp(type, records.data());
    }
    // The last whole record written lies one record size before the end of what was written from
    // this batch.
    object.lastTimestamp = ReadTimestamp(type, records.data() + written - recordSize);
    file.bytesWritten += written;
    object.records = file.bytesWritten / recordSize;
    file.unsynced = true;
    std::lock_guard<std::mutex> lock(mutex);
    counters.recordsWritten += written / recordSize;
    counters.bytesWritten += written;
}

// The first failure stops the recording, and the remaining files stay marked unsynced.
bool RecordingWriter::Impl::SyncFiles() {
    for (ObjectFile& file : files) {
        platform::FileError failure;
        if (file.unsynced && !file.file.Sync(failure)) {
            Stop("cannot make " + file.name + " durable (" + failure.text + ")");
            return false;
        }
        file.unsynced = false;
    }
    return true;
}

// Rewrites the whole manifest, adding the stop reason once stopped and an end time on the last
// call or after a stop. On the last call, a Recording state becomes Closed, complete is set only
// for Closed, and the files are closed.
void RecordingWriter::Impl::Flush(bool last) {
    // Data first, so the manifest never counts records that could be lost.
    SyncFiles();
    {
        std::lock_guard<std::mutex> lock(mutex);
        manifest.linkLosses = linkLosses;
        if (last) {
            if (counters.state == WriterState::Recording) {
                counters.state = WriterState::Closed;
            }
            manifest.complete = counters.state == WriterState::Closed;
        }
        if (counters.state == WriterState::Stopped) {
            manifest.error = counters.stopReason;
        }
    }
    if (last || manifest.error) {
        // value_or keeps the first end time, so flushes after a stop do not move it.
        manifest.ended = manifest.ended.value_or(IsoUtcNow());
    }
    platform::FileError failure;
    const bool saved =
        platform::ReplaceFileWhole(PathIn(folder, std::string(kManifestName)), ManifestToJson(manifest), failure);
    if (!saved) {
        Stop("cannot rewrite " + std::string(kManifestName) + " (" + failure.text + ")");
    }
    if (last) {
        for (ObjectFile& file : files) {
            file.file.Close();
        }
        std::lock_guard<std::mutex> lock(mutex);
        // Stop would do nothing here because the state is no longer Recording, so the failure is
        // set directly.
        if (!saved && counters.state == WriterState::Closed) {
            counters.state = WriterState::Stopped;
            counters.stopReason = "cannot rewrite " + std::string(kManifestName) + " (" + failure.text + ")";
        }
        closeResult = saved && counters.state == WriterState::Closed;
    }
}

void RecordingWriter::Impl::Stop(const std::string& reason) {
    std::lock_guard<std::mutex> lock(mutex);
    StopLocked(reason);
}

// Only the first stop counts: a later reason is ignored, and this call never changes a Closed
// state.
void RecordingWriter::Impl::StopLocked(const std::string& reason) {
    if (counters.state != WriterState::Recording) {
        return;
    }
    counters.state = WriterState::Stopped;
    counters.stopReason = reason;
    // What was never handed to the files is dropped; what is being written
    // is counted off when its round ends.
    for (auto& queue : pending) {
        counters.queuedBytes -= std::min(counters.queuedBytes, queue.size());
        // Swapping with an empty vector frees the memory, which clear would keep.
        std::vector<unsigned char>().swap(queue);
    }
}

bool RecordingWriter::Impl::Stopped() const {
    std::lock_guard<std::mutex> lock(mutex);
    return counters.state == WriterState::Stopped;
}

}  // namespace recording
