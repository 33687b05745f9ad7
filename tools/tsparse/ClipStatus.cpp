/*
 * Rebuilds one clip's status values from its GOP rows: it starts from a copy of the stream's
 * values, replaces the counts, GOP lengths and first timecode, and leaves the other fields as
 * copied.
 */
#include "ClipStatus.h"

#include <algorithm>

namespace tsparse {

namespace {

// The status' values before any GOP length was measured.
constexpr std::int32_t kNoMinimum = 0x7FFFFFFF;

} // namespace

tsphost::StatusValues ClipStatus(const tsphost::StatusValues& stream, const std::vector<GopRow>& rows,
                                 const std::optional<tsphost::Timecode>& firstTimecode, int rate) {
    tsphost::StatusValues own = stream;
    own.framesCaptured = 0;
    own.indexEntryCount = 0;
    own.minGOPLength = kNoMinimum;
    own.maxGOPLength = 0;
    const GopRow* lastGOP = nullptr;
    for (const GopRow& row : rows) {
        own.indexEntryCount += row.indexEntries;
        if (!row.pictures || *row.pictures == 0)
            continue;
        own.framesCaptured += static_cast<std::uint32_t>(*row.pictures);
        // A GOP's length is measured at the next GOP's I picture.
        if (lastGOP != nullptr) {
            own.minGOPLength = std::min(own.minGOPLength, *lastGOP->pictures);
            own.maxGOPLength = std::max(own.maxGOPLength, *lastGOP->pictures);
        }
        // The last GOP with pictures never enters the extremes, as no later one closes it: rows of
        // 15, 12 and 9 pictures give 12 and 15, and a single row leaves 0x7FFFFFFF and 0.
        lastGOP = &row;
    }
    own.hasFirstCapturedTC = firstTimecode.has_value() && rate > 0;
    if (own.hasFirstCapturedTC) {
        own.firstCapturedFrames = tsphost::TimecodeToFrames(*firstTimecode, rate);
        own.firstCapturedRate = static_cast<std::uint16_t>(rate);
        own.firstCapturedDrop = firstTimecode->dropFrame ? 1 : 0;
    }
    return own;
}

} // namespace tsparse
