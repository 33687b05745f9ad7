/*
 * Runs PMTParser over built program map sections and checks which PIDs, stream types and audio
 * kind it keeps, when it calls a map complete, and how it handles lengths that do not fit the
 * section or the packet. PmtSection makes the bytes, Parse attaches them, and the getters read the
 * state left by the last call. In the 1080 formats the parser also walks the program info
 * descriptors to decide on shuttling, so the translator's matched format changes the path taken. A
 * recurring check is that the stream loop starts at the declared end of the program info, whatever
 * that walk did.
 */
#include "PMTParser.h"

#include <vector>

#include <gtest/gtest.h>

#include "ParserFormatTranslator.h"
#include "ParserInputBuffer.h"
#include "ParserStatus.h"
#include "Psi.h"
#include "support/Attach.h"
#include "support/StatusText.h"

namespace {

using tsptest::Descriptor;
using tsptest::FirstMessage;
using tsptest::PmtSection;
using tsptest::SonyRegistrationDescriptor;

// The PID each call names as the expected one. It is also the default for the packet's own PID, so
// a test has to ask for a mismatch.
constexpr std::uint16_t kProgramMapPID = 0x100;

// The HDV 1080i program: video, MPEG-1 audio, AAUX, VAUX and the pack PID.
PmtSection HdvProgram() {
    // The section is returned before its bytes are made, so a test can still add program info or
    // change a length. It has 13 bytes up to the streams, with pointer_field, and 31 bytes of
    // entries. The AAUX entry alone has ES info, 6 bytes, so the VAUX and pack PIDs after it are
    // found only if that is skipped correctly.
    return PmtSection()
        .PointerField()
        .PcrPid(0x810)
        .Stream(0x02, 0x810)
        .Stream(0x03, 0x814)
        .Stream(0xA0, 0x815, {0x0A, 0x04, 'e', 'n', 'g', 0x00})
        .Stream(0xA1, 0x811)
        .Stream(0xA2, 0x812);
}

std::vector<std::uint8_t> InPacket(std::vector<std::uint8_t> section) {
    // A transport packet has 184 bytes left after its 4-byte header. Shorter sections are padded
    // with 0xFF, and longer ones would be cut.
    section.resize(184, 0xFF);
    return section;
}

// Input messages go to inputStatus, the parser's to status; both carry the shuttling state.
class PMTParserTest : public ::testing::Test {
protected:
    // Mode 1 lets the program info turn shuttling on; in mode 0 the same descriptor has no effect.
    PMTParserTest() { SetShuttlingMode(1); }

    // Both statuses get the mode because the parser sets the shuttling state in its own, while the
    // input looks at the other when a skip runs past the end.
    void SetShuttlingMode(std::int32_t mode) {
        status.SetShuttlingMode(mode);
        inputStatus.SetShuttlingMode(mode);
    }

    void SelectFormat(std::uint16_t h, std::uint16_t v, std::uint16_t rate) {
        // A fatal assertion needs a function returning void. When it fails it leaves only this
        // helper, and the calling test goes on.
        ASSERT_TRUE(translator.MatchVideoFormat(h, v, rate, true));
    }

    bool Parse(const std::vector<std::uint8_t>& bytes, std::uint32_t packetPID = kProgramMapPID,
               bool payloadUnitStart = true) {
        // The input reads from this copy, and Position measures the cursor against it.
        m_bytes = bytes;
        EXPECT_TRUE(tsptest::Attach(input, m_bytes, &inputStatus));
        return parser.ParseProgramMapTable(payloadUnitStart, packetPID, kProgramMapPID, input, &status,
                                           &translator);
    }

    std::uint16_t Pid(bool (PMTParser::*get)(std::uint16_t&) const) {
        // 0xFFFF does not fit the 13 bits of a PID, so it cannot be mistaken for a parsed value
        // when the getter fails.
        std::uint16_t pid = 0xFFFF;
        EXPECT_TRUE((parser.*get)(pid));
        return pid;
    }
    bool Has(bool (PMTParser::*get)(std::uint16_t&) const) {
        // An absent PID must leave the caller's variable as it was, which is checked each time a
        // getter returns false. Like 0xFFFF above, 0xABCD is too large to be a PID.
        std::uint16_t pid = 0xABCD;
        const bool present = (parser.*get)(pid);
        if (!present) {
            EXPECT_EQ(pid, 0xABCD);
        }
        return present;
    }

