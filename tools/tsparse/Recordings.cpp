/*
 * Groups a stream's GOPs into recordings and renders them as JSON, a text table and clip folder
 * names. FindFirstRecDate and FindLastRecDate fill in a GOP's dates from its frame packs, and Add
 * then compares the GOP with the one before it to extend the current recording or begin another.
 * The table keeps a copy of the last GOP, so its frame count and last date can be corrected
 * afterwards, but only until the next Add replaces it. SetInputEnd closes the input range of the
 * final recording, which no later GOP can close.
 */
#include "Recordings.h"

#include <algorithm>
#include <cstdio>

namespace tsparse {

namespace {

// Frames of a GOP looked up by their packs; HDV GOPs hold 15 at most.
constexpr std::int32_t kMaxGOPFrames = 120;
// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t DaysFromCivil(int y, int m, int d) {
    // January and February count as the end of the year before, so the leap day falls on the last
    // day of a year that starts in March.
    y -= m <= 2;
    // Integer division rounds toward zero, so the 399 is taken off to round negative years down to
    // their 400-year era.
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = y - era * 400;
    // The days before the month in a year from March: March gives 2 / 5 = 0 and April gives 155 /
    // 5 = 31. The day of the month is then added from 0.
    const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01. For
    // 1970-01-01 the era is 4 and doe is 135080, so 584388 + 135080 - 719468 = 0.
    return static_cast<std::int64_t>(era) * 146097 + doe - 719468;
}

std::string TimecodeText(const std::optional<tsphost::Timecode>& tc) {
    return tc ? tsphost::FormatTimecode(*tc) : "";
}

bool SameTimecode(const std::optional<tsphost::Timecode>& a, const tsphost::Timecode& b) {
    // An absent a equals nothing, so a next timecode that could not be worked out counts as
    // different.
    return a && a->dropFrame == b.dropFrame && a->hours == b.hours && a->minutes == b.minutes &&
           a->seconds == b.seconds && a->frames == b.frames;
}

// The pictures a GOP spans, where its temporal references were read, else those it holds.
std::int32_t Extent(const GOPFacts& g) {
    return g.span > 0 ? g.span : g.frames;
}

} // namespace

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

std::optional<tsphost::Timecode> TimecodeAfter(const tsphost::Timecode& tc, std::int32_t frames, int rate) {
    if (rate <= 0)
        return std::nullopt;
    // The frames in 24 hours, counted with the same drop-frame setting as tc, so the wrap fits the
    // way tc is counted.
    const std::int32_t day = tsphost::TimecodeToFrames(tsphost::Timecode{24, 0, 0, 0, tc.dropFrame}, rate);
    // At 25 a day has 2160000 frames: 23:59:59:20 is frame 2159995, and 12 more give 2160007,
    // which wraps to 7, or 00:00:00:07. Adding day before the second remainder brings a negative
    // result back into range.
    const std::int32_t at = ((tsphost::TimecodeToFrames(tc, rate) + frames) % day + day) % day;
    return tsphost::ParseTimecode(tsphost::FramesToTimecode(at, rate, tc.dropFrame));
}

void FindFirstRecDate(GOPFacts* g, VauxScanner* scanner) {
    if (scanner == nullptr)
        return;
    if (g->gopHeader) {
        // The pack's timecode replaces the one from the GOP header, so later comparisons between
        // GOPs use the packs' count where there is one.
        if (const auto pack = scanner->FindGOP(*g->gopHeader)) {
            g->timecode = pack->timecode;
            g->recFirst = pack->rec;
            g->inputOffset = pack->inputOffset;
            return;
        }
    }
    // Without a match by header the GOP can still be found by its timecode. In that case the
    // timecode itself stays as it was.
    if (!g->timecode)
        return;
    if (const auto first = scanner->Find(*g->timecode, true)) {
        g->recFirst = first->rec;
        g->inputOffset = first->inputOffset;
    }
}

