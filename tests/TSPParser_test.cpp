/*
 * Checks how TSPParser reads a transport packet's header and adaptation field, and the timecode
 * packs carried in the private data of one chosen PID. Packets are made with the TsPacket and
 * HdvPackData builders, attached to a ParserInputBuffer and parsed. The tests then look at the
 * parsed fields, at where the input stands afterwards and at the messages recorded. The parser and
 * the input usually write to separate statuses, so it is clear which of them reported an error.
 */
#include "TSPParser.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ParserInputBuffer.h"
#include "ParserStatus.h"
#include "TsPacket.h"
#include "support/StatusText.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using tsptest::FirstMessage;
using tsptest::FirstMessageFile;
using tsptest::HdvPackData;
using tsptest::TsPacket;

constexpr std::uint16_t kPackPID = 0x811;
constexpr std::uint16_t kVideoPID = 0x810;

// The input records to its own status so that the parser's first message can be read on its own.
class TSPParserTest : public ::testing::Test {
protected:
    // Keeps the packet in m_packet first, since the input goes on reading those bytes after a
    // temporary argument is gone. The pack PID has to be set after ResetPacketState, which clears
    // it. Neither status is reset here, so error counts add up over several calls in a test.
    bool Parse(const Bytes& packet, std::int32_t size = -1, bool setPackPID = true) {
        m_packet = packet;
        const std::int32_t attached = size < 0 ? static_cast<std::int32_t>(m_packet.size()) : size;
        EXPECT_TRUE(m_input.Initialize(m_packet.data(), attached, &m_inputStatus));
        m_parser.ResetPacketState();
        if (setPackPID)
            m_parser.SetPackDataPID(kPackPID);
        return m_parser.ParseTSPHeader(m_input, &m_status);
    }
    // The offset from the packet's first byte: 4 after a bare header, 5 + adaptation_field_length
    // after an adaptation field.
    std::int32_t Position() const {
        return static_cast<std::int32_t>(m_input.GetCurrentPointer() - m_packet.data());
    }
    // The count is the total since the status was last reset, and the text is that of the first
    // message, not the latest.
    void ExpectParserMessage(const std::string& text, std::uint32_t count) {
        EXPECT_EQ(m_status.GetErrorCount(), count);
        EXPECT_EQ(FirstMessage(m_status), text);
        EXPECT_EQ(FirstMessageFile(m_status), "src/TSPParser.cpp");
    }

    Bytes m_packet;
    ParserStatus m_inputStatus;
    ParserStatus m_status;
    ParserInputBuffer m_input;
    TSPParser m_parser;
};

TEST_F(TSPParserTest, HeaderWithoutAdaptationFieldStopsAfterFourBytes) {
    const Bytes packet = TsPacket().Pid(0).PayloadStart().Bytes();
    // Checks the builder before the parser: sync byte, payload start with PID 0, then payload only
    // with counter 0. The parser must return these four bytes as one big-endian number.
    ASSERT_EQ(Bytes(packet.begin(), packet.begin() + 4), (Bytes{0x47, 0x40, 0x00, 0x10}));
    ASSERT_TRUE(Parse(packet));
    EXPECT_EQ(Position(), 4);
    EXPECT_EQ(m_parser.GetTransportPacketHeader(), 0x47400010u);
    EXPECT_EQ(m_parser.GetPID(), 0);
    EXPECT_TRUE(m_parser.GetPayloadUnitStartIndicator());
    EXPECT_TRUE(m_parser.HasPayload());
    EXPECT_EQ(m_parser.GetAdaptationFieldLength(), 0);
    EXPECT_FALSE(m_parser.HasPackTimecode());
}

