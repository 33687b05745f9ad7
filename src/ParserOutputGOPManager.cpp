#include "ParserOutputGOPManager.h"

#include <array>
#include <cstring>
#include <deque>

#include "ParserFormatTranslator.h"
#include "ParserInitParams.h"
#include "ParserOutputGOPBuffer.h"
#include "ParserStatus.h"
#include "TSParser/IParserBaseFifo.h"
#include "TSParser/IParserInitParams.h"

namespace {

using ParserTC::Timecode;
using TSParser::IParserBaseFifo;

// PTS values live on a 33-bit circle.
constexpr std::uint64_t PTSMask = (std::uint64_t{1} << 33) - 1;

// Cancelled GOPs whose frame index unit may still come. A GOP's entries reach the manager at most
// about one GOP late, so a well-formed stream keeps two waiting at most; more come only from GOPs
// that never hand over an entry, whose numbers no unit may ever take.
constexpr std::size_t MaxCancelledGOPNumbers = 8;

// The waiting cancelled GOP numbers, oldest first, in fixed storage: queuing one during a parse
// allocates nothing. The caller keeps at most MaxCancelledGOPNumbers.
class CancelledGOPNumberRing {
public:
    bool empty() const { return m_Count == 0; }
    std::size_t size() const { return m_Count; }
    std::int32_t front() const { return m_Numbers[m_First]; }
    void pop_front() {
        m_First = (m_First + 1) % MaxCancelledGOPNumbers;
        --m_Count;
    }
    void push_back(std::int32_t number) {
        m_Numbers[(m_First + m_Count) % MaxCancelledGOPNumbers] = number;
        ++m_Count;
    }

private:
    std::array<std::int32_t, MaxCancelledGOPNumbers> m_Numbers{};
    std::size_t m_First = 0;
    std::size_t m_Count = 0;
};

// Format identifiers whose second metadata unit says whether the range runs on from the last one.
constexpr std::int32_t FirstRangeCheckedFormat = 3;
constexpr std::int32_t LastRangeCheckedFormat = 7;

// The rate the timecodes count in: film is counted at 60 fields, and 50 and 60 frame rates count
// in frames of two fields.
std::uint16_t TimecodeBaseOfRate(std::uint16_t rate, bool halveFieldRates) {
    std::uint16_t base = rate == 24 ? 60 : rate;
    if (halveFieldRates && (base == 50 || base == 60))
        base /= 2;
    return base;
}

void ReportMismatchedFormat(ParserStatus* status, const ParserFormatTranslator& translator,
                            std::uint16_t horizontalSize, std::uint16_t verticalSize, std::uint16_t rate) {
    // clang-format off
    TSP_REPORT(status, "Mismatched format (expected|received) - HorizontalSize: (%d|%d), VerticalSize: (%d|%d), FramRate: (%d|%d)",
               static_cast<int>(translator.GetHorizontalSize()), static_cast<int>(horizontalSize),
               static_cast<int>(translator.GetVerticalSize()), static_cast<int>(verticalSize),
               static_cast<int>(translator.GetFrameRate()), static_cast<int>(rate));
    // clang-format on
}

void ReportVideoFinishFailed(ParserStatus* status) {
    // clang-format off
    TSP_REPORT(status, "ParserOutputGOPManager::FlushGOPToOutput - failed TSParser::IParserBaseFifo::FinishGOP() call for video fifo");
    // clang-format on
}

// The GOP's timecodes run from after the timecode on.
bool StartsAfter(ParserOutputGOPBuffer& gop, const Timecode& tc) {
    return ParserTC::FramesAround(tc, gop.GetFirstTimecode()) > 0;
}

bool Holds(ParserOutputGOPBuffer& gop, const Timecode& tc) {
    return ParserTC::FramesAround(gop.GetFirstTimecode(), tc) >= 0 &&
           ParserTC::FramesAround(tc, gop.GetLastTCInGOP()) >= 0;
}

// The pictures the scanner left out of the first GOP of a capture: its leading B pictures, unless the
// format keeps them.
double DroppedAtStart(const ParserOutputGOPBuffer& gop, bool firstGOP, bool keepLeadingB) {
    return firstGOP && !keepLeadingB ? gop.GetLeadingBPictureCount() : 0;
}

} // namespace

class ParserOutputGOPManagerRep {
public:
    ParserOutputGOPManagerRep() {
        for (auto& buffer : m_GOPBuffers)
            m_ParserOutputGOPBufferList.push_back(&buffer);
        m_pCurrentGOP = m_ParserOutputGOPBufferList.front();
        m_ParserOutputGOPBufferList.pop_front();
    }
    virtual ~ParserOutputGOPManagerRep() = default;

    std::array<ParserOutputGOPBuffer, kParserOutputGOPManager::GOPBufferCount> m_GOPBuffers;
    std::deque<ParserOutputGOPBuffer*> m_ParserOutputGOPBufferList;
    ParserOutputGOPBuffer* m_pCurrentGOP = nullptr;
    ParserOutputGOPBuffer* m_pCompletedGOP = nullptr;

    IParserBaseFifo* m_pFrameIndexFifo = nullptr;
    std::array<IParserBaseFifo*, kParserOutputGOPManager::VideoFifoCount> m_pVideoOutputFifoArray{};
    IParserBaseFifo* m_pMetadataFifo = nullptr;
    // Units opened by BeginGOP and not yet finished or discarded, so that no FIFO sees a unit
    // closed twice or opened twice.
    bool m_bVideoUnitOpen = false;
    bool m_bFrameIndexUnitOpen = false;

