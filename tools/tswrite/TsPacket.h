#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace tsptest {

// One transport packet, laid out field by field: header, adaptation field, payload, then 0xFF
// stuffing to 188 bytes (192 with a prefix).
class TsPacket {
public:
    TsPacket& SyncByte(std::uint8_t value);
    TsPacket& TransportError(bool on = true);
    TsPacket& PayloadStart(bool on = true);
    TsPacket& Priority(bool on = true);
    TsPacket& Pid(std::uint16_t pid);
    TsPacket& Scrambling(std::uint8_t control);
    // Without this the control follows what is present: 01 payload only, 10 adaptation field only,
    // 11 both. A forced value also decides whether the adaptation field is written.
    TsPacket& AdaptationFieldControl(std::uint8_t control);
    TsPacket& ContinuityCounter(std::uint8_t counter);

    // Adaptation field contents; each one sets its flag.
    TsPacket& Pcr(std::uint64_t base, std::uint16_t extension = 0);
    TsPacket& Opcr(std::uint64_t base, std::uint16_t extension = 0);
    TsPacket& SpliceCountdown(std::uint8_t countdown);
    TsPacket& PrivateData(const std::vector<std::uint8_t>& data);
    // Raw bits ORed into the flag byte (discontinuity, random access, or a flag without its field).
    TsPacket& AdaptationFlags(std::uint8_t bits);
    // An adaptation field with only its length byte (length 0).
    TsPacket& EmptyAdaptationField();
    // The length byte as given, whatever the field holds.
    TsPacket& AdaptationFieldLength(std::uint8_t declared);
    // Grows the adaptation field with 0xFF bytes so that the payload ends the packet, as a muxer does.
    TsPacket& StuffInAdaptationField();

    TsPacket& Payload(const std::vector<std::uint8_t>& bytes);
    // Makes a 192-byte packet: these 4 bytes, big-endian, then the 188.
    TsPacket& Prefix(std::uint32_t prefix);

    std::vector<std::uint8_t> Bytes() const;

private:
    bool HasAdaptationField() const;
    std::vector<std::uint8_t> AdaptationField(std::size_t payloadSize) const;

    std::uint8_t m_sync = 0x47;
    bool m_error = false;
    bool m_start = false;
    bool m_priority = false;
    std::uint16_t m_pid = 0;
    std::uint8_t m_scrambling = 0;
    std::optional<std::uint8_t> m_control;
    std::uint8_t m_counter = 0;

    std::optional<std::array<std::uint64_t, 2>> m_pcr;
    std::optional<std::array<std::uint64_t, 2>> m_opcr;
    std::optional<std::uint8_t> m_spliceCountdown;
    std::optional<std::vector<std::uint8_t>> m_privateData;
    std::uint8_t m_extraFlags = 0;
    bool m_emptyAdaptationField = false;
    std::optional<std::uint8_t> m_declaredLength;
    bool m_stuffInAdaptationField = false;

    std::vector<std::uint8_t> m_payload;
    std::optional<std::uint32_t> m_prefix;
};

// One 5-byte TTC pack (pack header 0x13) with every field as two BCD digits; unused bits are 0.
std::array<std::uint8_t, 5> TtcPack(int hours, int minutes, int seconds, int frames, bool dropFrame);

// The HDV pack data carried as transport private data on the pack PID.
class HdvPackData {
public:
    HdvPackData& IdentificationString(std::uint32_t value);
    HdvPackData& PackDataInfo(std::uint8_t value);
    HdvPackData& Pack(const std::array<std::uint8_t, 5>& pack);
    HdvPackData& Ttc(int hours, int minutes, int seconds, int frames, bool dropFrame);
    // Bytes after the packs that do not make a whole pack.
    HdvPackData& Trailing(const std::vector<std::uint8_t>& bytes);

    std::vector<std::uint8_t> Bytes() const;

private:
    std::uint32_t m_identification = 0;
    std::uint8_t m_info = 0;
    std::vector<std::uint8_t> m_packs;
    std::vector<std::uint8_t> m_trailing;
};

} // namespace tsptest
