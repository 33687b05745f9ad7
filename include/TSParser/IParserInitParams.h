#pragma once

#include <cstdint>

#include "TSParser/IHXBUnknown.h"
#include "TSParser/IParserBaseFifo.h"

namespace TSParser {

inline constexpr HXBIID IID_IParserInitParams = {
    0x6C1E3A52, 0x7D0B, 0x4F2E, {0x9A, 0x41, 0x3B, 0x5D, 0x10, 0xE2, 0x77, 0x01}};

// The numbers under which a host hands its output FIFOs to SetFifo and GetFifo.
enum ParserFifoNumber : std::int32_t {
    kFifoVideo = 1,         // elementary stream, one unit per GOP
    kFifoAudio = 2,         // MPEG-1 audio cut per GOP, or LPCM and AC-3 passed through
    kFifoFrameIndex = 3,    // 16-byte entries, two per picture
    kFifoGOPMetadata = 4,   // one record per committed GOP
    kFifoAudioIndex = 5,    // 16-byte entries, one per pass-through PES packet
    kFifoSequenceIndex = 6, // INX sequence records
};

// What the host fills before it initialises a parser component: output FIFOs by number and the
// capture start timecode.
class IParserInitParams : public IHXBUnknown {
public:
    // Slots 3 to 6.
    virtual HXBRESULT SetStartTimecode(std::int32_t frameCount, std::uint16_t frameRate,
                                       std::int32_t dropFrame) = 0;
    virtual HXBRESULT SetFifo(const std::int32_t* number, IParserBaseFifo* fifo) = 0;
    virtual HXBRESULT GetStartTimecode(std::int32_t* frameCount, std::uint16_t* frameRate,
                                       std::int32_t* dropFrame) = 0;
    virtual IParserBaseFifo* GetFifo(const std::int32_t* number) = 0;

protected:
    IParserInitParams() = default;
    ~IParserInitParams() = default;
};

} // namespace TSParser
