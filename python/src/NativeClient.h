#pragma once
// One PlenvarClient2 client and the record buffers its callbacks fill. Every
// call that can block (network, waits) is made without the interpreter lock
// by the bindings; this class itself knows nothing of Python.

#include "RecordStore.h"

#include <Plenvar/PlenvarClient.h>

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

namespace plenvar_python {

using plenvar_bindings::RecordStore;
using plenvar_bindings::RingStats;

class NativeClient {
public:
    NativeClient();
    ~NativeClient();
    NativeClient(const NativeClient&) = delete;
    NativeClient& operator=(const NativeClient&) = delete;

    bool SetLogFile(const std::wstring& path);
    bool SetReplyTimeout(int milliseconds);
    bool Connect(const std::wstring& host, bool throughRouter);
    bool Connected();
    std::optional<std::vector<std::pair<std::wstring, std::wstring>>> Objects();
    bool Open(const std::wstring& name);
    bool Close(const std::wstring& name);
    std::optional<int> SamplingFrequency(const std::wstring& name);
    std::optional<std::pair<int, int>> ADRange(const std::wstring& name);
    std::optional<std::wstring> SendCommand(const std::wstring& command);
    // The server's own buffer of an object's latest records, as raw bytes:
    // the reply as it arrived, never sized from what the server claims.
    std::optional<std::string> RingBuffer(const std::wstring& name);

    // Data stream events, kept (at most kKeptEvents, the oldest dropped)
    // until taken.
    struct StreamEvent {
        std::wstring typeName;
        int event;
        std::wstring reason;
    };
    static constexpr size_t kKeptEvents = 1024;
    std::vector<StreamEvent> TakeStreamEvents();
    void SetStreamRecovery(bool on);
    // The library's StreamState of a type's stream, or -1 for another name.
    int StreamState(const std::wstring& typeName);

    // Why the calling thread's last call on the library's client failed: the
    // library's ReasonCode and its text (0 and empty after a success).
    std::pair<int, std::wstring> LastReason();

    // Disconnects and deletes the library's client; every later call fails
    // and waits return at once. Safe to call more than once.
    void Release();
    bool Released() const;

    RecordStore& Store() { return mStore; }

private:
    struct Deleter {
        void operator()(Plenvar::PlenvarClient* client) const { Plenvar::DeletePlenvarClient(client); }
    };

    // Runs f(client) under the shared lifetime lock; fallback once released.
    template <class F, class R>
    R WithClient(F f, R fallback) {
        std::shared_lock<std::shared_mutex> lock(mLifeLock);
        return mClient ? f(*mClient) : fallback;
    }

    void InstallCallbacks();
    static void OnStreamEvent(void* context, const wchar_t* typeName, int event, const wchar_t* reason);

    // Declared first: the store and the events outlive the client whose
    // threads fill them.
    RecordStore mStore;
    std::mutex mEventsLock;
    std::deque<StreamEvent> mEvents;
    mutable std::shared_mutex mLifeLock;
    std::unique_ptr<Plenvar::PlenvarClient, Deleter> mClient;
};

}  // namespace plenvar_python
