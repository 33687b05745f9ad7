#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "Psi.h"
#include "TsPacket.h"

namespace tsptest {

// The PIDs of an HDV program as the builders below lay it out.
namespace kHdvPid {
constexpr std::uint16_t ProgramMap = 0x100;
constexpr std::uint16_t Video = 0x810;
constexpr std::uint16_t VAUX = 0x811;
constexpr std::uint16_t Pack = 0x812;
constexpr std::uint16_t Audio = 0x814;
constexpr std::uint16_t AAUX = 0x815;
} // namespace kHdvPid

// Lays out a transport stream packet by packet: PAT and PMT, PES packets split over as many packets
// as they need, pack-PID packets and any packet as given. Continuity counters run per PID.
class TsMux {
public:
    explicit TsMux(std::uint16_t programMapPID = kHdvPid::ProgramMap);

    // The section sent on the program map PID; it must carry its pointer_field.
    TsMux& Map(const PmtSection& pmt);
    TsMux& ProgramMapPID(std::uint16_t pid);
    // PAT and PMT once now.
    TsMux& Tables();
    // PAT and PMT again whenever n packets followed the last ones (0: never by itself).
    TsMux& TablesEvery(std::size_t n);

    // The first packet has payload_unit_start_indicator; the last is filled by adaptation-field
    // stuffing, as a muxer does.
    TsMux& Pes(std::uint16_t pid, const std::vector<std::uint8_t>& pes);
    // A packet without payload whose adaptation field carries the HDV pack data.
    TsMux& PackPacket(std::uint16_t pid, const HdvPackData& packs);
    // As given, but with the PID's next continuity counter.
    TsMux& Packet(TsPacket packet);
    // As given, counter included.
    TsMux& RawPacket(const std::vector<std::uint8_t>& bytes188);

    // 192-byte packets: each 188 preceded by this 4-byte prefix.
    TsMux& Prefix(std::uint32_t prefix);
    // 192-byte packets with pseudo-random prefixes from seed.
    TsMux& RandomPrefixes(std::uint32_t seed);

    std::size_t PacketSize() const;
    std::size_t PacketCount() const { return m_packets.size(); }
    std::uint16_t PidOf(std::size_t packet) const;
    std::vector<std::uint8_t> Bytes() const;

private:
    void Append(TsPacket packet);
    void AppendTables();
    std::uint8_t NextCounter(std::uint16_t pid);

    std::uint16_t m_programMapPID;
    std::optional<PmtSection> m_pmt;
    std::size_t m_tablesEvery = 0;
    std::size_t m_sinceTables = 0;
    std::uint8_t m_counters[0x2000] = {};
    std::vector<std::vector<std::uint8_t>> m_packets;
    std::optional<std::uint32_t> m_prefix;
    std::optional<std::uint32_t> m_prefixSeed;
};

// The stream cut into buffers of k packets; the last one holds what is left.
std::vector<std::vector<std::uint8_t>> CutIntoBuffers(const std::vector<std::uint8_t>& stream,
                                                      std::size_t packetSize, std::size_t k);

// Faults, each on a copy. Packet indices count whole packets of packetSize; a prefix stays in front.
std::vector<std::uint8_t> BreakSync(std::vector<std::uint8_t> stream, std::size_t packetSize,
                                    std::size_t packet);
std::vector<std::uint8_t> InsertBytes(std::vector<std::uint8_t> stream, std::size_t offset,
                                      const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> DropPacket(const std::vector<std::uint8_t>& stream, std::size_t packetSize,
                                     std::size_t packet);
std::vector<std::uint8_t> DoublePacket(const std::vector<std::uint8_t>& stream, std::size_t packetSize,
                                       std::size_t packet);
// The stream without its last count bytes.
std::vector<std::uint8_t> CutEnd(std::vector<std::uint8_t> stream, std::size_t count);

} // namespace tsptest
