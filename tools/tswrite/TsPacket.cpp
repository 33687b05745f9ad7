/*
 * Renders single transport packets from stored field values, and the HDV pack data that such a
 * packet can carry as private data. TsPacket's setters only record what was asked for; Bytes()
 * then decides whether an adaptation field is present, derives the control bits, writes the
 * header, field and payload, and pads to full size. Optional members tell a field that was never
 * set from one set to zero, and forced values are written even when they contradict the contents,
 * so malformed packets can be made on purpose.
 */
#include "TsPacket.h"

#include <stdexcept>

#include "ByteWriter.h"

namespace tsptest {

namespace {
constexpr std::size_t kPacketSize = 188;
constexpr std::size_t kHeaderSize = 4;
constexpr std::uint8_t kStuffing = 0xFF;

// 33 bits of base, six reserved 1 bits and 9 bits of extension make 48 bits, so a reference takes
// exactly 6 bytes.
void PutClockReference(ByteWriter& w, const std::array<std::uint64_t, 2>& reference) {
    w.Bits(33, reference[0]).Bits(6, 0x3F).Bits(9, reference[1]);
}

// Puts the tens in the high nibble and the units in the low one, so 59 becomes 0x59. Values must
// lie in 0 to 99 for two decimal digits.
std::uint8_t Bcd(int value) {
    return static_cast<std::uint8_t>(((value / 10) << 4) | (value % 10));
}
} // namespace

TsPacket& TsPacket::SyncByte(std::uint8_t value) {
    m_sync = value;
    return *this;
}
TsPacket& TsPacket::TransportError(bool on) {
    m_error = on;
    return *this;
}
TsPacket& TsPacket::PayloadStart(bool on) {
    m_start = on;
    return *this;
}
TsPacket& TsPacket::Priority(bool on) {
    m_priority = on;
    return *this;
}
TsPacket& TsPacket::Pid(std::uint16_t pid) {
    m_pid = pid;
    return *this;
}
TsPacket& TsPacket::Scrambling(std::uint8_t control) {
    m_scrambling = control;
    return *this;
}
TsPacket& TsPacket::AdaptationFieldControl(std::uint8_t control) {
    m_control = control;
    return *this;
}
TsPacket& TsPacket::ContinuityCounter(std::uint8_t counter) {
    m_counter = counter;
    return *this;
}
TsPacket& TsPacket::Pcr(std::uint64_t base, std::uint16_t extension) {
    m_pcr = {base, extension};
    return *this;
}
TsPacket& TsPacket::Opcr(std::uint64_t base, std::uint16_t extension) {
    m_opcr = {base, extension};
    return *this;
}
TsPacket& TsPacket::SpliceCountdown(std::uint8_t countdown) {
    m_spliceCountdown = countdown;
    return *this;
}
// An empty vector still counts as set: the flag is raised and a length of 0 is written.
TsPacket& TsPacket::PrivateData(const std::vector<std::uint8_t>& data) {
    m_privateData = data;
    return *this;
}
TsPacket& TsPacket::AdaptationFlags(std::uint8_t bits) {
    // Bits add up over several calls and cannot be cleared again.
    m_extraFlags |= bits;
    return *this;
}
TsPacket& TsPacket::EmptyAdaptationField() {
    m_emptyAdaptationField = true;
    return *this;
}
TsPacket& TsPacket::AdaptationFieldLength(std::uint8_t declared) {
    m_declaredLength = declared;
    return *this;
}
TsPacket& TsPacket::StuffInAdaptationField() {
    m_stuffInAdaptationField = true;
    return *this;
}
TsPacket& TsPacket::Payload(const std::vector<std::uint8_t>& bytes) {
    m_payload = bytes;
    return *this;
}
TsPacket& TsPacket::Prefix(std::uint32_t prefix) {
    m_prefix = prefix;
    return *this;
}

bool TsPacket::HasAdaptationField() const {
    // A forced control wins over the contents. With 01, for example, a PCR that was set is left
    // out of the packet.
    if (m_control)
        return (*m_control & 0x2) != 0;
    // Stuffing needs a field only when the payload is shorter than 184 bytes; a full payload
    // leaves no room even for the length byte.
    return m_pcr || m_opcr || m_spliceCountdown || m_privateData || m_extraFlags != 0 ||
           m_emptyAdaptationField || m_declaredLength ||
           (m_stuffInAdaptationField && m_payload.size() < kPacketSize - kHeaderSize);
}

std::vector<std::uint8_t> TsPacket::AdaptationField(std::size_t payloadSize) const {
    const bool hasFlagByte = m_pcr || m_opcr || m_spliceCountdown || m_privateData || m_extraFlags != 0;
    ByteWriter body;
    // The fields must follow in the order of their flags, because a reader finds them only by
    // walking the flag byte. A PCR alone gives a body of 1 + 6 = 7 bytes.
    if (hasFlagByte) {
        std::uint8_t flags = m_extraFlags;
        if (m_pcr)
            flags |= 0x10;
        if (m_opcr)
            flags |= 0x08;
        if (m_spliceCountdown)
            flags |= 0x04;
        if (m_privateData)
            flags |= 0x02;
        body.U8(flags);
        if (m_pcr)
            PutClockReference(body, *m_pcr);
        if (m_opcr)
            PutClockReference(body, *m_opcr);
        if (m_spliceCountdown)
            body.U8(*m_spliceCountdown);
        if (m_privateData)
            body.U8(static_cast<std::uint32_t>(m_privateData->size())).Bytes(*m_privateData);
    }
    if (m_stuffInAdaptationField) {
        // The 1 is the field's own length byte. A 32-byte payload with no other fields gives used
        // = 37 and room = 151: one flag byte and 150 stuffing bytes. With 183 bytes of payload
        // room is 0 and the length byte is 0.
        const std::size_t used = kHeaderSize + 1 + body.Size() + payloadSize;
        // Oversized contents give a room of 0 instead of wrapping below zero; Bytes() then rejects
        // the packet.
        std::size_t room = used < kPacketSize ? kPacketSize - used : 0;
        // With no room the field is its length byte alone; any room starts with the flag byte.
        if (room > 0 && !hasFlagByte) {
            body.U8(0);
            --room;
        }
        body.Fill(kStuffing, room);
    }
    ByteWriter field;
    // A declared length replaces only this byte; the body keeps its real size, so the payload does
    // not move.
    field.U8(m_declaredLength ? *m_declaredLength : static_cast<std::uint32_t>(body.Size()))
        .Bytes(body.Data());
    return field.Take();
}

std::vector<std::uint8_t> TsPacket::Bytes() const {
    const bool adaptation = HasAdaptationField();
    std::uint8_t control = 0;
    // Without a forced value, a packet with neither payload nor adaptation field is marked 01, and
    // its 184 payload bytes are all stuffing.
    if (m_control)
        control = *m_control;
    else
        control =
            static_cast<std::uint8_t>((adaptation ? 0x2 : 0) | (!m_payload.empty() || !adaptation ? 0x1 : 0));

    ByteWriter w;
    if (m_prefix)
        w.BE32(*m_prefix);
    // The fields from here to the counter add up to 32 bits, the 4 header bytes that
    // AdaptationField() allows for.
    w.U8(m_sync)
        .Bit(m_error)
        .Bit(m_start)
        .Bit(m_priority)
        .Bits(13, m_pid)
        .Bits(2, m_scrambling)
        .Bits(2, control)
        .Bits(4, m_counter);
    if (adaptation)
        w.Bytes(AdaptationField(m_payload.size()));
    // The payload is written whatever the control bits say, even if a forced value announces none.
    w.Bytes(m_payload);

    const std::size_t total = kPacketSize + (m_prefix ? 4 : 0);
    // This check must come before the fill, where total - w.Size() would wrap for an oversized
    // packet.
    if (w.Size() > total)
        throw std::length_error("TsPacket: header, adaptation field and payload exceed 188 bytes");
    w.Fill(kStuffing, total - w.Size());
    return w.Take();
}

// Time runs from the smallest unit up after the pack header. 01:02:03 frame 4 with drop frame
// gives 13 44 03 02 01. Frames must stay below 40, or their tens digit would reach the 0x40
// drop-frame bit.
std::array<std::uint8_t, 5> TtcPack(int hours, int minutes, int seconds, int frames, bool dropFrame) {
    return {0x13, static_cast<std::uint8_t>((dropFrame ? 0x40 : 0) | Bcd(frames)), Bcd(seconds), Bcd(minutes),
            Bcd(hours)};
}

HdvPackData& HdvPackData::IdentificationString(std::uint32_t value) {
    m_identification = value;
    return *this;
}
HdvPackData& HdvPackData::PackDataInfo(std::uint8_t value) {
    m_info = value;
    return *this;
}
HdvPackData& HdvPackData::Pack(const std::array<std::uint8_t, 5>& pack) {
    m_packs.insert(m_packs.end(), pack.begin(), pack.end());
    return *this;
}
HdvPackData& HdvPackData::Ttc(int hours, int minutes, int seconds, int frames, bool dropFrame) {
    return Pack(TtcPack(hours, minutes, seconds, frames, dropFrame));
}
// Kept apart from the packs, so these bytes come last even if Pack() or Ttc() is called
// afterwards.
HdvPackData& HdvPackData::Trailing(const std::vector<std::uint8_t>& bytes) {
    m_trailing.insert(m_trailing.end(), bytes.begin(), bytes.end());
    return *this;
}

std::vector<std::uint8_t> HdvPackData::Bytes() const {
    ByteWriter w;
    // A 5-byte head precedes the packs, so one pack without trailing bytes gives 10 bytes in
    // total.
    w.BE32(m_identification).U8(m_info).Bytes(m_packs).Bytes(m_trailing);
    return w.Take();
}

} // namespace tsptest
