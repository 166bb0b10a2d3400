#pragma once
// PlenvarClient2: connect to an acquisition server (or a router), list its
// objects, open the ones you want, and receive their records through
// callbacks; send text commands and typed queries.
//
// Texts and lists leave the library as arrays that it allocates; the inline
// wrappers below copy them into standard strings and hand them back with
// FreeArray, so no standard-library object crosses the library boundary
// (GetClientVersionString's wrapper included).

#include "Plenvar/PlenvarExport.h"
#include "Plenvar/PlenvarRecords.h"

#include <string>
#include <vector>


namespace Plenvar {

class NetworkNodeClient;

// Why the calling thread's last call on a client failed
// (PlenvarClient::GetLastReasonCode); the text (GetLastReason) says what,
// where and why in words.
enum class ReasonCode : int32_t {
    None = 0,           // the call succeeded
    BadArgument = 1,    // a null or unusable argument
    NotConnected = 2,   // no connection to a server (never made, or closed)
    ConnectFailed = 3,  // the server could not be reached (lookup, refusal, time-out)
    UnknownObject = 4,  // the server lists no object of that name
    Refused = 5,        // the server answered no
    LinkLost = 6,       // the connection broke (closed by the server, a socket error)
    TimedOut = 7,       // no reply, or a command not taken, within the reply deadline
    BadReply = 8,       // a reply that is not what the command expects (format)
    TooLarge = 9,       // a reply above the size the library takes
    StreamFailed = 10,  // no data stream could be set up
    NoMemory = 11,
    Failed = 12,        // anything else (a file not opened, already connected, ...)
};

// What happened to a data stream (SetStreamEventCallback) and the state of
// one (GetStreamState).
enum StreamEvent : int { StreamEventLost = 1, StreamEventRestored = 2 };
enum StreamState : int { StreamStateUp = 0, StreamStateLost = 1, StreamStateNone = 2 };

// typeName: the stream's object type name ("CscAcqEnt", ...); event: a
// StreamEvent; reason: why, as far as the library or the server can tell
// (empty for a restored stream).
typedef void (*StreamEventCallbackPtr)(void* context, const wchar_t* typeName, int event, const wchar_t* reason);

class PLENVAR_API PlenvarClient {
public:
    PlenvarClient();
    virtual ~PlenvarClient();
    // One client owns one connection and its threads: it is neither copied
    // nor moved (keep a pointer, or use GetNewPlenvarClient).
    PlenvarClient(const PlenvarClient&) = delete;
    PlenvarClient& operator=(const PlenvarClient&) = delete;
    PlenvarClient(PlenvarClient&&) = delete;
    PlenvarClient& operator=(PlenvarClient&&) = delete;

    // serverName: computer name or dotted address. throughRouter: connect to
    // a router's front port (falling back to the server's port when nothing
    // answers there); false connects to the acquisition server directly.
    bool ConnectToServer(const wchar_t* serverName, bool throughRouter);
    bool DisconnectFromServer();
    bool AreWeConnected();
    bool OpenStream(const wchar_t* objectName);
    bool CloseStream(const wchar_t* objectName);

    void SetCallbackFunctionSE(SECallbackPtr callback, void* context);
    void SetCallbackFunctionST(STCallbackPtr callback, void* context);
    void SetCallbackFunctionTT(TTCallbackPtr callback, void* context);
    void SetCallbackFunctionCSC(CSCCallbackPtr callback, void* context);
    void SetCallbackFunctionEV(EVCallbackPtr callback, void* context);
    void SetCallbackFunctionVT(VTCallbackPtr callback, void* context);

    // The one record path every type comes through: the six setters above
    // are adapters over it (one record per call each). Called on the
    // library's receiving thread of the record type with runs of
    // consecutive records of one object (see RecordCallbackPtr); records
    // and name are valid during the call only. A null callback switches it
    // off; the context is passed as given.
    using RecordCallbackPtr = Plenvar::RecordCallbackPtr;
    void SetRecordCallback(RecordCallbackPtr callback, void* context);

    // --- Data streams ---
    // Called when a data stream is lost while the client is connected (the
    // server closed it, it never came up after the connect, the whole link
    // broke) and when it has been restored, on a thread of the library's own
    // (never a receiving thread), one event at a time; the callback may call
    // the client but must not delete it. A null callback switches events off.
    using StreamEventCallbackPtr = Plenvar::StreamEventCallbackPtr;
    void SetStreamEventCallback(StreamEventCallbackPtr callback, void* context);
    // StreamStateUp, StreamStateLost, or StreamStateNone (not connected, or
    // the streams are not set up); -1 for a name that is no object type.
    int GetStreamState(const wchar_t* typeName);
    // On by default: a lost stream is set up again (at most once a second)
    // and the open objects of its type opened again, until the client
    // disconnects. Off: a lost stream stays lost until the next connect.
    void SetStreamRecovery(bool on);
    // Off by default: each data stream listens on the port the server hands
    // out. On: on a port the system picks from its ephemeral range, which
    // "-CreateStream" announces; for a client that shares its host with a
    // server handing out ports of the same numbering (a router's upstream
    // client). Applies from the next set-up of a stream.
    void SetDataPortsFromSystem(bool on);
    // For a program that is stopping, from any thread: a connect or a wait
    // for a reply in progress on another thread ends at once, and every
    // later one fails at once. DisconnectFromServer still closes what is
    // open.
    void Interrupt();

