// The C interface: each function checks its arguments, converts texts between
// UTF-8 and wide at the boundary, calls the C++ client and turns its result
// into a code. Nothing thrown inside gets past the extern "C" functions.

#define PLENVAR_C_BUILDING
#include "Plenvar/plenvar_c.h"

#include "Plenvar/PlenvarClient.h"
#include "PerThread.h"
#include "Utf8.h"
#include "protocol/Version.h"

#include <atomic>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace Plenvar {
// A false answer is reported as PLENVAR_E_NOT_CONNECTED by RequireLink and Unsuccessful, and a
// true answer makes plenvar_connect refuse to connect again.
bool LinkIsUp(PlenvarClient& client);
}

// --- The C records are the C++ records, field for field ---------------------

#define PLENVAR_SAME_FIELD(CRec, CppRec, cField, cppField)                          \
    static_assert(offsetof(CRec, cField) == offsetof(Plenvar::CppRec, cppField) && \
                  sizeof(CRec::cField) == sizeof(Plenvar::CppRec::cppField))
// Compile-time checks that each spike record has the same size in C and C++ and that every field
// has the same offset and size, so the records the C++ client produced can be handed to C
// callbacks as C records without copying.
#define PLENVAR_SPIKE_FIELDS(CRec, CppRec)                                  \
    static_assert(sizeof(CRec) == sizeof(Plenvar::CppRec));                 \
    PLENVAR_SAME_FIELD(CRec, CppRec, timestamp, timestamp);                 \
    PLENVAR_SAME_FIELD(CRec, CppRec, spike_channel, spikeChannel);          \
    PLENVAR_SAME_FIELD(CRec, CppRec, cell_number, cellNumber);              \
    PLENVAR_SAME_FIELD(CRec, CppRec, features, features);                   \
    PLENVAR_SAME_FIELD(CRec, CppRec, samples, samples)

PLENVAR_SPIKE_FIELDS(plenvar_se_rec, SERec);
PLENVAR_SPIKE_FIELDS(plenvar_st_rec, STRec);
PLENVAR_SPIKE_FIELDS(plenvar_tt_rec, TTRec);

// The continuous record has its own fields; the same size, offset and field-size checks hold for
// each of them.
static_assert(sizeof(plenvar_cr_rec) == sizeof(Plenvar::CRRec));
PLENVAR_SAME_FIELD(plenvar_cr_rec, CRRec, timestamp, timestamp);
PLENVAR_SAME_FIELD(plenvar_cr_rec, CRRec, channel, channel);
PLENVAR_SAME_FIELD(plenvar_cr_rec, CRRec, sample_frequency, sampleFrequency);
PLENVAR_SAME_FIELD(plenvar_cr_rec, CRRec, valid_samples, validSamples);
PLENVAR_SAME_FIELD(plenvar_cr_rec, CRRec, samples, samples);

// The event record is checked the same way, field by field, so DeliverRecords can pass event
// records straight through.
static_assert(sizeof(plenvar_event_rec) == sizeof(Plenvar::EventRec));
PLENVAR_SAME_FIELD(plenvar_event_rec, EventRec, start, start);
PLENVAR_SAME_FIELD(plenvar_event_rec, EventRec, packet_id, packetId);
PLENVAR_SAME_FIELD(plenvar_event_rec, EventRec, data_size, dataSize);
PLENVAR_SAME_FIELD(plenvar_event_rec, EventRec, timestamp, timestamp);
PLENVAR_SAME_FIELD(plenvar_event_rec, EventRec, event_id, eventId);
PLENVAR_SAME_FIELD(plenvar_event_rec, EventRec, ttl, ttl);
PLENVAR_SAME_FIELD(plenvar_event_rec, EventRec, crc, crc);
PLENVAR_SAME_FIELD(plenvar_event_rec, EventRec, reserved, reserved);
PLENVAR_SAME_FIELD(plenvar_event_rec, EventRec, extra, extra);
PLENVAR_SAME_FIELD(plenvar_event_rec, EventRec, text, text);

// The video record is checked the same way, field by field, including the point arrays x, y and
// angle.
static_assert(sizeof(plenvar_video_rec) == sizeof(Plenvar::VideoRec));
PLENVAR_SAME_FIELD(plenvar_video_rec, VideoRec, start, start);
PLENVAR_SAME_FIELD(plenvar_video_rec, VideoRec, tracker_id, trackerId);
PLENVAR_SAME_FIELD(plenvar_video_rec, VideoRec, data_size, dataSize);
PLENVAR_SAME_FIELD(plenvar_video_rec, VideoRec, timestamp, timestamp);
PLENVAR_SAME_FIELD(plenvar_video_rec, VideoRec, points, points);
PLENVAR_SAME_FIELD(plenvar_video_rec, VideoRec, crc, crc);
PLENVAR_SAME_FIELD(plenvar_video_rec, VideoRec, x, x);
PLENVAR_SAME_FIELD(plenvar_video_rec, VideoRec, y, y);
PLENVAR_SAME_FIELD(plenvar_video_rec, VideoRec, angle, angle);
PLENVAR_SAME_FIELD(plenvar_video_rec, VideoRec, targets, targets);

