#pragma once
// The client addresses a router serves: a list of IPv4 addresses and
// networks ("10.1.2.3", "10.1.0.0/16"). An empty list serves anyone.

#include <cstdint>
#include <string>
#include <vector>

namespace router {

class AddressRanges {
public:
    // Parses a comma-separated list; false (with a reason) on a bad entry.
    static bool Parse(const std::string& text, AddressRanges& ranges, std::string& error);

    // address in host byte order.
    bool Contains(uint32_t address) const;
    bool Empty() const { return mRanges.empty(); }
    void Add(uint32_t network, int prefixLength);

private:
    struct Range {
        uint32_t network;
        uint32_t mask;
    };
    std::vector<Range> mRanges;
};

// Parses a dotted IPv4 address into host byte order; false when it is not one.
bool ParseDottedAddress(const std::string& text, uint32_t& address);

}  // namespace router
