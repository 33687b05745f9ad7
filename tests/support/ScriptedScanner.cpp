/*
 * Drives a GOP manager with hand-made MPEG-2 headers and records what comes back. Seq(), Gop() and
 * Picture() build bytes, pass them on through Write(), which also keeps a copy per sequence, and
 * make the matching manager calls around them. Seq() leaves its sizes, position and a flag behind;
 * the next Picture() reports the format, marks its index entries with them and clears the flag.
 * Finish() comes last and closes the indices and the output. GOPRangeRecorder sits on the other
 * side and stores the ranges the manager's callback delivers.
 */
#include "ScriptedScanner.h"

#include <ostream>

#include "ByteWriter.h"
#include "ParserOutputGOPManager.h"

namespace tsptest {

namespace {

constexpr std::uint8_t SequenceHeaderCode = 0xB3;
constexpr std::uint8_t ExtensionCode = 0xB5;
constexpr std::uint8_t GroupCode = 0xB8;
constexpr std::uint8_t PictureCode = 0x00;
constexpr std::uint8_t FirstSliceCode = 0x01;
constexpr std::uint8_t SequenceExtensionId = 1;
constexpr std::uint8_t PictureCodingExtensionId = 8;
constexpr std::uint8_t SequenceEndCode = 0xB7;

// Returned by value so that callers can append the header's fields to the same writer.
ByteWriter StartCode(std::uint8_t value) {
    ByteWriter w;
    w.Bytes({0x00, 0x00, 0x01, value});
    return w;
}

// Byte 2 of a field index entry: random access, sequence header before the picture, picture type.
std::uint8_t EntryFlags(PictureType type, bool sequenceHeader) {
    std::uint8_t flags = type == PictureType::P ? 0x20 : type == PictureType::B ? 0x30 : 0x00;
    if (sequenceHeader)
        flags |= 0x40;
    if (sequenceHeader && type == PictureType::I)
        flags |= 0x80;
    return flags;
}

} // namespace

void GOPRangeRecorder::Install(ParserOutputGOPManager& manager) {
    // Receive() is static and gets the recorder back through the context pointer, so the recorder
    // must stay alive and in place while the manager can still call it.
    manager.SetGOPFinishedCallback(&GOPRangeRecorder::Receive, this);
}

bool GOPRangeRecorder::Receive(ParserUtils::GOPPTSRange* range, void* context) {
    auto* self = static_cast<GOPRangeRecorder*>(context);
    Range r{};
    range->GetRange(r.start, r.end);
    r.waitForAudio = range->GetWaitForAudio();
    r.holdsVideo = range->GetHoldsVideo();
    // Stored before the answer is given, so ranges answered with false are recorded too.
    self->m_Ranges.push_back(r);
    return self->m_bAnswer;
}

bool operator==(const GOPRangeRecorder::Range& a, const GOPRangeRecorder::Range& b) {
    return a.start == b.start && a.end == b.end && a.waitForAudio == b.waitForAudio &&
           a.holdsVideo == b.holdsVideo;
}

void PrintTo(const GOPRangeRecorder::Range& range, std::ostream* os) {
    *os << "{" << range.start << " to " << range.end << (range.waitForAudio ? ", wait" : "")
        << (range.holdsVideo ? "" : ", no video") << "}";
}

ScriptedScanner::ScriptedScanner(ParserOutputGOPManager& manager) : m_Manager(manager) {}

void ScriptedScanner::Write(const std::vector<std::uint8_t>& bytes) {
    m_Manager.WriteBytesInto(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    // Bytes written before the first Seq() reach the manager but belong to no group, so no copy is
    // kept.
    if (!m_GOPBytes.empty())
        m_GOPBytes.back().insert(m_GOPBytes.back().end(), bytes.begin(), bytes.end());
}

void ScriptedScanner::WriteEntry(const std::vector<std::uint8_t>& entry, bool sequenceHeader) {
    std::int32_t byteCount = 0;
    m_EntryResults.push_back(m_Manager.WriteFrameIndexBytes(
        entry.data(), static_cast<std::int32_t>(entry.size()), byteCount, sequenceHeader));
}

ScriptedScanner& ScriptedScanner::Seq(std::uint16_t horizontalSize, std::uint16_t verticalSize,
                                      std::uint8_t frameRateCode) {
    m_BoundaryResults.push_back(m_Manager.FoundSequenceStartCode());
    // Read after the boundary call and before any header byte is written, so it is where the
    // sequence header starts. The new groups are also opened before Write(), which puts the header
    // into its own group.
    m_ullSequenceHeaderPosition = static_cast<std::uint64_t>(m_Manager.BytesWritten());
    m_GOPBytes.emplace_back();
    m_GOPEntries.emplace_back();
    m_usHorizontalSize = horizontalSize;
    m_usVerticalSize = verticalSize;
    m_ucFrameRateCode = frameRateCode;
    m_bSequenceHeaderSeen = true;

    ByteWriter w = StartCode(SequenceHeaderCode);
    // aspect_ratio_information 3 (16:9), bit_rate_value, marker, vbv_buffer_size_value, flags.
    w.Bits(12, horizontalSize).Bits(12, verticalSize).Bits(4, 3).Bits(4, frameRateCode);
    // These fields bring the header to 64 bits, so the writer is byte-aligned when the extension's
    // start code follows.
    w.Bits(18, 62500).Bits(1, 1).Bits(10, 488).Bits(1, 0).Bits(1, 0).Bits(1, 0);
    w.Bytes(StartCode(ExtensionCode).Data());
    // Main profile at high-1440 level, progressive_sequence 0, 4:2:0, no extensions of the sizes.
    w.Bits(4, SequenceExtensionId).Bits(8, 0x46).Bits(1, 0).Bits(2, 1).Bits(2, 0).Bits(2, 0);
    w.Bits(12, 0).Bits(1, 1).Bits(8, 0).Bits(1, 0).Bits(2, 0).Bits(5, 0);
    Write(w.Take());
    return *this;
}

ScriptedScanner& ScriptedScanner::Gop(const GopHeader& header) {
    // Both the bit fields and SetGOPTimecode() draw on this one object, so the stream and the
    // manager get the same time code. The broken link flag goes into the bytes only.
    const ParserUtils::PayloadTimecode timecode(
        0, static_cast<std::int16_t>(header.hours), static_cast<std::int16_t>(header.minutes),
        static_cast<std::int16_t>(header.seconds), static_cast<std::int16_t>(header.pictures), 0,
        header.dropFrame);
    ByteWriter w = StartCode(GroupCode);
    w.Bits(1, timecode.GetDropFrame() ? 1 : 0)
        .Bits(5, static_cast<std::uint64_t>(timecode.GetHours()))
        .Bits(6, static_cast<std::uint64_t>(timecode.GetMinutes()))
        .Bits(1, 1)
        .Bits(6, static_cast<std::uint64_t>(timecode.GetSeconds()))
        .Bits(6, static_cast<std::uint64_t>(timecode.GetFrames()))
        .Bits(1, header.closedGop ? 1 : 0)
        .Bits(1, header.brokenLink ? 1 : 0)
        .Bits(5, 0);
    Write(w.Take());
    m_Manager.SetGOPTimecode(timecode);
    m_Manager.SetClosedGOP(header.closedGop);
    return *this;
}

ScriptedScanner& ScriptedScanner::RepeatFirstField(bool repeat) {
    m_bRepeatFirstField = repeat;
    return *this;
}

ScriptedScanner& ScriptedScanner::HoldEntries(bool hold) {
    // Turning this off does not write the entries already waiting; they stay queued until
    // Release(), and later pictures' entries would overtake them.
    m_bHoldEntries = hold;
    return *this;
}

ScriptedScanner& ScriptedScanner::Release() {
    for (const HeldEntry& held : m_HeldEntries)
        WriteEntry(held.bytes, held.sequenceHeader);
    m_HeldEntries.clear();
    return *this;
}

ScriptedScanner& ScriptedScanner::Picture(std::uint16_t temporalReference, PictureType type,
                                          std::optional<std::uint64_t> pts, std::int32_t bytes) {
    // Stamps are set ahead of the picture header, so the manager has them by the time
    // AddPictureHeaderInfo() announces the picture.
    if (pts) {
        ParserUtils::PTSDTS stamps;
        stamps.SetPTS(*pts);
        stamps.SetDTS(*pts);
        m_Manager.SetPTSDTS(stamps);
    }
    const std::uint64_t picturePosition = static_cast<std::uint64_t>(m_Manager.BytesWritten());

    ByteWriter header = StartCode(PictureCode);
    header.Bits(10, temporalReference).Bits(3, static_cast<std::uint64_t>(type)).Bits(16, 0xFFFF).Bits(3, 0);
    Write(header.Take());
    m_Manager.AddPictureHeaderInfo(temporalReference, static_cast<std::int32_t>(type));

    ByteWriter extension = StartCode(ExtensionCode);
    // f_codes, intra_dc_precision, frame picture, top_field_first, five flags, repeat_first_field,
    // chroma_420_type, progressive_frame, composite_display_flag.
    extension.Bits(4, PictureCodingExtensionId).Bits(16, 0xFFFF).Bits(2, 0).Bits(2, 3).Bits(1, 1);
    extension.Bits(5, 0).Bits(1, m_bRepeatFirstField ? 1 : 0).Bits(1, 1).Bits(1, 0).Bits(1, 0).Bits(6, 0);
    Write(extension.Take());
    if (m_bSequenceHeaderSeen)
        m_Manager.SetSequenceFormat(m_usHorizontalSize, m_usVerticalSize, m_ucFrameRateCode,
                                    m_bRepeatFirstField ? 1 : 0);

    if (type == PictureType::I)
        m_cKeyFrameOffset = 0;
    else
        m_cKeyFrameOffset = static_cast<std::int8_t>(m_cKeyFrameOffset - 2);
    const bool sequenceHeader = m_bSequenceHeaderSeen;
    ByteWriter entry;
    // An entry is 16 bytes: three single bytes, five zeros and a 64-bit little-endian position.
    // After Seq() that position is the sequence header's, otherwise the picture's own start code.
    // Both fields get identical bytes.
    entry.U8(0).U8(static_cast<std::uint8_t>(m_cKeyFrameOffset)).U8(EntryFlags(type, sequenceHeader));
    entry.Fill(0, 5).LE64(sequenceHeader ? m_ullSequenceHeaderPosition : picturePosition);
    const std::vector<std::uint8_t> bytesOfEntry = entry.Take();
    for (int field = 0; field < 2; ++field) {
        if (m_bHoldEntries)
            m_HeldEntries.push_back({bytesOfEntry, sequenceHeader});
        else
            WriteEntry(bytesOfEntry, sequenceHeader);
        if (!m_GOPEntries.empty())
            m_GOPEntries.back().insert(m_GOPEntries.back().end(), bytesOfEntry.begin(), bytesOfEntry.end());
    }
    m_bSequenceHeaderSeen = false;

    ByteWriter slice = StartCode(FirstSliceCode);
    // The 4 is for the slice start code not yet written. The picture header takes 8 bytes and the
    // extension 9, so written is 21 and a request for 600 adds 579 fill bytes. At 21 or less only
    // the start code goes out.
    const std::int64_t written = static_cast<std::int64_t>(m_Manager.BytesWritten() - picturePosition) + 4;
    if (bytes > written)
        slice.Fill(0x5A, static_cast<std::size_t>(bytes - written));
    Write(slice.Take());
    return *this;
}

bool ScriptedScanner::Finish(bool writeSequenceEnd) {
    // Entries still held are not written here, so Release() has to come before Finish().
    if (!m_Manager.SetupForFinishStream(writeSequenceEnd))
        return false;
    if (writeSequenceEnd) {
        // Goes straight to the manager and not through Write(), so the end code does not appear in
        // GOPBytes().
        m_Manager.WriteStartCode(SequenceEndCode, 2);
        m_Manager.CloseFrameIndexGOP();
    }
    ByteWriter entry;
    // The position is read after the end code, so the closing entry points at the end of the
    // stream. It has to be written before the indices are finished and the output is flushed.
    entry.U8(0).U8(0).U8(0x80).Fill(0, 5).LE64(static_cast<std::uint64_t>(m_Manager.BytesWritten()));
    m_FinalEntry = entry.Take();
    WriteEntry(m_FinalEntry, false);
    m_Manager.FinishFrameIndices();
    return m_Manager.FlushGOPToOutput(false);
}

} // namespace tsptest
