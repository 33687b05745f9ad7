#pragma once

#include <cstdint>
#include <memory>

class ParserStatus;
class ParserOutputBufferRep;

// A fixed-capacity linear byte buffer with an MSB-first bit writer; space freed by reading
// is reused only after Reset.
class ParserOutputBuffer {
public:
    explicit ParserOutputBuffer(ParserStatus* status);
    ParserOutputBuffer(const ParserOutputBuffer&) = delete;
    ParserOutputBuffer& operator=(const ParserOutputBuffer&) = delete;

    // Slots 0 to 12: keep this order.
    virtual ~ParserOutputBuffer();
    virtual bool IsEmpty();
    virtual bool IsFull();
    virtual void Reset();
    virtual std::int32_t BytesAvailable();
    virtual std::int32_t GetBytesWritten();
    virtual bool WriteByte(std::uint8_t byte);
    virtual bool WriteBytesInto(const std::uint8_t* bytes, std::int32_t count);
    virtual bool WriteBits(std::uint16_t n, std::uint32_t value);
    virtual bool IsInitialized();
    virtual std::int64_t TotalBytesWritten();
    virtual bool CanWrite();
    virtual bool ReadBytesOutOf(std::uint8_t* destination, std::int32_t count);

    bool Initialize(std::int32_t capacity);
    void FreeBuffer();

    // Zero-copy writes: a pointer to at most the granted bytes, then the length actually written.
    std::int32_t ReqGivePtr(std::uint8_t*& pointer, const std::int32_t& requested);
    void AckGivePtr(const std::int32_t& length);
    // Bytes not yet read, in place; the read position does not move.
    std::int32_t ReqReadPtr(const std::uint8_t*& pointer, const std::int32_t& requested);

    void ClearBitPosition();
    void AddToByteCount(std::int64_t n);
    // Both at once, for whole bytes written somewhere else.
    void CountWrittenBytes(std::int64_t n);
    ParserStatus* GetParserStatus() const;

private:
    bool IsValidRequest(std::int32_t requested);

    std::unique_ptr<ParserOutputBufferRep> m_pRep;
};
