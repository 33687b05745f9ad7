/*
 * Presents a ParserStatus record and a ParserInitParams record to a host as reference-counted
 * components with HXBRESULT codes. QueryInterface, AddRef and Release go to the controlling
 * unknown, while the NonDelegating versions do the object's own work, so an outer object can own
 * the identity. Calls are forwarded to the held record; where it is missing, getters give zero or
 * null and HXBRESULT methods give NullPointer. A status object lives in one of two ways, told
 * apart by m_bOwnedByParser: under its reference count, or as a member of a parser that alone
 * deletes it.
 */
#include "CTSParser.h"

#include <new>

// For a status held inside a parser. It has no outer unknown, and the flag makes
// NonDelegatingRelease count without ever deleting.
CParserStatus::CParserStatus() : m_pParserStatus(std::make_unique<ParserStatus>()), m_bOwnedByParser(true) {}

// For a status that stands alone or is aggregated: with the flag false, NonDelegatingRelease
// leaves the lifetime to the base class.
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
// The cast keeps the low 32 bits, so a count above 4294967295 would start again from 0.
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

// The two failures differ: NullPointer means there is no record, InvalidArgument that the record
// refused to give a timecode.
HXBRESULT CParserStatus::GetFirstCapturedTC(std::int32_t* frameCount, std::uint16_t* frameRate,
                                            std::int32_t* dropFrame) {
    if (!m_pParserStatus)
        return HXBResult::NullPointer;
    return m_pParserStatus->GetFirstCapturedTC(frameCount, frameRate, dropFrame) ? HXBResult::Ok
                                                                                 : HXBResult::InvalidArgument;
}

// The interface carries flags as 1 or 0. A missing record also reads 0, so 0 does not prove that a
// record was asked.
std::int32_t CParserStatus::GetMissedStartTimecode() {
    return m_pParserStatus && m_pParserStatus->GetMissedStartTimecode() ? 1 : 0;
}
std::int32_t CParserStatus::GetIsAtOrPastStartTimecode() {
    return m_pParserStatus && m_pParserStatus->GetIsAtOrPastStartTimecode() ? 1 : 0;
}
std::int32_t CParserStatus::GetFirstCapturedFrame() {
    return m_pParserStatus ? m_pParserStatus->GetFirstCapturedFrame() : 0;
}
std::int32_t CParserStatus::GetFirstCapturedFrameOffset() {
    return m_pParserStatus ? m_pParserStatus->GetFirstCapturedFrameOffset() : 0;
}
std::int32_t CParserStatus::GetTimecodeBreakCount() {
    return m_pParserStatus ? m_pParserStatus->GetTimecodeBreakCount() : 0;
}
std::int32_t CParserStatus::GetShuttling() {
    return m_pParserStatus && m_pParserStatus->GetShuttling() ? 1 : 0;
}

namespace {

// Shared by the first and last timecode getters: the member pointer picks the record's accessor,
// so both map a missing record and a refused copy to the same codes.
HXBRESULT CopyOutTimecode(const ParserStatus* status, const ParserTC::Timecode& (ParserStatus::*get)() const,
                          std::int32_t* frameCount, std::uint16_t* frameRate, std::int32_t* dropFrame) {
    if (status == nullptr)
        return HXBResult::NullPointer;
    return ParserTC::CopyOut((status->*get)(), frameCount, frameRate, dropFrame) ? HXBResult::Ok
                                                                                 : HXBResult::InvalidArgument;
}

} // namespace

HXBRESULT CParserStatus::GetFirstTimecodeSeen(std::int32_t* frameCount, std::uint16_t* frameRate,
                                              std::int32_t* dropFrame) {
    return CopyOutTimecode(m_pParserStatus.get(), &ParserStatus::GetFirstTimedTC, frameCount, frameRate,
                           dropFrame);
}
HXBRESULT CParserStatus::GetLastTimecodeSeen(std::int32_t* frameCount, std::uint16_t* frameRate,
                                             std::int32_t* dropFrame) {
    return CopyOutTimecode(m_pParserStatus.get(), &ParserStatus::GetLastTimedTC, frameCount, frameRate,
                           dropFrame);
}

