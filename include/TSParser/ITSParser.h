#pragma once

#include <cstdint>

#include "TSParser/IHXBUnknown.h"
#include "TSParser/IParserInitParams.h"
#include "TSParser/IParserStatus.h"

namespace TSParser {

inline constexpr HXBIID IID_ITSParser = {
    0x6C1E3A52, 0x7D0B, 0x4F2E, {0x9A, 0x41, 0x3B, 0x5D, 0x10, 0xE2, 0x77, 0x10}};

// Parses one program of a transport stream into the host's FIFOs.
class ITSParser : public IHXBUnknown {
public:
    // Slots 3 to 15.
    virtual HXBRESULT ProbeStream(const std::uint8_t* buffer, std::uint32_t size) = 0;
    virtual HXBRESULT Initialize(IParserInitParams* iInputParamsPtr) = 0;
    virtual HXBRESULT Parse(const std::uint8_t* buffer, std::uint32_t bufferSize) = 0;
    // A positive endFlag ends the video with a sequence end code.
    virtual HXBRESULT FinishStream(std::int32_t endFlag) = 0;
    // No reference is added: valid while the parser lives, never released by the host.
    virtual IParserStatus* GetStatus() = 0;
    virtual std::int32_t GetVideoFormat() = 0;
    virtual std::int32_t GetAudioFormat() = 0;
    virtual HXBRESULT SetStartTimecode(std::int32_t frameCount, std::uint16_t frameRate,
                                       std::int32_t dropFrame) = 0;
    virtual std::uint32_t GetPacketSize() = 0;
    virtual std::uint64_t GetFirstPTSOffset() = 0;
    virtual std::uint64_t GetLastPTSOffset() = 0;
    // stream 0 is the video, 1 the audio.
    virtual HXBRESULT GetDTSRange(std::int32_t stream, std::uint64_t* first, std::uint64_t* last) = 0;
    virtual HXBRESULT GetPTSRange(std::int32_t stream, std::uint64_t* first, std::uint64_t* last) = 0;

protected:
    ITSParser() = default;
    ~ITSParser() = default;
};

} // namespace TSParser
