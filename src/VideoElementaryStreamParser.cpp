/*
 * Splits an MPEG-2 video elementary stream at its start codes, passes the bytes on to the GOP
 * manager and builds an index with two entries per picture. Each Scan joins the bytes carried over
 * from the last one with the new payload, writes what lies before each start code and then
 * dispatches the code. The first 8 bytes of a header are held in a collector until they are
 * complete, because they decide whether the picture is kept and what the index says. Nothing is
 * written before the first sequence header. Finish writes what is still held or carried, closes
 * the index and flushes the GOP, so it has to follow the last Scan. A factory at the end chooses
 * between this parser and the AVC one.
 */
#include "VideoElementaryStreamParser.h"

#include <cstring>
#include <new>

#include "Mp4VESParser.h"
#include "ParserFormatTranslator.h"
#include "ParserInputBufferWrapper.h"
#include "ParserOutputGOPManager.h"
#include "ParserStatus.h"
#include "TSParser/IParserInitParams.h"

namespace {

constexpr std::uint8_t PictureStartCode = 0x00;
constexpr std::uint8_t SequenceHeaderCode = 0xB3;
constexpr std::uint8_t ExtensionStartCode = 0xB5;
constexpr std::uint8_t SequenceEndCode = 0xB7;
constexpr std::uint8_t GroupStartCode = 0xB8;

// Compared with the top four bits of the word after an extension start code, which tell the kinds
// of extension apart.
constexpr std::uint32_t SequenceExtensionIdentifier = 1;
constexpr std::uint32_t PictureCodingExtensionIdentifier = 8;

constexpr std::int32_t PictureCodingTypeI = 1;
constexpr std::int32_t PictureCodingTypeP = 2;
constexpr std::int32_t PictureCodingTypeB = 3;

constexpr std::uint32_t StartCodeLength = 4;
// The 8 bytes a scanner run loads before it tests its first window.
constexpr std::int32_t RunLength = 8;
// At most 7 bytes are ever carried: a cache shorter than RunLength, or fewer than RunLength bytes
// behind the last start code.
constexpr std::int32_t CarryCapacity = 8;
// Reference pictures are counted up to here.
constexpr std::uint32_t ReferencePictureLimit = 3;
// Matches EntriesPerPicture, so the key frame offset counts index entries and not pictures.
constexpr std::int8_t KeyFrameOffsetStep = 2;
// The lowest value an 8-bit signed offset can hold.
constexpr std::int8_t KeyFrameOffsetFloor = -128;
constexpr std::int16_t GOPLengthLimit = 32767;
constexpr std::int16_t EntriesPerPicture = 2;
// Byte 3 of a picture coding extension after its start code holds repeat_first_field in bit 1.
constexpr std::uint32_t RepeatFirstFieldByte = StartCodeLength + 3;
constexpr std::uint8_t RepeatFirstFieldMask = 0x02;
constexpr std::uint8_t PictureStructureTopField = 1;
constexpr std::uint8_t PictureStructureFrame = 3;

// Each byte is widened before its shift; as a plain int, a first byte of 0x80 or more shifted by
// 24 would not fit. Bytes 00 00 01 B3 give 0x000001B3.
std::uint32_t BigEndian32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// Both ends are inclusive and bit 31 is the first bit in the stream. The field must be narrower
// than 32 bits, or the shift that builds the mask is undefined.
std::uint32_t Bits(std::uint32_t word, int high, int low) {
    return (word >> low) & ((1u << (high - low + 1)) - 1u);
}

// The first 8 bytes of a header: word 0 the start code, word 1 the four bytes after it.
struct HeaderCopy {
    std::uint32_t m_ulStartCode = 0;
    std::uint32_t m_ulWord = 0;
};

} // namespace

// Writes byte by byte, so the 16-byte format depends neither on struct padding nor on the byte
// order of the host. The stream offset goes low byte first, and a negative offset is stored in
// two's complement: -2 becomes 0xFE.
void FieldIndexEntry::Serialize(
    std::uint8_t (&out)[kVideoElementaryStreamParser::FieldIndexEntrySize]) const {
    out[0] = static_cast<std::uint8_t>(temporalOffset);
    out[1] = static_cast<std::uint8_t>(keyFrameOffset);
    out[2] = flags;
    for (int i = 0; i < 5; ++i) {
        out[3 + i] = reserved[i];
    }
    for (int i = 0; i < 8; ++i) {
        out[8 + i] = static_cast<std::uint8_t>(streamOffset >> (8 * i));
    }
}

VideoElementaryStreamParser::~VideoElementaryStreamParser() = default;

// The base versions of these hooks do nothing, so a parser overrides just those it can use.
void VideoElementaryStreamParser::SetPayloadTimecode(const ParserUtils::PayloadTimecode&) {}

std::uint32_t VideoElementaryStreamParser::GetGOPsWrittenCount() {
    return 0;
}

void VideoElementaryStreamParser::SetStartTimecode(std::int32_t, std::uint16_t, bool) {}

void VideoElementaryStreamParser::SetGOPFinishedCallback(ParserUtils::GOPFinishedCallback, void*) {}

void VideoElementaryStreamParser::SetPTSDTS(const ParserUtils::PTSDTS&) {}

void VideoElementaryStreamParser::SetVideoFramePack(const ParserUtils::VAUXData&) {}

