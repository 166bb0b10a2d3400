/*
 * Registers the shared connection options on a CLI11 app. Each one is bound to a field of options,
 * so parsing fills them in place.
 */
#include "ClientOptions.h"

#include <CLI/CLI.hpp>

namespace tools {

void AddClientOptions(CLI::App& app, ClientOptions& options) {
    app.add_flag("--router", options.router,
                 "connect through a router's front port 26200 (falls back to port 26100)");
    auto* open = app.add_option("--open", options.open, "open these objects (names, or comma-separated)")
                     ->delimiter(',');
    auto* openAll = app.add_flag("--open-all", options.openAll, "open every object of the server");
    // Giving both --open and --open-all is a parse error.
    open->excludes(openAll);
    app.add_option("--seconds", options.seconds, "stop after this many seconds")->check(CLI::NonNegativeNumber);
    app.add_option("--log", options.logFile, "write the client library's log to this file");
    app.add_option("HOST", options.host, "computer name or dotted address of the server")->required();
}

}  // namespace tools
