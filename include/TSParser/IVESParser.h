#pragma once

#include <cstdint>

#include "TSParser/IHXBUnknown.h"
#include "TSParser/IParserInitParams.h"
#include "TSParser/IParserStatus.h"

namespace TSParser {

inline constexpr HXBIID IID_IVESParser = {
    0x5B7D2C41, 0x9E3A, 0x4C18, {0xB2, 0x6F, 0x81, 0x0D, 0x4E, 0x93, 0xA5, 0x17}};

// A bare AVC video elementary stream in, GOP units and their frame index out.
class IVESParser : public IHXBUnknown {
public:
    // Slots 3 to 7.
    virtual HXBRESULT Initialize(IParserInitParams* iInputParamsPtr) = 0;
    virtual HXBRESULT Parse(const std::uint8_t* buffer, std::uint32_t size) = 0;
    // Ends the stream: the last NAL unit, the last GOP and its frame index. endFlag is handed on to the
    // video parser; the AVC parser writes no end code of its own.
    virtual HXBRESULT FinishStream(std::int32_t endFlag) = 0;
    // Lent without a reference for as long as the component lives; not to be released.
    virtual IParserStatus* GetStatus() = 0;
    virtual std::int32_t GetVideoFormat() = 0;

protected:
    IVESParser() = default;
    ~IVESParser() = default;
};

} // namespace TSParser