// Keeps the pointer and copies nothing, so the buffer must stay in place for the whole search.
// Below 8 bytes the window set by Load would reach past the end: with 7 bytes its last position
// would be 4, and a start code there needs byte 7.
bool BufferScanner::Initialize(const std::uint8_t* data, std::int32_t size, ParserStatus* status) {
    m_pStatus = status;
    if (data == nullptr || size < RunLength) {
        TSP_REPORT(status, "BufferScanner::Initialize - invalid buffer");
        return false;
    }
    m_pData = data;
    m_lSize = size;
    Load(0);
    return true;
}

// Reads three bytes, so position + 2 must lie inside the buffer.
bool BufferScanner::IsStartCodeAt(std::int32_t position) const {
    return m_pData[position] == 0 && m_pData[position + 1] == 0 && m_pData[position + 2] == 1;
}

inline void BufferScanner::Load(std::int32_t position) {
    m_lPosition = position;
    // Words are loaded while four bytes remain behind the ones loaded; the window's last position
    // is the first byte of the last word loaded.
    m_lLastPosition = position + 4 + 4 * ((m_lSize - position - RunLength) / 4);
    // The bytes from here on are too few for a whole start code or lie outside the window, so they
    // go to the next run. With position 0, size 20 gives last position 16 and carries 3 bytes;
    // size 22 also gives 16 and carries 5.
    m_lCarryStart = m_lLastPosition + 1;
}

// Steps over the start code at the current position and searches on behind it; without the step
// the same code would be found again.
bool BufferScanner::FlushAndSearch() {
    if (!IsStartCodeAt(m_lPosition)) {
        // clang-format off
        TSP_REPORT(m_pStatus, "ideoElementaryStreamParserRep::FindMarker - Flush Current Start Code but current pointer does not point to start code");
        // clang-format on
        return Search();
    }
    const std::int32_t next = m_lPosition + static_cast<std::int32_t>(StartCodeLength);
    // Too little is left to load a run, so everything behind the code is carried. With size 30 and
    // a code at 20, next is 24 and bytes 24 to 29 are kept.
    if (m_lSize - next < RunLength) {
        m_lPosition = next;
        m_lCarryStart = next;
        return false;
    }
    Load(next);
    // A consistency check on what Load computed; it reports and the search goes on.
    if (m_lLastPosition < m_lPosition || m_lLastPosition + 3 >= m_lSize) {
        // clang-format off
        TSP_REPORT(m_pStatus, "ideoElementaryStreamParserRep::FindMarker - Calculations in flush current Start Code condition incorrect");
        // clang-format on
    }
    return Search();
}

AccumulatedParser::~AccumulatedParser() = default;

// Forgets whatever is held, so bytes still waiting for output must be released first. The start
// code itself is not stored here but arrives through Take with the header bytes.
void AccumulatedParser::Arm(std::uint8_t startCodeValue) {
    m_ulBytesNeeded = kAccumulatedParser::BytesNeeded;
    m_ulBytesHeld = 0;
    m_ucStartCodeValue = startCodeValue;
    m_ulExtensionIdentifier = 0;
    m_bConverted = false;
}

// Takes no more than is missing and returns how much that was, so the caller can write the rest
// itself. A header may be filled over several calls, as when it is split between two payloads.
std::uint32_t AccumulatedParser::Take(const std::uint8_t* bytes, std::uint32_t count) {
    const std::uint32_t missing = m_ulBytesNeeded - m_ulBytesHeld;
    const std::uint32_t taken = count < missing ? count : missing;
    std::memcpy(m_aucData + m_ulBytesHeld, bytes, taken);
    m_ulBytesHeld += taken;
    if (IsFull()) {
        m_aulWords[0] = BigEndian32(m_aucData);
        m_aulWords[1] = BigEndian32(m_aucData + 4);
        m_bConverted = true;
        // The top four bits, so a word of 0x8FFFF000 gives 8. It is computed for every header but
        // has meaning for extensions alone.
        m_ulExtensionIdentifier = m_aulWords[1] >> 28;
    }
    return taken;
}

// Holds all state between calls: the carried bytes, the collector, the drop decision and the index
// batch that is still being ordered.
class Mp2VESParserRep {
public:
    explicit Mp2VESParserRep(ParserStatus* status) : m_pStatus(status), m_GOPManager(status) {}

    bool Scan(ParserInputBufferWrapper& input, ParserFormatTranslator* translator);
    bool Finish(bool writeSequenceEnd);

    bool Dispatch(std::int32_t position, std::uint8_t value);
    void ReportMoveFailed();
    bool Move(std::int32_t start, std::int32_t end);
    bool Write(const std::uint8_t* bytes, std::int32_t count);
    bool ReleaseCollector();
    bool ProcessHeader();
    bool ProcessPictureCodingExtension();
    void ProcessGroupHeader();
    void ProcessPictureHeader();
    void UpdateFieldIndex();
    void AppendPending();
    void RemoveFirstDisplayed();
    void FlushBatch();
    std::int16_t FieldsPerPicture() const;

    ParserStatus* m_pStatus;
    ParserFormatTranslator* m_pTranslator = nullptr;

    // Room behind the last byte, so that the carry always moves as one 8-byte word.
    std::uint8_t m_aucCache[kVideoElementaryStreamParser::PacketBufferCacheSize + CarryCapacity] = {};
    std::int32_t m_lCacheLength = 0;
    std::uint8_t m_aucCarry[CarryCapacity] = {};
    // How many bytes of m_aucCarry count; the copies move all 8 regardless.
    std::int32_t m_lCarryLength = 0;
    BufferScanner m_Scanner;