    ParserUtils::PTSDTS m_PTSDTS;
    ParserUtils::PayloadTimecode m_GOPTimecode;
    ParserUtils::PayloadTimecode m_PackTimecode;
    ParserUtils::VAUXData m_PendingFramePack;
    bool m_bHasVideoAuxiliaryStream = false;
    // With frame packs declared, what the GOP and sequence headers say, for a GOP no pack comes for
    // (the pack data's timecode first, as without frame packs).
    ParserUtils::PayloadTimecode m_HeaderTimecode;

    std::uint16_t m_usHorizontalSize = 0;
    std::uint16_t m_usVerticalSize = 0;
    std::uint16_t m_usFrameRate = 0;

    bool m_bIsAtOrPastStartTimecode = false;
    Timecode m_StartTimecode = Timecode::sReservedTimecode;
    Timecode m_SearchTimecode = Timecode::sReservedTimecode;
    Timecode m_LastTimecode = Timecode::sReservedTimecode;
    Timecode m_TimecodeBeforeThat = Timecode::sReservedTimecode;
    bool m_bSequenceSeen = false;
    bool m_bHasVideoFifo = false;
    bool m_bNoVideoFifo = true;

    ParserUtils::GOPFinishedCallback m_pGOPFinishedCallback = nullptr;
    void* m_pCallbackContext = nullptr;

    std::int32_t m_lEntriesTotal = 0;
    std::int32_t m_lEntriesInUnit = 0;
    std::int32_t m_lSequenceFlagRun = 0;
    bool m_bFirstEntry = true;
    std::int32_t m_lFrameIndexUnitsWritten = 0;
    std::int32_t m_lFrameIndexUnitNumber = 0;
    std::int32_t m_lVideoGOPNumber = 0;
    bool m_bCancelPending = false;
    std::int32_t m_lCancelRun = 0;
    CancelledGOPNumberRing m_CancelledGOPNumbers;

    bool m_bPreviousShuttling = false;
    bool m_bShuttlingChanged = false;
    std::int32_t m_lGOPsWritten = 0;
    std::int32_t m_lFormatConfirmations = 0;
    std::uint64_t m_ullLastRangeEnd = 0;
    std::int32_t m_lFormatIdentifier = 0;
    ParserFormatTranslator* m_pTranslator = nullptr;

    // What the completed GOP has already been given: one range per GOP, its frames once at the end.
    bool m_bCompletedRangeSent = false;
    bool m_bCompletedFlushed = false;
    bool m_bCompletedDropQueued = false;

    template <typename F>
    void ForEachVideoFifo(F&& f) {
        for (IParserBaseFifo* fifo : m_pVideoOutputFifoArray)
            if (fifo != nullptr)
                f(*fifo);
    }

    void BeginVideoUnit() {
        if (m_bVideoUnitOpen)
            return;
        ForEachVideoFifo([](IParserBaseFifo& fifo) { fifo.BeginGOP(); });
        m_bVideoUnitOpen = true;
    }

    // Copies the bytes to the end of each video FIFO's open unit; a FIFO that cannot take them all
    // has its grant abandoned, and bytes already given to an earlier FIFO stay there.
    bool WriteToVideoFifos(const std::uint8_t* bytes, std::int32_t count) {
        // Every payload comes this way: with the unit open and one FIFO, a request and an
        // acknowledgement are all it costs.
        if (m_bVideoUnitOpen && m_pVideoOutputFifoArray[1] == nullptr) {
            IParserBaseFifo* const fifo = m_pVideoOutputFifoArray[0];
            return fifo == nullptr || WriteToVideoFifo(*fifo, bytes, count);
        }
        return OpenAndWriteToVideoFifos(bytes, count);
    }

    bool OpenAndWriteToVideoFifos(const std::uint8_t* bytes, std::int32_t count);

    static bool WriteToVideoFifo(IParserBaseFifo& fifo, const std::uint8_t* bytes, std::int32_t count) {
        std::uint8_t* p = nullptr;
        if (fifo.ReqGivePtr(count, &p) < count || p == nullptr) {
            fifo.AbortGivePtr();
            return false;
        }
        std::memcpy(p, bytes, static_cast<std::size_t>(count));
        fifo.AckGivePtr(count);
        return true;
    }

    void BeginFrameIndexUnit() {
        if (m_pFrameIndexFifo == nullptr || m_bFrameIndexUnitOpen)
            return;
        m_pFrameIndexFifo->BeginGOP();
        m_bFrameIndexUnitOpen = true;
    }

    void DiscardFrameIndexUnit() {
        if (m_pFrameIndexFifo != nullptr && m_bFrameIndexUnitOpen)
            m_pFrameIndexFifo->DiscardGOP();
        m_bFrameIndexUnitOpen = false;
    }

    HXBRESULT FinishFrameIndexUnit() {
        if (m_pFrameIndexFifo == nullptr || !m_bFrameIndexUnitOpen)
            return HXBResult::Ok;
        m_bFrameIndexUnitOpen = false;
        return m_pFrameIndexFifo->FinishGOP();
    }

