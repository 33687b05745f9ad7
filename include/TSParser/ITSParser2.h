#pragma once

#include <cstdint>

#include "TSParser/ITSParser.h"

namespace TSParser {

inline constexpr HXBIID IID_ITSParser2 = {
    0x6C1E3A52, 0x7D0B, 0x4F2E, {0x9A, 0x41, 0x3B, 0x5D, 0x10, 0xE2, 0x77, 0x11}};

// ITSParser with a stop at the next AVC GOP.
class ITSParser2 : public ITSParser {
public:
    // Slots 16 and 17. bytesUsed is where the host hands the buffer again after a stop; 0 when the
    // whole buffer was parsed.
    virtual HXBRESULT ParseUntilFrameBoundary(const std::uint8_t* buffer, std::uint32_t bufferSize,
                                              std::int32_t* bytesUsed) = 0;
    virtual HXBRESULT CompleteCurrentGOP() = 0;

protected:
    ITSParser2() = default;
    ~ITSParser2() = default;
};

} // namespace TSParser
