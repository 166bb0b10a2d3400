#pragma once
// One client of the C interface (plenvar_c.h) and the bounded record buffers
// its callbacks fill: one buffer per opened object, filled on the library's
// receiving threads, drained by pulls from the MATLAB thread. Knows nothing
// of MATLAB; failures are ClientErrors whose kind the gateway turns into an
// error identifier and whose text quotes the library's reason.

#include "RecordColumns.h"
#include "RecordStore.h"

#include <Plenvar/plenvar_c.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace plenvar_matlab {

using plenvar_bindings::RingStats;
using plenvar_bindings::Utf8RecordStore;

enum class ErrorKind {
    Connect,        // no connection could be made
    UnknownObject,  // the server lists no such object, or it is not open here
    Open,           // the server refused to open an object
    LinkLost,       // the link to the server is gone
    Closed,         // the client was closed
    BadArgument,    // unusable input (text, number, type)
    Refused,        // the server answered a query with no
    Failed,         // anything else
};

class ClientError : public std::runtime_error {
public:
    ClientError(ErrorKind kind, const std::string& message) : std::runtime_error(message), mKind(kind) {}
    ErrorKind Kind() const { return mKind; }

private:
    ErrorKind mKind;
};

struct ServerObject {
    std::string name;  // UTF-8
    std::string type;  // "CscAcqEnt", ...
};

// How large an object's buffer is made at its first open: maxRecords when
// given, else about `seconds` of the object's records; never over maxBytes.
struct BufferSize {
    double seconds = 10.0;
    size_t maxBytes = size_t{64} << 20;
    size_t maxRecords = 0;  // 0: from seconds
};

// Records taken by a pull: count records of the layout back to back, valid
// until the next pull on the same client.
struct PulledRecords {
    const RecordLayout* layout = nullptr;
    const unsigned char* data = nullptr;
    size_t count = 0;
};

class BufferedClient {
public:
    using Clock = Utf8RecordStore::Clock;

    BufferedClient();
    ~BufferedClient();
    BufferedClient(const BufferedClient&) = delete;
    BufferedClient& operator=(const BufferedClient&) = delete;

    void SetLogFile(const std::string& path);
    void Connect(const std::string& host, bool throughRouter);

    // The server's objects in its order, as last read; RefreshObjects asks again.
    const std::vector<ServerObject>& Objects() const { return mObjects; }
    const std::vector<ServerObject>& RefreshObjects();
    // The record layout of a listed object (the list is read again once for
    // a name it lacks).
    const RecordLayout& LayoutOf(const std::string& name);

    // Opens an object (counted: two opens need two closes); its buffer is
    // made at the first open.
    void Open(const std::string& name, const BufferSize& size);
    // Undoes one open; the last one stops the stream and frees the buffer.
    void CloseStream(const std::string& name);
    int OpenCount(const std::string& name) const;
    std::vector<std::string> Opened() const;  // in the order of their first open

    // Waits up to waitSeconds for records of an open object and takes up to
    // maxRecords of them, oldest first. When none came, and the link is
    // down (asked at most once a second), raises LinkLost.
    PulledRecords Pull(const std::string& name, size_t maxRecords, double waitSeconds);
    RingStats Stats(const std::string& name) const;
    // The object's sampling frequency as the server gave it at its open (0
    // when it gave none).
    double NominalFrequency(const std::string& name);

    int SamplingFrequency(const std::string& name);
    std::pair<int, int> ADRange(const std::string& name);
    std::string SendCommand(const std::string& command);
    // Asks the server; false once closed.
    bool Connected();

    // Closes the streams, disconnects and frees the library's client. Safe
    // to call more than once; every later call raises Closed.
    void Close();
    bool IsClosed() const { return !mHandle; }

private:
    struct HandleDeleter {
        void operator()(plenvar_client* handle) const { plenvar_client_destroy(handle); }
    };

    void InstallCallbacks();
    plenvar_client* Handle() const;
    [[noreturn]] void Fail(ErrorKind kind, const std::string& what) const;
    void Check(int32_t result, ErrorKind refused, const std::string& what) const;
    template <class Reader>
    std::string ReadText(Reader reader, const std::string& what) const;
    size_t Capacity(const std::string& name, const RecordLayout& layout, const BufferSize& size);
    void CheckLink(double waited);
    std::string Where() const;

    // Declared first: the buffers outlive the client whose threads fill them.
    Utf8RecordStore mStore;
    std::unique_ptr<plenvar_client, HandleDeleter> mHandle;
    std::string mHost;
    bool mThroughRouter = false;
    std::vector<ServerObject> mObjects;
    std::vector<std::pair<std::string, int>> mOpenCounts;  // first-open order
    std::map<std::string, double> mFrequencies;
    std::vector<unsigned char> mPulled;
    Clock::time_point mLastLinkCheck{};
};

}  // namespace plenvar_matlab
