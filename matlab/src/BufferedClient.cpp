/*
 * Wraps one library client handle and the record store its callback fills. Construction makes the
 * handle and points its record callback at mStore. Connect stores the host and reads the object
 * list. Open sizes and adds an object's buffer on that object's first open, then asks the server
 * for the stream. Pull drains that buffer into mPulled and checks the link when nothing came.
 * mOpenCounts pairs each Open with a CloseStream, and the last close removes the buffer. Every
 * failure becomes a ClientError whose kind follows the library's result code.
 */
#include "BufferedClient.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace plenvar_matlab {

namespace {

using namespace std::chrono_literals;

// Sample slots per continuous record, so a continuous object's record rate is its sampling
// frequency divided by this.
constexpr size_t kBlockSamples = 512;
// Floor on a rate-derived capacity, which also applies when the rate comes out as zero.
constexpr size_t kMinimumCapacity = 64;
// Records per second assumed for sizing a buffer where the server gives no
// rate: spike objects fire far below this, events and video too.
constexpr double kAssumedSpikeRate = 1000.0;
constexpr double kAssumedEventRate = 100.0;
constexpr double kAssumedVideoRate = 60.0;
// How often an empty pull asks the server whether the link still stands.
constexpr auto kLinkCheckPeriod = 1s;

// The library calls this on its receiving threads with runs of records of
// one object (the buffer of an object knows its record size).
void StoreRecords(void* context, int32_t /*recordType*/, const void* records, int32_t count, const char* object,
                  int32_t /*objectIndex*/) {
    // Runs with no records are dropped. The store is reached through the context pointer given in
    // InstallCallbacks.
    if (count > 0) {
        static_cast<Utf8RecordStore*>(context)->Push(object, static_cast<const unsigned char*>(records),
                                                     static_cast<size_t>(count));
    }
}

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

BufferedClient::Clock::time_point DeadlineAfter(double seconds) {
    const auto now = BufferedClient::Clock::now();
    // Zero, negative and NaN seconds all give now, so a wait with them returns at once.
    if (!(seconds > 0.0)) {
        return now;
    }
    // A day stands for "no limit" and keeps the arithmetic in range.
    const double bounded = std::min(seconds, 86400.0);
    // For example, 0.25 becomes now plus 250 ms, in the store clock's ticks.
    return now + std::chrono::duration_cast<BufferedClient::Clock::duration>(std::chrono::duration<double>(bounded));
}

}  // namespace

// If the library gives a null handle, construction throws, so every existing object started with a
// handle.
BufferedClient::BufferedClient() : mHandle(plenvar_client_create()) {
    if (!mHandle) {
        throw ClientError(ErrorKind::Failed, "the client library could not make a client");
    }
    InstallCallbacks();
}

// Destruction goes through Close, so the handle is freed even when the owner never closed it.
BufferedClient::~BufferedClient() { Close(); }

// The one place where records enter: every record type into the buffers.
void BufferedClient::InstallCallbacks() {
    // mStore's address is the context that StoreRecords casts back.
    plenvar_set_record_callback(mHandle.get(), &StoreRecords, &mStore);
}

// Every public call goes through here first, so after Close each one raises Closed.
plenvar_client* BufferedClient::Handle() const {
    if (!mHandle) {
        throw ClientError(ErrorKind::Closed, "the client is closed");
    }
    return mHandle.get();
}

void BufferedClient::Fail(ErrorKind kind, const std::string& what) const {
    // The library's last error text is appended after a colon only when it is non-empty; with no
    // handle there is none.
    const char* reason = mHandle ? plenvar_last_error(mHandle.get()) : "";
    throw ClientError(kind, *reason != '\0' ? what + ": " + reason : what);
}

void BufferedClient::Check(int32_t result, ErrorKind refused, const std::string& what) const {
    // Each Fail throws, so no case falls through. Zero and positive results pass, and a refusal
    // maps to the kind the caller chose.
    switch (result) {
        case PLENVAR_E_NOT_CONNECTED:
            Fail(ErrorKind::LinkLost, what + " (the link to " + Where() + " is lost)");
        case PLENVAR_E_BAD_ARGUMENT:
            Fail(ErrorKind::BadArgument, "unusable argument");
        case PLENVAR_E_REFUSED:
            Fail(refused, what);
        default:
            if (result < 0) {
                Fail(ErrorKind::Failed, what);
            }
    }
}

