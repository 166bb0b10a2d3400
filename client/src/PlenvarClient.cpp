// The exported facade: every call forwards to the client's NetworkNodeClient
// under that client's command lock, so a command and its reply always travel
// together while other clients of the process go their own way. Each call's
// outcome is kept as the calling thread's last reason and turned into the
// call's bool result.

#include "Plenvar/PlenvarClient.h"

#include "NetworkNodeClient.h"
#include "ReplyText.h"

#include "platform/Latin1.h"
#include "platform/System.h"
#include "protocol/Ports.h"
#include "protocol/Version.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace Plenvar {

namespace {

constexpr size_t kComputerNameBuffer = 128;
// The version text ends in a blank, as it always has.
const std::wstring kClientVersion = std::wstring(protocol::kLibraryVersionWide) + L" ";

using ClientGuard = std::lock_guard<std::recursive_mutex>;

// Builds a BadArgument outcome whose text names the argument, so NullArgument(L"serverName") reads
// "serverName is null".
Outcome NullArgument(const wchar_t* argument) {
    return Outcome::Failure(ReasonCode::BadArgument, std::wstring(argument) + L" is null");
}

// Every array handed across the boundary is raw storage from operator new[],
// so FreeArray can release any of them the same way whatever its element type.
template <class T>
T* NewArray(size_t count) {
    // Storage is only allocated here, never constructed, which is fine for the wchar_t, char and
    // pointer elements used in this file. A count of 0 still allocates one element, so the caller
    // always gets a distinct non-null pointer. A failed allocation throws std::bad_alloc.
    return static_cast<T*>(::operator new[](std::max<size_t>(count, 1) * sizeof(T)));
}

// Copies the text and appends a terminating NUL, so an empty string gives a one-element array
// holding only L'\0'.
wchar_t* NewText(const std::wstring& text) {
    wchar_t* array = NewArray<wchar_t>(text.size() + 1);
    std::copy(text.begin(), text.end(), array);
    array[text.size()] = L'\0';
    return array;
}

// The list has no null terminator, so callers rely on the count returned beside it. Each entry is
// a separate allocation from NewText.
wchar_t** NewTextList(const std::vector<std::wstring>& texts) {
    wchar_t** list = NewArray<wchar_t*>(texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        list[i] = NewText(texts[i]);
    }
    return list;
}

// operator delete[] does nothing with a null pointer. The Internal getters depend on that when
// they release the caller's old array before handing out a new one.
void ReleaseArray(void* array) { ::operator delete[](array); }

// A null pointer becomes an empty string, so commands built from a null name still go out, just
// with the name left empty.
std::wstring Text(const wchar_t* text) { return text != nullptr ? std::wstring(text) : std::wstring(); }

// Wraps the text in double quotes with no escaping, so a null pointer is sent as "".
std::wstring Quoted(const wchar_t* text) { return L"\"" + Text(text) + L"\""; }

// Keeps the text before the first blank. When there is no blank, find returns npos and the whole
// command is kept, e.g. "-GetADRange obj" gives "-GetADRange".
std::wstring Keyword(const std::wstring& command) { return command.substr(0, command.find(L' ')); }

// Maps each byte to the code point of the same value. Going through unsigned char keeps bytes at
// 0x80 and above from turning negative, e.g. 0xE9 becomes U+00E9.
wchar_t* NewLatin1Text(const char* bytes, size_t length) {
    wchar_t* array = NewArray<wchar_t>(length + 1);
    std::transform(bytes, bytes + length, array,
                   [](char c) { return static_cast<wchar_t>(static_cast<unsigned char>(c)); });
    array[length] = L'\0';
    return array;
}

// AreWeConnected with the client's lock held.
Outcome CheckLink(NetworkNodeClient& node) {
    std::string computerName;
    platform::ComputerName(computerName);
    // Caps the name at 127 characters, so a 200-character name is cut to 127 and, with its
    // terminator, fits the 128-slot buffer.
    if (computerName.size() >= kComputerNameBuffer) {
        computerName.resize(kComputerNameBuffer - 1);
    }
    std::wstring reply;
    // A failed exchange is returned unchanged, so the stream check below runs only after the
    // server has answered.
    Outcome answered = node.Exchange(L"-SetComputerName " + platform::Latin1ToWide(computerName), reply);
    if (!answered) {
        return answered;
    }
    // With recovery off, a data connection the server dropped is not made
    // again: records of that type have stopped, so the link is not whole.
    if (node.DataStreamEnded()) {
        node.LogFile().WriteEntry(ClientLogFile::ERROR,
                                  L"PlenvarClient::AreWeConnected() - A data stream connection has been closed by "
                                  L"the server, records of its type no longer arrive; reconnect to restore it");
        return Outcome::Failure(ReasonCode::StreamFailed,
                                L"a data stream has been closed by the server; reconnect to restore it");
    }
    return {};
}

// Swaps the callback of one record type's stream under the client's lock.
template <protocol::RecordType Type>
void SetCallback(NetworkNodeClient& node, typename RecordTraits<Type>::Callback callback, void* context) {
    // Taking the command lock keeps a callback swap from interleaving with a command or reply in
    // progress.
    ClientGuard guard(node.CommandLock());
    node.Stream<Type>().SetCallbackFunction(callback, context);
}

// A typed query's reply: the code and the outputs; a reply that is not made
// of numbers fails, a negative code refuses.
Outcome TypedReply(const std::wstring& command, const std::wstring& reply, std::initializer_list<int*> outputs) {
    int code = 0;
    // A reply that cannot be read as numbers fails, and the failure is tagged with only the
    // command's keyword, not its object name.
    Outcome read = ReadReplyNumbers(reply, code, outputs);
    if (!read) {
        return read.In(Keyword(command));
    }
    // The code is checked only after the outputs have been read, so a refused reply can still have
    // filled them. The reason quotes both the command and the reply.
    if (code < 0) {
        return Outcome::Failure(ReasonCode::Refused, L"refused: the server answered " + QuoteForReason(command) +
                                                         L" with " + QuoteForReason(reply));
    }
    return {};
}

// A query whose reply is a code and integers: the outputs start at 0 and
// get what the reply holds.
bool TypedQuery(NetworkNodeClient& node, const std::wstring& command, std::initializer_list<int*> outputs) {
    ClientGuard guard(node.CommandLock());
    // Outputs are zeroed before anything is sent, so any failure, whether sending, reading or
    // refusal, leaves them at 0 or at what was read.
    for (int* output : outputs) {
        *output = 0;
    }
    std::wstring reply;
    const Outcome answered = node.Exchange(command, reply);
    // A failed exchange is reported as it is. Only an answered exchange is parsed by TypedReply.
    return node.Report(answered ? TypedReply(command, reply, outputs) : answered);
}

}  // namespace

