#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "TimecodeText.h"

// The host's own reading of a transport stream: packets, program tables, PES headers and HDV packs.
// It shares no code with the module, so that the module and the stream writer can be checked against
// a second, independent reading.
namespace tsphost {

namespace kTs {
constexpr std::size_t PacketSize = 188;
constexpr std::size_t PrefixedPacketSize = 192; // a 4-byte arrival time prefix before each packet
constexpr std::uint8_t SyncByte = 0x47;
constexpr std::uint16_t PatPid = 0x0000;
constexpr std::uint16_t NullPid = 0x1FFF;
constexpr std::uint8_t PatTableId = 0x00;
constexpr std::uint8_t PmtTableId = 0x02;

constexpr std::uint8_t StreamTypeMpeg2Video = 0x02;
constexpr std::uint8_t StreamTypeMpeg1Audio = 0x03;
constexpr std::uint8_t StreamTypeAvcVideo = 0x1B;
constexpr std::uint8_t StreamTypeLpcmAudio = 0x80;
constexpr std::uint8_t StreamTypeAc3Audio = 0x81;
constexpr std::uint8_t StreamTypeAaux = 0xA0;
constexpr std::uint8_t StreamTypeVaux = 0xA1;
constexpr std::uint8_t StreamTypePackData = 0xA2;

constexpr std::uint8_t TtcPackHeader = 0x13;
constexpr std::size_t VideoFramePackSize = 59;
constexpr std::size_t AudioFramePackSize = 17;
} // namespace kTs

// Two BCD digits, the tens under tensMask; -1 when a digit is not decimal.
int Bcd(std::uint8_t byte, std::uint8_t tensMask);

struct SyncPoint {
    std::size_t offset;       // of the first packet, its prefix included
    std::uint32_t packetSize; // 188 or 192
};
// Sync bytes at one packet's spacing that fix the packet size: a lone 0x47 a packet on is common in
// payload, five in a row are not.
constexpr int kSyncRun = 5;
// Where the first packet starts: a sync byte with kSyncRun - 1 more at one packet size's spacing
// (188 tried first, then 192), each packet with an adaptation_field_control other than the reserved
// 00. Near the end only the packets the bytes hold are asked for, at least two, unless whole is set:
// then a run cut by the end is no sync (more bytes will come).
std::optional<SyncPoint> FindSync(const std::uint8_t* data, std::size_t size, bool whole = false);
// The same search for one packet size: where the next run of packets starts (prefix included), for
// finding the stream again after lost bytes.
std::optional<std::size_t> FindPacketStart(const std::uint8_t* data, std::size_t size,
                                           std::uint32_t packetSize, bool whole);

inline std::uint16_t PidOf(const std::uint8_t* packet) {
    return static_cast<std::uint16_t>((packet[1] & 0x1F) << 8 | packet[2]);
}

// One 188-byte packet, its fields named as ISO/IEC 13818-1 names them.
struct Packet {
    std::uint16_t pid = 0;
    bool transport_error_indicator = false;
    bool payload_unit_start_indicator = false;
    std::uint8_t transport_scrambling_control = 0;
    std::uint8_t continuity_counter = 0;
    bool hasAdaptationField = false;
    std::uint8_t adaptationFlags = 0; // 0 without an adaptation field or with an empty one
    const std::uint8_t* privateData = nullptr;
    std::size_t privateDataSize = 0;
    const std::uint8_t* payload = nullptr; // null when the packet carries none
    std::size_t payloadSize = 0;
};
// Empty when the packet does not start with the sync byte or its adaptation field runs past it.
std::optional<Packet> ReadPacket(const std::uint8_t* packet);

// The last TTC pack in HDV pack data (a packet's transport private data on the pack PID). The
// digits are taken as they stand, as a deck's receiver would.
std::optional<Timecode> ReadPackDataTimecode(const std::uint8_t* privateData, std::size_t size);

struct PesHeader {
    std::uint8_t stream_id = 0;
    std::uint16_t PES_packet_length = 0;
    bool DSM_trick_mode_flag = false;
    std::optional<std::uint64_t> pts, dts; // 90 kHz, 33 bits
    std::size_t headerSize = 0;            // bytes before the payload
    // The payload bytes PES_packet_length gives; 0 when it is unbounded.
    std::size_t PayloadSize() const {
        return PES_packet_length == 0 ? 0 : PES_packet_length + 6 - headerSize;
    }
};
// Empty when the bytes do not start a PES packet or its header runs past them.
std::optional<PesHeader> ReadPesHeader(const std::uint8_t* data, std::size_t size);

// A video PES header in a 188-byte packet whose PES_header_data_length runs past the packet, while
// the fields its flags announce end, after at most 32 stuffing bytes, at a start code, as every
// video PES payload here begins: sets the length to what the fields take and returns true. A
// damaged length byte then costs nothing; anything less certain is left as it came.
bool RepairPesHeaderLength(std::uint8_t* packet);

// A camcorder's recording date and time, to the second.
struct RecDateTime {
    int year = 0, month = 0, day = 0;
    int hours = 0, minutes = 0, seconds = 0;
};
// The 8 bytes of a frame pack's rec date and time: a DV recording date pack body (time zone, day,
// month, year) then a recording time pack body (frames, seconds, minutes, hours), two BCD digits a
// field. Empty when a field is unused (all ones) or not a date and time.
std::optional<RecDateTime> DecodeRecDateTime(const std::uint8_t* bytes);

// One HDV video frame pack (59 bytes, little-endian fields).
struct VideoFramePack {
    std::uint8_t numberOfVideoFrames = 0;
    std::uint64_t dts = 0;
    std::uint16_t horizontalSize = 0, verticalSize = 0;
    std::uint8_t frameRateCode = 0;
    std::optional<Timecode> timecode; // absent in trick play
    std::array<std::uint8_t, 8> recDateTime{};
};
std::optional<VideoFramePack> ReadVideoFramePack(const std::uint8_t* data, std::size_t size);

struct ElementaryStream {
    std::uint16_t pid = 0;
    std::uint8_t streamType = 0;
    std::vector<std::uint8_t> descriptors;
};

struct ProgramTables {
    bool found = false; // a PAT and its program map were read
    std::uint16_t programNumber = 0;
    std::uint16_t pmtPid = 0;
    std::uint16_t pcrPid = 0;
    std::vector<std::uint8_t> programInfo; // the program's descriptors
    std::vector<ElementaryStream> streams;
    // The PID of the first stream of a type, or 0.
    std::uint16_t PidOfType(std::uint8_t streamType) const;
};

// What the reader hands on for every packet.
struct PacketEvent {
    const Packet& packet;
    std::int64_t inputOffset; // of the packet, its prefix included
    std::uint32_t prefix;     // the arrival time prefix of a 192-byte packet, else 0
    const PesHeader* pes;     // the header of the PES packet this packet starts, or null
    const std::uint8_t* data; // the payload after the PES header
    std::size_t size;
};

// One pass over whole packets as the host holds them: the first PAT and its program map, every
// packet's fields and, per PID asked for, the PES packets whole.
class TsPeek {
public:
    explicit TsPeek(std::uint32_t packetSize = kTs::PacketSize);

