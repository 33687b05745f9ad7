/*
 * Drives a ParserStatus directly, with no parser around it, and checks its error record, its
 * running counters, the shuttling switch and the record of the first captured frame. Each test
 * fills a fresh status through its setters and reads it back through its getters. The order of
 * calls matters: a missed start and a first captured frame exclude each other, so whichever comes
 * second is refused, and the shuttling mode must be set before a source can switch shuttling.
 * Refusals of a start are seen through the error count and the recorded text.
 */
#include "ParserStatus.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

using ParserTC::MakeTimecode;
using ParserTC::Timecode;

namespace {

// Non-drop timecode at 25 frames a second, so the frame count is ((h * 60 + m) * 60 + s) * 25 + f.
// The casts narrow without a check; the arguments must fit in 16 bits.
Timecode Tc25(int h, int m, int s, int f) {
    return MakeTimecode(0, static_cast<std::int16_t>(h), static_cast<std::int16_t>(m),
                        static_cast<std::int16_t>(s), static_cast<std::int16_t>(f), 25, false);
}

// Spells out the complete record of one error. Tests that compare with it for equality therefore
// fix the layout too: the leading line feed, the order of the parts and the missing line feed at
// the end.
std::string Recorded(const char* message, const char* file, int line) {
    return std::string("\n") + message + "\nFile: " + file + "\nLine: " + std::to_string(line);
}

TEST(ParserStatusTest, KeepsTheCountOfAllMessagesAndTheTextOfTheFirst) {
    ParserStatus status;
    EXPECT_EQ(status.GetErrorCount(), 0u);
    EXPECT_STREQ(status.GetErrorMessage(), "");

    // The returned count already includes the message being reported, and the %d is filled in
    // before the text is stored.
    EXPECT_EQ(status.ReportError("src/TSPParser.cpp", 42, "first - %d bytes", 4), 1u);
    EXPECT_EQ(status.ReportError("src/PESParser.cpp", 7, "second"), 2u);

    EXPECT_EQ(status.GetErrorCount(), 2u);
    // The second report raised the count to 2 but left the stored text alone.
    EXPECT_EQ(status.GetErrorMessage(), Recorded("first - 4 bytes", "src/TSPParser.cpp", 42));
}

TEST(ParserStatusTest, ReportMacroRecordsTheRepositoryRelativeFileAndLine) {
    ParserStatus status;
    // The + 1 names the line of the TSP_REPORT call, so that call has to stay on the very next
    // line. Anything put between the two makes the expected record wrong.
    const int line = __LINE__ + 1;
    EXPECT_EQ(TSP_REPORT(&status, "Receiving %s", "bad data"), 1u);
    EXPECT_EQ(status.GetErrorMessage(), Recorded("Receiving bad data", "tests/ParserStatus_test.cpp", line));

    // A null status is accepted by the macro: the message is dropped and the count returned is 0.
    EXPECT_EQ(TSP_REPORT(nullptr, "dropped %d", 1), 0u);
}

TEST(ParserStatusTest, LongMessagesAreCutToTheBuffer) {
    ParserStatus status;
    // The text must be longer than the message buffer for the cut to happen; if ErrorMessageSize
    // grows past 5000, this length has to grow with it.
    const std::string longText(5000, 'x');
    status.ReportError("src/ParserStatus.cpp", 1, "%s", longText.c_str());

    const char* text = status.GetErrorMessage();
    // One byte of the buffer holds the terminating null and one the leading line feed, which
    // leaves ErrorMessageSize - 2 for the text. The File and Line parts come last and are lost
    // entirely.
    ASSERT_EQ(std::strlen(text), static_cast<std::size_t>(kParserStatus::ErrorMessageSize - 1));
    EXPECT_EQ(text[0], '\n');
    EXPECT_EQ(std::string(text + 1), std::string(kParserStatus::ErrorMessageSize - 2, 'x'));
}

TEST(ParserStatusTest, ResetClearsTheRunButKeepsModePTSAndJumpCount) {
    ParserStatus status;
    // Mode 1 differs from the initial 3, so a mode that survives Reset can be told from one put
    // back to its default. It also accepts SourcePMT, which lets the flag below really become true
    // before Reset clears it.
    status.SetShuttlingMode(1);
    ParserUtils::PTSDTS video;
    video.SetPTS(1234);
    status.SetVideoPTSDTS(video);
    status.IncrementTimecodeJumpCount();
    status.ReportError("a", 1, "old");
    status.AddFramesCaptured(15);
    status.AddIndexEntryCount(30);
    status.SetMinGOPLength(12);
    status.SetMaxGOPLength(15);
    status.IncrementCancelledGOPCount();
    status.IncrementTimecodeBreakCount();
    status.SetShuttling(kParserStatus::SourcePMT, true);
    status.SetLastOutputTC(Tc25(1, 0, 0, 0));
    status.SetFirstCapturedFrameandTC(Tc25(1, 0, 0, 0), Timecode::sReservedTimecode, 0, 0, 0, false);
    status.SetINXParseValue(9);
    status.SetStopAtFrameBoundary(true);
    status.SetFrameBoundaryFound(true);

    status.Reset();

    EXPECT_EQ(status.GetErrorCount(), 0u);
    EXPECT_STREQ(status.GetErrorMessage(), "");
    EXPECT_EQ(status.GetFramesCaptured(), 0);
    EXPECT_EQ(status.GetIndexEntryCount(), 0);
    // The largest 32-bit value is the starting point for a minimum, since no length can be above
    // it; 0 does the same for the maximum.
    EXPECT_EQ(status.GetMinGOPLength(), 0x7FFFFFFF);
    EXPECT_EQ(status.GetMaxGOPLength(), 0);
    EXPECT_EQ(status.GetCancelledGOPCount(), 0);
    EXPECT_EQ(status.GetTimecodeBreakCount(), 0);
    EXPECT_FALSE(status.GetShuttling());
    EXPECT_FALSE(status.GetIsAtOrPastStartTimecode());
    EXPECT_TRUE(status.GetLastOutputTC().IsReserved());
    EXPECT_EQ(status.GetINXParseValue(), 0);
    EXPECT_FALSE(status.GetStopAtFrameBoundary());
    EXPECT_FALSE(status.GetFrameBoundaryFound());
    // The three variables start with values that differ from the expected ones, so a call that
    // wrote nothing would be noticed.
    std::int32_t frames = 0;
    std::uint16_t rate = 1;
    std::int32_t drop = 1;
    // True only says that all three pointers were given. That no frame is recorded shows in the
    // frame count of INT32_MIN.
    EXPECT_TRUE(status.GetFirstCapturedTC(&frames, &rate, &drop));
    EXPECT_EQ(frames, INT32_MIN);
    EXPECT_EQ(rate, 0);
    EXPECT_EQ(drop, 0);

    EXPECT_EQ(status.GetShuttlingMode(), 1);
    EXPECT_TRUE(status.GetVideoPTSDTS().HasPTS());
    EXPECT_EQ(status.GetVideoPTSDTS().GetPTS(), 1234u);
    EXPECT_EQ(status.GetTimecodeJumpCount(), 1);

    // With the count back at 0, the next message is a first one again and its text is stored.
    status.ReportError("b", 2, "new");
    EXPECT_EQ(status.GetErrorMessage(), Recorded("new", "b", 2));
}

TEST(ParserStatusTest, FramesCapturedRoundsHalfUp) {
    ParserStatus a;
    a.AddFramesCaptured(1.0);
    // The sum is kept and returned with its fraction; rounding happens on reading. 1.0 + 1.5 stays
    // 2.5 here and reads as 3, while 1.4 below reads as 1.
    EXPECT_DOUBLE_EQ(a.AddFramesCaptured(1.5), 2.5);
    EXPECT_EQ(a.GetFramesCaptured(), 3);

    ParserStatus b;
    b.AddFramesCaptured(1.4);
    EXPECT_EQ(b.GetFramesCaptured(), 1);

    ParserStatus huge;
    // 1e12 does not fit in 32 bits. The getter gives the limit instead of converting an
    // out-of-range double, which C++ leaves undefined.
    huge.AddFramesCaptured(1e12);
    EXPECT_EQ(huge.GetFramesCaptured(), INT32_MAX);
}

TEST(ParserStatusTest, NewStatusHasItsInitialValues) {
    ParserStatus status;
    EXPECT_EQ(status.GetSpareMinimum(), 0x7FFFFFFF);
    EXPECT_EQ(status.GetSpareMaximum(), 0);
    EXPECT_EQ(status.GetMinGOPLength(), 0x7FFFFFFF);
    // Mode 3 accepts no source at all, so SetShuttling has no effect on a new status until another
    // mode is set.
    EXPECT_EQ(status.GetShuttlingMode(), 3);
    EXPECT_FALSE(status.GetMissedStartTimecode());
    EXPECT_FALSE(status.GetVideoPTSDTS().HasPTS());
    EXPECT_EQ(status.GetFrameBoundaryPointer(), nullptr);
    EXPECT_EQ(status.AddIndexEntryCount(2), 2);
    EXPECT_EQ(status.AddIndexEntryCount(3), 5);
}

TEST(ParserStatusTest, IndexEntryCountIsHeldAtTheThirtyTwoBitLimits) {
    ParserStatus up;
    up.AddIndexEntryCount(INT32_MAX - 1);
    // One more than the limit: INT32_MAX - 1 + 2 would overflow, so the count stops at INT32_MAX.
    EXPECT_EQ(up.AddIndexEntryCount(2), INT32_MAX);
    EXPECT_EQ(up.AddIndexEntryCount(INT32_MAX), INT32_MAX);
    EXPECT_EQ(up.GetIndexEntryCount(), INT32_MAX);
    // Reaching the limit is not final. A negative amount counts down from the held value, and what
    // was cut off earlier is not remembered.
    EXPECT_EQ(up.AddIndexEntryCount(-2), INT32_MAX - 2);

    ParserStatus down;
    down.AddIndexEntryCount(INT32_MIN);
    EXPECT_EQ(down.AddIndexEntryCount(-1), INT32_MIN);
}

TEST(ParserStatusTest, GetFirstCapturedTCStopsAtTheFirstNullPointer) {
    ParserStatus status;
    // Drop-frame counting at 30 skips frame numbers 0 and 1 in each minute not divisible by ten.
    // 00:01:00:02 is therefore the first number of its minute, with the count 60 * 30 + 2 - 2 =
    // 1800.
    status.SetFirstCapturedFrameandTC(MakeTimecode(0, 0, 1, 0, 2, 30, true), Timecode::sReservedTimecode, 0,
                                      0, 0, false);
    std::int32_t frames = 0;
    std::uint16_t rate = 0;
    std::int32_t drop = 5;
    EXPECT_FALSE(status.GetFirstCapturedTC(&frames, &rate, nullptr));
    EXPECT_EQ(frames, 1800);
    EXPECT_EQ(rate, 30);
    EXPECT_EQ(drop, 5);

    frames = 0;
    // The outputs are written in the order frames, rate, drop. Frames is filled before the null
    // rate ends the call, and drop keeps its 5 although its own pointer is valid.
    EXPECT_FALSE(status.GetFirstCapturedTC(&frames, nullptr, &drop));
    EXPECT_EQ(frames, 1800);
    EXPECT_EQ(drop, 5);
    EXPECT_FALSE(status.GetFirstCapturedTC(nullptr, &rate, &drop));

    EXPECT_TRUE(status.GetFirstCapturedTC(&frames, &rate, &drop));
    EXPECT_EQ(drop, 1);
}

// One call and its outcome. The frame and offset fields count only when useGiven is true;
// otherwise both results come from the distance between first and reference.
struct FirstCapturedCase {
    const char* name;
    Timecode first, reference;
    std::int32_t frame, offset;
    bool useGiven;
    std::int32_t expectedFrame, expectedOffset;
};

TEST(ParserStatusTest, FirstCapturedFrameIsMeasuredFromTheReference) {
    // In the first case the 9s are ignored and the distance of 5 frames is used. In the last,
    // 23:59:59:24 is frame 2159999 of a day of 2160000, and the reference is frame 3 of the next
    // day: 3 - 2159999 + 2160000 = 4.
    const FirstCapturedCase cases[] = {
        {"reference 5 frames on", Tc25(10, 0, 0, 0), Tc25(10, 0, 0, 5), 9, 9, false, 5, 5},
        {"reserved reference", Tc25(10, 0, 0, 0), Timecode::sReservedTimecode, 9, 9, false, 0, 0},
        {"given values", Tc25(10, 0, 0, 0), Tc25(10, 0, 0, 5), 2, -1, true, 2, -1},
        {"reference just after midnight", Tc25(23, 59, 59, 24), Tc25(0, 0, 0, 3), 0, 0, false, 4, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ParserStatus status;
        status.SetFirstCapturedFrameandTC(c.first, c.reference, c.frame, c.offset, 5, c.useGiven);
        EXPECT_EQ(status.GetErrorCount(), 0u);
        EXPECT_TRUE(status.GetIsAtOrPastStartTimecode());
        EXPECT_EQ(status.GetFirstCapturedFrame(), c.expectedFrame);
        EXPECT_EQ(status.GetFirstCapturedFrameOffset(), c.expectedOffset);
        // The pulldown code is stored as given, whichever way the frame and offset were found.
        EXPECT_EQ(status.GetFirstCapturedPulldownCode(), 5);
        std::int32_t frames = 0;
        std::uint16_t rate = 0;
        std::int32_t drop = 0;
        EXPECT_TRUE(status.GetFirstCapturedTC(&frames, &rate, &drop));
        EXPECT_EQ(frames, c.first.m_lFrameCount);
        EXPECT_EQ(rate, 25);
    }
}

TEST(ParserStatusTest, FirstCapturedFrameRefusesWhatContradictsTheRecord) {
    {
        ParserStatus status;
        // The reference lies three frames before the captured timecode, giving 0 - 3 = -3. Such a
        // short step back is reported, not taken for a passage of midnight.
        const int n = 3;
        status.SetFirstCapturedFrameandTC(Tc25(10, 0, 0, n), Tc25(10, 0, 0, 0), 0, 0, 0, false);
        EXPECT_EQ(status.GetErrorCount(), 1u);
        EXPECT_NE(std::strstr(status.GetErrorMessage(),
                              "\nParserStatus::SetFirstCapturedFrameandTC - delta is negative: -3\nFile: "),
                  nullptr);
        EXPECT_FALSE(status.GetIsAtOrPastStartTimecode());
        std::int32_t frames = 0;
        std::uint16_t rate = 0;
        std::int32_t drop = 0;
        status.GetFirstCapturedTC(&frames, &rate, &drop);
        // INT32_MIN shows that the refused call recorded no timecode.
        EXPECT_EQ(frames, INT32_MIN);
    }
    {
        ParserStatus status;
        // Only the captured timecode has to be real. A reserved reference is accepted and gives
        // frame 0 and offset 0.
        status.SetFirstCapturedFrameandTC(Timecode::sReservedTimecode, Tc25(1, 0, 0, 0), 0, 0, 0, false);
        EXPECT_NE(std::strstr(status.GetErrorMessage(),
                              "\nParserStatus::SetFirstCapturedFrameandTC - firstCapturedTC is reserved\n"),
                  nullptr);
        EXPECT_FALSE(status.GetIsAtOrPastStartTimecode());
    }
    {
        ParserStatus status;
        // Noting a missed start is no error in itself; the error comes from the captured frame
        // that contradicts it afterwards.
        status.SetMissedStartTimecode();
        EXPECT_EQ(status.GetErrorCount(), 0u);
        EXPECT_TRUE(status.GetMissedStartTimecode());
        status.SetFirstCapturedFrameandTC(Tc25(1, 0, 0, 0), Timecode::sReservedTimecode, 0, 0, 0, false);
        EXPECT_EQ(status.GetErrorCount(), 1u);
        EXPECT_NE(
            std::strstr(status.GetErrorMessage(),
                        "\nParserStatus::SetFirstCapturedFrameandTC - m_bMissedStartTimecode is true\n"),
            nullptr);
        EXPECT_FALSE(status.GetIsAtOrPastStartTimecode());
    }
    {
        ParserStatus status;
        status.SetFirstCapturedFrameandTC(Tc25(1, 0, 0, 0), Timecode::sReservedTimecode, 0, 0, 0, false);
        status.SetMissedStartTimecode();
        EXPECT_EQ(status.GetErrorCount(), 1u);
        // The text is compared up to the line number and no further, so code may move within
        // src/ParserStatus.cpp without breaking this.
        EXPECT_NE(std::strstr(status.GetErrorMessage(),
                              "\nParserStatus::SetMissedStartTimecode - m_bIsAtOrPastStartTimecode is true\n"
                              "File: src/ParserStatus.cpp\nLine: "),
                  nullptr);
        EXPECT_FALSE(status.GetMissedStartTimecode());
    }
}

TEST(ParserStatusTest, ShuttlingIsSetOnlyBySourcesTheModeAccepts) {
    // accepted[source][mode]; source 4 stands for any unknown source.
    const bool accepted[5][4] = {
        {true, false, false, false}, {true, true, true, false},    {false, true, true, false},
        {false, true, true, false},  {false, false, false, false},
    };
    for (int source = 0; source < 5; ++source) {
        for (int mode = 0; mode < 4; ++mode) {
            SCOPED_TRACE("source " + std::to_string(source) + " mode " + std::to_string(mode));
            // A new status for each pair, so a flag set by an accepted source cannot carry over
            // into the next check.
            ParserStatus status;
            status.SetShuttlingMode(mode);
            status.SetShuttling(source, true);
            EXPECT_EQ(status.GetShuttling(), accepted[source][mode]);
        }
    }

    ParserStatus status;
    status.SetShuttlingMode(1);
    status.SetShuttling(kParserStatus::SourcePMT, true);
    // The mode filters clearing as well as setting: in mode 1 this source is ignored and the flag
    // stays. The flag has no owner, so the accepted source below clears what SourcePMT set.
    status.SetShuttling(kParserStatus::SourcePESHeader, false);
    EXPECT_TRUE(status.GetShuttling());
    status.SetShuttling(kParserStatus::SourceVideoFramePack, false);
    EXPECT_FALSE(status.GetShuttling());
}

} // namespace
