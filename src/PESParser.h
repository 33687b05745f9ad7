#pragma once

#include <cstdint>
#include <memory>

#include "ParserUtils.h"

class ParserInputBuffer;
class ParserStatus;
class PESParserRep;

namespace kPESParser {
// Byte counts of the optional PES header fields.
constexpr std::int32_t PESPrivateDataLength = 16;
constexpr std::int32_t ProgramPacketSequenceCounterLength = 2;
constexpr std::int32_t P_STDBufferFlagLength = 2;
constexpr std::int32_t TimeStampLength = 5;
constexpr std::int32_t ESCRLength = 6;
constexpr std::int32_t ESRateLength = 3;
constexpr std::int32_t DSMTrickModeLength = 1;
constexpr std::int32_t AdditionalCopyInfoLength = 1;
constexpr std::int32_t PESCRCLength = 2;
// The two flag bytes and PES_header_data_length, which PES_packet_length counts before the header data.
constexpr std::int32_t OptionalHeaderLength = 3;

constexpr std::uint8_t StreamIdProgramStreamMap = 0xBC;
constexpr std::uint8_t StreamIdPaddingStream = 0xBE;
constexpr std::uint8_t StreamIdPrivateStream2 = 0xBF;
constexpr std::uint8_t StreamIdECM = 0xF0;
constexpr std::uint8_t StreamIdEMM = 0xF1;
constexpr std::uint8_t StreamIdDSMCC = 0xF2;
constexpr std::uint8_t StreamIdH2221TypeE = 0xF8;
constexpr std::uint8_t StreamIdProgramStreamDirectory = 0xFF;
} // namespace kPESParser

// Reads one PES packet header: time stamps, the trick mode flag and the size of the payload.
class PESParser {
public:
    PESParser();
    PESParser(const PESParser&) = delete;
    PESParser& operator=(const PESParser&) = delete;
    virtual ~PESParser();

    // input is at the first payload byte and is left at the first byte of the PES payload.
    // Sets, never clears, the PTS and DTS of ptsdts.
    bool ParsePESPacketHeader(ParserInputBuffer& input, ParserUtils::PTSDTS& ptsdts, ParserStatus* status);
    // 0 when the header does not give the size (a video PES in a transport stream).
    const std::uint16_t& GetPESPayloadSize() const;

    bool ReadTimeStamp(ParserInputBuffer& input, ParserStatus* status, std::uint64_t& timeStamp);
    bool ReadPESExtension(ParserInputBuffer& input, ParserStatus* status);

private:
    std::unique_ptr<PESParserRep> m_pRep;
};
