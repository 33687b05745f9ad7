// Creation with each of its allocations failing in turn.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

#include <gtest/gtest.h>

#include "AllocationHooks.h"
#include "CTSParser.h"
#include "CTSParserINX.h"
#include "TSParser/ITSParser2.h"
#include "TSParser/ITSParserINX.h"
#include "support/TsParserHost.h"

namespace {

using tsptest::ArmAllocationFailure;
using tsptest::DisarmAllocationFailure;

} // namespace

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
        ArmAllocationFailure(SIZE_MAX);
        ASSERT_EQ(c.create(&host, nullptr, c.iid, &object), HXBResult::Ok);
        const std::size_t allocations = DisarmAllocationFailure();
        ASSERT_NE(object, nullptr);
        static_cast<IHXBUnknown*>(object)->Release();
        // The object, its representation, status object and translator at least.
        ASSERT_GE(allocations, 4u);

        for (std::size_t failAt = 1; failAt <= allocations; ++failAt) {
            SCOPED_TRACE(failAt);
            object = reinterpret_cast<void*>(1);
            ArmAllocationFailure(failAt);
            const HXBRESULT result = c.create(&host, nullptr, c.iid, &object);
            DisarmAllocationFailure();
            // The sanitizer run finds whatever a failed creation leaves behind.
            EXPECT_EQ(result, HXBResult::OutOfMemory);
            EXPECT_EQ(object, nullptr);
            if (object != nullptr && object != reinterpret_cast<void*>(1))
                static_cast<IHXBUnknown*>(object)->Release();
        }
    }
}

} // namespace
