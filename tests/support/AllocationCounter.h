#pragma once

#include <cstdint>

namespace tsptest {

// Counts the allocations the test binary makes through operator new, so that a test can show a
// stretch of work allocating nothing.
std::uint64_t AllocationCount();

} // namespace tsptest