    // Drops the open unit of the video FIFOs and takes its bytes off the output position, so that
    // BytesWritten again counts committed bytes and the open GOP only.
    void DropOpenVideoUnit(ParserOutputGOPManager& manager) {
        std::int32_t trim = 0;
        bool dropped = false;
        for (IParserBaseFifo* fifo : m_pVideoOutputFifoArray) {
            if (fifo == nullptr)
                continue;
            const std::int32_t c = fifo->GetBytesWrittenForThisGOP();
            // An empty unit stays open for the next GOP; a unit just committed has nothing to drop.
            if (c == 0 || !m_bVideoUnitOpen)
                continue;
            if (trim != 0 && trim != c) {
                // clang-format off
                TSP_REPORT(manager.GetParserStatus(),
                           "ParserOutputGOPManager::CancelGOP - numBytesToTrim: %d doesn't match m_pRep->m_pVideoOutputFifoArray[ i ]->GetBytesWrittenForThisGOP(): %d",
                           trim, c);
                // clang-format on
                manager.SetError(kParserOutputBufferWrapper::ManagerFailed);
            }
            trim = c;
            fifo->DiscardGOP();
            dropped = true;
        }
        if (dropped)
            m_bVideoUnitOpen = false;
        manager.AddToByteCount(-static_cast<std::int64_t>(trim));
        m_bCancelPending = true;
        ++m_lCancelRun;
    }

    // Removes the front of the cancelled GOP numbers when it names the open frame index unit.
    bool TakeCancelledUnit() {
        if (m_CancelledGOPNumbers.empty() || m_CancelledGOPNumbers.front() != m_lFrameIndexUnitNumber)
            return false;
        m_CancelledGOPNumbers.pop_front();
        return true;
    }

    // Queues the number of a cancelled GOP for its frame index unit, within a fixed bound.
    void QueueCancelledGOP(std::int32_t number) {
        // Below the open unit's number a unit has ended: no unit takes such a number any more.
        while (!m_CancelledGOPNumbers.empty() && m_CancelledGOPNumbers.front() < m_lFrameIndexUnitNumber)
            m_CancelledGOPNumbers.pop_front();
        if (number < m_lFrameIndexUnitNumber)
            return;
        if (m_CancelledGOPNumbers.size() == MaxCancelledGOPNumbers)
            m_CancelledGOPNumbers.pop_front();
        m_CancelledGOPNumbers.push_back(number);
    }

    void CountCommittedEntries(ParserStatus* status) {
        if (status != nullptr)
            status->AddIndexEntryCount(m_lEntriesInUnit);
        m_lEntriesTotal += m_lEntriesInUnit;
        m_lEntriesInUnit = 0;
    }

    // The GOP's PTS range shifted by the format's delay, on the 33-bit circle; 0 to 0 unless both
    // its first and last pictures carried a PTS.
    void GOPRange(const ParserOutputGOPBuffer& gop, std::uint64_t& start, std::uint64_t& end) const {
        start = end = 0;
        if (m_pTranslator == nullptr || !gop.HasFirstPTS() || !gop.HasLastPTS())
            return;
        const std::uint64_t delay =
            static_cast<std::uint64_t>(static_cast<std::int64_t>(m_pTranslator->GetPTSRangeOffset()) *
                                       m_pTranslator->GetFrameDuration());
        const std::uint64_t step = static_cast<std::uint64_t>(static_cast<std::int64_t>(gop.GetPTSStep()));
        start = (gop.GetFirstPTS() + delay) & PTSMask;
        end = (gop.GetLastPTS() + delay + step) & PTSMask;
    }

    bool CallGOPFinished(ParserUtils::GOPPTSRange& range) {
        return m_pGOPFinishedCallback != nullptr && m_pGOPFinishedCallback(&range, m_pCallbackContext);
    }

    // Tells the audio side that the completed GOP's range holds no video.
    void SendCancelledRange() {
        std::uint64_t start = 0;
        std::uint64_t end = 0;
        bool shuttling = false;
        if (m_pCompletedGOP != nullptr) {
            if (m_bCompletedRangeSent)
                return;
            m_bCompletedRangeSent = true;
            GOPRange(*m_pCompletedGOP, start, end);
            shuttling = m_pCompletedGOP->IsShuttling();
        }
        ParserUtils::GOPPTSRange range;
        range.Init(start, end, false);
        range.SetHoldsVideo(false);
        if (!shuttling)
            CallGOPFinished(range);
    }

    void SetCompletedGOP(ParserOutputGOPBuffer* gop) {
        m_pCompletedGOP = gop;
        m_bCompletedRangeSent = false;
        m_bCompletedFlushed = false;
        m_bCompletedDropQueued = false;
    }

    void SetGOPContext(ParserOutputGOPBuffer& gop, ParserStatus* status) {
        gop.SetGOPContext(m_usHorizontalSize, m_usVerticalSize, m_usFrameRate, m_LastTimecode,
                          m_TimecodeBeforeThat, status, m_pTranslator);
    }
};

bool ParserOutputGOPManagerRep::OpenAndWriteToVideoFifos(const std::uint8_t* bytes, std::int32_t count) {
    BeginVideoUnit();
    for (IParserBaseFifo* fifo : m_pVideoOutputFifoArray)
        if (fifo != nullptr && !WriteToVideoFifo(*fifo, bytes, count))
            return false;
    return true;
}

