#include "ParserOutputBuffer.h"

#include <cstring>
#include <new>

#include "ParserStatus.h"

class ParserOutputBufferRep {
public:
    virtual ~ParserOutputBufferRep() = default;

    bool m_bInitialized = false;
    std::uint8_t* m_pStorageStart = nullptr;
    std::uint8_t* m_pStorageEnd = nullptr;
    std::int32_t m_lCapacity = 0;
    std::uint8_t m_ucBitPosition = 0;
    std::uint8_t* m_pWritePosition = nullptr;
    std::uint8_t* m_pReadPosition = nullptr;
    std::uint8_t m_ucPartialByte = 0;
    std::int64_t m_llByteCount = 0;
    ParserStatus* m_pStatus = nullptr;

    void Release() {
        delete[] m_pStorageStart;
        ParserStatus* status = m_pStatus;
        *this = ParserOutputBufferRep{};
        m_pStatus = status;
    }
};

ParserOutputBuffer::ParserOutputBuffer(ParserStatus* status)
    : m_pRep(std::make_unique<ParserOutputBufferRep>()) {
    m_pRep->m_pStatus = status;
    Initialize(1);
}

ParserOutputBuffer::~ParserOutputBuffer() {
    if (m_pRep != nullptr)
        m_pRep->Release();
}

bool ParserOutputBuffer::IsEmpty() {
    if (!IsInitialized()) {
        TSP_REPORT(m_pRep->m_pStatus, "ParserOutputBufferWrapper::IsEmpty - IsInitialized() returned false");
        return false;
    }
    return m_pRep->m_pWritePosition == m_pRep->m_pReadPosition;
}

bool ParserOutputBuffer::IsFull() {
    if (!IsInitialized()) {
        TSP_REPORT(m_pRep->m_pStatus, "ParserOutputBufferWrapper::IsFull - IsInitialized() returned false");
        return false;
    }
    return m_pRep->m_pWritePosition == m_pRep->m_pStorageEnd;
}

void ParserOutputBuffer::Reset() {
    ParserOutputBufferRep& r = *m_pRep;
    r.m_pWritePosition = r.m_pStorageStart;
    r.m_pReadPosition = r.m_pStorageStart;
    r.m_ucBitPosition = 0;
    r.m_ucPartialByte = 0;
    r.m_llByteCount = 0;
}

std::int32_t ParserOutputBuffer::BytesAvailable() {
    if (!IsInitialized()) {
        TSP_REPORT(m_pRep->m_pStatus,
                   "ParserOutputBufferWrapper::BytesAvailable - IsInitialized() returned false");
        return 0;
    }
    return static_cast<std::int32_t>(m_pRep->m_pStorageEnd - m_pRep->m_pWritePosition);
}

std::int32_t ParserOutputBuffer::GetBytesWritten() {
    if (!IsInitialized()) {
        TSP_REPORT(m_pRep->m_pStatus,
                   "ParserOutputBufferWrapper::GetBytesWritten - IsInitialized() returned false");
        return 0;
    }
    return static_cast<std::int32_t>(m_pRep->m_pWritePosition - m_pRep->m_pReadPosition);
}

bool ParserOutputBuffer::WriteByte(std::uint8_t byte) {
    ParserOutputBufferRep& r = *m_pRep;
    if (!IsInitialized()) {
        TSP_REPORT(r.m_pStatus, "ParserOutputBufferWrapper::WriteByte - IsInitialized() returned false");
        return false;
    }
    if (BytesAvailable() == 0) {
        TSP_REPORT(
            r.m_pStatus,
            "ParserOutputBufferWrapper::WriteByte - Not enough space to write a single byte - byte: 0x%x",
            static_cast<unsigned>(byte));
        return false;
    }
    if (r.m_ucBitPosition == 0) {
        *r.m_pWritePosition++ = byte;
        ++r.m_llByteCount;
        return true;
    }
    if (!WriteBits(8, byte)) {
        TSP_REPORT(r.m_pStatus, "ParserOutputBufferWrapper::WriteByte - failed WriteBits() call");
        return false;
    }
    return true;
}

