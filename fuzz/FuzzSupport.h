#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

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

// The time codes of the GOP headers in a stream's bytes, in stream order, at most max: a start
// timecode taken from them lies in the stream, so the start search can succeed.
struct GopTimecode {
    int hours, minutes, seconds, pictures;
    bool dropFrame;
};
inline std::vector<GopTimecode> GopTimecodes(const std::uint8_t* data, std::size_t size,
                                             std::size_t max = 16) {
    std::vector<GopTimecode> found;
    for (std::size_t i = 0; i + 8 <= size && found.size() < max; ++i) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1 || data[i + 3] != 0xB8)
            continue;
        // time_code: drop_frame_flag, hours (5), minutes (6), marker_bit, seconds (6), pictures (6).
        const std::uint32_t t = std::uint32_t{data[i + 4]} << 24 | std::uint32_t{data[i + 5]} << 16 |
                                std::uint32_t{data[i + 6]} << 8 | data[i + 7];
        found.push_back({static_cast<int>((t >> 26) & 0x1F), static_cast<int>((t >> 20) & 0x3F),
                         static_cast<int>((t >> 13) & 0x3F), static_cast<int>((t >> 7) & 0x3F),
                         (t >> 31) != 0});
    }
    return found;
}
