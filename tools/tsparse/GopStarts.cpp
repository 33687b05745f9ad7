#include "GopStarts.h"

#include <limits>

#include "GopLedger.h"

namespace tsparse {

namespace {

constexpr std::uint8_t kSequenceHeaderCode = 0xB3;

} // namespace

void GopStarts::Take(const tsphost::PacketEvent& e) {
    if (m_usPid == 0 || e.packet.pid != m_usPid || e.pes == nullptr || e.size < 4)
        return;
    const std::uint8_t* p = e.data;
    if (p[0] != 0 || p[1] != 0 || p[2] != 1 || p[3] != kSequenceHeaderCode)
        return;
    GopStart s;
    s.inputOffset = e.inputOffset;
    if (const auto t = FindGOPHeaderTime(e.data, e.size))
        s.timecode = t->Text();
    s.dts = e.pes->dts ? e.pes->dts : e.pes->pts;
    m_Starts.push_back(s);
}

void GopStarts::GiveRanges(std::vector<GopRow>* rows) const {
    std::size_t next = 0;
    for (GopRow& row : *rows) {
        if (!row.hasGOPHeaders || !row.timecode)
            continue;
        const std::string tc = row.timecode->Text();
        std::size_t at = next;
        while (at < m_Starts.size() && m_Starts[at].timecode != tc)
            ++at;
        if (at == m_Starts.size())
            continue;
        row.gopInputStart = m_Starts[at].inputOffset;
        row.gopInputEnd = at + 1 < m_Starts.size() ? m_Starts[at + 1].inputOffset
                                                   : std::numeric_limits<std::int64_t>::max();
        next = at + 1;
    }
}

} // namespace tsparse
