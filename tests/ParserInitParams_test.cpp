#include "ParserInitParams.h"

#include <gtest/gtest.h>

#include "MemoryFifo.h"

namespace {

TEST(ParserInitParamsTest, FreshParametersHaveNoStartTimecodeAndNoFifos) {
    ParserInitParams params;
    std::int32_t frames = 1;
    std::uint16_t rate = 1;
    std::int32_t drop = 1;
    EXPECT_TRUE(params.GetStartTimecode(&frames, &rate, &drop));
    EXPECT_EQ(static_cast<std::uint32_t>(frames), 0x80000000u);
    EXPECT_EQ(rate, 0);
    EXPECT_EQ(drop, 0);
    for (std::int32_t number = 0; number <= 7; ++number) {
        SCOPED_TRACE(number);
        EXPECT_EQ(params.GetFifo(&number), nullptr);
    }
}

TEST(ParserInitParamsTest, StartTimecodeDropFlagIsSetOnlyByAPositiveArgument) {
    struct Case {
        std::int32_t dropArgument;
        std::int32_t stored;
    };
    const Case cases[] = {{0, 0}, {-1, 0}, {1, 1}, {5, 1}, {INT32_MIN, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dropArgument);
        ParserInitParams params;
        EXPECT_TRUE(params.SetStartTimecode(108000, 30, c.dropArgument));
        std::int32_t frames = 0;
        std::uint16_t rate = 0;
        std::int32_t drop = 7;
        EXPECT_TRUE(params.GetStartTimecode(&frames, &rate, &drop));
        EXPECT_EQ(frames, 108000);
        EXPECT_EQ(rate, 30);
        EXPECT_EQ(drop, c.stored);
    }
}

TEST(ParserInitParamsTest, GetStartTimecodeStopsAtTheFirstNullPointer) {
    ParserInitParams params;
    params.SetStartTimecode(90, 25, 1);
    std::int32_t frames = -1;
    std::uint16_t rate = 0;
    std::int32_t drop = -1;

    EXPECT_FALSE(params.GetStartTimecode(nullptr, &rate, &drop));
    EXPECT_EQ(rate, 0);
    EXPECT_EQ(drop, -1);

    EXPECT_FALSE(params.GetStartTimecode(&frames, nullptr, &drop));
    EXPECT_EQ(frames, 90);
    EXPECT_EQ(drop, -1);

    EXPECT_FALSE(params.GetStartTimecode(&frames, &rate, nullptr));
    EXPECT_EQ(rate, 25);
}

TEST(ParserInitParamsTest, FifosAreKeptByNumberAndALaterOneReplacesAnEarlier) {
    tsphost::MemoryFifo first, second, audio;
    ParserInitParams params;
    const std::int32_t video = kParserInitParams::VideoFifo;
    const std::int32_t audioNumber = kParserInitParams::AudioFifo;
    EXPECT_TRUE(params.SetFifo(&video, &first));
    EXPECT_TRUE(params.SetFifo(&audioNumber, &audio));
    EXPECT_TRUE(params.SetFifo(&video, &second));

    EXPECT_EQ(params.GetFifo(&video), &second);
    EXPECT_EQ(params.GetFifo(&audioNumber), &audio);
    const std::int32_t index = kParserInitParams::FrameIndexFifo;
    EXPECT_EQ(params.GetFifo(&index), nullptr);

    // A null FIFO stored under a number means that output is skipped.
    EXPECT_TRUE(params.SetFifo(&audioNumber, nullptr));
    EXPECT_EQ(params.GetFifo(&audioNumber), nullptr);
}

TEST(ParserInitParamsTest, NullNumberIsRefused) {
    tsphost::MemoryFifo fifo;
    ParserInitParams params;
    EXPECT_FALSE(params.SetFifo(nullptr, &fifo));
    EXPECT_EQ(params.GetFifo(nullptr), nullptr);
    for (std::int32_t number = 0; number <= 7; ++number)
        EXPECT_EQ(params.GetFifo(&number), nullptr);
}

} // namespace