namespace {

// One application callback and its context, read as a pair under the
// slot's lock, so the receiving thread never sees half of a change.
template <class Fn>
struct CallbackSlot {
    std::mutex lock;
    Fn fn = nullptr;
    void* ctx = nullptr;

    // Returns a copy of the pair, so the caller runs the callback after the lock is released; a
    // callback already running may still be the one a concurrent Set just replaced.
    std::pair<Fn, void*> Get() {
        std::lock_guard<std::mutex> guard(lock);
        return {fn, ctx};
    }
    void Set(Fn newFn, void* newCtx) {
        std::lock_guard<std::mutex> guard(lock);
        fn = newFn;
        ctx = newCtx;
    }
};

// The shape of every per-type C callback; CallTyped always passes a count of 1.
template <class CRec>
using TypedFn = void (*)(void* ctx, const CRec* recs, int32_t count, const char* object);

// The C records and the per-type callbacks, in the order of the record type
// numbers.
using CRecords = std::tuple<plenvar_se_rec, plenvar_st_rec, plenvar_tt_rec, plenvar_cr_rec, plenvar_event_rec,
                            plenvar_video_rec>;
// The C record type for a record type number, which the static_assert below ties to the
// PLENVAR_RECORD_ values.
template <size_t Type>
using CRecOf = std::tuple_element_t<Type, CRecords>;
using TypedSlots = std::tuple<CallbackSlot<TypedFn<CRecOf<0>>>, CallbackSlot<TypedFn<CRecOf<1>>>,
                              CallbackSlot<TypedFn<CRecOf<2>>>, CallbackSlot<TypedFn<CRecOf<3>>>,
                              CallbackSlot<TypedFn<CRecOf<4>>>, CallbackSlot<TypedFn<CRecOf<5>>>>;
// The slot tuple and the kTyped table in DeliverRecords are both indexed by these numbers, so a
// different numbering would hand records to the wrong type's callback.
static_assert(PLENVAR_RECORD_SE == 0 && PLENVAR_RECORD_ST == 1 && PLENVAR_RECORD_TT == 2 &&
              PLENVAR_RECORD_CSC == 3 && PLENVAR_RECORD_EV == 4 && PLENVAR_RECORD_VT == 5);

// An object name as UTF-8 for the callbacks; short names stay on the stack.
class Utf8Name {
public:
    // A null name becomes the empty text. The strict < against 256 divided by kMaxUtf8PerWide
    // guarantees that the longest possible conversion still leaves at least one byte of mSmall for
    // the NUL; longer names are converted into a heap string instead.
    explicit Utf8Name(const wchar_t* object) {
        const std::wstring_view wide = object != nullptr ? object : L"";
        if (wide.size() < sizeof mSmall / Plenvar::kMaxUtf8PerWide) {
            // WideToUtf8 here returns the number of bytes it wrote, which is where the terminating
            // NUL goes.
            mSmall[Plenvar::WideToUtf8(wide, mSmall)] = '\0';
        } else {
            mLarge = Plenvar::WideToUtf8(wide);
            mText = mLarge.c_str();
        }
    }
    const char* c_str() const { return mText; }

private:
    char mSmall[256];
    std::string mLarge;
    // mText points into the object itself (mSmall or mLarge), so a Utf8Name has to stay where it
    // was built; DeliverRecords constructs it in place inside an optional.
    const char* mText = mSmall;
};

// The per-type callback of `type`, one record per call.
template <size_t Type>
void CallTyped(TypedSlots& slots, const void* records, int32_t count, const char* name) {
    // The slot is read once per run, so a change made while the run is being delivered takes
    // effect at the next run.
    const auto [fn, ctx] = std::get<Type>(slots).Get();
    if (fn == nullptr) {
        return;
    }
    // This cast is sound only because the static_asserts above make the C record match the C++
    // record byte for byte.
    const auto* first = static_cast<const CRecOf<Type>*>(records);
    for (int32_t i = 0; i < count; ++i) {
        // Each record of the run is handed out on its own, with count 1.
        fn(ctx, first + i, 1, name);
    }
}

// A failure on its way out of a C function: its code and text.
struct Failure {
    // Thrown inside a body that Run executes, and turned there into the returned code and this
    // thread's last error.
    int32_t code;
    std::string text;
};

}  // namespace

