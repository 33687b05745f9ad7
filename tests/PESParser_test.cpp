/*
 * Builds PES packets with PesPacket and PesExtension and checks how PESParser walks their headers:
 * the time stamps it decodes, the optional fields it steps over, the payload size it derives and
 * the byte where it leaves the cursor. Parse attaches the bytes and calls ParsePESPacketHeader,
 * which writes time stamps into ptsdts and messages and shuttling state into a ParserStatus. The
 * input has a status too, and whether a skip past the end fails depends on the shuttling state in
 * that one. Tests about this therefore pass one shared status to both, while the others keep two
 * apart to count the parser's messages alone.
 */
#include "PESParser.h"

#include <vector>

#include <gtest/gtest.h>

#include "ParserInputBuffer.h"
#include "ParserStatus.h"
#include "Pes.h"
#include "support/Attach.h"
#include "support/StatusText.h"

namespace {

using tsptest::FirstMessage;
using tsptest::PesExtension;
using tsptest::PesPacket;

// Both stream ids belong to packets that carry the optional header, so either can be used to reach
// the flag and time stamp code.
constexpr std::uint8_t kVideoStreamId = 0xE0;
constexpr std::uint8_t kAudioStreamId = 0xC0;

std::vector<std::uint8_t> Payload(std::size_t size) {
    std::vector<std::uint8_t> payload(size);
    // The bytes rise from 0xA0, so a test can tell from the byte at the cursor that it stands on
    // the first payload byte. Past index 95 the cast wraps to 0x00.
    for (std::size_t i = 0; i < size; ++i)
        payload[i] = static_cast<std::uint8_t>(0xA0 + i);
    return payload;
}

// By default the input records into inputStatus, so status holds the parser's messages alone.
class PESParserTest : public ::testing::Test {
protected:
    // The longer overload lets a test give the input and the parser the same status, which is
    // needed when the shuttling state set by one must be seen by the other.
    bool Parse(const std::vector<std::uint8_t>& bytes) { return Parse(bytes, &inputStatus, &status); }
    bool Parse(const std::vector<std::uint8_t>& bytes, ParserStatus* bufferStatus,
               ParserStatus* parserStatus) {
        // The input reads from m_bytes and not from the caller's vector. Position depends on this,
        // since it subtracts m_bytes.data() from the cursor.
        m_bytes = bytes;
        EXPECT_TRUE(tsptest::Attach(input, m_bytes, bufferStatus));
        return parser.ParsePESPacketHeader(input, ptsdts, parserStatus);
    }
    // Bytes consumed from the start of the attached range.
    long Position() const { return input.GetCurrentPointer() - m_bytes.data(); }

