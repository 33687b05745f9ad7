#include "ParserOutputGOPBuffer.h"

#include <algorithm>
#include <climits>

#include "ParserFormatTranslator.h"
#include "ParserStatus.h"
#include "TSParser/IParserBaseFifo.h"

using ParserTC::Timecode;

namespace {

constexpr std::int32_t kMaxFrames = kParserOutputGOPBuffer::MaxFramesPerGOP;

// Temporal references run modulo 1024 (10 bits in the picture header).
constexpr std::uint32_t kTemporalReferenceModulus = 1024;

// PTS and DTS are 33-bit counters.
constexpr std::uint64_t kTimeStampMask = (std::uint64_t{1} << 33) - 1;
constexpr std::uint64_t kHalfTimeStampRange = std::uint64_t{1} << 32;

// The pulldown step of 29.97 material whose first picture carries a repeated field.
constexpr std::int32_t kPulldownPhaseTwoStep = 4505;
constexpr std::int32_t kPulldownCycle = 4;

// Format 5 is 720-line 23.976 material: the status counts it in 29.97 frames, and its pack
// timecodes may repeat or skip.
constexpr std::int32_t kFormat24p720 = 5;
constexpr double kFormat24p720FrameScale = 1.25;
constexpr std::int32_t kFormat24p720MaxRepeats = 3;
constexpr std::int32_t kFormat24p720MaxStep = 3;
constexpr std::uint16_t k720Lines = 720;

// Codes handed to the status with the first captured frame.
constexpr std::int32_t kPulldownCodeNone = 5;
constexpr std::int32_t kPulldownCodeAtFirstPicture = 3;
constexpr std::int32_t kPulldownCodeLater = 0;

} // namespace

TCArray::TCArray() {
    Reset();
}

void TCArray::Reset() {
    m_lNumTCPerCell = 1;
    m_Timecodes.fill(Timecode::sReservedTimecode);
}

std::int32_t TCArray::GetNumTCPerCell() const {
    return m_lNumTCPerCell;
}

void TCArray::SetNumTCPerCell(std::int32_t count) {
    m_lNumTCPerCell = count;
}

bool TCArray::IsNumTCPerCellValid() const {
    return m_lNumTCPerCell >= 1 && m_lNumTCPerCell <= kParserOutputGOPBuffer::MaxTimecodesPerPicture;
}

bool TCArray::CheckCount(ParserStatus* status) const {
    if (IsNumTCPerCellValid())
        return true;
    TSP_REPORT(status, "TCArray::CalculateTimecodes - m_lNumTCPerCell is invalid: %d", m_lNumTCPerCell);
    return false;
}

Timecode TCArray::GetTimecode(std::int32_t j, ParserStatus* status) const {
    if (!CheckCount(status) || j < 0 || j >= m_lNumTCPerCell)
        return Timecode::sReservedTimecode;
    return m_Timecodes[static_cast<std::size_t>(j)];
}

Timecode TCArray::GetLastTimecode(ParserStatus* status) const {
    return GetTimecode(m_lNumTCPerCell - 1, status);
}

bool TCArray::SetFirstTimecode(const Timecode& tc, ParserStatus* status) {
    if (!CheckCount(status))
        return false;
    m_Timecodes[0] = tc;
    return true;
}

bool TCArray::CalculateTimecodes(const Timecode& first, ParserStatus* status) {
    if (!CheckCount(status))
        return false;
    for (std::int32_t j = 0; j < m_lNumTCPerCell; ++j)
        m_Timecodes[static_cast<std::size_t>(j)] = ParserTC::AddFrames(first, j);
    return true;
}

PictureHeaderInfo::PictureHeaderInfo() : m_bSet(false), m_usTemporalReference(0), m_lPictureCodingType(0) {}

PictureHeaderInfo::PictureHeaderInfo(const PictureHeaderInfo& other) = default;

PictureHeaderInfo& PictureHeaderInfo::operator=(const PictureHeaderInfo& other) = default;

PictureHeaderInfo::~PictureHeaderInfo() = default;

void PictureHeaderInfo::Reset() {
    m_bSet = false;
    m_usTemporalReference = 0;
    m_lPictureCodingType = 0;
    m_PTSDTS.Reset();
    m_VAUXData.Reset();
    m_TCArray.Reset();
}

void PictureHeaderInfo::Set(std::uint16_t temporalReference, std::int32_t pictureCodingType,
                            const ParserUtils::PTSDTS& ptsdts) {
    m_usTemporalReference = temporalReference;
    m_lPictureCodingType = pictureCodingType;
    m_bSet = true;
    m_PTSDTS = ptsdts;
}