    // Set at the first sequence header and never cleared, not even by Finish.
    bool m_bStarted = false;
    std::int32_t m_lMoveStart = 0;
    // The next move starts here. Both positions refer to the present cache contents, so Scan
    // resets them each time.
    std::int32_t m_lMoveEnd = 0;

    AccumulatedParser m_Collector;
    // Null, or m_Collector while a header is being gathered. Bytes held by the collector have not
    // been written yet.
    AccumulatedParser* m_pActiveCollector = nullptr;

    HeaderCopy m_SequenceHeader;
    HeaderCopy m_SequenceExtension;
    HeaderCopy m_GOPHeader;
    HeaderCopy m_PictureHeader;
    HeaderCopy m_PictureCodingExtension;

    std::uint64_t m_ullPictureCount = 0;
    std::uint64_t m_ullPictureCountAtLastI = 0;
    bool m_bMinGOPLengthSet = false;
    std::int16_t m_sMinGOPLength = 0;
    std::int16_t m_sMaxGOPLength = 0;
    std::int8_t m_cKeyFrameOffset = 0;
    // Reference pictures since the last reset, counted no further than ReferencePictureLimit.
    std::uint32_t m_ulReferencePictures = 0;
    bool m_bDropPicture = false;

    // In the order the pictures were decoded, while m_aucDisplayList holds numbers of these
    // entries in display order.
    FieldIndexEntry m_aEntries[kVideoElementaryStreamParser::FieldIndexCapacity];
    std::int16_t m_sEntryIndex = 0;
    std::uint8_t m_aucDisplayList[kVideoElementaryStreamParser::FieldIndexCapacity] = {};
    std::int16_t m_sDisplayCount = 0;
    // The entries of the latest reference picture, kept out of the display list until the next
    // reference picture shows that the B pictures between them have come.
    std::int16_t m_sPendingStart = 0;
    std::int16_t m_sPendingCount = 0;
    std::uint32_t m_ulEntriesWritten = 0;
    bool m_bFullReported = false;
    bool m_bSequenceHeaderSeen = false;
    bool m_bGOPHeaderSeen = false;
    std::uint64_t m_ullSequenceHeaderPosition = 0;
    std::uint64_t m_ullGOPHeaderPosition = 0;
    std::uint64_t m_ullPicturePosition = 0;

    ParserOutputGOPManager m_GOPManager;
};

// Takes all available input. Before the first sequence header the bytes are still searched but not
// written.
bool Mp2VESParserRep::Scan(ParserInputBufferWrapper& input, ParserFormatTranslator* translator) {
    if (m_pStatus == nullptr || translator == nullptr)
        return false;
    m_pTranslator = translator;
    const std::int32_t available = input.BytesAvailable();
    // Summed in 64 bits so that the limit check itself cannot overflow. A failure here or in
    // TakeBytes leaves the carry as it was.
    const std::int64_t n = std::int64_t{m_lCarryLength} + available;
    if (n > kVideoElementaryStreamParser::PacketBufferCacheSize) {
        // clang-format off
        TSP_REPORT(m_pStatus, "Mp2VESParser::ScanForMarkerCodes - numBytesToWrite: %d is greater than kVideoElementaryStreamParser::PacketBufferCacheSize: %d",
                   static_cast<int>(n), static_cast<int>(kVideoElementaryStreamParser::PacketBufferCacheSize));
        // clang-format on
        return false;
    }
    // Always copies 8 bytes. Those beyond m_lCarryLength mean nothing, and the payload copied next
    // starts right behind the valid ones.
    std::memcpy(m_aucCache, m_aucCarry, CarryCapacity);
    if (available > 0) {
        // Copied from where it lies: the wrapper's buffer status is not read after a video payload.
        const std::uint8_t* bytes = input.TakeBytes(available);
        if (bytes == nullptr) {
            // clang-format off
            TSP_REPORT(m_pStatus, "Mp2VESParser::ScanForMarkerCodes - failed to move %d bytes from input buffer to output buffer",
                       static_cast<int>(available));
            // clang-format on
            return false;
        }
        std::memcpy(m_aucCache + m_lCarryLength, bytes, static_cast<std::size_t>(available));
    }
    m_lCarryLength = 0;
    m_lCacheLength = static_cast<std::int32_t>(n);
    // Not enough for one scanner run, such as 3 carried bytes and 4 new ones, so all of it waits
    // for the next call.
    if (m_lCacheLength < RunLength) {
        std::memcpy(m_aucCarry, m_aucCache, static_cast<std::size_t>(m_lCacheLength));
        m_lCarryLength = m_lCacheLength;
        return true;
    }

    m_lMoveStart = m_lMoveEnd = 0;
    if (!m_Scanner.Initialize(m_aucCache, m_lCacheLength, m_pStatus)) {
        TSP_REPORT(m_pStatus, "Mp2VESParser::ScanForMarkerCodes - failed Initialize call");
        return false;
    }
    // The first search starts at position 0; the later ones pass true to step over the code just
    // dispatched.
    for (bool found = m_Scanner.FindMarker(false); found; found = m_Scanner.FindMarker(true)) {
        const std::int32_t position = m_Scanner.Position();
        if (position < 0) {
            TSP_REPORT(m_pStatus, "Mp2VESParser::ScanForMarkerCodes - positionBeforeStartCode is negative");
            return false;
        }
        // Everything before the code goes out first, so that the byte count Dispatch reads is the
        // offset of this code.
        if (m_bStarted && !Move(m_lMoveEnd, position)) {
            ReportMoveFailed();
            return false;
        }
        if (!Dispatch(position, m_Scanner.StartCodeValue()))
            return false;
    }

    const std::int32_t carryStart = m_Scanner.CarryStart();
    m_lCarryLength = m_lCacheLength - carryStart;
    // The fixed 8 bytes may run past the cached length, which the spare room at the end of
    // m_aucCache allows for.
    std::memcpy(m_aucCarry, m_aucCache + carryStart, CarryCapacity);
    if (m_bStarted && !Move(m_lMoveEnd, carryStart)) {
        ReportMoveFailed();
        return false;
    }
    return true;
}

