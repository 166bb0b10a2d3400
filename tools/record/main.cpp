// plenvar-record: records what it opens on a server into a folder. See --help.
#include "RecordOptions.h"
#include "RecordSession.h"

#include "platform/StopRequest.h"

#include <cstdio>
#include <utility>

int main(int argc, char** argv) {
    record::RecordOptions options;
    const int status = record::ParseRecordOptions(argc, argv, options);
    if (status >= 0) {
        return status;
    }
    // Before the library starts any thread, so that stop requests wait for
    // the main loop to collect them.
    platform::CatchStopRequests();

    record::RecordSession session(std::move(options), stdout, stderr);
    return session.Run();
}
