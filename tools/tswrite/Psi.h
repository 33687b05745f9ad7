#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace tsptest {

// MPEG-2 CRC_32: polynomial 0x04C11DB7, initial value 0xFFFFFFFF, no reflection, no final xor.
std::uint32_t Crc32Mpeg2(const std::uint8_t* data, std::size_t size);

// descriptor_tag, descriptor_length, payload.
std::vector<std::uint8_t> Descriptor(std::uint8_t tag, const std::vector<std::uint8_t>& payload);

// registration_descriptor of length 11 whose seventh payload byte carries the shuttling state.
std::vector<std::uint8_t> SonyRegistrationDescriptor(std::uint8_t shuttlingByte,
                                                     std::uint32_t formatIdentifier = 0x534F4E59);

// A program association section, optionally preceded by pointer_field, ending with its CRC_32.
class PatSection {
public:
    PatSection& PointerField(std::uint8_t value = 0);
    PatSection& TableId(std::uint8_t value);
    PatSection& TransportStreamId(std::uint16_t value);
    PatSection& Version(std::uint8_t value);
    PatSection& Program(std::uint16_t programNumber, std::uint16_t pid);
    // Writes this section_length in place of the one the entries give.
    PatSection& SectionLength(std::uint16_t value);

    std::vector<std::uint8_t> Bytes() const;

private:
    struct Entry {
        std::uint16_t programNumber;
        std::uint16_t pid;
    };
    std::optional<std::uint8_t> m_pointerField;
    std::uint8_t m_tableId = 0x00;
    std::uint16_t m_transportStreamId = 1;
    std::uint8_t m_version = 0;
    std::vector<Entry> m_entries;
    std::optional<std::uint16_t> m_sectionLength;
};

// A program map section, optionally preceded by pointer_field, ending with its CRC_32.
class PmtSection {
public:
    PmtSection& PointerField(std::uint8_t value = 0);
    PmtSection& TableId(std::uint8_t value);
    PmtSection& ProgramNumber(std::uint16_t value);
    PmtSection& Version(std::uint8_t value);
    PmtSection& PcrPid(std::uint16_t value);
    // Appends one program info descriptor (tag, length and payload bytes).
    PmtSection& ProgramInfo(const std::vector<std::uint8_t>& descriptor);
    PmtSection& Stream(std::uint8_t streamType, std::uint16_t pid,
                       const std::vector<std::uint8_t>& esInfo = std::vector<std::uint8_t>());
    // Write these lengths in place of the ones the contents give.
    PmtSection& SectionLength(std::uint16_t value);
    PmtSection& ProgramInfoLength(std::uint16_t value);

    std::vector<std::uint8_t> Bytes() const;

private:
    struct Entry {
        std::uint8_t streamType;
        std::uint16_t pid;
        std::vector<std::uint8_t> esInfo;
    };
    std::optional<std::uint8_t> m_pointerField;
    std::uint8_t m_tableId = 0x02;
    std::uint16_t m_programNumber = 1;
    std::uint8_t m_version = 0;
    std::uint16_t m_pcrPid = 0x1FFF;
    std::vector<std::uint8_t> m_programInfo;
    std::vector<Entry> m_entries;
    std::optional<std::uint16_t> m_sectionLength;
    std::optional<std::uint16_t> m_programInfoLength;
};

} // namespace tsptest
