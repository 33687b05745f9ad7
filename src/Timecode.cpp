#include "Timecode.h"

#include <cstdlib>

namespace ParserTC {

const Timecode Timecode::sReservedTimecode = {0, 0, 0, Timecode::kReservedFrameCount};

namespace {

// The rate and drop count after defaulting, with the frame counts of each clock unit.
// Counts are 64-bit so that no rate a stream can announce overflows them.
struct Units {
    std::int64_t rate;
    std::int64_t drop; // frames skipped per minute, 0 without drop-frame counting
    std::int64_t minute;
    std::int64_t tenMinutes;
    std::int64_t hour;
    std::int64_t day;
    bool dropFrame;
};

Units UnitsOf(std::uint16_t frameRate, bool dropFrame) {
    Units u{};
    // Rate 0 is the whole default format, so it never counts drop frames.
    u.rate = frameRate == 0 ? kTimecode::DefaultFrameRate : frameRate;
    u.dropFrame = dropFrame && (frameRate == 30 || frameRate == 60);
    u.drop = u.dropFrame ? (u.rate == 30 ? 2 : 4) : 0;
    u.minute = 60 * u.rate - u.drop;
    u.tenMinutes = 10 * u.minute + u.drop;
    u.hour = 6 * u.tenMinutes;
    u.day = 144 * u.tenMinutes;
    return u;
}

Units UnitsOf(const Timecode& t) {
    return UnitsOf(t.m_usFrameRate, t.m_ucDropFrame != 0);
}

Timecode Compose(const TimecodeComponents& c, const Units& u) {
    const std::int64_t count = c.days * u.day + c.hours * u.hour + (c.minutes / 10) * u.tenMinutes +
                               (c.minutes % 10) * u.minute + c.seconds * u.rate + c.frames;
    Timecode t{};
    t.m_ucDropFrame = u.dropFrame ? 1 : 0;
    t.m_usFrameRate = static_cast<std::uint16_t>(u.rate);
    t.m_lFrameCount = static_cast<std::int32_t>(count);
    return t;
}

TimecodeComponents DecomposeCount(std::int64_t c, const Units& u) {
    TimecodeComponents out{};
    out.days = c / u.day;
    c %= u.day;
    out.hours = c / u.hour;
    c %= u.hour;
    const std::int64_t tens = c / u.tenMinutes;
    c %= u.tenMinutes;
    // The first minute of ten keeps its drop-count labels.
    const std::int64_t units = u.dropFrame ? (c - u.drop) / u.minute : c / u.minute;
    c -= units * u.minute;
    out.seconds = c / u.rate;
    out.frames = c - out.seconds * u.rate;
    out.minutes = tens * 10 + units;
    return out;
}

bool IsZeroOrReserved(const Timecode& t) {
    return t.m_lFrameCount == 0 || t.IsReserved();
}

} // namespace

Timecode MakeTimecode(std::int16_t days, std::int16_t hours, std::int16_t minutes, std::int16_t seconds,
                      std::int16_t frames) {
    return MakeTimecode(days, hours, minutes, seconds, frames, 0, false);
}

Timecode MakeTimecode(std::int16_t days, std::int16_t hours, std::int16_t minutes, std::int16_t seconds,
                      std::int16_t frames, std::uint16_t frameRate, bool dropFrame) {
    return Compose({days, hours, minutes, seconds, frames}, UnitsOf(frameRate, dropFrame));
}

TimecodeComponents Decompose(const Timecode& t) {
    return DecomposeCount(t.m_lFrameCount, UnitsOf(t));
}

bool IsEqual(const Timecode& a, const Timecode& b) {
    return a.m_ucDropFrame == b.m_ucDropFrame && a.m_usFrameRate == b.m_usFrameRate &&
           a.m_lFrameCount == b.m_lFrameCount;
}

namespace {

// b - a at b's rate, unwrapped, and the day of b's format.
std::int64_t Difference(const Timecode& a, const Timecode& b, std::int64_t* day) {
    *day = UnitsOf(b).day;
    std::int64_t aCount = a.m_lFrameCount;
    if (a.m_usFrameRate != b.m_usFrameRate && !IsZeroOrReserved(a)) {
        // Same clock reading at b's rate; the frame label is kept, not scaled.
        const Units aAtB = UnitsOf(b.m_usFrameRate, a.m_ucDropFrame != 0);
        aCount = Compose(Decompose(a), aAtB).m_lFrameCount;
    }
    return static_cast<std::int64_t>(b.m_lFrameCount) - aCount;
}

} // namespace

std::int32_t FramesBetween(const Timecode& a, const Timecode& b) {
    std::int64_t day = 0;
    const std::int64_t diff = Difference(a, b, &day);
    if (diff >= 0)
        return static_cast<std::int32_t>(diff);
    const std::int64_t wrapped = diff + day;
    return static_cast<std::int32_t>(std::llabs(wrapped) < std::llabs(diff) ? wrapped : diff);
}

std::int32_t FramesAround(const Timecode& a, const Timecode& b) {
    std::int64_t day = 0;
    std::int64_t diff = Difference(a, b, &day);
    diff %= day;
    if (diff > day / 2)
        diff -= day;
    else if (diff <= -day / 2)
        diff += day;
    return static_cast<std::int32_t>(diff);
}

Timecode AddFrames(const Timecode& t, std::int32_t n) {
    // Unlike the other operations a rate of 0 is not defaulted here: it means no day to wrap at.
    const std::int64_t day = t.m_usFrameRate == 0 ? 0 : UnitsOf(t).day;
    std::int64_t c = static_cast<std::int64_t>(t.m_lFrameCount) + n;
    if (day != 0) {
        if (c < 0)
            c += ((-c + day - 1) / day) * day;
        if (c > day)
            c -= ((c - 1) / day) * day; // a count of exactly one day stays
    }
    Timecode out = t;
    out.m_lFrameCount = static_cast<std::int32_t>(c);
    return out;
}

void ConvertRate(Timecode& t, std::uint16_t frameRate) {
    if (t.m_usFrameRate == frameRate)
        return;
    if (IsZeroOrReserved(t)) {
        if (t.m_usFrameRate != 0)
            t.m_usFrameRate = frameRate;
        return;
    }
    // A rate field of 0 is the default 30 for the scale as it is for the decomposition.
    const Units from = UnitsOf(t);
    TimecodeComponents c = Decompose(t);
    const float scaled =
        static_cast<float>(c.frames) * static_cast<float>(frameRate) / static_cast<float>(from.rate) + 0.5f;
    c.frames = static_cast<std::int64_t>(scaled);
    const Timecode converted = Compose(c, UnitsOf(frameRate, t.m_ucDropFrame != 0));
    t.m_ucDropFrame = converted.m_ucDropFrame;
    t.m_usFrameRate = frameRate;
    t.m_lFrameCount = converted.m_lFrameCount;
}

bool CopyOut(const Timecode& t, std::int32_t* frameCount, std::uint16_t* frameRate, std::int32_t* dropFrame) {
    if (frameCount == nullptr)
        return false;
    *frameCount = t.m_lFrameCount;
    if (frameRate == nullptr)
        return false;
    *frameRate = t.m_usFrameRate;
    if (dropFrame == nullptr)
        return false;
    *dropFrame = t.m_ucDropFrame;
    return true;
}

} // namespace ParserTC