    // --- Why the last call failed ---
    // Of the calling thread's last call on this client that reports a result
    // (connect, open, close, queries, commands, ...): ReasonCode::None and an
    // empty text when it succeeded.
    ReasonCode GetLastReasonCode();
    std::wstring GetLastReason() { return TakeText(&PlenvarClient::GetLastReasonInternal); }

    bool SetLogFileName(const wchar_t* fileName);
    // How long a reply may take to arrive whole, and a command to be taken by
    // the server, before the connection is given up (10000 ms by default; 0:
    // no limit). False for a negative value.
    bool SetReplyTimeout(int milliseconds);

    // Server queries.
    bool SetApplicationName(const wchar_t* name);
    bool SendCommand(const wchar_t* command, char*& reply, int& replySize);
    bool GetRingBufferSize(const wchar_t* objectName, int& first, int& second);
    bool GetRingBufferData(const wchar_t* objectName, char* buffer, int bufferSize, int& bytesCopied);
    bool GetSamplingFrequency(const wchar_t* objectName, int& frequency);
    bool GetADRange(const wchar_t* objectName, int& first, int& second);
    bool LogMessageZorlent(const wchar_t* message, int value);

    // Releases an array the library handed out (texts, lists, raw replies).
    void FreeArray(void* array);

    // Header-side wrappers, compiled into the caller.
    std::wstring GetServerPCName() { return TakeText(&PlenvarClient::GetServerPCNameInternal); }
    std::wstring GetServerIPAddress() { return TakeText(&PlenvarClient::GetServerIPAddressInternal); }
    std::wstring GetServerApplicationName() {
        return TakeText(&PlenvarClient::GetServerApplicationNameInternal);
    }
    std::wstring GetClientVersionString() {
        return TakeText(&PlenvarClient::GetClientVersionStringInternal);
    }

    bool SendCommand(const wchar_t* command, std::wstring& reply) {
        reply.clear();
        wchar_t* text = nullptr;
        if (!SendCommandInternal(command, text)) {
            FreeArray(text);  // a failed receive still hands back "-1"
            return false;
        }
        if (text != nullptr) {
            reply = text;
        }
        FreeArray(text);
        return true;
    }

    bool GetZorlentObjectsAndTypes(std::vector<std::wstring>& objects, std::vector<std::wstring>& types) {
        objects.clear();
        types.clear();
        wchar_t** objectArray = nullptr;
        wchar_t** typeArray = nullptr;
        int count = -1;
        if (!GetZorlentObjectsAndTypesInternal(objectArray, typeArray, count)) {
            return false;
        }
        for (int i = 0; i < count; ++i) {
            objects.emplace_back(objectArray[i]);
            types.emplace_back(typeArray[i]);
            FreeArray(objectArray[i]);
            FreeArray(typeArray[i]);
        }
        FreeArray(objectArray);
        FreeArray(typeArray);
        return true;
    }

    bool GetFeature(const wchar_t* objectName, int featureIndex, std::wstring& feature) {
        feature.clear();
        wchar_t* text = nullptr;
        if (!GetFeatureInternal(objectName, featureIndex, text)) {
            return false;
        }
        if (text != nullptr) {
            feature = text;
        }
        FreeArray(text);
        return true;
    }

    bool SendCommand(const wchar_t* command, int& replyCode, std::vector<std::wstring>& arguments) {
        arguments.clear();
        wchar_t** array = nullptr;
        int count = 0;
        bool sent = SendCommandInternal(command, replyCode, array, count);
        for (int i = 0; i < count; ++i) {
            arguments.emplace_back(array[i]);
            FreeArray(array[i]);
        }
        FreeArray(array);
        return sent;
    }

private:
    void GetServerPCNameInternal(wchar_t*& text);
    void GetServerIPAddressInternal(wchar_t*& text);
    void GetServerApplicationNameInternal(wchar_t*& text);
    void GetClientVersionStringInternal(wchar_t*& text);
    void GetLastReasonInternal(wchar_t*& text);
    bool GetZorlentObjectsAndTypesInternal(wchar_t**& objects, wchar_t**& types, int& count);
    bool SendCommandInternal(const wchar_t* command, wchar_t*& reply);
    bool SendCommandInternal(const wchar_t* command, int& replyCode, wchar_t**& arguments,
                             int& argumentCount);
    bool GetFeatureInternal(const wchar_t* objectName, int featureIndex, wchar_t*& featureText);

    std::wstring TakeText(void (PlenvarClient::*getter)(wchar_t*&)) {
        wchar_t* text = nullptr;
        (this->*getter)(text);
        std::wstring result = text != nullptr ? std::wstring(text) : std::wstring();
        FreeArray(text);
        return result;
    }

    // For the library's C interface: whether the message connection is up,
    // without an exchange with the server.
    friend bool LinkIsUp(PlenvarClient& client);

    NetworkNodeClient* mNetworkNodeClient;
};

PLENVAR_API PlenvarClient* GetNewPlenvarClient();
PLENVAR_API void DeletePlenvarClient(PlenvarClient* client);

}  // namespace Plenvar
