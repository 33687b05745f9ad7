#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "IngestSession.h"
#include "TsPeek.h"

namespace tsparse {

class GopStarts;
using tsphost::DecodeRecDateTime;
using tsphost::RecDateTime;

// The frame packs of the VAUX PID in stream order, read beside the module from the buffers it is
// handed, so that a GOP's recording date is found by the timecode its packs carry.
class VauxScanner {
public:
    void SetPid(std::uint16_t pid) { m_usPid = pid; }
    // Where the GOPs begin, read beside this scanner from the same packets; not owned.
    void SetGopStarts(const GopStarts* starts) { m_pStarts = starts; }
    bool HasPid() const { return m_usPid != 0; }
    // Whole packets of packetSize bytes (192: after a 4-byte prefix); inputOffset is where data
    // starts in the input.
    void Scan(const std::uint8_t* data, std::size_t size, std::uint32_t packetSize, std::int64_t inputOffset);
    // The same for one packet of a pass that other readers share.
    void TakePack(const tsphost::PacketEvent& e);

    struct Match {
        std::optional<RecDateTime> rec;
        std::int64_t inputOffset = 0;
        std::optional<tsphost::Timecode> timecode;
    };
    // The pack of the first coded picture of the next GOP, from the last one found on, whose GOP
    // header carries gopHeader ("HH:MM:SS:FF" as the header holds it): matched by its DTS, as the
    // module matches packs to pictures. Its timecode is the GOP's first frame's (HDV files a pack
    // two pictures back in display order). Moves both searches on to it.
    std::optional<Match> FindGOP(const std::string& gopHeader);
    // The next pack from the last match on whose timecode is tc; moves the search start to it when
    // advance is set.
    std::optional<Match> Find(const tsphost::Timecode& tc, bool advance);
    // The last pack, from the last match on, whose timecode is one of timecodes (a GOP's frames):
    // the packs of one GOP come together, in coded order.
    std::optional<Match> FindLast(const std::vector<tsphost::Timecode>& timecodes) const;
    std::size_t PackCount() const { return m_llDropped + m_Packs.size(); }

private:
    struct Pack {
        std::uint32_t timecode; // hours, minutes, seconds, frames a byte each
        bool dropFrame;
        std::uint8_t rec[8];
        std::int64_t inputOffset;
        std::uint64_t dts;
    };
    // Moves the pack search on to pack i, dropping the packs long before it.
    void AdvanceTo(std::size_t i);

    std::uint16_t m_usPid = 0;
    const GopStarts* m_pStarts = nullptr;
    std::size_t m_StartCursor = 0;
    tsphost::PacketScan m_Scan;
    std::vector<Pack> m_Packs;
    std::size_t m_Cursor = 0;
    std::size_t m_llDropped = 0;
};

} // namespace tsparse