// The facade owns its NetworkNodeClient and deletes it in the destructor.
PlenvarClient::PlenvarClient() : mNetworkNodeClient(new NetworkNodeClient()) {}

PlenvarClient::~PlenvarClient() { delete mNetworkNodeClient; }

PlenvarClient* GetNewPlenvarClient() {
    // Any exception, including std::bad_alloc, becomes nullptr so that nothing is thrown across
    // the exported boundary.
    try {
        return new PlenvarClient();
    } catch (...) {
        return nullptr;
    }
}

void DeletePlenvarClient(PlenvarClient* client) { delete client; }

// --- Connection -------------------------------------------------------------

bool PlenvarClient::ConnectToServer(const wchar_t* serverName, bool throughRouter) {
    NetworkNodeClient& node = *mNetworkNodeClient;
    NetworkNodeClient::Clock::time_point deadline;
    {
        ClientGuard guard(node.CommandLock());
        // The null check runs under the lock, so its reason is stored like any other outcome of
        // this call.
        if (serverName == nullptr) {
            return node.Report(NullArgument(L"serverName"));
        }
        // The deadline is taken once here and is reused by the link check after the lock has been
        // released and taken again.
        deadline = node.SetUpDeadline();
        // Without throughRouter the router port is passed as 0, and only the server message port
        // is given.
        Outcome connected = node.ConnectAndSetUp(serverName, protocol::kServerMessagePort,
                                                 throughRouter ? protocol::kRouterFrontPort : 0, deadline);
        if (!connected) {
            return node.Report(connected);
        }
    }
    // The link check takes the lock anew, within the same deadline. What it
    // finds is not examined, but a connection it lost is not reported as made.
    ClientGuard guard(node.CommandLock());
    NetworkNodeClient::DeadlineScope scope(node, deadline);
    const Outcome checked = CheckLink(node);
    // Only a lost connection turns the result into a failure. A failed check on a live connection
    // is still reported as success. Without a check failure the reason is LinkLost; with one, the
    // check's failure is wrapped.
    if (!node.IsConnected()) {
        return node.Report(checked ? Outcome::Failure(ReasonCode::LinkLost, L"link lost: the connection ended "
                                                                           L"right after it was set up")
                                   : checked.In(L"the link check after connecting failed"));
    }
    return node.Report({});
}

