#include "Recordings.h"

#include <algorithm>
#include <cstdio>

#include "ParserInputBuffer.h"
#include "ParserStatus.h"
#include "TSPParser.h"
#include "VFPParser.h"

namespace tsparse {

namespace {

constexpr std::size_t kTsPacket = 188;
// How far past the last match a GOP's first frame pack is looked for: many GOPs of any format.
constexpr std::size_t kPackSearch = 4096;
// Frames of a GOP looked up by their packs; HDV GOPs hold 15 at most.
constexpr std::int32_t kMaxGOPFrames = 120;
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

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t DaysFromCivil(int y, int m, int d) {
    y -= m <= 2;
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = y - era * 400;
    const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return static_cast<std::int64_t>(era) * 146097 + doe - 719468;
}

std::string TimecodeText(const std::optional<tsphost::Timecode>& tc) {
    if (!tc)
        return "";
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d%c%02d", tc->hours % 100, tc->minutes % 100,
                  tc->seconds % 100, tc->dropFrame ? ';' : ':', tc->frames % 100);
    return text;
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

std::int64_t SecondsOf(const RecDateTime& t) {
    return DaysFromCivil(t.year, t.month, t.day) * 86400 + t.hours * 3600 + t.minutes * 60 + t.seconds;
}

std::string FormatRecDateTime(const RecDateTime& t) {
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hours,
                  t.minutes, t.seconds);
    return text;
}

std::string RecDatePrefix(const RecDateTime& t) {
    char text[48];
    std::snprintf(text, sizeof text, "%04d%02d%02d-%02d%02d%02d", t.year, t.month, t.day, t.hours, t.minutes,
                  t.seconds);
    return text;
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

std::optional<tsphost::Timecode> TimecodeAfter(const tsphost::Timecode& tc, std::int32_t frames, int rate) {
    if (rate <= 0)
        return std::nullopt;
    const std::int32_t day = tsphost::TimecodeToFrames(tsphost::Timecode{24, 0, 0, 0, tc.dropFrame}, rate);
    const std::int32_t at = ((tsphost::TimecodeToFrames(tc, rate) + frames) % day + day) % day;
    return tsphost::ParseTimecode(tsphost::FramesToTimecode(at, rate, tc.dropFrame));
}

void FindFirstRecDate(GOPFacts* g, VauxScanner* scanner) {
    if (scanner == nullptr || !g->timecode)
        return;
    if (const auto first = scanner->Find(*g->timecode, true)) {
        g->recFirst = first->rec;
        g->inputOffset = first->inputOffset;
    }
}

void FindLastRecDate(GOPFacts* g, VauxScanner* scanner, const RecordingsTable& table) {
    g->recLast.reset();
    if (scanner != nullptr && g->timecode) {
        std::vector<tsphost::Timecode> frames;
        for (std::int32_t i = 1; i <= std::min(g->frames, kMaxGOPFrames); ++i)
            if (const auto tc = table.LastTimecode(*g->timecode, i))
                frames.push_back(*tc);
        if (const auto match = scanner->FindLast(frames))
            g->recLast = match->rec;
    }
    if (!g->recLast)
        g->recLast = g->recFirst;
}

std::vector<Recording> RecordingsOfGOPs(const nlohmann::json& gops, VauxScanner* scanner, int pictureRate,
                                        double breakGapSeconds, std::int64_t inputEnd) {
    RecordingsTable table(pictureRate, breakGapSeconds);
    for (const auto& row : gops) {
        GOPFacts g;
        g.unit = row.value("unit", 0);
        g.videoOffset = row.value("offset", std::int64_t{0});
        g.videoBytes = row.value("bytes", std::int64_t{0});
        g.frames =
            row.contains("pictures") && row["pictures"].is_number() ? row["pictures"].get<std::int32_t>() : 0;
        if (row.contains("timecode") && row["timecode"].is_string())
            g.timecode = tsphost::ParseTimecode(row["timecode"].get<std::string>());
        // A unit without pictures or a GOP header (the sequence end code) is no GOP.
        if (g.frames == 0 && !g.timecode)
            continue;
        table.Observe(g);
        FindFirstRecDate(&g, scanner);
        FindLastRecDate(&g, scanner, table);
        table.Add(g);
    }
    table.SetInputEnd(inputEnd);
    return table.Recordings();
}

const char* BreakReasonName(BreakReason reason) {
    switch (reason) {
    case BreakReason::StartOfStream:
        return "start of stream";
    case BreakReason::TimecodeJump:
        return "timecode jump";
    case BreakReason::DateJump:
        return "date jump";
    case BreakReason::SizeLimit:
        return "split size";
    case BreakReason::TimeLimit:
        return "split time";
    }
    return "";
}

RecordingsTable::RecordingsTable(int pictureRate, double breakGapSeconds)
    : m_iRate(pictureRate), m_bHalfRate(pictureRate == 50 || pictureRate == 60), m_dGap(breakGapSeconds) {}

void RecordingsTable::Observe(const GOPFacts& g) {
    if (m_bHalfRate && g.timecode && g.timecode->frames >= m_iRate / 2)
        m_bHalfRate = false;
}

std::optional<tsphost::Timecode> RecordingsTable::LastTimecode(const tsphost::Timecode& first,
                                                               std::int32_t frames) const {
    return TimecodeAfter(first, std::max(frames / PicturesPerFrame() - 1, 0), TimecodeRate());
}

std::optional<BreakReason> RecordingsTable::BreakBefore(const GOPFacts& g) const {
    if (!m_Last)
        return BreakReason::StartOfStream;
    const GOPFacts& p = *m_Last;
    if (g.timecode && p.timecode && m_iRate > 0) {
        // The timecode the last GOP's frames lead to, across midnight.
        const auto expected = TimecodeAfter(*p.timecode, p.frames / PicturesPerFrame(), TimecodeRate());
        const tsphost::Timecode& t = *g.timecode;
        if (!expected || t.dropFrame != expected->dropFrame || t.hours != expected->hours ||
            t.minutes != expected->minutes || t.seconds != expected->seconds || t.frames != expected->frames)
            return BreakReason::TimecodeJump;
    }
    if (m_dGap > 0 && g.recFirst && p.recLast) {
        const std::int64_t step = SecondsOf(*g.recFirst) - SecondsOf(*p.recLast);
        if (step < 0 || static_cast<double>(step) > m_dGap)
            return BreakReason::DateJump;
    }
    return std::nullopt;
}

bool RecordingsTable::Add(const GOPFacts& g) {
    Observe(g);
    const std::optional<BreakReason> reason = BreakBefore(g);
    if (reason) {
        // Input ranges are known from the frame packs only.
        if (!m_Recordings.empty() && g.inputOffset && m_Recordings.back().inputOffset &&
            !m_Recordings.back().inputEnd)
            m_Recordings.back().inputEnd = *g.inputOffset;
        Recording r;
        r.number = static_cast<int>(m_Recordings.size()) + 1;
        r.reason = *reason;
        r.firstGOP = g.unit;
        r.firstTimecode = g.timecode;
        r.recFirst = g.recFirst;
        r.videoOffset = g.videoOffset;
        r.inputOffset = g.inputOffset;
        m_Recordings.push_back(r);
    }
    Recording& r = m_Recordings.back();
    r.lastGOP = g.unit;
    r.videoEnd = g.videoOffset + g.videoBytes;
    if (g.recLast || g.recFirst)
        r.recLast = g.recLast ? g.recLast : g.recFirst;
    m_Last = g;
    m_Last->frames = 0;
    SetLastFrames(g.frames);
    return reason.has_value();
}

void RecordingsTable::SetLastFrames(std::int32_t frames) {
    if (!m_Last || m_Recordings.empty())
        return;
    Recording& r = m_Recordings.back();
    r.frames += frames - m_Last->frames;
    m_Last->frames = frames;
    r.lastTimecode = m_Last->timecode ? LastTimecode(*m_Last->timecode, frames) : std::nullopt;
}

void RecordingsTable::SetLastFacts(std::int32_t frames, const std::optional<RecDateTime>& recLast) {
    SetLastFrames(frames);
    if (!m_Last || m_Recordings.empty())
        return;
    m_Last->recLast = recLast;
    if (recLast)
        m_Recordings.back().recLast = recLast;
}

void RecordingsTable::SetInputEnd(std::int64_t end) {
    if (!m_Recordings.empty() && m_Recordings.back().inputOffset && !m_Recordings.back().inputEnd)
        m_Recordings.back().inputEnd = end;
}

nlohmann::json RecordingsJson(const std::vector<Recording>& recordings) {
    using nlohmann::json;
    auto tc = [](const std::optional<tsphost::Timecode>& t) {
        return t ? json(TimecodeText(t)) : json(nullptr);
    };
    auto rec = [](const std::optional<RecDateTime>& t) {
        return t ? json(FormatRecDateTime(*t)) : json(nullptr);
    };
    auto opt = [](const std::optional<std::int64_t>& v) { return v ? json(*v) : json(nullptr); };
    json out = json::array();
    for (const Recording& r : recordings)
        out.push_back({{"number", r.number},
                       {"began_by", BreakReasonName(r.reason)},
                       {"first_gop", r.firstGOP},
                       {"last_gop", r.lastGOP},
                       {"frames", r.frames},
                       {"first_timecode", tc(r.firstTimecode)},
                       {"last_timecode", tc(r.lastTimecode)},
                       {"first_rec_date", rec(r.recFirst)},
                       {"last_rec_date", rec(r.recLast)},
                       {"input_offset", opt(r.inputOffset)},
                       {"input_end", opt(r.inputEnd)},
                       {"video_offset", r.videoOffset},
                       {"video_end", r.videoEnd}});
    return out;
}

std::string RecordingsTableText(const std::vector<Recording>& recordings) {
    std::string text;
    char line[256];
    std::snprintf(line, sizeof line, "%3s  %-11s  %7s  %-11s  %-11s  %-19s  %-19s  %s\n", "#", "GOPs",
                  "frames", "first tc", "last tc", "first rec date", "last rec date", "began by");
    text += line;
    for (const Recording& r : recordings) {
        const std::string first = r.recFirst ? FormatRecDateTime(*r.recFirst) : "-";
        const std::string last = r.recLast ? FormatRecDateTime(*r.recLast) : "-";
        const std::string a = r.firstTimecode ? TimecodeText(r.firstTimecode) : "-";
        const std::string b = r.lastTimecode ? TimecodeText(r.lastTimecode) : "-";
        const std::string gops = std::to_string(r.firstGOP) + "-" + std::to_string(r.lastGOP);
        std::snprintf(line, sizeof line, "%3d  %-11s  %7lld  %-11s  %-11s  %-19s  %-19s  %s\n", r.number,
                      gops.c_str(), static_cast<long long>(r.frames), a.c_str(), b.c_str(), first.c_str(),
                      last.c_str(), BreakReasonName(r.reason));
        text += line;
    }
    return text;
}

std::string ClipFolderName(int number, const std::optional<tsphost::Timecode>& firstTimecode,
                           const std::optional<RecDateTime>& recFirst) {
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "%03d_", number);
    std::string name = prefix;
    if (recFirst)
        name += RecDatePrefix(*recFirst) + "_";
    std::string tc = firstTimecode ? TimecodeText(firstTimecode) : "no-timecode";
    for (char& c : tc)
        if (c == ':' || c == ';')
            c = '-';
    return name + tc;
}

} // namespace tsparse
