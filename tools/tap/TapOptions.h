#pragma once
// The command line of plenvar-tap.

#include "ClientOptions.h"

#include <cstdint>

namespace tap {

struct TapOptions : tools::ClientOptions {
    bool list = false;
    uint64_t count = 0;  // 0: no limit
    bool rate = false;   // per-object rates instead of one line per record
};

// Fills options from the command line. Returns -1 when the program should go
// on, else the exit status (0 after --help, non-zero after a usage error; the
// text has been printed).
int ParseTapOptions(int argc, char** argv, TapOptions& options);

}  // namespace tap
