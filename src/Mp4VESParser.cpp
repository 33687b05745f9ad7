#include "Mp4VESParser.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "ParserFormatTranslator.h"
#include "ParserInitParams.h"
#include "ParserInputBufferWrapper.h"
#include "ParserStatus.h"
#include "ParserUtils.h"
#include "TSParser/IParserInitParams.h"
#include "Timecode.h"

using namespace kAvcBitstream;
using kMp4VESParser::HeldCapacity;

namespace {

// A value the translator and the timecode take as 16 bits; anything outside goes as 0.
std::uint16_t ToUInt16(std::int64_t v) {
    return (v >= 0 && v <= 0xFFFF) ? static_cast<std::uint16_t>(v) : 0;
}

// Rounds to the nearest whole rate: 29.97 gives 30 and 23.976 gives 24. A NaN fails both
// comparisons and gives 0.
std::uint16_t RoundRate(double rate) {
    const double rounded = std::floor(rate + 0.5);
    return (rounded >= 0 && rounded <= 0xFFFF) ? static_cast<std::uint16_t>(rounded) : 0;
}

// Index offsets are single signed bytes, so a distance of 200 is stored as 127 instead of wrapping
// to -56.
std::int8_t Clamp8(std::int64_t v) {
    return static_cast<std::int8_t>(std::clamp<std::int64_t>(v, INT8_MIN, INT8_MAX));
}

// Shifting makes the layout independent of the host's byte order: 0x1234 in 4 bytes becomes 34 12
// 00 00.
void PutLittleEndian(std::uint8_t* out, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

} // namespace

// ---------------------------------------------------------------------------------------------------

void FrameIndexEntry::Serialize(std::uint8_t* out) const {
    // The caller provides 16 bytes. The reserved bytes start at 3 and must end before 8, where the
    // stream offset begins.
    out[0] = static_cast<std::uint8_t>(m_cTemporalOffset);
    out[1] = static_cast<std::uint8_t>(m_cKeyFrameOffset);
    out[2] = m_ucFlags;
    for (std::size_t i = 0; i < m_Reserved.size(); ++i)
        out[3 + i] = m_Reserved[i];
    PutLittleEndian(out + 8, m_ullStreamOffset, 8);
}

// The time stamp takes bytes 0 to 7 and the packet number bytes 8 to 11. The unsigned cast keeps
// the bits of numbers that have passed 2^31.
SequenceIndexRecord::SequenceIndexRecord(std::uint64_t pts, std::int32_t packetNumber) {
    PutLittleEndian(m_Bytes.data(), pts, 8);
    PutLittleEndian(m_Bytes.data() + 8, static_cast<std::uint32_t>(packetNumber), 4);
}

// ---------------------------------------------------------------------------------------------------

FrameIndexManager::FrameIndexManager(ParserStatus* status, TSParser::IParserBaseFifo* fifo)
    : m_pStatus(status), m_pFifo(fifo) {}

// Restarts the position count, so the key entry has distance 0 and later entries of the GOP are
// measured from it. The caller has already flushed the preceding GOP's entries.
void FrameIndexManager::AddKeyEntry(std::uint64_t streamOffset) {
    if (m_lEntryCount == kFrameIndexManager::MaxEntries)
        CopyIndexEntryToFifo();
    m_lGOPEntryCount = 0;
    m_lKeyEntry = 0;
    Add(kFrameIndexManager::FlagsIPicture, streamOffset);
}

// Display order is worked out within one batch, and B pictures are shown before the reference they
// follow. A batch that is long enough is therefore cut just before a reference picture, which
// keeps those B pictures with theirs; a full batch is cut wherever it stands.
void FrameIndexManager::AddEntry(std::uint8_t flags, std::uint64_t streamOffset) {
    if (m_lEntryCount == kFrameIndexManager::MaxEntries ||
        (flags != kFrameIndexManager::FlagsOtherPicture &&
         m_lEntryCount >= kFrameIndexManager::EarlyBatchEntries))
        CopyIndexEntryToFifo();
    Add(flags, streamOffset);
}

// The caller guarantees a free slot. The distance from the key entry is taken now because the
// batch index restarts at each flush while the GOP position runs on; that position stops at
// INT32_MAX instead of overflowing.
void FrameIndexManager::Add(std::uint8_t flags, std::uint64_t streamOffset) {
    const auto j = static_cast<std::size_t>(m_lEntryCount);
    m_Entries[j] = FrameIndexEntry{};
    m_Entries[j].m_ucFlags = flags;
    m_Entries[j].m_ullStreamOffset = streamOffset;
    m_KeyDistance[j] = m_lGOPEntryCount - m_lKeyEntry;
    ++m_lEntryCount;
    if (m_lGOPEntryCount < INT32_MAX)
        ++m_lGOPEntryCount;
}

// Computes display positions for the batch, derives both offsets, writes the entries and empties
// the batch. Coded order I P B B gives m_Display 0, 2, 3, 1, hence temporal offsets 0, 4, -2, -2
// and key offsets 0, -2, -4, -6. An empty batch writes nothing.
void FrameIndexManager::CopyIndexEntryToFifo() {
    const std::int32_t n = m_lEntryCount;
    // A reference picture is shown after the B pictures that follow it in coded order.
    std::int32_t r = -1;
    for (std::int32_t j = 0; j < n; ++j) {
        const auto uj = static_cast<std::size_t>(j);
        if (m_Entries[uj].m_ucFlags != kFrameIndexManager::FlagsOtherPicture || r < 0) {
            m_Display[uj] = j;
            if (m_Entries[uj].m_ucFlags != kFrameIndexManager::FlagsOtherPicture)
                r = j;
            continue;
        }
        // The B picture takes the reference's display slot and the reference moves to the slot
        // just added; r follows it, so further B pictures also go in front of it. Without a
        // reference in this batch, a B picture keeps its coded position.
        m_Display[uj] = m_Display[static_cast<std::size_t>(r)];
        m_Display[static_cast<std::size_t>(r)] = j;
        r = j;
    }
    for (std::int32_t p = 0; p < n; ++p) {
        const std::int32_t shown = m_Display[static_cast<std::size_t>(p)];
        m_Entries[static_cast<std::size_t>(shown)].m_cTemporalOffset = Clamp8(2 * std::int64_t{p - shown});
    }
    for (std::int32_t j = 0; j < n; ++j) {
        FrameIndexEntry& entry = m_Entries[static_cast<std::size_t>(j)];
        entry.m_cKeyFrameOffset = Clamp8(-2 * std::int64_t{m_KeyDistance[static_cast<std::size_t>(j)]});
        // Each picture is written as two equal entries, which is why the offsets above are
        // doubled. The copy is kept for the end entry, as the batch is about to be emptied.
        m_LastWritten = entry;
        Write(entry);
        Write(entry);
    }
    m_lEntryCount = 0;
}

// Repeats the last entry with the total byte count as its offset, which marks where the last
// picture ends. Unlike a picture's entry it is written once.
void FrameIndexManager::CopyEndEntryToFifo(std::uint64_t bytesWritten) {
    FrameIndexEntry end = m_LastWritten;
    end.m_ullStreamOffset = bytesWritten;
    Write(end);
    m_lGOPEntryCount = 0;
    m_lKeyEntry = 0;
}

void FrameIndexManager::Write(const FrameIndexEntry& entry) {
    if (m_pFifo == nullptr)
        return;
    std::uint8_t* out = nullptr;
    const std::int32_t granted = m_pFifo->ReqGivePtr(static_cast<std::int32_t>(FrameIndexEntry::Size), &out);
    // A short grant is given back whole, so no partial entry reaches the FIFO. The entry is
    // dropped and not counted; a written picture adds 2 to the status count.
    if (granted < static_cast<std::int32_t>(FrameIndexEntry::Size) || out == nullptr) {
        TSP_REPORT(m_pStatus,
                   "FrameIndexManager::CopyIndexEntryToFifo - failed to get enough space for %d bytes",
                   static_cast<int>(FrameIndexEntry::Size));
        m_pFifo->AbortGivePtr();
        return;
    }
    entry.Serialize(out);
    m_pFifo->AckGivePtr(static_cast<std::int32_t>(FrameIndexEntry::Size));
    if (m_pStatus != nullptr)
        m_pStatus->AddIndexEntryCount(1);
}

// ---------------------------------------------------------------------------------------------------

Mp4VESParser::Mp4VESParser(ParserStatus* status, TSParser::IParserBaseFifo* videoFifo,
                           TSParser::IParserBaseFifo* indexFifo)
    : m_pStatus(status), m_pNALUnit(std::make_unique<NALUnitBuffer>()),
      m_pScanner(std::make_unique<NALUnitScanner>()), m_pVideoFifo(videoFifo), m_pIndexFifo(indexFifo),
      m_pFrameIndex(std::make_unique<FrameIndexManager>(status, indexFifo)) {}

Mp4VESParser::~Mp4VESParser() = default;

// Returns true in every case: output failures are reported through the status, not by the result.
bool Mp4VESParser::ParseVideoElementaryStream(ParserInputBuffer& input, ParserFormatTranslator* translator) {
    m_pTranslator = translator;
    while (input.BytesAvailable() > 0) {
        // A slice that met the boundary has set this flag. Leaving before the next scan keeps the
        // rest of the input unread, and the counters restart because the host hands the stream
        // again from the boundary.
        if (m_pStatus != nullptr && m_pStatus->GetStopAtFrameBoundary() &&
            m_pStatus->GetFrameBoundaryFound()) {
            m_ulGOPCount = 0;
            m_ullBytesWritten = 0;
            return true;
        }
        // No complete unit is available yet; the scanner keeps its state for the next buffer or
        // for FinishStream.
        if (!m_pScanner->Scan(input, *m_pNALUnit))
            return true;
        HandleNALUnit();
        m_pNALUnit->Clear();
    }
    return true;
}

// The last unit has no start code after it, so it must be flushed out of the scanner. That comes
// first so that its bytes are included in the end entry's offset, and the index is written before
// FinishUnits closes the GOP.
bool Mp4VESParser::FinishStream() {
    if (m_pScanner->Flush(*m_pNALUnit) && m_pTranslator != nullptr)
        HandleNALUnit();
    m_pNALUnit->Clear();
    if (m_pIndexFifo != nullptr && m_bGOPOpen) {
        m_pFrameIndex->CopyIndexEntryToFifo();
        m_pFrameIndex->CopyEndEntryToFifo(m_ullBytesWritten);
    }
    FinishUnits();
    return true;
}

// Forgets the partly read unit, the held units and any waiting timecode. The sequence parameters,
// the format found and the fact that a first timecode was reported remain.
void Mp4VESParser::ResetScan() {
    m_pScanner->Reset();
    m_pNALUnit->Clear();
    m_ulHeldLength = 0;
    m_bPictureOpen = false;
    m_bWriteContinuation = false;
    m_bTimecodePending = false;
}

void Mp4VESParser::HandleNALUnit() {
    NALUnitBuffer& unit = *m_pNALUnit;
    // A unit too long for the buffer arrives in parts. Later parts share the fate of the first:
    // once one is not written, the rest are skipped, so the output has no gap inside a unit.
    if (unit.m_bContinuation) {
        if (m_bWriteContinuation)
            m_bWriteContinuation = WriteVideo(unit.m_pRaw.get(), unit.m_lRawLength);
        return;
    }
    m_bWriteContinuation = false;
    const std::uint8_t t = unit.Type();
    unit.m_ucType = t;
    // Only these types are parsed below, so the others are spared the unescaped copy.
    if (t == NonIDRSlice || t == IDRSlice || t == SEI || t == SPS)
        unit.FillRBSP();
    switch (t) {
    case SPS:
        if (!m_bFormatFound)
            ParseSPS();
        // A delimiter comes before the SPS of its access unit. If one was seen since the last
        // picture, it already marks the boundary and the SPS must not move it forward.
        if (m_pStatus != nullptr && !m_bDelimiterSincePicture)
            m_pStatus->SetFrameBoundaryPointer(unit.m_pStartBuffer);
        m_bSPSSincePicture = true;
        Hold();
        break;
    case SEI:
        // Until the first GOP opens, the first captured picture's time may still come.
        if (!m_bFormatFound || m_ulGOPCount == 0)
            ParseSEI();
        Hold();
        break;
    case AccessUnitDelimiter:
        if (m_pStatus != nullptr)
            m_pStatus->SetFrameBoundaryPointer(unit.m_pStartBuffer);
        m_bDelimiterSincePicture = true;
        Hold();
        break;
    case PPS:
    case PrefixNALUnit:
    case SubsetSPS:
    case HighTypes:
        Hold();
        break;
    case NonIDRSlice:
    case IDRSlice:
        SliceStep();
        break;
    default:
        // Other types are not tied to the next picture, so they go straight into the open GOP;
        // with none open, WriteVideo drops them.
        m_bWriteContinuation = WriteVideo(unit.m_pRaw.get(), unit.m_lRawLength);
        break;
    }
}

// Keeps a unit until the next picture's first slice. Such a unit ends the current picture, so the
// next slice opens a new one even if its header fields are unchanged.
void Mp4VESParser::Hold() {
    const NALUnitBuffer& unit = *m_pNALUnit;
    m_bPictureOpen = false;
    const auto n = static_cast<std::uint32_t>(unit.m_lRawLength);
    // When the space runs out, the older units are written early, into whichever GOP is open now.
    // This also keeps the order right if the new unit is too large to hold and is written
    // directly.
    if (m_ulHeldLength + n > HeldCapacity)
        WriteHeld();
    if (n > HeldCapacity) {
        m_bWriteContinuation = WriteVideo(unit.m_pRaw.get(), unit.m_lRawLength);
        return;
    }
    std::memcpy(m_Held.data() + m_ulHeldLength, unit.m_pRaw.get(), n);
    m_ulHeldLength += n;
}

// The buffer is emptied whether or not the write succeeds, so units held while no GOP is open are
// discarded.
void Mp4VESParser::WriteHeld() {
    WriteVideo(m_Held.data(), static_cast<std::int32_t>(m_ulHeldLength));
    m_ulHeldLength = 0;
}

bool Mp4VESParser::WriteVideo(const std::uint8_t* bytes, std::int32_t n) {
    if (m_pVideoFifo == nullptr || n <= 0 || !m_bGOPOpen)
        return false;
    std::uint8_t* out = nullptr;
    const std::int32_t granted = m_pVideoFifo->ReqGivePtr(n, &out);
    if (granted < n || out == nullptr) {
        TSP_REPORT(m_pStatus, "Mp4VESParser::ParseVideoElementaryStream - failed ReqGivePtr() for %d bytes",
                   n);
        m_pVideoFifo->AbortGivePtr();
        return false;
    }
    std::memcpy(out, bytes, static_cast<std::size_t>(n));
    m_pVideoFifo->AckGivePtr(n);
    // Counted only after a successful write, because the index offsets must match what the FIFO
    // received.
    m_ullBytesWritten += static_cast<std::uint64_t>(n);
    return true;
}

void Mp4VESParser::FinishUnits() {
    for (TSParser::IParserBaseFifo* fifo : {m_pVideoFifo, m_pIndexFifo}) {
        if (fifo == nullptr)
            continue;
        const HXBRESULT result = fifo->FinishGOP();
        if (result != HXBResult::Ok && m_bGOPOpen)
            TSP_REPORT(m_pStatus, "Mp4VESParser::ParseVideoElementaryStream - failed FinishGOP() call: 0x%x",
                       static_cast<unsigned>(result));
    }
    m_bGOPOpen = false;
}

void Mp4VESParser::BeginUnits() {
    if (m_pVideoFifo != nullptr)
        m_pVideoFifo->BeginGOP();
    if (m_pIndexFifo != nullptr)
        m_pIndexFifo->BeginGOP();
    // Set even when both FIFOs are null, so frames are still counted and the first timecode is
    // still reported.
    m_bGOPOpen = true;
}

// Converts the sequence's frame rate to the rate of coded pictures: at 60, frame doubling gives 30
// and frame tripling gives 20.
double Mp4VESParser::PictureRate() const {
    if (m_Sequence.pic_struct == PicStructFrameDoubling)
        return m_Sequence.frameRate * 0.5;
    if (m_Sequence.pic_struct == PicStructFrameTripling)
        return m_Sequence.frameRate / 3;
    return m_Sequence.frameRate;
}

// Decides whether a slice opens a picture and, if so, whether that picture starts a GOP, joins the
// open one or ends the call at a boundary. The order matters: index and GOP changes come first,
// then the timecode, the held units and finally the slice itself.
void Mp4VESParser::SliceStep() {
    const NALUnitBuffer& unit = *m_pNALUnit;
    const AvcBitstream::SliceHeader h =
        AvcBitstream::ReadSliceHeader(unit.m_RBSP.data(), static_cast<std::size_t>(unit.m_lRBSPLength),
                                      unit.m_ucType == IDRSlice, m_Sequence);
    const bool idr = unit.m_ucType == IDRSlice;
    const bool refIdcNonZero = unit.RefIdc() != 0;

    // The first slice of a new picture differs from the last slice in one of these (H.264 7.4.1.2.4).
    m_bNewPicture = h.frame_num != m_ulLastFrameNum || h.pic_parameter_set_id != m_ulLastPicParameterSetId ||
                    refIdcNonZero != m_bLastRefIdcNonZero || idr != m_bLastIdr ||
                    (idr && h.idr_pic_id != m_ulLastIdrPicId) || h.field_pic_flag != m_bLastFieldPicFlag ||
                    h.bottom_field_flag != m_bLastBottomFieldFlag ||
                    (m_Sequence.pic_order_cnt_type == 0 && h.pic_order_cnt_lsb != m_ulLastPicOrderCntLsb);
    // Updated on every slice, so the next comparison is with the slice directly before it.
    m_ulLastFrameNum = h.frame_num;
    m_ulLastPicParameterSetId = h.pic_parameter_set_id;
    m_bLastRefIdcNonZero = refIdcNonZero;
    m_bLastIdr = idr;
    m_ulLastIdrPicId = h.idr_pic_id;
    m_bLastFieldPicFlag = h.field_pic_flag;
    m_bLastBottomFieldFlag = h.bottom_field_flag;
    m_ulLastPicOrderCntLsb = h.pic_order_cnt_lsb;

    if (m_pTranslator != nullptr) {
        // Matching waits for a slice, so a pic_struct from an SEI between the SPS and the picture
        // already counts in the rate.
        if (m_pTranslator->GetVideoFormat() == 0)
            m_pTranslator->MatchAVCVideoFormat(ToUInt16(m_Sequence.width), ToUInt16(m_Sequence.height),
                                               RoundRate(PictureRate()), true);
        // The flag ends SPS parsing, so a format the translator already knows is not enough: slice
        // headers need a parsed SPS.
        m_bFormatFound = m_pTranslator->GetVideoFormat() != 0 && m_bSPSParsed;
    }

    const bool stopAt = m_pStatus != nullptr && m_pStatus->GetStopAtFrameBoundary();
    bool stop = false;
    if (!m_bPictureOpen || m_bNewPicture) {
        // The second field of a pair is part of the frame its first field opened, whatever its parity.
        const bool secondField = h.field_pic_flag && m_bFirstFieldOpen &&
                                 h.bottom_field_flag != m_bFirstFieldBottom &&
                                 h.frame_num == m_ulFirstFieldFrameNum;
        // Cleared by the second field, so a third field with the same frame_num opens a new frame.
        m_bFirstFieldOpen = h.field_pic_flag && !secondField;
        m_bFirstFieldBottom = h.bottom_field_flag;
        m_ulFirstFieldFrameNum = h.frame_num;
        if (!secondField) {
            if (h.slice_type == kAvcBitstream::SliceI) {
                // The old GOP's entries must be in the index FIFO before FinishUnits closes it.
                if (m_pIndexFifo != nullptr && m_bGOPOpen)
                    m_pFrameIndex->CopyIndexEntryToFifo();
                FinishUnits();
                // A boundary needs an earlier GOP in this run and an SPS since the last picture.
                // No GOP is begun then, as this picture will be read again.
                if (m_ulGOPCount != 0 && stopAt && m_bSPSSincePicture) {
                    m_pStatus->SetFrameBoundaryFound(true);
                } else {
                    BeginUnits();
                    ++m_ulGOPCount;
                    // Taken before the held units are written, so the offset points at the first
                    // of them, such as the delimiter or SPS, and not at the slice.
                    if (m_pIndexFifo != nullptr)
                        m_pFrameIndex->AddKeyEntry(m_ullBytesWritten);
                    if (m_pStatus != nullptr)
                        m_pStatus->AddFramesCaptured(1.0);
                }
            } else if (m_bGOPOpen) {
                if (m_pIndexFifo != nullptr)
                    m_pFrameIndex->AddEntry(h.slice_type == kAvcBitstream::SliceP
                                                ? kFrameIndexManager::FlagsPPicture
                                                : kFrameIndexManager::FlagsOtherPicture,
                                            m_ullBytesWritten);
                if (m_pStatus != nullptr)
                    m_pStatus->AddFramesCaptured(1.0);
            }
        }
        // A second field belongs to the frame its first field opened, and so does its time.
        ReportTimecode(m_bGOPOpen);
        m_bPictureOpen = true;
        m_bSPSSincePicture = false;
        m_bDelimiterSincePicture = false;
        stop = stopAt && m_pStatus->GetFrameBoundaryFound();
        // By now the GOP has been switched, so the held units go in front of their own picture. On
        // a stop they are dropped, since the host supplies them again.
        if (!stop)
            WriteHeld();
        m_ulHeldLength = 0;
        if (stop) {
            // The stream is handed over again from the boundary: nothing from before it may stay.
            m_ulGOPCount = 0;
            m_ullBytesWritten = 0;
            ResetScan();
            return;
        }
    }
    // Further slices of an open picture come straight here; nothing is held for them, because Hold
    // would have closed the picture.
    if (!stop)
        m_bWriteContinuation = WriteVideo(unit.m_pRaw.get(), unit.m_lRawLength);
}

// After a failed parse m_bSPSParsed is unchanged; while it is false, no format counts as found and
// the next SPS is tried.
void Mp4VESParser::ParseSPS() {
    const NALUnitBuffer& unit = *m_pNALUnit;
    if (AvcBitstream::ParseSPS(unit.m_RBSP.data(), static_cast<std::size_t>(unit.m_lRBSPLength), m_Sequence))
        m_bSPSParsed = true;
}

void Mp4VESParser::ParseSEI() {
    const NALUnitBuffer& unit = *m_pNALUnit;
    AvcBitstream::SEIMessageReader messages(unit.m_RBSP.data(), static_cast<std::size_t>(unit.m_lRBSPLength));
    AvcBitstream::SEIMessage m;
    while (messages.Next(m)) {
        if (m.payloadType == PayloadPictureTiming) {
            const AvcBitstream::PictureTiming timing =
                AvcBitstream::ReadPictureTiming(m.payload, m.payloadSize, m_Sequence);
            // A message without the field leaves the earlier pic_struct in force.
            if (timing.pic_struct)
                m_Sequence.pic_struct = *timing.pic_struct;
            // The first timecode wins: neither this source nor the user data below replaces one
            // that is waiting or already reported.
            if (timing.clockTimestamp && !m_bFirstTimecodeSet && !m_bTimecodePending) {
                const AvcBitstream::ClockTimestamp& t = *timing.clockTimestamp;
                TakeTimecode(t.hours_value, t.minutes_value, t.seconds_value, t.n_frames,
                             m_Sequence.frameRate, t.counting_type >= 2);
            }
        } else if (m.payloadType == PayloadUserDataUnregistered && !m_bFirstTimecodeSet &&
                   !m_bTimecodePending) {
            // Frames are counted at the picture rate here, but at the sequence's frame rate in the
            // timing message above: with frame doubling at 60, that is 30 against 60.
            if (const auto tc = AvcBitstream::ReadMDPMTimecode(m.payload, m.payloadSize))
                TakeTimecode(tc->hours, tc->minutes, tc->seconds, tc->frames, PictureRate(), tc->dropFrame);
        }
    }
}

// Only stores the time; ReportTimecode decides whether it is used. The rate goes in rounded, so
// 29.97 becomes 30 and the drop-frame flag carries the difference.
void Mp4VESParser::TakeTimecode(std::int64_t hours, std::int64_t minutes, std::int64_t seconds,
                                std::int64_t frames, double frameRate, bool dropFrame) {
    m_PendingTimecode =
        ParserTC::MakeTimecode(0, static_cast<std::int16_t>(hours), static_cast<std::int16_t>(minutes),
                               static_cast<std::int16_t>(seconds), static_cast<std::int16_t>(frames),
                               RoundRate(frameRate), dropFrame);
    m_bTimecodePending = true;
}

// The waiting time belongs to the picture being opened. It is cleared even when that picture is
// not captured, so it cannot be attached to a later one. The report is made once in the parser's
// lifetime.
void Mp4VESParser::ReportTimecode(bool pictureCaptured) {
    if (m_bTimecodePending && pictureCaptured && !m_bFirstTimecodeSet) {
        if (m_pStatus != nullptr)
            m_pStatus->SetFirstCapturedFrameandTC(m_PendingTimecode, ParserTC::Timecode::sReservedTimecode, 0,
                                                  0, 0, false);
        m_bFirstTimecodeSet = true;
    }
    m_bTimecodePending = false;
}

// ---------------------------------------------------------------------------------------------------

Mp4VESParserINX::Mp4VESParserINX(ParserStatus* status, TSParser::IParserBaseFifo* inxFifo)
    : m_pStatus(status), m_pNALUnit(std::make_unique<NALUnitBuffer>()),
      m_pScanner(std::make_unique<NALUnitScanner>()), m_pINXFifo(inxFifo) {}

Mp4VESParserINX::~Mp4VESParserINX() = default;

// Unlike the full parser, this one ends with false as soon as a record cannot be written.
bool Mp4VESParserINX::ParseVideoElementaryStream(ParserInputBuffer& input, ParserFormatTranslator*) {
    while (input.BytesAvailable() > 0) {
        if (!m_pScanner->Scan(input, *m_pNALUnit))
            return true;
        const bool ok = HandleNALUnit(input.GetBufferStart());
        m_pNALUnit->Clear();
        if (!ok)
            return false;
    }
    return true;
}

bool Mp4VESParserINX::FinishStream() {
    bool ok = true;
    // The last unit may itself be an SPS. There is no input to ask for a position here, so the
    // unit's own start pointer is passed.
    if (m_pScanner->Flush(*m_pNALUnit))
        ok = HandleNALUnit(m_pNALUnit->m_pStartBuffer);
    m_pNALUnit->Clear();
    return ok;
}

// Only an SPS produces output. The status record supplies both values of the index record, so
// without it there is nothing to write.
bool Mp4VESParserINX::HandleNALUnit(const std::uint8_t* bufferStart) {
    if (m_pNALUnit->Type() != SPS || m_pStatus == nullptr)
        return true;
    const ParserUtils::PTSDTS ptsdts = m_pStatus->GetVideoPTSDTS();
    // Set before the FIFO test, so the boundary is known even when no index is written.
    m_pStatus->SetFrameBoundaryPointer(bufferStart);
    if (m_pINXFifo == nullptr)
        return true;
    const SequenceIndexRecord record(ptsdts.GetPTS(), m_pStatus->GetINXParseValue());
    // Each record is a GOP of its own in the FIFO, begun and finished here.
    m_pINXFifo->BeginGOP();
    std::uint8_t* out = nullptr;
    const auto size = static_cast<std::int32_t>(record.m_Bytes.size());
    // Space for the whole record is requested at once, so a refusal leaves no half record behind.
    if (m_pINXFifo->ReqGivePtr(size, &out) < size || out == nullptr) {
        m_pINXFifo->AbortGivePtr();
        return false;
    }
    // The single grant is acknowledged in two parts, 8 bytes of time stamp and then 4 of packet
    // number; together they must equal the size requested.
    std::memcpy(out, record.m_Bytes.data(), 8);
    m_pINXFifo->AckGivePtr(8);
    std::memcpy(out + 8, record.m_Bytes.data() + 8, 4);
    m_pINXFifo->AckGivePtr(4);
    const HXBRESULT result = m_pINXFifo->FinishGOP();
    if (result != HXBResult::Ok) {
        TSP_REPORT(m_pStatus, "Mp4VESParser::ParseVideoElementaryStream - failed FinishGOP() call: 0x%x",
                   static_cast<unsigned>(result));
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------------

Mp4VESParserWrapper::Mp4VESParserWrapper(ParserStatus* status, TSParser::IParserBaseFifo* videoFifo,
                                         TSParser::IParserBaseFifo* indexFifo)
    : m_Parser(status, videoFifo, indexFifo) {}

Mp4VESParserWrapper::~Mp4VESParserWrapper() = default;

bool Mp4VESParserWrapper::ParseVideoElementaryStream(ParserInputBufferWrapper& input,
                                                     ParserFormatTranslator* translator) {
    return m_Parser.ParseVideoElementaryStream(input, translator);
}

bool Mp4VESParserWrapper::FinishStream(bool) {
    return m_Parser.FinishStream();
}

// The count starts again from 0 after a stop at a frame boundary.
std::uint32_t Mp4VESParserWrapper::GetGOPsWrittenCount() {
    return m_Parser.GetGOPCount();
}

Mp4VESParserWrapperINX::Mp4VESParserWrapperINX(ParserStatus* status, TSParser::IParserBaseFifo* inxFifo)
    : m_Parser(status, inxFifo), m_pStatus(status) {}

Mp4VESParserWrapperINX::~Mp4VESParserWrapperINX() = default;

bool Mp4VESParserWrapperINX::ParseVideoElementaryStream(ParserInputBufferWrapper& input,
                                                        ParserFormatTranslator* translator) {
    return m_Parser.ParseVideoElementaryStream(input, translator);
}

bool Mp4VESParserWrapperINX::FinishStream(bool) {
    return m_Parser.FinishStream();
}

// The time stamps reach the inner parser through the status record, where it reads them at the
// next SPS; they must be set before the data they belong to is parsed.
void Mp4VESParserWrapperINX::SetPTSDTS(const ParserUtils::PTSDTS& ptsdts) {
    if (m_pStatus != nullptr)
        m_pStatus->SetVideoPTSDTS(ptsdts);
}

// The caller owns the result. Null parameters give a full parser without FIFOs, which still counts
// frames; null is returned only when memory runs out.
VideoElementaryStreamParser* CreateAVCVideoElementaryStreamParser(ParserStatus* status,
                                                                  TSParser::IParserInitParams* initParams) {
    auto fifo = [initParams](std::int32_t number) -> TSParser::IParserBaseFifo* {
        return initParams != nullptr ? initParams->GetFifo(&number) : nullptr;
    };
    try {
        // An INX FIFO takes precedence: when the host supplies one, the video and frame index
        // FIFOs are not asked for.
        if (TSParser::IParserBaseFifo* inx = fifo(kParserInitParams::INXFifo))
            return new Mp4VESParserWrapperINX(status, inx);
        return new Mp4VESParserWrapper(status, fifo(kParserInitParams::VideoFifo),
                                       fifo(kParserInitParams::FrameIndexFifo));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