    long Position() const { return input.GetCurrentPointer() - m_bytes.data(); }

    std::vector<std::uint8_t> m_bytes;
    ParserStatus inputStatus;
    ParserStatus status;
    ParserInputBuffer input;
    ParserFormatTranslator translator;
    PMTParser parser;
};

TEST_F(PMTParserTest, HdvProgramGivesAllFivePIDs) {
    ASSERT_TRUE(Parse(InPacket(HdvProgram().Bytes())));
    EXPECT_EQ(Pid(&PMTParser::GetVideoPID), 0x810);
    EXPECT_EQ(Pid(&PMTParser::GetAudioPID), 0x814);
    EXPECT_EQ(Pid(&PMTParser::GetAAUXPID), 0x815);
    EXPECT_EQ(Pid(&PMTParser::GetVAUXPID), 0x811);
    EXPECT_EQ(Pid(&PMTParser::GetPackPID), 0x812);
    // Stream type 0x03 gives audio kind 1. The kind is a number of the parser's own, and the raw
    // stream type is kept beside it.
    EXPECT_EQ(parser.GetAudioKind(), 1);
    EXPECT_EQ(parser.GetVideoStreamType(), 2u);
    EXPECT_EQ(parser.GetAudioStreamType(), 3u);
    EXPECT_TRUE(parser.IsProgramMapComplete());
    EXPECT_EQ(status.GetErrorCount(), 0u);
    EXPECT_EQ(inputStatus.GetErrorCount(), 0u);
}

TEST_F(PMTParserTest, StreamTypesSelectTheEntryAndTheAudioKind) {
    struct Case {
        std::uint8_t streamType;
        bool video, audio, aaux, vaux, pack, complete;
        std::int32_t audioKind;
        std::uint32_t videoStreamType, audioStreamType;
    };
    // One entry of video, audio, AAUX or VAUX is enough to make the map complete, but a pack PID
    // alone is not. The audio kind is 1, 2 or 3 for the types 0x03, 0x80 and 0x81. The types 0x04
    // and 0x0F are not taken as audio, and such a map parses without giving any PID.
    const Case cases[] = {
        {0x02, true, false, false, false, false, true, 0, 0x02, 0},
        {0x1B, true, false, false, false, false, true, 0, 0x1B, 0},
        {0x03, false, true, false, false, false, true, 1, 0, 0x03},
        {0x80, false, true, false, false, false, true, 2, 0, 0x80},
        {0x81, false, true, false, false, false, true, 3, 0, 0x81},
        {0xA0, false, false, true, false, false, true, 0, 0, 0},
        {0xA1, false, false, false, true, false, true, 0, 0, 0},
        {0xA2, false, false, false, false, true, false, 0, 0, 0},
        {0x04, false, false, false, false, false, false, 0, 0, 0},
        {0x0F, false, false, false, false, false, false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.streamType));
        // Stream types survive from one call to the next, so a parser shared between the cases
        // would report the type of an earlier one where 0 is expected.
        PMTParser fresh;
        const std::vector<std::uint8_t> bytes =
            InPacket(PmtSection().PointerField().Stream(c.streamType, 0x44).Bytes());
        ASSERT_TRUE(tsptest::Attach(input, bytes, &inputStatus));
        ASSERT_TRUE(
            fresh.ParseProgramMapTable(true, kProgramMapPID, kProgramMapPID, input, &status, &translator));
        std::uint16_t pid = 0;
        EXPECT_EQ(fresh.GetVideoPID(pid), c.video);
        EXPECT_EQ(fresh.GetAudioPID(pid), c.audio);
        EXPECT_EQ(fresh.GetAAUXPID(pid), c.aaux);
        EXPECT_EQ(fresh.GetVAUXPID(pid), c.vaux);
        EXPECT_EQ(fresh.GetPackPID(pid), c.pack);
        EXPECT_EQ(fresh.IsProgramMapComplete(), c.complete);
        EXPECT_EQ(fresh.GetAudioKind(), c.audioKind);
        EXPECT_EQ(fresh.GetVideoStreamType(), c.videoStreamType);
        EXPECT_EQ(fresh.GetAudioStreamType(), c.audioStreamType);
    }
}

