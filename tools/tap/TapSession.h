#pragma once
// One run of plenvar-tap: connect, list, open, receive until told to stop,
// close the streams and disconnect.

#include "RecordSink.h"
#include "TapOptions.h"
#include "ToolClient.h"

#include <cstdio>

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
    tools::ToolClient mClient;
};

}  // namespace tap
