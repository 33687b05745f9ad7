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
std::int32_t TimecodeToFrames(const Timecode& tc, int rate);
// The text of a frame count at rate; empty for a negative count or no rate.
std::string FramesToTimecode(std::int32_t frames, int rate, bool dropFrame);

} // namespace tsphost