TEST_F(PMTParserTest, OnlyAPackPIDIsNotACompleteMap) {
    ASSERT_TRUE(Parse(InPacket(PmtSection().PointerField().Stream(0xA2, 0x812).Bytes())));
    EXPECT_EQ(Pid(&PMTParser::GetPackPID), 0x812);
    EXPECT_FALSE(Has(&PMTParser::GetVideoPID));
    EXPECT_FALSE(Has(&PMTParser::GetAudioPID));
    EXPECT_FALSE(parser.IsProgramMapComplete());
}

TEST_F(PMTParserTest, LaterEntryOfTheSameKindReplacesTheEarlier) {
    ASSERT_TRUE(Parse(InPacket(PmtSection()
                                   .PointerField()
                                   .Stream(0x03, 0x814)
                                   .Stream(0x81, 0x900)
                                   .Stream(0x1B, 0x1011)
                                   .Stream(0x02, 0x810)
                                   .Bytes())));
    // The PID, kind and stream type all come from the last audio entry, so they describe the same
    // stream. The video entry behaves alike: type 0x02 replaces 0x1B.
    EXPECT_EQ(Pid(&PMTParser::GetAudioPID), 0x900);
    EXPECT_EQ(parser.GetAudioKind(), 3);
    EXPECT_EQ(parser.GetAudioStreamType(), 0x81u);
    EXPECT_EQ(Pid(&PMTParser::GetVideoPID), 0x810);
    EXPECT_EQ(parser.GetVideoStreamType(), 2u);
}

TEST_F(PMTParserTest, EachMapClearsThePIDsButKeepsTheStreamTypes) {
    ASSERT_TRUE(
        Parse(InPacket(PmtSection().PointerField().Stream(0x1B, 0x1011).Stream(0x80, 0x1100).Bytes())));
    ASSERT_EQ(parser.GetAudioKind(), 2);

    // The new map has no audio or video entry. The audio kind drops to 0 with the PIDs, while both
    // stream types still name the streams of the map before, so a caller has to check for a PID
    // before relying on a type.
    ASSERT_TRUE(Parse(InPacket(PmtSection().PointerField().Version(1).Stream(0xA2, 0x812).Bytes())));
    EXPECT_FALSE(Has(&PMTParser::GetVideoPID));
    EXPECT_FALSE(Has(&PMTParser::GetAudioPID));
    EXPECT_FALSE(parser.IsProgramMapComplete());
    EXPECT_EQ(parser.GetAudioKind(), 0);
    EXPECT_EQ(parser.GetVideoStreamType(), 0x1Bu);
    EXPECT_EQ(parser.GetAudioStreamType(), 0x80u);

    // A failing call clears as well.
    ASSERT_FALSE(Parse(InPacket(HdvProgram().Bytes()), 0x101));
    // The pack PID was set by the second map. It is gone although the third call was refused for
    // its PID, so clearing comes before that check.
    EXPECT_FALSE(Has(&PMTParser::GetPackPID));
    EXPECT_EQ(parser.GetVideoStreamType(), 0x1Bu);
}

