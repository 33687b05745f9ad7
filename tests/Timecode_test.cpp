/*
 * Checks the arithmetic on timecodes that are stored as a frame count plus a rate and a drop-frame
 * flag. One helper builds its inputs from clock fields through MakeTimecode, and the other writes
 * the struct directly, so it can hold states that MakeTimecode would normalise. The tests for
 * differences, steps and rate changes take many of their inputs from MakeTimecode, so when the
 * tests of that function fail, those failures should be looked at first. The larger tests walk a
 * table of cases, and SCOPED_TRACE names the row that failed.
 */
#include "Timecode.h"

#include <gtest/gtest.h>

using ParserTC::AddFrames;
using ParserTC::ConvertRate;
using ParserTC::FramesBetween;
using ParserTC::MakeTimecode;
using ParserTC::Timecode;

namespace {

// The day is fixed at 0, so a case that needs days must call MakeTimecode itself. The casts narrow
// to 16 bits, so each field has to fit there.
Timecode Tc(int h, int m, int s, int f, std::uint16_t rate, bool drop = false) {
    return MakeTimecode(0, static_cast<std::int16_t>(h), static_cast<std::int16_t>(m),
                        static_cast<std::int16_t>(s), static_cast<std::int16_t>(f), rate, drop);
}

// Bypasses MakeTimecode, so rate 0, a drop flag at 25 or a count beyond one day stays exactly as
// given. The value-initialisation leaves the reserved byte at zero.
Timecode Frames(std::int32_t count, std::uint16_t rate, bool drop = false) {
    Timecode t{};
    t.m_ucDropFrame = drop ? 1 : 0;
    t.m_usFrameRate = rate;
    t.m_lFrameCount = count;
    return t;
}

struct UnitCase {
    const char* name;
    std::uint16_t rate;
    bool drop;
    // The drop rows follow from skipping 2 labels at 30 (4 at 60) in nine minutes out of ten. At
    // 30 a minute is 1800 - 2 = 1798, ten minutes are 18000 - 9 * 2 = 17982, an hour is 6 * 17982
    // = 107892 and a day is 24 * 107892 = 2589408.
    std::int32_t minute, tenMinutes, hour, day;
};

TEST(TimecodeTest, ClockUnitsCountTheFramesOfEachRate) {
    const UnitCase cases[] = {
        {"24", 24, false, 1440, 14400, 86400, 2073600},
        {"25", 25, false, 1500, 15000, 90000, 2160000},
        {"30", 30, false, 1800, 18000, 108000, 2592000},
        {"50", 50, false, 3000, 30000, 180000, 4320000},
        {"60", 60, false, 3600, 36000, 216000, 5184000},
        {"30 drop", 30, true, 1798, 17982, 107892, 2589408},
        {"60 drop", 60, true, 3596, 35964, 215784, 5178816},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Tc(0, 1, 0, 0, c.rate, c.drop).m_lFrameCount, c.minute);
        EXPECT_EQ(Tc(0, 10, 0, 0, c.rate, c.drop).m_lFrameCount, c.tenMinutes);
        EXPECT_EQ(Tc(1, 0, 0, 0, c.rate, c.drop).m_lFrameCount, c.hour);
        EXPECT_EQ(MakeTimecode(1, 0, 0, 0, 0, c.rate, c.drop).m_lFrameCount, c.day);
        EXPECT_EQ(Tc(0, 1, 0, 0, c.rate, c.drop).m_usFrameRate, c.rate);
        EXPECT_EQ(Tc(0, 1, 0, 0, c.rate, c.drop).m_ucDropFrame, c.drop ? 1 : 0);
    }
}

TEST(TimecodeTest, MakeTimecodeAddsFieldsWithoutRangeTests) {
    EXPECT_EQ(Tc(1, 0, 0, 0, 25).m_lFrameCount, 90000);
    // The first label that exists in minute one is ;02, and it must follow frame 1799 without a
    // gap: 1800 + 2 - 2 = 1800. At 60 the same holds with four labels: 3600 + 4 - 4 = 3600.
    EXPECT_EQ(Tc(0, 1, 0, 2, 30, true).m_lFrameCount, 1800);
    EXPECT_EQ(Tc(0, 1, 0, 4, 60, true).m_lFrameCount, 3600);
    // A label that drop-frame counting skips lands on the frame before the minute.
    EXPECT_EQ(Tc(0, 1, 0, 0, 30, true).m_lFrameCount, Tc(0, 0, 59, 28, 30, true).m_lFrameCount);
    // Values past a field's usual range are weighted and summed, not refused or clamped: 70 frames
    // at 25 stay 70, and 75 seconds give 1875, the same as one minute and fifteen seconds.
    EXPECT_EQ(Tc(0, 0, 0, 70, 25).m_lFrameCount, 70);
    EXPECT_EQ(Tc(0, 0, 75, 0, 25).m_lFrameCount, 75 * 25);
}