void Mp2VESParserRep::ReportMoveFailed() {
    TSP_REPORT(m_pStatus, "Mp2VESParser::ScanForMarkerCodes - failed MoveDataToOutput() call");
}

// Handles one start code: releases an unfinished header, notes where the new one begins and arms
// the collector for the kinds of header that are decoded.
bool Mp2VESParserRep::Dispatch(std::int32_t position, std::uint8_t value) {
    const std::int32_t codeEnd = position + static_cast<std::int32_t>(StartCodeLength);
    if (!m_bStarted) {
        if (value != SequenceHeaderCode)
            return true;
        m_GOPManager.FoundSequenceStartCode();
        m_ullSequenceHeaderPosition = static_cast<std::uint64_t>(m_GOPManager.BytesWritten());
        m_Collector.Arm(value);
        m_pActiveCollector = &m_Collector;
        if (!Move(position, codeEnd)) {
            ReportMoveFailed();
            return false;
        }
        m_bStarted = true;
        // Until the start timecode is reached, every sequence header restarts the count, so B
        // pictures behind it need two new reference pictures. After that the count stands and B
        // pictures across a GOP border are kept.
        if (!m_pStatus->GetIsAtOrPastStartTimecode())
            m_ulReferencePictures = 0;
        return true;
    }

    // A header shorter than its 8 first bytes is written as it came.
    if (!ReleaseCollector()) {
        ReportMoveFailed();
        return false;
    }
    switch (value) {
    case SequenceHeaderCode:
        m_GOPManager.FoundSequenceStartCode();
        m_ullSequenceHeaderPosition = static_cast<std::uint64_t>(m_GOPManager.BytesWritten());
        m_Collector.Arm(value);
        m_pActiveCollector = &m_Collector;
        if (!m_pStatus->GetIsAtOrPastStartTimecode())
            m_ulReferencePictures = 0;
        // A new sequence always ends a dropped picture, or its header would be dropped with it.
        m_bDropPicture = false;
        m_GOPManager.SetWriteEnabled(true);
        break;
    case PictureStartCode:
        // Valid because the earlier bytes and the held header have already been written. The same
        // holds for the sequence and group positions.
        m_ullPicturePosition = static_cast<std::uint64_t>(m_GOPManager.BytesWritten());
        m_Collector.Arm(value);
        m_pActiveCollector = &m_Collector;
        // Returns without moving the code: m_lMoveEnd still equals position, so the next move
        // takes the four code bytes along with the header.
        return true;
    case GroupStartCode:
        m_ullGOPHeaderPosition = static_cast<std::uint64_t>(m_GOPManager.BytesWritten());
        m_Collector.Arm(value);
        m_pActiveCollector = &m_Collector;
        break;
    case ExtensionStartCode:
        m_Collector.Arm(value);
        m_pActiveCollector = &m_Collector;
        if (!Move(m_lMoveEnd, codeEnd)) {
            TSP_REPORT(m_pStatus,
                       "Mp2VESParser::ScanForMarkerCodes - failed MoveDataToOutput() call for extension");
            return false;
        }
        return true;
    default:
        break;
    }
    if (!Move(m_lMoveEnd, codeEnd)) {
        ReportMoveFailed();
        return false;
    }
    return true;
}

// Bytes of a dropped picture are discarded here and count as success, so callers need no check of
// their own.
inline bool Mp2VESParserRep::Write(const std::uint8_t* bytes, std::int32_t count) {
    if (count == 0 || m_bDropPicture)
        return true;
    if (!m_GOPManager.WriteBytesInto(bytes, count)) {
        TSP_REPORT(m_pStatus, "Mp2VESParser::MoveDataToOutput - failed WriteBytesInto() call");
        return false;
    }
    return true;
}

// Writes whatever the collector holds, whether a full header or a part of one, and ends the
// collecting.
bool Mp2VESParserRep::ReleaseCollector() {
    if (m_pActiveCollector == nullptr)
        return true;
    m_pActiveCollector = nullptr;
    return Write(m_Collector.m_aucData, static_cast<std::int32_t>(m_Collector.m_ulBytesHeld));
}

