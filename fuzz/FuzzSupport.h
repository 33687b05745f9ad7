#pragma once

#include <cstddef>
#include <cstdint>

#include "TSParser/IHXBUnknown.h"

// The host's unknown for the fuzz targets: it offers nothing and is never freed.
class FuzzHost final : public IHXBUnknown {
public:
    HXBRESULT QueryInterface(const HXBIID&, void** object) override {
        if (object != nullptr)
            *object = nullptr;
        return HXBResult::NoInterface;
    }
    std::uint32_t AddRef() override { return 1; }
    std::uint32_t Release() override { return 1; }
};

// Reads the steering bytes of an input; zeros past its end.
struct Reader {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
    std::uint8_t Byte() { return at < size ? data[at++] : 0; }
};
