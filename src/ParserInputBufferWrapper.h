#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "ParserInputBuffer.h"

class ParserOutputBufferWrapper;
class ParserInputBufferWrapperRep;

namespace kParserInputBufferWrapper {
// The buffer status word.
constexpr std::uint32_t StatusOk = 0;
constexpr std::uint32_t StatusNoMoreData = 1;
constexpr std::uint32_t StatusFailed = 0xFFFF;

// Start-code scanner states.
constexpr std::uint32_t ScanSearching = 0;
constexpr std::uint32_t ScanPrefixFound = 1;
constexpr std::uint32_t ScanValueRead = 2;

constexpr std::uint32_t StartCodePrefix = 0x000001;
constexpr std::uint32_t StartCodePrefixMask = 0x00FFFFFF;
// A prefix needs three real bytes after a reset.
constexpr std::uint32_t InitialWindow = 0x000000FF;
} // namespace kParserInputBufferWrapper

// The read cursor with a sticky status word and a 00 00 01 scanner; the parse loops use it as a
// ParserInputBuffer.
class ParserInputBufferWrapper : public ParserInputBuffer {
public:
    ParserInputBufferWrapper();
    ~ParserInputBufferWrapper() override;

    bool Initialize(const std::uint8_t* buffer, std::int32_t size, ParserStatus* status) override;

    // Slots 2 to 11: keep this order.
    virtual void Reset();
    virtual void ResetStartCodeScan();
    // {input status, writer status}; bytes before the prefix's 01 go to the writer when one is given.
    virtual std::pair<std::uint32_t, std::uint32_t>
    CopyToNextStartCode(ParserOutputBufferWrapper* writer, std::uint8_t& byteOut, std::uint32_t& stateOut);
    virtual std::uint32_t& GetScanState();
    virtual std::uint8_t& GetStartCodeValue();
    virtual std::uint32_t ScanByte(std::uint8_t byte);
    virtual std::uint32_t& GetBufferStatus();
    virtual std::uint32_t GetByte(std::uint8_t& byteOut);
    // Hides the bool GetBits of the base (same arguments); that one stays reachable through a
    // ParserInputBuffer reference or qualified.
    virtual std::uint32_t GetBits(std::uint16_t count, std::uint32_t& valueOut);
    // Copies min(count, available) bytes and returns how many.
    virtual std::int32_t ReadBytes(void* destination, std::int32_t count, std::uint32_t* bstatus);

    using ParserInputBuffer::ReadBytes;

private:
    std::unique_ptr<ParserInputBufferWrapperRep> m_pRep;
};
