#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "ParserUtils.h"
#include "Timecode.h"

class ParserInputBuffer;
class ParserStatus;

namespace kVFPParser {
// Bytes of each field of a video frame pack, in the order they are read.
constexpr std::int32_t KeywordAndLengthSize = 2;
constexpr std::int32_t ETNAndNumberOfVideoFramesSize = 4;
constexpr std::int32_t DataHSize = 1;
constexpr std::int32_t VBVDelayHeaderSizeAndDTSSize = 8;
constexpr std::int32_t FrameInfoBitsSize = 1;
constexpr std::int32_t SearchDataModeSize = 1;
constexpr std::int32_t HorizontalSizeSize = 2;
constexpr std::int32_t VerticalSizeFrameRateAspectRatioSize = 8;
constexpr std::int32_t MPEGInfoAndPackDataEnableBitsSize = 4;
constexpr std::int32_t VideoFramePackSize = 4;
constexpr std::int32_t RecDateAndTimeSize = 8;
constexpr std::int32_t EndOfPackSize = 16;
constexpr std::int32_t PackSize = 59;
// Bit 0 of the fourth MPEGInfoAndPackDataEnableBits byte.
constexpr std::uint8_t TimecodePresentBit = 0x01;
} // namespace kVFPParser

namespace ParserUtils {

class VAUXDataRep;

// One HDV video frame pack as the GOP output needs it.
class VAUXData {
public:
    VAUXData();
    VAUXData(const VAUXData& other);
    VAUXData& operator=(const VAUXData& other);
    virtual ~VAUXData();

    void Reset();
    void Set(std::uint64_t dts, std::uint8_t numberOfVideoFrames, std::uint16_t horizontalSize,
             std::uint16_t verticalSize, std::uint8_t frameRateCode, bool timecodePresent,
             const PayloadTimecode& timecode);

    bool IsSet() const;
    std::uint64_t GetDTS() const;
    bool HasTimecode() const;
    std::uint16_t GetHorizontalSize() const;
    std::uint16_t GetVerticalSize() const;
    std::uint8_t GetNumberOfVideoFrames() const;
    std::uint8_t GetFrameRateCode() const;
    const PayloadTimecode& GetPayloadTimecode() const;

    // The pack's timecode at the rate of its frame rate code; the reserved timecode without one.
    ParserTC::Timecode GetTimecode() const;

private:
    std::unique_ptr<VAUXDataRep> m_pRep;
};

} // namespace ParserUtils

class VFPParserRep;

// Reads one video frame pack from a VAUX packet's payload.
class VFPParser {
public:
    VFPParser();
    VFPParser(const VFPParser&) = delete;
    VFPParser& operator=(const VFPParser&) = delete;
    virtual ~VFPParser();

    bool ParseVideoFramePack(ParserInputBuffer& input, ParserStatus* status);
    ParserUtils::VAUXData& GetVAUXData();
    // The pack's rec date and time bytes as read; all zero before a pack or after a failed read of them.
    const std::array<std::uint8_t, kVFPParser::RecDateAndTimeSize>& GetRecDateAndTime() const;

private:
    std::unique_ptr<VFPParserRep> m_pRep;
};