bool PictureHeaderInfo::IsPictureHeaderInfoSet() const {
    return m_bSet;
}
std::uint16_t PictureHeaderInfo::GetTemporalReference() const {
    return m_usTemporalReference;
}
std::int32_t PictureHeaderInfo::GetPictureCodingType() const {
    return m_lPictureCodingType;
}
const ParserUtils::PTSDTS& PictureHeaderInfo::GetPTSDTS() const {
    return m_PTSDTS;
}
const ParserUtils::VAUXData& PictureHeaderInfo::GetVAUXData() const {
    return m_VAUXData;
}
void PictureHeaderInfo::SetVAUXData(const ParserUtils::VAUXData& pack) {
    m_VAUXData = pack;
}
TCArray& PictureHeaderInfo::GetTCArray() {
    return m_TCArray;
}
const TCArray& PictureHeaderInfo::GetTCArray() const {
    return m_TCArray;
}
Timecode PictureHeaderInfo::GetTimecode(ParserStatus* status) const {
    return m_TCArray.GetTimecode(0, status);
}

class ParserOutputGOPBufferRep {
public:
    ParserOutputGOPBufferRep() { Reset(); }
    virtual ~ParserOutputGOPBufferRep() = default;

    void Reset();

    bool AddPictureHeaderInfo(std::uint16_t temporalReference, std::int32_t pictureCodingType,
                              const ParserUtils::PTSDTS& ptsdts,
                              const ParserUtils::PayloadTimecode& gopTimecode);
    bool MatchVideoFramePack(const ParserUtils::VAUXData& pack);
    bool CalculateAndUpdateGOPInfo();
    bool CalculateTimecodesFromGOPTimecode();
    bool CalculateTimecodesFromVideoFramePackTimecode();
    bool CalculateAndIncrementCoreTCStructs(std::int32_t startIndex, std::int32_t endIndex);
    void CheckContinuityWithPreviousGOPs();
    void CheckContinuityInsideGOP();
    bool FindStartTimecode(Timecode& startTimecode, std::int32_t& index, std::int32_t& offset,
                           std::int32_t& pulldownCode);
    std::int32_t GetPTSStep() const;

    std::int32_t VideoFormat() const { return m_pTranslator ? m_pTranslator->GetVideoFormat() : 0; }
    std::int32_t FrameDuration() const { return m_pTranslator ? m_pTranslator->GetFrameDuration() : 0; }
    bool Is720HighRate() const { return m_pTranslator && m_pTranslator->Is720HighRateFormat(); }

    PictureHeaderInfo& Record(std::int32_t index) {
        return m_PictureHeaderArray[static_cast<std::size_t>(index)];
    }
    const PictureHeaderInfo& Record(std::int32_t index) const {
        return m_PictureHeaderArray[static_cast<std::size_t>(index)];
    }
    std::uint16_t LastShuttlingReference() const {
        return m_pStatus != nullptr ? m_pStatus->GetLastShuttlingTemporalReference()
                                    : m_usLastShuttlingTemporalReference;
    }
    void SetLastShuttlingReference(std::uint16_t temporalReference) {
        if (m_pStatus != nullptr)
            m_pStatus->SetLastShuttlingTemporalReference(temporalReference);
        else
            m_usLastShuttlingTemporalReference = temporalReference;
    }
    Timecode FirstTimecodeOf(std::int32_t index) const { return Record(index).GetTimecode(m_pStatus); }
    bool SetFirstTimecodeOf(std::int32_t index, const Timecode& tc) {
        return Record(index).GetTCArray().SetFirstTimecode(tc, m_pStatus);
    }

    std::uint16_t m_usHorizontalSize;
    std::uint16_t m_usVerticalSize;
    std::uint16_t m_usFrameRate;
    Timecode m_PreviousGOPLastTC = Timecode::sReservedTimecode;
    Timecode m_TimecodeBeforeThat = Timecode::sReservedTimecode;
    Timecode m_IFrameTC;
    std::int32_t m_lIFrameIndex;
    std::int32_t m_lFrameCount;
    bool m_bUseFramePackTimecodes;
    bool m_bTimecodesCalculated;
    std::array<PictureHeaderInfo, kParserOutputGOPBuffer::MaxFramesPerGOP> m_PictureHeaderArray;
    bool m_bShuttling;
    bool m_bInvalid;
    bool m_bPulldown;
    bool m_bPulldownTaken;
    ParserUtils::VAUXData m_PendingFramePack;
    bool m_bMetadataPending;
    ParserStatus* m_pStatus = nullptr;
    // Without a status record, the buffer's own.
    std::uint16_t m_usLastShuttlingTemporalReference = 0;
    ParserFormatTranslator* m_pTranslator = nullptr;
    // The GOP timecode record 0 was read from, read again once the GOP's frame rate is known.
    ParserUtils::PayloadTimecode m_FirstGOPTimecode;
    bool m_bFirstTCFromGOPTimecode;
    ParserUtils::PayloadTimecode m_HeaderTimecode;
    std::uint16_t m_usHeaderFrameRate;
};

