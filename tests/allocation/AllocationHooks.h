#pragma once

#include <cstddef>
#include <cstdint>

// The allocation tests' binary replaces the global allocation functions with these hooks, which the
// rest of the suite must not see.
namespace tsptest {

// Allocations through operator new since the binary started.
std::uint64_t AllocationCount();

// From now on the allocation numbered failAt (counting from 1) fails; 0 never fails.
void ArmAllocationFailure(std::size_t failAt);
// Disarms; returns the allocations seen since the last arm.
std::size_t DisarmAllocationFailure();

} // namespace tsptest
