#pragma once

#include "TSParser/IHXBUnknown.h"

inline constexpr HXBIID IID_IHXBHost = {
    0x834D6ABD, 0xE1EE, 0x4219, {0x95, 0xCD, 0x8E, 0xC1, 0x77, 0x61, 0x69, 0xDC}};

// The host framework itself. The module only checks that the host unknown provides it.
class IHXBHost : public IHXBUnknown {
protected:
    IHXBHost() = default;
    ~IHXBHost() = default;
};
