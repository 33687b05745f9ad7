/*
 * Finds packet boundaries in MPEG transport stream data, takes packets apart, and decodes the PES
 * headers, program tables, timecodes and recording dates found in them. TsPeek::Feed drives this
 * packet by packet: ReadPacket splits it, ReadSection gathers the PAT and then the PMT it names,
 * and the callback receives the result. PacketScan keeps one TsPeek across calls, so tables and
 * half-gathered sections survive from buffer to buffer. Packets and events point into the caller's
 * data and must not outlive it.
 */
#include "TsPeek.h"

namespace tsphost {

namespace {

constexpr std::size_t kHeaderSize = 4;
// Adaptation field flags.
constexpr std::uint8_t kPcrFlag = 0x10;
constexpr std::uint8_t kOpcrFlag = 0x08;
constexpr std::uint8_t kSplicingPointFlag = 0x04;
constexpr std::uint8_t kTransportPrivateDataFlag = 0x02;
// Pack data: identification_string and PackDataInfo before the 5-byte packs.
constexpr std::size_t kPackDataHeader = 5;
constexpr std::size_t kPackSize = 5;
// A section's length field allows 1021 bytes after it.
constexpr std::size_t kMaxSection = 3 + 1021;

// Starts at the last byte, the most significant one: 34 12 reads as 0x1234. The result holds at
// most 8 bytes.
std::uint64_t ReadLE(const std::uint8_t* p, int bytes) {
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

// A PTS or DTS: 4 bits, marker, 15 bits, marker, 15 bits, marker.
std::uint64_t TimeStamp(const std::uint8_t* p) {
    // The masks and the last shift remove the marker bits, and the rest closes up to 33 bits. For
    // 21 00 05 BF 21 the parts are 4 << 14 = 65536, 0xBF << 7 = 24448 and 0x21 >> 1 = 16, together
    // 90000, one second at 90 kHz.
    return (std::uint64_t{p[0] & 0x0Eu} << 29) | (std::uint64_t{p[1]} << 22) |
           (std::uint64_t{p[2] & 0xFEu} << 14) | (std::uint64_t{p[3]} << 7) | (p[4] >> 1);
}

// Digits as they stand, without a range test.
int RawBcd(std::uint8_t byte, std::uint8_t tensMask) {
    // A units nibble above 9 goes through: 0x1F gives 25, where Bcd would give -1. Timecodes built
    // from this may therefore hold values out of range.
    return ((byte >> 4) & tensMask) * 10 + (byte & 0x0F);
}

// The TTC layout, shared by the pack data and the frame pack: frames (tens in bits 5..4, drop frame
// in bit 6), seconds, minutes, hours.
Timecode TtcTimecode(const std::uint8_t* b) {
    Timecode tc;
    tc.frames = RawBcd(b[0], 0x3);
    tc.dropFrame = (b[0] & 0x40) != 0;
    tc.seconds = RawBcd(b[1], 0x7);
    tc.minutes = RawBcd(b[2], 0x7);
    tc.hours = RawBcd(b[3], 0x3);
    return tc;
}

} // namespace

// With a tens mask of 7, 0x59 gives 59 and 0x5A gives -1. The mask removes flag bits that share
// the byte with the tens.
int Bcd(std::uint8_t byte, std::uint8_t tensMask) {
    const int units = byte & 0x0F, tens = (byte >> 4) & tensMask;
    return units > 9 || tens > 9 ? -1 : tens * 10 + units;
}

namespace {

// A run of packet headers from the sync byte at p on: each a sync byte with a control that says what
// follows (not the reserved 00).
bool SyncRunAt(const std::uint8_t* data, std::size_t size, std::size_t p, std::size_t spacing, bool whole) {
    // At least one further sync position must lie inside the buffer, since a lone sync byte proves
    // nothing. With whole set the full run has to fit; without it, as many headers as fit are
    // checked.
    if (p + spacing >= size || (whole && p + (kSyncRun - 1) * spacing >= size))
        return false;
    for (std::size_t k = 0; k < kSyncRun && p + k * spacing < size; ++k) {
        const std::size_t q = p + k * spacing;
        // The buffer may end inside the last header, in which case its sync byte alone is tested.
        if (data[q] != kTs::SyncByte || (q + 3 < size && (data[q + 3] & 0x30) == 0))
            return false;
    }
    return true;
}

} // namespace

std::optional<SyncPoint> FindSync(const std::uint8_t* data, std::size_t size, bool whole) {
    for (std::size_t p = 0; p < size; ++p) {
        if (data[p] != kTs::SyncByte)
            continue;
        // The plain spacing is tried first and wins if both match at the same position. The offset
        // returned is that of the sync byte, whereas FindPacketStart returns the start of the
        // prefix before it.
        for (const std::size_t spacing : {kTs::PacketSize, kTs::PrefixedPacketSize})
            if (SyncRunAt(data, size, p, spacing, whole))
                return SyncPoint{p, static_cast<std::uint32_t>(spacing)};
    }
    return std::nullopt;
}

std::optional<std::size_t> FindPacketStart(const std::uint8_t* data, std::size_t size,
                                           std::uint32_t packetSize, bool whole) {
    const std::size_t prefix = packetSize - kTs::PacketSize;
    // Starting behind one prefix keeps p - prefix from going below zero. packetSize must not be
    // smaller than the plain packet size.
    for (std::size_t p = prefix; p < size; ++p)
        if (data[p] == kTs::SyncByte && SyncRunAt(data, size, p, packetSize, whole))
            return p - prefix;
    return std::nullopt;
}

// b must point at a sync byte position with a whole packet behind it, as no size is passed. A
// packet with the reserved control value 00 is returned with neither adaptation field nor payload.
std::optional<Packet> ReadPacket(const std::uint8_t* b) {
    if (b[0] != kTs::SyncByte)
        return std::nullopt;
    Packet p;
    p.transport_error_indicator = (b[1] & 0x80) != 0;
    p.payload_unit_start_indicator = (b[1] & 0x40) != 0;
    p.pid = PidOf(b);
    p.transport_scrambling_control = static_cast<std::uint8_t>(b[3] >> 6);
    const int adaptation_field_control = (b[3] >> 4) & 0x3;
    p.continuity_counter = b[3] & 0x0F;
    std::size_t at = kHeaderSize;
    p.hasAdaptationField = (adaptation_field_control & 0x2) != 0;
    if (p.hasAdaptationField) {
        const std::size_t adaptation_field_length = b[at++];
        const std::size_t end = at + adaptation_field_length;
        if (end > kTs::PacketSize)
            return std::nullopt;
        // A length of 0 is legal and stands for a single stuffing byte, so there is no flags byte
        // to read.
        if (adaptation_field_length > 0) {
            p.adaptationFlags = b[at];
            std::size_t f = at + 1;
            // The optional fields come in a fixed order, so the flags alone tell where the private
            // data length is. With a PCR and no OPCR or splice countdown it lies 7 bytes after the
            // flags byte.
            f += (p.adaptationFlags & kPcrFlag) ? 6 : 0;
            f += (p.adaptationFlags & kOpcrFlag) ? 6 : 0;
            f += (p.adaptationFlags & kSplicingPointFlag) ? 1 : 0;
            if ((p.adaptationFlags & kTransportPrivateDataFlag) && f < end) {
                const std::size_t transport_private_data_length = b[f];
                // Private data that would run past the adaptation field is left out, but the
                // packet itself is still accepted.
                if (f + 1 + transport_private_data_length <= end) {
                    p.privateData = b + f + 1;
                    p.privateDataSize = transport_private_data_length;
                }
            }
        }
        at = end;
    }
    if ((adaptation_field_control & 0x1) != 0) {
        // The size can be 0 with a non-null pointer: an adaptation field length of 183 puts at on
        // 4 + 1 + 183 = 188, the end of the packet.
        p.payload = b + at;
        p.payloadSize = kTs::PacketSize - at;
    }
    return p;
}

std::optional<Timecode> ReadPackDataTimecode(const std::uint8_t* data, std::size_t size) {
    if (size < kPackDataHeader)
        return std::nullopt;
    // When there are several timecode packs the last one wins. Trailing bytes too few for a pack
    // are ignored.
    std::optional<Timecode> last;
    for (std::size_t at = kPackDataHeader; at + kPackSize <= size; at += kPackSize)
        if (data[at] == kTs::TtcPackHeader)
            last = TtcTimecode(data + at + 1);
    return last;
}

std::optional<PesHeader> ReadPesHeader(const std::uint8_t* b, std::size_t size) {
    // packet_start_code_prefix, stream_id, PES_packet_length, two flag bytes, PES_header_data_length
    if (size < 9 || b[0] != 0 || b[1] != 0 || b[2] != 1)
        return std::nullopt;
    PesHeader h;
    h.stream_id = b[3];
    h.PES_packet_length = static_cast<std::uint16_t>(b[4] << 8 | b[5]);
    h.DSM_trick_mode_flag = (b[7] & 0x08) != 0;
    const int PTS_DTS_flags = b[7] >> 6;
    const std::size_t PES_header_data_length = b[8];
    h.headerSize = 9 + PES_header_data_length;
    // PES_packet_length counts from behind its own field, 6 bytes into the packet, and 0 means the
    // length is not given. With 5 bytes of header data the header is 14 bytes long, so a stated
    // length of 8 just fits.
    if (h.headerSize > size || (h.PES_packet_length != 0 && h.headerSize > h.PES_packet_length + 6u))
        return std::nullopt;
    // The time stamps are read only if the header data has room for them, 5 bytes each with the
    // DTS behind the PTS. The forbidden flag value 01 fails this test and yields neither.
    if ((PTS_DTS_flags & 0x2) && PES_header_data_length >= 5)
        h.pts = TimeStamp(b + 9);
    if (PTS_DTS_flags == 0x3 && PES_header_data_length >= 10)
        h.dts = TimeStamp(b + 14);
    return h;
}

// Rewrites a PES_header_data_length that points past the payload, using the flags to work out
// where the header must end. False means that nothing was changed, either because the length
// already fits or because the header's end could not be confirmed.
bool RepairPesHeaderLength(std::uint8_t* packet) {
    const auto read = ReadPacket(packet);
    if (!read || !read->payload_unit_start_indicator || read->payload == nullptr)
        return false;
    // ReadPacket gives a const pointer; its offset is applied to the writable packet instead.
    std::uint8_t* b = packet + (read->payload - packet);
    const std::size_t size = read->payloadSize;
    constexpr std::size_t kFixed = 9;
    constexpr std::size_t kMaxStuffing = 32;
    if (size < kFixed || b[0] != 0 || b[1] != 0 || b[2] != 1 || (b[3] & 0xF0) != 0xE0 ||
        (b[6] & 0xC0) != 0x80)
        return false;
    if (kFixed + b[8] <= size)
        return false;
    const std::uint8_t flags = b[7];
    const int PTS_DTS_flags = flags >> 6;
    // An extension's length would have to be read from the damaged header itself.
    if (PTS_DTS_flags == 1 || (flags & 0x01) != 0)
        return false;
    // Adds up the fields the flags announce: PTS 5 or PTS with DTS 10, ESCR 6, ES rate 3, trick
    // mode 1, copy info 1, CRC 2. For flags 0xC0 that is 9 + 10 = 19; two stuffing bytes then move
    // at to 21 and the length written is 12.
    std::size_t at = kFixed +
                     (PTS_DTS_flags == 2   ? 5
                      : PTS_DTS_flags == 3 ? 10
                                           : 0) +
                     ((flags & 0x20) ? 6 : 0) + ((flags & 0x10) ? 3 : 0) + ((flags & 0x08) ? 1 : 0) +
                     ((flags & 0x04) ? 1 : 0) + ((flags & 0x02) ? 2 : 0);
    const std::size_t fieldsEnd = at;
    while (at < size && b[at] == 0xFF && at - fieldsEnd < kMaxStuffing)
        ++at;
    // An AVC start code may have a leading zero byte.
    const std::size_t code = at + 3 < size && b[at] == 0 && b[at + 1] == 0 && b[at + 2] == 0 ? at + 1 : at;
    // A start code right behind the fields and stuffing is the evidence that the computed end is
    // right. Without one the packet stays untouched.
    if (code + 3 > size || b[code] != 0 || b[code + 1] != 0 || b[code + 2] != 1)
        return false;
    // Measured to at and not to code, so that a leading zero byte remains part of the payload. The
    // value is at most 23 + 32 = 55 and fits the byte.
    b[8] = static_cast<std::uint8_t>(at - kFixed);
    return true;
}

// Reads up to b[7], so the caller must supply 8 bytes. Bcd's -1 for a bad digit falls below each
// lower limit and is rejected with the range test. The day is held to 31 whatever the month. Years
// 00 to 69 become 2000 to 2069, and 70 to 99 become 1970 to 1999.
std::optional<RecDateTime> DecodeRecDateTime(const std::uint8_t* b) {
    RecDateTime t;
    // Date pack: time zone, day (tens in bits 5..4), month (tens in bit 4), year.
    t.day = Bcd(b[1], 0x3);
    t.month = Bcd(b[2], 0x1);
    const int year = Bcd(b[3], 0xF);
    // Time pack: frames (unused by the date), seconds, minutes, hours.
    t.seconds = Bcd(b[5], 0x7);
    t.minutes = Bcd(b[6], 0x7);
    t.hours = Bcd(b[7], 0x3);
    if (t.day < 1 || t.day > 31 || t.month < 1 || t.month > 12 || year < 0 || t.seconds < 0 ||
        t.seconds > 59 || t.minutes < 0 || t.minutes > 59 || t.hours < 0 || t.hours > 23)
        return std::nullopt;
    // Two digits of year: camcorders with a date pack were made from the mid-1990s on.
    t.year = year < 70 ? 2000 + year : 1900 + year;
    return t;
}

std::optional<VideoFramePack> ReadVideoFramePack(const std::uint8_t* b, std::size_t size) {
    if (size < kTs::VideoFramePackSize)
        return std::nullopt;
    // keywordAndLength (2), ETN and number of video frames (4), Data_H (1), VBV delay, header size
    // and DTS (8), frame info (1), search data mode (1), horizontal size (2), vertical size, frame rate
    // and aspect ratio (8), MPEG info and pack data enable bits (4), TTC (4), rec date and time (8).
    VideoFramePack f;
    f.numberOfVideoFrames = b[5];
    // The DTS is in the top five of these eight bytes, b[10] to b[14]; the shift drops the three
    // below.
    f.dts = ReadLE(b + 7, 8) >> 24;
    f.horizontalSize = static_cast<std::uint16_t>(ReadLE(b + 17, 2) & 0xFFF);
    const std::uint64_t vertical = ReadLE(b + 19, 8);
    f.verticalSize = static_cast<std::uint16_t>(vertical & 0xFFF);
    f.frameRateCode = static_cast<std::uint8_t>((vertical >> 16) & 0xF);
    // The low bit of the last enable byte tells whether the TTC field is filled; without it
    // timecode stays unset.
    if (b[30] & 0x01)
        f.timecode = TtcTimecode(b + 31);
    for (std::size_t i = 0; i < f.recDateTime.size(); ++i)
        f.recDateTime[i] = b[35 + i];
    return f;
}

void PacketScan::Feed(const std::uint8_t* data, std::size_t size, std::uint32_t packetSize,
                      std::int64_t inputOffset, const std::function<void(const PacketEvent&)>& take) {
    if (packetSize != kTs::PacketSize && packetSize != kTs::PrefixedPacketSize)
        return;
    // The first call with a valid size creates the reader and fixes its packet size, so one
    // PacketScan serves one stream.
    if (!m_Peek)
        m_Peek.emplace(packetSize);
    // Set again for each call, so a callback may refer to locals of the current caller.
    m_Peek->OnPacket(take);
    m_Peek->Feed(data, size, inputOffset);
}

// The MPEG form of CRC-32: most significant bit first, starting from all ones, with no final
// inversion. Run over a section together with its stored CRC it gives 0, which is what ReadSection
// tests.
std::uint32_t Crc32(const std::uint8_t* data, std::size_t size) {
    std::uint32_t crc = 0xFFFFFFFF;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= std::uint32_t{data[i]} << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000) ? (crc << 1) ^ 0x04C11DB7 : crc << 1;
    }
    return crc;
}

