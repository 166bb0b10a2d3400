#pragma once
// The commands the router answers itself, read once per message: the
// keyword in any letter case, with or without double quotes around it.
// Anything else goes upstream unchanged.

#include <string_view>

namespace router {

enum class RouterCommand {
    GetNextAvailablePortNumber,
    SetPortNumberUnused,
    RequestApplicationName,
    GetApplicationName,  // the upstream's name: forwarded by a session, known on the front
    CreateStream,
    OpenStream,
    CloseStream,
    GetStreamState,
    SetApplicationName,
    SetComputerName,
    GetZorlentObjects,   // refreshes the router's object list, then goes upstream
    RequestRingBuffer,   // goes upstream; the reply is raw bytes
    Forward,             // any other command: upstream, the reply back unchanged
};

RouterCommand ReadCommand(std::string_view message);

}  // namespace router