ParserOutputGOPManager::ParserOutputGOPManager(ParserStatus* status)
    : ParserOutputBufferWrapper(status), m_pRep(std::make_unique<ParserOutputGOPManagerRep>()) {}

ParserOutputGOPManager::~ParserOutputGOPManager() = default;

void ParserOutputGOPManager::Reset() {
    m_pRep = std::make_unique<ParserOutputGOPManagerRep>();
    ParserOutputBufferWrapper::Reset();
}

std::int32_t ParserOutputGOPManager::BytesAvailable() {
    return kParserOutputGOPManager::BytesAvailable;
}

std::int32_t ParserOutputGOPManager::GetBytesWritten() {
    return static_cast<std::int32_t>(TotalBytesWritten());
}

bool ParserOutputGOPManager::WriteByte(std::uint8_t byte) {
    if (!m_pRep->WriteToVideoFifos(&byte, 1)) {
        TSP_REPORT(GetParserStatus(),
                   "ParserOutputGOPManager::WriteByte - failed ReqGivePtr() for 1 byte - byte: 0x%x",
                   static_cast<unsigned>(byte));
        return false;
    }
    CountWrittenBytes(1);
    return true;
}

bool ParserOutputGOPManager::WriteBytesInto(const std::uint8_t* bytes, std::int32_t count) {
    if (count == 0)
        return true;
    // No FIFO can take a negative count, and a null source has nothing to copy.
    if (count < 0 || bytes == nullptr || !m_pRep->WriteToVideoFifos(bytes, count)) {
        TSP_REPORT(GetParserStatus(),
                   "ParserOutputGOPManager::WriteBytesInto - failed ReqGivePtr() for %d bytes", count);
        return false;
    }
    CountWrittenBytes(count);
    return true;
}

std::uint32_t ParserOutputGOPManager::WriteStartCode(std::uint8_t value, std::uint16_t numberOfBytes) {
    return ParserOutputBufferWrapper::WriteStartCode(value, numberOfBytes);
}

