#include "ParserFormatTranslator.h"

#include <cmath>
#include <iterator>

#include <gtest/gtest.h>

#include "ParserStatus.h"
#include "support/StatusText.h"

namespace {

using kParserFormatTranslator::VideoFormat;

// The video formats, written out: identifier, sizes, frame rate, PTS range offset, GOP length, keep
// leading B pictures, frame duration.
struct FormatRow {
    std::int32_t id;
    std::uint16_t h, v, rate;
    std::int32_t offset;
    std::uint16_t gop;
    bool keepB;
    std::int32_t duration;
};
const FormatRow kMpeg2Rows[] = {
    {0, 0, 0, 1, 0, 0, false, 90000},        {1, 1440, 1080, 30, 2, 15, false, 3003},
    {2, 1440, 1080, 25, 2, 15, false, 3600}, {3, 1280, 720, 30, 1, 6, true, 3003},
    {4, 1280, 720, 25, 1, 6, true, 3600},    {5, 1280, 720, 24, 0, 6, true, 3754},
    {6, 1280, 720, 60, 2, 12, true, 1501},   {7, 1280, 720, 50, 2, 12, true, 1800},
    {8, 1440, 1080, 24, 1, 12, false, 3754},
};
const FormatRow kAvcRows[] = {
    {9, 1440, 1080, 30, 0, 12, true, 3003},  {10, 1920, 1080, 30, 0, 12, true, 3003},
    {11, 1280, 720, 60, 0, 12, true, 1501},  {12, 1440, 1080, 25, 0, 12, true, 3600},
    {13, 1920, 1080, 25, 0, 12, true, 3600}, {14, 1280, 720, 50, 0, 12, true, 1800},
    {15, 1920, 1080, 30, 0, 12, true, 3003}, {16, 1280, 720, 30, 0, 12, true, 3003},
    {17, 1920, 1080, 25, 0, 12, true, 3600}, {18, 1280, 720, 25, 0, 12, true, 3600},
    {19, 1920, 1080, 24, 0, 12, true, 3754}, {20, 1280, 720, 24, 0, 12, true, 3754},
    {21, 1920, 1080, 50, 0, 12, true, 1800}, {22, 1920, 1080, 60, 0, 12, true, 1501},
    {23, 1440, 1080, 24, 0, 12, true, 3754},
};

void ExpectRow(const VideoFormat& f, const FormatRow& row) {
    EXPECT_EQ(f.identifier, row.id);
    EXPECT_EQ(f.horizontalSize, row.h);
    EXPECT_EQ(f.verticalSize, row.v);
    EXPECT_EQ(f.frameRate, row.rate);
    EXPECT_EQ(f.ptsRangeOffset, row.offset);
    EXPECT_EQ(f.gopLength, row.gop);
    EXPECT_EQ(f.keepLeadingBPictures, row.keepB);
    EXPECT_EQ(f.frameDuration, row.duration);
}

// One frame in 90 kHz ticks: 24, 30 and 60 are the NTSC-related rates, 1000/1001 slower.
std::int32_t DurationFormula(std::uint16_t rate) {
    const double f = (rate == 24 || rate == 30 || rate == 60) ? 1.001 : 1.0;
    const double ticks = 90000.0 * f;
    return static_cast<std::int32_t>(std::floor(ticks / rate + 0.5));
}

TEST(ParserFormatTranslatorTest, EveryFrameDurationFollowsTheRate) {
    for (const VideoFormat& format : kParserFormatTranslator::MPEG2VideoFormats) {
        SCOPED_TRACE(format.identifier);
        EXPECT_EQ(format.frameDuration, DurationFormula(format.frameRate));
    }
    for (const VideoFormat& format : kParserFormatTranslator::AVCVideoFormats) {
        SCOPED_TRACE(format.identifier);
        EXPECT_EQ(format.frameDuration, DurationFormula(format.frameRate));
    }
    // The double product keeps 59.94 frames per second at 1501, below the exact 1501.5.
    EXPECT_EQ(DurationFormula(60), 1501);
}

TEST(ParserFormatTranslatorTest, NewTranslatorHasFormatZeroAndNoPredicate) {
    ParserFormatTranslator translator;
    EXPECT_EQ(translator.GetVideoFormat(), 0);
    EXPECT_EQ(translator.GetAudioFormat(), 0);
    EXPECT_EQ(translator.GetFrameDuration(), 90000);
    EXPECT_EQ(translator.GetFrameRate(), 1);
    EXPECT_EQ(translator.GetHorizontalSize(), 0);
    EXPECT_EQ(translator.GetVerticalSize(), 0);
    EXPECT_EQ(translator.GetGOPLength(), 0);
    EXPECT_EQ(translator.GetPTSRangeOffset(), 0);
    EXPECT_FALSE(translator.GetKeepLeadingBPictures());
    EXPECT_FALSE(translator.Is1080Format());
    EXPECT_FALSE(translator.Is720Format());
    EXPECT_FALSE(translator.Is720HighRateFormat());
    EXPECT_FALSE(translator.IsRepeatFirstFieldClearedFormat());
    EXPECT_FALSE(translator.IsFormatSet12347());
}

TEST(ParserFormatTranslatorTest, ForcedMatchSelectsEachMpeg2FormatWithItsProperties) {
    for (const FormatRow& row : kMpeg2Rows) {
        if (row.id == 0)
            continue;
        SCOPED_TRACE(row.id);
        ParserFormatTranslator translator;
        EXPECT_TRUE(translator.MatchVideoFormat(row.h, row.v, row.rate, true));
        EXPECT_EQ(translator.GetVideoFormat(), row.id);
        EXPECT_EQ(translator.GetHorizontalSize(), row.h);
        EXPECT_EQ(translator.GetVerticalSize(), row.v);
        EXPECT_EQ(translator.GetFrameRate(), row.rate);
        EXPECT_EQ(translator.GetFrameDuration(), row.duration);
        EXPECT_EQ(translator.GetPTSRangeOffset(), row.offset);
        EXPECT_EQ(translator.GetGOPLength(), row.gop);
        EXPECT_EQ(translator.GetKeepLeadingBPictures(), row.keepB);
    }
}

TEST(ParserFormatTranslatorTest, Mpeg2TableHoldsTheHdvFormats) {
    ASSERT_EQ(kParserFormatTranslator::MPEG2VideoFormats.size(), std::size(kMpeg2Rows));
    for (std::size_t i = 0; i < std::size(kMpeg2Rows); ++i) {
        SCOPED_TRACE(kMpeg2Rows[i].id);
        ExpectRow(kParserFormatTranslator::MPEG2VideoFormats[i], kMpeg2Rows[i]);
    }
}

TEST(ParserFormatTranslatorTest, AvcTableHoldsItsFormatsInIdentifierOrder) {
    ASSERT_EQ(kParserFormatTranslator::AVCVideoFormats.size(), std::size(kAvcRows));
    for (std::size_t i = 0; i < std::size(kAvcRows); ++i) {
        SCOPED_TRACE(kAvcRows[i].id);
        ExpectRow(kParserFormatTranslator::AVCVideoFormats[i], kAvcRows[i]);
    }
}

TEST(ParserFormatTranslatorTest, UnforcedMatchComparesOnlyTheSizesOfTheSelectedFormat) {
    ParserFormatTranslator translator;
    ASSERT_TRUE(translator.MatchVideoFormat(1440, 1080, 30, true));
    EXPECT_EQ(translator.GetVideoFormat(), 1);

    // Sizes match, rate does not: the rate step refuses, the format stays.
    EXPECT_FALSE(translator.MatchVideoFormat(1440, 1080, 25, false));
    EXPECT_EQ(translator.GetVideoFormat(), 1);
    // 1280x720x30 exists, but an unforced call does not search.
    EXPECT_FALSE(translator.MatchVideoFormat(1280, 720, 30, false));
    EXPECT_EQ(translator.GetVideoFormat(), 1);
    EXPECT_TRUE(translator.MatchVideoFormat(1440, 1080, 30, false));
}

TEST(ParserFormatTranslatorTest, UnforcedMatchSearchesWhileNoFormatIsSelected) {
    ParserFormatTranslator translator;
    EXPECT_TRUE(translator.MatchVideoFormat(1280, 720, 60, false));
    EXPECT_EQ(translator.GetVideoFormat(), 6);
}

TEST(ParserFormatTranslatorTest, FailedSearchKeepsTheCurrentFormat) {
    ParserFormatTranslator translator;
    EXPECT_FALSE(translator.MatchVideoFormat(720, 480, 30, true));
    EXPECT_EQ(translator.GetVideoFormat(), 0);

    ASSERT_TRUE(translator.MatchVideoFormat(1280, 720, 25, true));
    EXPECT_FALSE(translator.MatchVideoFormat(1920, 1080, 30, true));
    EXPECT_EQ(translator.GetVideoFormat(), 4);
}

TEST(ParserFormatTranslatorTest, TwentyFourFrameMaterialMatchesAtThirtyAndSixty) {
    struct Case {
        const char* name;
        std::uint16_t h, v, selectRate, rate;
        bool expected;
    };
    const Case cases[] = {
        {"1080/24 at 30", 1440, 1080, 24, 30, true},  {"1080/24 at 60", 1440, 1080, 24, 60, true},
        {"1080/24 at 25", 1440, 1080, 24, 25, false}, {"1080/30 at 24", 1440, 1080, 30, 24, false},
        {"720/24 at 30", 1280, 720, 24, 30, true},    {"720/30 at 60", 1280, 720, 30, 60, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ParserFormatTranslator translator;
        ASSERT_TRUE(translator.MatchVideoFormat(c.h, c.v, c.selectRate, true));
        EXPECT_EQ(translator.MatchVideoFormat(c.h, c.v, c.rate, false), c.expected);
    }
}

TEST(ParserFormatTranslatorTest, ForcedMatchAtTheCarriedRateSelectsTheCarriedFormat) {
    ParserFormatTranslator translator;
    ASSERT_TRUE(translator.MatchVideoFormat(1440, 1080, 24, true));
    EXPECT_EQ(translator.GetVideoFormat(), 8);
    EXPECT_TRUE(translator.MatchVideoFormat(1440, 1080, 30, true));
    EXPECT_EQ(translator.GetVideoFormat(), 1);
}

TEST(ParserFormatTranslatorTest, AvcMatchTakesTheLowestIdentifier) {
    struct Case {
        std::uint16_t h, v, rate;
        std::int32_t expected;
        std::int32_t duration;
    };
    const Case cases[] = {
        {1440, 1080, 30, 9, 3003},  {1920, 1080, 30, 10, 3003}, {1280, 720, 60, 11, 1501},
        {1440, 1080, 25, 12, 3600}, {1920, 1080, 25, 13, 3600}, {1280, 720, 50, 14, 1800},
        {1280, 720, 30, 16, 3003},  {1280, 720, 25, 18, 3600},  {1920, 1080, 24, 19, 3754},
        {1280, 720, 24, 20, 3754},  {1920, 1080, 50, 21, 1800}, {1920, 1080, 60, 22, 1501},
        {1440, 1080, 24, 23, 3754},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        ParserFormatTranslator translator;
        EXPECT_TRUE(translator.MatchAVCVideoFormat(c.h, c.v, c.rate, true));
        EXPECT_EQ(translator.GetVideoFormat(), c.expected);
        EXPECT_EQ(translator.GetFrameDuration(), c.duration);
        EXPECT_EQ(translator.GetGOPLength(), 12);
        EXPECT_EQ(translator.GetPTSRangeOffset(), 0);
        EXPECT_TRUE(translator.GetKeepLeadingBPictures());
    }
}

TEST(ParserFormatTranslatorTest, AvcUnforcedMatchHasNoRateStep) {
    ParserFormatTranslator translator;
    ASSERT_TRUE(translator.MatchAVCVideoFormat(1920, 1080, 30, false));
    EXPECT_EQ(translator.GetVideoFormat(), 10);
    EXPECT_TRUE(translator.MatchAVCVideoFormat(1920, 1080, 25, false));
    EXPECT_EQ(translator.GetVideoFormat(), 10);
    EXPECT_FALSE(translator.MatchAVCVideoFormat(1280, 720, 60, false));
    EXPECT_FALSE(translator.MatchAVCVideoFormat(1920, 1081, 30, true));
    EXPECT_EQ(translator.GetVideoFormat(), 10);
}

TEST(ParserFormatTranslatorTest, AvcTableIsNotSearchedForMpeg2) {
    ParserFormatTranslator translator;
    EXPECT_FALSE(translator.MatchVideoFormat(1920, 1080, 30, true));
    EXPECT_EQ(translator.GetVideoFormat(), 0);
}

TEST(ParserFormatTranslatorTest, PredicatesFollowTheFormatIdentifier) {
    struct Case {
        std::uint16_t h, v, rate;
        std::int32_t id;
        bool is1080, is720, is720High, rffCleared, set12347;
    };
    const Case cases[] = {
        {1440, 1080, 30, 1, true, false, false, false, true},
        {1440, 1080, 25, 2, true, false, false, false, true},
        {1280, 720, 30, 3, false, true, false, false, true},
        {1280, 720, 25, 4, false, true, false, true, true},
        {1280, 720, 24, 5, false, true, false, true, false},
        {1280, 720, 60, 6, false, true, true, false, false},
        {1280, 720, 50, 7, false, true, true, false, true},
        {1440, 1080, 24, 8, true, false, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        ParserFormatTranslator translator;
        ASSERT_TRUE(translator.MatchVideoFormat(c.h, c.v, c.rate, true));
        ASSERT_EQ(translator.GetVideoFormat(), c.id);
        EXPECT_EQ(translator.Is1080Format(), c.is1080);
        EXPECT_EQ(translator.Is720Format(), c.is720);
        EXPECT_EQ(translator.Is720HighRateFormat(), c.is720High);
        EXPECT_EQ(translator.IsRepeatFirstFieldClearedFormat(), c.rffCleared);
        EXPECT_EQ(translator.IsFormatSet12347(), c.set12347);
    }

    // The predicates read the identifier: an AVC 1440x1080 format is none of them.
    ParserFormatTranslator avc;
    ASSERT_TRUE(avc.MatchAVCVideoFormat(1440, 1080, 30, true));
    EXPECT_FALSE(avc.Is1080Format());
    EXPECT_FALSE(avc.Is720Format());
    EXPECT_FALSE(avc.IsFormatSet12347());
}

TEST(ParserFormatTranslatorTest, SetAudioFormatRefusesAnUnknownIdentifier) {
    ParserFormatTranslator translator;
    ParserStatus status;
    EXPECT_FALSE(translator.SetAudioFormat(4, &status));
    EXPECT_EQ(status.GetErrorCount(), 1u);
    EXPECT_EQ(tsptest::FirstMessage(status),
              "ParserFormatTranslator::SetAudioFormat - failed to find specified format: 4");
    EXPECT_EQ(tsptest::FirstMessageFile(status), "src/ParserFormatTranslator.cpp");
    EXPECT_EQ(translator.GetAudioFormat(), 0);

    EXPECT_TRUE(translator.SetAudioFormat(3, &status));
    EXPECT_EQ(translator.GetAudioFormat(), 3);
    EXPECT_EQ(status.GetErrorCount(), 1u);
}

TEST(ParserFormatTranslatorTest, FirstAudioMatchSelectsThenOnlyTheValueCounts) {
    ParserFormatTranslator translator;
    EXPECT_FALSE(translator.MatchAudioFormat(1, 3));
    EXPECT_FALSE(translator.MatchAudioFormat(4, 2));
    EXPECT_EQ(translator.GetAudioFormat(), 0);

    EXPECT_TRUE(translator.MatchAudioFormat(1, 2));
    EXPECT_EQ(translator.GetAudioFormat(), 1);
    EXPECT_TRUE(translator.MatchAudioFormat(3, 2));
    EXPECT_EQ(translator.GetAudioFormat(), 1);
    EXPECT_FALSE(translator.MatchAudioFormat(1, 0));
}

TEST(ParserFormatTranslatorTest, AudioFormatZeroMatchesByValue) {
    ParserFormatTranslator translator;
    EXPECT_TRUE(translator.MatchAudioFormat(0, 0));
    EXPECT_EQ(translator.GetAudioFormat(), 0);
    // Still format 0, so the next call searches again.
    EXPECT_TRUE(translator.MatchAudioFormat(2, 2));
    EXPECT_EQ(translator.GetAudioFormat(), 2);
}

} // namespace
