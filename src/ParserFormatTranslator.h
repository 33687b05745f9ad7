#pragma once

#include <array>
#include <cstdint>
#include <memory>

class ParserStatus;
class ParserFormatTranslatorRep;

namespace kParserFormatTranslator {

struct VideoFormat {
    std::int32_t identifier;
    std::uint16_t horizontalSize;
    std::uint16_t verticalSize;
    std::uint16_t frameRate;
    // Frames by which the GOP output shifts each GOP's PTS range.
    std::int32_t ptsRangeOffset;
    std::uint16_t gopLength;
    bool keepLeadingBPictures;
    // One frame in 90 kHz ticks.
    std::int32_t frameDuration;
};

struct AudioFormat {
    std::int32_t identifier;
    std::uint16_t value;
};

inline constexpr std::array<VideoFormat, 9> MPEG2VideoFormats = {{
    {0, 0, 0, 1, 0, 0, false, 90000},
    {1, 1440, 1080, 30, 2, 15, false, 3003},
    {2, 1440, 1080, 25, 2, 15, false, 3600},
    {3, 1280, 720, 30, 1, 6, true, 3003},
    {4, 1280, 720, 25, 1, 6, true, 3600},
    {5, 1280, 720, 24, 0, 6, true, 3754},
    {6, 1280, 720, 60, 2, 12, true, 1501},
    {7, 1280, 720, 50, 2, 12, true, 1800},
    {8, 1440, 1080, 24, 1, 12, false, 3754},
}};

// 15 and 17 repeat 10 and 13; matching always finds the lower identifier.
inline constexpr std::array<VideoFormat, 15> AVCVideoFormats = {{
    {9, 1440, 1080, 30, 0, 12, true, 3003},
    {10, 1920, 1080, 30, 0, 12, true, 3003},
    {11, 1280, 720, 60, 0, 12, true, 1501},
    {12, 1440, 1080, 25, 0, 12, true, 3600},
    {13, 1920, 1080, 25, 0, 12, true, 3600},
    {14, 1280, 720, 50, 0, 12, true, 1800},
    {15, 1920, 1080, 30, 0, 12, true, 3003},
    {16, 1280, 720, 30, 0, 12, true, 3003},
    {17, 1920, 1080, 25, 0, 12, true, 3600},
    {18, 1280, 720, 25, 0, 12, true, 3600},
    {19, 1920, 1080, 24, 0, 12, true, 3754},
    {20, 1280, 720, 24, 0, 12, true, 3754},
    {21, 1920, 1080, 50, 0, 12, true, 1800},
    {22, 1920, 1080, 60, 0, 12, true, 1501},
    {23, 1440, 1080, 24, 0, 12, true, 3754},
}};

// 1 MPEG-1 audio, 2 stream type 0x80, 3 stream type 0x81.
inline constexpr std::array<AudioFormat, 4> AudioFormats = {{
    {0, 0},
    {1, 2},
    {2, 2},
    {3, 2},
}};

} // namespace kParserFormatTranslator

// The video and audio formats the system can capture, and the ones the current stream has.
class ParserFormatTranslator {
public:
    ParserFormatTranslator();
    ParserFormatTranslator(const ParserFormatTranslator&) = delete;
    ParserFormatTranslator& operator=(const ParserFormatTranslator&) = delete;
    virtual ~ParserFormatTranslator();

    // True when the stream fits the current (or newly found) MPEG-2 format at this rate.
    bool MatchVideoFormat(std::uint16_t horizontalSize, std::uint16_t verticalSize, std::uint16_t frameRate,
                          bool force);
    bool MatchAVCVideoFormat(std::uint16_t horizontalSize, std::uint16_t verticalSize,
                             std::uint16_t frameRate, bool force);
    bool SetAudioFormat(std::int32_t identifier, ParserStatus* status);
    bool MatchAudioFormat(std::int32_t identifier, std::uint16_t value);

    std::int32_t GetVideoFormat() const;
    std::int32_t GetAudioFormat() const;
    std::uint16_t GetHorizontalSize() const;
    std::uint16_t GetVerticalSize() const;
    const std::uint16_t& GetFrameRate() const;
    const std::int32_t& GetFrameDuration() const;
    const std::int32_t& GetPTSRangeOffset() const;
    const std::uint16_t& GetGOPLength() const;
    const bool& GetKeepLeadingBPictures() const;

    bool Is1080Format() const;
    bool Is720Format() const;
    bool Is720HighRateFormat() const;
    bool IsRepeatFirstFieldClearedFormat() const;
    bool IsFormatSet12347() const;

private:
    std::unique_ptr<ParserFormatTranslatorRep> m_pRep;
};
