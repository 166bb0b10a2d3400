// POSIX reports errno and EAI_* values; the socket layer turns them into
// Windows Sockets codes through one table.
#include "platform/SocketError.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <netdb.h>

using namespace platform;

// Each row pairs an errno value with the Windows Sockets code WsaFromErrno must return; EPIPE and
// ECONNRESET both map to 10054, so the table is many to one.
TEST(SocketError, ErrnoTableMapsToWindowsSocketsCodes) {
    struct Row {
        int err;
        int wsa;
    } rows[] = {
        {EINTR, 10004},        {EACCES, 10013},      {EFAULT, 10014},     {EINVAL, 10022},
        {EMFILE, 10024},       {EAGAIN, 10035},      {EINPROGRESS, 10036}, {EALREADY, 10037},
        {ENOTSOCK, 10038},     {EMSGSIZE, 10040},    {EPROTOTYPE, 10041}, {EPROTONOSUPPORT, 10043},
        {ESOCKTNOSUPPORT, 10044}, {EOPNOTSUPP, 10045}, {EAFNOSUPPORT, 10047}, {EADDRINUSE, 10048},
        {EADDRNOTAVAIL, 10049}, {ENETDOWN, 10050},   {ENETUNREACH, 10051}, {ENETRESET, 10052},
        {ECONNABORTED, 10053}, {ECONNRESET, 10054},  {EPIPE, 10054},      {ENOBUFS, 10055},
        {EISCONN, 10056},      {ENOTCONN, 10057},    {ESHUTDOWN, 10058},  {ETIMEDOUT, 10060},
        {ECONNREFUSED, 10061}, {EHOSTUNREACH, 10065},
    };
    // The streamed errno shows which row failed.
    for (const Row& row : rows) {
        EXPECT_EQ(WsaFromErrno(row.err), row.wsa) << "errno " << row.err;
    }
    // An errno without a row, such as ENOENT, yields kWsaUnmapped rather than a code.
    EXPECT_EQ(WsaFromErrno(ENOENT), kWsaUnmapped);
    // Resolver failures go through WsaFromGaiError, a separate mapping from the EAI_* values.
    EXPECT_EQ(WsaFromGaiError(EAI_NONAME), 11001);
    EXPECT_EQ(WsaFromGaiError(EAI_AGAIN), 11002);
    EXPECT_EQ(WsaFromGaiError(EAI_FAIL), 11003);
}
