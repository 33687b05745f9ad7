/*
 * Pins two things callers of the type header rely on: the numeric values of its result codes and
 * the comparison operators of its identifier struct. The map at the end ties them together, since
 * std::map sorts and finds its keys through operator< alone.
 */
#include "TSParser/HXBTypes.h"

#include <map>

#include <gtest/gtest.h>

namespace {

constexpr HXBGUID kUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

TEST(HXBTypesTest, ResultCodesAreTheOlderCOMNumbers) {
    EXPECT_EQ(static_cast<std::uint32_t>(HXBResult::OutOfMemory), 0x80000002u);
    EXPECT_EQ(static_cast<std::uint32_t>(HXBResult::InvalidArgument), 0x80000003u);
    EXPECT_EQ(static_cast<std::uint32_t>(HXBResult::NoInterface), 0x80000004u);
    EXPECT_EQ(static_cast<std::uint32_t>(HXBResult::NullPointer), 0x80000005u);
    EXPECT_EQ(static_cast<std::uint32_t>(HXBResult::Failure), 0x80000008u);
    EXPECT_EQ(static_cast<std::uint32_t>(HXBResult::Unexpected), 0x8000FFFFu);
    EXPECT_EQ(static_cast<std::uint32_t>(HXBResult::AggregationRefused), 0x80040110u);
    EXPECT_EQ(static_cast<std::uint32_t>(HXBResult::ClassNotRegistered), 0x80040111u);
    EXPECT_TRUE(HXBSucceeded(HXBResult::Ok));
    EXPECT_TRUE(HXBFailed(HXBResult::Unexpected));
}

TEST(HXBTypesTest, IdentifiersCompareFieldByField) {
    HXBGUID other = kUnknown;
    EXPECT_TRUE(other == kUnknown);
    other.Data4[7] = 0x47;
    EXPECT_TRUE(other != kUnknown);
    EXPECT_TRUE(kUnknown < other);
    EXPECT_FALSE(other < kUnknown);

    // Data1 outranks every later field, whatever the byte order in memory.
    const HXBGUID low = {0x000000FF, 0xFFFF, 0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};
    // Stored little-endian, low begins FF 00 and high begins 00 01, so a bytewise compare would
    // put high first; the numeric order is 0xFF before 0x100.
    const HXBGUID high = {0x00000100, 0x0000, 0x0000, {0}};
    EXPECT_TRUE(low < high);
    EXPECT_FALSE(high < low);
    EXPECT_FALSE(kUnknown < kUnknown);

    // The keys are given out of order; kUnknown has the smallest Data1, so begin() must reach its
    // value 0.
    std::map<HXBGUID, int> registry{{high, 2}, {low, 1}, {kUnknown, 0}};
    EXPECT_EQ(registry.begin()->second, 0);
    EXPECT_EQ(registry.at(high), 2);
}

} // namespace