void ParserOutputGOPBufferRep::Reset() {
    m_usHorizontalSize = 0;
    m_usVerticalSize = 0;
    m_usFrameRate = 0;
    m_PreviousGOPLastTC = Timecode::sReservedTimecode;
    m_IFrameTC = Timecode::sReservedTimecode;
    m_lIFrameIndex = 0;
    m_lFrameCount = 0;
    m_bUseFramePackTimecodes = false;
    m_bTimecodesCalculated = false;
    m_bInvalid = false;
    m_bPulldown = false;
    m_bPulldownTaken = false;
    m_bMetadataPending = false;
    m_bShuttling = m_pStatus != nullptr && m_pStatus->GetShuttling();
    m_PendingFramePack.Reset();
    for (PictureHeaderInfo& record : m_PictureHeaderArray)
        record.Reset();
    m_FirstGOPTimecode.Reset();
    m_bFirstTCFromGOPTimecode = false;
    m_HeaderTimecode.Reset();
    m_usHeaderFrameRate = 0;
}

bool ParserOutputGOPBufferRep::AddPictureHeaderInfo(std::uint16_t temporalReference,
                                                    std::int32_t pictureCodingType,
                                                    const ParserUtils::PTSDTS& ptsdts,
                                                    const ParserUtils::PayloadTimecode& gopTimecode) {
    std::int32_t index = temporalReference;
    if (m_bShuttling && m_pTranslator != nullptr && m_pTranslator->Is1080Format()) {
        // Trick play sends single pictures whose references count up: each stands alone at index 0.
        if (temporalReference == (LastShuttlingReference() + 1u) % kTemporalReferenceModulus)
            index = 0;
        else
            m_bShuttling = false;
        SetLastShuttlingReference(temporalReference);
    }
    if (index >= kMaxFrames) {
        m_bShuttling = true;
        if (m_pStatus != nullptr)
            m_pStatus->SetShuttling(kParserStatus::SourceGOPOutput, true);
        SetLastShuttlingReference(temporalReference);
        index = 0;
    }
    PictureHeaderInfo& record = Record(index);
    if (record.IsPictureHeaderInfoSet()) {
        m_bInvalid = true;
        return true;
    }
    if (m_bInvalid)
        return true;

    record.Set(static_cast<std::uint16_t>(index), pictureCodingType, ptsdts);
    const bool firstWithTimecode = index == 0 && gopTimecode.IsSet();
    if (!m_bPulldownTaken && firstWithTimecode)
        m_bPulldown = gopTimecode.GetPackInfoFlag();

    if (m_bPulldown) {
        m_bPulldownTaken = true;
        bool leadSet = true;
        for (std::int32_t k = 0; k <= 5; ++k)
            leadSet = leadSet && Record(k).IsPictureHeaderInfoSet();
        if (leadSet) {
            // Three pictures in four carry a repeated field that reaches into the next TV frame.
            std::int32_t phase = GetPTSStep() == kPulldownPhaseTwoStep ? 2 : 0;
            for (PictureHeaderInfo& r : m_PictureHeaderArray) {
                r.GetTCArray().SetNumTCPerCell(phase % kPulldownCycle == 0 ? 1 : 2);
                ++phase;
            }
        }
    } else if (firstWithTimecode) {
        for (PictureHeaderInfo& r : m_PictureHeaderArray)
            r.GetTCArray().SetNumTCPerCell(1);
    }

    if (!m_bUseFramePackTimecodes && firstWithTimecode) {
        SetFirstTimecodeOf(0, gopTimecode.GetTimecode(m_usFrameRate));
        m_FirstGOPTimecode = gopTimecode;
        m_bFirstTCFromGOPTimecode = true;
    }
    ++m_lFrameCount;
    return true;
}

bool ParserOutputGOPBufferRep::MatchVideoFramePack(const ParserUtils::VAUXData& pack) {
    if (pack.IsSet()) {
        m_bUseFramePackTimecodes = true;
        for (std::int32_t k = 0; k < kMaxFrames; ++k) {
            if (Record(k).GetPTSDTS().GetDTS() != pack.GetDTS())
                continue;
            // The pack follows decode order; outside trick play it belongs two pictures earlier in display
            // order.
            const std::int32_t m = m_bShuttling ? k : std::max(k - 2, 0);
            Record(m).SetVAUXData(pack);
            return true;
        }
    }
    m_PendingFramePack = pack;
    return false;
}

std::int32_t ParserOutputGOPBufferRep::GetPTSStep() const {
    if (m_pTranslator != nullptr && m_pTranslator->IsFormatSet12347())
        return FrameDuration();
    std::int32_t from = 0;
    if (m_lFrameCount > 2)
        from = 1;
    else if (m_lFrameCount != 2)
        return 0;
    const ParserUtils::PTSDTS& a = Record(from).GetPTSDTS();
    const ParserUtils::PTSDTS& b = Record(from + 1).GetPTSDTS();
    if (!a.HasPTS() || !b.HasPTS())
        return FrameDuration();
    const std::uint64_t step = (b.GetPTS() - a.GetPTS()) & kTimeStampMask;
    return static_cast<std::int32_t>(std::min<std::uint64_t>(step, INT32_MAX));
}