TEST(TimecodeTest, FormatDefaultsToThirtyNonDropAndDropOnlyCountsAtThirtyAndSixty) {
    // Leaves out both the rate and the drop argument, so one second has to come out as 30 frames.
    const Timecode absent = MakeTimecode(0, 0, 0, 1, 0);
    EXPECT_EQ(absent.m_usFrameRate, 30);
    EXPECT_EQ(absent.m_ucDropFrame, 0);
    EXPECT_EQ(absent.m_lFrameCount, 30);

    // A rate of 0 becomes 30, but the drop request is not kept with it. The count shows this:
    // 1800, where 30 drop would give 1798.
    const Timecode zeroRate = Tc(0, 1, 0, 0, 0, true);
    EXPECT_EQ(zeroRate.m_usFrameRate, 30);
    EXPECT_EQ(zeroRate.m_ucDropFrame, 0);
    EXPECT_EQ(zeroRate.m_lFrameCount, 1800);

    for (std::uint16_t rate : {24, 25, 50}) {
        SCOPED_TRACE(rate);
        const Timecode t = Tc(0, 1, 0, 0, rate, true);
        EXPECT_EQ(t.m_ucDropFrame, 0);
        // The flag must be cleared before counting, not just in the result, or the minute would
        // come out short of 60 * rate.
        EXPECT_EQ(t.m_lFrameCount, 60 * rate);
    }
}

struct DecomposeCase {
    const char* name;
    Timecode t;
    std::int64_t days, hours, minutes, seconds, frames;
};

// Each row is a raw count, so errors in MakeTimecode can't hide errors here. Plain case: 93079 =
// 3723 * 25 + 4, which is 01:02:03:04. With drop, the skipped labels are added back, so frame 1800
// reads 00:01:00;02, while 17982 reads exactly ten minutes because the tenth minute skips none. A
// count beyond a day isn't wrapped but reported in days.
TEST(TimecodeTest, DecomposeGivesTheClockReadingBack) {
    const DecomposeCase cases[] = {
        {"25 non-drop", Frames(93079, 25), 0, 1, 2, 3, 4},
        {"30 drop after the skipped labels", Frames(1800, 30, true), 0, 0, 1, 0, 2},
        {"30 drop last frame of a minute", Frames(1799, 30, true), 0, 0, 0, 59, 29},
        {"30 drop ten minutes", Frames(17982, 30, true), 0, 0, 10, 0, 0},
        {"30 drop just before ten minutes", Frames(17981, 30, true), 0, 0, 9, 59, 29},
        {"60 drop after the skipped labels", Frames(3600, 60, true), 0, 0, 1, 0, 4},
        {"over a day", Frames(2160000 + 25, 25), 1, 0, 0, 1, 0},
        {"rate 0 is 30", Frames(45, 0), 0, 0, 0, 1, 15},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ParserTC::TimecodeComponents d = ParserTC::Decompose(c.t);
        EXPECT_EQ(d.days, c.days);
        EXPECT_EQ(d.hours, c.hours);
        EXPECT_EQ(d.minutes, c.minutes);
        EXPECT_EQ(d.seconds, c.seconds);
        EXPECT_EQ(d.frames, c.frames);
    }
}

TEST(TimecodeTest, ReservedTimecodeHasOnlyTheMostNegativeFrameCount) {
    const Timecode& r = Timecode::sReservedTimecode;
    EXPECT_EQ(r.m_lFrameCount, INT32_MIN);
    EXPECT_EQ(r.m_usFrameRate, 0);
    EXPECT_EQ(r.m_ucDropFrame, 0);
    EXPECT_EQ(r.m_ucReserved, 0);
    EXPECT_TRUE(r.IsReserved());
    // The count alone decides: a rate and a drop flag don't make this value less reserved, and
    // rate 0 with count 0 below is not reserved.
    EXPECT_TRUE(Frames(INT32_MIN, 30, true).IsReserved());
    EXPECT_FALSE(Frames(0, 0).IsReserved());
}

