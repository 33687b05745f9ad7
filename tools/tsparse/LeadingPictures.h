#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "IndexRecords.h"
#include "TimecodeText.h"

namespace tsparse {

// The leading B pictures of an open MPEG-2 GOP: those coded after its first I picture, before the
// next I or P picture, which refer to the GOP before. A clip cut in the stream drops them, as the
// module drops them at a capture start, so that every picture it lists decodes from the clip.
struct LeadingCut {
    std::size_t from = 0;  // where the first of them begins in the unit
    std::size_t bytes = 0; // up to the picture after the last of them
    std::int32_t pictures = 0;
};

// Nothing for a closed GOP, or one without such pictures.
std::optional<LeadingCut> FindLeadingPictures(const std::uint8_t* unit, std::size_t size);

// The unit once its leading B pictures are cut out: its GOP header says closed_gop, which it now is,
// its time code is the I picture's (iTimecode, where the header had one) and the temporal references
// count from the I picture (firstShown, its own), so that a decoder shows it first instead of
// waiting for pictures that are gone.
void CloseCutGOP(std::uint8_t* unit, std::size_t size, std::int32_t firstShown,
                 const std::optional<tsphost::Timecode>& iTimecode);

// The GOP's frame index entries, offsets of the whole video: those of the dropped pictures left
// out, the I picture shown first and the pictures after it that much nearer to it, as the module
// writes a GOP it dropped them from; the offsets stay. unitStart: where the GOP's unit begins in
// that video.
std::vector<tsphost::FrameIndexEntry>
WithoutLeadingEntries(const std::vector<tsphost::FrameIndexEntry>& entries, std::uint64_t unitStart,
                      const LeadingCut& cut);

} // namespace tsparse
