#include "ParserInputBuffer.h"

#include <cstring>

#include "ParserStatus.h"

class ParserInputBufferRep {
public:
    virtual ~ParserInputBufferRep() = default;

    bool m_bInitialized = false;
    const std::uint8_t* m_pStart = nullptr;
    const std::uint8_t* m_pEnd = nullptr;
    std::int32_t m_lSize = 0;
    const std::uint8_t* m_pPosition = nullptr;
    std::uint8_t m_ucBitOffset = 0;
    ParserStatus* m_pStatus = nullptr;

    std::int32_t Available() const { return static_cast<std::int32_t>(m_pEnd - m_pPosition); }
};

ParserInputBuffer::ParserInputBuffer() : m_pRep(std::make_unique<ParserInputBufferRep>()) {}

ParserInputBuffer::~ParserInputBuffer() = default;

bool ParserInputBuffer::Initialize(const std::uint8_t* buffer, std::int32_t size, ParserStatus* status) {
    if (status == nullptr)
        return false;
    ParserInputBufferRep& r = *m_pRep;
    r.m_pStatus = status;
    if (buffer == nullptr || size < 0) {
        // The text asks for %x: the low 32 bits of the address are what it can show.
        TSP_REPORT(status,
                   "ParserInputBuffer::Initialize - invalid input parameters - buffer: 0x%x, bufferSize: %d",
                   static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(buffer) & 0xFFFFFFFFu), size);
        return false;
    }
    r.m_pStart = buffer;
    r.m_pPosition = buffer;
    r.m_lSize = size;
    r.m_pEnd = buffer + size;
    r.m_bInitialized = true;
    return true;
}

bool ParserInputBuffer::ReadByte(std::uint8_t& byte) {
    ParserInputBufferRep& r = *m_pRep;
    if (!r.m_bInitialized) {
        TSP_REPORT(r.m_pStatus, "ParserInputBuffer::ReadByte - Not initialized");
        return false;
    }
    if (r.m_pPosition == r.m_pEnd) {
        TSP_REPORT(r.m_pStatus,
                   "ParserInputBuffer::ReadByte - IsEmpty() returned true - cannot read any bytes");
        return false;
    }
    byte = *r.m_pPosition++;
    r.m_ucBitOffset = 0;
    return true;
}

bool ParserInputBuffer::ReadBigEndianValue(std::uint64_t& value, std::int32_t n) {
    ParserInputBufferRep& r = *m_pRep;
    if (!r.m_bInitialized) {
        TSP_REPORT(r.m_pStatus, "ParserInputBuffer::ReadBigEndianData - Not initialized");
        return false;
    }
    // A negative count is refused like one that runs past the end.
    if (n < 0 || n > r.Available()) {
        TSP_REPORT(
            r.m_pStatus,
            "ParserInputBuffer::ReadBigEndianData - bytesToMove (%d) requested bytes is greater than the "
            "available bytes (%d)",
            n, r.Available());
        return false;
    }
    const std::uint8_t* p = r.m_pPosition;
    std::uint64_t v = 0;
    if (n == 4) {
        // Every packet header is read this way.
        v = (std::uint64_t{p[0]} << 24) | (std::uint64_t{p[1]} << 16) | (std::uint64_t{p[2]} << 8) | p[3];
    } else {
        for (std::int32_t i = 0; i < n; ++i)
            v = (v << 8) | p[i];
    }
    r.m_pPosition += n;
    value = v;
    return true;
}

bool ParserInputBuffer::CopyOut(void* destination, std::int32_t n, const char* operation) {
    ParserInputBufferRep& r = *m_pRep;
    if (!r.m_bInitialized) {
        TSP_REPORT(r.m_pStatus, "ParserInputBuffer::%s - Not initialized", operation);
        return false;
    }
    if (n < 0 || n > r.Available()) {
        TSP_REPORT(r.m_pStatus,
                   "ParserInputBuffer::%s - bytesToMove (%d) requested bytes is greater than the available "
                   "bytes (%d)",
                   operation, n, r.Available());
        return false;
    }
    if (n > 0)
        std::memcpy(destination, r.m_pPosition, static_cast<std::size_t>(n));
    r.m_pPosition += n;
    return true;
}

bool ParserInputBuffer::ReadLittleEndianData(void* destination, std::int32_t n) {
    return CopyOut(destination, n, "ReadLittleEndianData");
}

bool ParserInputBuffer::ReadBytes(void* destination, std::int32_t n) {
    return CopyOut(destination, n, "ReadBytes");
}