void FindLastRecDate(GOPFacts* g, VauxScanner* scanner, const RecordingsTable& table) {
    // Cleared first so that a date from an earlier call cannot outlive a search that finds
    // nothing.
    g->recLast.reset();
    if (scanner != nullptr && g->timecode) {
        std::vector<tsphost::Timecode> frames;
        // Collects the timecode of each possible last frame, from the shortest GOP to the full
        // extent, so a date can still be found when the very last frame has no pack. Where
        // timecodes count frame pairs, neighbouring entries repeat: 4 and 5 pictures both end one
        // frame after the first.
        for (std::int32_t i = 1; i <= std::min(Extent(*g), kMaxGOPFrames); ++i)
            if (const auto tc = table.LastTimecode(*g->timecode, i))
                frames.push_back(*tc);
        if (const auto match = scanner->FindLast(frames))
            g->recLast = match->rec;
    }
    // A GOP with a known first date thus has a last date too, which the next GOP's date is
    // measured against.
    if (!g->recLast)
        g->recLast = g->recFirst;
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

// At rates other than 50 and 60 the counting is settled from the start, and Observe has nothing to
// learn.
RecordingsTable::RecordingsTable(int pictureRate, double breakGapSeconds)
    : m_iRate(pictureRate),
      m_Counting(pictureRate == 50 || pictureRate == 60 ? Counting::NotKnown : Counting::EveryPicture),
      m_dGap(breakGapSeconds) {}

std::optional<tsphost::Timecode> RecordingsTable::NextTimecode(const GOPFacts& p, Counting counting) const {
    if (!p.timecode)
        return std::nullopt;
    // At 60, a GOP at 01:00:00:00 that spans 30 pictures leads to 01:00:00:30 when every picture
    // counts, but to 01:00:00:15 when pairs count. NotKnown takes the pair branch below.
    if (counting == Counting::EveryPicture)
        return TimecodeAfter(*p.timecode, Extent(p), m_iRate);
    return TimecodeAfter(*p.timecode, Extent(p) / 2, m_iRate / 2);
}

void RecordingsTable::Observe(const GOPFacts& g) {
    // The first answer is final. Changing it later would shift the timecodes worked out for GOPs
    // already added.
    if (m_Counting != Counting::NotKnown || !g.timecode)
        return;
    // At 50, a frame number of 25 or more cannot occur in a count of 25 frames a second. If
    // neither this nor the comparison below decides, a later GOP still can.
    if (g.timecode->frames >= m_iRate / 2) {
        m_Counting = Counting::EveryPicture;
    } else if (m_Last && Extent(*m_Last) > 0) {
        // A GOP that runs on from the one before tells how the stream counts.
        if (SameTimecode(NextTimecode(*m_Last, Counting::EveryPicture), *g.timecode))
            m_Counting = Counting::EveryPicture;
        else if (SameTimecode(NextTimecode(*m_Last, Counting::FramePairs), *g.timecode))
            m_Counting = Counting::FramePairs;
    }
}

std::optional<tsphost::Timecode> RecordingsTable::FirstTimecode(const GOPFacts& g) const {
    if (!g.timecode)
        return std::nullopt;
    // With two leading B pictures dropped, firstPicture is 2: the result is two frames on when
    // every picture counts, and one when pairs do.
    return TimecodeAfter(*g.timecode, g.firstPicture / PicturesPerFrame(), TimecodeRate());
}

std::optional<tsphost::Timecode> RecordingsTable::LastTimecode(const tsphost::Timecode& first,
                                                               std::int32_t frames) const {
    // The first frame is already counted, hence the 1 taken off: 12 pictures end 11 frames later,
    // or 5 when pairs count. The lower bound keeps an empty GOP or a single picture at first.
    return TimecodeAfter(first, std::max(frames / PicturesPerFrame() - 1, 0), TimecodeRate());
}

std::optional<BreakReason> RecordingsTable::BreakBefore(const GOPFacts& g) const {
    if (!m_Last)
        return BreakReason::StartOfStream;
    const GOPFacts& p = *m_Last;
    // The timecode the last GOP's pictures lead to, across midnight.
    if (g.timecode && p.timecode && m_iRate > 0 && !SameTimecode(NextTimecode(p, m_Counting), *g.timecode))
        return BreakReason::TimecodeJump;
    // The date test runs only when the timecodes run on or could not be compared, so a timecode
    // jump is the reason given when both apply.
    if (m_dGap > 0 && g.recFirst && p.recLast) {
        // With a gap of 5, a step of 5 seconds goes on, while 6 seconds or -1 begins a new
        // recording.
        const std::int64_t step = SecondsOf(*g.recFirst) - SecondsOf(*p.recLast);
        if (step < 0 || static_cast<double>(step) > m_dGap)
            return BreakReason::DateJump;
    }
    return std::nullopt;
}

bool RecordingsTable::Add(const GOPFacts& g) {
    // Must come before BreakBefore: what g shows about the counting decides whether g itself looks
    // like a jump.
    Observe(g);
    const std::optional<BreakReason> reason = BreakBefore(g);
    // The first GOP always gives a reason, so m_Recordings is never empty once this block is
    // passed.
    if (reason) {
        // Input ranges are known from the frame packs only.
        if (!m_Recordings.empty() && g.inputOffset && m_Recordings.back().inputOffset &&
            !m_Recordings.back().inputEnd)
            m_Recordings.back().inputEnd = *g.inputOffset;
        Recording r;
        r.number = static_cast<int>(m_Recordings.size()) + 1;
        r.reason = *reason;
        r.firstGOP = g.unit;
        r.firstTimecode = FirstTimecode(g);
        r.recFirst = g.recFirst;
        r.videoOffset = g.videoOffset;
        r.inputOffset = g.inputOffset;
        m_Recordings.push_back(r);
    }
    // Taken after the push_back above, which may move the recordings in memory.
    Recording& r = m_Recordings.back();
    r.lastGOP = g.unit;
    r.videoEnd = g.videoOffset + g.videoBytes;
    if (g.recLast || g.recFirst)
        r.recLast = g.recLast ? g.recLast : g.recFirst;
    m_Last = g;
    // Set to zero so that SetLastFrames, which adds only the difference, adds this GOP's whole
    // count to the recording.
    m_Last->frames = 0;
    SetLastFrames(g.frames);
    return reason.has_value();
}

void RecordingsTable::SetLastFrames(std::int32_t frames) {
    if (!m_Last || m_Recordings.empty())
        return;
    Recording& r = m_Recordings.back();
    // A GOP added with 0 frames and later set to 15 adds 15; setting it to 14 after that takes one
    // off again. Repeating a call changes nothing.
    r.frames += frames - m_Last->frames;
    m_Last->frames = frames;
    // Extent prefers the span, so a corrected frame count moves the last timecode only where the
    // span is not known.
    r.lastTimecode = m_Last->timecode ? LastTimecode(*m_Last->timecode, Extent(*m_Last)) : std::nullopt;
}

void RecordingsTable::SetLastFacts(std::int32_t frames, const std::optional<RecDateTime>& recLast) {
    SetLastFrames(frames);
    if (!m_Last || m_Recordings.empty())
        return;
    // An empty date is stored here as well, which leaves the next GOP without a date test, while
    // the recording keeps the last date it had.
    m_Last->recLast = recLast;
    if (recLast)
        m_Recordings.back().recLast = recLast;
}

void RecordingsTable::SetInputEnd(std::int64_t end) {
    // An end that is already set stays, so a second call has no effect.
    if (!m_Recordings.empty() && m_Recordings.back().inputOffset && !m_Recordings.back().inputEnd)
        m_Recordings.back().inputEnd = end;
}

nlohmann::json RecordingsJson(const std::vector<Recording>& recordings) {
    using nlohmann::json;
    // These helpers write null for a missing value, so each recording has the same keys.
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
    // The row format below repeats these column widths, so the two have to change together.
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
    // The number is padded to at least three digits, so folders sort in order up to 999.
    std::snprintf(prefix, sizeof prefix, "%03d_", number);
    std::string name = prefix;
    if (recFirst)
        name += RecDatePrefix(*recFirst) + "_";
    // Colons cannot stand in Windows file names, so the separators become dashes. Clip 3, recorded
    // 2026-12-30 10:59:59 at 01:02:03;04, becomes "003_20261230-105959_01-02-03-04".
    std::string tc = firstTimecode ? TimecodeText(firstTimecode) : "no-timecode";
    for (char& c : tc)
        if (c == ':' || c == ';')
            c = '-';
    return name + tc;
}

} // namespace tsparse