bool ParserOutputGOPBufferRep::CalculateAndUpdateGOPInfo() {
    m_bTimecodesCalculated = true;
    for (std::int32_t k = 0; k < kMaxFrames; ++k) {
        if (Record(k).IsPictureHeaderInfoSet() &&
            Record(k).GetPictureCodingType() == kParserOutputGOPBuffer::IPicture)
            m_lIFrameIndex = k;
    }
    if (!m_bUseFramePackTimecodes) {
        if (!CalculateTimecodesFromGOPTimecode()) {
            // clang-format off
            TSP_REPORT(m_pStatus,
                       "ParserOutputGOPBuffer::CalculateAndUpdateGOPInfo - failed CalculateTimecodesFromGOPTimecode() call");
            // clang-format on
            return false;
        }
    } else if (!CalculateTimecodesFromVideoFramePackTimecode()) {
        // clang-format off
        TSP_REPORT(m_pStatus,
                   "ParserOutputGOPBuffer::CalculateAndUpdateGOPInfo - failed CalculateTimecodesFromVideoFramePackTimecode() call");
        // clang-format on
        return false;
    }
    CheckContinuityWithPreviousGOPs();
    for (std::int32_t k = 0; k < kMaxFrames; ++k) {
        if (Record(k).IsPictureHeaderInfoSet() &&
            Record(k).GetPictureCodingType() == kParserOutputGOPBuffer::IPicture)
            m_IFrameTC = FirstTimecodeOf(k);
    }
    return true;
}

void ParserOutputGOPBufferRep::CheckContinuityWithPreviousGOPs() {
    if (m_PreviousGOPLastTC.IsReserved() || m_pStatus == nullptr)
        return;
    const Timecode first = FirstTimecodeOf(0);
    const std::int32_t d = ParserTC::FramesBetween(m_PreviousGOPLastTC, first);
    const std::int32_t format = VideoFormat();
    const std::int32_t jumps = m_pStatus->GetTimecodeJumpCount();
    if ((jumps == 0 && d == 1) || (d == 0 && format == kFormat24p720))
        return;
    const std::uint16_t lines = m_pTranslator != nullptr ? m_pTranslator->GetVerticalSize() : 0;
    if (lines != k720Lines) {
        m_pStatus->IncrementTimecodeBreakCount();
        return;
    }
    if (jumps > 1) {
        m_pStatus->ClearTimecodeJumpCount();
        m_pStatus->IncrementTimecodeBreakCount();
        return;
    }
    // 720-line recorders may jump one GOP ahead; a GOP that lands where the one before expected
    // it makes up for the jump.
    m_pStatus->IncrementTimecodeJumpCount();
    const std::int32_t gopLength = m_pTranslator->GetGOPLength();
    std::int32_t g = gopLength;
    if (format == kFormat24p720)
        g = gopLength + 1;
    else if (Is720HighRate())
        g = gopLength / 2;
    if (ParserTC::FramesBetween(m_TimecodeBeforeThat, first) == g + 1)
        m_pStatus->ClearTimecodeJumpCount();
}

bool ParserOutputGOPBufferRep::CalculateTimecodesFromGOPTimecode() {
    if (m_lFrameCount > kMaxFrames) {
        // clang-format off
        TSP_REPORT(m_pStatus,
                   "ParserOutputGOPBufferRep::CalculateTimecodesFromGOPTimecode - m_lFrameCount (%d) is greater than kParserOutputGOPBuffer::MaxFramesPerGOP", m_lFrameCount);
        // clang-format on
        return false;
    }
    // Frame packs were declared but none came: with nothing to run on from, the GOP header tells.
    if (FirstTimecodeOf(0).IsReserved() && m_PreviousGOPLastTC.IsReserved() && m_HeaderTimecode.IsSet())
        SetFirstTimecodeOf(
            0, m_HeaderTimecode.GetTimecode(m_usFrameRate != 0 ? m_usFrameRate : m_usHeaderFrameRate));
    // Advancing a reserved timecode would give a count that looks set.
    if (FirstTimecodeOf(0).IsReserved() && !m_PreviousGOPLastTC.IsReserved())
        SetFirstTimecodeOf(0, ParserTC::AddFrames(m_PreviousGOPLastTC, 1));
    if (!CalculateAndIncrementCoreTCStructs(0, m_lFrameCount)) {
        // clang-format off
        TSP_REPORT(m_pStatus,
                   "ParserOutputGOPBufferRep::CalculateTimecodesFromGOPTimecode - failed CalculateAndIncrementCoreTCStructs() call");
        // clang-format on
        return false;
    }
    return true;
}

