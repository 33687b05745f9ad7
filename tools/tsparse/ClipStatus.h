#pragma once

#include <optional>
#include <vector>

#include "GopLedger.h"
#include "IngestSession.h"

namespace tsparse {

// A clip's status values from the rows of its own outputs: the frames and index entries its files
// hold, the GOP lengths between its I pictures and the timecode of its first frame (at rate).
// The module's error count, first message and cancelled GOPs are the stream's and stay.
tsphost::StatusValues ClipStatus(const tsphost::StatusValues& stream, const std::vector<GopRow>& rows,
                                 const std::optional<tsphost::Timecode>& firstTimecode, int rate);

} // namespace tsparse
