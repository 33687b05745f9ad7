/*
 * Turns the fixed-size little-endian index records into structs field by field, so neither struct
 * padding nor the machine's byte order matters. The Decode functions take their multi-byte fields
 * through ReadLittleEndian; frame index entries can also be written back with Encode. No length is
 * passed, so the caller must provide kSize bytes, as DecodeRecords does by refusing a partial
 * record.
 */
#include "IndexRecords.h"

namespace tsphost {

// Starts at the last byte, the most significant: 34 12 with count 2 gives 0x12, then 0x1234. A
// count of 0 gives 0; above 8, the highest bytes would be shifted out.
std::uint64_t ReadLittleEndian(const std::uint8_t* bytes, int count) {
    std::uint64_t value = 0;
    for (int i = count - 1; i >= 0; --i)
        value = (value << 8) | bytes[i];
    return value;
}

FrameIndexEntry FrameIndexEntry::Decode(const std::uint8_t* bytes) {
    FrameIndexEntry e{};
    // The offsets are signed, so a byte of 0xFF becomes -1.
    e.temporalOffset = static_cast<std::int8_t>(bytes[kFrameIndexEntry::TemporalOffset]);
    e.keyFrameOffset = static_cast<std::int8_t>(bytes[kFrameIndexEntry::KeyFrameOffset]);
    e.flags = bytes[kFrameIndexEntry::Flags];
    for (std::size_t i = 0; i < e.reserved.size(); ++i)
        e.reserved[i] = bytes[kFrameIndexEntry::Reserved + i];
    e.streamOffset = ReadLittleEndian(bytes + kFrameIndexEntry::StreamOffset, 8);
    return e;
}

FrameIndexEntry FrameIndexEntry::Mpeg2StreamEnd(std::uint64_t videoSize) {
    FrameIndexEntry e{};
    e.flags = kFrameIndexEntry::RandomAccess;
    e.streamOffset = videoSize;
    return e;
}

void FrameIndexEntry::Encode(std::uint8_t* bytes) const {
    bytes[kFrameIndexEntry::TemporalOffset] = static_cast<std::uint8_t>(temporalOffset);
    bytes[kFrameIndexEntry::KeyFrameOffset] = static_cast<std::uint8_t>(keyFrameOffset);
    bytes[kFrameIndexEntry::Flags] = flags;
    // Reserved bytes are carried through unchanged, so decoding and encoding again gives the same
    // 16 bytes.
    for (std::size_t i = 0; i < reserved.size(); ++i)
        bytes[kFrameIndexEntry::Reserved + i] = reserved[i];
    for (std::size_t i = 0; i < 8; ++i)
        bytes[kFrameIndexEntry::StreamOffset + i] = static_cast<std::uint8_t>(streamOffset >> (8 * i));
}

// The mask leaves two bits, so each result has an enumerator: flags 0xA0 give 0x20, then 2, which
// is P.
IndexPictureType FrameIndexEntry::PictureType() const {
    return static_cast<IndexPictureType>((flags & kFrameIndexEntry::PictureTypeMask) >>
                                         kFrameIndexEntry::PictureTypeShift);
}

// Flags are compared whole: 0xC0, with the sequence header bit too, does not match. The stream
// offset is not looked at.
bool FrameIndexEntry::IsMpeg2StreamEnd() const {
    return temporalOffset == 0 && keyFrameOffset == 0 && flags == kFrameIndexEntry::RandomAccess;
}

GOPMetadata GOPMetadata::Decode(const std::uint8_t* bytes) {
    GOPMetadata m{};
    m.head = ReadLittleEndian(bytes + kGOPMetadata::Head, 8);
    m.framesBefore = static_cast<std::uint32_t>(ReadLittleEndian(bytes + kGOPMetadata::FramesBefore, 4));
    return m;
}

AudioIndexEntry AudioIndexEntry::Decode(const std::uint8_t* bytes) {
    AudioIndexEntry e{};
    e.pts = ReadLittleEndian(bytes + kAudioIndexEntry::Pts, 8);
    e.info = static_cast<std::uint32_t>(ReadLittleEndian(bytes + kAudioIndexEntry::Info, 4));
    // Four bytes fit the unsigned type without loss; the second cast then makes 0xFFFFFFFF -1.
    e.packetOffset = static_cast<std::int32_t>(
        static_cast<std::uint32_t>(ReadLittleEndian(bytes + kAudioIndexEntry::PacketOffset, 4)));
    return e;
}

SequenceIndexRecord SequenceIndexRecord::Decode(const std::uint8_t* bytes) {
    SequenceIndexRecord r{};
    r.pts = ReadLittleEndian(bytes + kSequenceIndexRecord::Pts, 8);
    r.packetNumber =
        static_cast<std::uint32_t>(ReadLittleEndian(bytes + kSequenceIndexRecord::PacketNumber, 4));
    return r;
}

} // namespace tsphost
