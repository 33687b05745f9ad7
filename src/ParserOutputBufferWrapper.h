#pragma once

#include <cstdint>
#include <memory>

#include "ParserOutputBuffer.h"
#include "ParserUtils.h"

namespace kParserOutputBufferWrapper {
constexpr std::uint32_t Ok = 0;
constexpr std::uint32_t PutFailed = 1;
constexpr std::uint32_t ManagerFailed = 0xFFFF;
// 00 00 01 and the start code value.
constexpr std::uint16_t StartCodeLength = 4;
} // namespace kParserOutputBufferWrapper

// The put-style writer over the output buffer: a sticky error flag, a write-enabled switch and
// start codes. Slot 19 and slots 27 to 34 belong to the GOP manager.
class ParserOutputBufferWrapper : public ParserOutputBuffer {
public:
    explicit ParserOutputBufferWrapper(ParserStatus* status);
    ~ParserOutputBufferWrapper() override;

    void Reset() override;
    bool CanWrite() override;

    // Slots 13 to 34: keep this order.
    virtual std::uint32_t PutByte(std::uint8_t byte);
    virtual std::uint32_t PutBits(std::uint16_t n, std::uint32_t value);
    virtual bool IsAligned(std::uint32_t alignment, std::uint32_t remainder);
    virtual std::int64_t BytesWritten();
    virtual std::uint32_t PutBytes(const std::uint8_t* bytes, std::int32_t count);
    virtual std::uint32_t WriteStartCode(std::uint8_t value, std::uint16_t numberOfBytes);
    virtual std::uint32_t FoundSequenceStartCode() = 0;
    virtual std::uint32_t WriteAlignedStartCode(std::uint8_t value, std::uint16_t numberOfBytes,
                                                std::uint32_t alignment);
    virtual std::int32_t WriteBytes(const std::uint8_t* bytes, std::int32_t count, std::uint32_t& errorOut);
    virtual const bool& GetWriteEnabled();
    virtual void SetWriteEnabled(const bool& enabled);
    virtual std::int32_t GetReservedValue();
    virtual std::int32_t GetOutputAlignment();
    virtual std::uint32_t GetError();
    virtual bool AddPictureHeaderInfo(std::uint16_t temporalReference, std::int32_t codingType) = 0;
    virtual bool IsPictureHeaderInfoSet(std::uint16_t temporalReference) = 0;
    virtual void SetGOPTimecode(const ParserUtils::PayloadTimecode& timecode) = 0;
    virtual void SetClosedGOP(bool closed) = 0;
    virtual void SetSequenceFormat(std::uint16_t horizontalSize, std::uint16_t verticalSize,
                                   std::uint8_t frameRateCode, std::uint8_t repeatFirstField) = 0;
    virtual std::int32_t WriteFrameIndexBytes(const std::uint8_t* entry, std::int32_t count,
                                              std::int32_t& valueOut, bool sequenceHeader) = 0;
    virtual void CloseFrameIndexGOP() = 0;
    virtual void FinishFrameIndices() = 0;

    void SetError(std::uint32_t error);

private:
    struct State {
        std::uint32_t m_ulError = kParserOutputBufferWrapper::Ok;
        bool m_bWriteEnabled = true;
    };
    std::unique_ptr<State> m_pState;
};