// Moves the range from start up to but not including end. With an active collector the bytes fill
// the header first; once it is full, the header is processed, written, and followed by the rest of
// the range.
inline bool Mp2VESParserRep::Move(std::int32_t start, std::int32_t end) {
    if (start == end)
        return true;
    if (start > end) {
        TSP_REPORT(m_pStatus, "Mp2VESParser::MoveDataToOutput - startPosition > endPosition");
        return false;
    }
    m_lMoveStart = start;
    m_lMoveEnd = end;
    const std::uint8_t* bytes = m_aucCache + start;
    std::uint32_t count = static_cast<std::uint32_t>(end - start);
    if (m_pActiveCollector == nullptr)
        return Write(bytes, static_cast<std::int32_t>(count));

    const std::uint32_t taken = m_Collector.Take(bytes, count);
    // All the bytes of this range are now held, so nothing is left to write yet.
    if (!m_Collector.IsFull())
        return true;
    bytes += taken;
    count -= taken;
    if (!ProcessHeader()) {
        // Processed once: the next move must not meet the same header again.
        m_pActiveCollector = nullptr;
        return false;
    }
    // The picture header just processed may have set this. The held 8 bytes and the rest of the
    // range are then discarded together, so no part of the picture reaches the output.
    if (m_bDropPicture) {
        m_pActiveCollector = nullptr;
        return true;
    }
    if (m_Collector.m_ucStartCodeValue == ExtensionStartCode &&
        m_Collector.m_ulExtensionIdentifier == PictureCodingExtensionIdentifier &&
        m_pTranslator->IsRepeatFirstFieldClearedFormat()) {
        // Changes just the bytes to be written: 0x83 becomes 0x81. The words were converted
        // earlier, so the format check and the index still use the bit as it was received.
        m_Collector.m_aucData[RepeatFirstFieldByte] &= static_cast<std::uint8_t>(~RepeatFirstFieldMask);
    }
    m_Collector.m_bConverted = false;
    if (!ReleaseCollector())
        return false;
    return Write(bytes, static_cast<std::int32_t>(count));
}

bool Mp2VESParserRep::ProcessHeader() {
    // Copied because the next Arm reuses the collector, while the sequence, group and picture
    // words are needed again when the picture coding extension arrives.
    const HeaderCopy copy{m_Collector.m_aulWords[0], m_Collector.m_aulWords[1]};
    switch (m_Collector.m_ucStartCodeValue) {
    case SequenceHeaderCode:
        m_SequenceHeader = copy;
        m_bSequenceHeaderSeen = true;
        return true;
    case ExtensionStartCode:
        if (m_Collector.m_ulExtensionIdentifier == SequenceExtensionIdentifier) {
            m_SequenceExtension = copy;
        } else if (m_Collector.m_ulExtensionIdentifier == PictureCodingExtensionIdentifier) {
            m_PictureCodingExtension = copy;
            return ProcessPictureCodingExtension();
        }
        return true;
    case GroupStartCode:
        m_GOPHeader = copy;
        ProcessGroupHeader();
        return true;
    case PictureStartCode:
        m_PictureHeader = copy;
        ProcessPictureHeader();
        return true;
    default:
        return true;
    }
}

// By now the sequence, group and picture headers are known, so the format is checked and the index
// updated here. The format check runs just for the first picture after a sequence header.
bool Mp2VESParserRep::ProcessPictureCodingExtension() {
    if (m_bSequenceHeaderSeen) {
        // For example 0x2D01E034 holds 0x2D0 = 720 in its top 12 bits, 0x1E0 = 480 in the next 12
        // and frame rate code 4 in the last four.
        const std::uint32_t sequence = m_SequenceHeader.m_ulWord;
        const auto horizontalSize = static_cast<std::uint16_t>(Bits(sequence, 31, 20));
        const auto verticalSize = static_cast<std::uint16_t>(Bits(sequence, 19, 8));
        const auto frameRateCode = static_cast<std::uint8_t>(Bits(sequence, 3, 0));
        const auto repeatFirstField =
            static_cast<std::uint8_t>(Bits(m_PictureCodingExtension.m_ulWord, 1, 1));
        m_GOPManager.SetSequenceFormat(horizontalSize, verticalSize, frameRateCode, repeatFirstField);
        if (frameRateCode != 0) {
            const std::uint16_t rate = ParserUtils::FrameRateOfCode(frameRateCode, repeatFirstField != 0);
            if (!m_pTranslator->MatchVideoFormat(horizontalSize, verticalSize, rate, true)) {
                // clang-format off
                TSP_REPORT(m_pStatus, "Mismatched format (expected|received) - HorizontalSize: (%d|%d), VerticalSize: (%d|%d), FramRate: (%d|%d)",
                           static_cast<int>(m_pTranslator->GetHorizontalSize()), static_cast<int>(horizontalSize),
                           static_cast<int>(m_pTranslator->GetVerticalSize()), static_cast<int>(verticalSize),
                           static_cast<int>(m_pTranslator->GetFrameRate()), static_cast<int>(rate));
                // clang-format on
                return false;
            }
        }
    }
    // A dropped picture gets no entries but still uses up the header flags cleared below.
    if (!m_bDropPicture)
        UpdateFieldIndex();
    m_bSequenceHeaderSeen = m_bGOPHeaderSeen = false;
    return true;
}

