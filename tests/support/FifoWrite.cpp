/*
 * Turns what a MemoryFifo recorded into test failures: first its violations and abandoned units,
 * then a replay of its call log that matches closing calls with an earlier BeginGOP.
 */
#include "support/FifoWrite.h"

#include <string>

#include <gtest/gtest.h>

#include "MemoryFifo.h"

namespace tsptest {

void ExpectFifoContractKept(const tsphost::MemoryFifo& fifo, const char* name) {
    SCOPED_TRACE(name);
    for (const std::string& violation : fifo.Violations())
        ADD_FAILURE() << violation;
    EXPECT_EQ(fifo.AbandonedUnitCount(), 0) << "units opened again before they were closed";
    // A unit is closed once: FinishGOP and DiscardGOP only while it is open.
    bool open = false;
    std::size_t number = 0;
    for (const std::string& call : fifo.Calls()) {
        ++number;
        // Searching with rfind from position 0 tests for a prefix, so a FinishGOP entry with text
        // after the name counts as well.
        if (call == "BeginGOP") {
            open = true;
        } else if (call == "DiscardGOP" || call.rfind("FinishGOP", 0) == 0) {
            EXPECT_TRUE(open) << "call " << number << ", " << call << ", closes no open unit";
            open = false;
        }
    }
}

} // namespace tsptest
