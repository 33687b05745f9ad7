/*
 * Feeds VFPParser with video frame packs made by the VideoFramePack builder, whole or cut short,
 * and checks the VAUXData record it leaves behind. A payload goes through ParserInputBuffer into
 * ParseVideoFramePack, which fills the record and sets or clears the shuttling state in
 * ParserStatus. The tests also pin down which failures leave the record empty and which come after
 * it is set. The last ones use VAUXData without the parser, for copying, resetting and rate
 * conversion.
 */
#include "VFPParser.h"

#include <array>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FramePacks.h"
#include "ParserInputBuffer.h"
#include "ParserStatus.h"
#include "support/StatusText.h"

using ParserTC::MakeTimecode;
using tsptest::FirstMessage;
using tsptest::FirstMessageFile;
using tsptest::Truncated;
using tsptest::VideoFramePack;
using Bytes = std::vector<std::uint8_t>;

namespace {

// The range must lie inside bytes; nothing here checks it, so callers test the size first or know
// it from the builder.
Bytes Slice(const Bytes& bytes, std::size_t offset, std::size_t size) {
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                 bytes.begin() + static_cast<std::ptrdiff_t>(offset + size));
}

// The input reports to a status of its own, so that the parser's messages come first in status.
struct VFPParserTest : ::testing::Test {
    ParserStatus status;
    ParserStatus inputStatus;
    ParserInputBuffer input;
    VFPParser parser;
    // A member rather than a local, because the input is given a raw pointer to these bytes and
    // the parser reads them afterwards. Tests may also look at the bytes of the last parse here.
    Bytes payload;

    // In mode 1 the reports from a frame pack change the shuttling state; a test that needs the
    // opposite overrides this with mode 0.
    void SetUp() override { status.SetShuttlingMode(1); }

    // Can be called repeatedly in one test: the payload is replaced and the input initialised
    // again, while the parser and both statuses carry on. Only the parser's result is returned; a
    // failed Initialize is recorded as a test failure without stopping.
    bool Parse(const Bytes& bytes) {
        payload = bytes;
        EXPECT_TRUE(
            input.Initialize(payload.data(), static_cast<std::int32_t>(payload.size()), &inputStatus));
        return parser.ParseVideoFramePack(input, &status);
    }
};

TEST(VideoFramePackBuilderTest, WritesTheFieldsWhereThePackHasThem) {
    // Checks the builder first, since the other tests trust its offsets. The three ETN bytes are
    // little-endian with the frame count after them. Bytes 7 to 14 are three for the VBV delay and
    // header size, then five for the DTS: 90000 is 0x15F90, stored as 90 5F 01 00 00. Bit 0 of
    // byte 30 announces the timecode, whose digits follow as BCD in the order frames, seconds,
    // minutes, hours.
    const Bytes pack =
        VideoFramePack().Etn(0x030201).NumberOfVideoFrames(15).Dts(90000).Timecode(23, 59, 59, 25).Bytes();
    ASSERT_EQ(pack.size(), 59u);
    EXPECT_EQ(Slice(pack, 2, 4), (Bytes{0x01, 0x02, 0x03, 0x0F}));
    EXPECT_EQ(Slice(pack, 7, 8), (Bytes{0x00, 0x00, 0x00, 0x90, 0x5F, 0x01, 0x00, 0x00}));
    EXPECT_EQ(pack[30] & 0x01, 0x01);
    EXPECT_EQ(Slice(pack, 31, 4), (Bytes{0x25, 0x59, 0x59, 0x23}));
}

