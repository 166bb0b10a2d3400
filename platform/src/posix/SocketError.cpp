/*
 * Translates POSIX errno values and getaddrinfo failure codes into the Windows Sockets numbering,
 * so callers see one set of socket codes on both systems. WsaFromErrno scans a fixed table.
 * WsaFromGaiError switches on resolver codes and hands system failures to WsaFromErrno.
 * CaptureSocketError converts the current errno and stores the result with SetLastSocketError.
 */
#include "platform/SocketError.h"

#include <cerrno>
#include <netdb.h>

namespace platform {

namespace {
// One errno value and the Windows Sockets code it is reported as.
struct ErrnoRow {
    int err;
    int wsa;
};

// Several errno values share one target: EPERM reads as access denied, ENFILE as too many files,
// EBADF as not-a-socket, EPIPE as a reset connection, ENOMEM as out of buffers and EHOSTDOWN as
// unreachable.
constexpr ErrnoRow kErrnoTable[] = {
    {EINTR, kWsaEintr},
    {EACCES, kWsaEacces},
    {EPERM, kWsaEacces},
    {EFAULT, kWsaEfault},
    {EINVAL, kWsaEinval},
    {EMFILE, kWsaEmfile},
    {ENFILE, kWsaEmfile},
    {EAGAIN, kWsaEwouldblock},
    {EINPROGRESS, kWsaEinprogress},
    {EALREADY, kWsaEalready},
    {ENOTSOCK, kWsaEnotsock},
    {EBADF, kWsaEnotsock},
    {EMSGSIZE, kWsaEmsgsize},
    {EPROTOTYPE, kWsaEprototype},
    {EPROTONOSUPPORT, kWsaEprotonosupport},
    {ESOCKTNOSUPPORT, kWsaEsocktnosupport},
    {EOPNOTSUPP, kWsaEopnotsupp},
    {EAFNOSUPPORT, kWsaEafnosupport},
    {EADDRINUSE, kWsaEaddrinuse},
    {EADDRNOTAVAIL, kWsaEaddrnotavail},
    {ENETDOWN, kWsaEnetdown},
    {ENETUNREACH, kWsaEnetunreach},
    {ENETRESET, kWsaEnetreset},
    {ECONNABORTED, kWsaEconnaborted},
    {ECONNRESET, kWsaEconnreset},
    {EPIPE, kWsaEconnreset},
    {ENOBUFS, kWsaEnobufs},
    {ENOMEM, kWsaEnobufs},
    {EISCONN, kWsaEisconn},
    {ENOTCONN, kWsaEnotconn},
    {ESHUTDOWN, kWsaEshutdown},
    {ETIMEDOUT, kWsaEtimedout},
    {ECONNREFUSED, kWsaEconnrefused},
    {EHOSTUNREACH, kWsaEhostunreach},
    {EHOSTDOWN, kWsaEhostunreach},
};
}  // namespace

int WsaFromErrno(int err) {
    // This is checked before the table because EWOULDBLOCK may be a different value from EAGAIN on
    // some systems; where the two are equal, the table entry would match anyway.
    if (err == EWOULDBLOCK) {
        return kWsaEwouldblock;
    }
    // A linear scan where the first matching row wins. Values not listed fall through to
    // kWsaUnmapped.
    for (const ErrnoRow& row : kErrnoTable) {
        if (row.err == err) {
            return row.wsa;
        }
    }
    return kWsaUnmapped;
}

int WsaFromGaiError(int gaiError) {
    switch (gaiError) {
    case 0:
        return 0;
    case EAI_NONAME:
        return kWsaHostNotFound;
    case EAI_AGAIN:
        return kWsaTryAgain;
    case EAI_FAIL:
        return kWsaNoRecovery;
#ifdef EAI_NODATA
    case EAI_NODATA:
        return kWsaNoData;
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
        return kWsaNoData;
#endif
    case EAI_FAMILY:
        return kWsaEafnosupport;
    case EAI_SOCKTYPE:
        return kWsaEsocktnosupport;
    case EAI_MEMORY:
        return kWsaEnobufs;
    case EAI_BADFLAGS:
        return kWsaEinval;
    case EAI_SYSTEM:
        // EAI_SYSTEM means the real cause is in errno, so errno is translated instead.
        return WsaFromErrno(errno);
    default:
        return kWsaUnmapped;
    }
}

int CaptureSocketError() {
    // errno is read at once, so no later call can overwrite it before it is translated.
    const int code = WsaFromErrno(errno);
    SetLastSocketError(code);
    return code;
}

}  // namespace platform
