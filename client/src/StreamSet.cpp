#include "StreamSet.h"

#include "ReplyText.h"

namespace Plenvar {

namespace {

using protocol::RecordType;

// The order the streams are set up (and stopped) in; servers see it.
constexpr RecordType kSetUpOrder[] = {RecordType::SE,  RecordType::ST, RecordType::TT,
                                      RecordType::CSC, RecordType::VT, RecordType::EV};

}  // namespace

StreamSet::StreamSet(ClientLogFile* logFile)
    : mStreams(logFile, logFile, logFile, logFile, logFile, logFile),
      mByType(std::apply([](auto&... stream) { return decltype(mByType){&stream...}; }, mStreams)) {}

NodeConnectionClient* StreamSet::ForType(const std::wstring& typeName) {
    const protocol::RecordTypeInfo* info = protocol::FindByTypeName(std::wstring_view(typeName));
    return info != nullptr ? mByType[static_cast<size_t>(info->type)] : nullptr;
}

int StreamSet::SetUp(MessageConnection& messages) {
    ClientLogFile& log = messages.LogFile();
    for (RecordType type : kSetUpOrder) {
        const bool portGiven =
            SetUpStream(messages, *mByType[static_cast<size_t>(type)], protocol::Info(type).wideTypeName);
        if (!portGiven) {
            log.WriteEntry(ClientLogFile::ERROR,
                           L"NetworkNodeClient::InitializeConnectionNodes() - call to get next port number "
                           L"failed, unable to initialize server streams.");
        }
        // The replies to "-CreateStream" are not examined, so a connection
        // lost on the way shows only here. Its shutdown did not stop the
        // streams (they were not set up yet), so that is done now.
        if (!messages.IsConnected()) {
            StopAll();
            log.WriteEntry(ClientLogFile::ERROR,
                           L"NetworkNodeClient::InitializeConnectionNodes() - the message connection was lost, "
                           L"unable to initialize server streams.");
            return -1;
        }
        if (!portGiven) {
            return -1;
        }
    }
    mInitialized = true;
    return 0;
}

bool StreamSet::SetUpStream(MessageConnection& messages, NodeConnectionClient& stream, const wchar_t* typeName) {
    std::wstring reply;
    messages.SendMessage(std::wstring(L"-GetNextAvailablePortNumber"));
    messages.RecieveMessage(reply);
    int status = -1;
    int port = 0;
    const size_t taken = ReadIntegerAt(reply, 0, status);
    if (taken == 0 || ReadIntegerAt(reply, taken, port) == 0 || status != 0) {
        return false;
    }
    // A stream that cannot listen is still announced; its own log lines say why.
    stream.InitServerStream(port, messages.ServerAddress());
    messages.SendMessage(L"-CreateStream " + messages.GetLocalIPAddress() + L" " + std::to_wstring(port) + L" " +
                         typeName);
    messages.RecieveMessage(reply);
    return true;
}

void StreamSet::StopAll() {
    for (RecordType type : kSetUpOrder) {
        mByType[static_cast<size_t>(type)]->CloseServerStream();
    }
}

bool StreamSet::AnyEnded() const {
    for (const NodeConnectionClient* stream : mByType) {
        if (stream->StreamEnded()) {
            return true;
        }
    }
    return false;
}

void StreamSet::UpdateObjectNames(const std::vector<std::wstring>& names, const std::vector<std::wstring>& types) {
    for (RecordType type : kSetUpOrder) {
        mByType[static_cast<size_t>(type)]->UpdateObjectNames(names, types);
    }
}

}  // namespace Plenvar