struct plenvar_client {
    // Declared before the client, so they still exist while its destructor
    // stops the receiving threads (records are switched off before that).
    CallbackSlot<plenvar_record_callback> recordSlot;
    TypedSlots typedSlots;
    CallbackSlot<plenvar_stream_event_callback> eventSlot;
    std::mutex setterLock;  // one callback change at a time, slots and client together

    // Each calling thread's last failure: what one thread reads is never
    // changed by another thread's call.
    Plenvar::PerThread<std::string> lastErrors;
    mutable std::mutex stateLock;  // guards the texts and lists below
    std::string lastReply;
    std::vector<std::string> objectNames;
    std::vector<std::string> objectTypes;
    std::vector<std::string> commandWords;
    // The size the last too-small buffer needed. It is one value shared by all threads, unlike
    // lastErrors, and only CopyOut sets it.
    std::atomic<int32_t> neededSize{0};

    Plenvar::PlenvarClient client;

    // noexcept: if building or storing the text throws, the code is still returned and this
    // thread's earlier last error stays as it was.
    int32_t Fail(int32_t code, const char* function, const std::string& text) noexcept {
        try {
            lastErrors.Set(std::string(function) + ": " + text);
        } catch (...) {
            // No memory for the text: the code still tells.
        }
        return code;
    }
};