TEST_F(PMTParserTest, WrongPIDOrPATTableIdShouldNotHappen) {
    struct Case {
        const char* name;
        std::uint8_t tableId;
        std::uint32_t packetPID;
        const char* message;
    };
    // Either condition alone is enough to refuse the section. The message is the same for both and
    // prints both values, so the numbers show which one applied: 0x101 against 0x100 in the first
    // case, table_id 0x0 in the second.
    const Case cases[] = {
        {"other PID", 0x02, 0x101,
         "PMTParser::ParseProgramMapTable - should not happen - table_id (0x2) == PAT ID (0x0) or PID "
         "(0x101) "
         "!= programMapPID (0x100)"},
        {"PAT table_id", 0x00, kProgramMapPID,
         "PMTParser::ParseProgramMapTable - should not happen - table_id (0x0) == PAT ID (0x0) or PID "
         "(0x100) "
         "!= programMapPID (0x100)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        status.Reset();
        EXPECT_FALSE(Parse(InPacket(HdvProgram().TableId(c.tableId).Bytes()), c.packetPID));
        EXPECT_EQ(status.GetErrorCount(), 1u);
        EXPECT_EQ(FirstMessage(status), c.message);
        EXPECT_EQ(tsptest::FirstMessageFile(status), "src/PMTParser.cpp");
        // The section does contain a video entry, so an absent PID shows that the streams were not
        // read.
        EXPECT_FALSE(Has(&PMTParser::GetVideoPID));
    }
}

TEST_F(PMTParserTest, AnyOtherTableIdIsAccepted) {
    // Only table_id 0x00, that of the PAT, is refused. The value need not be the 0x02 of a program
    // map.
    ASSERT_TRUE(Parse(InPacket(HdvProgram().TableId(0x42).Bytes())));
    EXPECT_TRUE(parser.IsProgramMapComplete());
}

TEST_F(PMTParserTest, WithoutPayloadUnitStartNoPointerFieldIsRead) {
    // The section has no pointer_field and the flag is false, so the first byte has to be taken as
    // table_id.
    ASSERT_TRUE(Parse(InPacket(PmtSection().Stream(0x02, 0x810).Bytes()), kProgramMapPID, false));
    EXPECT_EQ(Pid(&PMTParser::GetVideoPID), 0x810);
}

TEST_F(PMTParserTest, ProgramInfoIsSkippedOutside1080Formats) {
    SelectFormat(1280, 720, 30);
    // In a 1080 format the first value would turn shuttling on and the second would record a
    // message. Neither happens here, so the descriptors were stepped over without being looked at.
    const std::uint8_t values[] = {0xC1, 0x43};
    for (std::uint8_t value : values) {
        SCOPED_TRACE(static_cast<int>(value));
        ASSERT_TRUE(Parse(InPacket(HdvProgram()
                                       .ProgramInfo(Descriptor(0x0E, {1, 2, 3}))
                                       .ProgramInfo(SonyRegistrationDescriptor(value))
                                       .Bytes())));
        EXPECT_FALSE(status.GetShuttling());
        EXPECT_EQ(status.GetErrorCount(), 0u);
        EXPECT_EQ(Pid(&PMTParser::GetPackPID), 0x812);
    }
}

TEST_F(PMTParserTest, SonyRegistrationDescriptorDecidesShuttlingIn1080Formats) {
    struct Format {
        std::uint16_t h, v, rate;
    };
    const Format formats[] = {{1440, 1080, 30}, {1440, 1080, 25}, {1440, 1080, 24}};
    struct Case {
        std::uint8_t value;
        bool shuttling;
        bool message;
    };
    // Only the low seven bits of the value count: 0x41 and 0xC1 act alike, as do 0x42 and 0xC2,
    // and 0x00 and 0x80. The first two pairs turn shuttling on and the third leaves it off. Other
    // values record a message and leave the state off, but the map is still parsed and the call
    // succeeds.
    const Case cases[] = {
        {0x41, true, false},  {0xC1, true, false},  {0x42, true, false}, {0xC2, true, false},
        {0x00, false, false}, {0x80, false, false}, {0x43, false, true}, {0x01, false, true},
    };
    for (const Format& f : formats) {
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << f.rate << " frames, value " << static_cast<int>(c.value));
            ParserFormatTranslator formatTranslator;
            ASSERT_TRUE(formatTranslator.MatchVideoFormat(f.h, f.v, f.rate, true));
            // Each case needs its own status because a program map can turn shuttling on but not
            // off.
            ParserStatus fresh;
            fresh.SetShuttlingMode(1);
            PMTParser pmt;
            // Another descriptor first, a third after: the walk must end where the program info ends.
            const std::vector<std::uint8_t> bytes =
                InPacket(HdvProgram()
                             .ProgramInfo(Descriptor(0x0E, {0xC0, 0x12, 0x34}))
                             .ProgramInfo(SonyRegistrationDescriptor(c.value))
                             .ProgramInfo(Descriptor(0x05, {'H', 'D', 'M', 'V'}))
                             .Bytes());
            ASSERT_TRUE(tsptest::Attach(input, bytes, &inputStatus));
            EXPECT_TRUE(pmt.ParseProgramMapTable(true, kProgramMapPID, kProgramMapPID, input, &fresh,
                                                 &formatTranslator));
            EXPECT_EQ(fresh.GetShuttling(), c.shuttling);
            if (c.message) {
                EXPECT_EQ(fresh.GetErrorCount(), 1u);
                EXPECT_EQ(FirstMessage(fresh), "PMTParser::DetermineShuttling - Cannot determine shuttling "
                                               "with Sony Registration Desc ");
            } else {
                EXPECT_EQ(fresh.GetErrorCount(), 0u);
            }
            std::uint16_t pid = 0;
            // The pack entry is the last in the stream loop, so it is found only if the loop began
            // at the right byte and went through every entry before it.
            EXPECT_TRUE(pmt.GetPackPID(pid));
            EXPECT_EQ(pid, 0x812);
            EXPECT_TRUE(pmt.IsProgramMapComplete());
        }
    }
}