// The first stream of the type wins. 0 can stand for none because that PID belongs to the PAT.
std::uint16_t ProgramTables::PidOfType(std::uint8_t streamType) const {
    for (const auto& s : streams)
        if (s.streamType == streamType)
            return s.pid;
    return 0;
}

TsPeek::TsPeek(std::uint32_t packetSize) : m_PacketSize(packetSize) {}

// data must begin at a packet start, prefix included. A partial packet at the end is not kept, so
// the caller has to pass it again with the next buffer.
void TsPeek::Feed(const std::uint8_t* data, std::size_t size, std::int64_t inputOffset) {
    if (m_PacketSize != kTs::PacketSize && m_PacketSize != kTs::PrefixedPacketSize)
        return;
    const std::size_t prefixSize = m_PacketSize - kTs::PacketSize;
    for (std::size_t at = 0; at + m_PacketSize <= size; at += m_PacketSize) {
        const std::optional<Packet> p = ReadPacket(data + at + prefixSize);
        if (!p) {
            ++m_BadPackets;
            continue;
        }
        ++m_Packets[p->pid];
        // The PMT's PID is unknown until a PAT has been read, so earlier PMT packets are passed
        // over. Tables are updated before the callback runs for the same packet.
        if (p->pid == kTs::PatPid || (m_bHavePat && p->pid == m_Tables.pmtPid))
            ReadSection(*p);
        std::optional<PesHeader> pes;
        const std::uint8_t* payload = p->payload;
        std::size_t payloadSize = p->payloadSize;
        if (p->payload_unit_start_indicator && payload != nullptr) {
            // If this is no PES header, as at the start of a section, payload keeps covering the
            // whole packet payload.
            pes = ReadPesHeader(payload, payloadSize);
            if (pes) {
                payload += pes->headerSize;
                payloadSize -= pes->headerSize;
            }
        }
        // Only the tests collect: the readers beside an ingest must not pay a lookup per packet.
        const auto collected = m_Pes.empty() ? m_Pes.end() : m_Pes.find(p->pid);
        if (collected != m_Pes.end() && p->payload != nullptr) {
            // A unit start opens a new entry, and bytes before the first start are dropped. The
            // entries include their PES headers.
            if (p->payload_unit_start_indicator)
                collected->second.emplace_back();
            if (!collected->second.empty())
                collected->second.back().insert(collected->second.back().end(), p->payload,
                                                p->payload + p->payloadSize);
        }
        if (m_OnPacket) {
            std::uint32_t prefix = 0;
            for (std::size_t i = 0; i < prefixSize; ++i)
                prefix = prefix << 8 | data[at + i];
            // The offset is that of the prefix when there is one, not of the sync byte. The PES
            // header is a local of this loop, so its pointer is valid during the callback only.
            m_OnPacket(PacketEvent{*p, inputOffset + static_cast<std::int64_t>(at), prefix,
                                   pes ? &*pes : nullptr, payload, payloadSize});
        }
    }
}

