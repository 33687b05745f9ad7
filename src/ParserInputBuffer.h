#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>

class ParserStatus;
class ParserInputBufferRep;

// A read cursor over one caller-owned range (one transport packet, or a host buffer).
// It never copies or owns the bytes and allocates nothing after construction.
class ParserInputBuffer {
public:
    ParserInputBuffer();
    ParserInputBuffer(const ParserInputBuffer&) = delete;
    ParserInputBuffer& operator=(const ParserInputBuffer&) = delete;
    virtual ~ParserInputBuffer();

    // A failed call keeps the previous range; a null status changes nothing at all.
    virtual bool Initialize(const std::uint8_t* buffer, std::int32_t size, ParserStatus* status);

    bool ReadByte(std::uint8_t& byte);

    // n bytes as one big-endian number into the low n bytes of *destination; wider bytes are kept.
    template <class T>
    bool ReadBigEndianData(T* destination, std::int32_t n) {
        static_assert(std::is_integral<T>::value && std::is_unsigned<T>::value,
                      "unsigned integer destination");
        std::uint64_t value = 0;
        if (!ReadBigEndianValue(value, n))
            return false;
        if (static_cast<std::size_t>(n) >= sizeof(T)) {
            *destination = static_cast<T>(value);
        } else {
            const std::uint64_t mask = (std::uint64_t{1} << (8 * n)) - 1;
            *destination = static_cast<T>((*destination & ~mask) | value);
        }
        return true;
    }

    // Copy n bytes unchanged.
    bool ReadLittleEndianData(void* destination, std::int32_t n);
    bool ReadBytes(void* destination, std::int32_t n);

    // A negative n moves back, never before the start; past the end only while shuttling.
    bool SkipBytes(std::int32_t n);

    std::int32_t BytesAvailable();
    bool IsEmpty();

    // Reads n bits, most significant first, from the current bit offset; 32 bits at most are kept.
    bool GetBits(std::uint16_t n, std::uint32_t& value);

    // The next n bytes where they lie, with the cursor moved past them; null, and nothing moved,
    // unless all n are there.
    const std::uint8_t* TakeBytes(std::int32_t n);

    const std::uint8_t* GetCurrentPointer() const;
    const std::uint8_t* GetBufferStart() const;
    ParserStatus* GetParserStatus() const;

    // Bits already consumed from the byte at the current position.
    std::uint8_t GetBitOffset() const;

private:
    bool ReadBigEndianValue(std::uint64_t& value, std::int32_t n);
    bool CopyOut(void* destination, std::int32_t n, const char* operation);

    std::unique_ptr<ParserInputBufferRep> m_pRep;
};
