/*
 * Encodes PES packets, optional header included, from values set through chained calls. Most
 * setters store a plain value, while the ESCR, ES rate and extension are turned into bytes as soon
 * as they are set. PesPacket::Bytes writes the start of the packet, then HeaderData and the
 * payload; HeaderData derives its flags from which optional values are present, so flags and
 * fields agree unless PtsDtsFlags overrides them. The extension has the same flags-then-fields
 * form on a smaller scale.
 */
#include "Pes.h"

#include <stdexcept>

#include "ByteWriter.h"

namespace tsptest {

// Splits the stamp into 3, 15 and 15 bits with a marker bit after each, which with the prefix
// makes 40 bits, or five bytes. Bits keeps the low bits of each shifted value, so no masks are
// needed. Prefix 2 with stamp 90000 gives 21 00 05 BF 21.
std::vector<std::uint8_t> EncodeTimeStamp(std::uint8_t prefix, std::uint64_t timeStamp) {
    ByteWriter w;
    w.Bits(4, prefix).Bits(3, timeStamp >> 30).Bit(true);
    w.Bits(15, timeStamp >> 15).Bit(true);
    w.Bits(15, timeStamp).Bit(true);
    return w.Take();
}

PesExtension& PesExtension::PrivateData(const std::vector<std::uint8_t>& sixteenBytes) {
    if (sixteenBytes.size() != 16)
        throw std::logic_error("PesExtension: PES_private_data is 16 bytes");
    m_privateData = sixteenBytes;
    return *this;
}
PesExtension& PesExtension::PackHeader(const std::vector<std::uint8_t>& packHeader) {
    m_packHeader = packHeader;
    return *this;
}
PesExtension& PesExtension::SequenceCounter(std::uint8_t counter, bool mpeg1,
                                            std::uint8_t originalStuffLength) {
    ByteWriter w;
    // The two marker bits and the fields fill exactly 16 bits, so Take finds the writer aligned.
    // Counter 5, mpeg1 false and stuffing length 10 give 0x858A.
    w.Bit(true).Bits(7, counter).Bit(true).Bit(mpeg1).Bits(6, originalStuffLength);
    const std::vector<std::uint8_t> bytes = w.Take();
    m_sequenceCounter = static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]);
    return *this;
}
PesExtension& PesExtension::PStdBuffer(bool scale, std::uint16_t size) {
    // The top two bits are fixed at 01, followed by the scale bit and 13 bits of size: scale set
    // with size 256 gives 0x6100.
    m_pStdBuffer = static_cast<std::uint16_t>(0x4000 | (scale ? 0x2000 : 0) | (size & 0x1FFF));
    return *this;
}
PesExtension& PesExtension::Extension2(const std::vector<std::uint8_t>& data) {
    if (data.size() > 0x7F)
        throw std::logic_error("PesExtension: PES_extension_field_length is 7 bits");
    m_extension2 = data;
    return *this;
}

std::vector<std::uint8_t> PesExtension::Bytes() const {
    ByteWriter w;
    // The flag order must match the order of the fields below, since a reader finds them by these
    // bits. With just the P-STD buffer set, the flags byte is 0x1E.
    w.Bit(m_privateData.has_value())
        .Bit(m_packHeader.has_value())
        .Bit(m_sequenceCounter.has_value())
        .Bit(m_pStdBuffer.has_value())
        .Bits(3, 7)
        .Bit(m_extension2.has_value());
    if (m_privateData)
        w.Bytes(*m_privateData);
    if (m_packHeader)
        w.U8(static_cast<std::uint32_t>(m_packHeader->size())).Bytes(*m_packHeader);
    if (m_sequenceCounter)
        w.BE16(*m_sequenceCounter);
    if (m_pStdBuffer)
        w.BE16(*m_pStdBuffer);
    // The marker bit and the 7-bit length complete one byte, as Bytes requires. Empty data still
    // counts as present and writes 0x80.
    if (m_extension2)
        w.Bit(true).Bits(7, m_extension2->size()).Bytes(*m_extension2);
    return w.Take();
}

PesPacket::PesPacket(std::uint8_t streamId) : m_streamId(streamId) {}

