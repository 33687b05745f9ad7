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

using namespace kMp4VESParser;

namespace {

// A value the translator and the timecode take as 16 bits; anything outside goes as 0.
std::uint16_t ToUInt16(std::int64_t v) {
    return (v >= 0 && v <= 0xFFFF) ? static_cast<std::uint16_t>(v) : 0;
}

std::uint16_t RoundRate(double rate) {
    const double rounded = std::floor(rate + 0.5);
    return (rounded >= 0 && rounded <= 0xFFFF) ? static_cast<std::uint16_t>(rounded) : 0;
}

std::int8_t Clamp8(std::int64_t v) {
    return static_cast<std::int8_t>(std::clamp<std::int64_t>(v, INT8_MIN, INT8_MAX));
}

void PutLittleEndian(std::uint8_t* out, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Offset of the first 00 00 01 that lies wholly in [p, p + n), or -1.
std::int32_t FindPrefix(const std::uint8_t* p, std::int32_t n) {
    if (n < 3)
        return -1;
    const std::uint8_t* q = p + 2;
    const std::uint8_t* const end = p + n;
    while (q < end) {
        q = static_cast<const std::uint8_t*>(std::memchr(q, 1, static_cast<std::size_t>(end - q)));
        if (q == nullptr)
            return -1;
        if (q[-1] == 0 && q[-2] == 0)
            return static_cast<std::int32_t>(q - 2 - p);
        // Neither of the next two bytes can end a prefix: they would need this 01 to be a zero.
        q += 3;
    }
    return -1;
}

bool IsHighProfile(std::uint32_t profile_idc) {
    switch (profile_idc) {
    case 100:
    case 110:
    case 122:
    case 244:
    case 44:
    case 83:
    case 86:
    case 118:
        return true;
    default:
        return false;
    }
}

bool SkipScalingList(RbspBitReader& r, int size) {
    std::int64_t lastScale = 8;
    std::int64_t nextScale = 8;
    for (int j = 0; j < size; ++j) {
        if (nextScale != 0) {
            std::int64_t delta_scale = 0;
            if (!r.ReadSE(delta_scale))
                return false;
            nextScale = ((lastScale + delta_scale) % 256 + 256) % 256;
        }
        lastScale = (nextScale == 0) ? lastScale : nextScale;
    }
    return true;
}

constexpr std::array<std::uint8_t, 16> kMDPMUuid = {0x17, 0xEE, 0x8C, 0x60, 0xF8, 0x4D, 0x11, 0xD9,
                                                    0x8C, 0xD6, 0x08, 0x00, 0x20, 0x0C, 0x9A, 0x66};
constexpr std::array<std::uint8_t, 4> kMDPMTag = {0x4D, 0x44, 0x50, 0x4D};
constexpr std::uint32_t kMDPMEntrySize = 5;

} // namespace

// ---------------------------------------------------------------------------------------------------

bool RbspBitReader::ReadBits(std::uint32_t n, std::uint32_t& value) {
    if (n > 32 || n > BitsLeft())
        return false;
    std::uint64_t v = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint64_t bit = m_ullPosition + i;
        v = (v << 1) | ((m_pData[bit >> 3] >> (7 - (bit & 7))) & 1u);
    }
    m_ullPosition += n;
    value = static_cast<std::uint32_t>(v);
    return true;
}

bool RbspBitReader::ReadFlag(bool& value) {
    std::uint32_t v = 0;
    if (!ReadBits(1, v))
        return false;
    value = v != 0;
    return true;
}

bool RbspBitReader::SkipBits(std::uint64_t n) {
    if (n > BitsLeft())
        return false;
    m_ullPosition += n;
    return true;
}

bool RbspBitReader::ReadUE(std::uint32_t& value) {
    std::uint64_t leadingZeros = 0;
    for (;;) {
        if (BitsLeft() == 0)
            return false;
        const std::uint64_t bit = m_ullPosition;
        if ((m_pData[bit >> 3] >> (7 - (bit & 7))) & 1u)
            break;
        ++m_ullPosition;
        ++leadingZeros;
    }
    if (leadingZeros >= BitsLeft())
        return false;
    ++m_ullPosition;
    if (leadingZeros > 31) {
        m_ullPosition += leadingZeros;
        value = 0;
        return true;
    }
    std::uint32_t suffix = 0;
    ReadBits(static_cast<std::uint32_t>(leadingZeros), suffix);
    value = static_cast<std::uint32_t>((std::uint64_t{1} << leadingZeros) - 1 + suffix);
    return true;
}

bool RbspBitReader::ReadSE(std::int64_t& value) {
    std::uint32_t k = 0;
    if (!ReadUE(k))
        return false;
    value =
        (k & 1) ? static_cast<std::int64_t>((std::uint64_t{k} + 1) / 2) : -static_cast<std::int64_t>(k / 2);
    return true;
}

// ---------------------------------------------------------------------------------------------------

NALUnitBuffer::NALUnitBuffer() : m_pRaw(new std::uint8_t[NALUnitCapacity]) {}