    std::vector<std::uint8_t> m_bytes;
    ParserStatus inputStatus;
    ParserStatus status;
    ParserInputBuffer input;
    // Parse does not reset ptsdts, so values from an earlier call in the same test remain unless
    // the new header carries its own.
    ParserUtils::PTSDTS ptsdts;
    PESParser parser;
};

TEST_F(PESParserTest, VideoHeaderWithPtsOnly) {
    // 0x84 is the fixed bits 10 plus the data alignment bit, 0x80 announces a PTS without a DTS,
    // and 0x05 is the header data length. The last five bytes are time stamp 0 with only its
    // prefix and marker bits set.
    const std::vector<std::uint8_t> bytes = {0x00, 0x00, 0x01, 0xE0, 0x00, 0x00, 0x84,
                                             0x80, 0x05, 0x21, 0x00, 0x01, 0x00, 0x01};
    ASSERT_EQ(PesPacket(kVideoStreamId).DataAlignment().Pts(0).Bytes(), bytes);

    std::vector<std::uint8_t> packet = bytes;
    // One payload byte follows the header, so the cursor has to stop by itself at 14 and not
    // because the input ends there.
    packet.push_back(0x00);
    ASSERT_TRUE(Parse(packet));
    // Zero is a valid time stamp, so presence is asked for separately from the value.
    EXPECT_TRUE(ptsdts.HasPTS());
    EXPECT_EQ(ptsdts.GetPTS(), 0u);
    EXPECT_FALSE(ptsdts.HasDTS());
    // A PES_packet_length of 0 means the length is not given, and the size is then reported as 0.
    EXPECT_EQ(parser.GetPESPayloadSize(), 0);
    EXPECT_EQ(Position(), 14);
    EXPECT_EQ(status.GetErrorCount(), 0u);
    EXPECT_EQ(inputStatus.GetErrorCount(), 0u);
}

TEST_F(PESParserTest, TimeStampBytesDecodeToOneSecond) {
    // 90000 is one second of the 90 kHz clock. Its top 3 bits are 0, the middle 15 are 2 and the
    // low 15 are 0x5F90. Shifted left by one with a marker bit added, the last two groups become
    // 00 05 and BF 21.
    const std::vector<std::uint8_t> bytes = {0x21, 0x00, 0x05, 0xBF, 0x21};
    ASSERT_EQ(tsptest::EncodeTimeStamp(0x2, 90000), bytes);
    ASSERT_TRUE(tsptest::Attach(input, bytes, &inputStatus));
    std::uint64_t timeStamp = 0;
    EXPECT_TRUE(parser.ReadTimeStamp(input, &status, timeStamp));
    EXPECT_EQ(timeStamp, 90000u);
    EXPECT_TRUE(input.IsEmpty());
}

TEST_F(PESParserTest, TimeStampIgnoresPrefixAndMarkerBits) {
    // Prefix 1111 and every marker cleared: only the 33 value bits count.
    std::vector<std::uint8_t> bytes = tsptest::EncodeTimeStamp(0xF, 90000);
    // The markers are the lowest bits of bytes 0, 2 and 4. Clearing them turns F1 00 05 BF 21 into
    // F0 00 04 BF 20, and an unmasked prefix would add bits above bit 32.
    bytes[0] &= 0xFE;
    bytes[2] &= 0xFE;
    bytes[4] &= 0xFE;
    ASSERT_TRUE(tsptest::Attach(input, bytes, &inputStatus));
    std::uint64_t timeStamp = 0;
    EXPECT_TRUE(parser.ReadTimeStamp(input, &status, timeStamp));
    EXPECT_EQ(timeStamp, 90000u);
}

TEST_F(PESParserTest, PtsAndDtsTakeAllThirtyThreeBits) {
    struct Case {
        std::uint64_t pts, dts;
    };
    // The third pair sets all 33 bits and then bit 32 alone, which is lost if the value passes
    // through 32 bits. The fourth alternates the bits. The last sets the lowest bit of the top and
    // middle groups (bits 30 and 15) and then every bit below 30 except 15, so a shift that is off
    // by one at a group border shows.
    const Case cases[] = {
        {0, 0},
        {90000, 87000},
        {0x1FFFFFFFFull, 0x100000000ull},
        {0x155555555ull, 0x0AAAAAAAAull},
        {0x40008000ull, 0x3FFF7FFFull},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pts);
        // Without the reset, the presence flags of the previous case would hide a time stamp that
        // was not read.
        ptsdts.Reset();
        ASSERT_TRUE(
            Parse(PesPacket(kVideoStreamId).Pts(c.pts).Dts(c.dts).Payload({0x00, 0x00, 0x01}).Bytes()));
        EXPECT_TRUE(ptsdts.HasPTS());
        EXPECT_TRUE(ptsdts.HasDTS());
        EXPECT_EQ(ptsdts.GetPTS(), c.pts);
        EXPECT_EQ(ptsdts.GetDTS(), c.dts);
        // Nine bytes come before the optional fields, and the two time stamps take five each.
        EXPECT_EQ(Position(), 9 + 10);
    }
}

