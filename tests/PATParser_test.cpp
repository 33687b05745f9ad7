/*
 * Feeds hand-built PAT sections to a PATParser and checks the program list, the PID it picks,
 * where the cursor stops and the exact message of each failure. PatSection makes the bytes, Parse
 * attaches them to the input and runs the parser, and the getters then report what that call left
 * behind. The parser keeps its list between calls and the status keeps counting errors until it is
 * reset, so tests that parse twice depend on the order of their calls.
 */
#include "PATParser.h"

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "ByteWriter.h"
#include "ParserInputBuffer.h"
#include "ParserStatus.h"
#include "Psi.h"
#include "support/Attach.h"
#include "support/StatusText.h"

namespace {

using tsptest::FirstMessage;
using tsptest::PatSection;

// The input records its own messages in inputStatus, so status holds the parser's alone.
class PATParserTest : public ::testing::Test {
protected:
    // The bytes are copied into m_bytes first, so a temporary passed by the caller stays readable
    // after the call and can be attached again. Status is not reset here: errors of several calls
    // in one test add up.
    bool Parse(const std::vector<std::uint8_t>& bytes, bool payloadUnitStart = true) {
        m_bytes = bytes;
        EXPECT_TRUE(tsptest::Attach(input, m_bytes, &inputStatus));
        return parser.ParseProgramAssociationTable(payloadUnitStart, input, &status);
    }

    // The rest of a 188-byte packet after a 4-byte header.
    static std::vector<std::uint8_t> InPacket(std::vector<std::uint8_t> section) {
        // The resize pads a short section with 0xFF and would cut one longer than 184 bytes.
        section.resize(184, 0xFF);
        return section;
    }

