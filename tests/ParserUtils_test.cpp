/*
 * Checks the small value types of ParserUtils and the decoder for BCD timecode bytes. The types
 * start out unset, are filled by a setter, constructor or Init, and are copied by value, so a copy
 * keeps its contents when the source is changed or reset. PayloadTimecode stores only the digits
 * and flags; the frame count is worked out when a Timecode is asked for, and depends on the rate
 * asked for.
 */
#include "ParserUtils.h"

#include <gtest/gtest.h>

using ParserUtils::GOPPTSRange;
using ParserUtils::PayloadTimecode;
using ParserUtils::PTSDTS;

namespace {

TEST(PTSDTSTest, TracksWhichStampsArePresent) {
    PTSDTS t;
    EXPECT_FALSE(t.HasPTS());
    EXPECT_FALSE(t.HasDTS());

    t.SetPTS(90000);
    EXPECT_TRUE(t.HasPTS());
    EXPECT_FALSE(t.HasDTS());
    EXPECT_EQ(t.GetPTS(), 90000u);

    // The largest 33-bit value, the full width of an MPEG stamp; a 32-bit field would lose its top
    // bit.
    t.SetDTS(0x1FFFFFFFFull);
    PTSDTS copy(t);
    t.Reset();
    EXPECT_FALSE(t.HasPTS());
    EXPECT_FALSE(t.HasDTS());
    // A missing stamp reads as 0, which is also a possible stamp, so HasPTS and HasDTS are needed
    // to tell them apart.
    EXPECT_EQ(t.GetPTS(), 0u);
    EXPECT_EQ(t.GetDTS(), 0u);

    EXPECT_TRUE(copy.HasDTS());
    EXPECT_EQ(copy.GetDTS(), 0x1FFFFFFFFull);
    EXPECT_EQ(copy.GetPTS(), 90000u);

    PTSDTS assigned;
    assigned = copy;
    PTSDTS& alias = assigned;
    assigned = alias; // assignment to itself keeps the values
    EXPECT_EQ(assigned.GetPTS(), 90000u);
    EXPECT_TRUE(assigned.HasDTS());
}

TEST(PayloadTimecodeTest, UnsetRecordGivesTheReservedTimecode) {
    PayloadTimecode p;
    EXPECT_FALSE(p.IsSet());
    EXPECT_TRUE(p.GetTimecode(25).IsReserved());
}

struct GetTimecodeCase {
    const char* name;
    std::uint16_t ownRate;
    std::uint16_t askedRate;
    std::int32_t expectedCount;
};

TEST(PayloadTimecodeTest, GetTimecodeMakesAtOwnRateThenConverts) {
    const GetTimecodeCase cases[] = {
        {"own rate", 25, 25, (1 * 3600 + 2 * 60 + 3) * 25 + 4},
        // 4 frames at 25 are 4.8 at 30, rounded half up to 5.
        {"converted to 30", 25, 30, (1 * 3600 + 2 * 60 + 3) * 30 + 5},
        {"no own rate: made at the asked rate", 0, 30, (1 * 3600 + 2 * 60 + 3) * 30 + 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The record is 01:02:03:04, which is 3723 seconds and 4 frames. That makes 93079 at 25,
        // 111695 when converted from 25 to 30, but 111694 when counted at 30 from the start.
        PayloadTimecode p(0, 1, 2, 3, 4, c.ownRate, false);
        const ParserTC::Timecode t = p.GetTimecode(c.askedRate);
        EXPECT_EQ(t.m_lFrameCount, c.expectedCount);
        EXPECT_EQ(t.m_usFrameRate, c.askedRate);
        EXPECT_EQ(t.m_ucDropFrame, 0);
    }
}

TEST(PayloadTimecodeTest, DropFrameCountsOnlyAtThirtyAndSixty) {
    PayloadTimecode p;
    // The drop flag is stored, yet takes effect by rate. At 30 the count is 1800 + 2 - 2 = 1800;
    // at 25 nothing is skipped and it is 1500 + 2 = 1502.
    p.Set(0, 0, 1, 0, 2, true, false);
    EXPECT_EQ(p.GetTimecode(30).m_lFrameCount, 1800);
    EXPECT_EQ(p.GetTimecode(30).m_ucDropFrame, 1);
    EXPECT_EQ(p.GetTimecode(25).m_lFrameCount, 1502);
    EXPECT_EQ(p.GetTimecode(25).m_ucDropFrame, 0);
}

TEST(PayloadTimecodeTest, SetKeepsTheFrameRateAndStoresThePackInfoFlag) {
    PayloadTimecode p(0, 1, 0, 0, 0, 25, false);
    EXPECT_FALSE(p.GetPackInfoFlag());
    // Set takes no rate, so the 25 from the constructor stays in force; only Reset below returns
    // it to 0. The digits are the last frame of the day: 86400 * 25 - 1 = 2159999.
    p.Set(0, 23, 59, 59, 24, false, true);
    EXPECT_TRUE(p.IsSet());
    EXPECT_EQ(p.GetFrameRate(), 25);
    EXPECT_TRUE(p.GetPackInfoFlag());
    EXPECT_EQ(p.GetTimecode(25).m_lFrameCount, 2159999);

    PayloadTimecode copy;
    copy = p;
    p.Reset();
    EXPECT_FALSE(p.IsSet());
    EXPECT_EQ(p.GetFrameRate(), 0);
    EXPECT_FALSE(p.GetPackInfoFlag());
    EXPECT_EQ(copy.GetHours(), 23);
    EXPECT_EQ(copy.GetFrames(), 24);
    EXPECT_TRUE(copy.GetPackInfoFlag());
}

TEST(GOPPTSRangeTest, GetRangeFailsUntilInitialised) {
    GOPPTSRange r;
    // Values that no successful call here would give, to show that a failing GetRange leaves both
    // outputs untouched.
    std::uint64_t start = 7, end = 8;
    EXPECT_FALSE(r.GetRange(start, end));
    EXPECT_EQ(start, 7u);
    EXPECT_EQ(end, 8u);
    EXPECT_FALSE(r.GetWaitForAudio());

    r.Init(90000, 135045, true);
    const GOPPTSRange copy(r);
    EXPECT_TRUE(copy.GetRange(start, end));
    EXPECT_EQ(start, 90000u);
    EXPECT_EQ(end, 135045u);
    EXPECT_TRUE(copy.GetWaitForAudio());

    r.SetWaitForAudio(false);
    EXPECT_FALSE(r.GetWaitForAudio());
    EXPECT_TRUE(copy.GetWaitForAudio());
}

TEST(BcdTimecodeTest, DigitsAreReadThroughTheirTensMasks) {
    struct Case {
        const char* name;
        std::uint8_t frames, seconds, minutes, hours;
        int f, s, m, h;
        bool dropFrame;
    };
    const Case cases[] = {
        {"last second of the day", 0x25, 0x59, 0x59, 0x23, 25, 59, 59, 23, false},
        {"drop frame is bit 6 of frames", 0x40 | 0x29, 0x00, 0x01, 0x00, 29, 0, 1, 0, true},
        // Frames and hours have two tens bits, seconds and minutes three; the bits above are no digit.
        {"bits above the tens", 0xB9, 0xF9, 0x89, 0xC3, 39, 79, 9, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The third case, traced: 0xB9 has tens bits 11, hence 39, and bit 6 clear, hence no drop
        // frame. 0xF9 gives 79, 0x89 gives 9 and 0xC3 gives 3. The decoder only masks, so numbers
        // beyond a real clock come through as read.
        const ParserUtils::BcdTimecode t =
            ParserUtils::DecodeBcdTimecode(c.frames, c.seconds, c.minutes, c.hours);
        EXPECT_EQ(t.frames, c.f);
        EXPECT_EQ(t.seconds, c.s);
        EXPECT_EQ(t.minutes, c.m);
        EXPECT_EQ(t.hours, c.h);
        EXPECT_EQ(t.dropFrame, c.dropFrame);
    }
}

} // namespace
