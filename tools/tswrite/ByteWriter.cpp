/*
 * Collects output in two places: whole bytes in m_bytes, and up to seven pending bits in
 * m_partial, counted by m_bitCount. Byte-wise calls throw while bits are pending, so a bit field
 * must reach a byte boundary, by its own width or through an Align call, before whole bytes
 * follow. Each put returns the writer for chaining, and Take hands over the result.
 */
#include "ByteWriter.h"

#include <stdexcept>

namespace tsptest {

void ByteWriter::RequireAligned() const {
    if (!IsAligned())
        throw std::logic_error("ByteWriter: byte put inside a bit field");
}

ByteWriter& ByteWriter::U8(std::uint32_t v) {
    return BE(v, 1);
}
ByteWriter& ByteWriter::BE16(std::uint32_t v) {
    return BE(v, 2);
}
ByteWriter& ByteWriter::BE24(std::uint32_t v) {
    return BE(v, 3);
}
ByteWriter& ByteWriter::BE32(std::uint32_t v) {
    return BE(v, 4);
}
ByteWriter& ByteWriter::LE16(std::uint32_t v) {
    return LE(v, 2);
}
ByteWriter& ByteWriter::LE32(std::uint32_t v) {
    return LE(v, 4);
}
ByteWriter& ByteWriter::LE64(std::uint64_t v) {
    return LE(v, 8);
}

void ByteWriter::RequireWidth(int bytes) {
    // Eight bytes keep the largest shift in BE and LE at 56, within the 64-bit value; zero is
    // allowed and writes nothing.
    if (bytes < 0 || bytes > 8)
        throw std::invalid_argument("ByteWriter: byte count out of range");
}

ByteWriter& ByteWriter::BE(std::uint64_t v, int bytes) {
    RequireAligned();
    RequireWidth(bytes);
    // Bits above the requested width are dropped without an error: BE(0x11234, 2) stores 12 34.
    for (int i = bytes - 1; i >= 0; --i)
        m_bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
}

ByteWriter& ByteWriter::LE(std::uint64_t v, int bytes) {
    RequireAligned();
    RequireWidth(bytes);
    for (int i = 0; i < bytes; ++i)
        m_bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
}

ByteWriter& ByteWriter::Bytes(std::initializer_list<std::uint8_t> bytes) {
    return Bytes(bytes.begin(), bytes.size());
}

ByteWriter& ByteWriter::Bytes(const std::vector<std::uint8_t>& bytes) {
    return Bytes(bytes.data(), bytes.size());
}

ByteWriter& ByteWriter::Bytes(const std::uint8_t* data, std::size_t size) {
    RequireAligned();
    m_bytes.insert(m_bytes.end(), data, data + size);
    return *this;
}

ByteWriter& ByteWriter::Fill(std::uint8_t value, std::size_t count) {
    RequireAligned();
    m_bytes.insert(m_bytes.end(), count, value);
    return *this;
}

ByteWriter& ByteWriter::Bits(int count, std::uint64_t value) {
    if (count < 0 || count > 64)
        throw std::invalid_argument("ByteWriter: bit count out of range");
    // Takes only the low count bits, highest first, so callers can pass a shifted value unmasked:
    // Bits(3, 13) puts 101.
    for (int i = count - 1; i >= 0; --i) {
        m_partial = static_cast<std::uint8_t>((m_partial << 1) | ((value >> i) & 1));
        if (++m_bitCount == 8) {
            m_bytes.push_back(m_partial);
            m_partial = 0;
            m_bitCount = 0;
        }
    }
    return *this;
}

ByteWriter& ByteWriter::AlignWithOnes() {
    while (!IsAligned())
        Bits(1, 1);
    return *this;
}

ByteWriter& ByteWriter::AlignWithZeros() {
    while (!IsAligned())
        Bits(1, 0);
    return *this;
}

const std::vector<std::uint8_t>& ByteWriter::Data() const {
    if (!IsAligned())
        throw std::logic_error("ByteWriter: unfinished bit field");
    return m_bytes;
}

std::vector<std::uint8_t> ByteWriter::Take() {
    // Called for its alignment check, which throws before the swap and so leaves the buffer
    // intact. After the swap the writer is empty and can be reused.
    Data();
    std::vector<std::uint8_t> out;
    out.swap(m_bytes);
    return out;
}

} // namespace tsptest