// Bit 19 is a marker bit and is skipped. For example 0x04286200 reads as 1 hour, 2 minutes, 3
// seconds and 4 frames, without drop frame and with the closed GOP bit clear.
void Mp2VESParserRep::ProcessGroupHeader() {
    const std::uint32_t w = m_GOPHeader.m_ulWord;
    const ParserUtils::PayloadTimecode timecode(
        0, static_cast<std::int16_t>(Bits(w, 30, 26)), static_cast<std::int16_t>(Bits(w, 25, 20)),
        static_cast<std::int16_t>(Bits(w, 18, 13)), static_cast<std::int16_t>(Bits(w, 12, 7)), 0,
        Bits(w, 31, 31) != 0);
    m_GOPManager.SetGOPTimecode(timecode);
    if (m_pTranslator->Is1080Format())
        m_GOPManager.SetClosedGOP(Bits(w, 6, 6) != 0);
    m_bGOPHeaderSeen = true;
}

// Decides whether the picture is kept; the decision holds until the next picture or sequence
// header. After a reset, I B B P B keeps the I, drops two B pictures with the count at 1, and
// keeps the last B with the count at 2.
void Mp2VESParserRep::ProcessPictureHeader() {
    const std::uint32_t w = m_PictureHeader.m_ulWord;
    const auto temporalReference = static_cast<std::uint16_t>(Bits(w, 31, 22));
    const auto codingType = static_cast<std::int32_t>(Bits(w, 21, 19));
    bool keep = true;
    if (codingType == PictureCodingTypeI || codingType == PictureCodingTypeP) {
        if (m_ulReferencePictures < ReferencePictureLimit)
            ++m_ulReferencePictures;
    } else if (codingType == PictureCodingTypeB) {
        // A B picture before the second reference picture after a reset may point at pictures that
        // were never captured.
        keep = m_ulReferencePictures >= 2 || m_pTranslator->GetKeepLeadingBPictures();
    }
    m_bDropPicture = !keep;
    m_GOPManager.SetWriteEnabled(keep);
    m_GOPManager.AddPictureHeaderInfo(temporalReference, codingType);
}

// Bit 19 of the sequence extension marks a progressive sequence. Before an extension has been read
// the word is 0, which gives 2.
std::int16_t Mp2VESParserRep::FieldsPerPicture() const {
    return Bits(m_SequenceExtension.m_ulWord, 19, 19) == 1 ? 1 : 2;
}

// Puts the waiting reference picture behind the B pictures already listed, which is where it is
// displayed.
void Mp2VESParserRep::AppendPending() {
    for (std::int16_t i = 0; i < m_sPendingCount; ++i) {
        m_aucDisplayList[m_sDisplayCount++] = static_cast<std::uint8_t>(m_sPendingStart + i);
    }
    m_sPendingCount = 0;
}

// Callers append the pending picture first, so each entry is listed once and both counts match.
// For I B B with entries 0 to 5 the list is 2 3 4 5 0 1.
void Mp2VESParserRep::FlushBatch() {
    for (std::int16_t i = 0; i < m_sDisplayCount; ++i) {
        FieldIndexEntry& entry = m_aEntries[i];
        // Replaces the field value kept here until now with the distance from place i to the entry
        // shown there. The list 2 3 4 5 0 1 gives 2, 2, 2, 2, -4, -4.
        entry.temporalOffset = static_cast<std::int8_t>(m_aucDisplayList[i] - i);
        std::uint8_t bytes[kVideoElementaryStreamParser::FieldIndexEntrySize];
        entry.Serialize(bytes);
        std::int32_t byteCount = 0;
        m_GOPManager.WriteFrameIndexBytes(bytes, kVideoElementaryStreamParser::FieldIndexEntrySize, byteCount,
                                          (entry.flags & kVideoElementaryStreamParser::FlagSequenceHeader) !=
                                              0);
        ++m_ulEntriesWritten;
    }
    m_sDisplayCount = 0;
    m_sEntryIndex = 0;
    m_bFullReported = false;
}

// Closes the gap in the entries and lowers the higher numbers to match. Removing entry 2 from the
// list 2 3 0 1 leaves 2 0 1, where 2 is the former entry 3.
void Mp2VESParserRep::RemoveFirstDisplayed() {
    const std::uint8_t removed = m_aucDisplayList[0];
    for (std::int16_t e = removed; e + 1 < m_sEntryIndex; ++e) {
        m_aEntries[e] = m_aEntries[e + 1];
    }
    --m_sEntryIndex;
    for (std::int16_t i = 0; i + 1 < m_sDisplayCount; ++i) {
        const std::uint8_t number = m_aucDisplayList[i + 1];
        m_aucDisplayList[i] = static_cast<std::uint8_t>(number > removed ? number - 1 : number);
    }
    --m_sDisplayCount;
}

