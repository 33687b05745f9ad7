/*
 * Checks that a byte writer lays out integers in either byte order and bit fields from the top bit
 * down, and refuses nine-byte fields and byte access inside an unfinished byte.
 */
#include "ByteWriter.h"

#include <stdexcept>

#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(ByteWriterTest, PutsBigAndLittleEndianFields) {
    tsptest::ByteWriter w;
    w.BE16(0x1234).BE24(0x56789A).BE32(0x47401110).LE16(0x1234).LE32(0x0A0B0C0D).BE(0x123456789Aull, 5);
    EXPECT_EQ(w.Data(), (Bytes{0x12, 0x34, 0x56, 0x78, 0x9A, 0x47, 0x40, 0x11, 0x10, 0x34,
                               0x12, 0x0D, 0x0C, 0x0B, 0x0A, 0x12, 0x34, 0x56, 0x78, 0x9A}));
    EXPECT_THROW(w.BE(0, 9), std::invalid_argument);
    EXPECT_THROW(w.LE(0, 9), std::invalid_argument);
    EXPECT_EQ(w.Size(), 20u);
}

TEST(ByteWriterTest, PutsBitsMostSignificantFirstAcrossBytes) {
    tsptest::ByteWriter w;
    // 5 in three bits and 19 in five make 101 10011, which is 0xB3.
    w.Bits(3, 5).Bits(5, 19).Bits(12, 0xABC).Bits(4, 0xD);
    EXPECT_EQ(w.Data(), (Bytes{0xB3, 0xAB, 0xCD}));

    tsptest::ByteWriter pending;
    pending.Bits(2, 1);
    EXPECT_FALSE(pending.IsAligned());
    EXPECT_THROW(pending.Data(), std::logic_error);
    EXPECT_THROW(pending.U8(0), std::logic_error);
    // The pending 01 is filled with six ones: 01111111, or 0x7F.
    pending.AlignWithOnes();
    EXPECT_EQ(pending.Data(), (Bytes{0x7F}));
}

} // namespace