std::uint32_t ParserOutputGOPManager::FoundSequenceStartCode() {
    ParserOutputGOPManagerRep& r = *m_pRep;
    ParserStatus* status = GetParserStatus();
    if (r.m_ParserOutputGOPBufferList.empty()) {
        // clang-format off
        TSP_REPORT(status, "ParserOutputGOPManager::FoundSequenceStartCode - m_ParserOutputGOPBufferList is empty - cannot start new GOP");
        // clang-format on
        SetError(kParserOutputBufferWrapper::ManagerFailed);
        return GetError();
    }
    if (r.m_pCompletedGOP != nullptr) {
        // clang-format off
        TSP_REPORT(status, "ParserOutputGOPManager::FoundSequenceStartCode - There is a complete GOP, this should have been sent to the output already");
        // clang-format on
        SetError(kParserOutputBufferWrapper::ManagerFailed);
        return GetError();
    }
    // Without a status and a translator (not initialised) there is nothing to decide a GOP by.
    if (status == nullptr || r.m_pTranslator == nullptr) {
        SetError(kParserOutputBufferWrapper::ManagerFailed);
        return GetError();
    }

    SetError(kParserOutputBufferWrapper::Ok);
    r.SetCompletedGOP(r.m_pCurrentGOP);
    r.m_pCurrentGOP = r.m_ParserOutputGOPBufferList.front();
    r.m_ParserOutputGOPBufferList.pop_front();
    ParserOutputGOPBuffer& gop = *r.m_pCompletedGOP;

    std::int32_t n = 0;
    r.ForEachVideoFifo([&n](IParserBaseFifo& fifo) {
        const std::int32_t c = fifo.GetBytesWrittenForThisGOP();
        if (c != 0)
            n = c;
    });

    // A failed step is recorded and the boundary still ends, so that the next GOP is handled.
    bool failed = false;
    const auto writeMetadata = [&](std::int32_t framesBefore) {
        if (r.m_pMetadataFifo == nullptr)
            return;
        r.m_pMetadataFifo->BeginGOP();
        if (!gop.WriteOutMetadata(framesBefore, r.m_pMetadataFifo)) {
            r.m_pMetadataFifo->DiscardGOP();
            TSP_REPORT(status,
                       "ParserOutputGOPManager::FoundSequenceStartCode - failed to write out metadata");
            failed = true;
            return;
        }
        r.m_pMetadataFifo->FinishGOP();
    };

    // Without a video FIFO nothing is measured: every GOP after the first header counts as one.
    const bool counted = r.m_bNoVideoFifo && r.m_bSequenceSeen;
    if (n != 0 || counted) {
        if (n > 0 && n < kParserOutputGOPManager::ShuttlingGOPBytes)
            gop.SetShuttling(true);

        bool firstGOP = false;
        bool cancelled = false;
        bool finishFailed = false;
        bool timed = false;
        const bool keepLeadingB = r.m_pTranslator->GetKeepLeadingBPictures();
        if (gop.IsShuttling() || status->GetShuttling()) {
            r.m_bIsAtOrPastStartTimecode = true;
        } else if (!gop.IsComplete()) {
            CancelGOP();
            cancelled = true;
        } else if (!gop.FinishGOPWrite()) {
            // clang-format off
            TSP_REPORT(status, "ParserOutputGOPManager::FoundSequenceStartCode - failed ParserOutputGOPBuffer::FinishGOPWrite() call");
            // clang-format on
            failed = true;
            finishFailed = true;
            CancelGOP();
        } else {
            status->AddTimedGOP(gop.GetFirstTimecode(), gop.GetLastTCInGOP());
            timed = true;
        }
        if (timed && !r.m_bIsAtOrPastStartTimecode) {
            std::int32_t index = 0;
            std::int32_t offset = 0;
            std::int32_t code = 0;
            if (r.m_SearchTimecode.IsReserved()) {
                r.m_bIsAtOrPastStartTimecode = true;
                r.m_SearchTimecode = gop.GetIFrameTimecode();
                firstGOP = true;
            } else {
                // The search begins a GOP before the start. Where no GOP before this one held that
                // (the tape's first GOP, a recording's after a gap), this GOP is the first that can
                // hold the start or the leading pictures of the GOP after it that do.
                Timecode target = r.m_StartTimecode;
                const bool searchPassed =
                    StartsAfter(gop, r.m_SearchTimecode) && !StartsAfter(gop, r.m_StartTimecode);
                if (searchPassed && !Holds(gop, target))
                    target = gop.GetFirstTimecode();
                Timecode& search = searchPassed ? target : r.m_SearchTimecode;
                if (gop.FindStartTimecode(search, index, offset, code)) {
                    r.m_bIsAtOrPastStartTimecode = true;
                    firstGOP = true;
                }
            }
            if (r.m_bIsAtOrPastStartTimecode) {
                const Timecode first = keepLeadingB ? gop.GetFirstTimecode() : gop.GetIFrameTimecode();
                // A start among the dropped leading B pictures is reached at the I picture after it;
                // refused as before it, the status would never count the start as reached.
                const bool startDropped = !keepLeadingB && !r.m_StartTimecode.IsReserved() &&
                                          !first.IsReserved() &&
                                          ParserTC::FramesAround(first, r.m_StartTimecode) < 0;
                status->SetFirstCapturedFrameandTC(first, startDropped ? first : r.m_StartTimecode, index,
                                                   offset, code, keepLeadingB);
            }
        }

        if (finishFailed) {
            // Its timecodes cannot be trusted: dropped like an incomplete GOP.
        } else if (!gop.IsComplete()) {
            CancelGOP();
        } else {
            const std::int32_t framesBefore = status->GetFramesCaptured();
            if (!r.m_bIsAtOrPastStartTimecode) {
                CancelGOP();
                cancelled = true;
            } else {
                bool committed = true;
                for (IParserBaseFifo* fifo : r.m_pVideoOutputFifoArray) {
                    if (fifo != nullptr && fifo->FinishGOP() != HXBResult::Ok) {
                        ReportVideoFinishFailed(status);
                        failed = true;
                        committed = false;
                    }
                }
                r.m_bVideoUnitOpen = false;
                if (committed) {
                    status->AddFramesCaptured(gop.GetFrameCountForStatus() -
                                              DroppedAtStart(gop, firstGOP, keepLeadingB));
                    r.m_lCancelRun = 0;
                }
                writeMetadata(framesBefore);
                ++r.m_lGOPsWritten;
            }

            if (!gop.IsShuttling()) {
                r.m_TimecodeBeforeThat = r.m_LastTimecode;
                r.m_LastTimecode = gop.GetLastTCInGOP();
                status->SetLastOutputTC(r.m_LastTimecode);
            }

            r.m_bShuttlingChanged = r.m_bPreviousShuttling != gop.IsShuttling();
            if (r.m_bShuttlingChanged || !r.m_bIsAtOrPastStartTimecode || cancelled) {
                CancelGOP();
            } else {
                std::uint64_t start = 0;
                std::uint64_t end = 0;
                r.GOPRange(gop, start, end);
                if (r.m_lFormatIdentifier >= FirstRangeCheckedFormat &&
                    r.m_lFormatIdentifier <= LastRangeCheckedFormat) {
                    gop.SetMetadataPending(r.m_ullLastRangeEnd != 0 && r.m_ullLastRangeEnd != start);
                    writeMetadata(framesBefore);
                }
                ParserUtils::GOPPTSRange range;
                range.Init(start, end, r.m_bIsAtOrPastStartTimecode);
                r.m_bCompletedRangeSent = true;
                if (!r.CallGOPFinished(range))
                    failed = true;
                r.m_ullLastRangeEnd = end;
            }
        }
    }

    if (r.m_bCancelPending) {
        r.QueueCancelledGOP(r.m_lVideoGOPNumber);
        r.m_bCancelPending = false;
    }
    // Numbered as the frame index units are, so that a dropped GOP's unit goes with it.
    if (n > 0 || counted)
        ++r.m_lVideoGOPNumber;
    r.m_pCurrentGOP->Reset();
    r.m_GOPTimecode.Reset();
    r.m_HeaderTimecode.Reset();
    r.m_PackTimecode.Reset();
    r.SetGOPContext(*r.m_pCurrentGOP, status);
    r.BeginVideoUnit();
    r.m_bPreviousShuttling = gop.IsShuttling();
    gop.Reset();
    r.m_ParserOutputGOPBufferList.push_back(&gop);
    r.SetCompletedGOP(nullptr);
    r.m_bSequenceSeen = true;
    if (failed)
        SetError(kParserOutputBufferWrapper::ManagerFailed);
    return GetError();
}