TEST_F(PMTParserTest, PMTNeverClearsShuttling) {
    SelectFormat(1440, 1080, 30);
    ASSERT_TRUE(Parse(InPacket(HdvProgram().ProgramInfo(SonyRegistrationDescriptor(0xC1)).Bytes())));
    ASSERT_TRUE(status.GetShuttling());
    // The second map carries the value that means no shuttling, and the state from the first one
    // stays.
    ASSERT_TRUE(Parse(InPacket(HdvProgram().ProgramInfo(SonyRegistrationDescriptor(0x00)).Bytes())));
    EXPECT_TRUE(status.GetShuttling());
}

TEST_F(PMTParserTest, ShuttlingFromThePMTNeedsModeOneOrTwo) {
    SelectFormat(1440, 1080, 30);
    SetShuttlingMode(0);
    // The value 0xC1 turns shuttling on in mode 1. In mode 0 it is ignored, and the parse still
    // succeeds.
    ASSERT_TRUE(Parse(InPacket(HdvProgram().ProgramInfo(SonyRegistrationDescriptor(0xC1)).Bytes())));
    EXPECT_FALSE(status.GetShuttling());
}

TEST_F(PMTParserTest, OnlyTheFirstRegistrationDescriptorIsLookedAt) {
    SelectFormat(1440, 1080, 30);
    // A registration descriptor of another length ends the walk: the Sony one after it is not read.
    ASSERT_TRUE(Parse(InPacket(HdvProgram()
                                   .ProgramInfo(Descriptor(0x05, {'H', 'D', 'M', 'V'}))
                                   .ProgramInfo(SonyRegistrationDescriptor(0xC1))
                                   .Bytes())));
    EXPECT_FALSE(status.GetShuttling());
    // The walk ended early, yet the streams are found. The cursor is moved to the end of the
    // program info and not left where the walk stopped.
    EXPECT_EQ(Pid(&PMTParser::GetVideoPID), 0x810);
    EXPECT_EQ(Pid(&PMTParser::GetPackPID), 0x812);
}

TEST_F(PMTParserTest, DescriptorRunningPastTheProgramInfoEndsTheWalkAtItsDeclaredEnd) {
    SelectFormat(1440, 1080, 30);
    // program_info_length 5 cuts the 13-byte descriptor: the walk reads into the stream loop, then steps
    // back to the declared end, where the streams begin.
    std::vector<std::uint8_t> descriptor = SonyRegistrationDescriptor(0xC1);
    // The shuttling value is the ninth byte of the descriptor. With five bytes kept, the ninth is
    // the fourth byte of the video entry 02 E8 10 F0 00.
    descriptor.resize(5);
    ASSERT_TRUE(Parse(InPacket(PmtSection()
                                   .PointerField()
                                   .ProgramInfo(descriptor)
                                   .Stream(0x02, 0x810)
                                   .Stream(0xA2, 0x812)
                                   .Bytes())));
    // The byte taken for the shuttling state was the video entry's F0 (0x70 after masking).
    EXPECT_FALSE(status.GetShuttling());
    // 0x70 is none of the known values, so the walk records a message, but the parse goes on and
    // succeeds.
    EXPECT_EQ(status.GetErrorCount(), 1u);
    EXPECT_EQ(FirstMessage(status),
              "PMTParser::DetermineShuttling - Cannot determine shuttling with Sony Registration Desc ");
    EXPECT_EQ(Pid(&PMTParser::GetVideoPID), 0x810);
    EXPECT_EQ(Pid(&PMTParser::GetPackPID), 0x812);
}