// Gathers one section per PID over as many packets as it takes, and hands it on once it is
// complete and its CRC holds.
void TsPeek::ReadSection(const Packet& p) {
    if (p.payload == nullptr || p.payloadSize == 0)
        return;
    std::vector<std::uint8_t>& s = m_Sections[p.pid];
    const std::uint8_t* b = p.payload;
    std::size_t n = p.payloadSize;
    if (p.payload_unit_start_indicator) {
        const std::size_t pointer_field = b[0];
        if (1 + pointer_field > n)
            return;
        // pointer_field counts the bytes before the new section. Those, and a section still
        // unfinished from earlier packets, are discarded. Packets without a unit start are ignored
        // until one has arrived.
        s.assign(b + 1 + pointer_field, b + n);
    } else if (!s.empty()) {
        s.insert(s.end(), b, b + n);
    }
    if (s.size() < 3)
        return;
    // The 12-bit length counts from behind itself: B0 0D gives 3 + 13 = 16 bytes, a PAT with one
    // program.
    const std::size_t length = 3 + ((s[1] & 0x0F) << 8 | s[2]);
    if (length > kMaxSection) {
        s.clear();
        return;
    }
    if (s.size() < length)
        return;
    // Cuts the stuffing behind the section, which would spoil the CRC.
    s.resize(length);
    // A section with a bad CRC is dropped, as a demultiplexer would.
    if (length >= 12 && Crc32(s.data(), s.size()) == 0) {
        // The first good PAT and the first good PMT are kept and later ones are skipped. The
        // minimum of 12 bytes tested above lets ReadPmt read up to s[11] and both readers subtract
        // the CRC's size.
        if (p.pid == kTs::PatPid && !m_bHavePat && s[0] == kTs::PatTableId)
            ReadPat(s);
        else if (m_bHavePat && !m_Tables.found && p.pid == m_Tables.pmtPid && s[0] == kTs::PmtTableId)
            ReadPmt(s);
    }
    s.clear();
}

