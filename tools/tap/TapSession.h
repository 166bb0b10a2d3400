#pragma once
// One run of plenvar-tap: connect, list, open, receive until told to stop,
// close the streams and disconnect.

#include "RecordSink.h"
#include "TapOptions.h"

#include <Plenvar/PlenvarClient.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace tap {

class TapSession {
public:
    TapSession(TapOptions options, std::FILE* out, std::FILE* err);
    ~TapSession();
    TapSession(const TapSession&) = delete;
    TapSession& operator=(const TapSession&) = delete;

    // The program's exit status. A stop request (platform::StopRequest.h,
    // caught before the first client exists) ends the streaming.
    int Run();

private:
    struct ClientDeleter {
        void operator()(Plenvar::PlenvarClient* client) const { Plenvar::DeletePlenvarClient(client); }
    };

    bool Connect();
    bool FetchObjects();
    void PrintObjects();
    bool OpenRequested();
    void Receive();
    void CloseAndDisconnect();

    const TapOptions mOptions;
    std::FILE* const mOut;
    std::FILE* const mErr;
    // Rate tables overwrite each other on a terminal.
    const bool mOutIsTerminal;
    // Declared before the client: the client's stream threads call into it
    // until the client is gone.
    RecordSink mSink;
    std::unique_ptr<Plenvar::PlenvarClient, ClientDeleter> mClient;
    std::vector<std::wstring> mObjects;
    std::vector<std::wstring> mTypes;
    std::vector<std::wstring> mOpened;
};

}  // namespace tap