NALUnitBuffer::~NALUnitBuffer() = default;

void NALUnitBuffer::Clear() {
    m_lRawLength = 0;
    m_lStartCodeLength = 0;
    m_lRBSPLength = 0;
    m_ucType = 0;
    m_bFull = false;
    m_bContinuation = false;
}

std::uint8_t NALUnitBuffer::Type() const {
    if (m_bContinuation || m_lRawLength <= m_lStartCodeLength)
        return 0;
    const std::uint8_t t = m_pRaw[m_lStartCodeLength] & NALUnitTypeMask;
    return t >= HighTypes ? HighTypes : t;
}

std::uint8_t NALUnitBuffer::RefIdc() const {
    if (m_bContinuation || m_lRawLength <= m_lStartCodeLength)
        return 0;
    return static_cast<std::uint8_t>((m_pRaw[m_lStartCodeLength] >> 5) & 3);
}

void NALUnitBuffer::FillRBSP() {
    std::int32_t zeros = 0;
    std::int32_t out = 0;
    for (std::int32_t i = m_lStartCodeLength + 1; i < m_lRawLength && out < RBSPFillLimit; ++i) {
        const std::uint8_t b = m_pRaw[i];
        if (zeros >= 2 && b == 3) {
            zeros = 0;
            continue;
        }
        zeros = (b == 0) ? zeros + 1 : 0;
        m_RBSP[static_cast<std::size_t>(out++)] = b;
    }
    m_lRBSPLength = out;
}

// ---------------------------------------------------------------------------------------------------

// The carry and the unread input seen as one run of bytes.
struct NALUnitScanner::Window {
    NALUnitScanner& scanner;
    ParserInputBuffer& input;
    const std::uint8_t* in;
    std::int32_t n;

    Window(NALUnitScanner& s, ParserInputBuffer& i)
        : scanner(s), input(i), in(i.GetCurrentPointer()), n(std::max(i.BytesAvailable(), 0)) {}

    std::int32_t Size() const { return scanner.m_lCarryLength + n; }
    std::uint8_t At(std::int32_t i) const {
        const std::int32_t k = scanner.m_lCarryLength;
        return i < k ? scanner.m_Carry[static_cast<std::size_t>(i)] : in[i - k];
    }
    const std::uint8_t* SourceOf(std::int32_t i) const {
        const std::int32_t k = scanner.m_lCarryLength;
        return i < k ? scanner.m_CarrySource[static_cast<std::size_t>(i)] : input.GetBufferStart();
    }

    // Where the first start code begins (a zero before 00 00 01 included), or -1.
    std::int32_t FindStartCode(std::int32_t& length) const {
        const std::int32_t k = scanner.m_lCarryLength;
        std::int32_t prefix = -1;
        for (std::int32_t s = 0; s < k && s + 2 < Size(); ++s) {
            if (At(s) == 0 && At(s + 1) == 0 && At(s + 2) == 1) {
                prefix = s;
                break;
            }
        }
        if (prefix < 0) {
            const std::int32_t i = FindPrefix(in, n);
            if (i < 0)
                return -1;
            prefix = k + i;
        }
        if (prefix > 0 && At(prefix - 1) == 0) {
            length = 4;
            return prefix - 1;
        }
        length = 3;
        return prefix;
    }

    // Takes count bytes off the front: the carry first, then the input.
    void Consume(std::int32_t count, std::uint8_t* to) {
        std::int32_t& k = scanner.m_lCarryLength;
        const std::int32_t fromCarry = std::min(count, k);
        if (to != nullptr && fromCarry > 0)
            std::memcpy(to, scanner.m_Carry.data(), static_cast<std::size_t>(fromCarry));
        if (fromCarry > 0) {
            std::memmove(scanner.m_Carry.data(), scanner.m_Carry.data() + fromCarry,
                         static_cast<std::size_t>(k - fromCarry));
            std::memmove(scanner.m_CarrySource.data(), scanner.m_CarrySource.data() + fromCarry,
                         static_cast<std::size_t>(k - fromCarry) * sizeof(const std::uint8_t*));
            k -= fromCarry;
        }
        const std::int32_t fromInput = count - fromCarry;
        if (fromInput > 0) {
            if (to != nullptr)
                std::memcpy(to + fromCarry, in, static_cast<std::size_t>(fromInput));
            input.SkipBytes(fromInput);
            in += fromInput;
            n -= fromInput;
        }
    }

    // The input left (at most the carry's room) joins the carry.
    void KeepRest() {
        scanner.Keep(in, n, input.GetBufferStart());
        if (n > 0)
            input.SkipBytes(n);
        in += n;
        n = 0;
    }
};

void NALUnitScanner::Keep(const std::uint8_t* bytes, std::int32_t n, const std::uint8_t* source) {
    for (std::int32_t i = 0; i < n; ++i) {
        m_Carry[static_cast<std::size_t>(m_lCarryLength)] = bytes[i];
        m_CarrySource[static_cast<std::size_t>(m_lCarryLength)] = source;
        ++m_lCarryLength;
    }
}

