/*
 * Damages a transport stream on purpose, repeatably, so that it can be fed to a parser as a faulty
 * recording. The stream is split into pieces, one per packet, each tagged with the packet number
 * it came from. Faults look packets up by that number, so numbers keep their meaning after earlier
 * faults drop or insert pieces. Inserted pieces take the number of the packet they are placed
 * beside and are marked as not written, which keeps the pieces sorted for the binary search.
 * ApplyFaults runs the faults in order and joins the pieces again.
 */
#include "Faults.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "Fail.h"
#include "Psi.h"
#include "TsMux.h"
#include "TsPacket.h"

namespace hdvmux {

namespace {

constexpr std::size_t kPacket = 188;
constexpr std::uint8_t kSyncByte = 0x47;
constexpr std::uint16_t kNullPid = 0x1FFF;
constexpr std::uint8_t kPmtTableId = 0x02;
// packet_start_code_prefix, stream_id, PES_packet_length, two flag bytes, PES_header_data_length.
constexpr std::size_t kPesFixedHeader = 9;
constexpr std::size_t kTimeStampSize = 5;
// Program map: the bytes before the program info, and the CRC_32 that ends it.
constexpr std::size_t kPmtFixedHeader = 12;
constexpr std::size_t kCrcSize = 4;

std::string NoPacket(std::size_t packet) {
    return "fault: no packet " + std::to_string(packet);
}

// The upper three bits of the first byte are flags or reserved bits and are masked off. For a
// packet header, pass the address of its second byte.
std::uint16_t Pid13(const std::uint8_t* p) {
    return static_cast<std::uint16_t>((p[0] & 0x1F) << 8 | p[1]);
}

// A PID in the 3 reserved bits and 13 bits that packet headers and program map entries share.
void SetPid13(std::uint8_t* p, std::uint16_t pid) {
    p[0] = static_cast<std::uint8_t>((p[0] & 0xE0) | (pid >> 8));
    p[1] = static_cast<std::uint8_t>(pid & 0xFF);
}

// The counter is the low four bits and wraps from 15 to 0; the upper four bits, among them the
// adaptation field control, stay as they are. 0x1F becomes 0x10.
void NextCounter(std::uint8_t* packet) {
    packet[3] = static_cast<std::uint8_t>((packet[3] & 0xF0) | ((packet[3] + 1) & 0x0F));
}

bool PayloadStart(const std::uint8_t* packet) {
    return (packet[1] & 0x40) != 0;
}

// Where the payload of a 188-byte packet starts; 0 where it has none.
std::size_t PayloadOffset(const std::uint8_t* packet) {
    // Bit 0 of the control value says there is a payload, bit 1 that an adaptation field comes
    // before it.
    const int adaptation_field_control = (packet[3] >> 4) & 0x3;
    if ((adaptation_field_control & 0x1) == 0)
        return 0;
    // Four header bytes, the length byte and the field itself: a length of 7 puts the payload at
    // 12. A length of 183 or more leaves no room and counts as no payload.
    const std::size_t at = (adaptation_field_control & 0x2) ? 5 + std::size_t{packet[4]} : 4;
    return at < kPacket ? at : 0;
}

// Streams whose PES header ends after PES_packet_length (ISO/IEC 13818-1 2.4.3.7).
bool HasOptionalHeader(std::uint8_t stream_id) {
    // For these stream ids the bytes at 7 and 8 are not flags and a header length, so PesStart
    // must refuse them.
    static constexpr std::uint8_t kWithout[] = {0xBC, 0xBE, 0xBF, 0xF0, 0xF1, 0xF2, 0xF8, 0xFF};
    return std::find(std::begin(kWithout), std::end(kWithout), stream_id) == std::end(kWithout);
}

// The program map a packet starts, with version_number + 1 and the audio on kMovedAudioPid, its CRC_32
// written again; false, with nothing changed, where the packet holds no whole map with that audio.
bool ChangeMap(std::uint8_t* packet) {
    // packet[payload] is the pointer field, the number of bytes to skip before the section. The
    // fixed part must fit in the packet before any of it is read.
    const std::size_t payload = PayloadOffset(packet);
    if (payload == 0 || !PayloadStart(packet) || payload + 1 + packet[payload] + kPmtFixedHeader > kPacket)
        return false;
    std::uint8_t* s = packet + payload + 1 + packet[payload];
    // The section length is counted from after its own field, so three bytes are added: a length
    // of 23 makes a section of 26.
    const std::size_t end = 3 + ((s[1] & 0x0F) << 8 | s[2]); // the CRC_32 included
    if (s[0] != kPmtTableId || end < kPmtFixedHeader + kCrcSize ||
        static_cast<std::size_t>(s - packet) + end > kPacket)
        return false;
    const std::size_t program_info_length = (s[10] & 0x0F) << 8 | s[11];
    std::optional<std::size_t> audio;
    // An entry is a stream type, a PID, a two-byte info length and that many descriptor bytes. The
    // bound stops before the CRC and keeps the five fixed bytes in range.
    for (std::size_t i = kPmtFixedHeader + program_info_length; i + 5 <= end - kCrcSize;
         i += 5 + ((s[i + 3] & 0x0F) << 8 | s[i + 4])) {
        if (Pid13(s + i + 1) == tsptest::kHdvPid::Audio)
            audio = i;
    }
    if (!audio)
        return false;
    SetPid13(s + *audio + 1, kMovedAudioPid);
    // The version is five bits, kept between two reserved bits and the current/next bit that 0xC1
    // preserves. C1 becomes C3, and version 31 wraps to 0.
    s[5] = static_cast<std::uint8_t>((s[5] & 0xC1) | ((((s[5] >> 1) + 1) & 0x1F) << 1));
    // Must come after the PID and version are written, as the checksum covers both. It is stored
    // high byte first.
    const std::uint32_t crc = tsptest::Crc32Mpeg2(s, end - kCrcSize);
    for (std::size_t k = 0; k < kCrcSize; ++k)
        s[end - kCrcSize + k] = static_cast<std::uint8_t>(crc >> (24 - 8 * k));
    return true;
}

} // namespace

// The state moves by a fixed step and the output is a mix of it, all modulo 2^64, so a given seed
// yields the same draws on every run.
std::uint64_t SplitMix64::Next() {
    std::uint64_t z = (m_state += 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
}

// Needs a packet size of at least 188; anything above that is a prefix ahead of the sync byte. A
// short tail becomes a piece that is not counted as written: 1000 bytes in packets of 188 give
// packets 0 to 4 and a tail of 60 bytes with origin 5, which Find refuses.
FaultedStream::FaultedStream(const std::vector<std::uint8_t>& stream, std::size_t packetSize)
    : m_packetSize(packetSize), m_written(stream.size() / packetSize) {
    for (std::size_t at = 0; at < stream.size(); at += packetSize) {
        const std::size_t end = std::min(stream.size(), at + packetSize);
        m_pieces.push_back(Piece{at / packetSize, end - at == packetSize, packetSize - kPacket,
                                 std::vector<std::uint8_t>(stream.begin() + static_cast<long>(at),
                                                           stream.begin() + static_cast<long>(end))});
    }
}

bool FaultedStream::Find(std::size_t packet, std::size_t* at, std::string* error) const {
    if (packet >= m_written)
        return Fail(error, NoPacket(packet));
    // Several pieces can share an origin once something was inserted, so the run is searched for
    // the one from the stream itself.
    for (std::size_t i = FirstAt(packet); i < m_pieces.size() && m_pieces[i].origin == packet; ++i) {
        if (m_pieces[i].written) {
            *at = i;
            return true;
        }
    }
    return Fail(error, "fault: packet " + std::to_string(packet) + " is lost already");
}

// Relies on the pieces being sorted by origin, which every insertion must preserve. If the packet
// is gone, the result is where the next higher origin starts, or the end.
std::size_t FaultedStream::FirstAt(std::size_t packet) const {
    const auto it = std::lower_bound(m_pieces.begin(), m_pieces.end(), packet,
                                     [](const Piece& p, std::size_t origin) { return p.origin < origin; });
    return static_cast<std::size_t>(it - m_pieces.begin());
}

// Rejects packets shortened by CutEnd, the short tail and, where packets carry a prefix, inserted
// garbage, whose prefix is 0.
bool FaultedStream::WholePacket(const Piece& p) const {
    return p.prefix == m_packetSize - kPacket && p.bytes.size() == m_packetSize;
}

// Points into the piece's own bytes, so the result must not be used after the piece is moved or
// erased. A packet whose sync byte was damaged by an earlier fault yields null.
std::uint8_t* FaultedStream::Packet188(Piece& p) const {
    return WholePacket(p) && p.bytes[p.prefix] == kSyncByte ? p.bytes.data() + p.prefix : nullptr;
}

FaultedStream::Piece FaultedStream::Inserted(std::size_t at, std::size_t origin,
                                             const std::vector<std::uint8_t>& bytes188) const {
    // The new packet borrows the prefix of the piece it will stand before; at the end, or before a
    // piece that is not a whole packet, the prefix is zeros.
    const std::size_t prefix = m_packetSize - kPacket;
    std::vector<std::uint8_t> bytes(prefix, 0);
    if (at < m_pieces.size() && WholePacket(m_pieces[at]))
        std::copy_n(m_pieces[at].bytes.begin(), prefix, bytes.begin());
    bytes.insert(bytes.end(), bytes188.begin(), bytes188.end());
    return Piece{origin, false, prefix, bytes};
}

bool FaultedStream::BitErrors(double rate, std::uint64_t seed, std::string* error) {
    // Written as a negation so that NaN is refused as well.
    if (!(rate > 0 && rate < 1))
        return Fail(error, "fault: a bit error rate is above 0 and below 1");
    // Exact: rate * 2^64 is below 2^64, and scaling by a power of two rounds nothing.
    const auto threshold = static_cast<std::uint64_t>(std::ldexp(rate, 64));
    SplitMix64 random(seed);
    for (Piece& p : m_pieces) {
        // Prefix bytes are left alone and use no draws. Every other bit takes one draw whether it
        // flips or not, inserted pieces included, so earlier faults that add or remove bytes shift
        // the pattern. A rate of 0.25 gives a threshold of 2^62.
        for (std::size_t i = p.prefix; i < p.bytes.size(); ++i) {
            for (int bit = 7; bit >= 0; --bit) {
                if (random.Next() < threshold)
                    p.bytes[i] = static_cast<std::uint8_t>(p.bytes[i] ^ (1u << bit));
            }
        }
    }
    return true;
}

bool FaultedStream::FlipByte(std::size_t packet, std::size_t offset, std::uint8_t mask, std::string* error) {
    std::size_t at = 0;
    if (!Find(packet, &at, error))
        return false;
    if (offset >= kPacket)
        return Fail(error, "fault: a packet has 188 bytes");
    Piece& p = m_pieces[at];
    // The offset counts from the sync byte. If CutEnd has already removed that byte there is
    // nothing to flip, and the call still succeeds.
    if (p.prefix + offset < p.bytes.size())
        p.bytes[p.prefix + offset] ^= mask;
    return true;
}

bool FaultedStream::Drop(std::size_t packet, std::size_t count, std::string* error) {
    std::size_t at = 0;
    if (!Find(packet, &at, error))
        return false;
    if (count == 0)
        return Fail(error, "fault: a burst loses at least one packet");
    // Find has shown that packet is below m_written, so the subtraction cannot wrap. Of 10
    // packets, 3 from packet 8 are refused.
    if (count > m_written - packet)
        return Fail(error, NoPacket(packet + count - 1));
    // Erases up to the first piece of the packet after the burst, so copies and insertions inside
    // the burst go too, while pieces inserted ahead of its first packet stay. Packets in the burst
    // that were lost earlier do no harm.
    m_pieces.erase(m_pieces.begin() + static_cast<long>(at),
                   m_pieces.begin() + static_cast<long>(FirstAt(packet + count)));
    return true;
}

bool FaultedStream::Double(std::size_t packet, std::string* error) {
    std::size_t at = 0;
    if (!Find(packet, &at, error))
        return false;
    Piece copy = m_pieces[at];
    // Keeps later faults on this number aimed at the original rather than the copy.
    copy.written = false;
    m_pieces.insert(m_pieces.begin() + static_cast<long>(at + 1), copy);
    return true;
}

bool FaultedStream::InsertBytes(std::size_t packet, std::size_t count, std::uint64_t seed,
                                std::string* error) {
    std::size_t at = 0;
    if (!Find(packet, &at, error))
        return false;
    if (count == 0)
        return Fail(error, "fault: no garbage to insert");
    SplitMix64 random(seed);
    std::vector<std::uint8_t> garbage;
    std::uint64_t draw = 0;
    // One draw supplies eight bytes, lowest first, so 10 bytes take two draws.
    for (std::size_t i = 0; i < count; ++i) {
        if (i % 8 == 0)
            draw = random.Next();
        garbage.push_back(static_cast<std::uint8_t>(draw >> (8 * (i % 8))));
    }
    // A prefix of 0 makes the whole run payload to BitErrors, which may therefore flip any byte of
    // it.
    m_pieces.insert(m_pieces.begin() + static_cast<long>(at), Piece{packet, false, 0, garbage});
    return true;
}

bool FaultedStream::InsertNullPacket(std::size_t packet, std::string* error) {
    std::size_t at = 0;
    if (!Find(packet, &at, error))
        return false;
    const std::vector<std::uint8_t> null =
        tsptest::TsPacket().Pid(kNullPid).Payload(std::vector<std::uint8_t>(kPacket - 4, 0xFF)).Bytes();
    m_pieces.insert(m_pieces.begin() + static_cast<long>(at), Inserted(at, packet, null));
    return true;
}

std::uint8_t* FaultedStream::PesStart(std::size_t packet, std::size_t headerBytes, std::string* error) {
    std::size_t at = 0;
    if (!Find(packet, &at, error))
        return nullptr;
    std::uint8_t* b = Packet188(m_pieces[at]);
    const std::size_t payload = b != nullptr && PayloadStart(b) ? PayloadOffset(b) : 0;
    // The size test comes first so that the start code and stream id are read inside the packet.
    if (payload == 0 || payload + kPesFixedHeader > kPacket || b[payload] != 0 || b[payload + 1] != 0 ||
        b[payload + 2] != 1 || !HasOptionalHeader(b[payload + 3])) {
        Fail(error, "fault: packet " + std::to_string(packet) + " does not start a PES header");
        return nullptr;
    }
    // The caller says how much header it will touch. With the payload at 176, the 9 fixed bytes
    // fit, but the 14 that include a PTS do not.
    if (payload + headerBytes > kPacket) {
        Fail(error, "fault: the PES header of packet " + std::to_string(packet) + " runs past it");
        return nullptr;
    }
    return b + payload;
}

bool FaultedStream::CorruptPesHeader(std::size_t packet, std::string* error) {
    std::uint8_t* pes = PesStart(packet, kPesFixedHeader, error);
    if (pes == nullptr)
        return false;
    // This byte tells a reader how many header bytes to skip before the payload, so a wrong value
    // moves the payload start.
    pes[8] = kCorruptPesHeaderDataLength;
    return true;
}

bool FaultedStream::CorruptPts(std::size_t packet, std::string* error) {
    std::uint8_t* pes = PesStart(packet, kPesFixedHeader + kTimeStampSize, error);
    if (pes == nullptr)
        return false;
    const int PTS_DTS_flags = pes[7] >> 6;
    // The upper flag bit means a PTS is present, with or without a DTS, and the declared header
    // length must have room for its five bytes.
    if ((PTS_DTS_flags & 0x2) == 0 || pes[8] < kTimeStampSize)
        return Fail(error, "fault: packet " + std::to_string(packet) + " has no PTS");
    // The value bits of '001x', PTS[32..30], marker, PTS[29..15], marker, PTS[14..0], marker.
    static constexpr std::uint8_t kValueBits[kTimeStampSize] = {0x0E, 0xFF, 0xFE, 0xFF, 0xFE};
    // Inverts all 33 PTS bits but keeps the marker bits, so the field still looks well formed:
    // 90000 becomes 8589844591. A DTS behind it is untouched.
    for (std::size_t i = 0; i < kTimeStampSize; ++i)
        pes[kPesFixedHeader + i] ^= kValueBits[i];
    return true;
}

bool FaultedStream::ChangeProgramMap(std::size_t packet, std::string* error) {
    std::size_t at = 0;
    if (!Find(packet, &at, error))
        return false;
    // Yields the packet only when it begins a section on the program map PID, and null for
    // everything else.
    const auto map = [this](Piece& p) {
        std::uint8_t* b = Packet188(p);
        return b != nullptr && Pid13(b + 1) == tsptest::kHdvPid::ProgramMap && PayloadStart(b) ? b : nullptr;
    };
    const std::size_t from = FirstAt(packet);
    // A map at the packet itself is the one that announces the change.
    const bool atMap = map(m_pieces[at]) != nullptr;
    std::optional<Piece> resent;
    // Ends with the latest map ahead of the packet, because each match replaces the one before. It
    // is copied so that the change can be announced right at the packet instead of at the next
    // regular map.
    for (std::size_t i = 0; i < from && !atMap; ++i) {
        if (map(m_pieces[i]) != nullptr)
            resent = m_pieces[i];
    }
    if (resent) {
        std::uint8_t* b = map(*resent);
        // The map sent again takes the next counter value, and every later one moves up with it.
        NextCounter(b);
        m_pieces.insert(m_pieces.begin() + static_cast<long>(from),
                        Inserted(from, packet, std::vector<std::uint8_t>(b, b + kPacket)));
    }
    bool changed = false;
    // Starts at the inserted map, if there is one, so that it is changed like the rest. Its
    // counter was already advanced, hence the i != from test: after a map with counter 4, the
    // inserted one has 5 and the old 5 becomes 6.
    for (std::size_t i = from; i < m_pieces.size(); ++i) {
        std::uint8_t* b = Packet188(m_pieces[i]);
        if (b != nullptr && Pid13(b + 1) == tsptest::kHdvPid::Audio) {
            SetPid13(b + 1, kMovedAudioPid);
        } else if (map(m_pieces[i]) != nullptr) {
            if (!ChangeMap(b))
                return Fail(error, "fault: the program map at packet " + std::to_string(m_pieces[i].origin) +
                                       " has no audio to move");
            if (resent && i != from)
                NextCounter(b);
            changed = true;
        }
    }
    if (!changed)
        return Fail(error, "fault: no program map to change");
    return true;
}

// Counts bytes of the stream as it now stands, insertions and prefixes included. With a tail of 60
// bytes after a 188-byte packet, cutting 100 removes the tail and leaves 148 bytes. A count beyond
// the total empties the stream.
void FaultedStream::CutEnd(std::size_t count) {
    while (count > 0 && !m_pieces.empty()) {
        std::vector<std::uint8_t>& last = m_pieces.back().bytes;
        if (last.size() > count) {
            last.resize(last.size() - count);
            return;
        }
        count -= last.size();
        m_pieces.pop_back();
    }
}

std::vector<std::uint8_t> FaultedStream::Bytes() const {
    std::vector<std::uint8_t> out;
    for (const Piece& p : m_pieces)
        out.insert(out.end(), p.bytes.begin(), p.bytes.end());
    return out;
}

namespace {

bool Apply(FaultedStream& s, const Fault& f, std::string* error) {
    switch (f.kind) {
    case FaultKind::FlipByte:
        return s.FlipByte(f.packet, f.offset, f.mask, error);
    case FaultKind::DropPacket:
        return s.Drop(f.packet, f.packetCount, error);
    case FaultKind::DoublePacket:
        return s.Double(f.packet, error);
    case FaultKind::CutEnd:
        s.CutEnd(f.byteCount);
        return true;
    case FaultKind::BitErrors:
        return s.BitErrors(f.rate, f.seed, error);
    case FaultKind::InsertBytes:
        return s.InsertBytes(f.packet, f.byteCount, f.seed, error);
    case FaultKind::InsertPacket:
        return s.InsertNullPacket(f.packet, error);
    case FaultKind::CorruptPesHeader:
        return s.CorruptPesHeader(f.packet, error);
    case FaultKind::CorruptPts:
        return s.CorruptPts(f.packet, error);
    case FaultKind::ProgramMapChange:
        return s.ChangeProgramMap(f.packet, error);
    }
    return Fail(error, "fault: unknown kind");
}

} // namespace

// Each fault works on the result of those before it, so their order matters. A failing fault may
// have changed some pieces, but *stream is assigned only after all succeed and so keeps its old
// bytes. An empty list returns before packetSize is used.
bool ApplyFaults(std::vector<std::uint8_t>* stream, std::size_t packetSize, const std::vector<Fault>& faults,
                 std::string* error) {
    if (faults.empty())
        return true;
    FaultedStream s(*stream, packetSize);
    for (const Fault& f : faults) {
        if (!Apply(s, f, error))
            return false;
    }
    *stream = s.Bytes();
    return true;
}

} // namespace hdvmux