bool PlenvarClient::DisconnectFromServer() {
    ClientGuard guard(mNetworkNodeClient->CommandLock());
    // The shutdown outcome becomes both the bool result and the thread's last reason.
    return mNetworkNodeClient->Report(mNetworkNodeClient->ShutdownClient());
}

bool LinkIsUp(PlenvarClient& client) {
    // Reads state under the lock and sends no command, and unlike the members it records no
    // reason.
    ClientGuard guard(client.mNetworkNodeClient->CommandLock());
    return client.mNetworkNodeClient->IsConnected();
}

bool PlenvarClient::AreWeConnected() {
    ClientGuard guard(mNetworkNodeClient->CommandLock());
    // Each call sends -SetComputerName again, so it costs a round trip to the server.
    return mNetworkNodeClient->Report(CheckLink(*mNetworkNodeClient));
}

bool PlenvarClient::OpenStream(const wchar_t* objectName) {
    NetworkNodeClient& node = *mNetworkNodeClient;
    ClientGuard guard(node.CommandLock());
    // A null name is reported as BadArgument without reaching the node.
    return node.Report(objectName != nullptr ? node.OpenStream(objectName) : NullArgument(L"objectName"));
}

bool PlenvarClient::CloseStream(const wchar_t* objectName) {
    NetworkNodeClient& node = *mNetworkNodeClient;
    ClientGuard guard(node.CommandLock());
    return node.Report(objectName != nullptr ? node.CloseStream(objectName) : NullArgument(L"objectName"));
}

// --- Callbacks ----------------------------------------------------------------

void PlenvarClient::SetCallbackFunctionSE(SECallbackPtr callback, void* context) {
    SetCallback<protocol::RecordType::SE>(*mNetworkNodeClient, callback, context);
}

void PlenvarClient::SetCallbackFunctionST(STCallbackPtr callback, void* context) {
    SetCallback<protocol::RecordType::ST>(*mNetworkNodeClient, callback, context);
}

void PlenvarClient::SetCallbackFunctionTT(TTCallbackPtr callback, void* context) {
    SetCallback<protocol::RecordType::TT>(*mNetworkNodeClient, callback, context);
}

void PlenvarClient::SetCallbackFunctionCSC(CSCCallbackPtr callback, void* context) {
    SetCallback<protocol::RecordType::CSC>(*mNetworkNodeClient, callback, context);
}

void PlenvarClient::SetCallbackFunctionEV(EVCallbackPtr callback, void* context) {
    SetCallback<protocol::RecordType::EV>(*mNetworkNodeClient, callback, context);
}

void PlenvarClient::SetCallbackFunctionVT(VTCallbackPtr callback, void* context) {
    SetCallback<protocol::RecordType::VT>(*mNetworkNodeClient, callback, context);
}

void PlenvarClient::SetRecordCallback(RecordCallbackPtr callback, void* context) {
    ClientGuard guard(mNetworkNodeClient->CommandLock());
    // A single callback set for all record types, swapped under the lock like the per-type
    // callbacks.
    mNetworkNodeClient->Streams().SetRecordCallback(callback, context);
}

void PlenvarClient::SetStreamEventCallback(StreamEventCallbackPtr callback, void* context) {
    // Takes no command lock, unlike the record callbacks above.
    mNetworkNodeClient->Recovery().SetEventCallback(callback, context);
}

