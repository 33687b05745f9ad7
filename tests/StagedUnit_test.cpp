#include "StagedUnit.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using tsphost::StagedUnit;

// Both FIFOs hand the unit on after Finish, and a records FIFO writes it out after reopening.
TEST(StagedUnitTest, FinishedBytesStayUntilTheNextGrantWhichIsZeroed) {
    StagedUnit unit("x.bin", 8);
    ASSERT_TRUE(unit.Allocate());
    unit.Begin();
    std::uint8_t* p = nullptr;
    ASSERT_TRUE(unit.StartRequest(&p));
    ASSERT_EQ(unit.Grant(4, &p), 4);
    std::memset(p, 0xAB, 4);
    ASSERT_TRUE(unit.Ack(4));
    EXPECT_EQ(unit.Finish(), 4);
    EXPECT_FALSE(unit.IsOpen());
    unit.Begin();
    EXPECT_EQ(std::vector<std::uint8_t>(unit.Data(), unit.Data() + 4), std::vector<std::uint8_t>(4, 0xAB));
    ASSERT_TRUE(unit.StartRequest(&p));
    ASSERT_EQ(unit.Grant(2, &p), 2);
    EXPECT_EQ(p, unit.Data());
    EXPECT_EQ(std::vector<std::uint8_t>(p, p + 2), std::vector<std::uint8_t>(2, 0));
    EXPECT_TRUE(unit.Errors().empty());
}

TEST(StagedUnitTest, AcknowledgesAGrantInPartsAndRefusesBeyondItUnrecorded) {
    StagedUnit unit("x.bin", 8);
    ASSERT_TRUE(unit.Allocate());
    unit.Begin();
    std::uint8_t* p = nullptr;
    EXPECT_FALSE(unit.Ack(0));
    ASSERT_TRUE(unit.StartRequest(&p));
    ASSERT_EQ(unit.Grant(5, &p), 5);
    EXPECT_TRUE(unit.Ack(3));
    EXPECT_EQ(unit.Bytes(), 3);
    EXPECT_EQ(unit.GrantLeft(), 2);
    EXPECT_FALSE(unit.Ack(3));
    EXPECT_FALSE(unit.Ack(-1));
    EXPECT_EQ(unit.Bytes(), 3);
    EXPECT_TRUE(unit.Ack(2));
    EXPECT_FALSE(unit.GrantPending());
    EXPECT_EQ(unit.GrantLeft(), 0);
    EXPECT_EQ(unit.Room(), 3);
    // The owner words a refused acknowledgement; the unit records none.
    EXPECT_TRUE(unit.Errors().empty());

    ASSERT_TRUE(unit.StartRequest(&p));
    ASSERT_EQ(unit.Grant(1, &p), 1);
    ASSERT_TRUE(unit.StartRequest(&p));
    EXPECT_EQ(p, nullptr);
    EXPECT_FALSE(unit.GrantPending());
    EXPECT_EQ(unit.Trim(6), HXBResult::InvalidArgument);
    EXPECT_EQ(unit.Finish(), 5);
    EXPECT_FALSE(unit.Discard());
    EXPECT_EQ(unit.Errors(),
              (std::vector<std::string>{"x.bin: ReqGivePtr while an earlier grant waits for its AckGivePtr",
                                        "x.bin: TrimBytesFromEnd(6) with 5 bytes in the open unit",
                                        "x.bin: DiscardGOP with no open unit"}));
}

// LPCM asks room for a whole payload and acknowledges it without its 4-byte header.
TEST(StagedUnitTest, AGrantAcknowledgedInPartIsDoneWith) {
    StagedUnit unit("audio.pcm", 8);
    ASSERT_TRUE(unit.Allocate());
    for (int round = 0; round < 2; ++round) {
        unit.Begin();
        std::uint8_t* p = nullptr;
        ASSERT_TRUE(unit.StartRequest(&p));
        ASSERT_EQ(unit.Grant(6, &p), 6);
        ASSERT_TRUE(unit.Ack(2));
        EXPECT_FALSE(unit.GrantPending());
        EXPECT_EQ(unit.Finish(), 2);
    }
    // A trim moves the unit's end before what is left of the grant: nothing more of it can follow.
    unit.Begin();
    std::uint8_t* p = nullptr;
    ASSERT_TRUE(unit.StartRequest(&p));
    ASSERT_EQ(unit.Grant(6, &p), 6);
    ASSERT_TRUE(unit.Ack(3));
    EXPECT_EQ(unit.Trim(1), HXBResult::Ok);
    EXPECT_FALSE(unit.Ack(1));
    EXPECT_EQ(unit.Finish(), 2);
    EXPECT_TRUE(unit.Errors().empty());
}
