#include "CTSParser.h"

// ---- Status and initialisation-parameter components ----

CParserStatus::CParserStatus() : m_pParserStatus(std::make_unique<ParserStatus>()), m_bOwnedByParser(true) {}

CParserStatus::CParserStatus(IHXBUnknown* outerUnknown)
    : CHXBUnknown(outerUnknown), m_pParserStatus(std::make_unique<ParserStatus>()), m_bOwnedByParser(false) {}

CParserStatus::~CParserStatus() = default;

HXBRESULT CParserStatus::QueryInterface(const HXBIID& iid, void** object) {
    return GetControllingUnknown()->QueryInterface(iid, object);
}
std::uint32_t CParserStatus::AddRef() {
    return GetControllingUnknown()->AddRef();
}
std::uint32_t CParserStatus::Release() {
    return GetControllingUnknown()->Release();
}

std::uint32_t CParserStatus::GetErrorCount() {
    return m_pParserStatus ? m_pParserStatus->GetErrorCount() : 0;
}
std::uint32_t CParserStatus::GetFramesCaptured() {
    return m_pParserStatus ? static_cast<std::uint32_t>(m_pParserStatus->GetFramesCaptured()) : 0;
}
std::int32_t CParserStatus::GetIndexEntryCount() {
    return m_pParserStatus ? m_pParserStatus->GetIndexEntryCount() : 0;
}
std::int32_t CParserStatus::GetSpareMinimum() {
    return m_pParserStatus ? m_pParserStatus->GetSpareMinimum() : 0;
}
std::int32_t CParserStatus::GetSpareMaximum() {
    return m_pParserStatus ? m_pParserStatus->GetSpareMaximum() : 0;
}
std::int32_t CParserStatus::GetMinGOPLength() {
    return m_pParserStatus ? m_pParserStatus->GetMinGOPLength() : 0;
}
std::int32_t CParserStatus::GetMaxGOPLength() {
    return m_pParserStatus ? m_pParserStatus->GetMaxGOPLength() : 0;
}
std::int32_t CParserStatus::GetCancelledGOPCount() {
    return m_pParserStatus ? m_pParserStatus->GetCancelledGOPCount() : 0;
}
const char* CParserStatus::GetErrorMessage() {
    return m_pParserStatus ? m_pParserStatus->GetErrorMessage() : nullptr;
}

HXBRESULT CParserStatus::GetFirstCapturedTC(std::int32_t* frameCount, std::uint16_t* frameRate,
                                            std::int32_t* dropFrame) {
    if (!m_pParserStatus)
        return HXBResult::NullPointer;
    return m_pParserStatus->GetFirstCapturedTC(frameCount, frameRate, dropFrame) ? HXBResult::Ok
                                                                                 : HXBResult::InvalidArgument;
}

HXBRESULT CParserStatus::InitializeInstance(IHXBUnknown* hostUnknown) {
    return hostUnknown == nullptr ? HXBResult::InvalidArgument : HXBResult::Ok;
}

HXBRESULT CParserStatus::NonDelegatingQueryInterface(const HXBIID& iid, void** object) {
    if (object == nullptr)
        return HXBResult::InvalidArgument;
    if (iid == TSParser::IID_IParserStatus) {
        return GiveInterface(static_cast<TSParser::IParserStatus*>(this), object);
    }
    return CHXBUnknown::NonDelegatingQueryInterface(iid, object);
}

std::uint32_t CParserStatus::NonDelegatingRelease() {
    if (!m_bOwnedByParser)
        return CHXBUnknown::NonDelegatingRelease();
    // Lent without a reference: a host's balanced pairs, or one release too many, must not delete it
    // under its owner.
    std::int32_t count = m_lRefCount.load();
    while (count > 0 && !m_lRefCount.compare_exchange_weak(count, count - 1)) {
    }
    return static_cast<std::uint32_t>(count > 0 ? count - 1 : 0);
}

void CParserStatus::Reset() {
    if (m_pParserStatus)
        m_pParserStatus->Reset();
}

