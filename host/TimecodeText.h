#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tsphost {

struct Timecode {
    int hours = 0, minutes = 0, seconds = 0, frames = 0;
    bool dropFrame = false;
};
// "HH:MM:SS:FF", ";" (or ".") before the frames for drop frame.
std::optional<Timecode> ParseTimecode(const std::string& text);
// "HH:MM:SS:FF", ";" before the frames for drop frame.
std::string FormatTimecode(const Timecode& tc);
// The rate the timecode counts at for a format's frame rate (50 and 60 count at 25 and 30).
int TimecodeRate(int frameRate);
// How many frame labels a second of that frame rate may show: 24p is recorded with 29.97 timecode,
// and at 50 and 60 a GOP header may count every frame where frame packs count frame pairs.
int TimecodeLabelRate(int frameRate);
// Why tc is no label of a timecode with labelRate labels a second, or empty when it is one: frames
// past them, drop frame at a rate without it, or a label that drop-frame counting skips.
std::string TimecodeLabelProblem(const Timecode& tc, int labelRate);
std::int32_t TimecodeToFrames(const Timecode& tc, int rate);
// The text of a frame count at rate; empty for a negative count or no rate.
std::string FramesToTimecode(std::int32_t frames, int rate, bool dropFrame);

} // namespace tsphost
