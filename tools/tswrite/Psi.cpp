/*
 * Builds PAT and PMT sections, and the descriptors a PMT can carry, as byte vectors. The setters
 * only store values and return the object for chaining. Nothing is laid out until Bytes(), which
 * works out the natural section_length, writes the shared header and the entries, and hands the
 * writer to Finish for the CRC and the optional pointer_field. Bytes() changes no member, so a
 * section can be rendered, extended and rendered again.
 */
#include "Psi.h"

#include <stdexcept>

#include "ByteWriter.h"

namespace tsptest {

// Works most significant bit first: a byte enters at the top of the register and eight shifts push
// it through, with the polynomial xored in when the bit shifted out was 1. With size 0 the result
// is the initial 0xFFFFFFFF.
std::uint32_t Crc32Mpeg2(const std::uint8_t* data, std::size_t size) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= static_cast<std::uint32_t>(data[i]) << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

std::vector<std::uint8_t> Descriptor(std::uint8_t tag, const std::vector<std::uint8_t>& payload) {
    // descriptor_length is a single byte, so a longer payload could not be stated. An empty
    // payload is accepted and gives the tag followed by 0.
    if (payload.size() > 0xFF)
        throw std::logic_error("Descriptor: payload longer than 255 bytes");
    ByteWriter w;
    w.U8(tag).U8(static_cast<std::uint32_t>(payload.size())).Bytes(payload);
    return w.Take();
}

std::vector<std::uint8_t> SonyRegistrationDescriptor(std::uint8_t shuttlingByte,
                                                     std::uint32_t formatIdentifier) {
    ByteWriter payload;
    // 4 + 1 + 1 + 1 + 4 bytes make up the length of 11 and put shuttlingByte at index 6; tag and
    // length bring the result to 13 bytes.
    payload.BE32(formatIdentifier).U8(0).U8(0).U8(shuttlingByte).Fill(0, 4);
    return Descriptor(0x05, payload.Take());
}

namespace {

// table_id, section_syntax_indicator '1', '0', reserved '11', section_length, the 16-bit table extension,
// reserved '11', version_number, current_next_indicator '1', section_number 0, last_section_number 0.
void PutLongSectionHeader(ByteWriter& w, std::uint8_t tableId, std::uint16_t sectionLength,
                          std::uint16_t extension, std::uint8_t version) {
    w.U8(tableId);
    // These four fields fill 16 bits, so the extension starts on a byte boundary.
    w.Bits(1, 1).Bits(1, 0).Bits(2, 3).Bits(12, sectionLength);
    w.BE16(extension);
    w.Bits(2, 3).Bits(5, version).Bits(1, 1);
    w.U8(0).U8(0);
}

// pointer_field (if any) and the section with the CRC_32 over everything from table_id on.
std::vector<std::uint8_t> Finish(const std::optional<std::uint8_t>& pointerField, ByteWriter& section) {
    const std::vector<std::uint8_t>& body = section.Data();
    // The checksum is computed before BE32 appends it, so it does not cover itself. A forced
    // section_length is already among these bytes, so the CRC still matches the section as
    // written.
    section.BE32(Crc32Mpeg2(body.data(), body.size()));
    ByteWriter out;
    // A pointer_field of 3 gives 03 FF FF FF before table_id, and 0 gives a single 00. These bytes
    // stay outside the CRC.
    if (pointerField)
        out.U8(*pointerField).Fill(0xFF, *pointerField);
    out.Bytes(section.Data());
    return out.Take();
}

} // namespace

PatSection& PatSection::PointerField(std::uint8_t value) {
    m_pointerField = value;
    return *this;
}
PatSection& PatSection::TableId(std::uint8_t value) {
    m_tableId = value;
    return *this;
}
PatSection& PatSection::TransportStreamId(std::uint16_t value) {
    m_transportStreamId = value;
    return *this;
}
PatSection& PatSection::Version(std::uint8_t value) {
    m_version = value;
    return *this;
}
PatSection& PatSection::Program(std::uint16_t programNumber, std::uint16_t pid) {
    m_entries.push_back({programNumber, pid});
    return *this;
}
PatSection& PatSection::SectionLength(std::uint16_t value) {
    m_sectionLength = value;
    return *this;
}

std::vector<std::uint8_t> PatSection::Bytes() const {
    // 5 header bytes after section_length, the entries and the CRC_32.
    const std::size_t natural = 5 + 4 * m_entries.size() + 4;
    ByteWriter w;
    // One program gives 5 + 4 + 4 = 13, for a section of 16 bytes, because table_id and the two
    // bytes holding section_length are not counted. A forced value replaces the number only; the
    // entries are still written in full.
    PutLongSectionHeader(w, m_tableId, m_sectionLength.value_or(static_cast<std::uint16_t>(natural)),
                         m_transportStreamId, m_version);
    for (const Entry& e : m_entries)
        w.BE16(e.programNumber).Bits(3, 7).Bits(13, e.pid);
    return Finish(m_pointerField, w);
}

PmtSection& PmtSection::PointerField(std::uint8_t value) {
    m_pointerField = value;
    return *this;
}
PmtSection& PmtSection::TableId(std::uint8_t value) {
    m_tableId = value;
    return *this;
}
PmtSection& PmtSection::ProgramNumber(std::uint16_t value) {
    m_programNumber = value;
    return *this;
}
PmtSection& PmtSection::Version(std::uint8_t value) {
    m_version = value;
    return *this;
}
PmtSection& PmtSection::PcrPid(std::uint16_t value) {
    m_pcrPid = value;
    return *this;
}
// Repeated calls join their descriptors in call order into one run of bytes.
PmtSection& PmtSection::ProgramInfo(const std::vector<std::uint8_t>& descriptor) {
    m_programInfo.insert(m_programInfo.end(), descriptor.begin(), descriptor.end());
    return *this;
}
PmtSection& PmtSection::Stream(std::uint8_t streamType, std::uint16_t pid,
                               const std::vector<std::uint8_t>& esInfo) {
    m_entries.push_back({streamType, pid, esInfo});
    return *this;
}
PmtSection& PmtSection::SectionLength(std::uint16_t value) {
    m_sectionLength = value;
    return *this;
}
PmtSection& PmtSection::ProgramInfoLength(std::uint16_t value) {
    m_programInfoLength = value;
    return *this;
}

std::vector<std::uint8_t> PmtSection::Bytes() const {
    // A stream entry has 5 fixed bytes: stream_type, two for the PID and two for the ES info
    // length. A single stream without ES info gives a section_length of 9 + 0 + 5 + 4 = 18.
    std::size_t streams = 0;
    for (const Entry& e : m_entries)
        streams += 5 + e.esInfo.size();
    // 9 header bytes after section_length, program info, the stream loop and the CRC_32.
    const std::size_t natural = 9 + m_programInfo.size() + streams + 4;
    ByteWriter w;
    PutLongSectionHeader(w, m_tableId, m_sectionLength.value_or(static_cast<std::uint16_t>(natural)),
                         m_programNumber, m_version);
    w.Bits(3, 7).Bits(13, m_pcrPid);
    // A forced program info length changes this field alone; the descriptors that follow and the
    // natural section_length still use the real size.
    w.Bits(4, 0xF).Bits(12, m_programInfoLength.value_or(static_cast<std::uint16_t>(m_programInfo.size())));
    w.Bytes(m_programInfo);
    for (const Entry& e : m_entries) {
        w.U8(e.streamType).Bits(3, 7).Bits(13, e.pid);
        w.Bits(4, 0xF).Bits(12, e.esInfo.size()).Bytes(e.esInfo);
    }
    return Finish(m_pointerField, w);
}

} // namespace tsptest
