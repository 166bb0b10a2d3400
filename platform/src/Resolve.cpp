/*
 * Resolves IPv4 TCP addresses through getaddrinfo and getnameinfo, formats an address as a dotted
 * quad, and builds a sockaddr_in from host-order values. Both lookups first call
 * EnsureSocketLibrary. On any failure they record a Windows-style code with SetLastSocketError,
 * and resolver codes are translated through WsaFromGaiError.
 */
#include "platform/Resolve.h"

#include "platform/SocketError.h"
#include "platform/SocketLibrary.h"

#include <cstring>

namespace platform {

// Appends to addresses rather than replacing it, so entries already there stay. The result is 0
// even when no IPv4 address was found; then only the last socket error (kWsaNoData) shows it, so
// callers must also check the vector.
int ResolveIPv4(const std::string& host, std::vector<sockaddr_in>& addresses) {
    if (const int started = EnsureSocketLibrary(); started != 0) {
        SetLastSocketError(started);
        return started;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* result = nullptr;
    int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &result);
    if (rc != 0) {
        int code = WsaFromGaiError(rc);
        SetLastSocketError(code);
        return code;
    }
    for (addrinfo* p = result; p != nullptr; p = p->ai_next) {
        // Entries whose address is shorter than sockaddr_in are skipped, so the memcpy never reads
        // past ai_addr.
        if (p->ai_family == AF_INET && p->ai_addrlen >= sizeof(sockaddr_in)) {
            sockaddr_in a{};
            std::memcpy(&a, p->ai_addr, sizeof a);
            addresses.push_back(a);
        }
    }
    ::freeaddrinfo(result);
    // Checks the whole vector, so a vector that was not empty on entry never sets kWsaNoData.
    if (addresses.empty()) {
        SetLastSocketError(kWsaNoData);
    }
    return 0;
}

bool ReverseLookup(const sockaddr_in& address, std::string& name) {
    if (const int started = EnsureSocketLibrary(); started != 0) {
        SetLastSocketError(started);
        return false;
    }
    char buffer[1025] = {};
    // NI_NAMEREQD makes the call fail when no name exists instead of returning the numeric
    // address. NI_NOFQDN asks for only the host part for local hosts.
    int rc = ::getnameinfo(reinterpret_cast<const sockaddr*>(&address), sizeof address, buffer,
                           sizeof buffer, nullptr, 0, NI_NOFQDN | NI_NAMEREQD);
    if (rc != 0) {
        SetLastSocketError(WsaFromGaiError(rc));
        return false;
    }
    // name is left untouched on every failure path.
    name = buffer;
    return true;
}

std::string DottedQuad(const sockaddr_in& address) {
    const auto* b = reinterpret_cast<const unsigned char*>(&address.sin_addr.s_addr);
    return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
           std::to_string(b[3]);
}

sockaddr_in MakeAddress(uint32_t address, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(address);
    a.sin_port = htons(port);
    return a;
}

}  // namespace platform
