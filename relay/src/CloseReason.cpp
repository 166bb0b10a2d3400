/*
 * Maps a close reason to its word for text; None or any other value gives an empty string.
 */
#include "relay/CloseReason.h"

namespace relay {

std::string_view CloseReasonText(CloseReason reason) {
    switch (reason) {
    case CloseReason::Overflow: return "overflow";
    case CloseReason::Stall: return "stall";
    case CloseReason::Error: return "error";
    default: return "";
    }
}

}  // namespace relay
