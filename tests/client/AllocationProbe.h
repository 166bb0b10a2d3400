#pragma once
// Watches the sizes of the allocations the whole test program makes (its
// global operator new is replaced): the largest single one while a probe
// is alive, to show that memory follows what arrives and not what a peer
// claims.

#include <cstddef>

namespace plenvar_test {

class AllocationProbe {
public:
    AllocationProbe();
    ~AllocationProbe();
    AllocationProbe(const AllocationProbe&) = delete;
    AllocationProbe& operator=(const AllocationProbe&) = delete;

    // The largest allocation in bytes since the probe was made.
    size_t Largest() const;
};

}  // namespace plenvar_test