bool ParserOutputBuffer::WriteBytesInto(const std::uint8_t* bytes, std::int32_t count) {
    ParserOutputBufferRep& r = *m_pRep;
    if (!IsInitialized()) {
        TSP_REPORT(r.m_pStatus, "ParserOutputBufferWrapper::WriteBytesInto - IsInitialized() returned false");
        return false;
    }
    // A negative count would copy backwards out of range.
    if (count < 0) {
        TSP_REPORT(r.m_pStatus, "ParserOutputBufferWrapper::WriteBytesInto - count (%d) is invalid", count);
        return false;
    }
    const std::int32_t available = BytesAvailable();
    if (available < count) {
        TSP_REPORT(r.m_pStatus, "ParserOutputBufferWrapper::WriteByte - Not enough space (%d) to write %d",
                   available, count);
        return false;
    }
    if (r.m_ucBitPosition != 0) {
        TSP_REPORT(r.m_pStatus,
                   "ParserOutputBufferWrapper::WriteByte - m_pRep->m_ucBitPosition (%d) should be 0",
                   static_cast<int>(r.m_ucBitPosition));
        return false;
    }
    if (count > 0)
        std::memcpy(r.m_pWritePosition, bytes, static_cast<std::size_t>(count));
    r.m_pWritePosition += count;
    r.m_llByteCount += count;
    return true;
}

bool ParserOutputBuffer::WriteBits(std::uint16_t n, std::uint32_t value) {
    ParserOutputBufferRep& r = *m_pRep;
    if (!IsInitialized()) {
        TSP_REPORT(r.m_pStatus, "ParserOutputBufferWrapper::WriteBits - IsInitialized() returned false");
        return false;
    }
    const std::uint8_t entryPartial = r.m_ucPartialByte;
    const std::uint8_t entryBitPosition = r.m_ucBitPosition;
    const auto restore = [&r, entryPartial, entryBitPosition] {
        r.m_ucPartialByte = entryPartial;
        r.m_ucBitPosition = entryBitPosition;
    };

    // More than 32 bits cannot come from a 32-bit value, and shifting by that much is undefined.
    if (n < 1 || n > 32) {
        TSP_REPORT(r.m_pStatus, "ParserOutputBufferWrapper::WriteBits - n (%d) is invalid",
                   static_cast<int>(n));
        return false;
    }
    if (r.m_ucBitPosition >= 8) {
        TSP_REPORT(
            r.m_pStatus,
            "ParserOutputBufferWrapper::WriteBits - m_pRep->m_ucBitPosition (%d) should be less than 8",
            static_cast<int>(r.m_ucBitPosition));
        return false;
    }
    std::uint32_t bits = n;
    std::uint64_t v = value & ((std::uint64_t{1} << bits) - 1);
    if (!CanWrite())
        return true;

    const std::uint32_t b = r.m_ucBitPosition;
    if (b > 0) {
        const std::uint32_t free = 8 - b;
        const std::uint32_t partial = r.m_ucPartialByte & ~((1u << free) - 1) & 0xFFu;
        if (bits < free) {
            const std::uint32_t merged = partial | static_cast<std::uint32_t>(v << (free - bits));
            const std::uint32_t position = b + bits;
            if (merged > 0xFF) {
                TSP_REPORT(r.m_pStatus, "ParserOutputBufferWrapper::WriteBits - bits (0x%x) >= (1L << 8 )",
                           merged);
                return false;
            }
            if (position >= 8) {
                TSP_REPORT(
                    r.m_pStatus,
                    "ParserOutputBufferWrapper::WriteBits - m_pRep->m_ucBitPosition (%d) is greater than 8",
                    static_cast<int>(position));
                return false;
            }
            r.m_ucPartialByte = static_cast<std::uint8_t>(merged);
            r.m_ucBitPosition = static_cast<std::uint8_t>(position);
            return true;
        }
        r.m_ucBitPosition = 0;
        const std::uint8_t byte = static_cast<std::uint8_t>(partial | (v >> (bits - free)));
        if (!WriteByte(byte)) {
            TSP_REPORT(r.m_pStatus,
                       "ParserOutputBufferWrapper::WriteBits - Failed to write byte to output - byte: 0x%x",
                       static_cast<unsigned>(byte));
            restore();
            return false;
        }
        bits -= free;
        v &= (std::uint64_t{1} << bits) - 1;
    }
    while (bits >= 8) {
        if (!WriteByte(static_cast<std::uint8_t>((v >> (bits - 8)) & 0xFF))) {
            restore();
            return false;
        }
        bits -= 8;
        v &= (std::uint64_t{1} << bits) - 1;
    }
    if (bits > 0) {
        r.m_ucPartialByte = static_cast<std::uint8_t>(v << (8 - bits));
        r.m_ucBitPosition = static_cast<std::uint8_t>(bits);
    } else {
        r.m_ucPartialByte = 0;
        r.m_ucBitPosition = 0;
    }
    if (r.m_ucBitPosition >= 8) {
        TSP_REPORT(r.m_pStatus,
                   "ParserOutputBufferWrapper::WriteBits - m_pRep->m_ucBitPosition (%d) is greater than 8",
                   static_cast<int>(r.m_ucBitPosition));
        return false;
    }
    return true;
}

bool ParserOutputBuffer::IsInitialized() {
    return m_pRep->m_bInitialized;
}

