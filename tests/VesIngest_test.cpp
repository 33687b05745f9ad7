/*
 * Checks how a bare video stream is recognised from its first bytes and how the first sequence
 * header is read. RecogniseElementaryStream looks at the first start code and answers MPEG-2, AVC
 * or none. ReadFirstSequenceHeader searches for the header, fills size and rate, and adds the
 * timecode of a following GOP header when the given bytes contain one.
 */
#include "VesIngest.h"

#include <vector>

#include <gtest/gtest.h>

namespace {

using tsphost::ElementaryKind;

struct RecogniseCase {
    const char* name;
    std::vector<std::uint8_t> bytes;
    ElementaryKind expected;
};

TEST(VesIngestTest, RecognisesABareStreamByItsFirstStartCode) {
    const std::vector<std::uint8_t> zeros64(64, 0);
    // Marks the limit on leading zeros: 64 before the 0x01 are still accepted and 66 are not. The
    // two zeros of the start code itself are among those counted.
    std::vector<std::uint8_t> manyZeros(66, 0);
    manyZeros.insert(manyZeros.end(), {0x01, 0xB3});
    std::vector<std::uint8_t> someZeros(zeros64);
    someZeros.insert(someZeros.end(), {0x01, 0xB3});
    // For AVC the low five bits of the byte after the start code are the NAL unit type: 0x67 gives
    // 7, 0x65 gives 5, and 0x0C gives 12, which is not accepted as a first unit. A set top bit
    // rules AVC out, as with 0xE7 and 0xE0. 0xB3 has that bit too, so the sequence header has to
    // be matched by its whole value.
    const RecogniseCase cases[] = {
        {"sequence header", {0x00, 0x00, 0x01, 0xB3, 0x5A}, ElementaryKind::Mpeg2Video},
        {"sequence header after zeros", someZeros, ElementaryKind::Mpeg2Video},
        {"too many zeros first", manyZeros, ElementaryKind::None},
        {"access unit delimiter, 4-byte start code",
         {0x00, 0x00, 0x00, 0x01, 0x09, 0xF0},
         ElementaryKind::AvcVideo},
        {"sequence parameter set", {0x00, 0x00, 0x01, 0x67, 0x64}, ElementaryKind::AvcVideo},
        {"SEI", {0x00, 0x00, 0x01, 0x06, 0x05}, ElementaryKind::AvcVideo},
        {"IDR slice", {0x00, 0x00, 0x01, 0x65, 0x88}, ElementaryKind::AvcVideo},
        {"forbidden_zero_bit set", {0x00, 0x00, 0x01, 0xE7, 0x00}, ElementaryKind::None},
        {"PES packet start", {0x00, 0x00, 0x01, 0xE0, 0x00}, ElementaryKind::None},
        {"NAL unit type 12 (filler)", {0x00, 0x00, 0x01, 0x0C, 0xFF}, ElementaryKind::None},
        {"one zero only", {0x00, 0x01, 0xB3, 0x00}, ElementaryKind::None},
        {"start code cut by the end", {0x00, 0x00, 0x01}, ElementaryKind::None},
        {"transport packet", {0x47, 0x40, 0x00, 0x10}, ElementaryKind::None},
        {"nothing", {}, ElementaryKind::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The empty case passes size 0 and perhaps a null pointer, so the size must be checked
        // before any read.
        EXPECT_EQ(tsphost::RecogniseElementaryStream(c.bytes.data(), c.bytes.size()), c.expected);
    }
}

TEST(VesIngestTest, ReadsTheFirstSequenceHeadersSizeRateAndTheFirstGOPsTimeCode) {
    // 1440x1080, aspect 3, frame_rate_code 4, after a few bytes of something else; then a GOP header
    // with time_code 01:00:00;00 (drop_frame_flag, hours 1, marker_bit).
    const std::vector<std::uint8_t> es = {0xFF, 0x00, 0x00, 0x01, 0xB3, 0x5A, 0x04, 0x38, 0x34, 0xFF,
                                          0xFF, 0xE0, 0x00, 0x00, 0x01, 0xB8, 0x84, 0x08, 0x00, 0x40};
    tsphost::SequenceHeaderFields s;
    ASSERT_TRUE(tsphost::ReadFirstSequenceHeader(es.data(), es.size(), &s));
    // The sizes are 12 bits each, packed in 5A 04 38: 0x5A0 is 1440 and 0x438 is 1080. The next
    // byte, 0x34, holds the aspect in its high half and the rate code 4 in its low half.
    EXPECT_EQ(s.horizontal_size_value, 1440);
    EXPECT_EQ(s.vertical_size_value, 1080);
    EXPECT_EQ(s.frame_rate_code, 4);
    ASSERT_TRUE(s.firstGOPTimecode);
    EXPECT_EQ(tsphost::FormatTimecode(*s.firstGOPTimecode), "01:00:00;00");
    // Without the GOP header, no timecode; a header cut before its rate is no header.
    tsphost::SequenceHeaderFields head;
    // The GOP start code begins at offset 12, so this length ends just before it.
    ASSERT_TRUE(tsphost::ReadFirstSequenceHeader(es.data(), 12, &head));
    EXPECT_FALSE(head.firstGOPTimecode);
    tsphost::SequenceHeaderFields cut;
    // Eight bytes contain both sizes but not the byte with the rate at offset 8, and the call
    // fails as a whole.
    EXPECT_FALSE(tsphost::ReadFirstSequenceHeader(es.data(), 8, &cut));
}

} // namespace
