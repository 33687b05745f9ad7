#include "ParserOutputGOPManager.h"

#include <gtest/gtest.h>

#include "ParserUtils.h"

namespace {

TEST(FrameRateTableTest, RepeatFirstFieldSelectsTheFilmRateOfEachCode) {
    struct Case {
        std::uint8_t code;
        std::uint16_t plain;
        std::uint16_t repeated;
    };
    // frame_rate_code 1 to 8 as ISO/IEC 13818-2 lists them (23.976 ... 59.94), counted as timecode bases.
    const Case cases[] = {{0, 0, 0},   {1, 24, 24}, {2, 24, 24}, {3, 25, 25}, {4, 30, 24}, {5, 30, 24},
                          {6, 50, 25}, {7, 60, 24}, {8, 60, 24}, {9, 0, 0},   {15, 0, 0},  {255, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.code));
        EXPECT_EQ(ParserUtils::FrameRateOfCode(c.code, false), c.plain);
        EXPECT_EQ(ParserUtils::FrameRateOfCode(c.code, true), c.repeated);
    }
}

} // namespace
