/*
 * Parses the plenvar-tap command line into TapOptions with CLI11 and returns -1 to go on, or else
 * an exit status.
 */
#include "TapOptions.h"

#include <CLI/CLI.hpp>

namespace tap {

int ParseTapOptions(int argc, char** argv, TapOptions& options) {
    CLI::App app{"Connects to an acquisition server (or a router), lists its objects, opens some of them "
                 "and prints their records or their record rates.",
                 "plenvar-tap"};
    tools::AddClientOptions(app, options);
    app.add_flag("--list", options.list, "print the server's objects and their types");
    app.add_option("--count", options.count, "stop after this many records");
    // printFlag exists only so that --print and --rate exclude each other; print mode follows from
    // rate being false.
    bool printFlag = false;
    auto* print = app.add_flag("--print", printFlag, "one line per record (the default)");
    auto* rate = app.add_flag("--rate", options.rate, "a table of record rates (per object, or per type with many objects), once a second");
    print->excludes(rate);
    app.footer("Without --open or --open-all the object list is printed. Stops after --seconds or --count, "
               "or on Ctrl-C.\nExample: plenvar-tap localhost --open SE1 CSC1 --count 20");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        int status = app.exit(error);
        // Help exits with 0; any parse error becomes 2, whatever code CLI11 gives.
        return status == 0 ? 0 : 2;
    }
    // With nothing to open, the object list is printed instead.
    if (!options.OpensAnything()) {
        options.list = true;
    }
    return -1;
}

}  // namespace tap
