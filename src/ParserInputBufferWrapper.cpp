#include "ParserInputBufferWrapper.h"

#include "ParserOutputBufferWrapper.h"
#include "ParserStatus.h"

using namespace kParserInputBufferWrapper;

class ParserInputBufferWrapperRep {
public:
    virtual ~ParserInputBufferWrapperRep() = default;

    std::uint32_t m_ulScanState = ScanSearching;
    std::uint32_t m_ulWindow = InitialWindow;
    std::uint8_t m_ucStartCodeValue = 0;
    std::uint32_t m_ulBufferStatus = StatusOk;
    ParserStatus* m_pStatus = nullptr;
};

ParserInputBufferWrapper::ParserInputBufferWrapper()
    : m_pRep(std::make_unique<ParserInputBufferWrapperRep>()) {}

ParserInputBufferWrapper::~ParserInputBufferWrapper() = default;

bool ParserInputBufferWrapper::Initialize(const std::uint8_t* buffer, std::int32_t size,
                                          ParserStatus* status) {
    if (status == nullptr)
        return false;
    ParserInputBufferWrapperRep& r = *m_pRep;
    r.m_pStatus = status;
    if (!ParserInputBuffer::Initialize(buffer, size, status)) {
        TSP_REPORT(status,
                   "ParserInputBufferWrapper::Initialize - failed ParserInputBuffer::Initialize() call");
        r.m_ulBufferStatus = StatusFailed;
        return false;
    }
    r.m_ulBufferStatus = StatusOk;
    return true;
}

void ParserInputBufferWrapper::Reset() {
    ResetStartCodeScan();
}

void ParserInputBufferWrapper::ResetStartCodeScan() {
    m_pRep->m_ulScanState = ScanSearching;
    m_pRep->m_ulWindow = InitialWindow;
}

std::pair<std::uint32_t, std::uint32_t>
ParserInputBufferWrapper::CopyToNextStartCode(ParserOutputBufferWrapper* writer, std::uint8_t& byteOut,
                                              std::uint32_t& stateOut) {
    ParserInputBufferWrapperRep& r = *m_pRep;
    std::uint32_t inputStatus = r.m_ulBufferStatus;
    std::uint32_t writerStatus = writer != nullptr ? writer->GetError() : kParserOutputBufferWrapper::Ok;

    if (r.m_ulScanState == ScanValueRead)
        r.m_ulScanState = ScanSearching;

    if (r.m_ulScanState == ScanSearching) {
        for (;;) {
            inputStatus = GetByte(byteOut);
            if (inputStatus != StatusOk || writerStatus != kParserOutputBufferWrapper::Ok)
                break;
            if (ScanByte(byteOut) == ScanPrefixFound)
                break;
            if (writer != nullptr)
                writerStatus = writer->PutByte(byteOut);
        }
    }

    if (r.m_ulScanState == ScanPrefixFound) {
        inputStatus = GetByte(byteOut);
        if (inputStatus == StatusOk) {
            r.m_ucStartCodeValue = byteOut;
            r.m_ulScanState = ScanValueRead;
        }
    }

    stateOut = r.m_ulScanState;
    return {inputStatus, writerStatus};
}

std::uint32_t& ParserInputBufferWrapper::GetScanState() {
    return m_pRep->m_ulScanState;
}

std::uint8_t& ParserInputBufferWrapper::GetStartCodeValue() {
    return m_pRep->m_ucStartCodeValue;
}

std::uint32_t ParserInputBufferWrapper::ScanByte(std::uint8_t byte) {
    ParserInputBufferWrapperRep& r = *m_pRep;
    switch (r.m_ulScanState) {
    case ScanSearching:
        r.m_ulWindow = (r.m_ulWindow << 8) | byte;
        if ((r.m_ulWindow & StartCodePrefixMask) == StartCodePrefix)
            r.m_ulScanState = ScanPrefixFound;
        break;
    case ScanPrefixFound:
        r.m_ucStartCodeValue = byte;
        r.m_ulScanState = ScanValueRead;
        break;
    case ScanValueRead:
        r.m_ulScanState = ScanSearching;
        break;
    default:
        break;
    }
    return r.m_ulScanState;
}

std::uint32_t& ParserInputBufferWrapper::GetBufferStatus() {
    return m_pRep->m_ulBufferStatus;
}

std::uint32_t ParserInputBufferWrapper::GetByte(std::uint8_t& byteOut) {
    ParserInputBufferWrapperRep& r = *m_pRep;
    if (r.m_ulBufferStatus != StatusOk) {
        TSP_REPORT(r.m_pStatus, "ParserInputBufferWrapper::GetByte - status is not okay: 0x%x",
                   static_cast<unsigned>(r.m_ulBufferStatus));
        return StatusFailed;
    }
    if (BytesAvailable() == 0) {
        r.m_ulBufferStatus = StatusNoMoreData;
        return r.m_ulBufferStatus;
    }
    if (!ReadByte(byteOut)) {
        TSP_REPORT(r.m_pStatus, "ParserInputBufferWrapper::GetByte - failed ReadByte() call");
        r.m_ulBufferStatus = StatusFailed;
    }
    return r.m_ulBufferStatus;
}

std::uint32_t ParserInputBufferWrapper::GetBits(std::uint16_t count, std::uint32_t& valueOut) {
    ParserInputBufferWrapperRep& r = *m_pRep;
    if (IsEmpty()) {
        r.m_ulBufferStatus = StatusNoMoreData;
    } else if (!ParserInputBuffer::GetBits(count, valueOut)) {
        TSP_REPORT(
            r.m_pStatus,
            "ParserInputBufferWrapper::GetBits - failed to get %d bits - may not be an error since this "
            "could be at the end of a TS packet",
            static_cast<int>(count));
        r.m_ulBufferStatus = StatusFailed;
    }
    return r.m_ulBufferStatus;
}

std::int32_t ParserInputBufferWrapper::ReadBytes(void* destination, std::int32_t count,
                                                 std::uint32_t* bstatus) {
    ParserInputBufferWrapperRep& r = *m_pRep;
    if (bstatus == nullptr) {
        TSP_REPORT(r.m_pStatus, "ParserInputBufferWrapper::ReadBytes - bstatus is NULL");
        r.m_ulBufferStatus = StatusFailed;
        return 0;
    }
    const std::int32_t available = BytesAvailable();
    if (available == 0) {
        r.m_ulBufferStatus = StatusNoMoreData;
        return 0;
    }
    const std::int32_t n = count < available ? count : available;
    if (!ParserInputBuffer::ReadBytes(destination, n)) {
        TSP_REPORT(
            r.m_pStatus,
            "ParserInputBufferWrapper::ReadBytes - failed ReadBytes for %d bytes - may not be an error "
            "since this could be at the end of a TS packet",
            count);
        *bstatus = StatusFailed;
        r.m_ulBufferStatus = StatusFailed;
        return 0;
    }
    *bstatus = StatusOk;
    r.m_ulBufferStatus = StatusOk;
    return n;
}
