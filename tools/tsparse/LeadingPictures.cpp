#include "LeadingPictures.h"

#include <algorithm>

#include "GopLedger.h"

namespace tsparse {

namespace {

constexpr std::uint8_t kCodingTypeI = 1, kCodingTypeB = 3;
constexpr std::uint8_t kGroupStartCode = 0xB8;
constexpr std::uint8_t kClosedGOPBit = 0x40; // in the header's fourth byte, after the time code

} // namespace

std::optional<LeadingCut> FindLeadingPictures(const std::uint8_t* unit, std::size_t size) {
    const auto header = GOPHeaderOfUnit(unit, size);
    if (!header || header->closedGOP)
        return std::nullopt;
    const std::vector<CodedPicture> pictures = CodedPicturesOfUnit(unit, size);
    if (pictures.empty() || pictures[0].codingType != kCodingTypeI)
        return std::nullopt;
    // Counts from the picture after the I. For the types I B B P B B it stops at 3, so the cut
    // runs from picture 1 up to picture 3 and holds 2 pictures.
    std::size_t after = 1;
    while (after < pictures.size() && pictures[after].codingType == kCodingTypeB)
        ++after;
    if (after == 1)
        return std::nullopt;
    LeadingCut cut;
    cut.from = pictures[1].offset;
    cut.bytes = (after < pictures.size() ? pictures[after].offset : size) - cut.from;
    cut.pictures = static_cast<std::int32_t>(after - 1);
    return cut;
}

void CloseCutGOP(std::uint8_t* unit, std::size_t size, std::int32_t firstShown,
                 const std::optional<tsphost::Timecode>& iTimecode) {
    const std::vector<CodedPicture> pictures = CodedPicturesOfUnit(unit, size);
    // A header is looked for only ahead of the first picture, so no picture data is changed.
    const std::size_t end = pictures.empty() ? size : pictures[0].offset;
    for (std::size_t i = 0; i + 8 <= end; ++i) {
        if (unit[i] != 0 || unit[i + 1] != 0 || unit[i + 2] != 1 || unit[i + 3] != kGroupStartCode)
            continue;
        std::uint8_t* h = unit + i + 4;
        if (iTimecode) {
            // drop_frame_flag, hours, minutes, marker_bit, seconds, pictures: 25 bits.
            const tsphost::Timecode& t = *iTimecode;
            const std::uint32_t v = (std::uint32_t{t.dropFrame} << 24) | (std::uint32_t(t.hours) << 19) |
                                    (std::uint32_t(t.minutes) << 13) | (1u << 12) |
                                    (std::uint32_t(t.seconds) << 6) | std::uint32_t(t.frames);
            // The 25 bits fill three bytes and the top bit of the fourth, whose other seven bits
            // are kept. For 10:20:30:12 without drop frame v is 0x52978C, which gives the bytes 29
            // 4B C6 in hex and a top bit of 0.
            h[0] = static_cast<std::uint8_t>(v >> 17);
            h[1] = static_cast<std::uint8_t>(v >> 9);
            h[2] = static_cast<std::uint8_t>(v >> 1);
            h[3] = static_cast<std::uint8_t>(((v & 1) << 7) | (h[3] & 0x7F));
        }
        h[3] |= kClosedGOPBit;
        break;
    }
    for (const CodedPicture& p : pictures) {
        // With firstShown 2, the references 2, 5, 3, 4 become 0, 3, 1, 2. A lower one is held at
        // 0, as a negative value would spoil the 10-bit field.
        const std::int32_t tr = std::max(p.temporalReference - firstShown, 0);
        unit[p.offset + 4] = static_cast<std::uint8_t>(tr >> 2);
        // The low six bits hold the coding type and must survive.
        unit[p.offset + 5] = static_cast<std::uint8_t>((unit[p.offset + 5] & 0x3F) | ((tr & 0x3) << 6));
    }
}

std::vector<tsphost::FrameIndexEntry>
WithoutLeadingEntries(const std::vector<tsphost::FrameIndexEntry>& entries, std::uint64_t unitStart,
                      const LeadingCut& cut) {
    // The range is half open: the entry at to belongs to the first picture kept after the cut.
    const std::uint64_t from = unitStart + cut.from, to = from + cut.bytes;
    // Each dropped picture brought the later ones' distance to the I picture 2 further.
    const int nearer = 2 * cut.pictures;
    std::vector<tsphost::FrameIndexEntry> kept;
    std::optional<std::uint64_t> firstI;
    bool nearerI = true;
    for (tsphost::FrameIndexEntry e : entries) {
        if (e.streamOffset >= from && e.streamOffset < to)
            continue;
        const bool isI = e.PictureType() == tsphost::IndexPictureType::I;
        if (isI && (!firstI || *firstI == e.streamOffset)) {
            // Both entries of the first I picture, which is now shown first.
            firstI = e.streamOffset;
            e.temporalOffset = 0;
        } else if (isI) {
            // A later I picture starts its own count.
            nearerI = false;
        } else if (nearerI) {
            e.keyFrameOffset = static_cast<std::int8_t>(e.keyFrameOffset + nearer);
        }
        kept.push_back(e);
    }
    return kept;
}

} // namespace tsparse
