#pragma once

#include <cstdint>

#include "TSParser/IParserStatus.h"

namespace TSParser {

inline constexpr HXBIID IID_IParserStatus2 = {
    0x67CCE947, 0xA11D, 0x4A4E, {0x92, 0xC7, 0x36, 0x44, 0xE4, 0xB3, 0x05, 0xEF}};

// IParserStatus for hosts that capture from a start timecode: whether the start was reached or passed,
// where capture began, and what the stream's timecode did. Reached through QueryInterface on the
// status component; slots 3 to 12 are IParserStatus's.
class IParserStatus2 : public IParserStatus {
public:
    // Slots 13 to 20. Flags are 1 or 0.
    // The start timecode was passed before a frame was captured.
    virtual std::int32_t GetMissedStartTimecode() = 0;
    // Capture has begun: the start was reached, or none was asked for.
    virtual std::int32_t GetIsAtOrPastStartTimecode() = 0;
    // Frames from the first captured picture (GetFirstCapturedTC) to the start timecode.
    virtual std::int32_t GetFirstCapturedFrame() = 0;
    // Frames from the first captured GOP's first timecode to the start; -1 where there is none.
    virtual std::int32_t GetFirstCapturedFrameOffset() = 0;
    // GOPs whose timecode did not run on from the GOP before.
    virtual std::int32_t GetTimecodeBreakCount() = 0;
    // The stream is in trick play.
    virtual std::int32_t GetShuttling() = 0;
    // The first and the last timecode of the MPEG-2 GOPs timed so far, captured or not, as
    // GetFirstCapturedTC gives one: frame count 0x80000000 while there is none.
    virtual HXBRESULT GetFirstTimecodeSeen(std::int32_t* frameCount, std::uint16_t* frameRate,
                                           std::int32_t* dropFrame) = 0;
    virtual HXBRESULT GetLastTimecodeSeen(std::int32_t* frameCount, std::uint16_t* frameRate,
                                          std::int32_t* dropFrame) = 0;

protected:
    IParserStatus2() = default;
    ~IParserStatus2() = default;
};

} // namespace TSParser