void TsPeek::ReadPat(const std::vector<std::uint8_t>& s) {
    // Programs from byte 8 to the CRC, four bytes each; program 0 names the network PID.
    for (std::size_t i = 8; i + 4 <= s.size() - 4; i += 4) {
        const std::uint16_t program_number = static_cast<std::uint16_t>(s[i] << 8 | s[i + 1]);
        if (program_number == 0)
            continue;
        m_Tables.programNumber = program_number;
        m_Tables.pmtPid = static_cast<std::uint16_t>((s[i + 2] & 0x1F) << 8 | s[i + 3]);
        m_bHavePat = true;
        return;
    }
}

void TsPeek::ReadPmt(const std::vector<std::uint8_t>& s) {
    const std::size_t end = s.size() - 4; // before the CRC
    m_Tables.pcrPid = static_cast<std::uint16_t>((s[8] & 0x1F) << 8 | s[9]);
    const std::size_t program_info_length = (s[10] & 0x0F) << 8 | s[11];
    // Returning here leaves found unset and the stream list empty, so a later PMT can be read
    // without duplicates.
    if (12 + program_info_length > end)
        return;
    m_Tables.programInfo.assign(s.begin() + 12,
                                s.begin() + static_cast<std::ptrdiff_t>(12 + program_info_length));
    for (std::size_t i = 12 + program_info_length; i + 5 <= end;) {
        ElementaryStream e;
        e.streamType = s[i];
        e.pid = static_cast<std::uint16_t>((s[i + 1] & 0x1F) << 8 | s[i + 2]);
        const std::size_t ES_info_length = (s[i + 3] & 0x0F) << 8 | s[i + 4];
        // An entry that runs into the CRC ends the list, but the streams before it are kept and
        // the table still counts as found.
        if (i + 5 + ES_info_length > end)
            break;
        e.descriptors.assign(s.begin() + static_cast<std::ptrdiff_t>(i + 5),
                             s.begin() + static_cast<std::ptrdiff_t>(i + 5 + ES_info_length));
        m_Tables.streams.push_back(std::move(e));
        i += 5 + ES_info_length;
    }
    m_Tables.found = true;
}

const std::vector<std::vector<std::uint8_t>>& TsPeek::Pes(std::uint16_t pid) const {
    // Gives callers a valid reference for a PID that is not collected.
    static const std::vector<std::vector<std::uint8_t>> kNone;
    const auto it = m_Pes.find(pid);
    return it == m_Pes.end() ? kNone : it->second;
}

std::size_t TsPeek::PacketCount(std::uint16_t pid) const {
    return pid < m_Packets.size() ? m_Packets[pid] : 0;
}

} // namespace tsphost