bool ParserOutputGOPBufferRep::CalculateTimecodesFromVideoFramePackTimecode() {
    if (m_lFrameCount > kMaxFrames) {
        // clang-format off
        TSP_REPORT(m_pStatus,
                   "ParserOutputGOPBufferRep::CalculateTimecodesFromVideoFramePackTimecode - m_lFrameCount (%d) is greater than kParserOutputGOPBuffer::MaxFramesPerGOP", m_lFrameCount);
        // clang-format on
        return false;
    }
    std::int32_t start = 0;
    bool found = false;
    for (std::int32_t k = 0; k < m_lFrameCount; ++k) {
        const PictureHeaderInfo& record = Record(k);
        if (!record.IsPictureHeaderInfoSet()) {
            // clang-format off
            TSP_REPORT(m_pStatus,
                       "ParserOutputGOPBufferRep::CalculateTimecodesFromVideoFramePackTimecode - IsPictureHeaderInfoSet() returned false for index %d", k);
            // clang-format on
            return false;
        }
        const ParserUtils::VAUXData& pack = record.GetVAUXData();
        const Timecode packTC = pack.GetTimecode();
        if (!pack.IsSet() || !pack.HasTimecode() || packTC.IsReserved())
            continue;
        // A pack stands for at least its own picture and never reaches past the GOP's last one.
        const std::int32_t frames = std::max<std::int32_t>(pack.GetNumberOfVideoFrames(), 1);
        const std::int32_t end = std::min(k + frames, m_lFrameCount);
        SetFirstTimecodeOf(k, packTC);
        if (!CalculateAndIncrementCoreTCStructs(k, end)) {
            // clang-format off
            TSP_REPORT(m_pStatus,
                       "ParserOutputGOPBuffer::CalculateTimecodesFromVideoFramePackTimecode - failed CalculateAndIncrementCoreTCStructs() call");
            // clang-format on
            return false;
        }
        k = end - 1;
        start = k;
        found = true;
    }

    if (!found) {
        if (m_PreviousGOPLastTC.IsReserved()) {
            const Timecode t = m_PendingFramePack.GetTimecode();
            if (!m_PendingFramePack.IsSet() || t.IsReserved()) {
                // clang-format off
                TSP_REPORT(m_pStatus,
                           "ParserOutputGOPBufferRep::CalculateTimecodesFromVideoFramePackTimecode - failed calculate timecodes for this GOP");
                // clang-format on
                return false;
            }
            // The pending pack belongs to a picture before or after the I picture: count the frames
            // between their decode times, the shorter way round the 33-bit clock.
            const std::uint64_t packDTS = m_PendingFramePack.GetDTS();
            const std::uint64_t iDTS = Record(m_lIFrameIndex).GetPTSDTS().GetDTS();
            const std::uint64_t ahead = (iDTS - packDTS) & kTimeStampMask;
            const bool packEarlier = ahead < kHalfTimeStampRange;
            const std::uint64_t distance = packEarlier ? ahead : (packDTS - iDTS) & kTimeStampMask;
            const std::int32_t duration = FrameDuration();
            const std::int32_t f =
                duration > 0 ? static_cast<std::int32_t>(distance / static_cast<std::uint64_t>(duration)) : 0;
            SetFirstTimecodeOf(0, ParserTC::AddFrames(t, packEarlier ? f : -f));
        } else {
            SetFirstTimecodeOf(0, ParserTC::AddFrames(m_PreviousGOPLastTC, 1));
        }
    }
    if (start == 0 && FirstTimecodeOf(0).IsReserved() && !m_PreviousGOPLastTC.IsReserved())
        SetFirstTimecodeOf(0, ParserTC::AddFrames(m_PreviousGOPLastTC, 1));
    if (!CalculateAndIncrementCoreTCStructs(start, m_lFrameCount)) {
        // clang-format off
        TSP_REPORT(m_pStatus,
                   "ParserOutputGOPBufferRep::CalculateTimecodesFromVideoFramePackTimecode - failed CalculateAndIncrementCoreTCStructs() call");
        // clang-format on
        return false;
    }
    CheckContinuityInsideGOP();
    return true;
}

void ParserOutputGOPBufferRep::CheckContinuityInsideGOP() {
    const bool repeats = VideoFormat() == kFormat24p720;
    std::int32_t equalRun = 0;
    bool broken = false;
    for (std::int32_t k = 0; k + 1 < m_lFrameCount && !broken; ++k) {
        const Timecode a = FirstTimecodeOf(k);
        const Timecode b = FirstTimecodeOf(k + 1);
        if (repeats) {
            const std::int32_t d = ParserTC::FramesBetween(a, b);
            if (d == 0) {
                broken = ++equalRun > kFormat24p720MaxRepeats;
            } else {
                equalRun = 0;
                broken = d < 1 || d > kFormat24p720MaxStep;
            }
        } else {
            broken = !ParserTC::IsEqual(b, ParserTC::AddFrames(a, 1));
        }
    }
    if (broken && m_pStatus != nullptr)
        m_pStatus->IncrementTimecodeBreakCount();
}