bool ParserOutputGOPManager::AddPictureHeaderInfo(std::uint16_t temporalReference, std::int32_t codingType) {
    ParserOutputGOPManagerRep& r = *m_pRep;
    ParserOutputGOPBuffer& gop = *r.m_pCurrentGOP;
    if (r.m_PendingFramePack.IsSet() && gop.MatchVideoFramePack(r.m_PendingFramePack))
        r.m_PendingFramePack.Reset();
    bool result = false;
    if (temporalReference == 0 && !r.m_bHasVideoAuxiliaryStream) {
        const ParserUtils::PayloadTimecode& t = r.m_PackTimecode.IsSet() ? r.m_PackTimecode : r.m_GOPTimecode;
        result = gop.AddPictureHeaderInfo(temporalReference, codingType, r.m_PTSDTS, t);
        if (GetParserStatus() != nullptr)
            GetParserStatus()->SetLastOutputTC(t.GetTimecode(r.m_usFrameRate));
    } else {
        result = gop.AddPictureHeaderInfo(temporalReference, codingType, r.m_PTSDTS,
                                          ParserUtils::PayloadTimecode());
        if (temporalReference == 0)
            gop.SetGOPHeaderTimecode(r.m_PackTimecode.IsSet() ? r.m_PackTimecode : r.m_HeaderTimecode);
    }
    r.m_PTSDTS.Reset();
    return result;
}

bool ParserOutputGOPManager::IsPictureHeaderInfoSet(std::uint16_t temporalReference) {
    return m_pRep->m_pCurrentGOP->IsPictureHeaderInfoSet(temporalReference);
}

void ParserOutputGOPManager::SetGOPTimecode(const ParserUtils::PayloadTimecode& timecode) {
    if (!m_pRep->m_bHasVideoAuxiliaryStream)
        m_pRep->m_GOPTimecode = timecode;
    else
        m_pRep->m_HeaderTimecode = timecode;
}

void ParserOutputGOPManager::SetClosedGOP(bool closed) {
    m_pRep->m_pCurrentGOP->SetMetadataPending(closed);
}

void ParserOutputGOPManager::SetSequenceFormat(std::uint16_t horizontalSize, std::uint16_t verticalSize,
                                               std::uint8_t frameRateCode, std::uint8_t repeatFirstField) {
    ParserOutputGOPManagerRep& r = *m_pRep;
    const std::uint16_t rate = ParserUtils::FrameRateOfCode(frameRateCode, repeatFirstField == 1);
    if (r.m_bHasVideoAuxiliaryStream)
        r.m_pCurrentGOP->SetGOPHeaderFrameRate(TimecodeBaseOfRate(rate, true));
    if (r.m_bHasVideoAuxiliaryStream || r.m_pTranslator == nullptr)
        return;
    ParserFormatTranslator& translator = *r.m_pTranslator;
    if (translator.MatchVideoFormat(horizontalSize, verticalSize, rate, true)) {
        r.m_usHorizontalSize = horizontalSize;
        r.m_usVerticalSize = verticalSize;
        r.m_usFrameRate = TimecodeBaseOfRate(rate, true);
        if (!r.m_LastTimecode.IsReserved() && r.m_LastTimecode.m_usFrameRate != r.m_usFrameRate)
            ParserTC::ConvertRate(r.m_LastTimecode, r.m_usFrameRate);
        r.SetGOPContext(*r.m_pCurrentGOP, GetParserStatus());
        ++r.m_lFormatConfirmations;
    } else if (r.m_lFormatConfirmations > 0) {
        r.m_pCurrentGOP->MarkInvalid();
    } else {
        ReportMismatchedFormat(GetParserStatus(), translator, horizontalSize, verticalSize, rate);
    }
}

std::int32_t ParserOutputGOPManager::WriteFrameIndexBytes(const std::uint8_t* entry, std::int32_t count,
                                                          std::int32_t& /*valueOut*/, bool sequenceHeader) {
    ParserOutputGOPManagerRep& r = *m_pRep;
    ParserStatus* status = GetParserStatus();
    // Of the two flagged entries of a GOP's first picture, only the first starts a unit.
    if (sequenceHeader && r.m_lSequenceFlagRun % 2 == 0) {
        if (r.m_bFirstEntry) {
            r.BeginFrameIndexUnit();
        } else {
            const bool cancelled = r.TakeCancelledUnit();
            if (!r.m_bIsAtOrPastStartTimecode || cancelled) {
                r.DiscardFrameIndexUnit();
                r.BeginFrameIndexUnit();
            } else {
                if (r.FinishFrameIndexUnit() != HXBResult::Ok) {
                    // clang-format off
                    TSP_REPORT(status, "ParserOutputGOPManager::WriteFrameIndexBytes - failed IParserBaseFifo::FinishGOP() call for frame index fifo");
                    // clang-format on
                    SetError(kParserOutputBufferWrapper::ManagerFailed);
                    return static_cast<std::int32_t>(GetError());
                }
                ++r.m_lFrameIndexUnitsWritten;
                r.CountCommittedEntries(status);
                r.BeginFrameIndexUnit();
            }
            ++r.m_lFrameIndexUnitNumber;
        }
        r.m_bFirstEntry = false;
    }

    if (r.m_pFrameIndexFifo != nullptr) {
        std::uint8_t* p = nullptr;
        bool granted = false;
        if (count >= 0 && entry != nullptr) {
            r.BeginFrameIndexUnit();
            granted = r.m_pFrameIndexFifo->ReqGivePtr(count, &p) >= count && p != nullptr;
            if (!granted)
                r.m_pFrameIndexFifo->AbortGivePtr();
        }
        if (!granted) {
            TSP_REPORT(
                status,
                "ParserOutputGOPManager::WriteFrameIndexBytes - failed to get enough space for %d bytes",
                count);
            return 0;
        }
        std::memcpy(p, entry, static_cast<std::size_t>(count));
        r.m_pFrameIndexFifo->AckGivePtr(count);
    }

    ++r.m_lEntriesInUnit;
    r.m_lSequenceFlagRun = sequenceHeader ? r.m_lSequenceFlagRun + 1 : 0;
    return count;
}

