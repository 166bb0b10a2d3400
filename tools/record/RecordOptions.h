#pragma once
// The command line of plenvar-record.

#include "ClientOptions.h"

#include <string>

namespace record {

struct RecordOptions : tools::ClientOptions {
    std::string out;  // the recording's folder
};

// Fills options from the command line. Returns -1 when the program should go
// on, else the exit status (0 after --help, 2 after a usage error; the text
// has been printed).
int ParseRecordOptions(int argc, char** argv, RecordOptions& options);

}  // namespace record
