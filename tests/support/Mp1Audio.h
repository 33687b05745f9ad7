#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "AudioPacketInfo.h"

class AudioElementaryStreamParser;
class ParserInputBufferWrapper;
class ParserStatus;

namespace tsptest {

// One MPEG-1 Layer II audio frame at 48 kHz: the 4-byte header, then body bytes up to the frame
// length 144 x bitrate / 48000 (+1 with padding), optionally after leading 0xFF stuffing.
class Mp1L2Frame {
public:
    // One of the Layer II bit rates, 32 to 384 kbit/s.
    Mp1L2Frame& Bitrate(int kbps);
    // protection_bit 0: a CRC follows the header (its bytes are part of the body here).
    Mp1L2Frame& Protected(bool on = true);
    Mp1L2Frame& Padding(bool on = true);
    Mp1L2Frame& LeadingStuffing(int count);
    // Body byte i is seed + i, so that frames tell apart.
    Mp1L2Frame& Seed(std::uint8_t seed);

    static int FrameLength(int kbps, bool padding);
    std::vector<std::uint8_t> Bytes() const;

private:
    int m_kbps = 384;
    bool m_protected = false;
    bool m_padding = false;
    int m_stuffing = 0;
    std::uint8_t m_seed = 0;
};

// An LPCM PES payload: the 4 header bytes, then size sample bytes seed, seed + 1, ...
std::vector<std::uint8_t> LpcmPayload(const std::array<std::uint8_t, 4>& header, int size, std::uint8_t seed);
// An AC-3 PES payload of size bytes, from the 0x0B77 sync word on.
std::vector<std::uint8_t> Ac3Payload(int size, std::uint8_t seed);

// Plays the parse loop's part for one audio PID: lays each PES packet out in transport packets
// of a host buffer and hands every packet's payload, with its AudioPacketInfo, to the parser
// through a ParserInputBufferWrapper attached to that packet.
class AudioFeeder {
public:
    // packetSize 188, or 192 with a 4-byte prefix in front of each packet.
    AudioFeeder(AudioElementaryStreamParser& parser, ParserStatus& status, std::int32_t audioKind,
                int packetSize = 188);
    ~AudioFeeder();

    // Starts a parse call: packets are laid out from the host buffer's start again, and the next
    // one is the call's first audio packet.
    AudioFeeder& NewCall();

    // One PES packet: its header (with the PTS unless 0) and the first payload bytes fill the
    // first transport packet, the rest follows in packets of 184 bytes. payloadSize is what the
    // header announces (the payload's length unless given). False at the first packet that the
    // parser refuses; the packets after it are not fed.
    bool Pes(std::uint64_t pts, const std::vector<std::uint8_t>& payload,
             std::optional<std::uint16_t> payloadSize = std::nullopt);
    // Payload packets that start no PES packet.
    bool Continue(const std::vector<std::uint8_t>& bytes);

    // Where the last PES start's packet begins in the host buffer, as the packet's number.
    int LastPesStartPacket() const { return m_lastPesStart; }
    // Payload bytes a PES start packet carries at most: 184 less the header.
    static int FirstPacketPayload(std::uint64_t pts);
    int PacketSize() const { return m_packetSize; }

private:
    bool Packet(const AudioPacketInfo& info, const std::vector<std::uint8_t>& payload, std::size_t from,
                std::size_t count);

    AudioElementaryStreamParser& m_parser;
    ParserStatus& m_status;
    std::int32_t m_audioKind;
    int m_packetSize;
    std::vector<std::uint8_t> m_buffer; // sized once, so packet addresses stay put
    int m_packet = 0;
    int m_lastPesStart = -1;
    bool m_firstInCall = true;
    std::unique_ptr<ParserInputBufferWrapper> m_input;
};

} // namespace tsptest
