/*
 * Makes audio payloads and plays them to an AudioElementaryStreamParser as a run of transport
 * packets. AudioFeeder puts a PES header before a payload, cuts the result into pieces of at most
 * 184 bytes and lays each out in its host buffer. It then points its one input wrapper at the
 * payload in that packet and calls the parser. The packet number decides where the next packet
 * goes, and NewCall sets it back to the start. Body bytes count up from a seed, so a test can tell
 * which bytes arrived.
 */
#include "support/Mp1Audio.h"

#include <algorithm>
#include <stdexcept>

#include "AudioElementaryStreamParser.h"
#include "ByteWriter.h"
#include "ParserInputBufferWrapper.h"
#include "Pes.h"
#include "TsPacket.h"

namespace tsptest {

namespace {
constexpr int kSamplingFrequency = 48000;
// Layer II bit rates in kbit/s by bitrate_index 1 to 14.
constexpr std::array<int, 14> kLayerIIBitrates = {32,  48,  56,  64,  80,  96,  112,
                                                  128, 160, 192, 224, 256, 320, 384};

constexpr std::uint8_t kAudioStreamId = 0xC0;
constexpr std::uint16_t kAudioPid = 0x1100;
constexpr std::size_t kTsPacketSize = 188;
constexpr std::size_t kTsPayloadSize = 184;
constexpr int kPrefixSize = 4;
// Packets a host buffer holds; a test that feeds more in one call starts a new one.
constexpr std::size_t kBufferPackets = 4096;

// The table holds no entry for index 0, hence the + 1: 32 kbit/s gives 1 and 384 gives 14. A rate
// outside the table throws.
int BitrateIndex(int kbps) {
    const auto it = std::find(kLayerIIBitrates.begin(), kLayerIIBitrates.end(), kbps);
    if (it == kLayerIIBitrates.end())
        throw std::logic_error("Mp1L2Frame: not a Layer II bit rate");
    return static_cast<int>(it - kLayerIIBitrates.begin()) + 1;
}

std::vector<std::uint8_t> PesHeader(std::uint64_t pts, std::size_t payloadSize) {
    PesPacket pes(kAudioStreamId);
    // A PTS of 0 stands for no PTS field, which makes the header shorter. FirstPacketPayload and
    // Packet call this again with the same PTS to learn the header's size.
    if (pts != 0)
        pes.Pts(pts);
    // PES_packet_length counts what follows the length field: 3 bytes of flags and header length,
    // the optional fields and the payload. A sum above 0xFFFF does not fit 16 bits and is written
    // as 0.
    const std::size_t length = 3 + pes.HeaderData().size() + payloadSize;
    pes.PacketLength(static_cast<std::uint16_t>(length > 0xFFFF ? 0 : length));
    return pes.Bytes();
}
} // namespace

Mp1L2Frame& Mp1L2Frame::Bitrate(int kbps) {
    // Called for its check alone: an unknown rate throws here, before it is stored, and not later
    // in Bytes.
    BitrateIndex(kbps);
    m_kbps = kbps;
    return *this;
}
Mp1L2Frame& Mp1L2Frame::Protected(bool on) {
    m_protected = on;
    return *this;
}
Mp1L2Frame& Mp1L2Frame::Padding(bool on) {
    m_padding = on;
    return *this;
}
Mp1L2Frame& Mp1L2Frame::LeadingStuffing(int count) {
    m_stuffing = count;
    return *this;
}
Mp1L2Frame& Mp1L2Frame::Seed(std::uint8_t seed) {
    m_seed = seed;
    return *this;
}

int Mp1L2Frame::FrameLength(int kbps, bool padding) {
    // A Layer II frame holds 1152 samples, or 144 bytes per unit of bit rate over sampling rate:
    // 384 kbit/s gives 1152 bytes, 1153 with padding.
    return 144 * kbps * 1000 / kSamplingFrequency + (padding ? 1 : 0);
}

std::vector<std::uint8_t> Mp1L2Frame::Bytes() const {
    ByteWriter w;
    // Stuffing comes on top of the frame length. Its one bits run straight into the syncword, so a
    // search for twelve one bits already matches inside the stuffing.
    w.Fill(0xFF, static_cast<std::size_t>(m_stuffing));
    // The fields add up to 32 bits, the 4 bytes that the body length below leaves out.
    w.Bits(12, 0xFFF)                  // syncword
        .Bits(1, 1)                    // ID: MPEG-1
        .Bits(2, 2)                    // layer: II
        .Bit(!m_protected)             // protection_bit
        .Bits(4, BitrateIndex(m_kbps)) // bitrate_index
        .Bits(2, 1)                    // sampling_frequency: 48 kHz
        .Bit(m_padding)                // padding_bit
        .Bits(1, 0)                    // private_bit
        .Bits(2, 0)                    // mode: stereo
        .Bits(2, 0)                    // mode_extension
        .Bits(1, 0)                    // copyright
        .Bits(1, 1)                    // original/home
        .Bits(2, 0);                   // emphasis
    const int body = FrameLength(m_kbps, m_padding) - 4;
    for (int i = 0; i < body; ++i)
        w.U8(static_cast<std::uint8_t>(m_seed + i));
    return w.Take();
}

std::vector<std::uint8_t> LpcmPayload(const std::array<std::uint8_t, 4>& header, int size,
                                      std::uint8_t seed) {
    ByteWriter w;
    w.Bytes(header.data(), header.size());
    for (int i = 0; i < size; ++i)
        w.U8(static_cast<std::uint8_t>(seed + i));
    return w.Take();
}

std::vector<std::uint8_t> Ac3Payload(int size, std::uint8_t seed) {
    ByteWriter w;
    w.BE16(0x0B77);
    // Starts at 2 because the sync word fills offsets 0 and 1, so the first body byte is seed + 2.
    for (int i = 2; i < size; ++i)
        w.U8(static_cast<std::uint8_t>(seed + i));
    std::vector<std::uint8_t> bytes = w.Take();
    // Matters for sizes below 2, where the sync word alone is too long: size 1 keeps just 0x0B.
    bytes.resize(static_cast<std::size_t>(size));
    return bytes;
}

AudioFeeder::AudioFeeder(AudioElementaryStreamParser& parser, ParserStatus& status, std::int32_t audioKind,
                         int packetSize)
    : m_parser(parser), m_status(status), m_audioKind(audioKind), m_packetSize(packetSize),
      m_buffer(kBufferPackets * static_cast<std::size_t>(packetSize)),
      m_input(std::make_unique<ParserInputBufferWrapper>()) {
    if (packetSize != 188 && packetSize != 188 + kPrefixSize)
        throw std::logic_error("AudioFeeder: packets are 188 or 192 bytes");
}

// Defined here, where ParserInputBufferWrapper is a complete type; the header only declares it,
// and unique_ptr needs the full type to delete it.
AudioFeeder::~AudioFeeder() = default;

AudioFeeder& AudioFeeder::NewCall() {
    // The buffer is not cleared: old packets stay until new ones are laid over them, so pointers
    // into an earlier call's data see changed bytes.
    m_packet = 0;
    m_lastPesStart = -1;
    m_firstInCall = true;
    return *this;
}

int AudioFeeder::FirstPacketPayload(std::uint64_t pts) {
    // With a PTS the header takes 14 bytes, which leaves 170 for payload; without one it takes 9
    // and leaves 175.
    return static_cast<int>(kTsPayloadSize - (PesHeader(pts, 0).size()));
}

bool AudioFeeder::Pes(std::uint64_t pts, const std::vector<std::uint8_t>& payload,
                      std::optional<std::uint16_t> payloadSize) {
    const std::vector<std::uint8_t> header = PesHeader(pts, payload.size());
    AudioPacketInfo info;
    info.m_ullPTS = pts;
    // A given payloadSize changes only this field. The header bytes in the buffer are built from
    // the real payload length.
    info.m_usPESPayloadSize = payloadSize.value_or(static_cast<std::uint16_t>(payload.size()));
    info.m_bPESStart = true;
    info.m_bFirstAudioPacket = m_firstInCall;
    info.m_pBufferStart = m_buffer.data();
    std::vector<std::uint8_t> pes = header;
    pes.insert(pes.end(), payload.begin(), payload.end());
    // The parse loop has read the PES header by the time the payload reaches the audio parser.
    const std::size_t first = std::min(pes.size(), kTsPayloadSize);
    // Noted before Packet advances the number, so it stays right even when the parser refuses this
    // packet.
    m_lastPesStart = m_packet;
    if (!Packet(info, pes, 0, first))
        return false;
    for (std::size_t from = first; from < pes.size(); from += kTsPayloadSize) {
        AudioPacketInfo next;
        if (!Packet(next, pes, from, std::min(kTsPayloadSize, pes.size() - from)))
            return false;
    }
    return true;
}

bool AudioFeeder::Continue(const std::vector<std::uint8_t>& bytes) {
    for (std::size_t from = 0; from < bytes.size(); from += kTsPayloadSize) {
        AudioPacketInfo info;
        if (!Packet(info, bytes, from, std::min(kTsPayloadSize, bytes.size() - from)))
            return false;
    }
    return true;
}

bool AudioFeeder::Packet(const AudioPacketInfo& given, const std::vector<std::uint8_t>& bytes,
                         std::size_t from, std::size_t count) {
    // Packets of the current call stay in place for the parser, so a full buffer throws and does
    // not wrap round.
    if (static_cast<std::size_t>(m_packet) == kBufferPackets)
        throw std::logic_error("AudioFeeder: host buffer full, start a new call");
    AudioPacketInfo info = given;
    info.m_lAudioKind = m_audioKind;
    info.m_lPacketPrefixLength = m_packetSize == 188 ? 0 : kPrefixSize;
    const std::vector<std::uint8_t> piece(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                                          bytes.begin() + static_cast<std::ptrdiff_t>(from + count));
    TsPacket packet;
    // Stuffing goes into the adaptation field, so the payload always ends at the packet's last
    // byte. The skip computed below relies on this.
    packet.Pid(kAudioPid).PayloadStart(info.m_bPESStart).StuffInAdaptationField().Payload(piece);
    if (m_packetSize != 188)
        packet.Prefix(static_cast<std::uint32_t>(m_packet));
    const std::vector<std::uint8_t> laidOut = packet.Bytes();
    std::uint8_t* at =
        m_buffer.data() + static_cast<std::size_t>(m_packet) * static_cast<std::size_t>(m_packetSize);
    std::copy(laidOut.begin(), laidOut.end(), at);
    ++m_packet;
    m_firstInCall = false;

    const std::uint8_t* tsPacket = at + info.m_lPacketPrefixLength;
    if (!m_input->Initialize(tsPacket, static_cast<std::int32_t>(kTsPacketSize), &m_status))
        throw std::logic_error("AudioFeeder: cannot attach the input");
    // Past the transport header and, on a PES start, the PES header.
    std::size_t skip = kTsPacketSize - count;
    // The PES header is part of count, so it is skipped on top: 4 + 14 = 18 for a full first
    // packet with a PTS.
    if (info.m_bPESStart)
        skip += PesHeader(info.m_ullPTS, 0).size();
    m_input->SkipBytes(static_cast<std::int32_t>(skip));
    return m_parser.ParseAudioElementaryStreamData(info, *m_input);
}

} // namespace tsptest