// Adds two entries for the current picture. A reference picture first flushes the batch before it,
// so a batch normally holds one reference picture and the B pictures decoded after it.
void Mp2VESParserRep::UpdateFieldIndex() {
    ++m_ullPictureCount;
    const auto codingType = static_cast<std::int32_t>(Bits(m_PictureHeader.m_ulWord, 21, 19));
    std::uint8_t state = kVideoElementaryStreamParser::PictureTypeI;
    const bool isB = codingType == PictureCodingTypeB;
    const bool isReference = !isB;
    if (codingType == PictureCodingTypeP || isB) {
        state = isB ? kVideoElementaryStreamParser::PictureTypeB : kVideoElementaryStreamParser::PictureTypeP;
        // Held at the floor: past 64 pictures without an I picture the 8-bit offset would wrap.
        m_cKeyFrameOffset = m_cKeyFrameOffset < KeyFrameOffsetFloor + KeyFrameOffsetStep
                                ? KeyFrameOffsetFloor
                                : static_cast<std::int8_t>(m_cKeyFrameOffset - KeyFrameOffsetStep);
    } else {
        if (codingType != PictureCodingTypeI)
            TSP_REPORT(m_pStatus, "Mp2VESParser::UpdateFieldIndex - failed to find picture type");
        if (m_ullPictureCountAtLastI != 0) {
            const std::uint64_t distance = m_ullPictureCount - m_ullPictureCountAtLastI;
            const auto d = static_cast<std::int16_t>(distance > std::uint64_t(GOPLengthLimit) ? GOPLengthLimit
                                                                                              : distance);
            if (!m_bMinGOPLengthSet || d < m_sMinGOPLength) {
                m_bMinGOPLengthSet = true;
                m_sMinGOPLength = d;
                m_pStatus->SetMinGOPLength(d);
            }
            if (d > m_sMaxGOPLength) {
                m_sMaxGOPLength = d;
                m_pStatus->SetMaxGOPLength(d);
            }
        }
        m_cKeyFrameOffset = 0;
        m_ullPictureCountAtLastI = m_ullPictureCount;
    }

    const bool sequenceFlag = m_bSequenceHeaderSeen;
    // Points at the earliest header that belongs to the picture, so reading from there includes
    // its sequence or group header.
    const std::uint64_t offset = sequenceFlag       ? m_ullSequenceHeaderPosition
                                 : m_bGOPHeaderSeen ? m_ullGOPHeaderPosition
                                                    : m_ullPicturePosition;

    const bool fits = m_sEntryIndex + EntriesPerPicture <= kVideoElementaryStreamParser::FieldIndexCapacity;
    if (isReference) {
        // A full batch is flushed here too, so that every reference picture gets its entries.
        if (m_sPendingCount >= FieldsPerPicture() || !fits) {
            AppendPending();
            FlushBatch();
        }
        // After a flush m_sEntryIndex is 0, so the new picture starts the next batch.
        m_sPendingStart = m_sEntryIndex;
        m_sPendingCount = EntriesPerPicture;
    } else if (!fits) {
        // Such a B picture gets no entries, and the report comes once per batch.
        if (!m_bFullReported) {
            TSP_REPORT(m_pStatus, "Mp2VESParser::UpdateFieldIndex - field index is full: %d entries",
                       static_cast<int>(kVideoElementaryStreamParser::FieldIndexCapacity));
            m_bFullReported = true;
        }
        m_bSequenceHeaderSeen = m_bGOPHeaderSeen = false;
        return;
    }

    const std::uint32_t extension = m_PictureCodingExtension.m_ulWord;
    const std::uint32_t pictureStructure = Bits(extension, 9, 8);
    // 1 when the top field comes first or is the picture itself, otherwise 0. It sits in
    // temporalOffset until the flush, and Finish reads it there.
    std::int8_t field = 0;
    if (pictureStructure == PictureStructureFrame)
        field = static_cast<std::int8_t>(Bits(extension, 7, 7));
    else if (pictureStructure == PictureStructureTopField)
        field = 1;
    std::uint8_t flags = state;
    if (sequenceFlag) {
        flags |= kVideoElementaryStreamParser::FlagSequenceHeader;
        if (state == kVideoElementaryStreamParser::PictureTypeI)
            flags |= kVideoElementaryStreamParser::FlagRandomAccess;
    }
    for (std::int16_t k = 0; k < EntriesPerPicture; ++k) {
        FieldIndexEntry& entry = m_aEntries[m_sEntryIndex];
        entry = FieldIndexEntry{};
        entry.temporalOffset = field;
        entry.keyFrameOffset = m_cKeyFrameOffset;
        entry.flags = flags;
        entry.streamOffset = offset;
        // A B picture is displayed as soon as it is decoded, so its entries are listed at once.
        if (isB)
            m_aucDisplayList[m_sDisplayCount++] = static_cast<std::uint8_t>(m_sEntryIndex);
        ++m_sEntryIndex;
    }
    m_bSequenceHeaderSeen = m_bGOPHeaderSeen = false;
}

