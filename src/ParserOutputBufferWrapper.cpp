#include "ParserOutputBufferWrapper.h"

#include "ParserStatus.h"

ParserOutputBufferWrapper::ParserOutputBufferWrapper(ParserStatus* status)
    : ParserOutputBuffer(status), m_pState(std::make_unique<State>()) {}

ParserOutputBufferWrapper::~ParserOutputBufferWrapper() {
    m_pState.reset();
}

void ParserOutputBufferWrapper::Reset() {
    m_pState->m_ulError = kParserOutputBufferWrapper::Ok;
    m_pState->m_bWriteEnabled = true;
    ParserOutputBuffer::Reset();
}

bool ParserOutputBufferWrapper::CanWrite() {
    return m_pState->m_ulError == kParserOutputBufferWrapper::Ok;
}

std::uint32_t ParserOutputBufferWrapper::PutByte(std::uint8_t byte) {
    if (!m_pState->m_bWriteEnabled)
        return kParserOutputBufferWrapper::Ok;
    if (WriteByte(byte)) {
        m_pState->m_ulError = kParserOutputBufferWrapper::Ok;
    } else {
        TSP_REPORT(
            GetParserStatus(),
            "ParserOutputBufferWrapper::PutByte - failed to write a single byte to the output - byte: 0x%x",
            static_cast<unsigned>(byte));
        m_pState->m_ulError = kParserOutputBufferWrapper::PutFailed;
    }
    return m_pState->m_ulError;
}

std::uint32_t ParserOutputBufferWrapper::PutBits(std::uint16_t n, std::uint32_t value) {
    if (!m_pState->m_bWriteEnabled)
        return kParserOutputBufferWrapper::Ok;
    if (WriteBits(n, value)) {
        m_pState->m_ulError = kParserOutputBufferWrapper::Ok;
    } else {
        TSP_REPORT(GetParserStatus(),
                   "ParserOutputBufferWrapper::PutBits - failed to write %d bits to the output - value: 0x%x",
                   static_cast<int>(n), value);
        m_pState->m_ulError = kParserOutputBufferWrapper::PutFailed;
    }
    return m_pState->m_ulError;
}

bool ParserOutputBufferWrapper::IsAligned(std::uint32_t alignment, std::uint32_t remainder) {
    // No position is a multiple of nothing; refusing keeps the modulo defined.
    if (alignment == 0)
        return false;
    return static_cast<std::uint32_t>(BytesWritten()) % alignment == remainder;
}

std::int64_t ParserOutputBufferWrapper::BytesWritten() {
    if (!IsInitialized()) {
        TSP_REPORT(GetParserStatus(),
                   "ParserOutputBufferWrapper::BytesWritten - IsInitialized() returned false");
        return 0;
    }
    return TotalBytesWritten();
}

std::uint32_t ParserOutputBufferWrapper::PutBytes(const std::uint8_t* bytes, std::int32_t count) {
    if (!m_pState->m_bWriteEnabled)
        return m_pState->m_ulError;
    std::uint32_t error = kParserOutputBufferWrapper::Ok;
    WriteBytes(bytes, count, error);
    return m_pState->m_ulError;
}

std::uint32_t ParserOutputBufferWrapper::WriteStartCode(std::uint8_t value, std::uint16_t numberOfBytes) {
    if (!m_pState->m_bWriteEnabled)
        return kParserOutputBufferWrapper::Ok;
    // Only the four bytes of a start code exist to be written, and none of them is no start code.
    if (numberOfBytes < 1 || numberOfBytes > kParserOutputBufferWrapper::StartCodeLength) {
        TSP_REPORT(GetParserStatus(),
                   "ParserOutputBufferWrapper::WriteStartCode - numberOfBytes (%d) is invalid",
                   static_cast<int>(numberOfBytes));
        m_pState->m_ulError = kParserOutputBufferWrapper::PutFailed;
        return m_pState->m_ulError;
    }
    const std::uint8_t startCode[kParserOutputBufferWrapper::StartCodeLength] = {0x00, 0x00, 0x01, value};
    return PutBytes(startCode + (kParserOutputBufferWrapper::StartCodeLength - numberOfBytes), numberOfBytes);
}

std::uint32_t ParserOutputBufferWrapper::WriteAlignedStartCode(std::uint8_t value,
                                                               std::uint16_t numberOfBytes,
                                                               std::uint32_t alignment) {
    if (!m_pState->m_bWriteEnabled)
        return kParserOutputBufferWrapper::Ok;
    if (numberOfBytes < 1 || numberOfBytes > kParserOutputBufferWrapper::StartCodeLength)
        return WriteStartCode(value, numberOfBytes);
    // Alignment 0 means none, as GetOutputAlignment gives it; padding towards it would never end.
    if (alignment != 0) {
        // Reduced, so that an alignment not above the zeros already written can still be met.
        const std::uint32_t remainder =
            (kParserOutputBufferWrapper::StartCodeLength - numberOfBytes) % alignment;
        while (!IsAligned(alignment, remainder)) {
            if (m_pState->m_ulError != kParserOutputBufferWrapper::Ok)
                return m_pState->m_ulError;
            PutByte(0);
        }
    }
    if (m_pState->m_ulError != kParserOutputBufferWrapper::Ok)
        return m_pState->m_ulError;
    return WriteStartCode(value, numberOfBytes);
}

std::int32_t ParserOutputBufferWrapper::WriteBytes(const std::uint8_t* bytes, std::int32_t count,
                                                   std::uint32_t& errorOut) {
    if (m_pState->m_bWriteEnabled && !WriteBytesInto(bytes, count)) {
        TSP_REPORT(GetParserStatus(),
                   "ParserOutputBufferWrapper::WriteBytes - failed WriteBytesInto() for %d bytes", count);
        m_pState->m_ulError = kParserOutputBufferWrapper::PutFailed;
        errorOut = kParserOutputBufferWrapper::PutFailed;
        return 0;
    }
    m_pState->m_ulError = kParserOutputBufferWrapper::Ok;
    errorOut = kParserOutputBufferWrapper::Ok;
    return count;
}

const bool& ParserOutputBufferWrapper::GetWriteEnabled() {
    return m_pState->m_bWriteEnabled;
}

void ParserOutputBufferWrapper::SetWriteEnabled(const bool& enabled) {
    m_pState->m_bWriteEnabled = enabled;
}

std::int32_t ParserOutputBufferWrapper::GetReservedValue() {
    return 0;
}

std::int32_t ParserOutputBufferWrapper::GetOutputAlignment() {
    return 0;
}

std::uint32_t ParserOutputBufferWrapper::GetError() {
    return m_pState->m_ulError;
}

void ParserOutputBufferWrapper::SetError(std::uint32_t error) {
    m_pState->m_ulError = error;
}
