/*
 * Stores the timecode, recording date, input offset and DTS of the frame packs on one PID in
 * stream order, and finds the pack that belongs to a GOP. Packets come in through Scan or
 * TakePack. The searches start at a shared cursor that only moves on through the stream, so GOPs
 * have to be asked for in stream order. FindGOP also needs the GOP starts, which have a cursor of
 * their own.
 */
#include "VauxScanner.h"

#include <algorithm>

#include "GopStarts.h"

namespace tsparse {

namespace {

// How far past the last match a GOP's first frame pack is looked for: many GOPs of any format.
constexpr std::size_t kPackSearch = 4096;
// Packs before the last match are dropped in batches of this many.
constexpr std::size_t kPackTrim = 65536;
// How far past the last GOP found its start is looked for: GOPs the module dropped lie between.
constexpr std::size_t kStartSearch = 1024;

// One byte a field: 01:02:03:04 becomes 0x01020304, which FindGOP unpacks with the same shifts.
// The drop-frame flag is not part of the key.
std::uint32_t TimecodeKey(int hours, int minutes, int seconds, int frames) {
    return (static_cast<std::uint32_t>(hours) << 24) | (static_cast<std::uint32_t>(minutes) << 16) |
           (static_cast<std::uint32_t>(seconds) << 8) | static_cast<std::uint32_t>(frames);
}

} // namespace

void VauxScanner::Scan(const std::uint8_t* data, std::size_t size, std::uint32_t packetSize,
                       std::int64_t inputOffset) {
    // PID 0 stands for none set, and nothing is scanned then.
    if (m_usPid != 0)
        m_Scan.Feed(data, size, packetSize, inputOffset,
                    [this](const tsphost::PacketEvent& e) { TakePack(e); });
}

void VauxScanner::TakePack(const tsphost::PacketEvent& e) {
    // A packet that starts something other than a PES packet holds no pack.
    if (e.packet.pid != m_usPid || e.data == nullptr ||
        (e.packet.payload_unit_start_indicator && e.pes == nullptr))
        return;
    const auto pack = tsphost::ReadVideoFramePack(e.data, e.size);
    if (!pack || !pack->timecode)
        return;
    const tsphost::Timecode& tc = *pack->timecode;
    Pack entry{};
    entry.timecode = TimecodeKey(tc.hours, tc.minutes, tc.seconds, tc.frames);
    entry.dropFrame = tc.dropFrame;
    std::copy(pack->recDateTime.begin(), pack->recDateTime.end(), entry.rec);
    entry.inputOffset = e.inputOffset;
    entry.dts = pack->dts;
    m_Packs.push_back(entry);
}

std::optional<VauxScanner::Match> VauxScanner::Find(const tsphost::Timecode& tc, bool advance) {
    const std::uint32_t key = TimecodeKey(tc.hours, tc.minutes, tc.seconds, tc.frames);
    // A timecode that is not there costs kPackSearch comparisons at most and leaves the cursor
    // alone.
    const std::size_t end = std::min(m_Packs.size(), m_Cursor + kPackSearch);
    for (std::size_t i = m_Cursor; i < end; ++i) {
        if (m_Packs[i].timecode != key)
            continue;
        // Copied out before AdvanceTo, which may erase packs and so shift their indexes.
        Match m{DecodeRecDateTime(m_Packs[i].rec), m_Packs[i].inputOffset, tc};
        if (advance)
            AdvanceTo(i);
        return m;
    }
    return std::nullopt;
}

void VauxScanner::AdvanceTo(std::size_t i) {
    m_Cursor = i;
    // Erasing moves all the packs behind, so it waits for a full batch. The matched pack becomes
    // index 0, and m_llDropped keeps PackCount unchanged.
    if (m_Cursor >= kPackTrim) {
        m_Packs.erase(m_Packs.begin(), m_Packs.begin() + static_cast<std::ptrdiff_t>(m_Cursor));
        m_llDropped += m_Cursor;
        m_Cursor = 0;
    }
}

std::optional<VauxScanner::Match> VauxScanner::FindGOP(const std::string& gopHeader) {
    if (m_pStarts == nullptr)
        return std::nullopt;
    const auto& starts = m_pStarts->Starts();
    const std::size_t last = std::min(starts.size(), m_StartCursor + kStartSearch);
    std::size_t at = m_StartCursor;
    while (at < last && starts[at].timecode != gopHeader)
        ++at;
    if (at == last)
        return std::nullopt;
    // The start is used up even when no pack matches below, so a later GOP with the same header
    // text finds the next start.
    m_StartCursor = at + 1;
    if (!starts[at].dts)
        return std::nullopt;
    const std::size_t end = std::min(m_Packs.size(), m_Cursor + kPackSearch);
    for (std::size_t i = m_Cursor; i < end; ++i) {
        const Pack& p = m_Packs[i];
        if (p.dts != *starts[at].dts)
            continue;
        const tsphost::Timecode tc{
            static_cast<int>(p.timecode >> 24), static_cast<int>((p.timecode >> 16) & 0xFF),
            static_cast<int>((p.timecode >> 8) & 0xFF), static_cast<int>(p.timecode & 0xFF), p.dropFrame};
        Match m{DecodeRecDateTime(p.rec), p.inputOffset, tc};
        AdvanceTo(i);
        return m;
    }
    return std::nullopt;
}

std::optional<VauxScanner::Match>
VauxScanner::FindLast(const std::vector<tsphost::Timecode>& timecodes) const {
    std::vector<std::uint32_t> keys;
    for (const auto& tc : timecodes)
        keys.push_back(TimecodeKey(tc.hours, tc.minutes, tc.seconds, tc.frames));
    const std::size_t end = std::min(m_Packs.size(), m_Cursor + kPackSearch);
    std::optional<std::size_t> last;
    // Packs before the first member are passed over, and the first stranger after one ends the
    // run, so the same timecodes further on are not taken.
    for (std::size_t i = m_Cursor; i < end; ++i) {
        const bool member = std::find(keys.begin(), keys.end(), m_Packs[i].timecode) != keys.end();
        if (member)
            last = i;
        else if (last)
            break;
    }
    if (!last)
        return std::nullopt;
    return Match{DecodeRecDateTime(m_Packs[*last].rec), m_Packs[*last].inputOffset, std::nullopt};
}

} // namespace tsparse
