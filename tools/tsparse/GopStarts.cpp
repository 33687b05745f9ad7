/*
 * Follows the packets of one video PID and notes where GOPs start in the input, and on request
 * where each PES payload lies in the elementary stream. Those notes are later matched to the
 * ledger's rows by time code and to the AVC output by its first bytes. Packets must be taken in
 * stream order, because positions come from a running byte count.
 */
#include "GopStarts.h"

#include <algorithm>
#include <limits>

#include "GopLedger.h"

namespace tsparse {

namespace {

constexpr std::uint8_t kSequenceHeaderCode = 0xB3;

} // namespace

void GopStarts::Take(const tsphost::PacketEvent& e) {
    if (m_usPid == 0 || e.packet.pid != m_usPid)
        return;
    // Done before the byte count grows, so esOffset is the start of this payload and not its end.
    if (m_bKeepTimes && e.pes != nullptr) {
        VideoPes v;
        v.esOffset = m_llEsBytes;
        v.pts = e.pes->pts;
        v.headSize = std::min(e.size, v.head.size());
        std::copy(e.data, e.data + v.headSize, v.head.begin());
        m_Pes.push_back(v);
    }
    m_llEsBytes += static_cast<std::int64_t>(e.size);
    if (e.pes == nullptr || e.size < 4)
        return;
    const std::uint8_t* p = e.data;
    if (p[0] != 0 || p[1] != 0 || p[2] != 1 || p[3] != kSequenceHeaderCode)
        return;
    GopStart s;
    s.inputOffset = e.inputOffset;
    // The time code stays empty unless the GOP header lies in this same packet.
    if (const auto t = FindGOPHeaderTime(e.data, e.size))
        s.timecode = t->Text();
    s.dts = e.pes->dts ? e.pes->dts : e.pes->pts;
    s.pts = e.pes->pts;
    m_Starts.push_back(s);
}

void GopStarts::GiveRanges(std::vector<GopRow>* rows) const {
    std::size_t next = 0;
    for (GopRow& row : *rows) {
        if (!row.hasGOPHeaders || !row.timecode)
            continue;
        const std::string tc = row.timecode->Text();
        // With starts A, B, C and rows A, C, the second row skips B, and the range of A ends where
        // B starts. A row without a match leaves next alone, so later rows can still find theirs.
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

std::optional<std::uint64_t> GopStarts::PtsOfGopAt(std::int64_t inputOffset) const {
    for (const GopStart& s : m_Starts)
        if (s.inputOffset == inputOffset)
            return s.pts;
    return std::nullopt;
}

bool GopStarts::FindAvcStart(const std::vector<std::uint8_t>& head) {
    const auto begins = std::find_if(m_Pes.begin(), m_Pes.end(), [&head](const VideoPes& v) {
        return !head.empty() && v.headSize >= head.size() &&
               std::equal(head.begin(), head.end(), v.head.begin());
    });
    if (begins == m_Pes.end())
        return false;
    m_AvcStart = begins->esOffset;
    return true;
}

std::optional<std::uint64_t> GopStarts::PtsOfAvcPictureAt(std::int64_t videoOffset) const {
    if (!m_AvcStart)
        return std::nullopt;
    const std::int64_t esOffset = *m_AvcStart + videoOffset;
    // The binary search relies on the ascending offsets Take stores. With the output starting at
    // 1000, video offset 500 needs a PES at exactly 1500.
    const auto at = std::lower_bound(m_Pes.begin(), m_Pes.end(), esOffset,
                                     [](const VideoPes& v, std::int64_t o) { return v.esOffset < o; });
    if (at == m_Pes.end() || at->esOffset != esOffset)
        return std::nullopt;
    return at->pts;
}

} // namespace tsparse