TEST_F(PMTParserTest, EachReadFailureNamesItsField) {
    const std::vector<std::uint8_t> pmt = PmtSection()
                                              .PointerField()
                                              .ProgramInfo(Descriptor(0x0E, {1, 2, 3}))
                                              .Stream(0x02, 0x810, {0x02, 0x01, 0x00})
                                              .Bytes();
    // pointer_field 1, pmtHeader1 8, pmtHeader2 4, program info 5, stream_type 1, PID and length 4, ES
    // info 3.
    struct Case {
        const char* name;
        std::size_t size;
        const char* message;
    };
    // The fields end at 1, 9, 13, 18, 19, 23 and 26. Each size stops before the end of the field
    // it names: 17 leaves 4 of the 5 program info bytes, and 18 ends right where the stream type
    // should be.
    const Case cases[] = {
        {"empty", 0, "PMTParser::ParseProgramMapTable - failed to read pointer_field - 1 bytes"},
        {"pmtHeader1 cut", 7, "PMTParser::ParseProgramMapTable - failed to read pmtHeader1 - 8 bytes"},
        {"pmtHeader2 cut", 12, "PMTParser::ParseProgramMapTable - failed to read pmtHeader2 - 4 bytes"},
        {"program info cut", 17,
         "PMTParser::ParseProgramMapTable - failed to skip program_info_length bytes - 5 bytes"},
        {"stream_type missing", 18,
         "PMTParser::ParseProgramMapTable - failed to read streamInfo.streamType - 1 bytes"},
        {"stream PID cut", 22,
         "PMTParser::ParseProgramMapTable - failed to read streamInfo.streamPIDAndLength - 4 bytes"},
        {"ES info cut", 25,
         "PMTParser::ParseProgramMapTable - failed to skip streamInfo.streamPIDAndLength.ES_info_length "
         "bytes - 3 "
         "bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Errors add up in the fixture's status, so both the count and the first message need a
        // clean start for each case.
        status.Reset();
        EXPECT_FALSE(Parse(std::vector<std::uint8_t>(pmt.begin(), pmt.begin() + static_cast<long>(c.size))));
        EXPECT_EQ(status.GetErrorCount(), 1u);
        EXPECT_EQ(FirstMessage(status), c.message);
    }
}

TEST_F(PMTParserTest, SectionLongerThanThePacketFailsInTheStreamLoop) {
    PmtSection section = HdvProgram();
    // With these 40 entries the section is 13 + 31 + 200 + 4 = 248 bytes long, well past one
    // packet.
    for (std::uint16_t i = 0; i < 40; ++i)
        section.Stream(0x06, static_cast<std::uint16_t>(0x900 + i));
    std::vector<std::uint8_t> bytes = section.Bytes();
    ASSERT_GT(bytes.size(), 184u);
    // A payload of 182 bytes: 13 header bytes, 31 of HDV entries, 27 more entries and 3 bytes of the 28th.
    bytes.resize(182);

    // The cut at 182 lands inside an entry. At 184 it would fall exactly after the 28th one (44 +
    // 28 * 5), and the failure would name the next stream type instead.
    EXPECT_FALSE(Parse(bytes));
    EXPECT_EQ(FirstMessage(status),
              "PMTParser::ParseProgramMapTable - failed to read streamInfo.streamPIDAndLength - 4 bytes");
    EXPECT_EQ(FirstMessage(inputStatus),
              "ParserInputBuffer::ReadBigEndianData - bytesToMove (4) requested bytes "
              "is greater than the available bytes (2)");
    EXPECT_EQ(input.BytesAvailable(), 2);
    // What was read before the failure stays, but the map is not complete.
    EXPECT_EQ(Pid(&PMTParser::GetVideoPID), 0x810);
    // A video PID makes a map complete only when the stream loop gets to its end, so the getters
    // alone do not tell whether the map was read in full.
    EXPECT_FALSE(parser.IsProgramMapComplete());
}

TEST_F(PMTParserTest, StreamLoopStopsAtTheCRC) {
    // The bytes after the CRC look like one more entry; they are not read.
    std::vector<std::uint8_t> bytes = PmtSection().PointerField().Stream(0x02, 0x810).Bytes();
    // As an entry this would be type 0xA2 with PID 0x812 and no ES info, so a loop that ran on
    // would report a pack PID.
    const std::vector<std::uint8_t> extra = {0xA2, 0xE8, 0x12, 0xF0, 0x00};
    bytes.insert(bytes.end(), extra.begin(), extra.end());
    ASSERT_TRUE(Parse(bytes));
    EXPECT_FALSE(Has(&PMTParser::GetPackPID));
    // The cursor stops before the CRC, leaving its 4 bytes and the 5 extra ones.
    EXPECT_EQ(input.BytesAvailable(), 4 + 5);
}

TEST_F(PMTParserTest, ProgramInfoLengthPastTheSectionLeavesNoStreams) {
    // The skip stays inside the packet; the stream loop's end then lies behind the cursor.
    ASSERT_TRUE(Parse(InPacket(HdvProgram().ProgramInfoLength(100).Bytes())));
    // The section is only 48 bytes long, so the cursor at 113 is far behind its end. The call
    // succeeds without entering the stream loop, and only IsProgramMapComplete tells the caller
    // that nothing usable was found.
    EXPECT_EQ(Position(), 13 + 100);
    EXPECT_FALSE(Has(&PMTParser::GetVideoPID));
    EXPECT_FALSE(Has(&PMTParser::GetPackPID));
    EXPECT_FALSE(parser.IsProgramMapComplete());
}

TEST_F(PMTParserTest, ProgramInfoLengthPastThePacketFails) {
    EXPECT_FALSE(Parse(InPacket(HdvProgram().ProgramInfoLength(0xFFF).Bytes())));
    EXPECT_EQ(status.GetErrorCount(), 1u);
    EXPECT_EQ(FirstMessage(status),
              "PMTParser::ParseProgramMapTable - failed to skip program_info_length bytes - 4095 bytes");
    // Only 171 bytes follow the two headers. A skip that does not fit moves nothing, so the cursor
    // stays where the program info begins.
    EXPECT_EQ(Position(), 13);
}

TEST_F(PMTParserTest, ShuttlingWalkPastThePacketFailsLikeTheSkip) {
    // In a 1080 format the descriptor walk takes the first stream entry for a descriptor of 232 bytes
    // and stops quietly at the packet end; the program info still does not fit, as without the walk.
    SelectFormat(1440, 1080, 30);
    // The entry starts with 02 E8, read as tag 0x02 and length 232. The walk itself adds no error,
    // so the single message is that of the failed skip, the same as in a format without the walk.
    EXPECT_FALSE(Parse(InPacket(HdvProgram().ProgramInfoLength(0xFFF).Bytes())));
    EXPECT_EQ(status.GetErrorCount(), 1u);
    EXPECT_EQ(FirstMessage(status),
              "PMTParser::ParseProgramMapTable - failed to skip program_info_length bytes - 4095 bytes");
    EXPECT_FALSE(Has(&PMTParser::GetVideoPID));
    EXPECT_FALSE(parser.IsProgramMapComplete());
}

TEST_F(PMTParserTest, MalformedProgramInfoGivesTheSameMapInEveryFormat) {
    struct Format {
        std::uint16_t h, v, rate;
    };
    // The three 1080 formats walk the descriptors; 720 skips them.
    const Format formats[] = {{1440, 1080, 30}, {1440, 1080, 25}, {1440, 1080, 24}, {1280, 720, 30}};
    struct Case {
        const char* name;
        std::vector<std::uint8_t> programInfo;
    };
    // Each program info is exactly as long as listed; the descriptors in it lie about their lengths.
    const Case cases[] = {
        {"length past the program info", {0x0E, 0x03, 0x01}},
        {"length past the packet", {0x0E, 0xC8, 0x01, 0x02}},
        {"second descriptor past the program info", {0x0E, 0x01, 0x01, 0x0A, 0x09, 0x01}},
        {"tag without its length", {0x0E, 0x00, 0x0E}},
    };
    for (const Format& f : formats) {
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << f.v << " lines " << f.rate << " frames: " << c.name);
            ParserFormatTranslator formatTranslator;
            ASSERT_TRUE(formatTranslator.MatchVideoFormat(f.h, f.v, f.rate, true));
            ParserStatus fresh;
            PMTParser pmt;
            const std::vector<std::uint8_t> section = HdvProgram().ProgramInfo(c.programInfo).Bytes();
            const std::vector<std::uint8_t> bytes = InPacket(section);
            ASSERT_TRUE(tsptest::Attach(input, bytes, &inputStatus));
            // The walk may stop anywhere, but the stream loop has to start at the end given by
            // program_info_length. The four formats must therefore agree on the PIDs and on the
            // final cursor.
            EXPECT_TRUE(pmt.ParseProgramMapTable(true, kProgramMapPID, kProgramMapPID, input, &fresh,
                                                 &formatTranslator));
            std::uint16_t pid = 0;
            EXPECT_TRUE(pmt.GetVideoPID(pid));
            EXPECT_EQ(pid, 0x810);
            EXPECT_TRUE(pmt.GetPackPID(pid));
            EXPECT_EQ(pid, 0x812);
            EXPECT_TRUE(pmt.IsProgramMapComplete());
            // The CRC_32 is all that is left of the section.
            EXPECT_EQ(input.BytesAvailable(), static_cast<std::int32_t>(184 - section.size() + 4));
        }
    }
}