std::int64_t ParserOutputBuffer::TotalBytesWritten() {
    return m_pRep->m_llByteCount;
}

bool ParserOutputBuffer::CanWrite() {
    return true;
}

bool ParserOutputBuffer::ReadBytesOutOf(std::uint8_t* destination, std::int32_t count) {
    ParserOutputBufferRep& r = *m_pRep;
    if (!IsInitialized()) {
        TSP_REPORT(r.m_pStatus, "ParserOutputBufferWrapper::ReadBytesOutOf - IsInitialized() returned false");
        return false;
    }
    // A negative count would move the read position before the start.
    if (count < 0) {
        TSP_REPORT(r.m_pStatus, "ParserOutputBufferWrapper::ReadBytesOutOf - count (%d) is invalid", count);
        return false;
    }
    const std::int32_t written = GetBytesWritten();
    if (written < count) {
        TSP_REPORT(r.m_pStatus,
                   "ParserOutputBufferWrapper::ReadBytesOutOf - Not enough bytes (%d) to read %d", written,
                   count);
        return false;
    }
    if (count > 0)
        std::memcpy(destination, r.m_pReadPosition, static_cast<std::size_t>(count));
    r.m_pReadPosition += count;
    return true;
}

bool ParserOutputBuffer::Initialize(std::int32_t capacity) {
    ParserOutputBufferRep& r = *m_pRep;
    r.Release();
    // A negative capacity is an allocation that cannot succeed.
    std::uint8_t* storage =
        capacity < 0 ? nullptr : new (std::nothrow) std::uint8_t[static_cast<std::size_t>(capacity)];
    if (storage == nullptr) {
        TSP_REPORT(r.m_pStatus, "ParserOutputBufferWrapper::BytesWritten - failed to allocate buffer");
        return false;
    }
    r.m_bInitialized = true;
    r.m_pStorageStart = storage;
    r.m_pStorageEnd = storage + capacity;
    r.m_lCapacity = capacity;
    r.m_ucBitPosition = 0;
    r.m_pWritePosition = storage;
    r.m_pReadPosition = storage;
    r.m_llByteCount = 0;
    return true;
}

void ParserOutputBuffer::FreeBuffer() {
    m_pRep->Release();
}

// The write and the read request report under one name.
bool ParserOutputBuffer::IsValidRequest(std::int32_t requested) {
    ParserOutputBufferRep& r = *m_pRep;
    if (!IsInitialized()) {
        TSP_REPORT(r.m_pStatus, "ParserOutputBufferWrapper::ReqGivePtr - IsInitialized() returned false");
        return false;
    }
    if (requested < 0) {
        TSP_REPORT(r.m_pStatus, "ParserOutputBufferWrapper::ReqGivePtr - localBytesToWrite (%d) is invalid",
                   requested);
        return false;
    }
    return true;
}

std::int32_t ParserOutputBuffer::ReqGivePtr(std::uint8_t*& pointer, const std::int32_t& requested) {
    if (!IsValidRequest(requested))
        return 0;
    const std::int32_t available = BytesAvailable();
    pointer = m_pRep->m_pWritePosition;
    return requested < available ? requested : available;
}

void ParserOutputBuffer::AckGivePtr(const std::int32_t& length) {
    ParserOutputBufferRep& r = *m_pRep;
    // A negative length would move the write position back over bytes already counted.
    if (length < 0) {
        TSP_REPORT(r.m_pStatus, "ParserOutputBufferWrapper::AckGivePtr - length (%d) is invalid", length);
        return;
    }
    const std::int32_t available = BytesAvailable();
    if (length > available) {
        TSP_REPORT(r.m_pStatus,
                   "ParserOutputBufferWrapper::AckGivePtr - length (%d) is greater than ByteAvailable (%d)",
                   length, available);
        return;
    }
    r.m_pWritePosition += length;
}

std::int32_t ParserOutputBuffer::ReqReadPtr(const std::uint8_t*& pointer, const std::int32_t& requested) {
    if (!IsValidRequest(requested))
        return 0;
    const std::int32_t written = GetBytesWritten();
    pointer = m_pRep->m_pReadPosition;
    return requested < written ? requested : written;
}

void ParserOutputBuffer::ClearBitPosition() {
    m_pRep->m_ucBitPosition = 0;
}

void ParserOutputBuffer::AddToByteCount(std::int64_t n) {
    m_pRep->m_llByteCount += n;
}

void ParserOutputBuffer::CountWrittenBytes(std::int64_t n) {
    ParserOutputBufferRep& r = *m_pRep;
    r.m_llByteCount += n;
    r.m_ucBitPosition = 0;
}

ParserStatus* ParserOutputBuffer::GetParserStatus() const {
    return m_pRep->m_pStatus;
}