namespace {

// The one record callback the C++ client calls, with the handle as context:
// the name is converted once per run, then handed to the callback for every
// type and to the per-type callback.
void DeliverRecords(void* context, int32_t recordType, const void* records, int32_t numRecords,
                    const wchar_t* objectName, int32_t objectIndex) {
    // The context is always the handle that Rewire registered, never the application's own
    // context.
    auto* c = static_cast<plenvar_client*>(context);
    const auto [recordFn, recordCtx] = c->recordSlot.Get();
    std::optional<Utf8Name> name;
    try {
        name.emplace(objectName);
    } catch (...) {
        return;  // no memory for the name: the records cannot be handed out
    }
    // The record callback gets the whole run in one call, together with the object's index; the
    // per-type callback below gets the same run one record at a time and without the index.
    if (recordFn != nullptr) {
        recordFn(recordCtx, recordType, records, numRecords, name->c_str(), objectIndex);
    }
    using Call = void (*)(TypedSlots&, const void*, int32_t, const char*);
    static constexpr Call kTyped[] = {&CallTyped<0>, &CallTyped<1>, &CallTyped<2>,
                                      &CallTyped<3>, &CallTyped<4>, &CallTyped<5>};
    // A record type outside 0 to 5 reaches only the record callback.
    if (recordType >= 0 && recordType < static_cast<int32_t>(std::size(kTyped))) {
        kTyped[recordType](c->typedSlots, records, numRecords, name->c_str());
    }
}

// The stream events of the C++ client, with the handle as context.
void DeliverStreamEvent(void* context, const wchar_t* typeName, int event, const wchar_t* reason) {
    // The slot is read first, so without an event callback no text is converted at all. Null texts
    // become empty ones, and the event number is passed on unchanged.
    auto* c = static_cast<plenvar_client*>(context);
    const auto [fn, ctx] = c->eventSlot.Get();
    if (fn == nullptr) {
        return;
    }
    try {
        const std::string type = Plenvar::WideToUtf8(typeName != nullptr ? typeName : L"");
        const std::string why = Plenvar::WideToUtf8(reason != nullptr ? reason : L"");
        fn(ctx, type.c_str(), event, why.c_str());
    } catch (...) {
        // No memory for the texts: the event cannot be handed out.
    }
}

// Folds the six slots with ||, stopping at the first slot that holds a callback; only the function
// counts, so a slot with a null context still counts as set.
template <size_t... Types>
bool AnyTypedSet(TypedSlots& slots, std::index_sequence<Types...>) {
    return (... || (std::get<Types>(slots).Get().first != nullptr));
}

// The C++ client delivers records only while some C callback takes them, so
// that a handle without callbacks does not even name its records.
void Rewire(plenvar_client* c) {
    // Every caller holds setterLock. Without it, two setters could each read the slots and then
    // register in the opposite order, leaving records switched off while a callback is set. The
    // handle is the context, so the C++ side never sees the application's own null context.
    const bool any = c->recordSlot.Get().first != nullptr || AnyTypedSet(c->typedSlots, std::make_index_sequence<6>());
    c->client.SetRecordCallback(any ? &DeliverRecords : nullptr, any ? c : nullptr);
}

// Runs body with the handle checked and every exception turned into a code.
template <class Body>
int32_t Run(plenvar_client* c, const char* function, Body body) noexcept {
    // A null handle has nowhere to keep a last error, so only the code tells.
    if (c == nullptr) {
        return PLENVAR_E_BAD_ARGUMENT;
    }
    try {
        // Exceptions are matched in this order: a Failure keeps its own code and text, bad_alloc
        // becomes PLENVAR_E_NO_MEMORY, and anything else becomes PLENVAR_E_FAILED. Each is kept as
        // this thread's last error, with the function's name in front.
        return body();
    } catch (const Failure& failure) {
        return c->Fail(failure.code, function, failure.text);
    } catch (const std::bad_alloc&) {
        return c->Fail(PLENVAR_E_NO_MEMORY, function, "out of memory");
    } catch (...) {
        return c->Fail(PLENVAR_E_FAILED, function, "unexpected failure");
    }
}

// Throws instead of returning, so each check ends the body at once and Run reports it as
// PLENVAR_E_BAD_ARGUMENT with the argument's name.
void Need(const void* pointer, const char* argument) {
    if (pointer == nullptr) {
        throw Failure{PLENVAR_E_BAD_ARGUMENT, std::string(argument) + " is null"};
    }
}

// A UTF-8 argument as wide text; any character is allowed (file names).
std::wstring LocalText(const char* text, const char* argument) {
    // A null text is reported before any conversion is tried.
    Need(text, argument);
    std::wstring wide;
    if (!Plenvar::Utf8ToWide(text, wide)) {
        throw Failure{PLENVAR_E_BAD_ARGUMENT, std::string(argument) + " is not valid UTF-8"};
    }
    return wide;
}

// A UTF-8 argument bound for the server, whose texts have one byte per
// character: nothing above U+00FF.
std::wstring ServerText(const char* text, const char* argument) {
    std::wstring wide = LocalText(text, argument);
    for (wchar_t character : wide) {
        // For example, U+00E9 passes and U+20AC is refused, along with the name of the argument
        // that held it.
        if (static_cast<unsigned long>(character) > 0xFF) {
            throw Failure{PLENVAR_E_BAD_ARGUMENT,
                          std::string(argument) + " holds a character above U+00FF, which the server's texts "
                                                  "cannot carry"};
        }
    }
    return wide;
}

// Copies text with its NUL into buf, or writes nothing when it does not fit.
int32_t CopyOut(plenvar_client* c, const std::string& text, char* buf, int32_t size) {
    Need(buf, "buf");
    // A size of 0 is allowed: it always fails with the needed size set, so a caller can ask for
    // the length first. buf must still be non-null even then.
    if (size < 0) {
        throw Failure{PLENVAR_E_BAD_ARGUMENT, "size is negative"};
    }
    // For example, a 5-byte text needs 6 bytes; with size 5 nothing is written, the call fails
    // with PLENVAR_E_BUFFER_TOO_SMALL, and plenvar_needed_size then answers 6.
    const size_t needed = text.size() + 1;
    if (needed > static_cast<size_t>(size)) {
        // Set only on this path, before the throw; a later copy that fits leaves it as it was.
        c->neededSize = static_cast<int32_t>(needed);
        throw Failure{PLENVAR_E_BUFFER_TOO_SMALL,
                      "the text needs " + std::to_string(needed) + " bytes, the buffer has " + std::to_string(size)};
    }
    std::memcpy(buf, text.c_str(), needed);
    return PLENVAR_OK;
}

// Entry i of one of the handle's lists, copied out.
int32_t CopyEntry(plenvar_client* c, const std::vector<std::string>& list, const char* what, int32_t i, char* buf,
                  int32_t size) {
    // The entry is copied under stateLock and written out after the lock is released, so another
    // thread's refresh of the list cannot change it mid-copy or hold the lock during the copy out.
    std::string entry;
    {
        std::lock_guard<std::mutex> guard(c->stateLock);
        // The index is checked against the list as it stands under the lock, so the size named in
        // the message is the size the check used.
        if (i < 0 || static_cast<size_t>(i) >= list.size()) {
            throw Failure{PLENVAR_E_BAD_ARGUMENT, "index " + std::to_string(i) + " is outside the " +
                                                      std::to_string(list.size()) + " " + what + " kept"};
        }
        entry = list[static_cast<size_t>(i)];
    }
    return CopyOut(c, entry, buf, size);
}

void RequireLink(plenvar_client* c) {
    if (!Plenvar::LinkIsUp(c->client)) {
        throw Failure{PLENVAR_E_NOT_CONNECTED, "not connected to a server"};
    }
}

// Why the C++ client's last call on this thread failed.
std::string Reason(plenvar_client* c) { return Plenvar::WideToUtf8(c->client.GetLastReason()); }

// After the C++ client said no: a lost link, or else the given failure;
// either way with the client's reason after `what`.
[[noreturn]] void Unsuccessful(plenvar_client* c, int32_t code, const std::string& what) {
    // A link that is down turns whatever code was given into PLENVAR_E_NOT_CONNECTED; the text is
    // the same either way.
    const std::string text = what + ": " + Reason(c);
    if (!Plenvar::LinkIsUp(c->client)) {
        throw Failure{PLENVAR_E_NOT_CONNECTED, text};
    }
    throw Failure{code, text};
}

// The callers swap in only a finished vector, so a conversion that throws halfway leaves the
// handle's kept lists untouched.
std::vector<std::string> ToUtf8(const std::vector<std::wstring>& texts) {
    std::vector<std::string> out;
    out.reserve(texts.size());
    for (const auto& text : texts) {
        out.push_back(Plenvar::WideToUtf8(text));
    }
    return out;
}

template <size_t Type>
int32_t SetTypedCallback(plenvar_client* c, TypedFn<CRecOf<Type>> fn, void* ctx) {
    // For example, plenvar_set_se_callback arrives here with Type 0: slot 0 is set, then Rewire
    // registers DeliverRecords if this slot or any other slot holds a callback.
    std::lock_guard<std::mutex> setter(c->setterLock);
    std::get<Type>(c->typedSlots).Set(fn, ctx);
    Rewire(c);
    return PLENVAR_OK;
}

template <class Getter>
int32_t ServerName(plenvar_client* c, const char* function, Getter getter, char* buf, int32_t size) {
    // The getter is a member pointer of PlenvarClient that returns wide text. No link check is
    // made here; whatever the getter returns is converted and copied out as it is.
    return Run(c, function, [&] { return CopyOut(c, Plenvar::WideToUtf8((c->client.*getter)()), buf, size); });
}

// A query with two integer answers (AD range, ring buffer size).
template <class Query>
int32_t TwoValues(plenvar_client* c, const char* function, Query query, const char* name, int32_t* first,
                  int32_t* second) {
    // The name is checked before the outputs and the link, so a bad name is a bad argument even
    // while not connected.
    return Run(c, function, [&] {
        const std::wstring object = ServerText(name, "name");
        Need(first, "first output");
        Need(second, "second output");
        RequireLink(c);
        int a = 0;
        int b = 0;
        // Both outputs are written even when the query fails, with whatever it left in a and b (0
        // if it left them untouched).
        const bool answered = (c->client.*query)(object.c_str(), a, b);
        *first = a;
        *second = b;
        if (!answered) {
            Unsuccessful(c, PLENVAR_E_REFUSED, "no answer for \"" + std::string(name) + "\"");
        }
        return PLENVAR_OK;
    });
}

}  // namespace