void ParserOutputGOPManager::CloseFrameIndexGOP() {
    ParserOutputGOPManagerRep& r = *m_pRep;
    if (r.m_pFrameIndexFifo != nullptr)
        r.TakeCancelledUnit();
    // The open unit indexes the partial last GOP, whose video has just been dropped.
    r.DiscardFrameIndexUnit();
    r.m_lEntriesInUnit = 0;
    r.BeginFrameIndexUnit();
    ++r.m_lFrameIndexUnitNumber;
}

void ParserOutputGOPManager::FinishFrameIndices() {
    ParserOutputGOPManagerRep& r = *m_pRep;
    if (r.m_pFrameIndexFifo != nullptr) {
        if (r.TakeCancelledUnit()) {
            r.DiscardFrameIndexUnit();
        } else if (r.FinishFrameIndexUnit() != HXBResult::Ok) {
            // clang-format off
            TSP_REPORT(GetParserStatus(), "ParserOutputGOPManager::FinishFrameIndices - failed IParserBaseFifo::FinishGOP() call for frame index fifo");
            // clang-format on
        }
    }
    r.CountCommittedEntries(GetParserStatus());
    ++r.m_lFrameIndexUnitNumber;
}

bool ParserOutputGOPManager::Initialize(TSParser::IParserInitParams* params,
                                        ParserFormatTranslator* translator) {
    if (translator == nullptr)
        return false;
    ParserOutputGOPManagerRep& r = *m_pRep;
    r.m_pTranslator = translator;
    r.m_lFormatIdentifier = translator->GetVideoFormat();
    r.m_pVideoOutputFifoArray = {};
    r.m_pFrameIndexFifo = nullptr;
    r.m_pMetadataFifo = nullptr;
    if (params != nullptr) {
        const std::int32_t video = kParserInitParams::VideoFifo;
        const std::int32_t frameIndex = kParserInitParams::FrameIndexFifo;
        const std::int32_t metadata = kParserInitParams::MetadataFifo;
        r.m_pVideoOutputFifoArray[0] = params->GetFifo(&video);
        r.m_pFrameIndexFifo = params->GetFifo(&frameIndex);
        r.m_pMetadataFifo = params->GetFifo(&metadata);
    }
    r.m_bHasVideoFifo = r.m_pVideoOutputFifoArray[0] != nullptr;
    r.m_bNoVideoFifo = !r.m_bHasVideoFifo;
    if (params != nullptr) {
        std::int32_t frameCount = Timecode::kReservedFrameCount;
        std::uint16_t frameRate = 0;
        std::int32_t dropFrame = 0;
        if (params->GetStartTimecode(&frameCount, &frameRate, &dropFrame) == HXBResult::Ok)
            SetStartTimecode(frameCount, frameRate, dropFrame > 0);
    }
    for (auto& gop : r.m_GOPBuffers)
        r.SetGOPContext(gop, GetParserStatus());
    r.m_bVideoUnitOpen = false;
    r.BeginVideoUnit();
    return true;
}

void ParserOutputGOPManager::SetPTSDTS(const ParserUtils::PTSDTS& ptsdts) {
    m_pRep->m_PTSDTS = ptsdts;
}

void ParserOutputGOPManager::SetPayloadTimecode(const ParserUtils::PayloadTimecode& timecode) {
    m_pRep->m_PackTimecode = timecode;
}

void ParserOutputGOPManager::SetHasVideoAuxiliaryStream(bool hasVideoAuxiliaryStream) {
    m_pRep->m_bHasVideoAuxiliaryStream = hasVideoAuxiliaryStream;
}

void ParserOutputGOPManager::SetStartTimecode(std::int32_t frameCount, std::uint16_t frameRate,
                                              bool dropFrame) {
    ParserOutputGOPManagerRep& r = *m_pRep;
    r.m_StartTimecode = Timecode{static_cast<std::uint8_t>(dropFrame ? 1 : 0), 0, frameRate, frameCount};
    r.m_SearchTimecode = r.m_StartTimecode;
    // Without the leading B pictures the start can lie in the GOP before the one that shows it.
    if (!r.m_StartTimecode.IsReserved() && r.m_pTranslator != nullptr &&
        !r.m_pTranslator->GetKeepLeadingBPictures())
        r.m_SearchTimecode = ParserTC::AddFrames(r.m_StartTimecode, -r.m_pTranslator->GetGOPLength());
}