bool ParserOutputGOPBufferRep::CalculateAndIncrementCoreTCStructs(std::int32_t startIndex,
                                                                  std::int32_t endIndex) {
    if (startIndex > endIndex) {
        TSP_REPORT(
            m_pStatus,
            "ParserOutputGOPBufferRep::CalculateAndIncrementCoreTCStructs - startIndex (%d) > endIndex (%d)",
            startIndex, endIndex);
        return false;
    }
    if (endIndex > kMaxFrames) {
        // clang-format off
        TSP_REPORT(m_pStatus,
                   "ParserOutputGOPBufferRep::CalculateAndIncrementCoreTCStructs - endIndex (%d) > MaxFramesPerGOP (%d)", endIndex, kMaxFrames);
        // clang-format on
        return false;
    }
    if (FirstTimecodeOf(startIndex).IsReserved()) {
        // clang-format off
        TSP_REPORT(m_pStatus,
                   "ParserOutputGOPBufferRep::CalculateAndIncrementCoreTCStructs - m_PictureHeaderArray[ startIndex (%d) ].GetTimecode is returning ParserTC::Timecode::sReservedTimecode", startIndex);
        // clang-format on
        return false;
    }
    const bool pairs = Is720HighRate();
    for (std::int32_t i = startIndex; i < endIndex - 1;) {
        if (i == startIndex && !Record(i).GetTCArray().CalculateTimecodes(FirstTimecodeOf(i), m_pStatus))
            return false;
        const TCArray& current = Record(i).GetTCArray();
        TCArray& next = Record(i + 1).GetTCArray();
        const Timecode last = current.GetLastTimecode(m_pStatus);
        Timecode base = last;
        if (current.GetNumTCPerCell() == 1 || next.GetNumTCPerCell() == 1) {
            // 60 and 50 frame formats count timecodes at half their picture rate.
            if (!pairs || (i + 1) % 2 == 0)
                base = ParserTC::AddFrames(last, 1);
        }
        // Two repeated fields in a row share a TV frame: the next picture starts on the last one's.
        if (!next.CalculateTimecodes(base, m_pStatus))
            return false;
        ++i;
        if (Record(i).GetTCArray().GetLastTimecode(m_pStatus).IsReserved()) {
            // clang-format off
            TSP_REPORT(m_pStatus,
                       "ParserOutputGOPBufferRep::CalculateAndIncrementCoreTCStructs - m_PictureHeaderArray[ %d ].GetTimecode is returning ParserTC::Timecode::sReservedTimecode", i);
            // clang-format on
            return false;
        }
    }
    return true;
}

bool ParserOutputGOPBufferRep::FindStartTimecode(Timecode& startTimecode, std::int32_t& index,
                                                 std::int32_t& offset, std::int32_t& pulldownCode) {
    Timecode first = FirstTimecodeOf(0);
    bool pulldownSeen = false;
    bool pulldownAtFirstPicture = false;
    bool firstMoved = false;
    bool startMoved = false;
    for (std::int32_t i = 0; i < m_lFrameCount; ++i) {
        const TCArray& timecodes = Record(i).GetTCArray();
        const std::int32_t count = timecodes.GetNumTCPerCell();
        for (std::int32_t j = 0; j < count; ++j) {
            if (count > 1) {
                pulldownSeen = true;
                if (i == 0)
                    pulldownAtFirstPicture = true;
            }
            const Timecode tc = timecodes.GetTimecode(j, m_pStatus);
            const std::int32_t d = ParserTC::FramesAround(startTimecode, tc);
            if (d > 0) {
                if (m_pStatus == nullptr || !m_pStatus->GetIsAtOrPastStartTimecode()) {
                    if (m_pStatus != nullptr)
                        m_pStatus->SetMissedStartTimecode();
                    return false;
                }
                continue;
            }
            if (d < 0)
                continue;
            // A timecode shared by two pictures through a repeated field is taken at its second picture.
            if (pulldownSeen && !pulldownAtFirstPicture) {
                if (i == 1 && j == 1)
                    continue;
                if (i == 5 && j == 1)
                    return false;
            } else if (pulldownSeen) {
                if (!firstMoved) {
                    first = ParserTC::AddFrames(first, 1);
                    firstMoved = true;
                }
                if (i == 3 && j == 1)
                    continue;
                if (i == 0 && j == 0) {
                    startTimecode = ParserTC::AddFrames(startTimecode, 1);
                    startMoved = true;
                    continue;
                }
            }
            index = i;
            offset = startMoved ? -1 : ParserTC::FramesBetween(first, tc);
            if (!pulldownSeen)
                pulldownCode = kPulldownCodeNone;
            else if (pulldownAtFirstPicture)
                pulldownCode = kPulldownCodeAtFirstPicture;
            else
                pulldownCode = kPulldownCodeLater;
            return true;
        }
    }
    return false;
}

