#pragma once

#include <cstddef>
#include <cstdint>

namespace ParserTC {

// Frames since 00:00:00:00 with the rate and drop-frame counting they are meant in.
// One little-endian 64-bit word: drop frame, reserved, frame rate, frame count.
struct Timecode {
    std::uint8_t m_ucDropFrame;
    std::uint8_t m_ucReserved;
    std::uint16_t m_usFrameRate; // 0 stands for the default, 30 non-drop
    std::int32_t m_lFrameCount;

    static const Timecode sReservedTimecode;

    bool IsReserved() const { return m_lFrameCount == kReservedFrameCount; }

    static constexpr std::int32_t kReservedFrameCount = INT32_MIN;
};

static_assert(sizeof(Timecode) == 8, "Timecode is one 64-bit word");
static_assert(offsetof(Timecode, m_ucDropFrame) == 0, "drop frame is byte 0");
static_assert(offsetof(Timecode, m_ucReserved) == 1, "reserved is byte 1");
static_assert(offsetof(Timecode, m_usFrameRate) == 2, "frame rate is bytes 2-3");
static_assert(offsetof(Timecode, m_lFrameCount) == 4, "frame count is bytes 4-7");

namespace kTimecode {
constexpr std::uint16_t DefaultFrameRate = 30;
}

// An absent format is the default 30 non-drop; drop frame only counts at 30 and 60.
Timecode MakeTimecode(std::int16_t days, std::int16_t hours, std::int16_t minutes, std::int16_t seconds,
                      std::int16_t frames);
Timecode MakeTimecode(std::int16_t days, std::int16_t hours, std::int16_t minutes, std::int16_t seconds,
                      std::int16_t frames, std::uint16_t frameRate, bool dropFrame);

bool IsEqual(const Timecode& a, const Timecode& b);

// b - a in frames of b's rate; a negative difference wraps over midnight only when that shortens it.
std::int32_t FramesBetween(const Timecode& a, const Timecode& b);

// b - a in frames of b's rate, the shorter way round the 24-hour day: a timecode just after midnight
// lies after one just before it.
std::int32_t FramesAround(const Timecode& a, const Timecode& b);

Timecode AddFrames(const Timecode& t, std::int32_t n);

void ConvertRate(Timecode& t, std::uint16_t frameRate);

// Hands a timecode to the host: frame count, rate, drop flag in that order, stopping with false
// at the first null pointer (the fields before it are already written).
bool CopyOut(const Timecode& t, std::int32_t* frameCount, std::uint16_t* frameRate, std::int32_t* dropFrame);

// The five fields of a 24-hour clock reading that MakeTimecode adds back up.
struct TimecodeComponents {
    std::int64_t days;
    std::int64_t hours;
    std::int64_t minutes;
    std::int64_t seconds;
    std::int64_t frames;
};

TimecodeComponents Decompose(const Timecode& t);

} // namespace ParserTC
