/*
 * Parses the header at the front of a PES packet: it extracts the PTS and DTS, passes the trick
 * mode flag to the status object and, on success, leaves input at the first payload byte. The
 * optional fields have no offsets of their own, so each one present is read or skipped in its
 * fixed order. The declared header length then settles the final position and the payload size.
 * The first read or skip that fails ends the parse with false.
 */
#include "PESParser.h"

#include "ParserInputBuffer.h"
#include "ParserStatus.h"

class PESParserRep {
public:
    virtual ~PESParserRep() = default;

    std::uint32_t m_ulPES_header_1 = 0;
    std::uint16_t m_usPES_packet_length = 0;
    std::uint16_t m_usPES_header_2 = 0;
    std::uint8_t m_ucPES_header_data_length = 0;
    // Stays 0 after a failed parse, for streams without the optional header, and when
    // PES_packet_length is 0 or no larger than the header, so 0 alone does not mean an empty
    // payload.
    std::uint16_t m_usPESPayloadSize = 0;
};

namespace {

// Streams whose PES packets carry no optional header.
bool HasNoOptionalHeader(std::uint8_t stream_id) {
    // For these ids the payload follows PES_packet_length directly, and reading flags there would
    // consume payload bytes. Any other id, such as video 0xE0, is taken to have the flags and a
    // header length.
    switch (stream_id) {
    case kPESParser::StreamIdProgramStreamMap:
    case kPESParser::StreamIdPaddingStream:
    case kPESParser::StreamIdPrivateStream2:
    case kPESParser::StreamIdECM:
    case kPESParser::StreamIdEMM:
    case kPESParser::StreamIdDSMCC:
    case kPESParser::StreamIdH2221TypeE:
    case kPESParser::StreamIdProgramStreamDirectory:
        return true;
    default:
        return false;
    }
}

// The two-bit values that announce time stamps. 0 and 1 match neither, so no time stamp is read
// for them.
constexpr std::uint16_t PTS_DTS_flagsPTS = 0x2;
constexpr std::uint16_t PTS_DTS_flagsPTSAndDTS = 0x3;

} // namespace

PESParser::PESParser() : m_pRep(std::make_unique<PESParserRep>()) {}

PESParser::~PESParser() = default;