// A text the C interface copies out, asked again at the size it needs when
// the first buffer is too small.
template <class Reader>
std::string BufferedClient::ReadText(Reader reader, const std::string& what) const {
    // Tries 256 bytes first. On PLENVAR_E_BUFFER_TOO_SMALL the buffer grows to the size the
    // library reports (at least 1), and the reader runs once more.
    std::string text(256, '\0');
    int32_t result = reader(text.data(), static_cast<int32_t>(text.size()));
    if (result == PLENVAR_E_BUFFER_TOO_SMALL) {
        text.assign(static_cast<size_t>(std::max(plenvar_needed_size(Handle()), 1)), '\0');
        result = reader(text.data(), static_cast<int32_t>(text.size()));
    }
    Check(result, ErrorKind::Failed, what);
    // The buffer keeps its zero padding up to its full size; cutting at the first NUL leaves only
    // the text.
    text.resize(std::strlen(text.c_str()));
    return text;
}

std::string BufferedClient::Where() const {
    // mHost is set in Connect, so before any Connect this names an empty host.
    return std::string(mThroughRouter ? "the router at " : "the server at ") + mHost;
}

void BufferedClient::SetLogFile(const std::string& path) {
    Check(plenvar_set_log_file(Handle(), path.c_str()), ErrorKind::Failed, "cannot write the log to " + Quoted(path));
}

void BufferedClient::Connect(const std::string& host, bool throughRouter) {
    // Host and mode are stored before connecting so that the error texts Where builds can name
    // them.
    mHost = host;
    mThroughRouter = throughRouter;
    const int32_t result = plenvar_connect(Handle(), host.c_str(), throughRouter ? 1 : 0);
    if (result == PLENVAR_E_BAD_ARGUMENT) {
        Fail(ErrorKind::BadArgument, "cannot connect to " + Where());
    }
    if (result < 0) {
        Fail(ErrorKind::Connect, "cannot connect to " + Where());
    }
    // A failure to read the object list after connecting is raised again as a Connect error,
    // prefixed with "connected, but".
    try {
        RefreshObjects();
    } catch (const ClientError& error) {
        throw ClientError(ErrorKind::Connect, std::string("connected, but ") + error.what());
    }
}

const std::vector<ServerObject>& BufferedClient::RefreshObjects() {
    plenvar_client* handle = Handle();
    // A negative count is an error code that Check turns into an exception; a count of zero gives
    // an empty list.
    const int32_t count = plenvar_object_count(handle);
    Check(count, ErrorKind::Refused, "cannot read the object list of " + Where());
    std::vector<ServerObject> objects;
    for (int32_t i = 0; i < count; ++i) {
        ServerObject object;
        object.name = ReadText([&](char* buf, int32_t size) { return plenvar_object_name(handle, i, buf, size); },
                               "cannot read the object list");
        object.type = ReadText([&](char* buf, int32_t size) { return plenvar_object_type(handle, i, buf, size); },
                               "cannot read the object list");
        objects.push_back(std::move(object));
    }
    // The list is built aside and moved in only after every name and type was read, so a failure
    // midway keeps the old list.
    mObjects = std::move(objects);
    return mObjects;
}

const RecordLayout& BufferedClient::LayoutOf(const std::string& name) {
    auto find = [&] {
        return std::find_if(mObjects.begin(), mObjects.end(), [&](const ServerObject& o) { return o.name == name; });
    };
    auto found = find();
    // An unknown name triggers one refresh, which picks up objects the server listed since the
    // last read.
    if (found == mObjects.end()) {
        RefreshObjects();
        found = find();
    }
    if (found == mObjects.end()) {
        throw ClientError(ErrorKind::UnknownObject, "the server has no object " + Quoted(name));
    }
    // FindLayout accepts either the short or the full type name.
    const RecordLayout* layout = FindLayout(found->type);
    if (layout == nullptr) {
        throw ClientError(ErrorKind::Failed, "object " + Quoted(name) + " has the unknown type " + Quoted(found->type));
    }
    return *layout;
}