    std::vector<std::uint8_t> m_bytes;
    ParserStatus inputStatus;
    ParserStatus status;
    ParserInputBuffer input;
    PATParser parser;
};

TEST(PsiBuilderTest, CrcIsTheMpeg2Crc) {
    const char check[] = "123456789";
    // strlen leaves out the terminating zero, so the CRC covers the nine digits only.
    EXPECT_EQ(tsptest::Crc32Mpeg2(reinterpret_cast<const std::uint8_t*>(check), std::strlen(check)),
              0x0376E6E7u);
    // A section followed by its own CRC leaves no remainder.
    const std::vector<std::uint8_t> pat = PatSection().Program(1, 0x100).Bytes();
    // The remainder is zero only because this CRC has no final inversion. The section is built
    // without PointerField because the CRC starts at table_id.
    EXPECT_EQ(tsptest::Crc32Mpeg2(pat.data(), pat.size()), 0u);
}

TEST_F(PATParserTest, OneProgramGivesItsProgramMapPID) {
    const std::vector<std::uint8_t> pat = PatSection().PointerField().Program(1, 0x100).Bytes();
    // After pointer_field and table_id, B0 0D holds section_length 13: 5 header bytes, 4 for the
    // entry and 4 for the CRC. The entry is program 1 and E1 00, which is PID 0x100 under three
    // reserved bits set to one.
    const std::vector<std::uint8_t> expected = {0x00, 0x00, 0xB0, 0x0D, 0x00, 0x01, 0xC1,
                                                0x00, 0x00, 0x00, 0x01, 0xE1, 0x00};
    ASSERT_EQ(std::vector<std::uint8_t>(pat.begin(), pat.end() - 4), expected);

    ASSERT_TRUE(Parse(InPacket(pat)));
    EXPECT_EQ(parser.GetProgramCount(), 1u);
    std::uint16_t pid = 0;
    EXPECT_TRUE(parser.GetProgramMapPID(pid, &status));
    EXPECT_EQ(pid, 0x100);
    EXPECT_EQ(status.GetErrorCount(), 0u);
    EXPECT_EQ(inputStatus.GetErrorCount(), 0u);
    // The CRC is not read: the cursor stops after the last entry.
    EXPECT_EQ(input.BytesAvailable(), 184 - 13);
}

TEST_F(PATParserTest, NetworkPIDIsSkippedForTheFirstProgram) {
    ASSERT_TRUE(Parse(
        InPacket(PatSection().PointerField().Program(0, 0x10).Program(7, 0x1FC8).Program(8, 0x200).Bytes())));
    // The network entry (program number 0) counts as a program in the list, although
    // GetProgramMapPID passes over it and takes program 7, the next in list order.
    EXPECT_EQ(parser.GetProgramCount(), 3u);
    std::uint16_t pid = 0;
    EXPECT_TRUE(parser.GetProgramMapPID(pid, &status));
    EXPECT_EQ(pid, 0x1FC8);
}

TEST_F(PATParserTest, OnlyTheNetworkPIDIsNotAProgramMap) {
    ASSERT_TRUE(Parse(InPacket(PatSection().PointerField().Program(0, 0x10).Bytes())));
    EXPECT_EQ(parser.GetProgramCount(), 1u);
    // The start value shows that a failed lookup leaves the output argument untouched.
    std::uint16_t pid = 0x1234;
    EXPECT_FALSE(parser.GetProgramMapPID(pid, &status));
    EXPECT_EQ(pid, 0x1234);
    EXPECT_EQ(status.GetErrorCount(), 1u);
    EXPECT_EQ(FirstMessage(status), "PATParser::GetProgramMapPID - PID not found in list");
    EXPECT_EQ(tsptest::FirstMessageFile(status), "src/PATParser.cpp");
}

TEST_F(PATParserTest, WithoutPayloadUnitStartTheSectionBeginsAtTheFirstByte) {
    ASSERT_TRUE(Parse(InPacket(PatSection().Program(1, 0x0FFF).Bytes()), false));
    std::uint16_t pid = 0;
    EXPECT_TRUE(parser.GetProgramMapPID(pid, &status));
    EXPECT_EQ(pid, 0x0FFF);

    // The same bytes read as if they had a pointer_field lose the table_id.
    ParserStatus other;
    // Attaching again puts the cursor back at the start. The parser then takes table_id 0x00 for
    // the pointer_field and 0xB0 for the table_id, which does not match.
    ASSERT_TRUE(tsptest::Attach(input, m_bytes, &other));
    EXPECT_FALSE(parser.ParseProgramAssociationTable(true, input, &other));
}

TEST_F(PATParserTest, PointerFieldValueIsNotFollowed) {
    // pointer_field 0 is the only value streams of one section use; the parser reads right after it.
    std::vector<std::uint8_t> bytes = PatSection().PointerField().Program(1, 0x100).Bytes();
    // If the value were followed, parsing would start three bytes later, at transport_stream_id.
    bytes[0] = 3;
    ASSERT_TRUE(Parse(InPacket(bytes)));
    std::uint16_t pid = 0;
    EXPECT_TRUE(parser.GetProgramMapPID(pid, &status));
    EXPECT_EQ(pid, 0x100);
}

TEST_F(PATParserTest, EachReadFailureNamesItsField) {
    const std::vector<std::uint8_t> pat =
        PatSection().PointerField().Program(0, 0x10).Program(1, 0x100).Bytes();
    struct Case {
        const char* name;
        std::size_t size;
        const char* message;
    };
    // The sizes follow the layout: pointer_field 1, section header 8, then 4 for each entry. Each
    // non-zero size stops one byte short of a field, so 12 leaves 3 of the 4 bytes of entry 0,
    // which would end at 13.
    const Case cases[] = {
        {"empty", 0, "PATParser::ParseProgramAssociationTable - failed to read pointer_field - 1 bytes"},
        {"short header", 8,
         "PATParser::ParseProgramAssociationTable - failed to read programAssociationSection - 8 bytes"},
        {"first entry cut", 12,
         "PATParser::ParseProgramAssociationTable - failed to read programMapList[0] - 4 bytes"},
        {"second entry cut", 16,
         "PATParser::ParseProgramAssociationTable - failed to read programMapList[1] - 4 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // FirstMessage would otherwise return the message of the previous case.
        status.Reset();
        EXPECT_FALSE(Parse(std::vector<std::uint8_t>(pat.begin(), pat.begin() + static_cast<long>(c.size))));
        EXPECT_EQ(status.GetErrorCount(), 1u);
        EXPECT_EQ(FirstMessage(status), c.message);
    }
}

TEST_F(PATParserTest, SectionLongerThanThePacketFailsAtTheEntryThatRunsOut) {
    // 60 entries (249 bytes of section) cannot fit in the 183 bytes after pointer_field.
    PatSection section;
    section.PointerField();
    // Numbering from 1 keeps the network entry out, so the first PID in the list is 0x101.
    for (std::uint16_t i = 1; i <= 60; ++i)
        section.Program(i, static_cast<std::uint16_t>(0x100 + i));
    std::vector<std::uint8_t> bytes = section.Bytes();
    bytes.resize(184);

    EXPECT_FALSE(Parse(bytes));
    // The 8 header bytes leave 175 of the 183, which hold 43 entries (172 bytes) and 3 bytes over.
    // Index 43 is therefore the first entry that cannot be read.
    EXPECT_EQ(FirstMessage(status),
              "PATParser::ParseProgramAssociationTable - failed to read programMapList[43] - 4 bytes");
    EXPECT_EQ(FirstMessage(inputStatus),
              "ParserInputBuffer::ReadBigEndianData - bytesToMove (4) requested bytes "
              "is greater than the available bytes (3)");
    // The entries read before the failure stay.
    std::uint16_t pid = 0;
    EXPECT_TRUE(parser.GetProgramMapPID(pid, &status));
    EXPECT_EQ(pid, 0x101);
}

TEST_F(PATParserTest, WrongTableIdFailsAndClearsThePreviousList) {
    ASSERT_TRUE(Parse(InPacket(PatSection().PointerField().Program(1, 0x100).Bytes())));
    ASSERT_EQ(parser.GetProgramCount(), 1u);

    EXPECT_FALSE(Parse(InPacket(PatSection().PointerField().TableId(0x02).Program(1, 0x100).Bytes())));
    EXPECT_EQ(FirstMessage(status),
              "PATParser::ParseProgramAssociationTable - table_id (0x2) does not match PAT table_id (0x0)");
    // The list is emptied before table_id is checked, so a rejected section does not leave the old
    // programs in place.
    EXPECT_EQ(parser.GetProgramCount(), 0u);
    std::uint16_t pid = 0;
    EXPECT_FALSE(parser.GetProgramMapPID(pid, &status));
    // One error is from the rejected table and one from the lookup in the empty list.
    EXPECT_EQ(status.GetErrorCount(), 2u);
}

TEST_F(PATParserTest, EveryCallReplacesTheList) {
    ASSERT_TRUE(Parse(InPacket(PatSection().PointerField().Program(1, 0x100).Program(2, 0x200).Bytes())));
    ASSERT_TRUE(Parse(InPacket(PatSection().PointerField().Version(1).Program(0, 0x10).Bytes())));
    // Appending would give 3 here, and program 1 would still be found below.
    EXPECT_EQ(parser.GetProgramCount(), 1u);
    std::uint16_t pid = 0;
    EXPECT_FALSE(parser.GetProgramMapPID(pid, &status));
}

TEST_F(PATParserTest, EmptySectionHasNoPrograms) {
    // With no entries section_length is 9, just the 5 header bytes and the CRC, so the entry count
    // is (9 - 9) / 4 = 0. That is a successful parse, and only the lookup fails.
    ASSERT_TRUE(Parse(InPacket(PatSection().PointerField().Bytes())));
    EXPECT_EQ(parser.GetProgramCount(), 0u);
    std::uint16_t pid = 0;
    EXPECT_FALSE(parser.GetProgramMapPID(pid, &status));
}

TEST_F(PATParserTest, SectionLengthBelowNineFailsInsideThePacket) {
    // The count comes from section_length - 9 in unsigned arithmetic: 5 - 9 wraps to 4294967292,
    // and a quarter of that is 1073741823. The CRC and the padding are read as entries until the
    // packet runs out.
    EXPECT_FALSE(Parse(InPacket(PatSection().PointerField().SectionLength(5).Program(1, 0x100).Bytes())));
    // 175 bytes after the header hold 43 entries; the wrapped count asks for more.
    EXPECT_EQ(FirstMessage(status),
              "PATParser::ParseProgramAssociationTable - failed to read programMapList[43] - 4 bytes");
    EXPECT_EQ(input.BytesAvailable(), 3);
}

TEST_F(PATParserTest, WrappedCountNeverWritesPastTheList) {
    // A range larger than any packet: the list, not the input, is what runs out.
    std::vector<std::uint8_t> header = PatSection().PointerField().SectionLength(8).Bytes();
    // Dropping the CRC lets the entries below follow the 8 header bytes directly.
    header.resize(header.size() - 4);
    tsptest::ByteWriter w;
    w.Bytes(header);
    // These entries fill the list with program number 0, which is never picked as a program map.
    // If one of the ten real programs after them got into the list, the lookup at the end would
    // find it.
    for (std::uint32_t i = 0; i < kPATParser::ProgramMapListSize; ++i)
        w.BE16(0).BE16(0xE010);
    // Entries the list has no room for.
    for (std::uint16_t i = 1; i <= 10; ++i)
        w.BE16(i).BE16(0xE100);
    const std::vector<std::uint8_t> bytes = w.Take();
    EXPECT_FALSE(Parse(bytes));
    EXPECT_EQ(status.GetErrorCount(), 1u);
    EXPECT_EQ(FirstMessage(status),
              "PATParser::ParseProgramAssociationTable - program count (1073741823) exceeds "
              "programMapList (1030 entries)");
    // No read failed, so it was the list size that ended the parse. Length 8 wraps to 4294967295,
    // which divided by 4 gives the count in the message.
    EXPECT_EQ(inputStatus.GetErrorCount(), 0u);
    std::uint16_t pid = 0;
    EXPECT_FALSE(parser.GetProgramMapPID(pid, &status));
}

} // namespace
