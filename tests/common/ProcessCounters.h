#pragma once
// What this process holds right now, for tests that check that resources
// come back: open descriptors (handles on Windows), threads, resident memory.

#include <cstddef>

namespace plenvar_test {

size_t OpenHandleCount();
size_t ThreadCount();
long ResidentKiB();

}  // namespace plenvar_test