TEST_F(TSPParserTest, HeaderFieldsAreTakenFromTheirBits) {
    struct Case {
        const char* name;
        TsPacket packet;
        std::uint16_t pid;
        bool start, payload;
        std::int32_t position;
    };
    // The first case sets the error, priority, scrambling and counter bits to show that none of
    // them leaks into the PID or the start flag. An adaptation field moves the position by its
    // length byte even if it is empty, hence 5 instead of 4.
    const Case cases[] = {
        {"largest PID, every other bit set",
         TsPacket().Pid(0x1FFF).TransportError().Priority().Scrambling(3).ContinuityCounter(15), 0x1FFF,
         false, true, 4},
        {"adaptation field only", TsPacket().Pid(0x100).PayloadStart().EmptyAdaptationField(), 0x100, true,
         false, 5},
        {"adaptation field and payload", TsPacket().Pid(0x100).EmptyAdaptationField().Payload({1}), 0x100,
         false, true, 5},
        {"neither", TsPacket().Pid(0x100).AdaptationFieldControl(0), 0x100, false, false, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Parse(c.packet.Bytes()));
        EXPECT_EQ(m_parser.GetPID(), c.pid);
        EXPECT_EQ(m_parser.GetPayloadUnitStartIndicator(), c.start);
        EXPECT_EQ(m_parser.HasPayload(), c.payload);
        EXPECT_EQ(Position(), c.position);
    }
    EXPECT_EQ(m_status.GetErrorCount(), 0u);
}

TEST_F(TSPParserTest, WrongSyncByteIsBadData) {
    EXPECT_FALSE(Parse(TsPacket().SyncByte(0x46).Pid(0x100).Bytes()));
    ExpectParserMessage("Receiving bad data, try power cycling the HDV device", 1);
    // The four bytes were there to be read; only the parser objects to their value, so the input
    // has nothing to report.
    EXPECT_EQ(m_inputStatus.GetErrorCount(), 0u);
}

TEST_F(TSPParserTest, EachFlaggedFieldIsReadAndThePayloadFollowsTheField) {
    struct Case {
        const char* name;
        TsPacket packet;
        std::uint8_t flags;
        std::int32_t length;
        std::uint8_t spliceCountdown, privateLength;
    };
    // The length counts the flags byte and what follows it: 6 bytes for each clock reference, 1
    // for the splice countdown, and 1 plus the data for private data. All of them together make 1
    // + 6 + 6 + 1 + 1 + 2 = 17. The flags in 0xE1 announce no field that is read here, so the rest
    // is skipped as stuffing: 184 bytes less the length byte and 10 of payload leave 173.
    const Case cases[] = {
        {"PCR", TsPacket().Pcr(0x1FFFFFFFF, 0x1FF), 0x10, 7, 0, 0},
        {"OPCR", TsPacket().Opcr(12345), 0x08, 7, 0, 0},
        {"PCR and OPCR", TsPacket().Pcr(1).Opcr(2), 0x18, 13, 0, 0},
        {"splicing point", TsPacket().SpliceCountdown(0xFB), 0x04, 2, 0xFB, 0},
        {"private data", TsPacket().PrivateData({1, 2, 3}), 0x02, 5, 0, 3},
        {"empty private data", TsPacket().PrivateData({}), 0x02, 2, 0, 0},
        {"unread flags and stuffing", TsPacket().AdaptationFlags(0xE1).StuffInAdaptationField(), 0xE1,
         183 - 10, 0, 0},
        {"all of them", TsPacket().Pcr(1).Opcr(2).SpliceCountdown(3).PrivateData({9, 9}), 0x1E, 17, 3, 2},
    };
    const Bytes payload(10, 0xC5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The builder calls change the packet, and the case is const, so they work on a copy.
        TsPacket packet = c.packet;
        ASSERT_TRUE(Parse(packet.Pid(kVideoPID).Payload(payload).Bytes()));
        EXPECT_EQ(m_parser.GetAdaptationFieldBits(), c.flags);
        EXPECT_EQ(m_parser.GetAdaptationFieldLength(), c.length);
        EXPECT_EQ(m_parser.GetSpliceCountdown(), c.spliceCountdown);
        EXPECT_EQ(m_parser.GetTransportPrivateDataLength(), c.privateLength);
        // Four header bytes and the length byte come before the counted part.
        EXPECT_EQ(Position(), 5 + c.length);
        EXPECT_EQ(Bytes(m_input.GetCurrentPointer(), m_input.GetCurrentPointer() + 10), payload);
    }
    EXPECT_EQ(m_status.GetErrorCount(), 0u);
    EXPECT_EQ(m_inputStatus.GetErrorCount(), 0u);
}

