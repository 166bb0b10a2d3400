#pragma once
// The client library's connection to an acquisition server (or a router):
// the message connection it is (MessageConnection), the six data streams
// (StreamSet) and the cached object list (ObjectCache), and what needs them
// together: the whole connect, opening and closing objects' streams, and the
// shutdown.
//
// Usage by the facade (which holds the library lock around every call, so
// this class needs no lock of its own):
//   ConnectAndSetUp(name, port, frontPort, deadline)   the whole connect
//   InitializeClient(name, port)            open the message connection
//   SendMessage(L"-Command ...") + RecieveMessage(reply)   one exchange
//   ReceiveCommandReply(code, args)         receive a reply and split it
//   InitializeConnectionNodes()             after connecting: six data streams
//   RefreshObjectList / OpenStream / CloseStream   the object list and streams
//   ShutdownClient()                        close streams and connection
// The stream objects are reached through StreamSE() ... StreamVT(), e.g. to
// set their callbacks.
//
// Failures are reported by results (bool, or 0 / -1) and one log line each in
// LogFile(); nothing throws.
//
// Beyond the letter of the protocol (and MessageConnection's limits) this
// client:
//   - gives up a whole ConnectAndSetUp after SetUpTimeout() (every connect
//     and receive in it ends by then);
//   - takes a data connection only from the server's address;
//   - fails the stream set-up when the message connection is lost during it.

#include "MessageConnection.h"
#include "ObjectCache.h"
#include "StreamSet.h"

#include <string>
#include <vector>

namespace Plenvar {

class NetworkNodeClient : public MessageConnection {
public:
    NetworkNodeClient() = default;
    // Shuts the connection down (as ShutdownClient) and closes the log.
    ~NetworkNodeClient() override;

    // The connect of the facade, all of it within `deadline`: the message
    // connection on serverPort, or (routerFrontPort > 0) first the router's
    // front port for the port to use, falling back to serverPort when the
    // front cannot be reached; then the six data streams. False when any
    // step fails; a failed stream set-up leaves the message connection up.
    bool ConnectAndSetUp(const std::wstring& serverName, int serverPort, int routerFrontPort,
                         Clock::time_point deadline);

    // Closes every cached object's stream on the server, stops the six data
    // streams, then closes the message connection. Refused (WARNING) while
    // not connected. A "-CloseStream" exchange that loses the connection
    // shuts the client down from inside; the outer call then finds the
    // socket already closed and does not close it again.
    bool ShutdownClient();

    // --- Data streams and the object list ---
    // Sets the six data streams up (StreamSet::SetUp): 0 or -1.
    int InitializeConnectionNodes() { return mStreams.SetUp(*this); }
    // Fetches "-GetZorlentObjects" and "-GetZorlentTypes" into the given
    // lists and the caches, and hands the caches to the six streams. The
    // caches may themselves be passed as the lists.
    bool RefreshObjectList(std::vector<std::wstring>& names, std::vector<std::wstring>& types);
    // Counts the object open on its stream and sends "-OpenStream name type"
    // (every time). Looks the name up once more after one refresh when the
    // cache lacks it. False while not connected, for unknown names and types,
    // and when the server refuses.
    bool OpenStream(const std::wstring& objectName);
    // Lowers the object's open count; only when it reaches 0 is
    // "-CloseStream name type" sent. True only when this call closed the
    // object's stream on the server.
    bool CloseStream(const std::wstring& objectName);

    // --- State ---
    bool StreamsInitialized() const { return mStreams.Initialized(); }
    // True when the streams are set up and one of them has lost its data
    // connection: that record type no longer arrives.
    bool DataStreamEnded() const { return mStreams.Initialized() && mStreams.AnyEnded(); }
    const std::vector<std::wstring>& ObjectNames() const { return mObjects.Names(); }
    const std::vector<std::wstring>& ObjectTypes() const { return mObjects.Types(); }
    template <protocol::RecordType Type>
    TypedNodeConnectionClient<Type>& Stream() {
        return mStreams.Get<Type>();
    }
    NodeConnectionClientSE& StreamSE() { return mStreams.Get<protocol::RecordType::SE>(); }
    NodeConnectionClientST& StreamST() { return mStreams.Get<protocol::RecordType::ST>(); }
    NodeConnectionClientTT& StreamTT() { return mStreams.Get<protocol::RecordType::TT>(); }
    NodeConnectionClientCSC& StreamCSC() { return mStreams.Get<protocol::RecordType::CSC>(); }
    NodeConnectionClientVT& StreamVT() { return mStreams.Get<protocol::RecordType::VT>(); }
    NodeConnectionClientEV& StreamEV() { return mStreams.Get<protocol::RecordType::EV>(); }

protected:
    void ConnectionLost() override { ShutdownClient(); }

private:
    bool OpenMessageConnection(const std::wstring& serverName, int serverPort, int routerFrontPort);
    bool TakeHandedOutPort(int& port);
    void CloseAllStreams();
    // The object's position in the refreshed list and the stream of its
    // type; false (logged) when there is none.
    bool FindForOpen(const std::wstring& objectName, int& index);
    NodeConnectionClient* StreamOf(int index, const std::wstring& op, std::wstring& typeName);

    StreamSet mStreams{&mLogFile};
    ObjectCache mObjects;
};

}  // namespace Plenvar
