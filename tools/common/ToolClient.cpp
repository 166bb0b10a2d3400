/*
 * Wraps one library client for a tool's lifetime. Create comes first, then Connect and
 * FetchObjects, which caches the object and type lists that Resolve checks names against. Open
 * records each opened name in mOpened; ConnectAgain reopens that list after a lost link, and
 * CloseAndDisconnect closes it, also from the destructor. Each failure prints one line prefixed by
 * the program name, with the library's last reason.
 */
#include "ToolClient.h"

#include "ToolText.h"

#include <algorithm>

namespace tools {

namespace {

constexpr auto kLinkCheckInterval = std::chrono::seconds(2);

}  // namespace

ToolClient::ToolClient(std::string program, std::FILE* err) : mProgram(std::move(program)), mErr(err) {}

ToolClient::~ToolClient() { CloseAndDisconnect(); }

bool ToolClient::Create(const std::string& logFile) {
    // The factory's client is owned here and freed through DeletePlenvarClient by the deleter.
    mClient.reset(Plenvar::GetNewPlenvarClient());
    if (!mClient) {
        std::fprintf(mErr, "%s: cannot create a client\n", mProgram.c_str());
        return false;
    }
    // A log file that cannot be set is only a warning; the client stays usable.
    if (!logFile.empty() && !mClient->SetLogFileName(Widen(logFile).c_str())) {
        std::fprintf(mErr, "%s: cannot write the log file %s (going on without it)\n", mProgram.c_str(),
                     logFile.c_str());
    }
    return true;
}

bool ToolClient::Connect(const std::string& host, bool router) {
    mHost = host;
    if (mClient->ConnectToServer(Widen(host).c_str(), router)) {
        // How the server (or a router's window) names this client.
        mClient->SetApplicationName(Widen(mProgram).c_str());
        // Starts the link-check clock at connect time, so the first real LinkUp check waits a full
        // interval.
        mLastLinkCheck = std::chrono::steady_clock::now();
        return true;
    }
    std::fprintf(mErr, "%s: cannot connect to %s %s: %s\n", mProgram.c_str(), host.c_str(),
                 router ? "(through a router on port 26200, nor directly on port 26100)"
                        : "(acquisition server on port 26100)",
                 Reason().c_str());
    return false;
}

bool ToolClient::FetchObjects() {
    if (mClient->GetZorlentObjectsAndTypes(mObjects, mTypes)) {
        return true;
    }
    std::fprintf(mErr, "%s: %s did not give its object list: %s\n", mProgram.c_str(), mHost.c_str(),
                 Reason().c_str());
    return false;
}

bool ToolClient::Resolve(const ClientOptions& options, std::vector<std::wstring>& wanted) {
    wanted.clear();
    if (options.openAll) {
        wanted = mObjects;
    } else {
        for (const auto& name : options.open) {
            wanted.push_back(Widen(name));
        }
    }
    // A single unknown name fails the whole call before anything is opened.
    for (const auto& name : wanted) {
        if (std::find(mObjects.begin(), mObjects.end(), name) == mObjects.end()) {
            std::fprintf(mErr, "%s: %s has no object named %s (--list shows them)\n", mProgram.c_str(),
                         mHost.c_str(), Narrow(name).c_str());
            return false;
        }
    }
    return true;
}

bool ToolClient::Open(const std::vector<std::wstring>& wanted) {
    for (const auto& name : wanted) {
        // Skips names already open, so a name repeated in --open, or a second Open call, opens it
        // once.
        if (std::find(mOpened.begin(), mOpened.end(), name) != mOpened.end()) {
            continue;
        }
        if (!OpenOnce(name)) {
            return false;
        }
        mOpened.push_back(name);
    }
    return true;
}

bool ToolClient::OpenOnce(const std::wstring& name) {
    if (mClient->OpenStream(name.c_str())) {
        return true;
    }
    std::fprintf(mErr, "%s: %s refused to open %s: %s\n", mProgram.c_str(), mHost.c_str(), Narrow(name).c_str(),
                 Reason().c_str());
    return false;
}

ToolClient::Reconnect ToolClient::ConnectAgain(bool router) {
    // Drops the old link first; failing to connect or to fetch the list is treated as temporary.
    mClient->DisconnectFromServer();
    std::vector<std::wstring> objects;
    std::vector<std::wstring> types;
    if (!mClient->ConnectToServer(Widen(mHost).c_str(), router) ||
        !mClient->GetZorlentObjectsAndTypes(objects, types)) {
        return Reconnect::NotYet;
    }
    // Reopening is only tried against the identical list, since callers map objects by their
    // position in it.
    if (objects != mObjects || types != mTypes) {
        std::fprintf(mErr, "%s: %s lists other objects than before\n", mProgram.c_str(), mHost.c_str());
        return Reconnect::ListChanged;
    }
    mClient->SetApplicationName(Widen(mProgram).c_str());
    for (const auto& name : mOpened) {
        // A refused reopen returns NotYet; the next ConnectAgain reconnects and reopens every name
        // from the start.
        if (!OpenOnce(name)) {
            return Reconnect::NotYet;
        }
    }
    mLastLinkCheck = std::chrono::steady_clock::now();
    return Reconnect::Done;
}

bool ToolClient::LinkUp(std::chrono::steady_clock::time_point now) {
    if (now - mLastLinkCheck < kLinkCheckInterval) {
        return true;
    }
    mLastLinkCheck = now;
    if (mClient->AreWeConnected()) {
        return true;
    }
    std::fprintf(mErr, "%s: lost the connection to %s: %s\n", mProgram.c_str(), mHost.c_str(), Reason().c_str());
    return false;
}

std::string ToolClient::Reason() const { return Narrow(mClient->GetLastReason()); }

// A second call, such as the destructor's after an explicit call, returns here because the client
// is already reset.
void ToolClient::CloseAndDisconnect() {
    if (!mClient) {
        return;
    }
    for (const auto& name : mOpened) {
        mClient->CloseStream(name.c_str());
    }
    mOpened.clear();
    mClient->DisconnectFromServer();
    mClient.reset();
}

}  // namespace tools