TEST_F(PESParserTest, PayloadSizeIsWhatThePacketLengthLeavesAfterTheHeader) {
    struct Case {
        const char* name;
        std::uint16_t packetLength;
        int stuffing;
        std::uint16_t expected;
    };
    // The size is PES_packet_length less the 3 bytes of flags and header length, less the header
    // data length. For 0x0608 with a PTS that is 1544 - 3 - 5 = 1536, and 4 stuffing bytes make it
    // 1532. A result below zero is reported as 0, so 0 can mean no payload, a length too small or
    // a length not given.
    const Case cases[] = {
        {"audio 0x0608, PTS only", 0x0608, 0, 1536},
        {"unbounded video", 0, 0, 0},
        {"header only", 3 + 5, 0, 0},
        {"shorter than the header", 4, 0, 0},
        {"one payload byte", 3 + 5 + 1, 0, 1},
        {"stuffing counts as header", 0x0608, 4, 1532},
        {"largest", 0xFFFF, 0, 0xFFFF - 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The packet holds four payload bytes whatever its length field says. The size comes from
        // the header alone and is not compared with what the input holds, as a PES packet can go
        // on in later transport packets.
        ASSERT_TRUE(Parse(PesPacket(kAudioStreamId)
                              .PacketLength(c.packetLength)
                              .Pts(90000)
                              .Stuffing(c.stuffing)
                              .Payload(Payload(4))
                              .Bytes()));
        EXPECT_EQ(parser.GetPESPayloadSize(), c.expected);
    }
}

TEST_F(PESParserTest, StuffingIsSkippedToThePayload) {
    const std::vector<std::uint8_t> bytes =
        PesPacket(kAudioStreamId).PacketLength(0x0608).Pts(90000).Stuffing(4).Payload(Payload(8)).Bytes();
    // Byte 8 is the header data length: 5 bytes of PTS and 4 of stuffing.
    ASSERT_EQ(bytes[8], 9);
    ASSERT_TRUE(Parse(bytes));
    EXPECT_EQ(Position(), 9 + 9);
    EXPECT_EQ(*input.GetCurrentPointer(), 0xA0);
    EXPECT_EQ(ptsdts.GetPTS(), 90000u);
    EXPECT_EQ(parser.GetPESPayloadSize(), 0x0608 - 9 - 3);
}

TEST_F(PESParserTest, StreamsWithoutOptionalHeaderStopAfterTheLength) {
    const std::uint8_t streamIds[] = {0xBC, 0xBE, 0xBF, 0xF0, 0xF1, 0xF2, 0xF8, 0xFF};
    for (std::uint8_t streamId : streamIds) {
        SCOPED_TRACE(static_cast<int>(streamId));
        // Bytes that would read as a PTS header if the parser went on.
        ASSERT_TRUE(Parse(PesPacket(streamId)
                              .NoOptionalHeader()
                              .PacketLength(8)
                              .Payload({0x80, 0x80, 0x05, 0x21, 0x00, 0x01, 0x00, 0x01})
                              .Bytes()));
        // Six bytes are the start code prefix, the stream id and the packet length. The call still
        // succeeds, and the payload size stays 0 although the length field says 8.
        EXPECT_EQ(Position(), 6);
        EXPECT_FALSE(ptsdts.HasPTS());
        EXPECT_EQ(parser.GetPESPayloadSize(), 0);
    }
    // Audio and video stream ids do carry it.
    ASSERT_TRUE(Parse(PesPacket(0xBD).PacketLength(8).Pts(7).Bytes()));
    // 0xBD lies between 0xBC and 0xBE, which have no optional header, so the ids cannot be told
    // apart by a simple range.
    EXPECT_EQ(ptsdts.GetPTS(), 7u);
}

TEST_F(PESParserTest, ForbiddenPtsDtsFlagsReadNoTimeStamp) {
    // PTS_DTS_flags 01 with five bytes in the header: nothing is decoded, the header is skipped whole.
    const std::vector<std::uint8_t> bytes =
        PesPacket(kVideoStreamId).PtsDtsFlags(0x1).Stuffing(5).Payload(Payload(2)).Bytes();
    ASSERT_TRUE(Parse(bytes));
    // The lower of the two flag bits is set here. Testing that bit alone for a DTS would decode
    // one from the stuffing bytes.
    EXPECT_FALSE(ptsdts.HasPTS());
    EXPECT_FALSE(ptsdts.HasDTS());
    EXPECT_EQ(Position(), 9 + 5);
    EXPECT_EQ(status.GetErrorCount(), 0u);
}

TEST_F(PESParserTest, ExistingTimeStampsAreNeverCleared) {
    ptsdts.SetPTS(1234);
    ptsdts.SetDTS(1000);
    // This header has no time stamps and the parser writes only those it finds. A caller that
    // wants to know what one packet carried has to reset ptsdts before the call.
    ASSERT_TRUE(Parse(PesPacket(kVideoStreamId).Payload(Payload(4)).Bytes()));
    EXPECT_EQ(ptsdts.GetPTS(), 1234u);
    EXPECT_EQ(ptsdts.GetDTS(), 1000u);
}

TEST_F(PESParserTest, TrickModeFlagSetsAndClearsShuttlingInModeZero) {
    // In mode 0 the state follows the trick mode flag of each header: the first packet turns it
    // on, and the second, without the flag, turns it off.
    status.SetShuttlingMode(0);
    ASSERT_TRUE(Parse(PesPacket(kVideoStreamId).Pts(0).TrickMode(0x20).Payload(Payload(2)).Bytes()));
    EXPECT_TRUE(status.GetShuttling());
    // Five bytes of PTS and the trick mode byte, which is stepped over even though its flag has
    // been used.
    EXPECT_EQ(Position(), 9 + 6);

    ASSERT_TRUE(Parse(PesPacket(kVideoStreamId).Pts(3003).Payload(Payload(2)).Bytes()));
    EXPECT_FALSE(status.GetShuttling());
}

TEST_F(PESParserTest, TrickModeFlagIsIgnoredOutsideModeZero) {
    status.SetShuttlingMode(1);
    ASSERT_TRUE(Parse(PesPacket(kVideoStreamId).TrickMode(0x20).Bytes()));
    EXPECT_FALSE(status.GetShuttling());

    // The state is now set from the PMT source, so the next header checks the other direction: a
    // missing trick mode flag must not clear it in mode 1.
    status.SetShuttling(kParserStatus::SourcePMT, true);
    ASSERT_TRUE(Parse(PesPacket(kVideoStreamId).Bytes()));
    EXPECT_TRUE(status.GetShuttling());
}

TEST_F(PESParserTest, EscrAndEsRateAreSteppedOverToReachTheFieldsAfterThem) {
    // The skipped fields hold nearly all ones, so a parser that is off by some bytes would read
    // them as flags or lengths and fail or stop in the wrong place.
    PesPacket pes(kVideoStreamId);
    pes.PacketLength(200)
        .Pts(0x123456789ull)
        .Dts(0x012345678ull)
        .Escr(0x1FFFFFFFFull, 0x1FF)
        .EsRate(0x3FFFFF)
        .TrickMode(0x1F)
        .AdditionalCopyInfo(0x7F)
        .PreviousCrc(0xFFFF)
        .Extension(PesExtension().PStdBuffer(true, 0x1FFF))
        .Stuffing(3)
        .Payload(Payload(16));
    const std::vector<std::uint8_t> bytes = pes.Bytes();
    // 10 time stamp bytes, 6 ESCR, 3 ES_rate, 1 trick mode, 1 copy info, 2 CRC, 3 extension, 3 stuffing.
    ASSERT_EQ(bytes[8], 29);

    ASSERT_TRUE(Parse(bytes));
    EXPECT_EQ(status.GetErrorCount(), 0u);
    EXPECT_EQ(inputStatus.GetErrorCount(), 0u);
    EXPECT_EQ(ptsdts.GetPTS(), 0x123456789ull);
    EXPECT_EQ(ptsdts.GetDTS(), 0x012345678ull);
    EXPECT_EQ(Position(), 9 + 29);
    EXPECT_EQ(parser.GetPESPayloadSize(), 200 - 29 - 3);

    // Read from where ESCR begins, the extension flags would be ESCR bytes with every flag set, and the
    // header could not hold what they announce.
    std::vector<std::uint8_t> exact(bytes.begin(), bytes.begin() + 9 + 29);
    // These 38 bytes end with the header, so even one byte skipped too many would fail here, where
    // the payload in the first run could have hidden it.
    ASSERT_TRUE(Parse(exact));
    EXPECT_TRUE(input.IsEmpty());
}

TEST_F(PESParserTest, EveryFieldIsLookedForInStreamOrder) {
    PesPacket pes(kVideoStreamId);
    // The fields end at these offsets: PTS 14, DTS 19, ESCR 25, ES_rate 28, trick mode 29, copy
    // info 30, CRC 32, extension flags 33, private data 49, pack header 54 with its length byte,
    // sequence counter 56, P-STD buffer 58, second extension 62 with its length byte, and stuffing
    // 64.
    pes.Pts(1)
        .Dts(2)
        .Escr(3, 4)
        .EsRate(5)
        .TrickMode(0x00)
        .AdditionalCopyInfo(0x01)
        .PreviousCrc(0x1234)
        .Extension(PesExtension()
                       .PrivateData(std::vector<std::uint8_t>(16, 0x5A))
                       .PackHeader({0x00, 0x00, 0x01, 0xBA})
                       .SequenceCounter(9, false, 0)
                       .PStdBuffer(false, 0x100)
                       .Extension2({0x01, 0x02, 0x03}))
        .Stuffing(2);
    const std::vector<std::uint8_t> bytes = pes.Bytes();
    ASSERT_EQ(bytes.size(), 64u);

    // Each case cuts the header inside one field; the messages say which.
    struct Case {
        std::size_t size;
        std::uint32_t count;
        const char* first;
    };
    // Each size falls before the end of one field: 22 leaves 3 of the 6 ESCR bytes, and 49 ends
    // just before the pack header length. A count of 2 goes with failures inside ReadTimeStamp and
    // ReadPESExtension, whose own message comes first. PTS and DTS share one message, so only the
    // sizes 12 and 17 tell those two cases apart.
    const Case cases[] = {
        {3, 1, "PESParser::ParsePESPacketHeader - failed to read PES_header_1 - 4 bytes"},
        {5, 1, "PESParser::ParsePESPacketHeader - failed to read PES_packet_length - 2 bytes"},
        {7, 1, "PESParser::ParsePESPacketHeader - failed to read PES_header_2 - 2 bytes"},
        {8, 1, "PESParser::ParsePESPacketHeader - failed to read PES_header_data_length - 1 bytes"},
        {12, 2, "PESParser - ReadTimeStamp - failed to read time_stamp_32_30 - 5 bytes"},
        {17, 2, "PESParser - ReadTimeStamp - failed to read time_stamp_32_30 - 5 bytes"},
        {22, 1, "PESParser::ParsePESPacketHeader - failed to skip ESCR_flag - 6 bytes"},
        {27, 1, "PESParser::ParsePESPacketHeader - failed to skip ES_rate_flag - 3 bytes"},
        {28, 1, "PESParser::ParsePESPacketHeader - failed to skip DSM_trick_mode_flag - 1 bytes"},
        {29, 1, "PESParser::ParsePESPacketHeader - failed to skip additional_copy_flag - 1 bytes"},
        {31, 1, "PESParser::ParsePESPacketHeader - failed to skip PES_CRC_flag - 2 bytes"},
        {32, 2, "PESParser - ReadPESExtension - failed to read pesExtensionFlags - 1 bytes"},
        {40, 2, "PESParser - ReadPESExtension - failed to skip kPESParser::PESPrivateDataLength - 16 bytes"},
        {49, 2, "PESParser - ReadPESExtension - failed to skip packet_field_length - 1 bytes"},
        {52, 2, "PESParser - ReadPESExtension - failed to skip packet_field_length - 4 bytes"},
        {55, 2,
         "PESParser - ReadPESExtension - failed to skip kPESParser::ProgramPacketSequenceCounterLength - 2 "
         "bytes"},
        {57, 2, "PESParser - ReadPESExtension - failed to skip kPESParser::P_STDBufferFlagLength - 2 bytes"},
        {58, 2, "PESParser - ReadPESExtension - failed to skip PES_extension_field_length - 1 bytes"},
        {60, 2, "PESParser - ReadPESExtension - failed to skip PES_extension_field_length - 3 bytes"},
        {63, 1, "PESParser::ParsePESPacketHeader - 2 stuffing bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        status.Reset();
        EXPECT_FALSE(
            Parse(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(c.size))));
        EXPECT_EQ(status.GetErrorCount(), c.count);
        EXPECT_EQ(FirstMessage(status), c.first);
        EXPECT_EQ(tsptest::FirstMessageFile(status), "src/PESParser.cpp");
    }

    // The uncut header must parse and use up all 64 bytes, which shows that the failures above
    // came from the cuts alone.
    ASSERT_TRUE(Parse(bytes));
    EXPECT_TRUE(input.IsEmpty());
    EXPECT_EQ(ptsdts.GetPTS(), 1u);
    EXPECT_EQ(ptsdts.GetDTS(), 2u);
}

TEST_F(PESParserTest, EachFlagAloneLeadsToItsOwnField) {
    // With every flag set, two flags read from each other's bits go unnoticed; alone, one byte short,
    // each must fail in its own field.
    struct Case {
        const char* name;
        PesPacket pes;
        std::uint32_t count;
        const char* first;
    };
    const Case cases[] = {
        {"ESCR", PesPacket(kVideoStreamId).Escr(1, 2), 1,
         "PESParser::ParsePESPacketHeader - failed to skip ESCR_flag - 6 bytes"},
        {"ES_rate", PesPacket(kVideoStreamId).EsRate(3), 1,
         "PESParser::ParsePESPacketHeader - failed to skip ES_rate_flag - 3 bytes"},
        {"trick mode", PesPacket(kVideoStreamId).TrickMode(0x20), 1,
         "PESParser::ParsePESPacketHeader - failed to skip DSM_trick_mode_flag - 1 bytes"},
        {"copy info", PesPacket(kVideoStreamId).AdditionalCopyInfo(0x01), 1,
         "PESParser::ParsePESPacketHeader - failed to skip additional_copy_flag - 1 bytes"},
        {"CRC", PesPacket(kVideoStreamId).PreviousCrc(0x1234), 1,
         "PESParser::ParsePESPacketHeader - failed to skip PES_CRC_flag - 2 bytes"},
        {"private data", PesPacket(kVideoStreamId).Extension(PesExtension().PrivateData(Payload(16))), 2,
         "PESParser - ReadPESExtension - failed to skip kPESParser::PESPrivateDataLength - 16 bytes"},
        {"pack header", PesPacket(kVideoStreamId).Extension(PesExtension().PackHeader({1, 2, 3})), 2,
         "PESParser - ReadPESExtension - failed to skip packet_field_length - 3 bytes"},
        {"sequence counter", PesPacket(kVideoStreamId).Extension(PesExtension().SequenceCounter(9, false, 0)),
         2,
         "PESParser - ReadPESExtension - failed to skip kPESParser::ProgramPacketSequenceCounterLength - 2 "
         "bytes"},
        {"P-STD buffer", PesPacket(kVideoStreamId).Extension(PesExtension().PStdBuffer(true, 0x100)), 2,
         "PESParser - ReadPESExtension - failed to skip kPESParser::P_STDBufferFlagLength - 2 bytes"},
        {"extension 2", PesPacket(kVideoStreamId).Extension(PesExtension().Extension2({1, 2, 3})), 2,
         "PESParser - ReadPESExtension - failed to skip PES_extension_field_length - 3 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        status.Reset();
        std::vector<std::uint8_t> bytes = c.pes.Bytes();
        // The packets have neither payload nor stuffing, so the byte removed is the last one of
        // the field under test. With the CRC alone the header is 9 + 2 bytes and is cut to 10.
        bytes.pop_back();
        EXPECT_FALSE(Parse(bytes));
        EXPECT_EQ(status.GetErrorCount(), c.count);
        EXPECT_EQ(FirstMessage(status), c.first);
    }
}

TEST_F(PESParserTest, DeclaredHeaderLengthShorterThanTheFieldsMovesBack) {
    const std::vector<std::uint8_t> bytes =
        PesPacket(kVideoStreamId).Pts(100).Dts(50).HeaderDataLength(5).Payload(Payload(4)).Bytes();
    // Both time stamps are read first, which takes the cursor to 19. The declared length of 5 then
    // puts it back to 14, and the decoded values stay.
    ASSERT_TRUE(Parse(bytes));
    EXPECT_EQ(ptsdts.GetPTS(), 100u);
    EXPECT_EQ(ptsdts.GetDTS(), 50u);
    // The payload starts where the header says it does: at the DTS bytes.
    EXPECT_EQ(Position(), 9 + 5);
}

TEST_F(PESParserTest, HeaderPastThePacketFailsUnlessShuttling) {
    // PES_header_data_length 20 with a 5-byte PTS and nothing after it in the packet.
    const std::vector<std::uint8_t> bytes = PesPacket(kVideoStreamId).Pts(0).HeaderDataLength(20).Bytes();

    EXPECT_FALSE(Parse(bytes));
    EXPECT_EQ(status.GetErrorCount(), 1u);
    // 20 declared bytes less the 5 of the PTS leave 15 to skip, and the input has none left.
    EXPECT_EQ(FirstMessage(status), "PESParser::ParsePESPacketHeader - 15 stuffing bytes");

    ParserStatus shared;
    shared.SetShuttlingMode(1);
    // Setting the mode does not by itself turn shuttling on, so the skip still fails. With one
    // shared status the input's message comes first and the parser's second.
    EXPECT_FALSE(Parse(bytes, &shared, &shared));
    EXPECT_EQ(shared.GetErrorCount(), 2u);
    EXPECT_EQ(FirstMessage(shared),
              "ParserInputBuffer::SkipBytes - bytesToMove (15) requested bytesToSkip is "
              "greater than the available bytes (0)");

    shared.Reset();
    shared.SetShuttling(kParserStatus::SourcePMT, true);
    // Makes sure the state really took effect, since the quiet end checked next depends on it.
    ASSERT_TRUE(shared.GetShuttling());
    // While shuttling, a skip past the end stops at the end of the input and counts as success, so
    // neither the input nor the parser records an error.
    EXPECT_TRUE(Parse(bytes, &shared, &shared));
    EXPECT_EQ(shared.GetErrorCount(), 0u);
    EXPECT_TRUE(input.IsEmpty());
    EXPECT_EQ(ptsdts.GetPTS(), 0u);
}

TEST_F(PESParserTest, TrickModeHeaderThatRunsPastThePacketEndsItQuietlyInModeZero) {
    // The header itself turns shuttling on before its stuffing is skipped.
    ParserStatus shared;
    shared.SetShuttlingMode(0);
    const std::vector<std::uint8_t> bytes =
        PesPacket(kVideoStreamId).Pts(0).TrickMode(0x20).HeaderDataLength(40).Bytes();
    // The parser sets the shuttling state when it meets the trick mode flag, and the input
    // consults it when 34 of the 40 declared bytes turn out to be missing. This works only because
    // both use the same status and the flag is handled before the skip.
    EXPECT_TRUE(Parse(bytes, &shared, &shared));
    EXPECT_TRUE(shared.GetShuttling());
    EXPECT_EQ(shared.GetErrorCount(), 0u);
    EXPECT_TRUE(input.IsEmpty());
}

TEST_F(PESParserTest, EachCallStartsFromClearedFields) {
    ASSERT_TRUE(Parse(PesPacket(kAudioStreamId).PacketLength(0x0608).Pts(0).Bytes()));
    ASSERT_EQ(parser.GetPESPayloadSize(), 1536);
    // Three bytes are too few for the first read of four. The size is already cleared by then, so
    // a failed call does not report the 1536 of the packet before.
    EXPECT_FALSE(Parse(std::vector<std::uint8_t>{0x00, 0x00, 0x01}));
    EXPECT_EQ(parser.GetPESPayloadSize(), 0);
    ASSERT_TRUE(Parse(PesPacket(0xBE).NoOptionalHeader().PacketLength(100).Bytes()));
    // The packet length of 100 is not taken as a payload size for a stream without the optional
    // header.
    EXPECT_EQ(parser.GetPESPayloadSize(), 0);
}

TEST_F(PESParserTest, ExtensionFieldsAreSkippedWhole) {
    const std::vector<std::uint8_t> bytes =
        PesPacket(kVideoStreamId)
            .Pts(5)
            .Extension(PesExtension()
                           .PrivateData(std::vector<std::uint8_t>(16, 0))
                           .PackHeader(std::vector<std::uint8_t>(14, 0xBA))
                           .SequenceCounter(127, true, 63)
                           .PStdBuffer(true, 0x1FFF)
                           .Extension2(std::vector<std::uint8_t>(127, 0xEE)))
            .Payload(Payload(4))
            .Bytes();
    // The header data length covers exactly the fields: no stuffing skip is needed to reach the payload.
    ASSERT_EQ(bytes[8], 5 + 1 + 16 + 15 + 2 + 2 + 128);
    // The extension starts at 14, after 9 fixed bytes and the PTS, and ends where the 4 payload
    // bytes begin. Given just this range, ReadPESExtension has to end exactly at its last byte.
    const std::vector<std::uint8_t> extension(bytes.begin() + 14, bytes.end() - 4);
    ASSERT_TRUE(tsptest::Attach(input, extension, &inputStatus));
    EXPECT_TRUE(parser.ReadPESExtension(input, &status));
    EXPECT_TRUE(input.IsEmpty());
    // Parse attaches the whole packet in place of the extension range, so the same fields are now
    // skipped as part of a full header.
    ASSERT_TRUE(Parse(bytes));
    EXPECT_EQ(*input.GetCurrentPointer(), 0xA0);
    EXPECT_EQ(status.GetErrorCount(), 0u);
}

} // namespace