bool ParserInputBuffer::SkipBytes(std::int32_t n) {
    ParserInputBufferRep& r = *m_pRep;
    if (!r.m_bInitialized) {
        TSP_REPORT(r.m_pStatus, "ParserInputBuffer::SkipBytes - Not initialized");
        return false;
    }
    if (n < 0) {
        const std::int32_t consumed = static_cast<std::int32_t>(r.m_pPosition - r.m_pStart);
        r.m_pPosition -= (-static_cast<std::int64_t>(n) > consumed) ? consumed : -n;
        return true;
    }
    if (n > r.Available()) {
        if (r.m_pStatus != nullptr && r.m_pStatus->GetShuttling()) {
            r.m_pPosition = r.m_pEnd;
            return true;
        }
        TSP_REPORT(
            r.m_pStatus,
            "ParserInputBuffer::SkipBytes - bytesToMove (%d) requested bytesToSkip is greater than the "
            "available bytes (%d)",
            n, r.Available());
        return false;
    }
    r.m_pPosition += n;
    return true;
}

std::int32_t ParserInputBuffer::BytesAvailable() {
    ParserInputBufferRep& r = *m_pRep;
    if (!r.m_bInitialized) {
        TSP_REPORT(r.m_pStatus, "ParserInputBuffer::BytesAvailable - Not initialized");
        return 0;
    }
    return r.Available();
}

bool ParserInputBuffer::IsEmpty() {
    ParserInputBufferRep& r = *m_pRep;
    if (!r.m_bInitialized) {
        TSP_REPORT(r.m_pStatus, "ParserInputBuffer::IsEmpty - Not initialized");
        return true;
    }
    return r.m_pPosition == r.m_pEnd;
}

bool ParserInputBuffer::GetBits(std::uint16_t n, std::uint32_t& value) {
    ParserInputBufferRep& r = *m_pRep;
    if (IsEmpty()) {
        TSP_REPORT(r.m_pStatus,
                   "ParserInputBuffer::GetBits - IsEmpty() returned true - cannot read any bytes");
        return false;
    }
    const std::uint8_t* position = r.m_pPosition;
    std::uint32_t offset = r.m_ucBitOffset;
    std::uint64_t v = 0;
    std::uint32_t remaining = n;

    if (offset != 0) {
        const std::uint32_t left = 8 - offset;
        const std::uint32_t bits = *position & ((1u << left) - 1);
        if (remaining <= left) {
            v = bits >> (left - remaining);
            offset += remaining;
            if (offset == 8) {
                ++position;
                offset = 0;
            }
            remaining = 0;
        } else {
            if (position + 1 >= r.m_pEnd) {
                TSP_REPORT(r.m_pStatus, "ParserInputBuffer::GetBits - ReadByte() failed 1");
                return false;
            }
            v = bits;
            ++position;
            offset = 0;
            remaining -= left;
        }
    }
    // Whole bytes, then the top bits of one more; nothing moves unless all of it is there.
    for (; remaining >= 8; remaining -= 8) {
        if (position >= r.m_pEnd) {
            TSP_REPORT(r.m_pStatus, "ParserInputBuffer::GetBits - ReadByte() failed 2");
            return false;
        }
        v = (v << 8) | *position++;
    }
    if (remaining > 0) {
        if (position >= r.m_pEnd) {
            TSP_REPORT(r.m_pStatus, "ParserInputBuffer::GetBits - ReadByte() failed 2");
            return false;
        }
        v = (v << remaining) | (*position >> (8 - remaining));
        offset = remaining;
    }
    r.m_pPosition = position;
    r.m_ucBitOffset = static_cast<std::uint8_t>(offset);
    value = static_cast<std::uint32_t>(v);
    return true;
}

const std::uint8_t* ParserInputBuffer::TakeBytes(std::int32_t n) {
    ParserInputBufferRep& r = *m_pRep;
    if (!r.m_bInitialized || n < 0 || n > r.Available())
        return nullptr;
    const std::uint8_t* bytes = r.m_pPosition;
    r.m_pPosition += n;
    return bytes;
}

const std::uint8_t* ParserInputBuffer::GetCurrentPointer() const {
    return m_pRep->m_pPosition;
}
const std::uint8_t* ParserInputBuffer::GetBufferStart() const {
    return m_pRep->m_pStart;
}
ParserStatus* ParserInputBuffer::GetParserStatus() const {
    return m_pRep->m_pStatus;
}
std::uint8_t ParserInputBuffer::GetBitOffset() const {
    return m_pRep->m_ucBitOffset;
}
