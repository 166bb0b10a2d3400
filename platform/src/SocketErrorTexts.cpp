/*
 * Maps a Windows-style socket error code, together with the socket call that produced it, to a
 * text of the form "NAME - description". One code may be worded differently for different calls,
 * so each table row carries a bit mask of the calls that use its wording. SocketErrorText takes
 * the first row whose code matches and whose mask includes the call. A code with no row for that
 * call, or not in the table at all, gives an empty string, and callers need their own fallback
 * text.
 */
#include "platform/SocketErrorTexts.h"

#include <cstdint>

namespace platform {

namespace {

// Each SocketCall value must be below 32, because shifting a 32-bit value by 32 or more is
// undefined. A value of 3 would give the mask 0x8.
constexpr uint32_t Bit(SocketCall call) { return uint32_t{1} << static_cast<unsigned>(call); }

// One wording of one error code. Several rows share a code, and their call masks keep them apart.
struct Row {
    int code;
    const char* name;
    const char* description;
    uint32_t calls;  // Bit() of every call that words the code this way
};

// Sorted by code; a call appears at most once per code.
constexpr Row kRows[] = {
    {10004, "WSAEINTR", "A blocking Windows Socket 1.1 call was canceled through WSACancelBlockingCall.",
     Bit(SocketCall::ClientHost) | Bit(SocketCall::ServerHost)},
    {10004, "WSAEINTR", "The (blocking) Windows Socket 1.1 call was canceled through WSACancelBlockingCall.",
     Bit(SocketCall::ClientSend) | Bit(SocketCall::ClientReceive) | Bit(SocketCall::ClientClose) |
         Bit(SocketCall::StreamReceive) | Bit(SocketCall::StreamClose) | Bit(SocketCall::ServerSend) |
         Bit(SocketCall::ServerClose)},
    {10004, "WSAEINTR", "The blocking Windows Socket 1.1 call was canceled through WSACancelBlockingCall.",
     Bit(SocketCall::ClientConnect) | Bit(SocketCall::ServerConnect)},
    {10004, "WSAEINTR", "A blocking Windows Sockets 1.1 call was canceled through WSACancelBlockingCall.",
     Bit(SocketCall::StreamAccept) | Bit(SocketCall::ServerAccept)},
    {10013, "WSAEACCES",
     "Attempt to connect datagram socket to broadcast address failed because setsockopt option SO_BROADCAST is not enabled.",
     Bit(SocketCall::ClientConnect) | Bit(SocketCall::StreamBind) | Bit(SocketCall::ServerBind) |
         Bit(SocketCall::ServerConnect)},
    {10013, "WSAEACCES",
     "The requested address is a broadcast address, but the appropriate flag was not set. Call setsockopt with the SO_BROADCAST parameter to allow the use of the broadcast address.",
     Bit(SocketCall::ClientSend) | Bit(SocketCall::ServerSend)},
    {10014, "WSAEFAULT", "The buf parameter is not completely contained in a valid part of the user address space.",
     Bit(SocketCall::ClientSend) | Bit(SocketCall::ClientReceive) | Bit(SocketCall::StreamReceive) |
         Bit(SocketCall::ServerSend)},
    {10014, "WSAEFAULT", "The lpWSAData is not a valid pointer.",
     Bit(SocketCall::ClientStartup) | Bit(SocketCall::ServerStartup)},
    {10014, "WSAEFAULT", "The name or the namelen parameter is not a valid part of the user address space.",
     Bit(SocketCall::ClientConnect) | Bit(SocketCall::ServerConnect)},
    {10014, "WSAEFAULT", "The name parameter is not a valid part of the user address space.",
     Bit(SocketCall::ClientHost) | Bit(SocketCall::ServerHost)},
    {10014, "WSAEFAULT", "The name or namelen parameter is not a valid part of the user address space.",
     Bit(SocketCall::StreamBind)},
    {10014, "WSAEFAULT", "The addrlen parameter is too small or addr is not a valid part of the user address space.",
     Bit(SocketCall::StreamAccept) | Bit(SocketCall::ServerAccept)},
    {10014, "WSAEFAULT", "The name or namelen parameter is not a valid part of the user address space",
     Bit(SocketCall::ServerBind)},
    {10022, "WSAEINVAL", "The parameter s is a listening socket.",
     Bit(SocketCall::ClientConnect) | Bit(SocketCall::ServerConnect)},
    {10022, "WSAEINVAL",
     "The socket has not been bound with bind, or an unknown flag was specified, or MSG_OOB was specified for a socket with SO_OOBINLINE enabled.",
     Bit(SocketCall::ClientSend) | Bit(SocketCall::ServerSend)},
    {10022, "WSAEINVAL", "The socket is already bound to an address.",
     Bit(SocketCall::StreamBind) | Bit(SocketCall::ServerBind)},
    {10022, "WSAEINVAL", "The socket has not been bound with bind.",
     Bit(SocketCall::StreamListen) | Bit(SocketCall::ServerListen)},
    {10022, "WSAEINVAL", "The listen function was not invoked prior to accept.",
     Bit(SocketCall::StreamAccept) | Bit(SocketCall::ServerAccept)},
    {10024, "WSAEMFILE", "No more socket descriptors are available.",
     Bit(SocketCall::ClientCreate) | Bit(SocketCall::StreamCreate) | Bit(SocketCall::StreamListen) |
         Bit(SocketCall::ServerCreate) | Bit(SocketCall::ServerListen)},
    {10024, "WSAEMFILE", "The queue is nonempty upon entry to accept and there are no descriptors available.",
     Bit(SocketCall::StreamAccept) | Bit(SocketCall::ServerAccept)},
    {10035, "WSAEWOULDBLOCK", "The socket is marked as nonblocking and SO_LINGER is set to a nonzero time-out value.",
     Bit(SocketCall::ClientSend) | Bit(SocketCall::ClientReceive) | Bit(SocketCall::ClientClose) |
         Bit(SocketCall::StreamReceive) | Bit(SocketCall::StreamClose) | Bit(SocketCall::ServerSend) |
         Bit(SocketCall::ServerClose)},
    {10035, "WSAEWOULDBLOCK", "The socket is marked as nonblocking and the connection cannot be completed immediately.",
     Bit(SocketCall::ClientConnect) | Bit(SocketCall::ServerConnect)},
    {10035, "WSAEWOULDBLOCK", "The socket is marked as nonblocking and no connections are present to be accepted.",
     Bit(SocketCall::StreamAccept) | Bit(SocketCall::ServerAccept)},
    {10036, "WSAEINPROGRESS",
     "A blocking Windows Sockets 1.1 call is in progress, or the service provider is still processing a callback function.",
     Bit(SocketCall::ClientCreate) | Bit(SocketCall::ClientConnect) | Bit(SocketCall::ClientHost) |
         Bit(SocketCall::ClientSend) | Bit(SocketCall::ClientReceive) | Bit(SocketCall::ClientClose) |
         Bit(SocketCall::StreamCreate) | Bit(SocketCall::StreamBind) | Bit(SocketCall::StreamListen) |
         Bit(SocketCall::StreamAccept) | Bit(SocketCall::StreamReceive) | Bit(SocketCall::StreamClose) |
         Bit(SocketCall::ServerSend) | Bit(SocketCall::ServerClose) | Bit(SocketCall::ServerCreate) |
         Bit(SocketCall::ServerBind) | Bit(SocketCall::ServerListen) | Bit(SocketCall::ServerAccept) |
         Bit(SocketCall::ServerHost) | Bit(SocketCall::ServerConnect)},
    {10036, "WSAEINPROGRESS", "A blocking Windows Sockets 1.1 operation is in progress.",
     Bit(SocketCall::ClientStartup) | Bit(SocketCall::ServerStartup)},
    {10037, "WSAEALREADY", "A nonblocking connect call is in progress on the specified socket. ",
     Bit(SocketCall::ClientConnect) | Bit(SocketCall::ServerConnect)},
    {10038, "WSAENOTSOCK", "The descriptor is not a socket.",
     Bit(SocketCall::ClientConnect) | Bit(SocketCall::ClientSend) | Bit(SocketCall::ClientReceive) |
         Bit(SocketCall::ClientClose) | Bit(SocketCall::StreamBind) | Bit(SocketCall::StreamListen) |
         Bit(SocketCall::StreamAccept) | Bit(SocketCall::StreamReceive) | Bit(SocketCall::StreamClose) |
         Bit(SocketCall::ServerSend) | Bit(SocketCall::ServerClose) | Bit(SocketCall::ServerBind) |
         Bit(SocketCall::ServerListen) | Bit(SocketCall::ServerAccept) | Bit(SocketCall::ServerConnect)},
    {10040, "WSAEMSGSIZE",
     "The socket is message oriented, and the message is larger than the maximum supported by the underlying transport.",
     Bit(SocketCall::ClientSend) | Bit(SocketCall::ClientReceive) | Bit(SocketCall::StreamReceive) |
         Bit(SocketCall::ServerSend)},
    {10041, "WSAEPROTOTYPE", "The specified protocol is the wrong type for this socket.",
     Bit(SocketCall::ClientCreate) | Bit(SocketCall::StreamCreate) | Bit(SocketCall::ServerCreate)},
    {10043, "WSAEPROTONOSUPPORT", "The specified protocol is not supported.",
     Bit(SocketCall::ClientCreate) | Bit(SocketCall::StreamCreate) | Bit(SocketCall::ServerCreate)},
    {10044, "WSAESOCKTNOSUPPORT", "The specified socket type is not supported in this address family.",
     Bit(SocketCall::ClientCreate) | Bit(SocketCall::StreamCreate) | Bit(SocketCall::ServerCreate)},
    {10045, "WSAEOPNOTSUPP",
     "MSG_OOB was specified, but the socket is not stream-style such as type SOCK_STREAM, OOB data is not supported in the communication domain associated with this socket, or the socket is unidirectional and supports only receive operations.",
     Bit(SocketCall::ClientSend) | Bit(SocketCall::ClientReceive) | Bit(SocketCall::StreamReceive) |
         Bit(SocketCall::ServerSend)},
    {10045, "WSAEOPNOTSUPP", "The referenced socket is not of a type that supports the listen operation.",
     Bit(SocketCall::StreamListen) | Bit(SocketCall::ServerListen)},
    {10045, "WSAEOPNOTSUPP", "The referenced socket is not of a type that supports connection-oriented service.",
     Bit(SocketCall::StreamAccept) | Bit(SocketCall::ServerAccept)},
    {10047, "WSAEAFNOSUPPORT", "Addresses in the specified family cannot be used with this socket.",
     Bit(SocketCall::ClientConnect) | Bit(SocketCall::ServerConnect)},
    {10047, "WSAEAFNOSUPPORT", "The specified address family is not supported.",
     Bit(SocketCall::ClientCreate) | Bit(SocketCall::StreamCreate) | Bit(SocketCall::ServerCreate)},
    {10048, "WSAEADDRINUSE",
     "The socket's local address is already in use and the socket was not marked to allow address reuse with SO_REUSEADDR.",
     Bit(SocketCall::ClientConnect) | Bit(SocketCall::StreamListen) | Bit(SocketCall::ServerListen) |
         Bit(SocketCall::ServerConnect)},
    {10048, "WSAEADDRINUSE",
     "A process on the computer is already bound to the same fully-qualified address and the socket has not been marked to allow address reuse with SO_REUSEADDR.",
     Bit(SocketCall::StreamBind) | Bit(SocketCall::ServerBind)},
    {10049, "WSAEADDRNOTAVAIL", "The remote address is not a valid address (such as ADDR_ANY).",
     Bit(SocketCall::ClientConnect) | Bit(SocketCall::ServerConnect)},
    {10049, "WSAEADDRNOTAVAIL", "The specified address is not a valid address for this computer.",
     Bit(SocketCall::StreamBind) | Bit(SocketCall::ServerBind)},
    {10050, "WSAENETDOWN", "The network subsystem has failed.",
     Bit(SocketCall::ClientConnect) | Bit(SocketCall::ClientHost) | Bit(SocketCall::ClientSend) |
         Bit(SocketCall::ClientReceive) | Bit(SocketCall::ClientClose) | Bit(SocketCall::StreamReceive) |
         Bit(SocketCall::StreamClose) | Bit(SocketCall::ServerSend) | Bit(SocketCall::ServerClose) |
         Bit(SocketCall::ServerHost) | Bit(SocketCall::ServerConnect)},
    {10050, "WSAENETDOWN", "The network subsystem or the associated service provider has failed.",
     Bit(SocketCall::ClientCreate) | Bit(SocketCall::StreamCreate) | Bit(SocketCall::StreamBind) |
         Bit(SocketCall::StreamListen) | Bit(SocketCall::StreamAccept) | Bit(SocketCall::ServerCreate) |
         Bit(SocketCall::ServerBind) | Bit(SocketCall::ServerListen) | Bit(SocketCall::ServerAccept)},
    {10051, "WSAENETUNREACH", "The network cannot be reached from this host at this time.",
     Bit(SocketCall::ClientConnect) | Bit(SocketCall::ServerConnect)},
    {10052, "WSAENETRESET",
     "The connection has been broken due to the keep-alive activity detecting a failure while the operation was in progress.",
     Bit(SocketCall::ClientSend) | Bit(SocketCall::ClientReceive) | Bit(SocketCall::StreamReceive) |
         Bit(SocketCall::ServerSend)},
    {10053, "WSAECONNABORTED",
     "The virtual circuit was terminated due to a time-out or other failure. The application should close the socket as it is no longer usable.",
     Bit(SocketCall::ClientSend) | Bit(SocketCall::ClientReceive) | Bit(SocketCall::StreamReceive) |
         Bit(SocketCall::ServerSend)},
    {10055, "WSAENOBUFS", "No buffer space is available.",
     Bit(SocketCall::ClientSend) | Bit(SocketCall::StreamListen) | Bit(SocketCall::StreamAccept) |
         Bit(SocketCall::ServerSend) | Bit(SocketCall::ServerListen) | Bit(SocketCall::ServerAccept)},
    {10055, "WSAENOBUFS", "No buffer space is available. The socket cannot be connected.",
     Bit(SocketCall::ClientConnect) | Bit(SocketCall::ServerConnect)},
    {10055, "WSAENOBUFS", "No buffer space is available. The socket cannot be created.",
     Bit(SocketCall::ClientCreate) | Bit(SocketCall::StreamCreate) | Bit(SocketCall::StreamBind) |
         Bit(SocketCall::ServerCreate) | Bit(SocketCall::ServerBind)},
    {10056, "WSAEISCONN", "The socket is already connected (connection-oriented sockets only).",
     Bit(SocketCall::ClientConnect) | Bit(SocketCall::ServerConnect)},
    {10056, "WSAEISCONN", "The socket is already connected.",
     Bit(SocketCall::StreamListen) | Bit(SocketCall::ServerListen)},
    {10057, "WSAENOTCONN", "The socket is not connected.",
     Bit(SocketCall::ClientSend) | Bit(SocketCall::ClientReceive) | Bit(SocketCall::StreamReceive) |
         Bit(SocketCall::ServerSend)},
    {10058, "WSAESHUTDOWN",
     "The socket has been shut down; it is not possible to send on a socket after shutdown has been invoked with how set to SD_SEND or SD_BOTH.",
     Bit(SocketCall::ClientSend) | Bit(SocketCall::ClientReceive) | Bit(SocketCall::StreamReceive) |
         Bit(SocketCall::ServerSend)},
    {10060, "WSAETIMEDOUT", "Attempt to connect timed out without establishing a connection.",
     Bit(SocketCall::ClientConnect) | Bit(SocketCall::ServerConnect)},
    {10060, "WSAETIMEDOUT",
     "The connection has been dropped, because of a network failure or because the system on the other end went down without notice.",
     Bit(SocketCall::ClientSend) | Bit(SocketCall::ClientReceive) | Bit(SocketCall::StreamReceive) |
         Bit(SocketCall::ServerSend)},
    {10061, "WSAECONNREFUSED", "The attempt to connect was forcefully rejected.",
     Bit(SocketCall::ClientConnect) | Bit(SocketCall::ServerConnect)},
    {10065, "WSAEHOSTUNREACH", "The remote host cannot be reached from this host at this time.",
     Bit(SocketCall::ClientSend) | Bit(SocketCall::ServerSend)},
    {10067, "WSAEPROCLIM",
     "Limit on the number of tasks supported by the Windows Sockets implementation has been reached.",
     Bit(SocketCall::ClientStartup) | Bit(SocketCall::ServerStartup)},
    {10091, "WSASYSNOTREADY", "The underlying network subsystem is not ready for network communication.",
     Bit(SocketCall::ClientStartup) | Bit(SocketCall::ServerStartup)},
    {10092, "WSAVERNOTSUPPORTED",
     "The version of Windows Sockets support requested is not provided by this particular Windows Sockets implementation.",
     Bit(SocketCall::ClientStartup) | Bit(SocketCall::ServerStartup)},
    {10093, "WSANOTINITIALISED", "A successful WSAStartup call must occur before using this function.",
     Bit(SocketCall::ClientCreate) | Bit(SocketCall::ClientConnect) | Bit(SocketCall::ClientHost) |
         Bit(SocketCall::ClientSend) | Bit(SocketCall::ClientReceive) | Bit(SocketCall::ClientClose) |
         Bit(SocketCall::StreamCreate) | Bit(SocketCall::StreamBind) | Bit(SocketCall::StreamListen) |
         Bit(SocketCall::StreamAccept) | Bit(SocketCall::StreamReceive) | Bit(SocketCall::StreamClose) |
         Bit(SocketCall::ServerSend) | Bit(SocketCall::ServerClose) | Bit(SocketCall::ServerCreate) |
         Bit(SocketCall::ServerBind) | Bit(SocketCall::ServerListen) | Bit(SocketCall::ServerAccept) |
         Bit(SocketCall::ServerHost) | Bit(SocketCall::ServerConnect)},
    {11001, "WSAHOST_NOT_FOUND", "Authoritative answer host not found.",
     Bit(SocketCall::ClientHost) | Bit(SocketCall::ServerHost)},
    {11002, "WSATRY_AGAIN", "Nonauthoritative host not found, or server failure.",
     Bit(SocketCall::ClientHost) | Bit(SocketCall::ServerHost)},
    {11003, "WSANO_RECOVERY", "A nonrecoverable error occurred.",
     Bit(SocketCall::ClientHost) | Bit(SocketCall::ServerHost)},
    {11004, "WSANO_DATA", "Valid name, no data record of requested type.",
     Bit(SocketCall::ClientHost) | Bit(SocketCall::ServerHost)},
};

}  // namespace

// Scans every row in order; the table's sort order is not used for the search. Example: StreamBind
// with 10014 passes the 10014 rows for send and receive, startup, connect and host calls, then
// returns "WSAEFAULT - The name or namelen parameter is not a valid part of the user address
// space." The same code for ClientStartup returns the lpWSAData wording.
std::string SocketErrorText(SocketCall call, int code) {
    for (const Row& row : kRows) {
        // A call appears at most once per code, so the first match is the only one. If two rows
        // for one code ever shared a call, the earlier row would win.
        if (row.code == code && (row.calls & Bit(call)) != 0) {
            return std::string(row.name) + " - " + row.description;
        }
    }
    // Reached both for unknown codes and for known codes with no wording for this call. 10067 with
    // ClientSend returns empty, since that code is listed only for the startup calls.
    return {};
}

}  // namespace platform