int PlenvarClient::GetStreamState(const wchar_t* typeName) {
    ClientGuard guard(mNetworkNodeClient->CommandLock());
    // A null type name gives -1 without a Report, so the last reason stays as it was.
    return typeName != nullptr ? mNetworkNodeClient->GetStreamState(typeName) : -1;
}

// These three calls take no command lock, so they never wait for a command that another thread is
// running.
void PlenvarClient::SetStreamRecovery(bool on) { mNetworkNodeClient->Recovery().SetEnabled(on); }

void PlenvarClient::SetDataPortsFromSystem(bool on) { mNetworkNodeClient->SetDataPortsFromSystem(on); }

// No lock here, so the call can go through while another thread holds the command lock.
void PlenvarClient::Interrupt() { mNetworkNodeClient->Interrupt(); }

bool PlenvarClient::SetLogFileName(const wchar_t* fileName) {
    NetworkNodeClient& node = *mNetworkNodeClient;
    // Takes no command lock. A non-zero result from OpenLog is treated as failure.
    if (fileName == nullptr) {
        return node.Report(NullArgument(L"fileName"));
    }
    if (node.LogFile().OpenLog(fileName) != 0) {
        return node.Report(Outcome::Failure(ReasonCode::Failed, L"cannot open the log file " +
                                                                    QuoteForReason(fileName) + L" for writing"));
    }
    return node.Report({});
}

bool PlenvarClient::SetReplyTimeout(int milliseconds) {
    NetworkNodeClient& node = *mNetworkNodeClient;
    ClientGuard guard(node.CommandLock());
    // Only negative values are rejected, so 0 is passed on as a zero time-out.
    if (milliseconds < 0) {
        return node.Report(Outcome::Failure(ReasonCode::BadArgument,
                                            L"the reply time-out " + std::to_wstring(milliseconds) + L" is negative"));
    }
    node.SetReplyTimeout(std::chrono::milliseconds(milliseconds));
    return node.Report({});
}

// --- Reasons ------------------------------------------------------------------

ReasonCode PlenvarClient::GetLastReasonCode() { return mNetworkNodeClient->LastReason().Code(); }

void PlenvarClient::GetLastReasonInternal(wchar_t*& text) {
    // Any array the caller passes back is released first, so the caller hands in either null or
    // the array from the last call.
    ReleaseArray(text);
    text = NewText(mNetworkNodeClient->LastReason().Text());
}

// --- Texts and lists ------------------------------------------------------------

void PlenvarClient::FreeArray(void* array) { ReleaseArray(array); }

void PlenvarClient::GetServerPCNameInternal(wchar_t*& text) {
    ReleaseArray(text);
    text = NewText(mNetworkNodeClient->GetServerPCName());
}

void PlenvarClient::GetServerIPAddressInternal(wchar_t*& text) {
    ReleaseArray(text);
    text = NewText(mNetworkNodeClient->GetServerIPAddress());
}

void PlenvarClient::GetServerApplicationNameInternal(wchar_t*& text) {
    ReleaseArray(text);
    text = NewText(mNetworkNodeClient->GetServerApplicationName());
}

void PlenvarClient::GetClientVersionStringInternal(wchar_t*& text) {
    ReleaseArray(text);
    // Includes the trailing blank of kClientVersion.
    text = NewText(kClientVersion);
}

bool PlenvarClient::GetZorlentObjectsAndTypesInternal(wchar_t**& objects, wchar_t**& types, int& count) {
    // Arrays still held by the caller are refused with false and no Report, so nothing is
    // overwritten and the last reason is unchanged.
    if (objects != nullptr || types != nullptr) {
        return false;
    }
    NetworkNodeClient& node = *mNetworkNodeClient;
    ClientGuard guard(node.CommandLock());
    std::vector<std::wstring> names;
    std::vector<std::wstring> typeNames;
    Outcome fetched = node.RefreshObjectList(names, typeNames);
    // The two lists must pair up one to one. For example, 3 names and 2 types fail with "3 names
    // but 2 types".
    if (fetched && names.size() != typeNames.size()) {
        fetched = Outcome::Failure(ReasonCode::BadReply, L"the object list is not in its format: " +
                                                             std::to_wstring(names.size()) + L" names but " +
                                                             std::to_wstring(typeNames.size()) + L" types");
    }
    if (!fetched) {
        return node.Report(fetched);
    }
    // The count and both arrays are set only on success, so on failure the caller's values stay as
    // they were.
    count = static_cast<int>(names.size());
    objects = NewTextList(names);
    types = NewTextList(typeNames);
    return node.Report({});
}