TEST(TimecodeTest, IsEqualComparesDropRateAndCountButNotTheReservedByte) {
    Timecode a = Frames(100, 30, true);
    Timecode b = a;
    b.m_ucReserved = 7;
    EXPECT_TRUE(ParserTC::IsEqual(a, b));
    EXPECT_FALSE(ParserTC::IsEqual(a, Frames(100, 30, false)));
    EXPECT_FALSE(ParserTC::IsEqual(a, Frames(100, 60, true)));
    EXPECT_FALSE(ParserTC::IsEqual(a, Frames(101, 30, true)));
}

// Shared by the two difference tests. The expected value is b minus a, counted in frames at b's
// rate.
struct FramesBetweenCase {
    const char* name;
    Timecode a, b;
    std::int32_t expected;
};

// A negative difference gains one day of b's format only if that brings it closer to zero. From
// 23:59:59:00 to 00:00:01:00 at 25 it is 25 - 2159975 = -2159950, and adding 2160000 gives 50.
// Exactly half a day back stays at -1080000. When the rates differ, a keeps its label and is
// recounted at b's rate, without scaling the frames: 00:00:01:20 becomes 30 + 20 = 50, which is 10
// before 60.
TEST(TimecodeTest, FramesBetweenWrapsOnlyWhenItShortensANegativeDifference) {
    const FramesBetweenCase cases[] = {
        {"same day", Tc(10, 0, 0, 0, 25), Tc(10, 0, 1, 0, 25), 25},
        {"after midnight", Tc(23, 59, 59, 0, 25), Tc(0, 0, 1, 0, 25), 50},
        {"never wraps up", Tc(0, 0, 1, 0, 25), Tc(23, 59, 59, 0, 25), 2159950},
        {"backwards in the day", Tc(10, 0, 1, 0, 25), Tc(10, 0, 0, 0, 25), -25},
        {"half a day back stays", Tc(12, 0, 0, 0, 25), Tc(0, 0, 0, 0, 25), -1080000},
        {"just over half a day back wraps", Tc(12, 0, 0, 1, 25), Tc(0, 0, 0, 0, 25), 1079999},
        {"30 drop after midnight", Tc(23, 59, 59, 29, 30, true), Tc(0, 0, 0, 2, 30, true), 3},
        {"60 drop after midnight", Tc(23, 59, 59, 59, 60, true), Tc(0, 0, 0, 4, 60, true), 5},
        {"a at 25 read at 30", Tc(0, 0, 1, 20, 25), Tc(0, 0, 2, 0, 30), 10},
        {"a at 30 drop read at 25", Tc(0, 1, 0, 2, 30, true), Tc(0, 1, 0, 2, 25), 0},
        {"a at 0 is counted unchanged", Frames(0, 25), Tc(0, 0, 2, 0, 30), 60},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FramesBetween(c.a, c.b), c.expected);
    }
}

// Unlike FramesBetween, a large positive difference wraps too: 2159975 - 25 = 2159950 becomes -50
// after taking off 2160000. Exactly half a day ahead remains positive at 1080000, and one frame
// more turns into -1079999.
TEST(TimecodeTest, FramesAroundTakesTheShorterWayRoundTheDay) {
    const FramesBetweenCase cases[] = {
        {"same day", Tc(10, 0, 0, 0, 25), Tc(10, 0, 1, 0, 25), 25},
        {"backwards in the day", Tc(10, 0, 1, 0, 25), Tc(10, 0, 0, 0, 25), -25},
        {"just after midnight lies after", Tc(23, 59, 59, 0, 25), Tc(0, 0, 1, 0, 25), 50},
        {"just before midnight lies before", Tc(0, 0, 1, 0, 25), Tc(23, 59, 59, 0, 25), -50},
        {"start at midnight itself", Frames(0, 25), Tc(23, 59, 53, 0, 25), -175},
        {"half a day on stays ahead", Tc(0, 0, 0, 0, 25), Tc(12, 0, 0, 0, 25), 1080000},
        {"just over half a day on is behind", Tc(0, 0, 0, 0, 25), Tc(12, 0, 0, 1, 25), -1079999},
        {"30 drop across midnight", Tc(0, 0, 0, 2, 30, true), Tc(23, 59, 59, 29, 30, true), -3},
        {"a at 25 read at 30", Tc(0, 0, 1, 20, 25), Tc(0, 0, 2, 0, 30), 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ParserTC::FramesAround(c.a, c.b), c.expected);
    }
}

