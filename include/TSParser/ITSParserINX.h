#pragma once

#include <cstdint>

#include "TSParser/IHXBUnknown.h"
#include "TSParser/IParserInitParams.h"

namespace TSParser {

inline constexpr HXBIID IID_ITSParserINX = {
    0x2E94B7D3, 0x51C8, 0x4A06, {0x9D, 0x3B, 0x77, 0xC2, 0x0F, 0x6A, 0xE1, 0x58}};

// A transport stream whose AVC video yields one record per sequence parameter set: its PTS and the
// number of the packet that completed it.
class ITSParserINX : public IHXBUnknown {
public:
    // Slots 3 to 8. A size above 0 probes the stream from buffer before setting up.
    virtual HXBRESULT Initialize(IParserInitParams* iInputParamsPtr, const std::uint8_t* buffer,
                                 std::uint32_t size) = 0;
    // packetNumber is the host's number of the buffer's first packet.
    virtual HXBRESULT Parse(std::int32_t packetNumber, const std::uint8_t* buffer,
                            std::uint32_t bufferSize) = 0;
    virtual HXBRESULT FinishStream() = 0;
    virtual std::int32_t GetVideoFormat() = 0;
    virtual std::int32_t GetAudioFormat() = 0;
    // 0 until a probe has found it, else 188 or 192.
    virtual std::uint32_t GetPacketSize() = 0;

protected:
    ITSParserINX() = default;
    ~ITSParserINX() = default;
};

} // namespace TSParser