void ParserOutputGOPManager::SetGOPFinishedCallback(ParserUtils::GOPFinishedCallback callback,
                                                    void* context) {
    m_pRep->m_pGOPFinishedCallback = callback;
    m_pRep->m_pCallbackContext = context;
}

void ParserOutputGOPManager::SetVideoFramePack(const ParserUtils::VAUXData& pack) {
    ParserOutputGOPManagerRep& r = *m_pRep;
    r.m_PendingFramePack.Reset();
    if (!r.m_pCurrentGOP->MatchVideoFramePack(pack))
        r.m_PendingFramePack = pack;
    if (r.m_pTranslator == nullptr)
        return;
    ParserFormatTranslator& translator = *r.m_pTranslator;
    const std::uint16_t rate = ParserUtils::FrameRateOfCode(pack.GetFrameRateCode());
    if (translator.MatchVideoFormat(pack.GetHorizontalSize(), pack.GetVerticalSize(), rate, false)) {
        r.m_usHorizontalSize = pack.GetHorizontalSize();
        r.m_usVerticalSize = pack.GetVerticalSize();
        r.m_usFrameRate = TimecodeBaseOfRate(rate, false);
        if (GetParserStatus() != nullptr)
            GetParserStatus()->SetLastOutputTC(pack.GetTimecode());
    } else {
        ReportMismatchedFormat(GetParserStatus(), translator, pack.GetHorizontalSize(),
                               pack.GetVerticalSize(), rate);
    }
}

std::int32_t ParserOutputGOPManager::GetGOPsWrittenCount() {
    return m_pRep->m_lGOPsWritten;
}

void ParserOutputGOPManager::CancelGOP() {
    ParserOutputGOPManagerRep& r = *m_pRep;
    ParserStatus* status = GetParserStatus();
    r.DropOpenVideoUnit(*this);
    // A run of cancelled GOPs counts once.
    if (r.m_lCancelRun == 1 && r.m_bIsAtOrPastStartTimecode && status != nullptr)
        status->IncrementCancelledGOPCount();
    r.BeginVideoUnit();
    r.SendCancelledRange();
}

bool ParserOutputGOPManager::SetupForFinishStream(bool writeSequenceEnd) {
    ParserOutputGOPManagerRep& r = *m_pRep;
    ParserStatus* status = GetParserStatus();
    r.m_pVideoOutputFifoArray[1] = nullptr;
    if (!writeSequenceEnd) {
        if (r.m_pCompletedGOP != r.m_pCurrentGOP)
            r.SetCompletedGOP(r.m_pCurrentGOP);
        // A last GOP before an asked start is dropped like every GOP before it, its index unit with it.
        if (!r.m_bIsAtOrPastStartTimecode && !r.m_SearchTimecode.IsReserved() && !r.m_bCompletedDropQueued) {
            r.QueueCancelledGOP(r.m_lVideoGOPNumber);
            r.m_bCompletedDropQueued = true;
        }
        return true;
    }

    r.DropOpenVideoUnit(*this);
    r.BeginVideoUnit();
    r.SendCancelledRange();

    if (!WriteByte(0)) {
        // clang-format off
        TSP_REPORT(status,
                   "ParserOutputGOPManager::SetupForFinishStream - failed to write first zero of start code to beginning of new GOP");
        // clang-format on
        return false;
    }
    if (!WriteByte(0)) {
        // clang-format off
        TSP_REPORT(status,
                   "ParserOutputGOPManager::SetupForFinishStream - failed to write second zero of start code to beginning of new GOP");
        // clang-format on
        return false;
    }
    return true;
}

bool ParserOutputGOPManager::FlushGOPToOutput(bool firstGOP) {
    ParserOutputGOPManagerRep& r = *m_pRep;
    ParserStatus* status = GetParserStatus();
    if (r.m_pCompletedGOP != nullptr && r.m_bCompletedDropQueued) {
        if (!r.m_bCompletedFlushed) {
            r.m_bCompletedFlushed = true;
            CancelGOP();
        }
        return true;
    }
    if (r.m_bVideoUnitOpen) {
        for (IParserBaseFifo* fifo : r.m_pVideoOutputFifoArray) {
            if (fifo != nullptr && fifo->FinishGOP() != HXBResult::Ok) {
                ReportVideoFinishFailed(status);
                r.m_bVideoUnitOpen = false;
                SetError(kParserOutputBufferWrapper::ManagerFailed);
                return false;
            }
        }
        r.m_bVideoUnitOpen = false;
    }
    if (r.m_pCompletedGOP != nullptr && !r.m_bCompletedFlushed) {
        r.m_bCompletedFlushed = true;
        if (status != nullptr)
            status->AddFramesCaptured(
                r.m_pCompletedGOP->GetFrameCountForStatus() -
                DroppedAtStart(*r.m_pCompletedGOP, firstGOP,
                               r.m_pTranslator != nullptr && r.m_pTranslator->GetKeepLeadingBPictures()));
        // Its queued audio is written and its audio unit closed; the stream has no later range to wait for.
        if (!r.m_bCompletedRangeSent) {
            r.m_bCompletedRangeSent = true;
            std::uint64_t start = 0;
            std::uint64_t end = 0;
            r.GOPRange(*r.m_pCompletedGOP, start, end);
            ParserUtils::GOPPTSRange range;
            range.Init(start, end, false);
            r.CallGOPFinished(range);
        }
    }
    r.m_lCancelRun = 0;
    return true;
}