bool NALUnitScanner::Scan(ParserInputBuffer& input, NALUnitBuffer& unit) {
    Window w(*this, input);
    if (!m_bUnitOpen) {
        std::int32_t length = 0;
        const std::int32_t start = w.FindStartCode(length);
        if (start < 0) {
            // Everything but the last bytes, which may begin a start code, is dropped.
            const std::int32_t drop = std::max(w.Size() - ScannerCarry, 0);
            w.Consume(drop, nullptr);
            w.KeepRest();
            return false;
        }
        w.Consume(start, nullptr);
        unit.Clear();
        unit.m_pStartBuffer = w.SourceOf(0);
        w.Consume(length, unit.m_pRaw.get());
        unit.m_lRawLength = length;
        unit.m_lStartCodeLength = length;
        m_bUnitOpen = true;
        m_bContinuation = false;
    } else if (unit.m_lRawLength == 0 && m_bContinuation) {
        unit.m_bContinuation = true;
        unit.m_pStartBuffer = w.SourceOf(0);
    }

    std::int32_t length = 0;
    const std::int32_t next = w.FindStartCode(length);
    std::int32_t end = next >= 0 ? next : std::max(w.Size() - ScannerCarry, 0);
    const std::int32_t room = NALUnitCapacity - unit.m_lRawLength;
    const bool full = end > room;
    if (full)
        end = room;
    w.Consume(end, unit.m_pRaw.get() + unit.m_lRawLength);
    unit.m_lRawLength += end;
    if (full) {
        unit.m_bFull = true;
        m_bContinuation = true;
        return true;
    }
    if (next >= 0) {
        m_bUnitOpen = false;
        return true;
    }
    w.KeepRest();
    return false;
}

bool NALUnitScanner::Flush(NALUnitBuffer& unit) {
    bool complete = false;
    if (m_bUnitOpen) {
        const std::int32_t room = NALUnitCapacity - unit.m_lRawLength;
        const std::int32_t take = std::min(m_lCarryLength, room);
        std::memcpy(unit.m_pRaw.get() + unit.m_lRawLength, m_Carry.data(), static_cast<std::size_t>(take));
        unit.m_lRawLength += take;
        if (unit.m_lRawLength == 0 && m_bContinuation)
            unit.m_bContinuation = true;
        complete = unit.m_bContinuation ? unit.m_lRawLength > 0 : unit.m_lRawLength > unit.m_lStartCodeLength;
    }
    Reset();
    return complete;
}

void NALUnitScanner::Reset() {
    m_lCarryLength = 0;
    m_bUnitOpen = false;
    m_bContinuation = false;
}

// ---------------------------------------------------------------------------------------------------

void FrameIndexEntry::Serialize(std::uint8_t* out) const {
    out[0] = static_cast<std::uint8_t>(m_cTemporalOffset);
    out[1] = static_cast<std::uint8_t>(m_cKeyFrameOffset);
    out[2] = m_ucFlags;
    for (std::size_t i = 0; i < m_Reserved.size(); ++i)
        out[3 + i] = m_Reserved[i];
    PutLittleEndian(out + 8, m_ullStreamOffset, 8);
}

SequenceIndexRecord::SequenceIndexRecord(std::uint64_t pts, std::int32_t packetNumber) {
    PutLittleEndian(m_Bytes.data(), pts, 8);
    PutLittleEndian(m_Bytes.data() + 8, static_cast<std::uint32_t>(packetNumber), 4);
}

// ---------------------------------------------------------------------------------------------------

FrameIndexManager::FrameIndexManager(ParserStatus* status, TSParser::IParserBaseFifo* fifo)
    : m_pStatus(status), m_pFifo(fifo) {}

void FrameIndexManager::AddKeyEntry(std::uint64_t streamOffset) {
    if (m_lEntryCount == kFrameIndexManager::MaxEntries)
        CopyIndexEntryToFifo();
    m_lGOPEntryCount = 0;
    m_lKeyEntry = 0;
    Add(kFrameIndexManager::FlagsIPicture, streamOffset);
}

void FrameIndexManager::AddEntry(std::uint8_t flags, std::uint64_t streamOffset) {
    if (m_lEntryCount == kFrameIndexManager::MaxEntries ||
        (flags != kFrameIndexManager::FlagsOtherPicture &&
         m_lEntryCount >= kFrameIndexManager::EarlyBatchEntries))
        CopyIndexEntryToFifo();
    Add(flags, streamOffset);
}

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
        m_LastWritten = entry;
        Write(entry);
        Write(entry);
    }
    m_lEntryCount = 0;
}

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

struct Mp4VESParser::SliceHeader {
    std::uint32_t first_mb_in_slice = 0;
    std::uint32_t slice_type = 0;
    std::uint32_t pic_parameter_set_id = 0;
    std::uint32_t colour_plane_id = 0;
    std::uint32_t frame_num = 0;
    bool field_pic_flag = false;
    bool bottom_field_flag = false;
    std::uint32_t idr_pic_id = 0;
    std::uint32_t pic_order_cnt_lsb = 0;
};

