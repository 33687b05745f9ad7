#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace hdvmux {

// 1 I, 2 P, 3 B, as picture_coding_type gives them.
namespace kCodingType {
constexpr std::uint8_t I = 1;
constexpr std::uint8_t P = 2;
constexpr std::uint8_t B = 3;
} // namespace kCodingType

// A GOP header's time_code as the encoder wrote it.
struct GopTimecode {
    bool dropFrame = false;
    int hours = 0, minutes = 0, seconds = 0, pictures = 0;
};

// One coded picture with the sequence and GOP headers in front of it: the bytes one PES packet carries.
struct CodedPicture {
    std::size_t offset = 0;
    std::size_t size = 0;
    std::uint16_t temporalReference = 0;
    std::uint8_t codingType = 0;
    bool sequenceHeader = false;
    bool gopHeader = false;
    GopTimecode gopTimecode;
};

// An MPEG-2 video elementary stream (ISO/IEC 13818-2) cut into pictures.
struct VideoStream {
    std::uint16_t horizontalSize = 0;
    std::uint16_t verticalSize = 0;
    std::uint8_t aspectRatio = 0;
    std::uint8_t frameRateCode = 0;
    bool progressiveSequence = false;
    bool h264 = false;
    std::vector<CodedPicture> pictures;
};

// An H.264 stream cut into access units at its access unit delimiters; each IDR access unit starts
// a GOP. Pictures keep their stream order: B slices are refused, so no picture is reordered.
bool ScanH264Video(const std::vector<std::uint8_t>& es, VideoStream* out, std::string* error);

// True when es begins like an H.264 byte stream rather than an MPEG-2 one.
bool LooksLikeH264(const std::vector<std::uint8_t>& es);

// Frame rate of a frame_rate_code as a fraction; false for the reserved codes.
bool FrameRate(std::uint8_t frameRateCode, std::uint32_t* numerator, std::uint32_t* denominator);

// Cuts es into pictures; a picture owns the headers before it and, at the end, a sequence end code.
// Field pictures and streams that do not begin with a sequence header are refused.
bool ScanMpeg2Video(const std::vector<std::uint8_t>& es, VideoStream* out, std::string* error);

enum class AudioKind { Mpeg1, Ac3 };

struct AudioFrame {
    std::size_t offset = 0;
    std::size_t size = 0;
};

// An MPEG-1 audio (ISO/IEC 11172-3) or AC-3 elementary stream cut into frames.
struct AudioStream {
    AudioKind kind = AudioKind::Mpeg1;
    std::uint32_t sampleRate = 0;
    std::uint32_t samplesPerFrame = 0;
    std::vector<AudioFrame> frames;
};

// Which kind is found from the first sync word. Bytes after the last whole frame are refused.
bool ScanAudio(const std::vector<std::uint8_t>& es, AudioStream* out, std::string* error);

} // namespace hdvmux
