#pragma once

#include <cstdint>
#include <memory>

#include "TSParser/IParserBaseFifo.h"

class ParserInitParamsRep;

namespace kParserInitParams {
// FIFO numbers the parsers look up.
constexpr std::int32_t VideoFifo = 1;
constexpr std::int32_t AudioFifo = 2;
constexpr std::int32_t FrameIndexFifo = 3;
constexpr std::int32_t MetadataFifo = 4;
constexpr std::int32_t AudioIndexFifo = 5;
constexpr std::int32_t INXFifo = 6;
} // namespace kParserInitParams

// What the host sets before a parser component is initialised: its output FIFOs by number
// (not owned, no reference taken) and the start timecode.
class ParserInitParams {
public:
    ParserInitParams();
    ParserInitParams(const ParserInitParams&) = delete;
    ParserInitParams& operator=(const ParserInitParams&) = delete;

    // Slots 0 to 4; the destructor is declared last so that it takes the last slot.
    virtual bool SetStartTimecode(std::int32_t frameCount, std::uint16_t frameRate, std::int32_t dropFrame);
    // A null number is refused: there is no number to store the FIFO under.
    virtual bool SetFifo(const std::int32_t* number, TSParser::IParserBaseFifo* fifo);
    // Stops with false at the first null pointer.
    virtual bool GetStartTimecode(std::int32_t* frameCount, std::uint16_t* frameRate,
                                  std::int32_t* dropFrame);
    virtual TSParser::IParserBaseFifo* GetFifo(const std::int32_t* number);
    virtual ~ParserInitParams();

private:
    std::unique_ptr<ParserInitParamsRep> m_pRep;
};
