/*
 * Parses the --allow list and the --bind address into IPv4 numbers in host byte order. Parse reads
 * comma-separated entries, each an address with an optional /prefix, and adds each one as a
 * network and mask pair. Contains then checks an address against those pairs in turn. A blank list
 * adds nothing and succeeds.
 */
#include "AddressRanges.h"

#include "platform/Net.h"
#include "protocol/Text.h"


namespace router {

namespace {

// Only spaces and tabs are trimmed; text that is all blanks gives an empty string.
std::string Trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    const size_t last = text.find_last_not_of(" \t");
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

bool ParsePrefix(const std::string& text, int& prefix) {
    // One or two decimal digits only, so "08" is 8 and "/" alone, "-1" or "100" are refused; the
    // value must also be 32 or less.
    if (text.empty() || text.size() > 2 || text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    int32_t read = 0;
    protocol::ReadInteger(std::string_view(text), protocol::IntegerRules{}, read);
    prefix = read;
    return prefix <= 32;
}

}  // namespace

bool ParseDottedAddress(const std::string& text, uint32_t& address) {
    in_addr parsed{};
    // inet_pton returns 1 only for a full dotted quad; the result is in network order and ntohl
    // converts it.
    if (inet_pton(AF_INET, text.c_str(), &parsed) != 1) {
        return false;
    }
    address = ntohl(parsed.s_addr);
    return true;
}

bool AddressRanges::Parse(const std::string& text, AddressRanges& ranges, std::string& error) {
    if (Trimmed(text).empty()) {
        return true;
    }
    // Every piece between commas must parse, so a trailing comma gives an empty entry that is
    // refused. Ranges added before a bad entry stay in `ranges`.
    for (size_t start = 0; start <= text.size();) {
        size_t comma = text.find(',', start);
        comma = comma == std::string::npos ? text.size() : comma;
        const std::string entry = Trimmed(text.substr(start, comma - start));
        start = comma + 1;
        const size_t slash = entry.find('/');
        uint32_t address = 0;
        // An entry without a slash is a single host: /32.
        int prefix = 32;
        if (!ParseDottedAddress(entry.substr(0, slash), address) ||
            (slash != std::string::npos && !ParsePrefix(entry.substr(slash + 1), prefix))) {
            error = "not an IPv4 address or network: \"" + entry + "\"";
            return false;
        }
        ranges.Add(address, prefix);
    }
    return true;
}

void AddressRanges::Add(uint32_t network, int prefixLength) {
    const uint32_t mask = prefixLength == 0 ? 0 : ~uint32_t{0} << (32 - prefixLength);
    mRanges.push_back(Range{network & mask, mask});
}

bool AddressRanges::Contains(uint32_t address) const {
    for (const Range& range : mRanges) {
        // The network was masked in Add, so comparing the masked address is enough.
        if ((address & range.mask) == range.network) {
            return true;
        }
    }
    return false;
}

}  // namespace router
