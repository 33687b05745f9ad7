#include "VauxScanner.h"

#include <algorithm>

#include "ParserInputBuffer.h"
#include "ParserStatus.h"
#include "TSPParser.h"
#include "VFPParser.h"

namespace tsparse {

namespace {

constexpr std::size_t kTsPacket = 188;
// How far past the last match a GOP's first frame pack is looked for: many GOPs of any format.
constexpr std::size_t kPackSearch = 4096;
// Packs before the last match are dropped in batches of this many.
constexpr std::size_t kPackTrim = 65536;

// Two BCD digits under a mask for the tens; -1 when a digit is not decimal.
int Bcd(std::uint8_t byte, std::uint8_t tensMask) {
    const int units = byte & 0x0F, tens = (byte >> 4) & tensMask;
    return units > 9 || tens > 9 ? -1 : tens * 10 + units;
}

std::uint32_t TimecodeKey(int hours, int minutes, int seconds, int frames) {
    return (static_cast<std::uint32_t>(hours) << 24) | (static_cast<std::uint32_t>(minutes) << 16) |
           (static_cast<std::uint32_t>(seconds) << 8) | static_cast<std::uint32_t>(frames);
}

} // namespace

std::optional<RecDateTime> DecodeRecDateTime(const std::uint8_t* b) {
    RecDateTime t;
    // Date pack: time zone, day (tens in bits 5..4), month (tens in bit 4), year.
    t.day = Bcd(b[1], 0x3);
    t.month = Bcd(b[2], 0x1);
    const int year = Bcd(b[3], 0xF);
    // Time pack: frames (unused by the date), seconds, minutes, hours.
    t.seconds = Bcd(b[5], 0x7);
    t.minutes = Bcd(b[6], 0x7);
    t.hours = Bcd(b[7], 0x3);
    if (t.day < 1 || t.day > 31 || t.month < 1 || t.month > 12 || year < 0 || t.seconds < 0 ||
        t.seconds > 59 || t.minutes < 0 || t.minutes > 59 || t.hours < 0 || t.hours > 23)
        return std::nullopt;
    // Two digits of year: camcorders with a date pack were made from the mid-1990s on.
    t.year = year < 70 ? 2000 + year : 1900 + year;
    return t;
}

void VauxScanner::Scan(const std::uint8_t* data, std::size_t size, std::uint32_t packetSize,
                       std::int64_t inputOffset) {
    if (m_usPid == 0 || (packetSize != 188 && packetSize != 192))
        return;
    const std::size_t prefix = packetSize - kTsPacket;
    ParserStatus status;
    ParserInputBuffer input;
    TSPParser header;
    VFPParser pack;
    for (std::size_t at = 0; at + packetSize <= size; at += packetSize) {
        const std::uint8_t* p = data + at + prefix;
        // PID first: the other packets cost two byte reads.
        if (p[0] != 0x47 || ((p[1] & 0x1F) << 8 | p[2]) != m_usPid)
            continue;
        header.ResetPacketState();
        if (!input.Initialize(p, static_cast<std::int32_t>(kTsPacket), &status) ||
            !header.ParseTSPHeader(input, &status) || !header.HasPayload())
            continue;
        if (header.GetPayloadUnitStartIndicator()) {
            std::uint8_t pes[9];
            if (!input.ReadBytes(pes, 9) || pes[0] != 0 || pes[1] != 0 || pes[2] != 1 ||
                !input.SkipBytes(pes[8]))
                continue;
        }
        if (!pack.ParseVideoFramePack(input, &status) || !pack.GetVAUXData().HasTimecode())
            continue;
        const ParserUtils::PayloadTimecode& tc = pack.GetVAUXData().GetPayloadTimecode();
        Pack entry{};
        entry.timecode = TimecodeKey(tc.GetHours(), tc.GetMinutes(), tc.GetSeconds(), tc.GetFrames());
        const auto& rec = pack.GetRecDateAndTime();
        std::copy(rec.begin(), rec.end(), entry.rec);
        entry.inputOffset = inputOffset + static_cast<std::int64_t>(at);
        m_Packs.push_back(entry);
    }
}

std::optional<VauxScanner::Match> VauxScanner::Find(const tsphost::Timecode& tc, bool advance) {
    const std::uint32_t key = TimecodeKey(tc.hours, tc.minutes, tc.seconds, tc.frames);
    const std::size_t end = std::min(m_Packs.size(), m_Cursor + kPackSearch);
    for (std::size_t i = m_Cursor; i < end; ++i) {
        if (m_Packs[i].timecode != key)
            continue;
        Match m{DecodeRecDateTime(m_Packs[i].rec), m_Packs[i].inputOffset};
        if (advance) {
            m_Cursor = i;
            if (m_Cursor >= kPackTrim) {
                m_Packs.erase(m_Packs.begin(), m_Packs.begin() + static_cast<std::ptrdiff_t>(m_Cursor));
                m_llDropped += m_Cursor;
                m_Cursor = 0;
            }
        }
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
    for (std::size_t i = m_Cursor; i < end; ++i) {
        const bool member = std::find(keys.begin(), keys.end(), m_Packs[i].timecode) != keys.end();
        if (member)
            last = i;
        else if (last)
            break;
    }
    if (!last)
        return std::nullopt;
    return Match{DecodeRecDateTime(m_Packs[*last].rec), m_Packs[*last].inputOffset};
}

} // namespace tsparse
