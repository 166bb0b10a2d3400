#pragma once
// Why an outgoing stream stopped carrying records.

#include <string_view>

namespace relay {

enum class CloseReason {
    None,      // still open
    Overflow,  // the peer fell behind by more than its budget
    Stall,     // a send made no progress for the stall time
    Error,     // a send failed
    Stopped,   // its owner closed it
};

// "overflow", "stall" or "error" for a stream the relay gave up on; "" for
// an open or an owner-closed one.
std::string_view CloseReasonText(CloseReason reason);

// True for the reasons the relay closes a stream for (not its owner).
inline bool ClosedByRelay(CloseReason reason) {
    return reason == CloseReason::Overflow || reason == CloseReason::Stall || reason == CloseReason::Error;
}

}  // namespace relay
