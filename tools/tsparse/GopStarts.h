#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "TsPeek.h"

namespace tsparse {

struct GopRow;

// Where a GOP began in the input, from the host's own reading, with its GOP header's time code.
struct GopStart {
    std::int64_t inputOffset = 0;
    std::optional<std::string> timecode;
    // Of the GOP's first coded picture: its PES header's DTS, else its PTS.
    std::optional<std::uint64_t> dts;
};

// Where each MPEG-2 GOP begins in the input, read beside the module: the video PES packets whose
// payload starts with a sequence header, with the time code of the GOP header after it. Damage at an
// input offset is then put to the GOP it touched, frame packs or not.
class GopStarts {
public:
    void SetPid(std::uint16_t pid) { m_usPid = pid; }
    // One packet of the host's reading of the buffers the module is handed.
    void Take(const tsphost::PacketEvent& e);

    const std::vector<GopStart>& Starts() const { return m_Starts; }
    // Each row with a GOP header time code gets the input range from its GOP's start to the next
    // start; the rows and the starts come in the same order, a dropped GOP's start left out.
    void GiveRanges(std::vector<GopRow>* rows) const;

private:
    std::uint16_t m_usPid = 0;
    std::vector<GopStart> m_Starts;
};

} // namespace tsparse