struct AddFramesCase {
    const char* name;
    Timecode t;
    std::int32_t n;
    std::int32_t expected;
};

// The upper end is inclusive: 2159999 + 1 stays 2160000 and does not become 0, while one frame
// further gives 1. Going below zero lands at the end of the day, however many days back. The day
// length follows the format, drop included. At rate 0 there is no day to wrap by, so 5 - 10 stays
// -5.
TEST(TimecodeTest, AddFramesKeepsTheCountWithinOneDay) {
    const AddFramesCase cases[] = {
        {"to exactly one day", Tc(23, 59, 59, 24, 25), 1, 2160000},
        {"past one day", Tc(23, 59, 59, 24, 25), 2, 1},
        {"before midnight", Frames(0, 25), -1, 2159999},
        {"many days back", Frames(0, 25), -3 * 2160000 - 1, 2159999},
        {"many days on", Frames(5, 25), 3 * 2160000, 5},
        {"30 drop day", Frames(0, 30, true), -1, 2589407},
        {"60 drop day", Frames(5178816, 60, true), 1, 1},
        {"rate 0 does not wrap", Frames(5, 0), -10, -5},
        {"plain step", Frames(100, 30), 20, 120},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Timecode out = AddFrames(c.t, c.n);
        EXPECT_EQ(out.m_lFrameCount, c.expected);
        // The format is passed through as it was, so rate 0 stays 0 here and is not replaced by
        // 30.
        EXPECT_EQ(out.m_usFrameRate, c.t.m_usFrameRate);
        EXPECT_EQ(out.m_ucDropFrame, c.t.m_ucDropFrame);
    }
}

struct ConvertRateCase {
    const char* name;
    Timecode t;
    std::uint16_t rate;
    Timecode expected;
};

// The clock reading down to the second is kept, and just the frame part is scaled. Frame 59 at 60
// becomes 29.5, rounds to 30 and so carries into the next second; frame 4 at 30 becomes 3.33 and
// gives 3. An equal rate returns early in effect: even a drop flag at 25 survives. A reserved
// count is never scaled, and at rate 0 its rate stays as well.
TEST(TimecodeTest, ConvertRateScalesTheFrameLabelRoundingHalfUp) {
    const ConvertRateCase cases[] = {
        {"25 to 30 rounds down", Tc(0, 0, 1, 24, 25), 30, Frames(59, 30)},
        {"60 to 30 rounds half up", Tc(0, 0, 0, 59, 60), 30, Frames(30, 30)},
        {"30 to 25", Tc(1, 2, 3, 4, 30), 25, Tc(1, 2, 3, 3, 25)},
        {"30 drop to 60 keeps drop", Tc(0, 10, 0, 0, 30, true), 60, Frames(35964, 60, true)},
        {"30 drop to 25 clears drop", Tc(0, 1, 0, 2, 30, true), 25, Frames(1502, 25)},
        {"same rate changes nothing", Frames(17, 25, true), 25, Frames(17, 25, true)},
        {"reserved takes the new rate", Frames(INT32_MIN, 25), 30, Frames(INT32_MIN, 30)},
        {"zero count takes the new rate", Frames(0, 25), 60, Frames(0, 60)},
        {"reserved at rate 0 stays", Frames(INT32_MIN, 0), 30, Frames(INT32_MIN, 0)},
        {"rate 0 scales as 30", Frames(45, 0), 60, Frames(90, 60)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // ConvertRate changes its argument in place, so it works on a copy of the const row.
        Timecode t = c.t;
        ConvertRate(t, c.rate);
        // IsEqual covers count, rate and drop flag at once but says nothing on failure, hence the
        // printed values.
        EXPECT_TRUE(ParserTC::IsEqual(t, c.expected))
            << "got " << t.m_lFrameCount << " @" << t.m_usFrameRate << " drop " << int(t.m_ucDropFrame);
    }
}

} // namespace