// A true result does not promise new time stamps: ptsdts is written only for those the flags
// announce. A PTS already set stays set when a later field fails.
bool PESParser::ParsePESPacketHeader(ParserInputBuffer& input, ParserUtils::PTSDTS& ptsdts,
                                     ParserStatus* status) {
    PESParserRep& r = *m_pRep;
    r.m_ulPES_header_1 = 0;
    r.m_usPES_packet_length = 0;
    r.m_usPES_header_2 = 0;
    r.m_ucPES_header_data_length = 0;
    r.m_usPESPayloadSize = 0;

    if (!input.ReadBigEndianData(&r.m_ulPES_header_1, 4)) {
        TSP_REPORT(status, "PESParser::ParsePESPacketHeader - failed to read PES_header_1 - %d bytes", 4);
        return false;
    }
    if (!input.ReadBigEndianData(&r.m_usPES_packet_length, 2)) {
        TSP_REPORT(status, "PESParser::ParsePESPacketHeader - failed to read PES_packet_length - %d bytes",
                   2);
        return false;
    }
    const std::uint8_t stream_id = static_cast<std::uint8_t>(r.m_ulPES_header_1 & 0xFF);
    if (HasNoOptionalHeader(stream_id))
        return true;

    if (!input.ReadBigEndianData(&r.m_usPES_header_2, 2)) {
        TSP_REPORT(status, "PESParser::ParsePESPacketHeader - failed to read PES_header_2 - %d bytes", 2);
        return false;
    }
    if (!input.ReadBigEndianData(&r.m_ucPES_header_data_length, 1)) {
        TSP_REPORT(status,
                   "PESParser::ParsePESPacketHeader - failed to read PES_header_data_length - %d bytes", 1);
        return false;
    }
    // Taken right after PES_header_data_length, because that length counts only the bytes from
    // here on. Taken before that read, it would make the stuffing come out one byte short.
    const std::int32_t available = input.BytesAvailable();

    // The flags for the optional fields fill the low byte: 0x8180 has PTS_DTS_flags 2 and no other
    // field, 0x80C0 has 3.
    const std::uint16_t flags = r.m_usPES_header_2;
    const std::uint16_t PTS_DTS_flags = (flags >> 6) & 0x3;
    const bool ESCR_flag = (flags >> 5) & 1;
    const bool ES_rate_flag = (flags >> 4) & 1;
    const bool DSM_trick_mode_flag = (flags >> 3) & 1;
    const bool additional_copy_info_flag = (flags >> 2) & 1;
    const bool PES_CRC_flag = (flags >> 1) & 1;
    const bool PES_extension_flag = flags & 1;

    // Only shuttling mode 0 listens: there every PES header sets or clears the flag.
    if (status != nullptr)
        status->SetShuttling(kParserStatus::SourcePESHeader, DSM_trick_mode_flag);

    if (PTS_DTS_flags == PTS_DTS_flagsPTS || PTS_DTS_flags == PTS_DTS_flagsPTSAndDTS) {
        std::uint64_t pts = 0;
        if (!ReadTimeStamp(input, status, pts)) {
            TSP_REPORT(status, "PESParser::ParsePESPacketHeader - failed ReadTimeStamp() call for PTS");
            return false;
        }
        ptsdts.SetPTS(pts);
    }
    if (PTS_DTS_flags == PTS_DTS_flagsPTSAndDTS) {
        std::uint64_t dts = 0;
        if (!ReadTimeStamp(input, status, dts)) {
            TSP_REPORT(status, "PESParser::ParsePESPacketHeader - failed ReadTimeStamp() call for DTS");
            return false;
        }
        ptsdts.SetDTS(dts);
    }
    // ESCR and ES_rate are not used, but the fields after them are only found past them.
    if (ESCR_flag && !input.SkipBytes(kPESParser::ESCRLength)) {
        TSP_REPORT(status, "PESParser::ParsePESPacketHeader - failed to skip ESCR_flag - %d bytes",
                   kPESParser::ESCRLength);
        return false;
    }
    if (ES_rate_flag && !input.SkipBytes(kPESParser::ESRateLength)) {
        TSP_REPORT(status, "PESParser::ParsePESPacketHeader - failed to skip ES_rate_flag - %d bytes",
                   kPESParser::ESRateLength);
        return false;
    }
    if (DSM_trick_mode_flag && !input.SkipBytes(kPESParser::DSMTrickModeLength)) {
        TSP_REPORT(status, "PESParser::ParsePESPacketHeader - failed to skip DSM_trick_mode_flag - %d bytes",
                   kPESParser::DSMTrickModeLength);
        return false;
    }
    if (additional_copy_info_flag && !input.SkipBytes(kPESParser::AdditionalCopyInfoLength)) {
        TSP_REPORT(status, "PESParser::ParsePESPacketHeader - failed to skip additional_copy_flag - %d bytes",
                   kPESParser::AdditionalCopyInfoLength);
        return false;
    }
    if (PES_CRC_flag && !input.SkipBytes(kPESParser::PESCRCLength)) {
        TSP_REPORT(status, "PESParser::ParsePESPacketHeader - failed to skip PES_CRC_flag - %d bytes",
                   kPESParser::PESCRCLength);
        return false;
    }
    if (PES_extension_flag && !ReadPESExtension(input, status)) {
        TSP_REPORT(status, "PESParser::ParsePESPacketHeader - failed ReadPESExtension() call");
        return false;
    }

    // The declared header length decides where the payload starts, also when the fields ran past it.
    const std::int32_t consumed = available - input.BytesAvailable();
    // With a declared length of 8 and only a PTS of 5 bytes, 3 stuffing bytes are skipped. When
    // the fields took 10 bytes but 5 were declared, the count is -5 and goes to SkipBytes too.
    const std::int32_t stuffing = static_cast<std::int32_t>(r.m_ucPES_header_data_length) - consumed;
    if (stuffing != 0 && !input.SkipBytes(stuffing)) {
        TSP_REPORT(status, "PESParser::ParsePESPacketHeader - %d stuffing bytes", stuffing);
        return false;
    }

    // PES_packet_length counts everything after itself: the flag bytes, the length byte, the
    // header data and the payload. A length of 100 with 8 header bytes gives a payload of 92. The
    // comparison keeps a smaller length, or the 0 used for unbounded video, from wrapping to a
    // large size.
    const std::int32_t headerBytes = r.m_ucPES_header_data_length + kPESParser::OptionalHeaderLength;
    if (r.m_usPES_packet_length > headerBytes)
        r.m_usPESPayloadSize = static_cast<std::uint16_t>(r.m_usPES_packet_length - headerBytes);
    return true;
}

// Returns a reference to the stored field, so a caller that holds on to it sees the value change
// with the next parse. Copy it to keep one packet's size.
const std::uint16_t& PESParser::GetPESPayloadSize() const {
    return m_pRep->m_usPESPayloadSize;
}