TEST_F(VFPParserTest, PackWithTimecodeFillsTheRecord) {
    // Shuttling is switched on beforehand, so that the check after the parse proves that a pack
    // with a timecode clears it.
    status.SetShuttling(kParserStatus::SourceVideoFramePack, true);
    ASSERT_TRUE(Parse(VideoFramePack()
                          .Etn(0x030201)
                          .NumberOfVideoFrames(15)
                          .Dts(90000)
                          .VbvDelayAndHeaderSize(0xABCDEF)
                          .HorizontalSize(1440)
                          .VerticalSize(1080)
                          .FrameRateCode(3)
                          .AspectRatio(3)
                          .Timecode(23, 59, 59, 25)
                          .Bytes()));
    EXPECT_TRUE(input.IsEmpty());
    EXPECT_EQ(status.GetErrorCount(), 0u);
    EXPECT_FALSE(status.GetShuttling());

    const ParserUtils::VAUXData& vaux = parser.GetVAUXData();
    EXPECT_TRUE(vaux.IsSet());
    EXPECT_EQ(vaux.GetDTS(), 90000u);
    EXPECT_EQ(vaux.GetNumberOfVideoFrames(), 15);
    EXPECT_EQ(vaux.GetHorizontalSize(), 1440);
    EXPECT_EQ(vaux.GetVerticalSize(), 1080);
    EXPECT_EQ(vaux.GetFrameRateCode(), 3);
    EXPECT_TRUE(vaux.HasTimecode());

    const ParserUtils::PayloadTimecode& tc = vaux.GetPayloadTimecode();
    ASSERT_TRUE(tc.IsSet());
    EXPECT_EQ(tc.GetHours(), 23);
    EXPECT_EQ(tc.GetMinutes(), 59);
    EXPECT_EQ(tc.GetSeconds(), 59);
    EXPECT_EQ(tc.GetFrames(), 25);
    EXPECT_FALSE(tc.GetDropFrame());
    EXPECT_FALSE(tc.GetPackInfoFlag());
    // The timecode in the pack has no rate of its own and keeps 0; the rate comes in only when the
    // record converts it.
    EXPECT_EQ(tc.GetFrameRate(), 0);

    // Frame rate code 3 gives 25. Frame number 25 is neither refused nor wrapped at that rate: the
    // count is 86399 * 25 + 25 = 2160000.
    const ParserTC::Timecode at25 = vaux.GetTimecode();
    EXPECT_EQ(at25.m_usFrameRate, 25);
    EXPECT_EQ(at25.m_lFrameCount, ((23 * 3600 + 59 * 60 + 59) * 25) + 25);
    EXPECT_EQ(at25.m_ucDropFrame, 0);
}

TEST_F(VFPParserTest, PackWithoutTimecodeMarksShuttling) {
    // Digits are set before NoTimecode, and the record must still report none. The rest of the
    // pack stays usable: the parse succeeds and the DTS is kept, while GetTimecode returns a
    // reserved value.
    ASSERT_TRUE(Parse(VideoFramePack().Dts(3003).Timecode(1, 2, 3, 4).NoTimecode().Bytes()));
    const ParserUtils::VAUXData& vaux = parser.GetVAUXData();
    EXPECT_TRUE(vaux.IsSet());
    EXPECT_EQ(vaux.GetDTS(), 3003u);
    EXPECT_FALSE(vaux.HasTimecode());
    EXPECT_FALSE(vaux.GetPayloadTimecode().IsSet());
    EXPECT_TRUE(vaux.GetTimecode().IsReserved());
    EXPECT_TRUE(status.GetShuttling());
}

TEST_F(VFPParserTest, ShuttlingReportsCountOnlyInModesThatTakeThem) {
    // The same kind of pack that marks shuttling in mode 1 leaves the state alone in mode 0, and
    // the parse still succeeds.
    status.SetShuttlingMode(0);
    ASSERT_TRUE(Parse(VideoFramePack().NoTimecode().Bytes()));
    EXPECT_FALSE(status.GetShuttling());
}