bool Mp2VESParserRep::Finish(bool writeSequenceEnd) {
    // Nothing follows a finish into this GOP: the held and carried bytes end it.
    if (m_bStarted) {
        // Held bytes come before carried ones in the stream. Both writes are tried before either
        // result is tested.
        const bool released = ReleaseCollector();
        const bool carried = Write(m_aucCarry, m_lCarryLength);
        if (!released || !carried)
            return false;
    } else {
        // Without a sequence header nothing was written, so the carried bytes are dropped too.
        m_pActiveCollector = nullptr;
    }
    m_lCarryLength = 0;

    if (!m_GOPManager.SetupForFinishStream(writeSequenceEnd)) {
        TSP_REPORT(m_pStatus, "Mp2VESParser::FinishStream - failed SetupForFinishStream() call");
        return false;
    }
    // Inside a dropped picture writing is off, and the sequence end code would be lost.
    m_GOPManager.SetWriteEnabled(true);
    // Starts as a failure so that the padding below runs only after the sequence end code was
    // written successfully.
    std::uint32_t error = kParserOutputBufferWrapper::ManagerFailed;
    if (writeSequenceEnd)
        error = m_GOPManager.WriteStartCode(SequenceEndCode, 2);
    const std::int32_t alignment = m_GOPManager.GetOutputAlignment();
    if (alignment > 1) {
        while (error == kParserOutputBufferWrapper::Ok &&
               !m_GOPManager.IsAligned(static_cast<std::uint32_t>(alignment), 0)) {
            error = m_GOPManager.PutByte(0);
        }
    }

    if (m_sPendingCount >= FieldsPerPicture())
        AppendPending();
    // Pictures add entries in pairs, so an odd total comes from the single closing entry of an
    // earlier Finish. Removing one entry makes the total even again. This must precede FlushBatch,
    // which overwrites the field value tested here.
    if (FieldsPerPicture() == 2 && m_sDisplayCount > 0 && ((m_ulEntriesWritten + m_sDisplayCount) % 2) == 1 &&
        m_aEntries[m_aucDisplayList[0]].temporalOffset == 0) {
        RemoveFirstDisplayed();
    }
    FlushBatch();
    m_sPendingCount = 0;

    if (writeSequenceEnd)
        m_GOPManager.CloseFrameIndexGOP();

    // A closing entry without a picture. Its offset is read after the end code and padding, so it
    // marks where the last picture's data ends.
    FieldIndexEntry last;
    last.flags = kVideoElementaryStreamParser::FlagRandomAccess;
    last.streamOffset = static_cast<std::uint64_t>(m_GOPManager.BytesWritten());
    std::uint8_t bytes[kVideoElementaryStreamParser::FieldIndexEntrySize];
    last.Serialize(bytes);
    std::int32_t byteCount = 0;
    m_GOPManager.WriteFrameIndexBytes(bytes, kVideoElementaryStreamParser::FieldIndexEntrySize, byteCount,
                                      false);
    ++m_ulEntriesWritten;

    m_GOPManager.FinishFrameIndices();
    return m_GOPManager.FlushGOPToOutput(false);
}

Mp2VESParser::Mp2VESParser(ParserStatus* status) : m_pRep(std::make_unique<Mp2VESParserRep>(status)) {}

Mp2VESParser::~Mp2VESParser() = default;

// The translator is stored before the manager is set up; every Scan replaces it with the one it is
// given.
bool Mp2VESParser::Initialize(TSParser::IParserInitParams* initParams, ParserFormatTranslator* translator) {
    m_pRep->m_pTranslator = translator;
    return m_pRep->m_GOPManager.Initialize(initParams, translator);
}

bool Mp2VESParser::ParseVideoElementaryStream(ParserInputBufferWrapper& input,
                                              ParserFormatTranslator* translator) {
    return ScanForMarkerCodes(input, translator);
}

bool Mp2VESParser::ScanForMarkerCodes(ParserInputBufferWrapper& input, ParserFormatTranslator* translator) {
    return m_pRep->Scan(input, translator);
}

bool Mp2VESParser::FinishStream(bool writeSequenceEnd) {
    return m_pRep->Finish(writeSequenceEnd);
}

void Mp2VESParser::SetPayloadTimecode(const ParserUtils::PayloadTimecode& timecode) {
    m_pRep->m_GOPManager.SetPayloadTimecode(timecode);
}

std::uint32_t Mp2VESParser::GetGOPsWrittenCount() {
    return static_cast<std::uint32_t>(m_pRep->m_GOPManager.GetGOPsWrittenCount());
}

void Mp2VESParser::SetStartTimecode(std::int32_t frameCount, std::uint16_t frameRate, bool dropFrame) {
    m_pRep->m_GOPManager.SetStartTimecode(frameCount, frameRate, dropFrame);
}

void Mp2VESParser::SetGOPFinishedCallback(ParserUtils::GOPFinishedCallback callback, void* context) {
    m_pRep->m_GOPManager.SetGOPFinishedCallback(callback, context);
}

void Mp2VESParser::SetPTSDTS(const ParserUtils::PTSDTS& ptsdts) {
    m_pRep->m_GOPManager.SetPTSDTS(ptsdts);
}

void Mp2VESParser::SetVideoFramePack(const ParserUtils::VAUXData& pack) {
    m_pRep->m_GOPManager.SetVideoFramePack(pack);
}

void Mp2VESParser::SetHasVideoAuxiliaryStream(bool hasVideoAuxiliaryStream) {
    m_pRep->m_GOPManager.SetHasVideoAuxiliaryStream(hasVideoAuxiliaryStream);
}

// The caller owns the returned parser. Null means a missing status or translator, a failed setup
// or, for the parser built here, a lack of memory.
VideoElementaryStreamParser* CreateVideoElementaryStreamParser(std::uint32_t streamType, ParserStatus* status,
                                                               ParserFormatTranslator* translator,
                                                               TSParser::IParserInitParams* initParams,
                                                               bool hasVideoAuxiliaryStream) {
    if (status == nullptr || translator == nullptr)
        return nullptr;
    if (streamType == kVideoElementaryStreamParser::StreamTypeAVC)
        return CreateAVCVideoElementaryStreamParser(status, initParams);
    try {
        auto parser = std::make_unique<Mp2VESParser>(status);
        if (!parser->Initialize(initParams, translator))
            return nullptr;
        parser->SetHasVideoAuxiliaryStream(hasVideoAuxiliaryStream);
        return parser.release();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