size_t BufferedClient::Capacity(const std::string& name, const RecordLayout& layout, const BufferSize& size) {
    double wanted = static_cast<double>(size.maxRecords);
    // A given maxRecords is used as is. Otherwise capacity is seconds times a record rate, either
    // assumed or from the server.
    if (size.maxRecords == 0) {
        const std::string_view type = layout.shortName;
        double rate = kAssumedSpikeRate;
        if (type == "CSC") {
            // For example, 32000 Hz / 512 = 62.5 records per second, so 10 s gives ceil(625) = 625
            // records. With no frequency the rate is 0, and the floor of 64 applies.
            rate = NominalFrequency(name) / kBlockSamples;
        } else if (type == "VT") {
            const double frequency = NominalFrequency(name);
            rate = frequency > 0 ? frequency : kAssumedVideoRate;
        } else if (type == "EV") {
            rate = kAssumedEventRate;
        }
        wanted = std::max(static_cast<double>(kMinimumCapacity), std::ceil(size.seconds * rate));
    }
    // Integer division gives the whole records that fit in maxBytes. The result is clamped to at
    // least one, so a maxBytes below one record still gives 1.
    const double fits = static_cast<double>(size.maxBytes / layout.size);
    return static_cast<size_t>(std::max(1.0, std::min(wanted, fits)));
}

void BufferedClient::Open(const std::string& name, const BufferSize& size) {
    plenvar_client* handle = Handle();
    const RecordLayout& layout = LayoutOf(name);
    // A linear search over mOpenCounts, which stays in first-open order for Opened.
    auto counted = std::find_if(mOpenCounts.begin(), mOpenCounts.end(), [&](const auto& e) { return e.first == name; });
    const bool first = counted == mOpenCounts.end();
    if (first) {
        // The buffer is added before the server is asked, so records the library delivers right
        // after the open already have a place to go.
        mStore.Add(name, layout.size, Capacity(name, layout, size));
    }
    const int32_t result = plenvar_open_stream(handle, name.c_str());
    if (result == PLENVAR_OK) {
        if (first) {
            mOpenCounts.emplace_back(name, 1);
        } else {
            ++counted->second;
        }
        return;
    }
    const std::string reason = plenvar_last_error(handle);
    // The library counts an open even when the server refuses it.
    plenvar_close_stream(handle, name.c_str());
    // Only a first open made the buffer, so only a failed first open removes it; the buffer of an
    // earlier successful open stays.
    if (first) {
        mStore.Remove(name);
    }
    const ErrorKind kind = result == PLENVAR_E_NOT_CONNECTED ? ErrorKind::LinkLost
                           : result == PLENVAR_E_BAD_ARGUMENT ? ErrorKind::BadArgument
                                                               : ErrorKind::Open;
    const std::string what = kind == ErrorKind::LinkLost ? "cannot open " + Quoted(name) + ": the link to " + Where() + " is lost"
                                                          : "the server refused to open " + Quoted(name);
    throw ClientError(kind, reason.empty() ? what : what + ": " + reason);
}

void BufferedClient::CloseStream(const std::string& name) {
    plenvar_client* handle = Handle();
    auto counted = std::find_if(mOpenCounts.begin(), mOpenCounts.end(), [&](const auto& e) { return e.first == name; });
    if (counted == mOpenCounts.end()) {
        throw ClientError(ErrorKind::UnknownObject, "object " + Quoted(name) + " is not open");
    }
    // A stream that cannot be closed on the server (link lost) is still
    // closed here.
    plenvar_close_stream(handle, name.c_str());
    // The buffer is removed only with the last of the counted opens.
    if (--counted->second == 0) {
        mOpenCounts.erase(counted);
        mStore.Remove(name);
    }
}

int BufferedClient::OpenCount(const std::string& name) const {
    for (const auto& [open, count] : mOpenCounts) {
        if (open == name) {
            return count;
        }
    }
    return 0;
}

std::vector<std::string> BufferedClient::Opened() const {
    std::vector<std::string> names;
    for (const auto& entry : mOpenCounts) {
        names.push_back(entry.first);
    }
    return names;
}