Mp4VESParser::Mp4VESParser(ParserStatus* status, TSParser::IParserBaseFifo* videoFifo,
                           TSParser::IParserBaseFifo* indexFifo)
    : m_pStatus(status), m_pNALUnit(std::make_unique<NALUnitBuffer>()),
      m_pScanner(std::make_unique<NALUnitScanner>()), m_pVideoFifo(videoFifo), m_pIndexFifo(indexFifo),
      m_pFrameIndex(std::make_unique<FrameIndexManager>(status, indexFifo)) {}

Mp4VESParser::~Mp4VESParser() = default;

bool Mp4VESParser::ParseVideoElementaryStream(ParserInputBuffer& input, ParserFormatTranslator* translator) {
    m_pTranslator = translator;
    while (input.BytesAvailable() > 0) {
        if (m_pStatus != nullptr && m_pStatus->GetStopAtFrameBoundary() &&
            m_pStatus->GetFrameBoundaryFound()) {
            m_ulGOPCount = 0;
            m_ullBytesWritten = 0;
            return true;
        }
        if (!m_pScanner->Scan(input, *m_pNALUnit))
            return true;
        HandleNALUnit();
        m_pNALUnit->Clear();
    }
    return true;
}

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
    if (unit.m_bContinuation) {
        if (m_bWriteContinuation)
            m_bWriteContinuation = WriteVideo(unit.m_pRaw.get(), unit.m_lRawLength);
        return;
    }
    m_bWriteContinuation = false;
    const std::uint8_t t = unit.Type();
    unit.m_ucType = t;
    if (t == NonIDRSlice || t == IDRSlice || t == SEI || t == SPS)
        unit.FillRBSP();
    switch (t) {
    case SPS:
        if (!m_bFormatFound)
            ParseSPS();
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
        m_bWriteContinuation = WriteVideo(unit.m_pRaw.get(), unit.m_lRawLength);
        break;
    }
}

void Mp4VESParser::Hold() {
    const NALUnitBuffer& unit = *m_pNALUnit;
    m_bPictureOpen = false;
    const auto n = static_cast<std::uint32_t>(unit.m_lRawLength);
    if (m_ulHeldLength + n > HeldCapacity)
        WriteHeld();
    if (n > HeldCapacity) {
        m_bWriteContinuation = WriteVideo(unit.m_pRaw.get(), unit.m_lRawLength);
        return;
    }
    std::memcpy(m_Held.data() + m_ulHeldLength, unit.m_pRaw.get(), n);
    m_ulHeldLength += n;
}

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
    m_bGOPOpen = true;
}

double Mp4VESParser::PictureRate() const {
    if (m_Sequence.pic_struct == PicStructFrameDoubling)
        return m_Sequence.frameRate * 0.5;
    if (m_Sequence.pic_struct == PicStructFrameTripling)
        return m_Sequence.frameRate / 3;
    return m_Sequence.frameRate;
}

void Mp4VESParser::ReadSliceHeader(SliceHeader& h) const {
    const NALUnitBuffer& unit = *m_pNALUnit;
    RbspBitReader r(unit.m_RBSP.data(), static_cast<std::size_t>(unit.m_lRBSPLength));
    // A field that does not fit reads 0.
    auto ue = [&r]() {
        std::uint32_t v = 0;
        return r.ReadUE(v) ? v : 0;
    };
    auto u = [&r](std::uint32_t n) {
        std::uint32_t v = 0;
        return r.ReadBits(n, v) ? v : 0;
    };
    h.first_mb_in_slice = ue();
    h.slice_type = ue();
    if (h.slice_type > 4)
        h.slice_type -= 5;
    h.pic_parameter_set_id = ue();
    if (m_Sequence.separate_colour_plane_flag)
        h.colour_plane_id = u(2);
    h.frame_num = u(m_Sequence.log2_max_frame_num_minus4 + 4);
    if (!m_Sequence.frame_mbs_only_flag) {
        h.field_pic_flag = u(1) != 0;
        if (h.field_pic_flag)
            h.bottom_field_flag = u(1) != 0;
    }
    if (unit.m_ucType == IDRSlice)
        h.idr_pic_id = ue();
    if (m_Sequence.pic_order_cnt_type == 0)
        h.pic_order_cnt_lsb = u(m_Sequence.log2_max_pic_order_cnt_lsb_minus4 + 4);
}