    void OnPacket(std::function<void(const PacketEvent&)> handler) { m_OnPacket = std::move(handler); }
    // Keeps the PES packets of pid, header included, in the order they start.
    void CollectPes(std::uint16_t pid) { m_Pes[pid]; }
    // Whole packets of the packet size; inputOffset is where data starts in the input.
    void Feed(const std::uint8_t* data, std::size_t size, std::int64_t inputOffset = 0);

    const ProgramTables& Tables() const { return m_Tables; }
    const std::vector<std::vector<std::uint8_t>>& Pes(std::uint16_t pid) const;
    std::size_t PacketCount(std::uint16_t pid) const;
    // Packets that did not start with the sync byte or did not parse.
    std::size_t BadPackets() const { return m_BadPackets; }

private:
    void ReadSection(const Packet& p);
    void ReadPat(const std::vector<std::uint8_t>& section);
    void ReadPmt(const std::vector<std::uint8_t>& section);

    std::uint32_t m_PacketSize;
    std::function<void(const PacketEvent&)> m_OnPacket;
    ProgramTables m_Tables;
    bool m_bHavePat = false;
    std::map<std::uint16_t, std::vector<std::uint8_t>> m_Sections; // being assembled, per PID
    std::map<std::uint16_t, std::vector<std::vector<std::uint8_t>>> m_Pes;
    std::vector<std::size_t> m_Packets = std::vector<std::size_t>(0x2000, 0); // per PID
    std::size_t m_BadPackets = 0;
};

// A reader of whole packets made at the first buffer, for its packet size: for readers that look
// at the buffers a host hands the module, in one pass.
class PacketScan {
public:
    // Whole packets of packetSize bytes (188 or 192; nothing else is read); inputOffset is where data
    // starts in the input.
    void Feed(const std::uint8_t* data, std::size_t size, std::uint32_t packetSize, std::int64_t inputOffset,
              const std::function<void(const PacketEvent&)>& take);

private:
    std::optional<TsPeek> m_Peek;
};

// Packets lost on each PID, from the continuity counters of the packets that carry payload.
class ContinuityCheck {
public:
    ContinuityCheck() { m_Last.fill(kUnknown); }
    // Packets missing before this one on its PID (0 to 15); a repeat of the last counter and a
    // discontinuity_indicator are no loss. Inline: it runs on every packet.
    int Missing(const std::uint8_t* b) {
        const std::uint16_t pid = PidOf(b);
        const bool payload = (b[3] & 0x10) != 0;
        if (pid == kTs::NullPid || !payload)
            return 0;
        const std::uint8_t counter = b[3] & 0x0F;
        const bool discontinuity = (b[3] & 0x20) != 0 && b[4] > 0 && (b[5] & 0x80) != 0;
        const std::uint8_t last = m_Last[pid];
        m_Last[pid] = counter;
        if (last == kUnknown || discontinuity || counter == last)
            return 0;
        return (counter - last - 1) & 0x0F;
    }

private:
    static constexpr std::uint8_t kUnknown = 0xFF;
    std::array<std::uint8_t, 0x2000> m_Last;
};

// ISO/IEC 13818-1 CRC_32 (polynomial 0x04C11DB7, no reflection); 0 over a section with its CRC.
std::uint32_t Crc32(const std::uint8_t* data, std::size_t size);

} // namespace tsphost