TEST_F(VFPParserTest, DropFlagAndTensDigitsAreDecoded) {
    // In these fields the tens and units digits differ, so swapping them or dropping the tens
    // would change the result. Rate code 4 supplies the 30 used in the expected timecode.
    ASSERT_TRUE(Parse(VideoFramePack().FrameRateCode(4).Timecode(12, 34, 56, 28).DropFrame(true).Bytes()));
    const ParserUtils::PayloadTimecode& tc = parser.GetVAUXData().GetPayloadTimecode();
    EXPECT_EQ(tc.GetHours(), 12);
    EXPECT_EQ(tc.GetMinutes(), 34);
    EXPECT_EQ(tc.GetSeconds(), 56);
    EXPECT_EQ(tc.GetFrames(), 28);
    EXPECT_TRUE(tc.GetDropFrame());
    const ParserTC::Timecode expected = MakeTimecode(0, 12, 34, 56, 28, 30, true);
    EXPECT_TRUE(ParserTC::IsEqual(parser.GetVAUXData().GetTimecode(), expected));
}

TEST_F(VFPParserTest, BitsBesideTheTimecodeDigitsAreIgnored) {
    ASSERT_TRUE(Parse(VideoFramePack().Timecode(23, 59, 59, 29).OtherTimecodeBits().Bytes()));
    const Bytes pack = payload;
    // The digits 29 59 59 23 with the neighbouring bits added: 0x29 becomes 0xA9, 0x59 becomes
    // 0xD9 and 0x23 becomes 0xE3. The parser has to mask these off before reading the BCD digits,
    // and the top bit of the frames byte must not be taken for the drop flag.
    ASSERT_EQ(Slice(pack, 31, 4), (Bytes{0xA9, 0xD9, 0xD9, 0xE3}));
    const ParserUtils::PayloadTimecode& tc = parser.GetVAUXData().GetPayloadTimecode();
    EXPECT_EQ(tc.GetHours(), 23);
    EXPECT_EQ(tc.GetMinutes(), 59);
    EXPECT_EQ(tc.GetSeconds(), 59);
    EXPECT_EQ(tc.GetFrames(), 29);
    EXPECT_FALSE(tc.GetDropFrame());
}

TEST_F(VFPParserTest, FrameRateCodeGivesTheTimecodeRate) {
    struct Case {
        std::uint8_t code;
        std::uint16_t rate;
    };
    // Codes 1 to 8 map to whole timecode rates, so 1 and 2 share 24, 4 and 5 share 30, and 7 and 8
    // share 60. Code 0 and codes 9 to 15 fall back to 30.
    const Case cases[] = {{0, 30}, {1, 24}, {2, 24},  {3, 25},  {4, 30},  {5, 30},  {6, 50},  {7, 60},
                          {8, 60}, {9, 30}, {10, 30}, {11, 30}, {12, 30}, {13, 30}, {14, 30}, {15, 30}};
    for (const Case& c : cases) {
        // Cast to int because a uint8_t would be printed as a character.
        SCOPED_TRACE(static_cast<int>(c.code));
        ASSERT_TRUE(Parse(VideoFramePack().FrameRateCode(c.code).Timecode(1, 0, 0, 2).Bytes()));
        EXPECT_EQ(parser.GetVAUXData().GetFrameRateCode(), c.code);
        const ParserTC::Timecode tc = parser.GetVAUXData().GetTimecode();
        EXPECT_EQ(tc.m_usFrameRate, c.rate);
        // One hour and two frames, so the rate shows in the count: code 3 expects 3600 * 25 + 2 =
        // 90002.
        EXPECT_EQ(tc.m_lFrameCount, 3600 * c.rate + 2);
    }
}

TEST_F(VFPParserTest, A58BytePayloadFailsTheFinalSkipAfterTheRecordIsSet) {
    // The fields end at byte 43 and the closing skip needs 16 more. With 58 bytes only 15 remain,
    // so the parse returns false although the record is already complete. A caller must not take a
    // false result to mean an empty record.
    EXPECT_FALSE(Parse(Truncated(VideoFramePack().Dts(90000).Timecode(0, 0, 1, 0).Bytes(), 58)));
    EXPECT_EQ(FirstMessage(status),
              "VFPParser::ParseVideoFramePack - failed to skip 16 bytes at end of video frame packet");
    EXPECT_EQ(FirstMessageFile(status), "src/VFPParser.cpp");
    EXPECT_EQ(status.GetErrorCount(), 1u);
    EXPECT_EQ(inputStatus.GetErrorCount(), 1u);
    EXPECT_TRUE(parser.GetVAUXData().IsSet());
    EXPECT_EQ(parser.GetVAUXData().GetDTS(), 90000u);
}

