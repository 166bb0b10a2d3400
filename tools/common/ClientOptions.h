#pragma once
// The command-line options every tool that connects to a server shares:
// where to connect, what to open, for how long, and the library's log.

#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace tools {

struct ClientOptions {
    std::string host;
    bool router = false;
    std::vector<std::string> open;
    bool openAll = false;
    double seconds = 0;  // 0: until interrupted
    std::string logFile;

    bool OpensAnything() const { return openAll || !open.empty(); }
};

// Adds --router, --open, --open-all, --seconds, --log and HOST to `app`.
void AddClientOptions(CLI::App& app, ClientOptions& options);

}  // namespace tools
