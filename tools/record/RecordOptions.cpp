/*
 * Parses plenvar-record's command line with CLI11 into RecordOptions, adding the required --out to
 * the shared client options.
 */
#include "RecordOptions.h"

#include <CLI/CLI.hpp>

namespace record {

int ParseRecordOptions(int argc, char** argv, RecordOptions& options) {
    CLI::App app{"Records what it opens on an acquisition server (or a router) into a folder: session.json "
                 "and one file per object holding its records as they came off the wire.",
                 "plenvar-record"};
    tools::AddClientOptions(app, options);
    app.add_option("--out", options.out, "the recording's folder (made when missing; never overwritten)")
        ->required();
    app.footer("Without --open, every object is recorded. Stops after --seconds, or on Ctrl-C or SIGTERM, and "
               "closes the recording in order.\nExample: plenvar-record localhost --open CSC1 CSC2 Events "
               "--seconds 60 --out /data/session1");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        const int status = app.exit(error);
        // CLI11 gives 0 for --help; any other parse error becomes the usage status 2.
        return status == 0 ? 0 : 2;
    }
    // Defaulting after parsing keeps --open and --open-all exclusive while still making no choice
    // mean all objects.
    if (!options.OpensAnything()) {
        options.openAll = true;
    }
    return -1;
}

}  // namespace record