TEST_F(PMTParserTest, ESInfoLengthPastTheSectionEndsTheLoop) {
    std::vector<std::uint8_t> bytes =
        InPacket(PmtSection().PointerField().Stream(0x02, 0x810).Stream(0xA2, 0x812).Bytes());
    // ES_info_length of the first entry (bytes 16 and 17 after pointer_field and 12 header bytes): 50.
    bytes[16] = 0xF0;
    // The entries end at 23 and the section at 27, so skipping 50 bytes from 18 goes past both but
    // stays inside the packet.
    bytes[17] = 50;
    ASSERT_TRUE(Parse(bytes));
    // The PID is stored before the ES info is skipped, so the entry with the wrong length still
    // counts. The pack entry was jumped over, and the loop ends because the cursor is past its
    // limit.
    EXPECT_EQ(Pid(&PMTParser::GetVideoPID), 0x810);
    EXPECT_FALSE(Has(&PMTParser::GetPackPID));
    EXPECT_EQ(Position(), 18 + 50);
}

TEST_F(PMTParserTest, SectionLengthShorterThanItsHeaderHasNoStreams) {
    // The length counts from after its own field, so 5 puts the section end at 9 and the end of
    // the streams, 4 bytes of CRC earlier, at 5. The cursor is already at 13 after the headers, so
    // the loop is not entered and the call succeeds.
    ASSERT_TRUE(Parse(InPacket(HdvProgram().SectionLength(5).Bytes())));
    EXPECT_FALSE(Has(&PMTParser::GetVideoPID));
    EXPECT_FALSE(parser.IsProgramMapComplete());
    EXPECT_EQ(Position(), 13);
}