// The host is only required to be there; no pointer to it is kept.
HXBRESULT CParserStatus::InitializeInstance(IHXBUnknown* hostUnknown) {
    return hostUnknown == nullptr ? HXBResult::InvalidArgument : HXBResult::Ok;
}

// The cast to the interface comes before the store because each interface has its own address
// within the object. Once the pointer is in a void**, nothing can adjust it any more.
HXBRESULT CParserStatus::NonDelegatingQueryInterface(const HXBIID& iid, void** object) {
    if (object == nullptr)
        return HXBResult::InvalidArgument;
    if (iid == TSParser::IID_IParserStatus) {
        return GiveInterface(static_cast<TSParser::IParserStatus*>(this), object);
    }
    if (iid == TSParser::IID_IParserStatus2) {
        return GiveInterface(static_cast<TSParser::IParserStatus2*>(this), object);
    }
    return CHXBUnknown::NonDelegatingQueryInterface(iid, object);
}

// For an owned status the count is only bookkeeping and stops at 0; the owning parser's destructor
// frees the object.
std::uint32_t CParserStatus::NonDelegatingRelease() {
    if (!m_bOwnedByParser)
        return CHXBUnknown::NonDelegatingRelease();
    // Lent without a reference: a host's balanced pairs, or one release too many, must not delete it
    // under its owner.
    std::int32_t count = m_lRefCount.load();
    // A failed exchange reloads count, so the zero test is repeated on the fresh value. A plain
    // decrement could take the count below 0 when two threads release at once.
    while (count > 0 && !m_lRefCount.compare_exchange_weak(count, count - 1)) {
    }
    // Here count is the value before the decrement: 2 returns 1, 1 returns 0, and a release at 0
    // stores nothing and returns 0.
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

// The variable arguments are passed on as a va_list, since a variadic call cannot be forwarded
// directly. Returns what the record's ReportErrorV gives, or 0 without a record.
std::uint32_t CParserStatus::ReportError(const char* sourcePath, std::int32_t line, const char* format, ...) {
    if (!m_pParserStatus)
        return 0;
    va_list args;
    va_start(args, format);
    const std::uint32_t count = m_pParserStatus->ReportErrorV(sourcePath, line, format, args);
    // Must run before the return, in the same function as va_start.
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

// A missing record and a timecode the record refuses both come back as NullPointer, so the caller
// cannot tell them apart; GetStartTimecode does separate them.
HXBRESULT CParserInitParams::SetStartTimecode(std::int32_t frameCount, std::uint16_t frameRate,
                                              std::int32_t dropFrame) {
    if (!m_pParserInitParams || !m_pParserInitParams->SetStartTimecode(frameCount, frameRate, dropFrame))
        return HXBResult::NullPointer;
    return HXBResult::Ok;
}

HXBRESULT CParserInitParams::SetFifo(const std::int32_t* number, TSParser::IParserBaseFifo* fifo) {
    // A new number takes a map node: without memory the store is refused, and nothing is thrown to the host.
    try {
        if (!m_pParserInitParams || !m_pParserInitParams->SetFifo(number, fifo))
            return HXBResult::NullPointer;
    } catch (const std::bad_alloc&) {
        return HXBResult::NullPointer;
    }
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

// No reference is added here to the FIFO that is returned, and null is also the answer when there
// is no record.
TSParser::IParserBaseFifo* CParserInitParams::GetFifo(const std::int32_t* number) {
    return m_pParserInitParams ? m_pParserInitParams->GetFifo(number) : nullptr;
}

HXBRESULT CParserInitParams::InitializeInstance(IHXBUnknown* hostUnknown) {
    return hostUnknown == nullptr ? HXBResult::InvalidArgument : HXBResult::Ok;
}

// Ids other than IParserInitParams go to the base class, after the null check that protects the
// store.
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
