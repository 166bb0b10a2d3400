/*
 * Owns one library client and adapts its calls for the Python bindings. The constructor creates
 * the client and registers two callbacks: records go straight into the RecordStore, and stream
 * events go into a bounded queue guarded by mEventsLock that TakeStreamEvents drains. Each wrapper
 * hands WithClient a lambda over the library client plus a value of its result type. Release
 * closes the store, then under the exclusive mLifeLock disconnects and destroys the client, after
 * which Released() reports true.
 */
#include "NativeClient.h"

#include <new>

namespace plenvar_python {

namespace {

// The library calls this on its receiving threads with runs of records of
// one object.
// (The buffer of an object knows its record size.)
void StoreRecords(void* context, int32_t /*recordType*/, const void* records, int32_t numRecords,
                  const wchar_t* name, int32_t /*objectIndex*/) {
    // Runs of zero or negative length are ignored, so the count cast to size_t never wraps. The
    // context is the RecordStore registered in InstallCallbacks.
    if (numRecords > 0) {
        static_cast<RecordStore*>(context)->Push(name, static_cast<const unsigned char*>(records),
                                                 static_cast<size_t>(numRecords));
    }
}

}  // namespace

NativeClient::NativeClient() : mClient(Plenvar::GetNewPlenvarClient()) {
    if (!mClient) {
        // A null client is raised as std::bad_alloc, which pybind11 turns into MemoryError in the
        // Python constructor.
        throw std::bad_alloc();
    }
    InstallCallbacks();
}

// Release checks mClient before disconnecting, so an explicit release followed by destruction
// disconnects only once.
NativeClient::~NativeClient() { Release(); }

void NativeClient::InstallCallbacks() {
    // Both contexts point into this object, so the callbacks can reach it only while the client
    // that holds them exists. Release destroys that client.
    mClient->SetRecordCallback(&StoreRecords, &mStore);
    mClient->SetStreamEventCallback(&OnStreamEvent, this);
}

void NativeClient::OnStreamEvent(void* context, const wchar_t* typeName, int event, const wchar_t* reason) {
    auto* self = static_cast<NativeClient*>(context);
    std::lock_guard<std::mutex> lock(self->mEventsLock);
    // At the bound, the oldest event is dropped first, so the queue never holds more than
    // kKeptEvents entries.
    if (self->mEvents.size() >= kKeptEvents) {
        self->mEvents.pop_front();
    }
    // Null strings are stored as empty texts, so the tuples built from them always carry strings.
    self->mEvents.push_back({typeName != nullptr ? typeName : L"", event, reason != nullptr ? reason : L""});
}

std::vector<NativeClient::StreamEvent> NativeClient::TakeStreamEvents() {
    std::lock_guard<std::mutex> lock(mEventsLock);
    // The copy and the clear happen under one lock hold, so an event arriving in between is
    // neither lost nor returned twice.
    std::vector<StreamEvent> taken(mEvents.begin(), mEvents.end());
    mEvents.clear();
    return taken;
}

void NativeClient::SetStreamRecovery(bool on) {
    WithClient(
        [on](Plenvar::PlenvarClient& c) {
            c.SetStreamRecovery(on);
            return true;
        },
        false);
}

int NativeClient::StreamState(const std::wstring& typeName) {
    return WithClient([&](Plenvar::PlenvarClient& c) { return c.GetStreamState(typeName.c_str()); },
                      static_cast<int>(Plenvar::StreamStateNone));
}

bool NativeClient::SetLogFile(const std::wstring& path) {
    return WithClient([&](Plenvar::PlenvarClient& c) { return c.SetLogFileName(path.c_str()); }, false);
}

bool NativeClient::SetReplyTimeout(int milliseconds) {
    return WithClient([&](Plenvar::PlenvarClient& c) { return c.SetReplyTimeout(milliseconds); }, false);
}

bool NativeClient::Connect(const std::wstring& host, bool throughRouter) {
    return WithClient([&](Plenvar::PlenvarClient& c) { return c.ConnectToServer(host.c_str(), throughRouter); },
                      false);
}

bool NativeClient::Connected() {
    return WithClient([](Plenvar::PlenvarClient& c) { return c.AreWeConnected(); }, false);
}

std::optional<std::vector<std::pair<std::wstring, std::wstring>>> NativeClient::Objects() {
    using List = std::vector<std::pair<std::wstring, std::wstring>>;
    return WithClient(
        [](Plenvar::PlenvarClient& c) -> std::optional<List> {
            std::vector<std::wstring> names, types;
            if (!c.GetZorlentObjectsAndTypes(names, types)) {
                return std::nullopt;
            }
            List objects;
            // Names and types are paired by position, one object per index of `names`.
            for (size_t i = 0; i < names.size(); ++i) {
                objects.emplace_back(names[i], types[i]);
            }
            return objects;
        },
        std::optional<List>());
}

bool NativeClient::Open(const std::wstring& name) {
    return WithClient([&](Plenvar::PlenvarClient& c) { return c.OpenStream(name.c_str()); }, false);
}

bool NativeClient::Close(const std::wstring& name) {
    return WithClient([&](Plenvar::PlenvarClient& c) { return c.CloseStream(name.c_str()); }, false);
}

std::optional<int> NativeClient::SamplingFrequency(const std::wstring& name) {
    return WithClient(
        [&](Plenvar::PlenvarClient& c) -> std::optional<int> {
            int frequency = 0;
            return c.GetSamplingFrequency(name.c_str(), frequency) ? std::optional<int>(frequency) : std::nullopt;
        },
        std::optional<int>());
}

std::optional<std::pair<int, int>> NativeClient::ADRange(const std::wstring& name) {
    using Range = std::optional<std::pair<int, int>>;
    return WithClient(
        [&](Plenvar::PlenvarClient& c) -> Range {
            int low = 0, high = 0;
            return c.GetADRange(name.c_str(), low, high) ? Range(std::make_pair(low, high)) : std::nullopt;
        },
        Range());
}

std::optional<std::wstring> NativeClient::SendCommand(const std::wstring& command) {
    return WithClient(
        [&](Plenvar::PlenvarClient& c) -> std::optional<std::wstring> {
            std::wstring reply;
            return c.SendCommand(command.c_str(), reply) ? std::optional<std::wstring>(reply) : std::nullopt;
        },
        std::optional<std::wstring>());
}

std::optional<std::string> NativeClient::RingBuffer(const std::wstring& name) {
    return WithClient(
        [&](Plenvar::PlenvarClient& c) -> std::optional<std::string> {
            char* reply = nullptr;
            int size = 0;
            // Uses the char* overload of SendCommand, which returns a buffer and its size instead
            // of text.
            const bool answered = c.SendCommand((L"-RequestRingBuffer " + name).c_str(), reply, size);
            std::optional<std::string> bytes;
            if (answered && reply != nullptr) {
                // Copies exactly `size` bytes, so the reply may contain zero bytes.
                bytes.emplace(reply, static_cast<size_t>(size));
            }
            // The buffer goes back to the library in every case, including no answer or a null
            // reply, after the copy has been taken.
            c.FreeArray(reply);
            return bytes;
        },
        std::optional<std::string>());
}

std::pair<int, std::wstring> NativeClient::LastReason() {
    using Reason = std::pair<int, std::wstring>;
    return WithClient(
        [](Plenvar::PlenvarClient& c) { return Reason(static_cast<int>(c.GetLastReasonCode()), c.GetLastReason()); },
        Reason(static_cast<int>(Plenvar::ReasonCode::NotConnected), L"the client is closed"));
}

void NativeClient::Release() {
    // The store is closed first, outside mLifeLock. Only then are the client's disconnect and
    // destruction done under the exclusive lock.
    mStore.Close();
    std::unique_lock<std::shared_mutex> lock(mLifeLock);
    if (mClient) {
        mClient->DisconnectFromServer();
        mClient.reset();
    }
}

bool NativeClient::Released() const {
    std::shared_lock<std::shared_mutex> lock(mLifeLock);
    return !mClient;
}

}  // namespace plenvar_python
