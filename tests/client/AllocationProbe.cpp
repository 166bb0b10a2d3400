/*
 * Replaces the program's global operator new and delete with malloc and free wrappers so that
 * allocation sizes can be watched. While the shared probe count is above zero, each allocation's
 * size is folded into one shared maximum. Making a probe resets that maximum and raises the count,
 * destroying it lowers the count, and Largest reads the maximum; a nested probe also resets the
 * maximum its enclosing probe reports.
 */
#include "AllocationProbe.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<int> gProbes{0};
std::atomic<size_t> gLargest{0};

void* Allocate(size_t size) {
    if (gProbes.load(std::memory_order_relaxed) > 0) {
        size_t seen = gLargest.load(std::memory_order_relaxed);
        // On a failed exchange, seen is reloaded with the stored value; the loop ends once the
        // stored maximum is at least size.
        while (size > seen && !gLargest.compare_exchange_weak(seen, size)) {
        }
    }
    // A zero-byte request asks malloc for one byte, so operator new still returns a distinct
    // usable pointer.
    if (void* memory = std::malloc(size == 0 ? 1 : size)) {
        return memory;
    }
    throw std::bad_alloc();
}

}  // namespace

void* operator new(size_t size) { return Allocate(size); }
void* operator new[](size_t size) { return Allocate(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    try {
        return Allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, size_t) noexcept { std::free(memory); }

namespace plenvar_test {

AllocationProbe::AllocationProbe() {
    gLargest = 0;
    ++gProbes;
}

AllocationProbe::~AllocationProbe() { --gProbes; }

size_t AllocationProbe::Largest() const { return gLargest.load(); }

}  // namespace plenvar_test
