#pragma once

#include <cstdint>
#include <memory>

#include "ParserUtils.h"

class ParserInputBuffer;
class ParserStatus;
class TSPParserRep;

namespace kTSPParser {
constexpr std::int32_t PacketSize = 188;
// 192-byte packets carry this many bytes ahead of the 188.
constexpr std::int32_t PacketPrefixSize = 4;
constexpr std::int32_t PrefixedPacketSize = PacketSize + PacketPrefixSize;
constexpr std::int32_t HeaderSize = 4;
constexpr std::uint8_t SyncByte = 0x47;

constexpr std::uint32_t PayloadUnitStartIndicator = 0x00400000;
constexpr std::uint32_t PIDMask = 0x1FFF;
constexpr std::uint8_t AdaptationFieldPresent = 0x2;
constexpr std::uint8_t PayloadPresent = 0x1;

// adaptation_field_bits
constexpr std::uint8_t PCRFlag = 0x10;
constexpr std::uint8_t OPCRFlag = 0x08;
constexpr std::uint8_t SplicingPointFlag = 0x04;
constexpr std::uint8_t TransportPrivateDataFlag = 0x02;
constexpr std::int32_t ClockReferenceSize = 6;

// HDV pack data in the transport private data of the pack PID.
constexpr std::int32_t IdentificationStringSize = 4;
constexpr std::int32_t PackDataHeaderSize = IdentificationStringSize + 1;
constexpr std::int32_t PackSize = 5;
constexpr std::uint8_t TTCPackHeader = 0x13;
constexpr std::uint8_t PackInfoFlag = 0x40;
} // namespace kTSPParser

// Reads one transport packet's header and adaptation field, with the HDV pack timecode on the pack
// PID, and leaves the input at the first payload byte.
class TSPParser {
public:
    TSPParser();
    TSPParser(const TSPParser&) = delete;
    TSPParser& operator=(const TSPParser&) = delete;
    virtual ~TSPParser();

    // Clears everything about the last packet, the pack PID included.
    void ResetPacketState();
    void SetPackDataPID(std::uint16_t pid);

    bool ParseTSPHeader(ParserInputBuffer& input, ParserStatus* status);

    // Asked several times for every packet: kept inline.
    std::uint16_t GetPID() const {
        return static_cast<std::uint16_t>((m_ulTransportPacketHeader >> 8) & kTSPParser::PIDMask);
    }
    bool GetPayloadUnitStartIndicator() const {
        return (m_ulTransportPacketHeader & kTSPParser::PayloadUnitStartIndicator) != 0;
    }
    bool HasPayload() const { return (GetAdaptationFieldControl() & kTSPParser::PayloadPresent) != 0; }
    bool HasPackTimecode() const;
    const ParserUtils::PayloadTimecode& GetPackTimecode() const;

    std::uint32_t GetTransportPacketHeader() const { return m_ulTransportPacketHeader; }
    std::uint8_t GetAdaptationFieldControl() const {
        return static_cast<std::uint8_t>((m_ulTransportPacketHeader >> 4) & 0x3);
    }
    std::uint8_t GetAdaptationFieldLength() const;
    std::uint8_t GetAdaptationFieldBits() const;
    std::uint8_t GetSpliceCountdown() const;
    std::uint8_t GetTransportPrivateDataLength() const;
    std::uint16_t GetPackDataPID() const;

private:
    std::unique_ptr<TSPParserRep> m_pRep;
    std::uint32_t m_ulTransportPacketHeader = 0;
};
