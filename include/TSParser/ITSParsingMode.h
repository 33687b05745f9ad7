#pragma once

#include <cstdint>

#include "TSParser/IHXBUnknown.h"

namespace TSParser {

inline constexpr HXBIID IID_ITSParsingMode = {
    0x6C1E3A52, 0x7D0B, 0x4F2E, {0x9A, 0x41, 0x3B, 0x5D, 0x10, 0xE2, 0x77, 0x12}};

// Mode 1 lets audio through before its first PES start.
class ITSParsingMode : public IHXBUnknown {
public:
    // Slots 3 and 4.
    virtual HXBRESULT SetParsingMode(std::int32_t mode) = 0;
    virtual HXBRESULT GetParsingMode(std::int32_t* mode) = 0;

protected:
    ITSParsingMode() = default;
    ~ITSParsingMode() = default;
};

} // namespace TSParser