void CParserStatus::SetShuttlingMode(std::int32_t mode) {
    if (m_pParserStatus)
        m_pParserStatus->SetShuttlingMode(mode);
}

std::uint32_t CParserStatus::ReportError(const char* sourcePath, std::int32_t line, const char* format, ...) {
    if (!m_pParserStatus)
        return 0;
    va_list args;
    va_start(args, format);
    const std::uint32_t count = m_pParserStatus->ReportErrorV(sourcePath, line, format, args);
    va_end(args);
    return count;
}

HXBRESULT CreateParserStatus(IHXBUnknown* hostUnknown, IHXBUnknown* outerUnknown, const HXBIID& iid,
                             void** object) {
    return CreateHXBComponent<CParserStatus>(hostUnknown, outerUnknown, iid, object);
}

CParserInitParams::CParserInitParams(IHXBUnknown* outerUnknown)
    : CHXBUnknown(outerUnknown), m_pParserInitParams(std::make_unique<ParserInitParams>()) {}

CParserInitParams::~CParserInitParams() = default;

HXBRESULT CParserInitParams::QueryInterface(const HXBIID& iid, void** object) {
    return GetControllingUnknown()->QueryInterface(iid, object);
}
std::uint32_t CParserInitParams::AddRef() {
    return GetControllingUnknown()->AddRef();
}
std::uint32_t CParserInitParams::Release() {
    return GetControllingUnknown()->Release();
}

HXBRESULT CParserInitParams::SetStartTimecode(std::int32_t frameCount, std::uint16_t frameRate,
                                              std::int32_t dropFrame) {
    if (!m_pParserInitParams || !m_pParserInitParams->SetStartTimecode(frameCount, frameRate, dropFrame))
        return HXBResult::NullPointer;
    return HXBResult::Ok;
}

HXBRESULT CParserInitParams::SetFifo(const std::int32_t* number, TSParser::IParserBaseFifo* fifo) {
    if (!m_pParserInitParams || !m_pParserInitParams->SetFifo(number, fifo))
        return HXBResult::NullPointer;
    return HXBResult::Ok;
}

HXBRESULT CParserInitParams::GetStartTimecode(std::int32_t* frameCount, std::uint16_t* frameRate,
                                              std::int32_t* dropFrame) {
    if (!m_pParserInitParams)
        return HXBResult::NullPointer;
    return m_pParserInitParams->GetStartTimecode(frameCount, frameRate, dropFrame)
               ? HXBResult::Ok
               : HXBResult::InvalidArgument;
}

TSParser::IParserBaseFifo* CParserInitParams::GetFifo(const std::int32_t* number) {
    return m_pParserInitParams ? m_pParserInitParams->GetFifo(number) : nullptr;
}

HXBRESULT CParserInitParams::InitializeInstance(IHXBUnknown* hostUnknown) {
    return hostUnknown == nullptr ? HXBResult::InvalidArgument : HXBResult::Ok;
}

HXBRESULT CParserInitParams::NonDelegatingQueryInterface(const HXBIID& iid, void** object) {
    if (object == nullptr)
        return HXBResult::InvalidArgument;
    if (iid == TSParser::IID_IParserInitParams) {
        return GiveInterface(static_cast<TSParser::IParserInitParams*>(this), object);
    }
    return CHXBUnknown::NonDelegatingQueryInterface(iid, object);
}

HXBRESULT CreateParserInitParams(IHXBUnknown* hostUnknown, IHXBUnknown* outerUnknown, const HXBIID& iid,
                                 void** object) {
    return CreateHXBComponent<CParserInitParams>(hostUnknown, outerUnknown, iid, object);
}

// ---- Video elementary stream parser component ----

#include <algorithm>

#include "ParserFormatTranslator.h"
#include "ParserInputBufferWrapper.h"
#include "VideoElementaryStreamParser.h"

CVESParser::CVESParser(IHXBUnknown* outerUnknown) : CHXBUnknown(outerUnknown) {
    m_pTranslator = std::make_unique<ParserFormatTranslator>();
    m_pStatus = std::make_unique<CParserStatus>();
    m_pInput = std::make_unique<ParserInputBufferWrapper>();
}