ParserOutputGOPBuffer::ParserOutputGOPBuffer() : m_pRep(std::make_unique<ParserOutputGOPBufferRep>()) {}

ParserOutputGOPBuffer::~ParserOutputGOPBuffer() = default;

void ParserOutputGOPBuffer::Reset() {
    m_pRep->Reset();
}

void ParserOutputGOPBuffer::SetGOPContext(std::uint16_t horizontalSize, std::uint16_t verticalSize,
                                          std::uint16_t frameRate, const Timecode& previousGOPLastTC,
                                          const Timecode& timecodeBeforeThat, ParserStatus* status,
                                          ParserFormatTranslator* translator) {
    ParserOutputGOPBufferRep& r = *m_pRep;
    const bool rateArrives = r.m_usFrameRate == 0 && frameRate != 0;
    r.m_usHorizontalSize = horizontalSize;
    r.m_usVerticalSize = verticalSize;
    r.m_usFrameRate = frameRate;
    r.m_PreviousGOPLastTC = previousGOPLastTC;
    r.m_TimecodeBeforeThat = timecodeBeforeThat;
    r.m_pStatus = status;
    r.m_pTranslator = translator;
    // A stream's first I picture comes before the sequence format is confirmed: its GOP timecode was
    // read at the default rate and loses drop-frame counting unless read again now.
    if (rateArrives && r.m_bFirstTCFromGOPTimecode)
        r.SetFirstTimecodeOf(0, r.m_FirstGOPTimecode.GetTimecode(frameRate));
}

bool ParserOutputGOPBuffer::AddPictureHeaderInfo(std::uint16_t temporalReference,
                                                 std::int32_t pictureCodingType,
                                                 const ParserUtils::PTSDTS& ptsdts,
                                                 const ParserUtils::PayloadTimecode& gopTimecode) {
    return m_pRep->AddPictureHeaderInfo(temporalReference, pictureCodingType, ptsdts, gopTimecode);
}

bool ParserOutputGOPBuffer::IsPictureHeaderInfoSet(std::uint16_t temporalReference) const {
    return temporalReference < kMaxFrames && m_pRep->Record(temporalReference).IsPictureHeaderInfoSet();
}

bool ParserOutputGOPBuffer::MatchVideoFramePack(const ParserUtils::VAUXData& pack) {
    return m_pRep->MatchVideoFramePack(pack);
}

void ParserOutputGOPBuffer::SetGOPHeaderTimecode(const ParserUtils::PayloadTimecode& timecode) {
    m_pRep->m_HeaderTimecode = timecode;
}

void ParserOutputGOPBuffer::SetGOPHeaderFrameRate(std::uint16_t frameRate) {
    m_pRep->m_usHeaderFrameRate = frameRate;
}

bool ParserOutputGOPBuffer::FinishGOPWrite() {
    return m_pRep->CalculateAndUpdateGOPInfo();
}

bool ParserOutputGOPBuffer::FindStartTimecode(Timecode& startTimecode, std::int32_t& index,
                                              std::int32_t& offset, std::int32_t& pulldownCode) {
    return m_pRep->FindStartTimecode(startTimecode, index, offset, pulldownCode);
}

Timecode ParserOutputGOPBuffer::GetLastTCInGOP() {
    const ParserOutputGOPBufferRep& r = *m_pRep;
    if (r.m_lFrameCount < 1 || r.m_lFrameCount > kMaxFrames) {
        // clang-format off
        TSP_REPORT(r.m_pStatus,
                   "ParserOutputGOPBuffer::GetLastTCInGOP - no frames in GOP - if this method is being called, there is some bug in GOP accumulation logic.");
        // clang-format on
        return Timecode::sReservedTimecode;
    }
    return r.Record(r.m_lFrameCount - 1).GetTCArray().GetLastTimecode(r.m_pStatus);
}

Timecode ParserOutputGOPBuffer::GetIFrameTimecode() const {
    return m_pRep->m_IFrameTC;
}

Timecode ParserOutputGOPBuffer::GetFirstTimecode() const {
    return m_pRep->FirstTimecodeOf(0);
}

double ParserOutputGOPBuffer::GetFrameCountForStatus() const {
    const double frames = m_pRep->m_lFrameCount;
    return m_pRep->VideoFormat() == kFormat24p720 ? frames * kFormat24p720FrameScale : frames;
}

std::int32_t ParserOutputGOPBuffer::GetLeadingBPictureCount() const {
    std::int32_t count = 0;
    for (std::int32_t i = 0; i < m_pRep->m_lFrameCount && i < kParserOutputGOPBuffer::MaxFramesPerGOP; ++i) {
        const PictureHeaderInfo& record = m_pRep->Record(i);
        if (record.GetPictureCodingType() == kParserOutputGOPBuffer::IPicture)
            break;
        if (record.IsPictureHeaderInfoSet() &&
            record.GetPictureCodingType() == kParserOutputGOPBuffer::BPicture)
            ++count;
    }
    return count;
}