PesPacket& PesPacket::NoOptionalHeader() {
    m_optionalHeader = false;
    return *this;
}
PesPacket& PesPacket::PacketLength(std::uint16_t value) {
    m_packetLength = value;
    return *this;
}
PesPacket& PesPacket::Scrambling(std::uint8_t control) {
    m_scrambling = control;
    return *this;
}
PesPacket& PesPacket::Priority() {
    m_priority = true;
    return *this;
}
PesPacket& PesPacket::DataAlignment() {
    m_dataAlignment = true;
    return *this;
}
PesPacket& PesPacket::Copyright() {
    m_copyright = true;
    return *this;
}
PesPacket& PesPacket::Original() {
    m_original = true;
    return *this;
}
PesPacket& PesPacket::Pts(std::uint64_t pts) {
    m_pts = pts;
    return *this;
}
PesPacket& PesPacket::Dts(std::uint64_t dts) {
    m_dts = dts;
    return *this;
}
PesPacket& PesPacket::PtsDtsFlags(std::uint8_t flags) {
    m_ptsDtsFlags = flags;
    return *this;
}
PesPacket& PesPacket::Escr(std::uint64_t base, std::uint16_t extension) {
    ByteWriter w;
    // These bits and the nine extension bits with their marker add up to 48, so the ESCR takes six
    // bytes.
    w.Bits(2, 3).Bits(3, base >> 30).Bit(true).Bits(15, base >> 15).Bit(true).Bits(15, base).Bit(true);
    w.Bits(9, extension).Bit(true);
    m_escr = w.Take();
    return *this;
}
PesPacket& PesPacket::EsRate(std::uint32_t rate) {
    ByteWriter w;
    w.Bit(true).Bits(22, rate).Bit(true);
    m_esRate = w.Take();
    return *this;
}
PesPacket& PesPacket::TrickMode(std::uint8_t controlAndFields) {
    m_trickMode = controlAndFields;
    return *this;
}
PesPacket& PesPacket::AdditionalCopyInfo(std::uint8_t info) {
    m_additionalCopyInfo = info;
    return *this;
}
PesPacket& PesPacket::PreviousCrc(std::uint16_t crc) {
    m_previousCrc = crc;
    return *this;
}
PesPacket& PesPacket::Extension(const PesExtension& extension) {
    // Encodes the extension now, so later changes to the passed object do not reach this packet.
    // One with no fields set still yields its flags byte.
    m_extension = extension.Bytes();
    return *this;
}
PesPacket& PesPacket::Stuffing(int count) {
    m_stuffing = count;
    return *this;
}
PesPacket& PesPacket::HeaderDataLength(std::uint8_t value) {
    m_headerDataLength = value;
    return *this;
}
PesPacket& PesPacket::Payload(const std::vector<std::uint8_t>& payload) {
    m_payload = payload;
    return *this;
}

std::vector<std::uint8_t> PesPacket::HeaderData() const {
    // The fields are built in a writer of their own because the length byte comes before them and
    // needs their total size.
    ByteWriter fields;
    // A DTS changes the prefix of the PTS from 2 to 3, so both values must be known before the
    // first stamp is encoded.
    if (m_pts)
        fields.Bytes(EncodeTimeStamp(m_dts ? 0x3 : 0x2, *m_pts));
    if (m_dts)
        fields.Bytes(EncodeTimeStamp(0x1, *m_dts));
    if (m_escr)
        fields.Bytes(*m_escr);
    if (m_esRate)
        fields.Bytes(*m_esRate);
    if (m_trickMode)
        fields.U8(*m_trickMode);
    if (m_additionalCopyInfo)
        fields.Bit(true).Bits(7, *m_additionalCopyInfo);
    if (m_previousCrc)
        fields.BE16(*m_previousCrc);
    if (m_extension)
        fields.Bytes(*m_extension);
    // Stuffing goes in with the fields so that the header length covers it.
    fields.Fill(0xFF, static_cast<std::size_t>(m_stuffing));

    // An override changes these two bits alone; the stamps written above still depend on Pts and
    // Dts.
    const std::uint8_t ptsDtsFlags = m_ptsDtsFlags.value_or(m_dts ? 0x3 : (m_pts ? 0x2 : 0x0));
    ByteWriter w;
    w.Bits(2, 2).Bits(2, m_scrambling).Bit(m_priority).Bit(m_dataAlignment).Bit(m_copyright).Bit(m_original);
    w.Bits(2, ptsDtsFlags)
        .Bit(m_escr.has_value())
        .Bit(m_esRate.has_value())
        .Bit(m_trickMode.has_value())
        .Bit(m_additionalCopyInfo.has_value())
        .Bit(m_previousCrc.has_value())
        .Bit(m_extension.has_value());
    // A PTS with two stuffing bytes gives length 7, and PTS plus DTS without stuffing gives 10.
    // The two flag bytes and the length byte itself are not counted.
    w.U8(m_headerDataLength.value_or(static_cast<std::uint8_t>(fields.Size())));
    w.Bytes(fields.Data());
    return w.Take();
}

std::vector<std::uint8_t> PesPacket::Bytes() const {
    ByteWriter w;
    // The packet length is written as set, zero by default, and is not worked out from the header
    // or payload.
    w.BE24(0x000001).U8(m_streamId).BE16(m_packetLength);
    // Without the optional header, whatever was set for it is left out and the payload follows the
    // length directly.
    if (m_optionalHeader)
        w.Bytes(HeaderData());
    w.Bytes(m_payload);
    return w.Take();
}

} // namespace tsptest
