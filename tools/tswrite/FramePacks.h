#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace tsptest {

// An HDV video frame pack (59 bytes), field for field as the VAUX parser reads it.
class VideoFramePack {
public:
    VideoFramePack& Etn(std::uint32_t etn24);
    VideoFramePack& NumberOfVideoFrames(std::uint8_t n);
    VideoFramePack& VbvDelayAndHeaderSize(std::uint32_t low24);
    VideoFramePack& Dts(std::uint64_t dts);
    VideoFramePack& HorizontalSize(std::uint16_t size);
    VideoFramePack& VerticalSize(std::uint16_t size);
    VideoFramePack& FrameRateCode(std::uint8_t code);
    VideoFramePack& AspectRatio(std::uint8_t code);
    // Sets the timecode data present bit and the four BCD bytes.
    VideoFramePack& Timecode(int hours, int minutes, int seconds, int frames);
    VideoFramePack& DropFrame(bool drop);
    // Sets the timecode bits that are neither digits nor the drop flag: bit 7 of the frames,
    // seconds and minutes bytes, bits 7 and 6 of the hours byte.
    VideoFramePack& OtherTimecodeBits();
    // Clears the present bit; the timecode bytes stay as they are.
    VideoFramePack& NoTimecode();
    // The 8 bytes of rec date and time, which the parser reads past.
    VideoFramePack& RecordingDateTime(const std::array<std::uint8_t, 8>& bytes);

    std::vector<std::uint8_t> Bytes() const;

private:
    std::uint32_t m_etn = 0;
    std::uint8_t m_frames = 1;
    std::uint32_t m_vbvLow = 0;
    std::uint64_t m_dts = 0;
    std::uint16_t m_horizontal = 1440;
    std::uint16_t m_vertical = 1080;
    std::uint8_t m_rateCode = 4;
    std::uint8_t m_aspect = 3;
    bool m_timecodePresent = false;
    bool m_drop = false;
    bool m_otherBits = false;
    int m_hours = 0, m_minutes = 0, m_seconds = 0, m_tcFrames = 0;
    std::array<std::uint8_t, 8> m_recDateTime = {};
};

// An HDV audio frame pack (17 bytes). The parser keeps none of its values, so neither does this.
class AudioFramePack {
public:
    std::vector<std::uint8_t> Bytes() const;
};

// The first count bytes of bytes.
std::vector<std::uint8_t> Truncated(std::vector<std::uint8_t> bytes, std::size_t count);

} // namespace tsptest
