#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace tsptest {

// Appends bytes and bit fields to a growing buffer, the way a stream is laid out on the wire.
class ByteWriter {
public:
    ByteWriter& U8(std::uint32_t v);
    ByteWriter& BE16(std::uint32_t v);
    ByteWriter& BE24(std::uint32_t v);
    ByteWriter& BE32(std::uint32_t v);
    ByteWriter& BE(std::uint64_t v, int bytes);
    ByteWriter& LE16(std::uint32_t v);
    ByteWriter& LE32(std::uint32_t v);
    ByteWriter& LE64(std::uint64_t v);
    ByteWriter& LE(std::uint64_t v, int bytes);
    ByteWriter& Bytes(std::initializer_list<std::uint8_t> bytes);
    ByteWriter& Bytes(const std::vector<std::uint8_t>& bytes);
    ByteWriter& Bytes(const std::uint8_t* data, std::size_t size);
    ByteWriter& Fill(std::uint8_t value, std::size_t count);

    // Most significant bit first; a byte is stored once its eight bits are in.
    ByteWriter& Bits(int count, std::uint64_t value);
    ByteWriter& Bit(bool value) { return Bits(1, value ? 1 : 0); }
    // Pads the pending byte with 'one' bits or zero bits up to the next boundary.
    ByteWriter& AlignWithOnes();
    ByteWriter& AlignWithZeros();
    bool IsAligned() const { return m_bitCount == 0; }

    std::size_t Size() const { return m_bytes.size(); }
    std::uint8_t& operator[](std::size_t i) { return m_bytes[i]; }

    // The bytes written; every bit put must have completed its byte.
    const std::vector<std::uint8_t>& Data() const;
    std::vector<std::uint8_t> Take();

private:
    void RequireAligned() const;
    // A 64-bit value has at most eight bytes to put.
    static void RequireWidth(int bytes);

    std::vector<std::uint8_t> m_bytes;
    std::uint8_t m_partial = 0;
    int m_bitCount = 0;
};

} // namespace tsptest
