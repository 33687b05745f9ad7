// Its own executable: it replaces the global allocation functions so that one chosen allocation
// fails, which the rest of the suite must not see.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

#include <gtest/gtest.h>

#include "CTSParser.h"
#include "CTSParserINX.h"
#include "TSParser/ITSParser2.h"
#include "TSParser/ITSParserINX.h"
#include "support/TsParserHost.h"

namespace {

// Allocations counted since the last Arm; the one numbered g_failAt fails (never while it is 0).
std::size_t g_count = 0;
std::size_t g_failAt = 0;

bool FailsNow() {
    if (g_failAt == 0)
        return false;
    return ++g_count == g_failAt;
}

void* Allocate(std::size_t size) {
    return std::malloc(size == 0 ? 1 : size);
}

void Arm(std::size_t failAt) {
    g_count = 0;
    g_failAt = failAt;
}

// Allocations seen since Arm; disarms.
std::size_t Disarm() {
    g_failAt = 0;
    return g_count;
}

} // namespace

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

namespace {

using CreateFunc = HXBRESULT (*)(IHXBUnknown*, IHXBUnknown*, const HXBIID&, void**);

TEST(CreationOutOfMemoryTest, EveryFailedAllocationAtCreationGivesOutOfMemory) {
    struct Case {
        const char* name;
        CreateFunc create;
        const HXBIID& iid;
    };
    const Case cases[] = {
        {"CTSParser", &CreateTSParser, TSParser::IID_ITSParser2},
        {"CTSParserINX", &CreateTSParserINX, TSParser::IID_ITSParserINX},
    };
    tsptest::HostUnknown host;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // How many allocations a creation makes: a run in which none fails.
        void* object = nullptr;
        Arm(SIZE_MAX);
        ASSERT_EQ(c.create(&host, nullptr, c.iid, &object), HXBResult::Ok);
        const std::size_t allocations = Disarm();
        ASSERT_NE(object, nullptr);
        static_cast<IHXBUnknown*>(object)->Release();
        // The object, its representation, status object and translator at least.
        ASSERT_GE(allocations, 4u);

        for (std::size_t failAt = 1; failAt <= allocations; ++failAt) {
            SCOPED_TRACE(failAt);
            object = reinterpret_cast<void*>(1);
            Arm(failAt);
            const HXBRESULT result = c.create(&host, nullptr, c.iid, &object);
            Disarm();
            // The sanitizer run finds whatever a failed creation leaves behind.
            EXPECT_EQ(result, HXBResult::OutOfMemory);
            EXPECT_EQ(object, nullptr);
            if (object != nullptr && object != reinterpret_cast<void*>(1))
                static_cast<IHXBUnknown*>(object)->Release();
        }
    }
}

} // namespace
