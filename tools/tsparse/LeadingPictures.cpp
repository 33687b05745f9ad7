#include "LeadingPictures.h"

#include "GopLedger.h"

namespace tsparse {

namespace {

constexpr std::uint8_t kCodingTypeI = 1, kCodingTypeB = 3;

} // namespace

std::optional<LeadingCut> FindLeadingPictures(const std::uint8_t* unit, std::size_t size) {
    const auto header = GOPHeaderOfUnit(unit, size);
    if (!header || header->closedGOP)
        return std::nullopt;
    const std::vector<CodedPicture> pictures = CodedPicturesOfUnit(unit, size);
    if (pictures.empty() || pictures[0].codingType != kCodingTypeI)
        return std::nullopt;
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

std::vector<tsphost::FrameIndexEntry>
WithoutLeadingEntries(const std::vector<tsphost::FrameIndexEntry>& entries, std::uint64_t unitStart,
                      const LeadingCut& cut) {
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