bool PESParser::ReadTimeStamp(ParserInputBuffer& input, ParserStatus* status, std::uint64_t& timeStamp) {
    // The 33-bit time is split into parts of 3, 15 and 15 bits, with a marker bit after each. For
    // v = 0x210005BF21 they are 0, 2 and 24464: 2 * 32768 + 24464 = 90000, one second of the 90
    // kHz clock.
    std::uint64_t v = 0;
    if (!input.ReadBigEndianData(&v, kPESParser::TimeStampLength)) {
        TSP_REPORT(status, "PESParser - ReadTimeStamp - failed to read time_stamp_32_30 - %d bytes",
                   kPESParser::TimeStampLength);
        return false;
    }
    // Bits 35..33, 31..17 and 15..1: the 4-bit prefix and the marker bits are not checked.
    timeStamp = (((v >> 33) & 0x7) << 30) | (((v >> 17) & 0x7FFF) << 15) | ((v >> 1) & 0x7FFF);
    return true;
}

// Nothing in the extension is kept. It is walked so that its bytes count as consumed in the
// caller's stuffing sum. The fields come in the order of their flag bits, from high to low.
bool PESParser::ReadPESExtension(ParserInputBuffer& input, ParserStatus* status) {
    std::uint8_t pesExtensionFlags = 0;
    if (!input.ReadBigEndianData(&pesExtensionFlags, 1)) {
        TSP_REPORT(status, "PESParser - ReadPESExtension - failed to read pesExtensionFlags - %d bytes", 1);
        return false;
    }
    const bool PES_private_data_flag = (pesExtensionFlags >> 7) & 1;
    const bool pack_header_field_flag = (pesExtensionFlags >> 6) & 1;
    const bool program_packet_sequence_counter_flag = (pesExtensionFlags >> 5) & 1;
    const bool P_STD_buffer_flag = (pesExtensionFlags >> 4) & 1;
    const bool PES_extension_flag_2 = pesExtensionFlags & 1;

    if (PES_private_data_flag && !input.SkipBytes(kPESParser::PESPrivateDataLength)) {
        TSP_REPORT(
            status,
            "PESParser - ReadPESExtension - failed to skip kPESParser::PESPrivateDataLength - %d bytes",
            kPESParser::PESPrivateDataLength);
        return false;
    }
    if (pack_header_field_flag) {
        std::uint8_t pack_field_length = 0;
        if (!input.ReadBigEndianData(&pack_field_length, 1)) {
            TSP_REPORT(status, "PESParser - ReadPESExtension - failed to skip packet_field_length - %d bytes",
                       1);
            return false;
        }
        if (!input.SkipBytes(pack_field_length)) {
            TSP_REPORT(status, "PESParser - ReadPESExtension - failed to skip packet_field_length - %d bytes",
                       static_cast<int>(pack_field_length));
            return false;
        }
    }
    if (program_packet_sequence_counter_flag &&
        !input.SkipBytes(kPESParser::ProgramPacketSequenceCounterLength)) {
        TSP_REPORT(
            status,
            "PESParser - ReadPESExtension - failed to skip kPESParser::ProgramPacketSequenceCounterLength - "
            "%d bytes",
            kPESParser::ProgramPacketSequenceCounterLength);
        return false;
    }
    if (P_STD_buffer_flag && !input.SkipBytes(kPESParser::P_STDBufferFlagLength)) {
        TSP_REPORT(
            status,
            "PESParser - ReadPESExtension - failed to skip kPESParser::P_STDBufferFlagLength - %d bytes",
            kPESParser::P_STDBufferFlagLength);
        return false;
    }
    // Bits 3..1 of the flags are not looked at. Flags of 0x81 mean the private data first, then
    // this field.
    if (PES_extension_flag_2) {
        std::uint8_t lengthByte = 0;
        if (!input.ReadBigEndianData(&lengthByte, 1)) {
            TSP_REPORT(status,
                       "PESParser - ReadPESExtension - failed to skip PES_extension_field_length - %d bytes",
                       1);
            return false;
        }
        // A marker bit, then the 7-bit PES_extension_field_length.
        const std::int32_t PES_extension_field_length = lengthByte & 0x7F;
        // A length byte of 0x85 skips 5 bytes; with the marker bit left in, it would be 133.
        if (!input.SkipBytes(PES_extension_field_length)) {
            TSP_REPORT(status,
                       "PESParser - ReadPESExtension - failed to skip PES_extension_field_length - %d bytes",
                       PES_extension_field_length);
            return false;
        }
    }
    return true;
}