std::uint64_t ParserOutputGOPBuffer::GetFirstPTS() const {
    return m_pRep->Record(0).GetPTSDTS().GetPTS();
}

bool ParserOutputGOPBuffer::HasFirstPTS() const {
    return m_pRep->Record(0).GetPTSDTS().HasPTS();
}

std::uint64_t ParserOutputGOPBuffer::GetIFramePTS() const {
    return m_pRep->Record(m_pRep->m_lIFrameIndex).GetPTSDTS().GetPTS();
}

std::uint64_t ParserOutputGOPBuffer::GetLastPTS() const {
    return GetPictureHeaderInfo(m_pRep->m_lFrameCount - 1).GetPTSDTS().GetPTS();
}

bool ParserOutputGOPBuffer::HasLastPTS() const {
    return GetPictureHeaderInfo(m_pRep->m_lFrameCount - 1).GetPTSDTS().HasPTS();
}

std::int32_t ParserOutputGOPBuffer::GetPTSStep() const {
    return m_pRep->GetPTSStep();
}

void ParserOutputGOPBuffer::SetShuttling(bool shuttling) {
    if (!m_pRep->m_bShuttling)
        m_pRep->m_bShuttling = shuttling;
}

bool ParserOutputGOPBuffer::IsShuttling() const {
    return m_pRep->m_bShuttling;
}

bool ParserOutputGOPBuffer::IsComplete() const {
    if (m_pRep->m_bInvalid)
        return false;
    for (std::int32_t k = 0; k < m_pRep->m_lFrameCount; ++k) {
        if (!GetPictureHeaderInfo(k).IsPictureHeaderInfoSet())
            return false;
    }
    return true;
}

void ParserOutputGOPBuffer::MarkInvalid() {
    m_pRep->m_bInvalid = true;
}

void ParserOutputGOPBuffer::SetMetadataPending(bool pending) {
    m_pRep->m_bMetadataPending = pending;
}

bool ParserOutputGOPBuffer::WriteOutMetadata(std::int32_t framesBefore,
                                             TSParser::IParserBaseFifo* metadataFifo) {
    if (metadataFifo == nullptr || !m_pRep->m_bMetadataPending)
        return true;
    std::uint8_t* bytes = nullptr;
    const std::int32_t granted = metadataFifo->ReqGivePtr(kParserOutputGOPBuffer::MetadataSize, &bytes);
    if (granted < kParserOutputGOPBuffer::MetadataSize || bytes == nullptr) {
        metadataFifo->AbortGivePtr();
        TSP_REPORT(m_pRep->m_pStatus, "ParserOutputGOPBuffer::WriteOutMetadata - failed ReqGivePtr()");
        return false;
    }
    // The host must never see stale memory in the bytes the record leaves unused.
    std::fill(bytes, bytes + kParserOutputGOPBuffer::MetadataFrameCountOffset, std::uint8_t{0});
    const auto value = static_cast<std::uint32_t>(framesBefore);
    for (std::int32_t b = 0; b < 4; ++b)
        bytes[kParserOutputGOPBuffer::MetadataFrameCountOffset + b] =
            static_cast<std::uint8_t>(value >> (8 * b));
    metadataFifo->AckGivePtr(kParserOutputGOPBuffer::MetadataSize);
    return true;
}

std::int32_t ParserOutputGOPBuffer::GetFrameCount() const {
    return m_pRep->m_lFrameCount;
}
std::int32_t ParserOutputGOPBuffer::GetIFrameIndex() const {
    return m_pRep->m_lIFrameIndex;
}
bool ParserOutputGOPBuffer::IsInvalid() const {
    return m_pRep->m_bInvalid;
}
bool ParserOutputGOPBuffer::IsMetadataPending() const {
    return m_pRep->m_bMetadataPending;
}
bool ParserOutputGOPBuffer::IsPulldown() const {
    return m_pRep->m_bPulldown;
}
bool ParserOutputGOPBuffer::UsesFramePackTimecodes() const {
    return m_pRep->m_bUseFramePackTimecodes;
}
bool ParserOutputGOPBuffer::AreTimecodesCalculated() const {
    return m_pRep->m_bTimecodesCalculated;
}

const PictureHeaderInfo& ParserOutputGOPBuffer::GetPictureHeaderInfo(std::int32_t index) const {
    static const PictureHeaderInfo empty;
    if (index < 0 || index >= kMaxFrames)
        return empty;
    return m_pRep->Record(index);
}

const ParserUtils::VAUXData& ParserOutputGOPBuffer::GetPendingFramePack() const {
    return m_pRep->m_PendingFramePack;
}
