/*
 * Converts timecodes between text, label fields and frame counts, including drop-frame counting,
 * where some labels are skipped but no frames are lost. ParseTimecode checks what can be judged
 * without a rate, and TimecodeLabelProblem then checks the label against one. TimecodeToFrames
 * does no checking of its own, so labels should pass both first.
 */
#include "TimecodeText.h"

#include <cctype>
#include <cstdio>

namespace tsphost {

namespace {

// Drop frame counting skips 2 frame numbers a minute at 30 (4 at 60), except every tenth minute.
int DroppedPerMinute(int rate, bool dropFrame) {
    // 30 / 15 gives 2 and 60 / 15 gives 4. For other rates the result is 0, which callers take as
    // no drop-frame counting.
    return dropFrame && (rate == 30 || rate == 60) ? rate / 15 : 0;
}

} // namespace

std::optional<Timecode> ParseTimecode(const std::string& text) {
    int values[4];
    std::size_t at = 0;
    Timecode tc;
    for (int i = 0; i < 4; ++i) {
        if (at + 2 > text.size() || !std::isdigit(static_cast<unsigned char>(text[at])) ||
            !std::isdigit(static_cast<unsigned char>(text[at + 1])))
            return std::nullopt;
        values[i] = (text[at] - '0') * 10 + (text[at + 1] - '0');
        at += 2;
        if (i < 3) {
            // The first two separators must be colons; the one before the frames may also be a
            // semicolon or a full stop, and it alone sets dropFrame.
            if (at >= text.size() || (text[at] != ':' && !(i == 2 && (text[at] == ';' || text[at] == '.'))))
                return std::nullopt;
            if (i == 2)
                tc.dropFrame = text[at] != ':';
            ++at;
        }
    }
    // The frames field has no upper limit here, as the rate is not known yet.
    if (at != text.size() || values[0] > 23 || values[1] > 59 || values[2] > 59)
        return std::nullopt;
    tc.hours = values[0];
    tc.minutes = values[1];
    tc.seconds = values[2];
    tc.frames = values[3];
    return tc;
}

int TimecodeRate(int frameRate) {
    return frameRate == 50 || frameRate == 60 ? frameRate / 2 : frameRate;
}

int TimecodeLabelRate(int frameRate) {
    return frameRate == 24 ? 30 : frameRate;
}

std::string TimecodeLabelProblem(const Timecode& tc, int labelRate) {
    char text[160];
    if (tc.frames >= labelRate) {
        std::snprintf(text, sizeof text, "its frames count from 00 to %02d", labelRate - 1);
        return text;
    }
    // Counted in frame pairs or frames, a minute skips the labels of its first two frame numbers.
    const int dropped = DroppedPerMinute(TimecodeRate(labelRate), tc.dropFrame);
    if (tc.dropFrame && dropped == 0)
        return "drop-frame counting (';') is for 29.97 and 59.94 frames a second; use ':'";
    // At 30 labels a second 00:01:00;00 and 00:01:00;01 do not exist, while 00:10:00;00 does.
    if (dropped > 0 && tc.seconds == 0 && tc.minutes % 10 != 0 && tc.frames < dropped) {
        std::snprintf(
            text, sizeof text,
            "drop-frame counting skips frames 00 to %02d at the start of every minute but each tenth",
            dropped - 1);
        return text;
    }
    return "";
}

std::int32_t TimecodeToFrames(const Timecode& tc, int rate) {
    const int d = DroppedPerMinute(rate, tc.dropFrame);
    const int minutes = tc.hours * 60 + tc.minutes;
    // Skipped labels are taken off for each minute but every tenth: 00:01:00;02 at 30 is 1802 - 2
    // * (1 - 0) = frame 1800.
    return ((tc.hours * 3600 + tc.minutes * 60 + tc.seconds) * rate + tc.frames) -
           d * (minutes - minutes / 10);
}

std::string FramesToTimecode(std::int32_t frames, int rate, bool dropFrame) {
    if (rate <= 0 || frames < 0)
        return "";
    const int d = DroppedPerMinute(rate, dropFrame);
    std::int64_t n = frames;
    if (d > 0) {
        // The reverse adds the skipped labels back. At 30, ten minutes hold 17982 frames and a
        // shortened minute 1798. The first minute of each ten is full, hence rest - d: frame 1800
        // gives 1798 / 1798 = 1, so n becomes 1802 and prints as 00:01:00;02, while frame 1799
        // stays 00:00:59;29.
        const std::int64_t per10 = rate * 600 - d * 9;
        const std::int64_t perMinute = rate * 60 - d;
        const std::int64_t tens = n / per10;
        const std::int64_t rest = n % per10;
        n += 9 * d * tens + (rest > d ? d * ((rest - d) / perMinute) : 0);
    }
    char text[48];
    // Hours wrap at 24, so a count of a day or more starts again from 00.
    std::snprintf(text, sizeof text, "%02d:%02d:%02d%c%02d", static_cast<int>(n / (3600LL * rate) % 24),
                  static_cast<int>(n / (60LL * rate) % 60), static_cast<int>(n / rate % 60),
                  d > 0 ? ';' : ':', static_cast<int>(n % rate));
    return text;
}

std::string FormatTimecode(const Timecode& tc) {
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d%c%02d", tc.hours % 100, tc.minutes % 100,
                  tc.seconds % 100, tc.dropFrame ? ';' : ':', tc.frames % 100);
    return text;
}

} // namespace tsphost
