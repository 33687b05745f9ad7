/*
 * Gives a host one COM-style table of parse results: counters, length extremes, an error text and
 * the first captured timecode. Slots 3 to 12 follow the declaration order and IParserStatus2
 * continues at 13, so adding or moving a method here shifts later slots.
 */
#pragma once

#include <cstdint>

#include "TSParser/IHXBUnknown.h"

namespace TSParser {

inline constexpr HXBIID IID_IParserStatus = {
    0x6C1E3A52, 0x7D0B, 0x4F2E, {0x9A, 0x41, 0x3B, 0x5D, 0x10, 0xE2, 0x77, 0x02}};

// What a parse reports to the host.
class IParserStatus : public IHXBUnknown {
public:
    // Slots 3 to 12.
    virtual std::uint32_t GetErrorCount() = 0;
    virtual std::uint32_t GetFramesCaptured() = 0;
    virtual std::int32_t GetIndexEntryCount() = 0;
    virtual std::int32_t GetSpareMinimum() = 0;
    virtual std::int32_t GetSpareMaximum() = 0;
    virtual std::int32_t GetMinGOPLength() = 0;
    virtual std::int32_t GetMaxGOPLength() = 0;
    virtual std::int32_t GetCancelledGOPCount() = 0;
    // Valid while the status object lives.
    virtual const char* GetErrorMessage() = 0;
    // The timecode comes back through all three outputs together.
    virtual HXBRESULT GetFirstCapturedTC(std::int32_t* frameCount, std::uint16_t* frameRate,
                                         std::int32_t* dropFrame) = 0;

protected:
    IParserStatus() = default;
    ~IParserStatus() = default;
};

} // namespace TSParser