// --- Server queries -----------------------------------------------------------------

bool PlenvarClient::SetApplicationName(const wchar_t* name) {
    NetworkNodeClient& node = *mNetworkNodeClient;
    ClientGuard guard(node.CommandLock());
    std::wstring reply;
    // Only the exchange outcome counts, and the reply's contents are not read.
    return node.Report(node.Exchange(L"-SetApplicationName " + Quoted(name), reply));
}

bool PlenvarClient::LogMessageZorlent(const wchar_t* message, int value) {
    NetworkNodeClient& node = *mNetworkNodeClient;
    ClientGuard guard(node.CommandLock());
    std::wstring reply;
    // For example, message "start" with value 5 sends -LogMessage "start" 5.
    return node.Report(node.Exchange(L"-LogMessage " + Quoted(message) + L" " + std::to_wstring(value), reply));
}

// The first and second numbers after the reply code fill first and second.
bool PlenvarClient::GetRingBufferSize(const wchar_t* objectName, int& first, int& second) {
    // The name follows the keyword directly, without a blank.
    return TypedQuery(*mNetworkNodeClient, L"-GetPlenvarDataBufferSize" + Text(objectName), {&first, &second});
}

bool PlenvarClient::GetSamplingFrequency(const wchar_t* objectName, int& frequency) {
    return TypedQuery(*mNetworkNodeClient, L"-GetSamplingFrequency " + Text(objectName), {&frequency});
}

bool PlenvarClient::GetADRange(const wchar_t* objectName, int& first, int& second) {
    return TypedQuery(*mNetworkNodeClient, L"-GetADRange " + Text(objectName), {&first, &second});
}

bool PlenvarClient::GetFeatureInternal(const wchar_t* objectName, int featureIndex, wchar_t*& featureText) {
    // The caller's old array is freed and cleared before anything is sent, so every failure leaves
    // featureText null.
    ReleaseArray(featureText);
    featureText = nullptr;
    NetworkNodeClient& node = *mNetworkNodeClient;
    ClientGuard guard(node.CommandLock());
    std::wstring reply;
    const std::wstring command = L"-GetWaveformFeature " + Quoted(objectName) + L" " + std::to_wstring(featureIndex);
    Outcome answered = node.Exchange(command, reply);
    if (!answered) {
        return node.Report(answered);
    }
    int code = 0;
    // No numeric outputs are asked for here. The call only checks that the reply can be read
    // before the text is cut out.
    Outcome read = ReadReplyNumbers(reply, code, {});
    if (!read) {
        return node.Report(read.In(L"-GetWaveformFeature"));
    }
    std::wstring feature;
    // For example, the reply "0 peak\n" gives a position of 1 and a start of 2. The newline is
    // found at 6, so the feature is "peak". Without a newline, npos minus start takes the rest of
    // the reply, and a reply of only "0" leaves the feature empty.
    const size_t position = ReadIntegerAt(reply, 0, code);
    if (position > 0 && position < reply.size()) {
        size_t start = position + 1;  // the blank after the code
        feature = reply.substr(start, reply.find(L'\n', start) - start);
    }
    // The refusal is tested after the cut, and a refused reply hands out no text.
    if (code < 0) {
        return node.Report(Outcome::Failure(ReasonCode::Refused, L"refused: the server answered " +
                                                                     QuoteForReason(command) + L" with " +
                                                                     QuoteForReason(reply)));
    }
    featureText = NewText(feature);
    return node.Report({});
}