TEST_F(PMTParserTest, ESInfoLengthPastThePacketFails) {
    std::vector<std::uint8_t> bytes =
        PmtSection().PointerField().Stream(0x02, 0x810, std::vector<std::uint8_t>(200, 0)).Bytes();
    // After the cut, 166 bytes follow the entry's first 18, fewer than the 200 its ES info claims.
    bytes.resize(184);
    EXPECT_FALSE(Parse(bytes));
    EXPECT_EQ(FirstMessage(status), "PMTParser::ParseProgramMapTable - failed to skip "
                                    "streamInfo.streamPIDAndLength.ES_info_length bytes - 200 bytes");
}

TEST_F(PMTParserTest, LengthPastThePacketWhileShuttlingStillEndsInAFailedRead) {
    // While shuttling the skip stops silently at the end; the next entry cannot be read.
    SetShuttlingMode(0);
    // In mode 0 the state is taken from the PES header source. Only the input's status is set, as
    // that is the one the skip looks at.
    inputStatus.SetShuttling(kParserStatus::SourcePESHeader, true);
    ASSERT_TRUE(inputStatus.GetShuttling());
    // 200 bytes of program info are more than the 171 left, so the skip ends at 184. The section
    // length of 0xFFF keeps the end of the stream loop beyond that point. With the real length the
    // loop would not be entered, and the call would succeed with no streams.
    std::vector<std::uint8_t> bytes = HdvProgram().ProgramInfoLength(200).SectionLength(0xFFF).Bytes();
    bytes.resize(184, 0xFF);
    EXPECT_FALSE(Parse(bytes));
    EXPECT_EQ(FirstMessage(status),
              "PMTParser::ParseProgramMapTable - failed to read streamInfo.streamType - 1 bytes");
    EXPECT_TRUE(input.IsEmpty());
}

TEST_F(PMTParserTest, MissingTranslatorSkipsTheProgramInfo) {
    const std::vector<std::uint8_t> bytes =
        InPacket(HdvProgram().ProgramInfo(SonyRegistrationDescriptor(0xC1)).Bytes());
    ASSERT_TRUE(tsptest::Attach(input, bytes, &inputStatus));
    // Without a translator no format is known, so the descriptors are skipped as in the 720
    // format. The value 0xC1 has no effect, and the streams are read as usual.
    EXPECT_TRUE(parser.ParseProgramMapTable(true, kProgramMapPID, kProgramMapPID, input, &status, nullptr));
    EXPECT_FALSE(status.GetShuttling());
    EXPECT_TRUE(parser.IsProgramMapComplete());
}

} // namespace
