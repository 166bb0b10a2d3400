#pragma once
// A tool's connection to a server through the public client library:
// connect (directly or through a router), read the object list, open the
// objects asked for and, at the end, close them and disconnect. Every
// failure is told on the error stream as "<program>: ...".

#include "ClientOptions.h"

#include <Plenvar/PlenvarClient.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace tools {

class ToolClient {
public:
    // program: how the tool names itself in messages and to the server.
    ToolClient(std::string program, std::FILE* err);
    // Closes what is open and disconnects.
    ~ToolClient();
    ToolClient(const ToolClient&) = delete;
    ToolClient& operator=(const ToolClient&) = delete;

    // Makes the library's client (with its log file, when given). False
    // when the library cannot make one.
    bool Create(const std::string& logFile);
    // Valid after Create until CloseAndDisconnect.
    Plenvar::PlenvarClient& Client() { return *mClient; }

    bool Connect(const std::string& host, bool router);
    bool FetchObjects();
    const std::vector<std::wstring>& Objects() const { return mObjects; }
    const std::vector<std::wstring>& Types() const { return mTypes; }

    // The objects the options name (all of them with --open-all), checked
    // against the list so that a typo opens nothing.
    bool Resolve(const ClientOptions& options, std::vector<std::wstring>& wanted);
    // Opens each object once; false at the first refusal.
    bool Open(const std::vector<std::wstring>& wanted);
    const std::vector<std::wstring>& Opened() const { return mOpened; }

    // Asks the server whether the link is up, at most every 2 s: false
    // once it is lost (and told).
    bool LinkUp(std::chrono::steady_clock::time_point now);

    // After a lost link: connects again and opens again what was open, when
    // the server still lists the same objects. Quiet while the server cannot
    // be reached; a changed object list is told.
    enum class Reconnect { Done, NotYet, ListChanged };
    Reconnect ConnectAgain(bool router);

    // Closes the opened objects, disconnects and deletes the client.
    void CloseAndDisconnect();

private:
    struct ClientDeleter {
        void operator()(Plenvar::PlenvarClient* client) const { Plenvar::DeletePlenvarClient(client); }
    };

    bool OpenOnce(const std::wstring& name);
    // Why the client's last call on this thread failed.
    std::string Reason() const;

    const std::string mProgram;
    std::FILE* const mErr;
    std::string mHost;
    std::unique_ptr<Plenvar::PlenvarClient, ClientDeleter> mClient;
    std::vector<std::wstring> mObjects;
    std::vector<std::wstring> mTypes;
    std::vector<std::wstring> mOpened;
    std::chrono::steady_clock::time_point mLastLinkCheck{};
};

}  // namespace tools
