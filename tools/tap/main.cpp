// plenvar-tap: a command-line client of the Plenvar protocol. See --help.
#include "TapOptions.h"
#include "TapSession.h"

#include "platform/StopRequest.h"

#include <cstdio>
#include <utility>

int main(int argc, char** argv) {
    tap::TapOptions options;
    int status = tap::ParseTapOptions(argc, argv, options);
    if (status >= 0) {
        return status;
    }
    // Before the library starts any thread, so that stop requests wait for
    // the main loop to collect them.
    platform::CatchStopRequests();

    tap::TapSession session(std::move(options), stdout, stderr);
    return session.Run();
}
