/*
 * Maps a message to the router command it names by comparing its keyword, with quotes stripped,
 * against a fixed table, ignoring letter case. Anything not in the table becomes Forward.
 */
#include "CommandTable.h"

#include "CommandText.h"

#include <array>
#include <utility>

namespace router {

RouterCommand ReadCommand(std::string_view message) {
    // The array size must grow with each added row. A command needs both an enum value and a row
    // here, or it is forwarded upstream.
    static constexpr std::array<std::pair<std::string_view, RouterCommand>, 12> kCommands{{
        {"-GetNextAvailablePortNumber", RouterCommand::GetNextAvailablePortNumber},
        {"-SetPortNumberUnused", RouterCommand::SetPortNumberUnused},
        {"-RequestApplicationName", RouterCommand::RequestApplicationName},
        {"-GetApplicationName", RouterCommand::GetApplicationName},
        {"-CreateStream", RouterCommand::CreateStream},
        {"-OpenStream", RouterCommand::OpenStream},
        {"-CloseStream", RouterCommand::CloseStream},
        {"-GetStreamState", RouterCommand::GetStreamState},
        {"-SetApplicationName", RouterCommand::SetApplicationName},
        {"-SetComputerName", RouterCommand::SetComputerName},
        {"-GetZorlentObjects", RouterCommand::GetZorlentObjects},
        {"-RequestRingBuffer", RouterCommand::RequestRingBuffer},
    }};
    // The keyword is worked out once, not once per comparison. For example, "\"-openstream\" A B"
    // yields -openstream, which matches -OpenStream.
    const std::string keyword = CommandKeyword(message);
    for (const auto& [name, command] : kCommands) {
        if (EqualsIgnoreCase(keyword, name)) {
            return command;
        }
    }
    // An empty message gives an empty keyword, which matches none of the filled rows.
    return RouterCommand::Forward;
}

}  // namespace router
