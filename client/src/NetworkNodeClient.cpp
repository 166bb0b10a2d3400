#include "NetworkNodeClient.h"

#include "ReplyText.h"

namespace Plenvar {

NetworkNodeClient::~NetworkNodeClient() {
    ShutdownClient();
    mLogFile.CloseLog();
}

bool NetworkNodeClient::ShutdownClient() {
    const std::wstring op = L"NetworkNodeClient::ShutdownClient() - ";
    mLogFile.WriteEntry(ClientLogFile::NOTICE, op + L"Attempting to Shutdown Message Client");
    if (!IsConnected()) {
        mLogFile.WriteEntry(ClientLogFile::WARNING,
                            op + L"Unable to Close Message Client, Client has not yet been initialized");
        return false;
    }
    if (mStreams.Initialized()) {
        CloseAllStreams();
        if (!IsConnected()) {
            // A "-CloseStream" exchange lost the connection and a nested
            // shutdown has already closed the socket.
            return true;
        }
    }
    mStreams.ForgetSetUp();
    return CloseConnection();
}

void NetworkNodeClient::CloseAllStreams() {
    // A copy: a nested shutdown may run while the names are walked.
    const std::vector<std::wstring> names = mObjects.Names();
    for (const std::wstring& name : names) {
        CloseStream(name);
    }
    mStreams.StopAll();
}

bool NetworkNodeClient::ConnectAndSetUp(const std::wstring& serverName, int serverPort, int routerFrontPort,
                                        Clock::time_point deadline) {
    DeadlineScope scope(*this, deadline);
    if (OpenMessageConnection(serverName, serverPort, routerFrontPort) && InitializeConnectionNodes() == 0) {
        return true;
    }
    if (Clock::now() >= deadline) {
        mLogFile.WriteEntry(ClientLogFile::ERROR,
                            L"NetworkNodeClient::ConnectAndSetUp() - Error, the connection to " +
                                ClientLogFile::Excerpt(serverName) + L" was not set up in time, giving up.");
    }
    return false;
}

bool NetworkNodeClient::OpenMessageConnection(const std::wstring& serverName, int serverPort, int routerFrontPort) {
    if (routerFrontPort <= 0 || !InitializeClient(serverName, routerFrontPort)) {
        return InitializeClient(serverName, serverPort);
    }
    int port = 0;
    return TakeHandedOutPort(port) && InitializeClient(serverName, port);
}

// The router's front port only hands out the port to use: ask for it, then
// leave the front.
bool NetworkNodeClient::TakeHandedOutPort(int& port) {
    std::wstring reply;
    SendMessage(std::wstring(L"-GetNextAvailablePortNumber"));
    RecieveMessage(reply);
    // As a wide stream reads them: a number out of range is its nearest limit.
    int code = 0;
    const size_t taken = ReadIntegerAt(reply, 0, code, true);
    if (taken > 0) {
        ReadIntegerAt(reply, taken, port, true);
    }
    if (code != 0) {
        ShutdownClient();
        return false;
    }
    return ShutdownClient();
}

bool NetworkNodeClient::RefreshObjectList(std::vector<std::wstring>& names, std::vector<std::wstring>& types) {
    if (!mObjects.Refresh(*this, names, types)) {
        return false;
    }
    mStreams.UpdateObjectNames(mObjects.Names(), mObjects.Types());
    return true;
}

// The stream of the type of the object at `index`; null (logged, `op` first)
// when the index is outside the list or the type is unknown.
NodeConnectionClient* NetworkNodeClient::StreamOf(int index, const std::wstring& op, std::wstring& typeName) {
    if (index < 0 || static_cast<size_t>(index) >= mObjects.Types().size()) {
        mLogFile.WriteEntry(ClientLogFile::ERROR, op + L"found object index was outside the range of available "
                                                       L"objects. objectIndex: " +
                                                       std::to_wstring(index));
        return nullptr;
    }
    typeName = mObjects.Types()[static_cast<size_t>(index)];
    NodeConnectionClient* stream = mStreams.ForType(typeName);
    if (stream == nullptr) {
        mLogFile.WriteEntry(ClientLogFile::ERROR,
                            op + L"invalid parameter, unrecognized data type.  dataType: " +
                                ClientLogFile::Excerpt(typeName));
    }
    return stream;
}

bool NetworkNodeClient::FindForOpen(const std::wstring& objectName, int& index) {
    const std::wstring op = L"NetworkNodeClient::OpenStream() - Error, ";
    index = mObjects.Find(objectName);
    if (index >= 0) {
        return true;
    }
    if (!RefreshObjectList(mObjects.Names(), mObjects.Types())) {
        mLogFile.WriteEntry(ClientLogFile::ERROR, op + L"invalid parameter, failed to refresh object list. "
                                                       L"The object " +
                                                       ClientLogFile::Excerpt(objectName) +
                                                       L" was not in the cached list.");
        return false;
    }
    index = mObjects.Find(objectName);
    if (index < 0) {
        mLogFile.WriteEntry(ClientLogFile::ERROR, op + L"invalid parameter, unrecognized object name and "
                                                       L"data type pairing.  objectName: " +
                                                       ClientLogFile::Excerpt(objectName));
        return false;
    }
    return true;
}

bool NetworkNodeClient::OpenStream(const std::wstring& objectName) {
    const std::wstring op = L"NetworkNodeClient::OpenStream() - Error, ";
    int index = -1;
    std::wstring typeName;
    if (!IsConnected() || !FindForOpen(objectName, index)) {
        return false;
    }
    NodeConnectionClient* stream = StreamOf(index, op, typeName);
    if (stream == nullptr) {
        return false;
    }
    stream->AddStreamObject(objectName);
    std::wstring reply;
    SendMessage(L"-OpenStream " + objectName + L" " + typeName);
    RecieveMessage(reply);
    if (AcceptedReply(reply)) {
        return true;
    }
    if (RefreshObjectList(mObjects.Names(), mObjects.Types())) {
        mLogFile.WriteEntry(ClientLogFile::ERROR, op + L"failed to open stream for " +
                                                       ClientLogFile::Excerpt(objectName) +
                                                       L". Either the object no longer exists or an error has "
                                                       L"occurred");
    } else {
        mLogFile.WriteEntry(ClientLogFile::ERROR, op + L"invalid parameter, failed to refresh object list. "
                                                       L"Failed to open stream for " +
                                                       ClientLogFile::Excerpt(objectName) +
                                                       L". Either the object no longer exists or an error has "
                                                       L"occurred");
    }
    return false;
}

bool NetworkNodeClient::CloseStream(const std::wstring& objectName) {
    std::wstring typeName;
    NodeConnectionClient* stream =
        StreamOf(mObjects.Find(objectName), L"NetworkNodeClient::CloseStream() - Error, ", typeName);
    if (stream == nullptr || !stream->RemoveStreamObject(objectName)) {
        return false;
    }
    std::wstring reply;
    SendMessage(L"-CloseStream " + objectName + L" " + typeName);
    RecieveMessage(reply);
    if (AcceptedReply(reply)) {
        return true;
    }
    mLogFile.WriteEntry(ClientLogFile::ERROR, L"NetworkNodeClient::Close() - Error, failed to close stream for " +
                                                  ClientLogFile::Excerpt(objectName) +
                                                  L". Either the object no longer exists or an error has occurred.");
    return false;
}

}  // namespace Plenvar