TEST_F(TSPParserTest, ZeroAdaptationFieldLengthConsumesOnlyTheLengthByte) {
    ASSERT_TRUE(Parse(TsPacket().Pid(kVideoPID).EmptyAdaptationField().Payload({0x00, 0x00, 0x01}).Bytes()));
    // With a length of 0 there is no flags byte. Reading one anyway would swallow the first
    // payload byte and end at 6.
    EXPECT_EQ(Position(), 5);
    EXPECT_EQ(m_parser.GetAdaptationFieldBits(), 0);
}

TEST_F(TSPParserTest, ClockReferenceCutShortFailsWithBothMessages) {
    struct Case {
        const char* name;
        TsPacket packet;
    };
    const Case cases[] = {
        {"PCR", TsPacket().Pcr(1)},
        {"OPCR", TsPacket().Opcr(1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // New statuses for each case, so that the counts start at 0 and the first message belongs
        // to this case.
        ParserStatus status, inputStatus;
        ParserInputBuffer input;
        const Bytes packet = TsPacket(c.packet).Pid(kVideoPID).Bytes();
        // Header, length, flags and 5 of the 6 bytes.
        ASSERT_TRUE(input.Initialize(packet.data(), 11, &inputStatus));
        TSPParser parser;
        EXPECT_FALSE(parser.ParseTSPHeader(input, &status));
        // Both messages are the parser's own, one from reading the clock reference and one from
        // its caller. The input adds a third to its own status.
        EXPECT_EQ(status.GetErrorCount(), 2u);
        // The text is the same for the OPCR, so it does not tell which of the two was cut short.
        EXPECT_EQ(FirstMessage(status),
                  "TSPParser - ReadPCR - failed to read program_clock_reference - 6 bytes");
        EXPECT_EQ(FirstMessage(inputStatus),
                  "ParserInputBuffer::ReadBigEndianData - bytesToMove (6) requested bytes "
                  "is greater than the available bytes (5)");
        // A read that fails takes nothing: the 5 bytes are still there.
        EXPECT_EQ(input.BytesAvailable(), 5);
    }
}

TEST_F(TSPParserTest, ClockReferenceCutShortCountsThreeMessagesOnOneStatus) {
    const Bytes packet = TsPacket().Pid(kVideoPID).Pcr(1).Bytes();
    ParserStatus status;
    ParserInputBuffer input;
    // The input and the parser share this status, so the input's one message and the parser's two
    // add up to 3.
    ASSERT_TRUE(input.Initialize(packet.data(), 11, &status));
    // Shuttling lets a skip run off the end; the clock reference must still fail.
    status.SetShuttlingMode(1);
    status.SetShuttling(kParserStatus::SourceGOPOutput, true);
    TSPParser parser;
    EXPECT_FALSE(parser.ParseTSPHeader(input, &status));
    EXPECT_EQ(status.GetErrorCount(), 3u);
}

TEST_F(TSPParserTest, FieldsRunningPastTheDeclaredLengthMoveBackToItsEnd) {
    // The declared length of 1 covers only the flags byte, yet the flags announce a PCR. The
    // parser reads the six bytes up to 12 and then goes back to 5 + 1 = 6, so the declared length
    // decides where the payload starts.
    const Bytes packet =
        TsPacket().Pid(kVideoPID).Pcr(0x1234).AdaptationFieldLength(1).Payload({0x77}).Bytes();
    ASSERT_TRUE(Parse(packet));
    EXPECT_EQ(m_parser.GetAdaptationFieldLength(), 1);
    EXPECT_EQ(Position(), 6);
    EXPECT_EQ(m_status.GetErrorCount(), 0u);
    EXPECT_EQ(m_inputStatus.GetErrorCount(), 0u);
}

TEST_F(TSPParserTest, DeclaredLengthPastThePacketFailsUnlessShuttling) {
    // After the flags byte at offset 5, 199 of the declared 200 bytes are still to be skipped, but
    // the packet has only 182 left.
    const Bytes packet = TsPacket().Pid(kVideoPID).AdaptationFlags(0x40).AdaptationFieldLength(200).Bytes();
    EXPECT_FALSE(Parse(packet));
    ExpectParserMessage(
        "TSPParser::ParseTSPHeader - failed to skip transport_private_data_length - 199 bytes", 1);
    // The refused skip leaves the input just behind the flags byte.
    EXPECT_EQ(Position(), 6);

    // Set on the input's status, as it is the input that decides whether a skip may run off the
    // end. It then goes to the end of the packet and the parse succeeds.
    m_inputStatus.SetShuttlingMode(1);
    m_inputStatus.SetShuttling(kParserStatus::SourceGOPOutput, true);
    EXPECT_TRUE(Parse(packet));
    EXPECT_TRUE(m_input.IsEmpty());
    // Still the one message of the first parse; the second added none.
    EXPECT_EQ(m_status.GetErrorCount(), 1u);
}

TEST_F(TSPParserTest, EveryShortReadNamesItsField) {
    const auto twoPacks = HdvPackData().Ttc(1, 2, 3, 4, false).Ttc(5, 6, 7, 8, false).Bytes();
    struct Case {
        const char* name;
        TsPacket packet;
        std::int32_t size;
        const char* message;
    };
    // Each size ends the input inside the named field. Private data starts at offset 7, after the
    // header, length, flags and its own length byte. The identification string therefore needs 11
    // bytes and PackDataInfo 12. The first pack takes offsets 12 to 16, so with 20 bytes the
    // second has 3 of its 5. Stuffing starts at 12 and has 1 of its 2 bytes with a size of 13.
    const Case cases[] = {
        {"header", TsPacket().Pid(kVideoPID), 3,
         "TSPParser::ParseTSPHeader - failed to read transportPacketHeader - 4 bytes"},
        {"adaptation_field_length", TsPacket().Pid(kVideoPID).EmptyAdaptationField(), 4,
         "TSPParser::ParseTSPHeader - failed to read adaptation_field_length - 1 bytes"},
        {"adaptation_field_bits", TsPacket().Pid(kVideoPID).AdaptationFlags(0x40), 5,
         "TSPParser::ParseTSPHeader - failed to read adaptation_field_bits - 1 bytes"},
        {"splice_countdown", TsPacket().Pid(kVideoPID).SpliceCountdown(1), 6,
         "TSPParser::ParseTSPHeader - failed to read splice_countdown - 1 bytes"},
        {"transport_private_data_length", TsPacket().Pid(kVideoPID).PrivateData({1}), 6,
         "TSPParser::ParseTSPHeader - failed to read transport_private_data_length - 1 bytes"},
        {"private data off the pack PID", TsPacket().Pid(kVideoPID).PrivateData(Bytes(10, 0)), 10,
         "TSPParser::ParseTSPHeader - failed to skip transport_private_data_length - 10 bytes"},
        {"identification_string", TsPacket().Pid(kPackPID).PrivateData(twoPacks), 10,
         "TSPParser::ParseTSPHeader - failed to read identification_string - 4 bytes"},
        {"PackDataInfo", TsPacket().Pid(kPackPID).PrivateData(twoPacks), 11,
         "TSPParser::ParseTSPHeader - failed to read PackDataInfo - 1 bytes"},
        {"embedded pack", TsPacket().Pid(kPackPID).PrivateData(twoPacks), 20,
         "TSPParser::ParseTSPHeader - failed to read embedded pack data - 5 bytes"},
        {"stuffing after the packs",
         TsPacket().Pid(kPackPID).PrivateData(HdvPackData().Trailing({1, 2}).Bytes()), 13,
         "TSPParser::ParseTSPHeader - failed to skip stuffing - 2 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ParserStatus status, inputStatus;
        ParserInputBuffer input;
        TSPParser parser;
        parser.SetPackDataPID(kPackPID);
        const Bytes packet = TsPacket(c.packet).Bytes();
        ASSERT_TRUE(input.Initialize(packet.data(), c.size, &inputStatus));
        EXPECT_FALSE(parser.ParseTSPHeader(input, &status));
        // One message from the parser and one from the input, where a clock reference cut short
        // gives two from the parser.
        EXPECT_EQ(status.GetErrorCount(), 1u);
        EXPECT_EQ(FirstMessage(status), c.message);
        EXPECT_EQ(inputStatus.GetErrorCount(), 1u);
    }
}

TEST_F(TSPParserTest, PrivateDataLengthPastThePacketStaysInside) {
    for (const std::uint16_t pid : {kVideoPID, kPackPID}) {
        SCOPED_TRACE(pid);
        // The length byte says 255 but the packet ends first.
        Bytes packet = TsPacket().Pid(pid).PrivateData(HdvPackData().Ttc(1, 2, 3, 4, false).Bytes()).Bytes();
        // Offset 6 is the private data's length byte, after four header bytes, the field length
        // and the flags.
        packet[6] = 255;
        // Parse does not reset the status, and the count below is meant for one PID alone.
        m_status.Reset();
        EXPECT_FALSE(Parse(packet));
        EXPECT_EQ(m_status.GetErrorCount(), 1u);
        EXPECT_LE(Position(), 188);
    }
}

TEST_F(TSPParserTest, TimecodePackOnThePackPIDIsDecoded) {
    // 4 + 1 + 5 + 5 = 15 bytes. A timecode pack starts with 0x13 and holds frames, seconds,
    // minutes and hours in that order. The pack with 0x14 comes after it and must not replace the
    // timecode.
    const Bytes packData = HdvPackData()
                               .IdentificationString(0x48445620)
                               .PackDataInfo(0x00)
                               .Pack({0x13, 0x25, 0x59, 0x59, 0x23})
                               .Pack({0x14, 0x11, 0x22, 0x33, 0x44})
                               .Bytes();
    ASSERT_EQ(packData.size(), 15u);
    ASSERT_TRUE(Parse(TsPacket().Pid(kPackPID).PrivateData(packData).Payload({0xAB}).Bytes()));
    EXPECT_EQ(m_parser.GetTransportPrivateDataLength(), 15);
    // The field's 17 bytes are the flags, the private data length and the 15 bytes of private
    // data.
    EXPECT_EQ(Position(), 5 + 17);
    EXPECT_EQ(*m_input.GetCurrentPointer(), 0xAB);

    ASSERT_TRUE(m_parser.HasPackTimecode());
    const ParserUtils::PayloadTimecode& tc = m_parser.GetPackTimecode();
    EXPECT_TRUE(tc.IsSet());
    EXPECT_EQ(tc.GetDays(), 0);
    EXPECT_EQ(tc.GetHours(), 23);
    EXPECT_EQ(tc.GetMinutes(), 59);
    EXPECT_EQ(tc.GetSeconds(), 59);
    EXPECT_EQ(tc.GetFrames(), 25);
    EXPECT_FALSE(tc.GetDropFrame());
    EXPECT_FALSE(tc.GetPackInfoFlag());
    // The pack gives no frame rate, so it stays 0 and a user of the timecode has to get it
    // elsewhere.
    EXPECT_EQ(tc.GetFrameRate(), 0);
}

TEST_F(TSPParserTest, TimecodeDigitsAreTakenAsTheyAre) {
    struct Case {
        const char* name;
        std::array<std::uint8_t, 5> pack;
        std::uint8_t info;
        std::int16_t hours, minutes, seconds, frames;
        bool drop, packInfo;
    };
    // Tens and units are added up without a range check: 0x3F gives 3 * 10 + 15 = 45 and 0x7F
    // gives 7 * 10 + 15 = 85. Bits above the tens are masked off, so 0xA5 is frame 25 and 0xE3 is
    // hour 23. Of PackDataInfo only bit 0x40 sets the flag; 0xBF has all the others set and leaves
    // it clear.
    const Case cases[] = {
        {"drop frame", tsptest::TtcPack(10, 20, 30, 14, true), 0x00, 10, 20, 30, 14, true, false},
        {"unused bits set", {0x13, 0xA5, 0xD9, 0xD9, 0xE3}, 0x00, 23, 59, 59, 25, false, false},
        {"digits above nine", {0x13, 0x3F, 0x7F, 0x7F, 0x3F}, 0x00, 45, 85, 85, 45, false, false},
        {"pack info flag", tsptest::TtcPack(1, 2, 3, 4, false), 0x40, 1, 2, 3, 4, false, true},
        {"other info bits", tsptest::TtcPack(1, 2, 3, 4, false), 0xBF, 1, 2, 3, 4, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Parse(TsPacket()
                              .Pid(kPackPID)
                              .PrivateData(HdvPackData().PackDataInfo(c.info).Pack(c.pack).Bytes())
                              .Bytes()));
        ASSERT_TRUE(m_parser.HasPackTimecode());
        const ParserUtils::PayloadTimecode& tc = m_parser.GetPackTimecode();
        EXPECT_EQ(tc.GetHours(), c.hours);
        EXPECT_EQ(tc.GetMinutes(), c.minutes);
        EXPECT_EQ(tc.GetSeconds(), c.seconds);
        EXPECT_EQ(tc.GetFrames(), c.frames);
        EXPECT_EQ(tc.GetDropFrame(), c.drop);
        EXPECT_EQ(tc.GetPackInfoFlag(), c.packInfo);
    }
}

TEST_F(TSPParserTest, LastTimecodePackWins) {
    const Bytes packData = HdvPackData().Ttc(1, 1, 1, 1, false).Ttc(2, 2, 2, 2, false).Bytes();
    ASSERT_TRUE(Parse(TsPacket().Pid(kPackPID).PrivateData(packData).Bytes()));
    ASSERT_TRUE(m_parser.HasPackTimecode());
    EXPECT_EQ(m_parser.GetPackTimecode().GetHours(), 2);
}

TEST_F(TSPParserTest, PackDataOffThePackPIDIsSkippedWhole) {
    struct Case {
        const char* name;
        std::uint16_t pid;
        bool setPackPID;
    };
    // After a reset the pack PID is 0, which is also a real PID. Comparing the two alone would
    // take private data on PID 0 for packs, so 0 has to mean that none is given.
    const Case cases[] = {
        {"another PID", kVideoPID, true},
        {"pack PID not given for this packet", kPackPID, false},
        // PID 0 is the PAT's: no pack PID given must not make it one.
        {"PID 0 without a pack PID", 0, false},
    };
    const Bytes packData = HdvPackData().Ttc(23, 59, 59, 25, false).Ttc(1, 2, 3, 4, false).Bytes();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(
            Parse(TsPacket().Pid(c.pid).PrivateData(packData).Payload({0xAB}).Bytes(), -1, c.setPackPID));
        EXPECT_FALSE(m_parser.HasPackTimecode());
        EXPECT_FALSE(m_parser.GetPackTimecode().IsSet());
        // The same place as when the packs are read, so the payload is found either way.
        EXPECT_EQ(Position(), 5 + 17);
    }
    EXPECT_EQ(m_status.GetErrorCount(), 0u);
}

TEST_F(TSPParserTest, ShortPackDataReadsNoPackAndEndsAtItsDeclaredLength) {
    struct Case {
        const char* name;
        Bytes privateData;
    };
    // Five bytes are read before the packs, whatever the length says. With length 3 that takes the
    // input to 12, two bytes into the payload, and it must come back to 7 + 3 = 10. With length 7
    // two bytes remain, too few for a pack of five, and they are skipped.
    const Case cases[] = {
        // Identification string, PackDataInfo and two bytes that make no pack.
        {"length 7", HdvPackData().Trailing({0x13, 0x25}).Bytes()},
        // Shorter than the identification string and PackDataInfo: those five are read, then back.
        {"length 3", {0x13, 0x25, 0x59}},
        {"length 1", {0x13}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::int32_t length = static_cast<std::int32_t>(c.privateData.size());
        ASSERT_TRUE(Parse(
            TsPacket().Pid(kPackPID).PrivateData(c.privateData).Payload({0xAB, 0xCD, 0xEF, 0x01}).Bytes()));
        EXPECT_FALSE(m_parser.HasPackTimecode());
        EXPECT_EQ(m_parser.GetTransportPrivateDataLength(), length);
        EXPECT_EQ(Position(), 7 + length);
        EXPECT_EQ(*m_input.GetCurrentPointer(), 0xAB);
    }
    EXPECT_EQ(m_status.GetErrorCount(), 0u);
    EXPECT_EQ(m_inputStatus.GetErrorCount(), 0u);
}

TEST_F(TSPParserTest, ResetPacketStateForgetsThePacketAndThePackPID) {
    // Sets as many fields as one packet can here, so that the checks after the reset do not pass
    // merely because a field was 0 before.
    ASSERT_TRUE(Parse(TsPacket()
                          .Pid(kPackPID)
                          .PayloadStart()
                          .SpliceCountdown(4)
                          .PrivateData(HdvPackData().Ttc(1, 2, 3, 4, true).Bytes())
                          .Bytes()));
    ASSERT_TRUE(m_parser.HasPackTimecode());
    m_parser.ResetPacketState();
    EXPECT_EQ(m_parser.GetTransportPacketHeader(), 0u);
    EXPECT_EQ(m_parser.GetPID(), 0);
    EXPECT_EQ(m_parser.GetAdaptationFieldLength(), 0);
    EXPECT_EQ(m_parser.GetAdaptationFieldBits(), 0);
    EXPECT_EQ(m_parser.GetSpliceCountdown(), 0);
    EXPECT_EQ(m_parser.GetTransportPrivateDataLength(), 0);
    EXPECT_EQ(m_parser.GetPackDataPID(), 0);
    EXPECT_FALSE(m_parser.HasPackTimecode());
    EXPECT_FALSE(m_parser.GetPackTimecode().IsSet());
    EXPECT_EQ(m_parser.GetPackTimecode().GetHours(), 0);
    EXPECT_FALSE(m_parser.GetPackTimecode().GetDropFrame());
}

TEST_F(TSPParserTest, PrefixedPacketParsesFromItsFifthByte) {
    const Bytes packet =
        TsPacket().Prefix(0x47474747).Pid(kVideoPID).PayloadStart().Pcr(5).Payload({0xAB}).Bytes();
    ASSERT_EQ(packet.size(), static_cast<std::size_t>(kTSPParser::PrefixedPacketSize));
    // Attached by hand instead of with Parse, which starts at the first byte. The parser knows
    // nothing of prefixes: the caller has to step over the 4 bytes and pass 188 as the size.
    m_packet = packet;
    ASSERT_TRUE(m_input.Initialize(m_packet.data() + kTSPParser::PacketPrefixSize, kTSPParser::PacketSize,
                                   &m_inputStatus));
    m_parser.ResetPacketState();
    ASSERT_TRUE(m_parser.ParseTSPHeader(m_input, &m_status));
    EXPECT_EQ(m_parser.GetPID(), kVideoPID);
    EXPECT_EQ(*m_input.GetCurrentPointer(), 0xAB);
}

} // namespace
