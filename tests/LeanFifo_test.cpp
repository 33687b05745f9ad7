/*
 * Takes LeanFifo through begin, request, acknowledge, trim and finish or discard, checking its
 * totals and the open unit's bytes on the way.
 */
#include "LeanFifo.h"

#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>

namespace {

TEST(LeanFifoTest, KeepsTheOpenUnitAndCountsTheFinishedOnes) {
    tsphost::LeanFifo fifo(8);
    fifo.BeginGOP();
    std::uint8_t* at = nullptr;
    ASSERT_EQ(fifo.ReqGivePtr(3, &at), 3);
    std::memcpy(at, "abc", 3);
    fifo.AckGivePtr(3);
    ASSERT_EQ(fifo.ReqGivePtr(2, &at), 2);
    std::memcpy(at, "de", 2);
    fifo.AckGivePtr(2);
    EXPECT_EQ(fifo.GetBytesWrittenForThisGOP(), 5);
    EXPECT_EQ(std::memcmp(fifo.OpenUnit(), "abcde", 5), 0);

    // Five bytes are written, so trimming 6 is refused and removes nothing; trimming 1 leaves the
    // 4 bytes that FinishedBytes then reports.
    EXPECT_EQ(fifo.TrimBytesFromEnd(6), HXBResult::InvalidArgument);
    EXPECT_EQ(fifo.TrimBytesFromEnd(1), HXBResult::Ok);
    EXPECT_EQ(fifo.FinishGOP(), HXBResult::Ok);
    EXPECT_EQ(fifo.FinishedUnits(), 1);
    EXPECT_EQ(fifo.FinishedBytes(), 4);
    EXPECT_EQ(fifo.GetBytesWrittenForThisGOP(), 0);

    fifo.BeginGOP();
    ASSERT_EQ(fifo.ReqGivePtr(1, &at), 1);
    fifo.AckGivePtr(1);
    // The discarded byte must not reach the finished total, which stays at 4.
    fifo.DiscardGOP();
    EXPECT_EQ(fifo.DiscardedUnits(), 1);
    EXPECT_EQ(fifo.FinishedBytes(), 4);
}

TEST(LeanFifoTest, GrantsNoMoreThanItsCapacity) {
    tsphost::LeanFifo fifo(4);
    fifo.BeginGOP();
    std::uint8_t* at = nullptr;
    // A request for 6 is cut to the 4 bytes of room, and a cut grant already counts as a refused
    // request.
    EXPECT_EQ(fifo.ReqGivePtr(6, &at), 4);
    EXPECT_EQ(fifo.RefusedRequests(), 1);
    // An acknowledgement beyond the grant is ignored.
    fifo.AckGivePtr(5);
    EXPECT_EQ(fifo.GetBytesWrittenForThisGOP(), 0);
    fifo.AckGivePtr(4);
    EXPECT_EQ(fifo.ReqGivePtr(1, &at), 0);
    EXPECT_EQ(at, nullptr);
    EXPECT_EQ(fifo.RefusedRequests(), 2);
}

} // namespace
