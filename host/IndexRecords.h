#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace tsphost {

// The binary records an ingest writes into FIFOs 3 to 6, little-endian, each read field by field.

namespace kFrameIndexEntry {
constexpr std::size_t TemporalOffset = 0;
constexpr std::size_t KeyFrameOffset = 1;
constexpr std::size_t Flags = 2;
constexpr std::size_t Reserved = 3;
constexpr std::size_t ReservedBytes = 5;
constexpr std::size_t StreamOffset = 8;
constexpr std::size_t Size = 16;
static_assert(Reserved + ReservedBytes == StreamOffset && StreamOffset + 8 == Size);

// Bits of the flags byte.
constexpr std::uint8_t RandomAccess = 0x80;
constexpr std::uint8_t SequenceHeader = 0x40;
constexpr std::uint8_t PictureTypeMask = 0x30;
constexpr int PictureTypeShift = 4;
} // namespace kFrameIndexEntry

namespace kGOPMetadata {
constexpr std::size_t Head = 0; // not written by the module
constexpr std::size_t FramesBefore = 8;
constexpr std::size_t Size = 12;
static_assert(Head + 8 == FramesBefore && FramesBefore + 4 == Size);
} // namespace kGOPMetadata

namespace kAudioIndexEntry {
constexpr std::size_t Pts = 0;
constexpr std::size_t Info = 8;
constexpr std::size_t PacketOffset = 12;
constexpr std::size_t Size = 16;
static_assert(Pts + 8 == Info && Info + 4 == PacketOffset && PacketOffset + 4 == Size);
} // namespace kAudioIndexEntry

namespace kSequenceIndexRecord {
constexpr std::size_t Pts = 0;
constexpr std::size_t PacketNumber = 8;
constexpr std::size_t Size = 12;
static_assert(Pts + 8 == PacketNumber && PacketNumber + 4 == Size);
} // namespace kSequenceIndexRecord

// Picture type of a frame index entry, as bits 5-4 of its flags give it.
enum class IndexPictureType : std::uint8_t { I = 0, Unused = 1, P = 2, B = 3 };

// One field of one picture in the frame index (FIFO 3).
struct FrameIndexEntry {
    static constexpr std::size_t kSize = kFrameIndexEntry::Size;

    std::int8_t temporalOffset;
    std::int8_t keyFrameOffset;
    std::uint8_t flags;
    std::array<std::uint8_t, kFrameIndexEntry::ReservedBytes> reserved;
    std::uint64_t streamOffset;

    static FrameIndexEntry Decode(const std::uint8_t* bytes);
    // The entry an MPEG-2 stream's index closes with, after the last picture of size bytes of video.
    static FrameIndexEntry Mpeg2StreamEnd(std::uint64_t videoSize);
    void Encode(std::uint8_t* bytes) const;

    bool RandomAccess() const { return (flags & kFrameIndexEntry::RandomAccess) != 0; }
    bool SequenceHeader() const { return (flags & kFrameIndexEntry::SequenceHeader) != 0; }
    IndexPictureType PictureType() const;
    // The entry an MPEG-2 stream closes with: random access alone, no picture behind it.
    bool IsMpeg2StreamEnd() const;
};

// One GOP's metadata record (FIFO 4).
struct GOPMetadata {
    static constexpr std::size_t kSize = kGOPMetadata::Size;

    std::uint64_t head; // whatever the FIFO's memory held
    std::uint32_t framesBefore;

    static GOPMetadata Decode(const std::uint8_t* bytes);
};

// One PES packet of pass-through audio (FIFO 5).
struct AudioIndexEntry {
    static constexpr std::size_t kSize = kAudioIndexEntry::Size;

    std::uint64_t pts;
    std::uint32_t info;
    std::int32_t packetOffset;

    static AudioIndexEntry Decode(const std::uint8_t* bytes);
};

// One sequence parameter set of the INX component (FIFO 6).
struct SequenceIndexRecord {
    static constexpr std::size_t kSize = kSequenceIndexRecord::Size;

    std::uint64_t pts;
    std::uint32_t packetNumber;

    static SequenceIndexRecord Decode(const std::uint8_t* bytes);
};

std::uint64_t ReadLittleEndian(const std::uint8_t* bytes, int count);

// Every record of a buffer; nothing when the buffer does not hold whole records.
template <class Record>
std::optional<std::vector<Record>> DecodeRecords(const std::uint8_t* bytes, std::size_t size) {
    if (size % Record::kSize != 0)
        return std::nullopt;
    std::vector<Record> records;
    records.reserve(size / Record::kSize);
    for (std::size_t at = 0; at < size; at += Record::kSize)
        records.push_back(Record::Decode(bytes + at));
    return records;
}

template <class Record>
std::optional<std::vector<Record>> DecodeRecords(const std::vector<std::uint8_t>& bytes) {
    return DecodeRecords<Record>(bytes.data(), bytes.size());
}

} // namespace tsphost
