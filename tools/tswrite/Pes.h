#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace tsptest {

// 33-bit time stamp with its 4-bit prefix and three marker bits, as a PES header carries it.
std::vector<std::uint8_t> EncodeTimeStamp(std::uint8_t prefix, std::uint64_t timeStamp);

// The PES_extension field: flags byte and the fields its flags announce, in stream order.
class PesExtension {
public:
    PesExtension& PrivateData(const std::vector<std::uint8_t>& sixteenBytes);
    PesExtension& PackHeader(const std::vector<std::uint8_t>& packHeader);
    PesExtension& SequenceCounter(std::uint8_t counter, bool mpeg1, std::uint8_t originalStuffLength);
    PesExtension& PStdBuffer(bool scale, std::uint16_t size);
    PesExtension& Extension2(const std::vector<std::uint8_t>& data);

    std::vector<std::uint8_t> Bytes() const;

private:
    std::optional<std::vector<std::uint8_t>> m_privateData;
    std::optional<std::vector<std::uint8_t>> m_packHeader;
    std::optional<std::uint16_t> m_sequenceCounter;
    std::optional<std::uint16_t> m_pStdBuffer;
    std::optional<std::vector<std::uint8_t>> m_extension2;
};

// A PES packet: start code, stream_id, PES_packet_length, the optional header and the payload.
class PesPacket {
public:
    explicit PesPacket(std::uint8_t streamId);

    // Streams such as padding_stream end their header after PES_packet_length.
    PesPacket& NoOptionalHeader();
    PesPacket& PacketLength(std::uint16_t value);
    PesPacket& Scrambling(std::uint8_t control);
    PesPacket& Priority();
    PesPacket& DataAlignment();
    PesPacket& Copyright();
    PesPacket& Original();

    PesPacket& Pts(std::uint64_t pts);
    PesPacket& Dts(std::uint64_t dts);
    // PTS_DTS_flags as given, with no time stamp bytes: for the forbidden value 01.
    PesPacket& PtsDtsFlags(std::uint8_t flags);
    PesPacket& Escr(std::uint64_t base, std::uint16_t extension);
    PesPacket& EsRate(std::uint32_t rate);
    PesPacket& TrickMode(std::uint8_t controlAndFields);
    PesPacket& AdditionalCopyInfo(std::uint8_t info);
    PesPacket& PreviousCrc(std::uint16_t crc);
    PesPacket& Extension(const PesExtension& extension);
    PesPacket& Stuffing(int count);
    // Writes this PES_header_data_length in place of the one the fields and stuffing give.
    PesPacket& HeaderDataLength(std::uint8_t value);
    PesPacket& Payload(const std::vector<std::uint8_t>& payload);

    // Header bytes from the first flag byte to the end of the stuffing.
    std::vector<std::uint8_t> HeaderData() const;
    std::vector<std::uint8_t> Bytes() const;

private:
    std::uint8_t m_streamId;
    bool m_optionalHeader = true;
    std::uint16_t m_packetLength = 0;
    std::uint8_t m_scrambling = 0;
    bool m_priority = false;
    bool m_dataAlignment = false;
    bool m_copyright = false;
    bool m_original = false;
    std::optional<std::uint8_t> m_ptsDtsFlags;
    std::optional<std::uint64_t> m_pts;
    std::optional<std::uint64_t> m_dts;
    std::optional<std::vector<std::uint8_t>> m_escr;
    std::optional<std::vector<std::uint8_t>> m_esRate;
    std::optional<std::uint8_t> m_trickMode;
    std::optional<std::uint8_t> m_additionalCopyInfo;
    std::optional<std::uint16_t> m_previousCrc;
    std::optional<std::vector<std::uint8_t>> m_extension;
    int m_stuffing = 0;
    std::optional<std::uint8_t> m_headerDataLength;
    std::vector<std::uint8_t> m_payload;
};

} // namespace tsptest