void Mp4VESParser::SliceStep() {
    const NALUnitBuffer& unit = *m_pNALUnit;
    SliceHeader h;
    ReadSliceHeader(h);
    const bool idr = unit.m_ucType == IDRSlice;
    const bool refIdcNonZero = unit.RefIdc() != 0;

    // The first slice of a new picture differs from the last slice in one of these (H.264 7.4.1.2.4).
    m_bNewPicture = h.frame_num != m_ulLastFrameNum || h.pic_parameter_set_id != m_ulLastPicParameterSetId ||
                    refIdcNonZero != m_bLastRefIdcNonZero || idr != m_bLastIdr ||
                    (idr && h.idr_pic_id != m_ulLastIdrPicId) || h.field_pic_flag != m_bLastFieldPicFlag ||
                    h.bottom_field_flag != m_bLastBottomFieldFlag ||
                    (m_Sequence.pic_order_cnt_type == 0 && h.pic_order_cnt_lsb != m_ulLastPicOrderCntLsb);
    m_ulLastFrameNum = h.frame_num;
    m_ulLastPicParameterSetId = h.pic_parameter_set_id;
    m_bLastRefIdcNonZero = refIdcNonZero;
    m_bLastIdr = idr;
    m_ulLastIdrPicId = h.idr_pic_id;
    m_bLastFieldPicFlag = h.field_pic_flag;
    m_bLastBottomFieldFlag = h.bottom_field_flag;
    m_ulLastPicOrderCntLsb = h.pic_order_cnt_lsb;

    if (m_pTranslator != nullptr) {
        if (m_pTranslator->GetVideoFormat() == 0)
            m_pTranslator->MatchAVCVideoFormat(ToUInt16(m_Sequence.width), ToUInt16(m_Sequence.height),
                                               RoundRate(PictureRate()), true);
        m_bFormatFound = m_pTranslator->GetVideoFormat() != 0 && m_bSPSParsed;
    }

    const bool stopAt = m_pStatus != nullptr && m_pStatus->GetStopAtFrameBoundary();
    bool stop = false;
    if (!m_bPictureOpen || m_bNewPicture) {
        // The second field of a pair is part of the frame its first field opened, whatever its parity.
        const bool secondField = h.field_pic_flag && m_bFirstFieldOpen &&
                                 h.bottom_field_flag != m_bFirstFieldBottom &&
                                 h.frame_num == m_ulFirstFieldFrameNum;
        m_bFirstFieldOpen = h.field_pic_flag && !secondField;
        m_bFirstFieldBottom = h.bottom_field_flag;
        m_ulFirstFieldFrameNum = h.frame_num;
        if (!secondField) {
            if (h.slice_type == kMp4VESParser::SliceI) {
                if (m_pIndexFifo != nullptr && m_bGOPOpen)
                    m_pFrameIndex->CopyIndexEntryToFifo();
                FinishUnits();
                if (m_ulGOPCount != 0 && stopAt && m_bSPSSincePicture) {
                    m_pStatus->SetFrameBoundaryFound(true);
                } else {
                    BeginUnits();
                    ++m_ulGOPCount;
                    if (m_pIndexFifo != nullptr)
                        m_pFrameIndex->AddKeyEntry(m_ullBytesWritten);
                    if (m_pStatus != nullptr)
                        m_pStatus->AddFramesCaptured(1.0);
                }
            } else if (m_bGOPOpen) {
                if (m_pIndexFifo != nullptr)
                    m_pFrameIndex->AddEntry(h.slice_type == kMp4VESParser::SliceP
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
    if (!stop)
        m_bWriteContinuation = WriteVideo(unit.m_pRaw.get(), unit.m_lRawLength);
}

void Mp4VESParser::ParseSPS() {
    const NALUnitBuffer& unit = *m_pNALUnit;
    RbspBitReader r(unit.m_RBSP.data(), static_cast<std::size_t>(unit.m_lRBSPLength));
    std::uint32_t profile_idc = 0, constraint_flags = 0, level_idc = 0, seq_parameter_set_id = 0;
    if (!r.ReadBits(8, profile_idc) || !r.ReadBits(8, constraint_flags) || !r.ReadBits(8, level_idc) ||
        !r.ReadUE(seq_parameter_set_id))
        return;
    std::uint32_t chroma_format_idc = 1;
    bool flag = false;
    std::uint32_t v = 0;
    std::int64_t s = 0;
    if (IsHighProfile(profile_idc)) {
        if (!r.ReadUE(chroma_format_idc) || chroma_format_idc > 3)
            return;
        m_Sequence.separate_colour_plane_flag = false;
        if (chroma_format_idc == 3) {
            if (!r.ReadFlag(flag))
                return;
            m_Sequence.separate_colour_plane_flag = flag;
        }
        bool seq_scaling_matrix_present_flag = false;
        if (!r.ReadUE(v) || !r.ReadUE(v) || !r.ReadFlag(flag) || !r.ReadFlag(seq_scaling_matrix_present_flag))
            return;
        if (seq_scaling_matrix_present_flag) {
            const int lists = chroma_format_idc != 3 ? 8 : 12;
            for (int i = 0; i < lists; ++i) {
                bool present = false;
                if (!r.ReadFlag(present))
                    return;
                if (present && !SkipScalingList(r, i < 6 ? 16 : 64))
                    return;
            }
        }
    } else {
        m_Sequence.separate_colour_plane_flag = false;
    }
    std::uint32_t log2_max_frame_num_minus4 = 0;
    if (!r.ReadUE(log2_max_frame_num_minus4) || log2_max_frame_num_minus4 > 12)
        return;
    m_Sequence.log2_max_frame_num_minus4 = log2_max_frame_num_minus4;
    std::uint32_t pic_order_cnt_type = 0;
    if (!r.ReadUE(pic_order_cnt_type))
        return;
    m_Sequence.pic_order_cnt_type = pic_order_cnt_type;
    if (pic_order_cnt_type == 0) {
        std::uint32_t log2_max_pic_order_cnt_lsb_minus4 = 0;
        if (!r.ReadUE(log2_max_pic_order_cnt_lsb_minus4) || log2_max_pic_order_cnt_lsb_minus4 > 12)
            return;
        m_Sequence.log2_max_pic_order_cnt_lsb_minus4 = log2_max_pic_order_cnt_lsb_minus4;
    } else if (pic_order_cnt_type == 1) {
        std::uint32_t num_ref_frames_in_pic_order_cnt_cycle = 0;
        if (!r.ReadFlag(flag) || !r.ReadSE(s) || !r.ReadSE(s) ||
            !r.ReadUE(num_ref_frames_in_pic_order_cnt_cycle) || num_ref_frames_in_pic_order_cnt_cycle > 255)
            return;
        for (std::uint32_t i = 0; i < num_ref_frames_in_pic_order_cnt_cycle; ++i) {
            if (!r.ReadSE(s))
                return;
        }
    }
    std::uint32_t pic_width_in_mbs_minus1 = 0, pic_height_in_map_units_minus1 = 0;
    bool frame_mbs_only_flag = false;
    if (!r.ReadUE(v) || !r.ReadFlag(flag) || !r.ReadUE(pic_width_in_mbs_minus1) ||
        !r.ReadUE(pic_height_in_map_units_minus1) || !r.ReadFlag(frame_mbs_only_flag))
        return;
    m_Sequence.frame_mbs_only_flag = frame_mbs_only_flag;
    if (!frame_mbs_only_flag && !r.ReadFlag(flag))
        return;
    bool frame_cropping_flag = false;
    if (!r.ReadFlag(flag) || !r.ReadFlag(frame_cropping_flag))
        return;
    std::array<std::uint32_t, 4> crop{}; // left, right, top, bottom
    if (frame_cropping_flag) {
        for (std::uint32_t& offset : crop) {
            if (!r.ReadUE(offset))
                return;
        }
    }
    const std::int64_t fieldFactor = frame_mbs_only_flag ? 1 : 2;
    const std::uint32_t chromaArrayType = m_Sequence.separate_colour_plane_flag ? 0 : chroma_format_idc;
    std::int64_t cropUnitX = 1;
    std::int64_t cropUnitY = fieldFactor;
    if (chromaArrayType != 0) {
        const std::int64_t subWidthC = chromaArrayType == 3 ? 1 : 2;
        const std::int64_t subHeightC = chromaArrayType == 1 ? 2 : 1;
        cropUnitX = subWidthC;
        cropUnitY = subHeightC * fieldFactor;
    }
    m_Sequence.width = 16 * (std::int64_t{pic_width_in_mbs_minus1} + 1) -
                       cropUnitX * (std::int64_t{crop[0]} + std::int64_t{crop[1]});
    m_Sequence.height = 16 * fieldFactor * (std::int64_t{pic_height_in_map_units_minus1} + 1) -
                        cropUnitY * (std::int64_t{crop[2]} + std::int64_t{crop[3]});
    m_bSPSParsed = true;
    bool vui_parameters_present_flag = false;
    if (!r.ReadFlag(vui_parameters_present_flag) || !vui_parameters_present_flag)
        return;
    ParseVUI(r);
}

bool Mp4VESParser::ParseVUI(RbspBitReader& r) {
    bool flag = false;
    std::uint32_t v = 0;
    if (!r.ReadFlag(flag))
        return false;
    if (flag) {
        std::uint32_t aspect_ratio_idc = 0;
        if (!r.ReadBits(8, aspect_ratio_idc))
            return false;
        if (aspect_ratio_idc == 255 && !r.SkipBits(32))
            return false;
    }
    if (!r.ReadFlag(flag) || (flag && !r.SkipBits(1)))
        return false;
    if (!r.ReadFlag(flag))
        return false;
    if (flag) {
        bool colour_description_present_flag = false;
        if (!r.SkipBits(4) || !r.ReadFlag(colour_description_present_flag) ||
            (colour_description_present_flag && !r.SkipBits(24)))
            return false;
    }
    if (!r.ReadFlag(flag) || (flag && (!r.ReadUE(v) || !r.ReadUE(v))))
        return false;
    bool timing_info_present_flag = false;
    if (!r.ReadFlag(timing_info_present_flag))
        return false;
    if (timing_info_present_flag) {
        std::uint32_t num_units_in_tick = 0, time_scale = 0;
        if (!r.ReadBits(32, num_units_in_tick) || !r.ReadBits(32, time_scale) || !r.ReadFlag(flag))
            return false;
        m_Sequence.frameRate = num_units_in_tick == 0 ? 0 : double(time_scale) / num_units_in_tick * 0.5;
    } else {
        m_Sequence.frameRate = 0;
    }
    bool nal_hrd_parameters_present_flag = false, vcl_hrd_parameters_present_flag = false;
    if (!r.ReadFlag(nal_hrd_parameters_present_flag))
        return false;
    m_Sequence.CpbDpbDelaysPresentFlag = nal_hrd_parameters_present_flag;
    if (nal_hrd_parameters_present_flag && !ParseHRD(r))
        return false;
    if (!r.ReadFlag(vcl_hrd_parameters_present_flag))
        return false;
    m_Sequence.CpbDpbDelaysPresentFlag =
        m_Sequence.CpbDpbDelaysPresentFlag || vcl_hrd_parameters_present_flag;
    if (vcl_hrd_parameters_present_flag && !ParseHRD(r))
        return false;
    if (m_Sequence.CpbDpbDelaysPresentFlag && !r.ReadFlag(flag))
        return false;
    if (!r.ReadFlag(flag))
        return false;
    m_Sequence.pic_struct_present_flag = flag;
    return true;
}

bool Mp4VESParser::ParseHRD(RbspBitReader& r) {
    std::uint32_t cpb_cnt_minus1 = 0, v = 0;
    if (!r.ReadUE(cpb_cnt_minus1) || cpb_cnt_minus1 > 31 || !r.SkipBits(8))
        return false;
    for (std::uint32_t i = 0; i <= cpb_cnt_minus1; ++i) {
        if (!r.ReadUE(v) || !r.ReadUE(v) || !r.SkipBits(1))
            return false;
    }
    std::uint32_t cpb_removal_delay_length_minus1 = 0, dpb_output_delay_length_minus1 = 0;
    if (!r.SkipBits(5) || !r.ReadBits(5, cpb_removal_delay_length_minus1))
        return false;
    m_Sequence.cpb_removal_delay_length_minus1 = cpb_removal_delay_length_minus1;
    if (!r.ReadBits(5, dpb_output_delay_length_minus1))
        return false;
    m_Sequence.dpb_output_delay_length_minus1 = dpb_output_delay_length_minus1;
    return r.SkipBits(5);
}

void Mp4VESParser::ParseSEI() {
    const NALUnitBuffer& unit = *m_pNALUnit;
    const std::uint8_t* rbsp = unit.m_RBSP.data();
    auto size = static_cast<std::uint32_t>(unit.m_lRBSPLength);
    // Zero bytes after the trailing bits belong to no message.
    while (size > 0 && rbsp[size - 1] == 0)
        --size;
    std::uint32_t pos = 0;
    // sei_message()s go on while more than the trailing bits is left.
    while (pos < size && !(rbsp[pos] == 0x80 && pos + 1 == size)) {
        std::uint32_t payloadType = 0;
        std::uint32_t payloadSize = 0;
        for (std::uint32_t* value : {&payloadType, &payloadSize}) {
            while (pos < size && rbsp[pos] == 0xFF) {
                *value += 0xFF;
                ++pos;
            }
            if (pos >= size)
                return;
            *value += rbsp[pos++];
        }
        if (payloadSize > size - pos)
            return;
        if (payloadType == PayloadPictureTiming)
            ParsePictureTiming(rbsp + pos, payloadSize);
        else if (payloadType == PayloadUserDataUnregistered && !m_bFirstTimecodeSet && !m_bTimecodePending)
            ParseUserDataUnregistered(rbsp + pos, payloadSize);
        pos += payloadSize;
    }
}

void Mp4VESParser::ParsePictureTiming(const std::uint8_t* payload, std::uint32_t size) {
    RbspBitReader r(payload, size);
    if (m_Sequence.CpbDpbDelaysPresentFlag &&
        !r.SkipBits(std::uint64_t{m_Sequence.cpb_removal_delay_length_minus1} + 1 +
                    m_Sequence.dpb_output_delay_length_minus1 + 1))
        return;
    if (!m_Sequence.pic_struct_present_flag)
        return;
    std::uint32_t pic_struct = 0;
    if (!r.ReadBits(4, pic_struct))
        return;
    m_Sequence.pic_struct = pic_struct;
    bool clock_timestamp_flag = false;
    if (m_bFirstTimecodeSet || m_bTimecodePending || !r.ReadFlag(clock_timestamp_flag) ||
        !clock_timestamp_flag)
        return;
    std::uint32_t ct_type = 0, counting_type = 0, n_frames = 0;
    bool nuit_field_based_flag = false, full_timestamp_flag = false, discontinuity_flag = false,
         cnt_dropped_flag = false;
    if (!r.ReadBits(2, ct_type) || !r.ReadFlag(nuit_field_based_flag) || !r.ReadBits(5, counting_type) ||
        !r.ReadFlag(full_timestamp_flag) || !r.ReadFlag(discontinuity_flag) ||
        !r.ReadFlag(cnt_dropped_flag) || !r.ReadBits(8, n_frames))
        return;
    std::uint32_t seconds_value = 0, minutes_value = 0, hours_value = 0;
    if (full_timestamp_flag) {
        if (!r.ReadBits(6, seconds_value) || !r.ReadBits(6, minutes_value) || !r.ReadBits(5, hours_value))
            return;
    } else {
        bool seconds_flag = false, minutes_flag = false, hours_flag = false;
        if (!r.ReadFlag(seconds_flag) || !seconds_flag || !r.ReadBits(6, seconds_value))
            return;
        if (!r.ReadFlag(minutes_flag) || !minutes_flag || !r.ReadBits(6, minutes_value))
            return;
        if (!r.ReadFlag(hours_flag) || !hours_flag || !r.ReadBits(5, hours_value))
            return;
    }
    TakeTimecode(hours_value, minutes_value, seconds_value, n_frames, m_Sequence.frameRate,
                 counting_type >= 2);
}

void Mp4VESParser::ParseUserDataUnregistered(const std::uint8_t* payload, std::uint32_t size) {
    constexpr std::uint32_t header = kMDPMUuid.size() + kMDPMTag.size();
    if (size < header + 1 || !std::equal(kMDPMUuid.begin(), kMDPMUuid.end(), payload) ||
        !std::equal(kMDPMTag.begin(), kMDPMTag.end(), payload + kMDPMUuid.size()))
        return;
    const std::uint32_t count = payload[header];
    std::uint32_t pos = header + 1;
    for (std::uint32_t i = 0; i < count && size - pos >= kMDPMEntrySize; ++i, pos += kMDPMEntrySize) {
        const std::uint8_t* e = payload + pos;
        if (e[0] != MDPMTimecode)
            continue;
        const bool dropFrame = (e[1] & 0x40) != 0;
        const std::int64_t frames = ((e[1] >> 4) & 0x3) * 10 + (e[1] & 0xF);
        const std::int64_t seconds = ((e[2] >> 4) & 0x7) * 10 + (e[2] & 0xF);
        const std::int64_t minutes = ((e[3] >> 4) & 0x7) * 10 + (e[3] & 0xF);
        const std::int64_t hours = ((e[4] >> 4) & 0x3) * 10 + (e[4] & 0xF);
        TakeTimecode(hours, minutes, seconds, frames, PictureRate(), dropFrame);
        return;
    }
}

void Mp4VESParser::TakeTimecode(std::int64_t hours, std::int64_t minutes, std::int64_t seconds,
                                std::int64_t frames, double frameRate, bool dropFrame) {
    m_PendingTimecode =
        ParserTC::MakeTimecode(0, static_cast<std::int16_t>(hours), static_cast<std::int16_t>(minutes),
                               static_cast<std::int16_t>(seconds), static_cast<std::int16_t>(frames),
                               RoundRate(frameRate), dropFrame);
    m_bTimecodePending = true;
}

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
    if (m_pScanner->Flush(*m_pNALUnit))
        ok = HandleNALUnit(m_pNALUnit->m_pStartBuffer);
    m_pNALUnit->Clear();
    return ok;
}

bool Mp4VESParserINX::HandleNALUnit(const std::uint8_t* bufferStart) {
    if (m_pNALUnit->Type() != SPS || m_pStatus == nullptr)
        return true;
    const ParserUtils::PTSDTS ptsdts = m_pStatus->GetVideoPTSDTS();
    m_pStatus->SetFrameBoundaryPointer(bufferStart);
    if (m_pINXFifo == nullptr)
        return true;
    const SequenceIndexRecord record(ptsdts.GetPTS(), m_pStatus->GetINXParseValue());
    m_pINXFifo->BeginGOP();
    std::uint8_t* out = nullptr;
    const auto size = static_cast<std::int32_t>(record.m_Bytes.size());
    if (m_pINXFifo->ReqGivePtr(size, &out) < size || out == nullptr) {
        m_pINXFifo->AbortGivePtr();
        return false;
    }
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

void Mp4VESParserWrapperINX::SetPTSDTS(const ParserUtils::PTSDTS& ptsdts) {
    if (m_pStatus != nullptr)
        m_pStatus->SetVideoPTSDTS(ptsdts);
}

VideoElementaryStreamParser* CreateAVCVideoElementaryStreamParser(ParserStatus* status,
                                                                  TSParser::IParserInitParams* initParams) {
    auto fifo = [initParams](std::int32_t number) -> TSParser::IParserBaseFifo* {
        return initParams != nullptr ? initParams->GetFifo(&number) : nullptr;
    };
    try {
        if (TSParser::IParserBaseFifo* inx = fifo(kParserInitParams::INXFifo))
            return new Mp4VESParserWrapperINX(status, inx);
        return new Mp4VESParserWrapper(status, fifo(kParserInitParams::VideoFifo),
                                       fifo(kParserInitParams::FrameIndexFifo));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