PulledRecords BufferedClient::Pull(const std::string& name, size_t maxRecords, double waitSeconds) {
    // Called only for its throw when the client is closed.
    Handle();
    if (OpenCount(name) == 0) {
        throw ClientError(ErrorKind::UnknownObject, "object " + Quoted(name) + " is not open");
    }
    const RecordLayout& layout = LayoutOf(name);
    if (waitSeconds > 0) {
        // Only a positive wait blocks on the store for this name, until the deadline.
        mStore.Wait({name}, DeadlineAfter(waitSeconds));
    }
    const size_t wanted = std::min(mStore.Size(name), maxRecords);
    // mPulled only grows and is reused by every pull, which is why the returned records last only
    // until the next pull.
    if (mPulled.size() < wanted * layout.size) {
        mPulled.resize(wanted * layout.size);
    }
    const size_t taken = mStore.Take(name, wanted, mPulled.data());
    if (taken == 0) {
        // Only an empty pull checks the link, passing on how long it waited.
        CheckLink(waitSeconds);
    }
    return {&layout, mPulled.data(), taken};
}

RingStats BufferedClient::Stats(const std::string& name) const {
    Handle();
    if (OpenCount(name) == 0) {
        throw ClientError(ErrorKind::UnknownObject, "object " + Quoted(name) + " is not open");
    }
    return mStore.Stats(name);
}

double BufferedClient::NominalFrequency(const std::string& name) {
    // Answers are cached per name, including 0 for a non-positive answer. A failed query is not
    // cached and is asked again next time.
    auto known = mFrequencies.find(name);
    if (known != mFrequencies.end()) {
        return known->second;
    }
    int32_t hz = 0;
    const bool answered = plenvar_sampling_frequency(Handle(), name.c_str(), &hz) == PLENVAR_OK;
    const double frequency = answered && hz > 0 ? hz : 0.0;
    if (answered) {
        mFrequencies.emplace(name, frequency);
    }
    return frequency;
}

void BufferedClient::CheckLink(double waited) {
    const auto now = Clock::now();
    // Skips the query when the last one is under a second old and this pull waited under a second;
    // a wait of a second or more always asks.
    if (now - mLastLinkCheck < kLinkCheckPeriod && waited < 1.0) {
        return;
    }
    mLastLinkCheck = now;
    const int32_t up = plenvar_is_connected(Handle());
    if (up == 1) {
        return;
    }
    const std::string what = "the link to " + Where() + " is lost";
    // A negative result is an error code, so the library's reason is quoted; 0 means the library
    // reports the link as down.
    if (up < 0) {
        Fail(ErrorKind::LinkLost, what);
    }
    throw ClientError(ErrorKind::LinkLost, what + ": it no longer answers, or a data stream broke");
}

int BufferedClient::SamplingFrequency(const std::string& name) {
    plenvar_client* handle = Handle();
    // Called for its throw: an object the server does not list raises UnknownObject before the
    // query is sent.
    LayoutOf(name);
    int32_t hz = 0;
    Check(plenvar_sampling_frequency(handle, name.c_str(), &hz), ErrorKind::Refused,
          "no sampling frequency for " + Quoted(name));
    return hz;
}

std::pair<int, int> BufferedClient::ADRange(const std::string& name) {
    plenvar_client* handle = Handle();
    LayoutOf(name);
    int32_t low = 0;
    int32_t high = 0;
    Check(plenvar_ad_range(handle, name.c_str(), &low, &high), ErrorKind::Refused,
          "no input range for " + Quoted(name));
    return {low, high};
}

std::string BufferedClient::SendCommand(const std::string& command) {
    plenvar_client* handle = Handle();
    // State for the lambda: ReadText may call it twice, and only the first call may send.
    bool sent = false;
    // The first call sends; a reply too long for its buffer is then read
    // from the handle without sending again.
    return ReadText(
        [&](char* buf, int32_t size) {
            if (sent) {
                return plenvar_last_reply(handle, buf, size);
            }
            sent = true;
            return plenvar_send_command(handle, command.c_str(), buf, size);
        },
        "the command " + Quoted(command) + " got no reply");
}

// After Close this gives false without calling the library.
bool BufferedClient::Connected() { return mHandle && plenvar_is_connected(mHandle.get()) == 1; }

void BufferedClient::Close() {
    if (!mHandle) {
        return;
    }
    // The store is closed before the handle is destroyed. The counts are cleared last, so
    // OpenCount gives 0 for every name afterwards.
    mStore.Close();
    mHandle.reset();
    mOpenCounts.clear();
}

}  // namespace plenvar_matlab