TEST(VFPParserShuttlingTest, A58BytePayloadWithoutTimecodeStopsAtTheEnd) {
    // The pack itself switches shuttling on, and the input then lets a skip stop at the end.
    ParserStatus status;
    // Here the input and the parser must share one status. The parser's shuttling report then
    // reaches the input, which accepts the short skip; with separate statuses, as in the fixture,
    // the input would not see it.
    status.SetShuttlingMode(1);
    const Bytes bytes = Truncated(VideoFramePack().NoTimecode().Bytes(), 58);
    ParserInputBuffer input;
    ASSERT_TRUE(input.Initialize(bytes.data(), static_cast<std::int32_t>(bytes.size()), &status));
    VFPParser parser;
    EXPECT_TRUE(parser.ParseVideoFramePack(input, &status));
    EXPECT_TRUE(input.IsEmpty());
    EXPECT_EQ(status.GetErrorCount(), 0u);
    EXPECT_TRUE(parser.GetVAUXData().IsSet());
}

TEST(VFPParserShortPayloadTest, FailureNamesTheFieldThePayloadEndsIn) {
    struct Case {
        std::size_t size;
        const char* message;
    };
    // Apart from 0, each size is one byte short of the end of the named field. For example, the
    // eight bytes from 7 to 14 need 15, so 14 fails there. Moving or resizing a field in the
    // parser means changing these sizes too.
    const Case cases[] = {
        {0, "VFPParser::ParseVideoFramePack - failed to read 2 bytes for keywordAndLength"},
        {5, "VFPParser::ParseVideoFramePack - failed to read 4 bytes for ETNAndNumberOfVideoFrames"},
        {6, "VFPParser::ParseVideoFramePack - failed to read 1 bytes for Data_H"},
        {14, "VFPParser::ParseVideoFramePack - failed to read 8 bytes for VBVDelayHeaderSizeAndDTS"},
        {15, "VFPParser::ParseVideoFramePack - failed to read 1 bytes for FrameInfoBits"},
        {16, "VFPParser::ParseVideoFramePack - failed to read 1 bytes for SearchDataMode"},
        {18, "VFPParser::ParseVideoFramePack - failed to read 2 bytes for HorizontalSize"},
        {26, "VFPParser::ParseVideoFramePack - failed to read 8 bytes for VerticalSizeFrameRateAspectRatio"},
        {30, "VFPParser::ParseVideoFramePack - failed to read 4 bytes for MPEGInfoAndPackDataEnableBits"},
        {34, "VFPParser::ParseVideoFramePack - failed to read 4 bytes for m_VideoFramePack"},
        {42, "VFPParser::ParseVideoFramePack - failed to read 8 bytes for rec date and time"},
    };
    const Bytes whole = VideoFramePack().Timecode(10, 0, 0, 0).Bytes();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        ParserStatus parserStatus;
        ParserStatus inputStatus;
        Bytes bytes = Truncated(whole, c.size);
        ParserInputBuffer in;
        ASSERT_TRUE(in.Initialize(bytes.data(), static_cast<std::int32_t>(bytes.size()), &inputStatus));
        VFPParser p;
        EXPECT_FALSE(p.ParseVideoFramePack(in, &parserStatus));
        EXPECT_EQ(FirstMessage(parserStatus), c.message);
        EXPECT_EQ(FirstMessageFile(parserStatus), "src/VFPParser.cpp");
        EXPECT_EQ(parserStatus.GetErrorCount(), 1u);
        // The input and the parser each report the failure once, to their own status.
        EXPECT_EQ(inputStatus.GetErrorCount(), 1u);
        // Even a cut at 42, inside the last field, leaves the record unset, so it is filled only
        // after the recording date and time have been read.
        EXPECT_FALSE(p.GetVAUXData().IsSet());
    }
}

