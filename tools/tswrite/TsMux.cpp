/*
 * Assembles a transport stream as a list of finished 188-byte packets and offers helpers that cut
 * or damage the resulting bytes. Packets built here go through Append, which first inserts PAT and
 * PMT when the table interval has run out; RawPacket repeats that step for bytes that are already
 * laid out. Continuity counters are held per PID and shared by the tables and the other packets.
 * Prefixes are not stored with the packets but added in Bytes(), so a prefix setting covers the
 * whole stream whenever it is made.
 */
#include "TsMux.h"

#include <algorithm>
#include <stdexcept>

#include "ByteWriter.h"

namespace tsptest {

namespace {
constexpr std::size_t kPacket = 188;
constexpr std::size_t kPayload = 184;

// One step of a 32-bit xorshift: prefixes that look like noise and repeat with the seed.
std::uint32_t XorShift(std::uint32_t x) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

// Packet indices start at 0. A stream of 376 bytes with packetSize 188 accepts packets 0 and 1 and
// throws for 2; a partial packet at the end does not count.
void RequireWhole(const std::vector<std::uint8_t>& stream, std::size_t packetSize, std::size_t packet) {
    if ((packet + 1) * packetSize > stream.size())
        throw std::out_of_range("TsMux: no such packet");
}
} // namespace

TsMux::TsMux(std::uint16_t programMapPID) : m_programMapPID(programMapPID) {}

// Keeps a copy, so later changes to the caller's section have no effect. Tables already appended
// stay as they were.
TsMux& TsMux::Map(const PmtSection& pmt) {
    m_pmt = pmt;
    return *this;
}

TsMux& TsMux::ProgramMapPID(std::uint16_t pid) {
    m_programMapPID = pid;
    return *this;
}

TsMux& TsMux::Tables() {
    AppendTables();
    return *this;
}

TsMux& TsMux::TablesEvery(std::size_t n) {
    m_tablesEvery = n;
    return *this;
}

// Each table goes into one packet and is not split, so pointer_field and section together must fit
// in 184 bytes or TsPacket::Bytes() throws. The PAT lists program 1, which agrees with the PMT as
// long as its program number is left at the default.
void TsMux::AppendTables() {
    if (!m_pmt)
        throw std::logic_error("TsMux: tables without a program map");
    const std::vector<std::uint8_t> pat = PatSection().PointerField().Program(1, m_programMapPID).Bytes();
    TsPacket patPacket;
    patPacket.Pid(0).PayloadStart().ContinuityCounter(NextCounter(0)).Payload(pat);
    m_packets.push_back(patPacket.Bytes());
    TsPacket pmtPacket;
    pmtPacket.Pid(m_programMapPID)
        .PayloadStart()
        .ContinuityCounter(NextCounter(m_programMapPID))
        .Payload(m_pmt->Bytes());
    m_packets.push_back(pmtPacket.Bytes());
    m_sinceTables = 0;
}

std::uint8_t TsMux::NextCounter(std::uint16_t pid) {
    // The array holds the value the next packet will get. The mask keeps the index within the
    // 0x2000 possible PIDs, and the counter runs from 0 to 15 and then back to 0.
    std::uint8_t& counter = m_counters[pid & 0x1FFF];
    const std::uint8_t value = counter;
    counter = static_cast<std::uint8_t>((counter + 1) & 0x0F);
    return value;
}

void TsMux::Append(TsPacket packet) {
    // The check comes before the packet is stored, so tables appear only once another packet
    // follows. With an interval of 2 the order is two packets, tables, two packets, tables; none
    // precede the first packet unless Tables() is called.
    if (m_tablesEvery != 0 && m_sinceTables >= m_tablesEvery)
        AppendTables();
    m_packets.push_back(packet.Bytes());
    ++m_sinceTables;
}

TsMux& TsMux::Pes(std::uint16_t pid, const std::vector<std::uint8_t>& pes) {
    std::size_t offset = 0;
    // The body runs at least once, so an empty PES still yields one packet with the start flag.
    // 400 bytes are split into 184, 184 and 32, and the last packet gets 152 bytes of adaptation
    // field.
    do {
        const std::size_t n = std::min(kPayload, pes.size() - offset);
        TsPacket packet;
        packet.Pid(pid)
            .PayloadStart(offset == 0)
            .ContinuityCounter(NextCounter(pid))
            .Payload(std::vector<std::uint8_t>(pes.begin() + static_cast<long>(offset),
                                               pes.begin() + static_cast<long>(offset + n)));
        if (n < kPayload)
            packet.StuffInAdaptationField();
        Append(packet);
        offset += n;
    } while (offset < pes.size());
    return *this;
}

// With no payload the stuffing fills the rest of the packet. Header, field length, flag byte and
// private data length take 7 bytes, so at most 181 bytes of pack data fit before Append throws.
TsMux& TsMux::PackPacket(std::uint16_t pid, const HdvPackData& packs) {
    TsPacket packet;
    // Adaptation field only: the counter does not advance (ISO/IEC 13818-1 2.4.3.3).
    packet.Pid(pid)
        .ContinuityCounter(m_counters[pid & 0x1FFF])
        .PrivateData(packs.Bytes())
        .StuffInAdaptationField();
    Append(packet);
    return *this;
}

TsMux& TsMux::Packet(TsPacket packet) {
    // The PID is read back from the rendered header, so the packet must not have a prefix of its
    // own, which would shift these offsets. An oversized packet throws here, before a counter
    // value is used up.
    const std::vector<std::uint8_t> probe = packet.Bytes();
    const std::uint16_t pid = static_cast<std::uint16_t>(((probe[1] & 0x1F) << 8) | probe[2]);
    packet.ContinuityCounter(NextCounter(pid));
    Append(packet);
    return *this;
}

// The PID's running counter is neither read nor advanced, but the packet does count towards the
// table interval.
TsMux& TsMux::RawPacket(const std::vector<std::uint8_t>& bytes188) {
    if (bytes188.size() != kPacket)
        throw std::length_error("TsMux: a raw packet is 188 bytes");
    if (m_tablesEvery != 0 && m_sinceTables >= m_tablesEvery)
        AppendTables();
    m_packets.push_back(bytes188);
    ++m_sinceTables;
    return *this;
}

TsMux& TsMux::Prefix(std::uint32_t prefix) {
    m_prefix = prefix;
    // The fixed and the pseudo-random prefix exclude each other, so setting one clears the other.
    m_prefixSeed.reset();
    return *this;
}

TsMux& TsMux::RandomPrefixes(std::uint32_t seed) {
    // A zero state would make every prefix 0, so seed 0 is replaced by 1.
    m_prefixSeed = seed == 0 ? 1 : seed;
    m_prefix.reset();
    return *this;
}

std::size_t TsMux::PacketSize() const {
    return (m_prefix || m_prefixSeed) ? kPacket + 4 : kPacket;
}

std::uint16_t TsMux::PidOf(std::size_t packet) const {
    const std::vector<std::uint8_t>& p = m_packets.at(packet);
    return static_cast<std::uint16_t>(((p[1] & 0x1F) << 8) | p[2]);
}

std::vector<std::uint8_t> TsMux::Bytes() const {
    ByteWriter w;
    // The state restarts from the seed on each call, so repeated calls give the same bytes. The
    // seed itself is not written; the first prefix is one step after it.
    std::uint32_t state = m_prefixSeed.value_or(0);
    for (const std::vector<std::uint8_t>& packet : m_packets) {
        if (m_prefix) {
            w.BE32(*m_prefix);
        } else if (m_prefixSeed) {
            state = XorShift(state);
            w.BE32(state);
        }
        w.Bytes(packet);
    }
    return w.Take();
}

std::vector<std::vector<std::uint8_t>> CutIntoBuffers(const std::vector<std::uint8_t>& stream,
                                                      std::size_t packetSize, std::size_t k) {
    // A zero step would never advance the loop below. Five 188-byte packets with k = 2 give
    // buffers of 376, 376 and 188 bytes, and an empty stream gives none.
    if (k == 0 || packetSize == 0)
        throw std::invalid_argument("CutIntoBuffers: k and packetSize must not be 0");
    std::vector<std::vector<std::uint8_t>> buffers;
    const std::size_t step = k * packetSize;
    for (std::size_t offset = 0; offset < stream.size(); offset += step) {
        const std::size_t end = std::min(stream.size(), offset + step);
        buffers.emplace_back(stream.begin() + static_cast<long>(offset),
                             stream.begin() + static_cast<long>(end));
    }
    return buffers;
}

std::vector<std::uint8_t> BreakSync(std::vector<std::uint8_t> stream, std::size_t packetSize,
                                    std::size_t packet) {
    RequireWhole(stream, packetSize, packet);
    // The sync byte follows any prefix: for packet 1 of 192-byte packets this is 192 + 4 = 196.
    stream[packet * packetSize + (packetSize - kPacket)] = 0x00;
    return stream;
}

std::vector<std::uint8_t> InsertBytes(std::vector<std::uint8_t> stream, std::size_t offset,
                                      const std::vector<std::uint8_t>& bytes) {
    // An offset equal to the size is allowed and appends.
    if (offset > stream.size())
        throw std::out_of_range("InsertBytes: offset past the end");
    stream.insert(stream.begin() + static_cast<long>(offset), bytes.begin(), bytes.end());
    return stream;
}

std::vector<std::uint8_t> DropPacket(const std::vector<std::uint8_t>& stream, std::size_t packetSize,
                                     std::size_t packet) {
    // The other packets keep their continuity counters; nothing is renumbered to hide the removal.
    RequireWhole(stream, packetSize, packet);
    std::vector<std::uint8_t> out(stream.begin(), stream.begin() + static_cast<long>(packet * packetSize));
    out.insert(out.end(), stream.begin() + static_cast<long>((packet + 1) * packetSize), stream.end());
    return out;
}

std::vector<std::uint8_t> DoublePacket(const std::vector<std::uint8_t>& stream, std::size_t packetSize,
                                       std::size_t packet) {
    RequireWhole(stream, packetSize, packet);
    // The first copy runs through the chosen packet and the second starts at it again, so A B C
    // with packet 1 becomes A B B C.
    std::vector<std::uint8_t> out(stream.begin(),
                                  stream.begin() + static_cast<long>((packet + 1) * packetSize));
    out.insert(out.end(), stream.begin() + static_cast<long>(packet * packetSize), stream.end());
    return out;
}

std::vector<std::uint8_t> CutEnd(std::vector<std::uint8_t> stream, std::size_t count) {
    // The comparison keeps the unsigned subtraction from wrapping; a count beyond the size gives
    // an empty stream.
    stream.resize(count > stream.size() ? 0 : stream.size() - count);
    return stream;
}

} // namespace tsptest