extern "C" {

plenvar_client* plenvar_client_create(void) {
    try {
        // Every member, the client included, is constructed here; any exception becomes a null
        // handle, because there is no handle to keep a last error in.
        return new plenvar_client();
    } catch (...) {
        return nullptr;
    }
}

void plenvar_client_destroy(plenvar_client* c) {
    // A null handle is ignored.
    if (c == nullptr) {
        return;
    }
    // No record or event reaches a slot after this; the client's destructor
    // then stops its streams.
    c->client.SetRecordCallback(nullptr, nullptr);
    c->client.SetStreamEventCallback(nullptr, nullptr);
    delete c;
}

const char* plenvar_version(void) { return protocol::kLibraryVersion; }

const char* plenvar_last_error(const plenvar_client* c) {
    if (c == nullptr) {
        return "the client handle is null";
    }
    // The pointer is into this thread's own entry, so a C caller should copy the text before this
    // thread's next failing call on the handle. A thread with no failure gets the empty text.
    const std::string* last = c->lastErrors.Find();
    return last != nullptr ? last->c_str() : "";
}

int32_t plenvar_needed_size(const plenvar_client* c) {
    // Returns PLENVAR_E_BAD_ARGUMENT for a null handle, and 0 until some buffer has been too
    // small.
    return c != nullptr ? c->neededSize.load() : PLENVAR_E_BAD_ARGUMENT;
}

int32_t plenvar_set_log_file(plenvar_client* c, const char* path) {
    return Run(c, __func__, [&] {
        const std::wstring file = LocalText(path, "path");
        if (!c->client.SetLogFileName(file.c_str())) {
            // The C++ client's own reason is the whole text here.
            throw Failure{PLENVAR_E_FAILED, Reason(c)};
        }
        return PLENVAR_OK;
    });
}

int32_t plenvar_set_reply_timeout(plenvar_client* c, int32_t milliseconds) {
    return Run(c, __func__, [&] {
        // Any refusal of the timeout is reported as a bad argument, with the C++ client's reason
        // as the text.
        if (!c->client.SetReplyTimeout(milliseconds)) {
            throw Failure{PLENVAR_E_BAD_ARGUMENT, Reason(c)};
        }
        return PLENVAR_OK;
    });
}

int32_t plenvar_connect(plenvar_client* c, const char* host, int32_t through_router) {
    return Run(c, __func__, [&] {
        const std::wstring server = ServerText(host, "host");
        // A second connect is refused while the link is up, before the host is contacted.
        if (Plenvar::LinkIsUp(c->client)) {
            throw Failure{PLENVAR_E_FAILED, "already connected; disconnect first"};
        }
        // through_router is true for any nonzero value.
        if (!c->client.ConnectToServer(server.c_str(), through_router != 0)) {
            throw Failure{PLENVAR_E_FAILED, "could not connect to \"" + std::string(host) + "\": " + Reason(c)};
        }
        return PLENVAR_OK;
    });
}

int32_t plenvar_disconnect(plenvar_client* c) {
    return Run(c, __func__, [&] {
        // Disconnecting without a link is reported as PLENVAR_E_NOT_CONNECTED, not as a failed
        // close.
        RequireLink(c);
        if (!c->client.DisconnectFromServer()) {
            throw Failure{PLENVAR_E_FAILED, "the connection did not close in order: " + Reason(c)};
        }
        return PLENVAR_OK;
    });
}

int32_t plenvar_is_connected(plenvar_client* c) {
    // Answers 1 or 0 instead of PLENVAR_OK; an error code comes only from Run's catch.
    return Run(c, __func__, [&] { return c->client.AreWeConnected() ? 1 : 0; });
}

int32_t plenvar_server_pc_name(plenvar_client* c, char* buf, int32_t size) {
    return ServerName(c, __func__, &Plenvar::PlenvarClient::GetServerPCName, buf, size);
}

int32_t plenvar_server_ip_address(plenvar_client* c, char* buf, int32_t size) {
    return ServerName(c, __func__, &Plenvar::PlenvarClient::GetServerIPAddress, buf, size);
}

int32_t plenvar_server_application_name(plenvar_client* c, char* buf, int32_t size) {
    return ServerName(c, __func__, &Plenvar::PlenvarClient::GetServerApplicationName, buf, size);
}

// --- Objects and streams ---------------------------------------------------------

int32_t plenvar_object_count(plenvar_client* c) {
    // Fetches the list anew on every call and replaces the handle's copies, which
    // plenvar_object_name and plenvar_object_type read by index; call it again to see a changed
    // list.
    return Run(c, __func__, [&] {
        RequireLink(c);
        std::vector<std::wstring> names;
        std::vector<std::wstring> types;
        if (!c->client.GetZorlentObjectsAndTypes(names, types)) {
            Unsuccessful(c, PLENVAR_E_REFUSED, "no object list");
        }
        // Converted before the lock is taken, so a failed conversion leaves the kept lists as they
        // were and the lock covers only the swaps.
        std::vector<std::string> utf8Names = ToUtf8(names);
        std::vector<std::string> utf8Types = ToUtf8(types);
        std::lock_guard<std::mutex> guard(c->stateLock);
        c->objectNames.swap(utf8Names);
        c->objectTypes.swap(utf8Types);
        return static_cast<int32_t>(c->objectNames.size());
    });
}

int32_t plenvar_object_name(plenvar_client* c, int32_t i, char* buf, int32_t size) {
    // Reads the list kept by the last plenvar_object_count without contacting the server; before
    // any count, every index is outside the list.
    return Run(c, __func__, [&] { return CopyEntry(c, c->objectNames, "objects", i, buf, size); });
}

int32_t plenvar_object_type(plenvar_client* c, int32_t i, char* buf, int32_t size) {
    return Run(c, __func__, [&] { return CopyEntry(c, c->objectTypes, "objects", i, buf, size); });
}

int32_t plenvar_open_stream(plenvar_client* c, const char* name) {
    return Run(c, __func__, [&] {
        // The name is checked before the link, so a bad name is a bad argument even while not
        // connected.
        const std::wstring object = ServerText(name, "name");
        RequireLink(c);
        if (!c->client.OpenStream(object.c_str())) {
            Unsuccessful(c, PLENVAR_E_REFUSED, "cannot open \"" + std::string(name) + "\"");
        }
        return PLENVAR_OK;
    });
}

int32_t plenvar_close_stream(plenvar_client* c, const char* name) {
    return Run(c, __func__, [&] {
        const std::wstring object = ServerText(name, "name");
        RequireLink(c);
        if (!c->client.CloseStream(object.c_str())) {
            Unsuccessful(c, PLENVAR_E_REFUSED, "cannot close \"" + std::string(name) + "\"");
        }
        return PLENVAR_OK;
    });
}

int32_t plenvar_set_record_callback(plenvar_client* c, plenvar_record_callback fn, void* ctx) {
    return Run(c, __func__, [&] {
        // The slot and the C++ client's registration change together under setterLock, so the
        // registration always matches the slots.
        std::lock_guard<std::mutex> setter(c->setterLock);
        c->recordSlot.Set(fn, ctx);
        Rewire(c);
        return PLENVAR_OK;
    });
}

int32_t plenvar_set_stream_event_callback(plenvar_client* c, plenvar_stream_event_callback fn, void* ctx) {
    return Run(c, __func__, [&] {
        std::lock_guard<std::mutex> setter(c->setterLock);
        c->eventSlot.Set(fn, ctx);
        // Events are wired to the event slot alone, with the handle as context, so clearing the
        // event callback also unhooks the C++ side.
        c->client.SetStreamEventCallback(fn != nullptr ? &DeliverStreamEvent : nullptr, fn != nullptr ? c : nullptr);
        return PLENVAR_OK;
    });
}

int32_t plenvar_stream_state(plenvar_client* c, const char* type_name) {
    return Run(c, __func__, [&] {
        // The type name is local text, not server text, so any character passes here; a negative
        // state from the C++ client is reported as an unknown type name.
        const std::wstring type = LocalText(type_name, "type_name");
        const int state = c->client.GetStreamState(type.c_str());
        if (state < 0) {
            throw Failure{PLENVAR_E_BAD_ARGUMENT, "\"" + std::string(type_name) + "\" is no object type name"};
        }
        return static_cast<int32_t>(state);
    });
}

int32_t plenvar_set_stream_recovery(plenvar_client* c, int32_t on) {
    return Run(c, __func__, [&] {
        // Recovery is switched on by any nonzero value.
        c->client.SetStreamRecovery(on != 0);
        return PLENVAR_OK;
    });
}

int32_t plenvar_set_se_callback(plenvar_client* c, plenvar_se_callback fn, void* ctx) {
    // Each per-type setter fixes its slot number at compile time, in the order PLENVAR_RECORD_SE
    // to PLENVAR_RECORD_VT.
    return Run(c, __func__, [&] { return SetTypedCallback<0>(c, fn, ctx); });
}

int32_t plenvar_set_st_callback(plenvar_client* c, plenvar_st_callback fn, void* ctx) {
    return Run(c, __func__, [&] { return SetTypedCallback<1>(c, fn, ctx); });
}

int32_t plenvar_set_tt_callback(plenvar_client* c, plenvar_tt_callback fn, void* ctx) {
    return Run(c, __func__, [&] { return SetTypedCallback<2>(c, fn, ctx); });
}

int32_t plenvar_set_cr_callback(plenvar_client* c, plenvar_cr_callback fn, void* ctx) {
    return Run(c, __func__, [&] { return SetTypedCallback<3>(c, fn, ctx); });
}

int32_t plenvar_set_event_callback(plenvar_client* c, plenvar_event_callback fn, void* ctx) {
    return Run(c, __func__, [&] { return SetTypedCallback<4>(c, fn, ctx); });
}

int32_t plenvar_set_video_callback(plenvar_client* c, plenvar_video_callback fn, void* ctx) {
    return Run(c, __func__, [&] { return SetTypedCallback<5>(c, fn, ctx); });
}

// --- Server queries ------------------------------------------------------------------

int32_t plenvar_sampling_frequency(plenvar_client* c, const char* name, int32_t* hz) {
    return Run(c, __func__, [&] {
        const std::wstring object = ServerText(name, "name");
        Need(hz, "hz");
        RequireLink(c);
        int frequency = 0;
        // hz is written even when the query fails, with 0 if the client left it untouched.
        const bool answered = c->client.GetSamplingFrequency(object.c_str(), frequency);
        *hz = frequency;
        if (!answered) {
            Unsuccessful(c, PLENVAR_E_REFUSED, "no answer for \"" + std::string(name) + "\"");
        }
        return PLENVAR_OK;
    });
}

int32_t plenvar_ad_range(plenvar_client* c, const char* name, int32_t* low, int32_t* high) {
    return TwoValues(c, __func__, &Plenvar::PlenvarClient::GetADRange, name, low, high);
}

int32_t plenvar_ring_buffer_size(plenvar_client* c, const char* name, int32_t* first, int32_t* second) {
    return TwoValues(c, __func__, &Plenvar::PlenvarClient::GetRingBufferSize, name, first, second);
}

int32_t plenvar_ring_buffer_data(plenvar_client* c, const char* name, void* buf, int32_t size, int32_t* copied) {
    return Run(c, __func__, [&] {
        const std::wstring object = ServerText(name, "name");
        Need(buf, "buf");
        Need(copied, "copied");
        if (size < 0) {
            throw Failure{PLENVAR_E_BAD_ARGUMENT, "size is negative"};
        }
        RequireLink(c);
        int bytes = 0;
        // size is the room in buf; copied gets the byte count the C++ client reports, also when
        // the call fails, which is reported as PLENVAR_E_FAILED rather than a refusal.
        const bool answered = c->client.GetRingBufferData(object.c_str(), static_cast<char*>(buf), size, bytes);
        *copied = bytes;
        if (!answered) {
            Unsuccessful(c, PLENVAR_E_FAILED, "no ring buffer data for \"" + std::string(name) + "\"");
        }
        return PLENVAR_OK;
    });
}

int32_t plenvar_waveform_feature(plenvar_client* c, const char* name, int32_t index, char* buf, int32_t size) {
    return Run(c, __func__, [&] {
        const std::wstring object = ServerText(name, "name");
        Need(buf, "buf");
        RequireLink(c);
        std::wstring feature;
        // The index is passed as given; its range is left to the C++ client and the server.
        if (!c->client.GetFeature(object.c_str(), index, feature)) {
            Unsuccessful(c, PLENVAR_E_REFUSED,
                         "no feature " + std::to_string(index) + " of \"" + std::string(name) + "\"");
        }
        // The feature goes through CopyOut, so a buffer that is too small fails after the server
        // has answered, and a second call asks the server again.
        return CopyOut(c, Plenvar::WideToUtf8(feature), buf, size);
    });
}

int32_t plenvar_set_application_name(plenvar_client* c, const char* name) {
    return Run(c, __func__, [&] {
        const std::wstring text = ServerText(name, "name");
        RequireLink(c);
        if (!c->client.SetApplicationName(text.c_str())) {
            Unsuccessful(c, PLENVAR_E_FAILED, "the application name was not taken");
        }
        return PLENVAR_OK;
    });
}

int32_t plenvar_log_message(plenvar_client* c, const char* message, int32_t value) {
    return Run(c, __func__, [&] {
        const std::wstring text = ServerText(message, "message");
        RequireLink(c);
        if (!c->client.LogMessageZorlent(text.c_str(), value)) {
            Unsuccessful(c, PLENVAR_E_FAILED, "the log message was not taken");
        }
        return PLENVAR_OK;
    });
}

int32_t plenvar_send_command(plenvar_client* c, const char* command, char* reply, int32_t size) {
    return Run(c, __func__, [&] {
        const std::wstring text = ServerText(command, "command");
        Need(reply, "reply");
        RequireLink(c);
        std::wstring answer;
        if (!c->client.SendCommand(text.c_str(), answer)) {
            Unsuccessful(c, PLENVAR_E_FAILED, "no reply");
        }
        // The reply is kept before it is copied out, so even when the buffer is too small it stays
        // available to plenvar_last_reply, whose buffer can be sized from plenvar_needed_size.
        std::string utf8 = Plenvar::WideToUtf8(answer);
        {
            std::lock_guard<std::mutex> guard(c->stateLock);
            c->lastReply = utf8;
        }
        return CopyOut(c, utf8, reply, size);
    });
}

int32_t plenvar_last_reply(plenvar_client* c, char* buf, int32_t size) {
    return Run(c, __func__, [&] {
        std::string reply;
        {
            std::lock_guard<std::mutex> guard(c->stateLock);
            // Copied under the lock and written out after it is released, as in CopyEntry; before
            // any command the reply is empty and copies out as a single NUL.
            reply = c->lastReply;
        }
        return CopyOut(c, reply, buf, size);
    });
}

int32_t plenvar_send_command_words(plenvar_client* c, const char* command, int32_t* reply_code) {
    return Run(c, __func__, [&] {
        const std::wstring text = ServerText(command, "command");
        Need(reply_code, "reply_code");
        RequireLink(c);
        // code starts at -1 and is written to reply_code even when sending fails.
        int code = -1;
        std::vector<std::wstring> words;
        const bool sent = c->client.SendCommand(text.c_str(), code, words);
        *reply_code = code;
        if (!sent) {
            Unsuccessful(c, PLENVAR_E_FAILED, "the command was not sent");
        }
        std::vector<std::string> utf8 = ToUtf8(words);
        std::lock_guard<std::mutex> guard(c->stateLock);
        // The words are kept for plenvar_command_word, and the return value is their count, not a
        // status.
        c->commandWords.swap(utf8);
        return static_cast<int32_t>(c->commandWords.size());
    });
}

int32_t plenvar_command_word(plenvar_client* c, int32_t i, char* buf, int32_t size) {
    // The index is checked against the words kept by the last plenvar_send_command_words; before
    // any such call, every index is outside.
    return Run(c, __func__, [&] { return CopyEntry(c, c->commandWords, "command words", i, buf, size); });
}

}  // extern "C"