TEST_F(VFPParserTest, EveryParseStartsFromAnEmptyRecord) {
    ASSERT_TRUE(Parse(VideoFramePack().Dts(1234).Timecode(1, 0, 0, 0).Bytes()));
    ASSERT_TRUE(parser.GetVAUXData().IsSet());
    // 20 bytes end inside the field that starts at 19, after the DTS has been read. The record
    // must be empty again, not still hold 1234 from the earlier pack.
    EXPECT_FALSE(Parse(Truncated(VideoFramePack().Bytes(), 20)));
    EXPECT_FALSE(parser.GetVAUXData().IsSet());
    EXPECT_EQ(parser.GetVAUXData().GetDTS(), 0u);
}

TEST_F(VFPParserTest, RecDateAndTimeBytesAreKeptAsReadAndClearedByTheNextParse) {
    // Compared as raw bytes, because the parser stores this field without decoding it.
    const std::array<std::uint8_t, 8> rec = {0xFF, 0xC5, 0xE3, 0x26, 0xFF, 0x87, 0x36, 0xD9};
    ASSERT_TRUE(Parse(VideoFramePack().Timecode(19, 36, 7, 0).RecordingDateTime(rec).Bytes()));
    EXPECT_EQ(parser.GetRecDateAndTime(), rec);
    // A pack cut inside its timecode never reaches the field.
    EXPECT_FALSE(Parse(Truncated(VideoFramePack().RecordingDateTime(rec).Bytes(), 34)));
    // 34 bytes stop one short of the end of the timecode, and the date field starts at 35. The
    // zeros therefore come from clearing at the start of the parse, not from this pack.
    EXPECT_EQ(parser.GetRecDateAndTime(), (std::array<std::uint8_t, 8>{}));
}

TEST(VAUXDataTest, CopiesResetsAndStartsEmpty) {
    ParserUtils::VAUXData empty;
    EXPECT_FALSE(empty.IsSet());
    EXPECT_FALSE(empty.HasTimecode());
    EXPECT_EQ(empty.GetDTS(), 0u);
    EXPECT_TRUE(empty.GetTimecode().IsReserved());

    ParserUtils::PayloadTimecode tc;
    tc.Set(0, 1, 2, 3, 4, false, false);
    ParserUtils::VAUXData vaux;
    vaux.Set(0x1FFFFFFFFull, 3, 1920, 1080, 6, true, tc);
    ParserUtils::VAUXData copy;
    copy = vaux;
    // Assigning through this reference makes copy assign to itself, which must leave its fields
    // intact.
    ParserUtils::VAUXData& self = copy;
    copy = self;
    EXPECT_TRUE(copy.IsSet());
    EXPECT_EQ(copy.GetDTS(), 0x1FFFFFFFFull);
    EXPECT_EQ(copy.GetNumberOfVideoFrames(), 3);
    EXPECT_EQ(copy.GetHorizontalSize(), 1920);
    // The timecode was set without a rate, so rate code 6 of the record decides and gives 50.
    EXPECT_TRUE(ParserTC::IsEqual(copy.GetTimecode(), MakeTimecode(0, 1, 2, 3, 4, 50, false)));

    vaux.Reset();
    // Resetting the source must not reach the copy.
    EXPECT_FALSE(vaux.IsSet());
    EXPECT_TRUE(copy.IsSet());
}

TEST(VAUXDataTest, TimecodeWithItsOwnRateIsConvertedToThePackRate) {
    // This timecode brings its own rate of 25 while the record's code 4 means 30. The result must
    // equal the timecode's own conversion to 30, so the record does not simply relabel the frame
    // numbers.
    const ParserUtils::PayloadTimecode at25(0, 1, 0, 0, 0, 25, false);
    ParserUtils::VAUXData vaux;
    vaux.Set(0, 1, 1440, 1080, 4, true, at25);
    EXPECT_TRUE(ParserTC::IsEqual(vaux.GetTimecode(), at25.GetTimecode(30)));
    EXPECT_EQ(vaux.GetTimecode().m_usFrameRate, 30);
}

} // namespace
