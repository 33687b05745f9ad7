/*
 * Replaces the global operator new and delete with versions over malloc and free that count
 * requests and can make a chosen one fail. Requests pass FailsNow before they reach Allocate, so a
 * refused one is counted too. Arm just before the code under test and disarm just after; the arm
 * state is not atomic, so one thread at a time may allocate while armed.
 */
#include "AllocationHooks.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::uint64_t> g_total{0};
// Allocations counted since the last arm; the one numbered g_failAt fails (never while it is 0).
std::size_t g_count = 0;
std::size_t g_failAt = 0;

bool FailsNow() {
    g_total.fetch_add(1);
    if (g_failAt == 0)
        return false;
    // With g_failAt at 2, requests 1 and 3 succeed and only request 2 fails.
    return ++g_count == g_failAt;
}

void* Allocate(std::size_t size) {
    // malloc(0) may return null, which operator new would turn into bad_alloc.
    return std::malloc(size == 0 ? 1 : size);
}

} // namespace

namespace tsptest {

std::uint64_t AllocationCount() {
    return g_total.load();
}

void ArmAllocationFailure(std::size_t failAt) {
    g_count = 0;
    g_failAt = failAt;
}

std::size_t DisarmAllocationFailure() {
    g_failAt = 0;
    return g_count;
}

} // namespace tsptest

void* operator new(std::size_t size) {
    void* p = FailsNow() ? nullptr : Allocate(size);
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}
void* operator new[](std::size_t size) {
    return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return FailsNow() ? nullptr : Allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return operator new(size, std::nothrow);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
