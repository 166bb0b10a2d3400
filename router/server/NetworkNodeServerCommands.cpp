// The commands a message server answers itself, and the forwarding of all
// others to the acquisition server.

#include "CommandText.h"
#include "NetworkNodeServer.h"
#include "PlenvarServerLogFile.h"
#include "platform/Latin1.h"
#include "protocol/RecordTypes.h"

#include <climits>

namespace router {

using LogFile = PlenvarServerLogFile;

namespace {
const char kRingBufferRefused[] = "Error receiving message from zorlent, unable to grant request";
}  // namespace

bool NetworkNodeServer::ProcessStreamCommand(const std::string& message, std::string& reply) {
    const std::string command = CommandKeyword(message);
    if (IsCommand(command, "-CreateStream")) {
        ProcessCreateStream(message, reply);
    } else if (IsCommand(command, "-OpenStream")) {
        ProcessOpenStream(message, reply);
    } else if (IsCommand(command, "-CloseStream")) {
        ProcessCloseStream(message, reply);
    } else {
        return false;
    }
    return true;
}

void NetworkNodeServer::ProcessCreateStream(const std::string& message, std::string& reply) {
    Log(LogFile::NOTICE, " - Processing CreateStream Command, Message: " + message);
    // After the keyword, token 1 is the host, token 2 the port and token 3 the data type name. For
    // example "-CreateStream host1 6000 Foo" gives host "host1", port 6000 and type "Foo".
    const std::string host = TokenAt(message, 1);
    const int32_t port = LeadingInteger(TokenAt(message, 2));
    const std::string typeName = TokenAt(message, 3);
    // Only this message thread adds streams, so the check still holds once
    // the connection is made.
    if (mStreams.HasType(typeName)) {
        Log(LogFile::ERROR, " - Unable to Create Stream, A Stream already exists for Data Type " + typeName);
        reply = "-1 Unable to process CreateStream command, a stream already exists with the requested data type";
        return;
    }
    // The client host is recorded before the type is checked, so it is kept even when the request
    // is then refused for an unknown data type.
    mTexts.SetClientHost(host);
    if (protocol::FindByTypeName(typeName) == nullptr) {
        Log(LogFile::ERROR, " - Unable to Create Stream, " + typeName + " is not a data type");
        reply = "-1 Unable to process CreateStream command, the requested data type does not exist";
        return;
    }
    // Connecting (bounded by the connect time-out) holds no lock the relay
    // or other clients need.
    auto stream = std::make_unique<NodeConnectionServer>(mOptions, mSendBudget);
    // The new stream gets this server's log prefix and the client's connecting address; that
    // address is what AddressRefused is tested against just below.
    stream->SetLogPrefix(GetLogPrefix());
    stream->SetClientAddress(ClientAddress());
    stream->InitializeClientStream(port, host, typeName);
    // On refusal the unique_ptr goes out of scope, so nothing is added to the list and no log line
    // is written for it.
    if (stream->AddressRefused()) {
        reply = "-1 Unable to process CreateStream command, the host is not the address the client connects from";
        return;
    }
    // Ownership passes to the stream list here, only after the address check; the unique_ptr is
    // empty from now on.
    mStreams.Add(std::move(stream));
    Log(LogFile::NOTICE, " - Attempt to process CreateStream command was successful");
    reply = "0 Attempt to process CreateStream command was successful";
}

void NetworkNodeServer::ProcessOpenStream(const std::string& message, std::string& reply) {
    ChangeObject(message, reply, true);
}

void NetworkNodeServer::ProcessCloseStream(const std::string& message, std::string& reply) {
    ChangeObject(message, reply, false);
}

// Shared body of OpenStream and CloseStream. The stream list records this client's change, and
// only a change the list reports as made is passed on to the upstream.
void NetworkNodeServer::ChangeObject(const std::string& message, std::string& reply, bool open) {
    const std::string verb = open ? "OpenStream" : "CloseStream";
    Log(LogFile::NOTICE, " - Processing " + verb + " Command, Message: " + message);
    // Token 1 is the object name with its outer quotes stripped, and token 2 the type name. For
    // example "-OpenStream \"ObjA\" Foo" gives "ObjA" and "Foo".
    const std::string objectName = StripOuterQuotes(TokenAt(message, 1));
    const std::string typeName = TokenAt(message, 2);
    // Over-long names are refused before the list is touched. They get the same reply text as a
    // missing stream, so the client sees one failure reply for both cases.
    if (objectName.size() > mOptions.maxNameBytes) {
        Log(LogFile::ERROR, " - Unable to " + verb + ", the object name is longer than " +
                                std::to_string(mOptions.maxNameBytes) + " bytes");
        reply = "-1 Attempt to process " + verb +
                " command failed, a connection does not exist for the requested data type";
        return;
    }
    const StreamList::Change change =
        open ? mStreams.OpenObject(typeName, objectName) : mStreams.CloseObject(typeName, objectName);
    // A close of an object this client does not have open is refused: it
    // must not take the object away from the other clients upstream.
    if (!change.found || (!open && !change.changed)) {
        // Only a missing stream is logged. A close the list found but did not change is refused
        // without a log line.
        if (!change.found) {
            Log(LogFile::ERROR, std::string(open ? " - Unable to Open Stream" : " - Unable to Close Stream") +
                                    ", A Stream does not exist for requested data type " + typeName);
        }
        reply = "-1 Attempt to process " + verb +
                " command failed, a connection does not exist for the requested data type";
        return;
    }
    Log(LogFile::NOTICE, open ? " - Attempt to process OpenStream command was successful"
                              : " - Stream has been Closed Successfully");
    // An open the list finds but does not change still gets this success reply; only changed ones
    // reach the upstream below.
    reply = "0 Attempt to process " + verb + " command was successful";
    // Upstream counts one open per client that has the object open, under
    // the name as this client opened it.
    if (change.changed && mUpstream != nullptr) {
        // The upstream gets the list's upstreamName, widened from Latin-1, rather than the
        // objectName parsed from this message.
        const std::wstring wideName = platform::Latin1ToWide(change.upstreamName);
        open ? mUpstream->OpenStream(wideName) : mUpstream->CloseStream(wideName);
    }
}

void NetworkNodeServer::CloseUpstreamObjects() {
    // The open names are read before the upstream check, so the list call happens whether or not
    // there is an upstream. Each name is then closed upstream once.
    const std::vector<std::string> names = mStreams.OpenObjects();
    if (mUpstream == nullptr) {
        return;
    }
    for (const std::string& name : names) {
        mUpstream->CloseStream(platform::Latin1ToWide(name));
    }
}

// The server answers the computer name, application name and ring-buffer commands itself and
// forwards all others. For -GetZorlentObjects it first asks the upstream to refresh its object
// lists, then forwards.
void NetworkNodeServer::ProcessInternalMessage(const std::string& message) {
    const std::string command = CommandKeyword(message);
    if (EqualsIgnoreCase(command, "-GetZorlentObjects")) {
        if (mUpstream != nullptr) {
            mUpstream->RefreshObjectLists();
        }
        ForwardToUpstream(message);
    } else if (EqualsIgnoreCase(command, "-SetApplicationName")) {
        SetApplicationNameFrom(message);
    } else if (EqualsIgnoreCase(command, "-SetComputerName")) {
        // Token 1 alone is stored as the computer name, and the reply is a bare "0".
        mTexts.SetComputerName(TokenAt(message, 1));
        SendReply("0");
    } else if (EqualsIgnoreCase(command, "-RequestRingBuffer")) {
        SendRingBufferReply(message);
    } else {
        ForwardToUpstream(message);
    }
}

// The name is everything after the first blank, spaces included: "-SetApplicationName My App"
// stores "My App". With no blank, no name is stored and the client gets two replies, the thank-you
// text and then "0".
void NetworkNodeServer::SetApplicationNameFrom(const std::string& message) {
    const size_t blank = message.find(' ');
    if (blank == std::string::npos) {
        SendReply("Application Name Received, Thank you");
        SendReply("0");
        return;
    }
    mTexts.SetApplicationName(message.substr(blank + 1));
    SendReply("0");
}

// With no upstream, or when the send fails, an empty reply still goes back, so the client gets one
// answer for its command. The wide reply is narrowed lossily to Latin-1.
void NetworkNodeServer::ForwardToUpstream(const std::string& message) {
    std::wstring reply;
    if (mUpstream == nullptr || !mUpstream->SendCommandText(platform::Latin1ToWide(message), reply)) {
        reply.clear();
    }
    SendReply(platform::WideToLatin1Lossy(reply));
}

// Ring-buffer bytes go back raw through SendMessageBuffer, not as text. The size check keeps the
// cast to int32_t from overflowing, and an empty answer counts as a refusal.
void NetworkNodeServer::SendRingBufferReply(const std::string& message) {
    std::vector<char> bytes;
    if (mUpstream != nullptr && mUpstream->SendCommandRaw(platform::Latin1ToWide(message), bytes) &&
        !bytes.empty() && bytes.size() <= static_cast<size_t>(INT32_MAX)) {
        SendMessageBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
        return;
    }
    SendReply(kRingBufferRefused);
}

}  // namespace router