bool PlenvarClient::GetRingBufferData(const wchar_t* objectName, char* buffer, int bufferSize,
                                      int& bytesCopied) {
    NetworkNodeClient& node = *mNetworkNodeClient;
    ClientGuard guard(node.CommandLock());
    // The outputs are cleared first. A null buffer or a non-positive size gives a capacity of 0,
    // so the whole reply is read past.
    bytesCopied = 0;
    const size_t capacity = buffer != nullptr && bufferSize > 0 ? static_cast<size_t>(bufferSize) : 0;
    if (capacity > 0) {
        std::memset(buffer, 0, capacity);
    }
    const std::wstring command = L"-RequestRingBuffer " + Text(objectName);
    Outcome sent = node.SendMessage(command);
    if (!sent) {
        return node.Report(sent.In(L"-RequestRingBuffer"));
    }
    // Binary data, passed on byte for byte straight into the caller's
    // buffer; what does not fit is read past.
    CallerBuffer target(buffer, capacity);
    int32_t size = 0;
    Outcome received = node.ReceiveRaw(target, size);
    if (!received) {
        // Nothing of a reply that did not arrive whole is handed out.
        std::memset(buffer, 0, target.Copied());
        return node.Report(received.In(L"-RequestRingBuffer"));
    }
    // bytesCopied is set only when the whole reply has arrived.
    bytesCopied = static_cast<int>(target.Copied());
    return node.Report({});
}

bool PlenvarClient::SendCommand(const wchar_t* command, char*& reply, int& replySize) {
    NetworkNodeClient& node = *mNetworkNodeClient;
    ClientGuard guard(node.CommandLock());
    const std::wstring text = Text(command);
    Outcome sent = node.SendMessage(text);
    if (!sent) {
        return node.Report(sent);
    }
    ReplyBody body;
    int32_t size = 0;
    Outcome received = node.ReceiveRaw(body, size);
    // A positive size replaces the caller's array even when the rest of the receive fails. A
    // non-positive size leaves the old array in place.
    if (size > 0) {
        // A valid header arrived: the caller's old array gives way to the
        // body, which moves into the new array chunk by chunk.
        ReleaseArray(reply);
        // When the body holds 0 bytes, NewArray still allocates one byte.
        reply = NewArray<char>(body.Held());
        body.MoveTo(reply);
    }
    if (received) {
        // replySize changes only on success. After a failure it keeps its previous value, even if
        // reply was replaced.
        replySize = size;
    }
    return node.Report(received.In(Keyword(text)));
}

bool PlenvarClient::SendCommandInternal(const wchar_t* command, wchar_t*& reply) {
    // Clearing reply first means a failed send leaves it null.
    ReleaseArray(reply);
    reply = nullptr;
    NetworkNodeClient& node = *mNetworkNodeClient;
    ClientGuard guard(node.CommandLock());
    const std::wstring text = Text(command);
    Outcome sent = node.SendMessage(text);
    if (!sent) {
        return node.Report(sent);
    }
    // Converted straight into the caller's array, with no wide copy between.
    std::unique_ptr<char[]> body;
    size_t length = 0;
    Outcome received = node.RecieveText(body, length);
    if (received) {
        reply = NewLatin1Text(body.get(), length);
    } else {
        // After the send, the caller always gets an array. It is empty when a body came but
        // failed, and "-1" when no body came.
        reply = NewText(body ? L"" : L"-1");  // a body without NUL converts to nothing
    }
    return node.Report(received.In(Keyword(text)));
}

bool PlenvarClient::SendCommandInternal(const wchar_t* command, int& replyCode, wchar_t**& arguments,
                                        int& argumentCount) {
    // The outputs are preset so a missing reply reads as code -1 with 0 arguments. Arrays still
    // held by the caller are refused before any command goes out.
    argumentCount = 0;
    replyCode = -1;
    if (arguments != nullptr) {
        return false;
    }
    NetworkNodeClient& node = *mNetworkNodeClient;
    ClientGuard guard(node.CommandLock());
    const std::wstring text = Text(command);
    Outcome sent = node.SendMessage(text);
    if (!sent) {
        return node.Report(sent);
    }
    int code = -1;
    std::vector<std::wstring> words;
    const Outcome received = node.ReceiveCommandReply(code, words);
    if (received) {
        replyCode = code;
        argumentCount = static_cast<int>(words.size());
        arguments = NewTextList(words);
    }
    // The command went out: the caller tells a missing reply by its code.
    node.Report(received.In(Keyword(text)));
    // Once the command has been sent, true is returned whether or not a reply arrived.
    return true;
}

}  // namespace Plenvar