CVESParser::~CVESParser() {
    m_pVideoParser.reset();
    m_pTranslator.reset();
    m_pStatus.reset();
    m_pInput.reset();
}

HXBRESULT CVESParser::QueryInterface(const HXBIID& iid, void** object) {
    return GetControllingUnknown()->QueryInterface(iid, object);
}
std::uint32_t CVESParser::AddRef() {
    return GetControllingUnknown()->AddRef();
}
std::uint32_t CVESParser::Release() {
    return GetControllingUnknown()->Release();
}

HXBRESULT CVESParser::Initialize(TSParser::IParserInitParams* iInputParamsPtr) {
    m_pStatus->Reset();
    ParserStatus* status = m_pStatus->GetParserStatus();
    if (iInputParamsPtr == nullptr) {
        TSP_REPORT(status, "NULL iInputParamsPtr");
        return HXBResult::InvalidArgument;
    }
    m_pVideoParser.reset();
    m_pVideoParser.reset(CreateVideoElementaryStreamParser(
        kVideoElementaryStreamParser::StreamTypeAVC, status, m_pTranslator.get(), iInputParamsPtr, false));
    // A new stream can be finished again.
    m_bStreamFinished = false;
    return m_pVideoParser ? HXBResult::Ok : HXBResult::OutOfMemory;
}

HXBRESULT CVESParser::Parse(const std::uint8_t* buffer, std::uint32_t size) {
    if (buffer == nullptr && size > 0)
        return HXBResult::InvalidArgument;
    ParserStatus* status = m_pStatus->GetParserStatus();
    std::uint32_t done = 0;
    do {
        const std::uint32_t piece = std::min(size - done, kCVESParser::MaxPiece);
        if (!m_pInput->Initialize(buffer + done, static_cast<std::int32_t>(piece), status))
            return HXBResult::Ok;
        while (m_pInput->BytesAvailable() > 0) {
            const std::int32_t before = m_pInput->BytesAvailable();
            if (!m_pVideoParser ||
                !m_pVideoParser->ParseVideoElementaryStream(*m_pInput, m_pTranslator.get()))
                return HXBResult::InvalidArgument;
            // A parser that leaves its input unread would be called for ever.
            if (m_pInput->BytesAvailable() >= before)
                return HXBResult::Ok;
        }
        done += piece;
    } while (done < size);
    return HXBResult::Ok;
}

HXBRESULT CVESParser::FinishStream(std::int32_t endFlag) {
    if (m_bStreamFinished)
        return HXBResult::Ok;
    if (!m_pVideoParser || !m_pVideoParser->FinishStream(endFlag > 0)) {
        TSP_REPORT(m_pStatus->GetParserStatus(),
                   "CVESParser::FinishStream - failed SetupForFinishStream() call");
        return HXBResult::Unexpected;
    }
    m_bStreamFinished = true;
    return HXBResult::Ok;
}

TSParser::IParserStatus* CVESParser::GetStatus() {
    return m_pStatus.get();
}

std::int32_t CVESParser::GetVideoFormat() {
    return m_pTranslator->GetVideoFormat();
}

HXBRESULT CVESParser::InitializeInstance(IHXBUnknown* hostUnknown) {
    return hostUnknown == nullptr ? HXBResult::InvalidArgument : HXBResult::Ok;
}

HXBRESULT CVESParser::NonDelegatingQueryInterface(const HXBIID& iid, void** object) {
    if (object == nullptr)
        return HXBResult::InvalidArgument;
    if (iid == TSParser::IID_IVESParser)
        return GiveInterface(static_cast<TSParser::IVESParser*>(this), object);
    return CHXBUnknown::NonDelegatingQueryInterface(iid, object);
}

HXBRESULT CreateVESParser(IHXBUnknown* hostUnknown, IHXBUnknown* outerUnknown, const HXBIID& iid,
                          void** object) {
    return CreateHXBComponent<CVESParser>(hostUnknown, outerUnknown, iid, object);
}
