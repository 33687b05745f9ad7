/*
 * Builds an MPEG-2 video elementary stream in memory and feeds streams to a video parser in
 * pieces. The setters only change fields that Seq() and Picture() read later, so a setting affects
 * what is written after it, not what m_Writer already holds. Headers begin through StartCode(),
 * which also notes their offset for Offsets(), and end on a byte boundary so that the next start
 * code is aligned. PieceFeeder does not depend on the builder: it takes plain bytes, cuts them up
 * and counts the pieces that failed.
 */
#include "support/Mpeg2Es.h"

#include <algorithm>
#include <stdexcept>

#include "ParserInputBufferWrapper.h"
#include "VideoElementaryStreamParser.h"

namespace tsptest {

namespace {
constexpr std::size_t kStartCodeLength = 4;
constexpr std::size_t kMaxSliceBytes = 2000;
// Slice start codes end at 0xAF; higher values mean other things, such as user data at 0xB2, so
// Slices() has to wrap here.
constexpr std::uint8_t kLastSliceCode = 0xAF;
} // namespace

Mpeg2Es& Mpeg2Es::Format(std::uint16_t horizontalSize, std::uint16_t verticalSize,
                         std::uint8_t frameRateCode) {
    m_usHorizontalSize = horizontalSize;
    m_usVerticalSize = verticalSize;
    m_ucFrameRateCode = frameRateCode;
    return *this;
}

Mpeg2Es& Mpeg2Es::Progressive(bool progressiveSequence) {
    m_bProgressive = progressiveSequence;
    return *this;
}

Mpeg2Es& Mpeg2Es::PictureBytes(std::size_t bytes) {
    m_PictureBytes = bytes;
    return *this;
}

Mpeg2Es& Mpeg2Es::Structure(int pictureStructure) {
    m_iStructure = pictureStructure;
    return *this;
}

Mpeg2Es& Mpeg2Es::TopFieldFirst(bool topFieldFirst) {
    m_bTopFieldFirst = topFieldFirst;
    return *this;
}

Mpeg2Es& Mpeg2Es::RepeatFirstField(bool repeatFirstField) {
    m_bRepeatFirstField = repeatFirstField;
    return *this;
}

Mpeg2Es& Mpeg2Es::StartCode(std::uint8_t value) {
    // Taken before the bytes go out, so the offset points at the first 00 of the prefix and not at
    // the code value.
    m_StartCodes.emplace_back(value, m_Writer.Size());
    m_Writer.BE24(0x000001).U8(value);
    return *this;
}

Mpeg2Es& Mpeg2Es::SequenceHeader(std::uint16_t horizontalSize, std::uint16_t verticalSize,
                                 std::uint8_t frameRateCode) {
    StartCode(kMpeg2Es::SequenceHeaderCode);
    m_Writer.Bits(12, horizontalSize).Bits(12, verticalSize);
    m_Writer.Bits(4, 3).Bits(4, frameRateCode); // aspect_ratio_information 16:9
    // The bit rate counts in units of 400 bit/s: 25000000 / 400 = 62500, which fits 18 bits, so
    // the mask leaves it unchanged. The true bit is the marker.
    m_Writer.Bits(18, 25000000 / 400 & 0x3FFFF).Bit(true).Bits(10, 112);
    m_Writer.Bit(false).Bit(false).Bit(false); // constrained_parameters_flag, no quantiser matrices
    m_Writer.AlignWithZeros();
    return *this;
}

Mpeg2Es& Mpeg2Es::SequenceExtension(bool progressiveSequence) {
    StartCode(kMpeg2Es::ExtensionStartCode);
    m_Writer.Bits(4, kMpeg2Es::SequenceExtensionId).Bits(8, 0x46);      // Main profile, High-1440 level
    m_Writer.Bit(progressiveSequence).Bits(2, 1).Bits(2, 0).Bits(2, 0); // 4:2:0, size extensions
    m_Writer.Bits(12, 0).Bit(true).Bits(8, 0).Bit(false).Bits(2, 0).Bits(5, 0);
    m_Writer.AlignWithZeros();
    return *this;
}

Mpeg2Es& Mpeg2Es::Seq() {
    return SequenceHeader(m_usHorizontalSize, m_usVerticalSize, m_ucFrameRateCode)
        .SequenceExtension(m_bProgressive);
}

Mpeg2Es& Mpeg2Es::Gop(const GopHeader& header) {
    StartCode(kMpeg2Es::GroupStartCode);
    m_Writer.Bit(header.dropFrame)
        .Bits(5, static_cast<std::uint64_t>(header.hours))
        .Bits(6, static_cast<std::uint64_t>(header.minutes));
    m_Writer.Bit(true)
        .Bits(6, static_cast<std::uint64_t>(header.seconds))
        .Bits(6, static_cast<std::uint64_t>(header.pictures));
    m_Writer.Bit(header.closedGop).Bit(header.brokenLink).AlignWithZeros();
    return *this;
}

Mpeg2Es& Mpeg2Es::PictureHeader(std::uint16_t temporalReference, PictureType type) {
    StartCode(kMpeg2Es::PictureStartCode);
    m_Writer.Bits(10, temporalReference).Bits(3, static_cast<std::uint64_t>(type)).Bits(16, 0xFFFF);
    if (type == PictureType::P || type == PictureType::B)
        m_Writer.Bit(false).Bits(3, 7); // full_pel_forward_vector, forward_f_code
    if (type == PictureType::B)
        m_Writer.Bit(false).Bits(3, 7);
    m_Writer.Bit(false).AlignWithZeros(); // extra_bit_picture
    return *this;
}

Mpeg2Es& Mpeg2Es::PictureCodingExtension(int pictureStructure, bool topFieldFirst, bool repeatFirstField,
                                         bool progressiveFrame) {
    StartCode(kMpeg2Es::ExtensionStartCode);
    m_Writer.Bits(4, kMpeg2Es::PictureCodingExtensionId).Bits(16, 0xFFFF); // f_codes
    m_Writer.Bits(2, 0).Bits(2, static_cast<std::uint64_t>(pictureStructure));
    m_Writer.Bit(topFieldFirst).Bit(pictureStructure == kMpeg2Es::FramePicture).Bit(false);
    m_Writer.Bit(false).Bit(false).Bit(false).Bit(repeatFirstField).Bit(true); // chroma_420_type
    m_Writer.Bit(progressiveFrame).Bit(false).AlignWithZeros();
    return *this;
}

Mpeg2Es& Mpeg2Es::Extension(std::uint8_t identifier, std::size_t length) {
    StartCode(kMpeg2Es::ExtensionStartCode);
    // The identifier byte counts towards length, so 0 leaves a bare start code. The filler stays
    // within 0x50 to 0x8F and cannot form a start code.
    if (length == 0)
        return *this;
    m_Writer.U8(static_cast<std::uint32_t>(identifier) << 4 | 0x05);
    for (std::size_t i = 1; i < length; ++i)
        m_Writer.U8(0x50 + static_cast<std::uint32_t>(i % 0x40));
    return *this;
}

Mpeg2Es& Mpeg2Es::UserData(std::size_t length) {
    StartCode(kMpeg2Es::UserDataStartCode);
    for (std::size_t i = 0; i < length; ++i)
        m_Writer.U8(0x20 + static_cast<std::uint32_t>(i % 0x5F));
    return *this;
}

Mpeg2Es& Mpeg2Es::Slices(std::size_t bytes) {
    std::uint8_t row = 1;
    while (bytes > 0) {
        // 4500 bytes become slices of 2000, 2000 and 500. A remainder of 1 to 3 bytes has no room
        // for a start code: 2003 writes one full slice and then throws.
        const std::size_t slice = std::min(bytes, kMaxSliceBytes);
        if (slice < kStartCodeLength)
            throw std::invalid_argument("Mpeg2Es::Slices: a slice needs its 4-byte start code");
        StartCode(row);
        row = row == kLastSliceCode ? 1 : static_cast<std::uint8_t>(row + 1);
        // The byte before the fill is the row code, which is never zero, so a first zero is
        // allowed. A zero in last place would run into the 00 00 01 of the next start code and
        // blur where that begins.
        std::uint8_t previous = 0xFF;
        for (std::size_t i = kStartCodeLength; i < slice; ++i) {
            // The state outlives the call, so successive pictures differ, yet a fresh object
            // repeats the same bytes.
            m_ulFill = m_ulFill * 1103515245u + 12345u;
            auto b = static_cast<std::uint8_t>(m_ulFill >> 24);
            // Single zero bytes, as coded slices have them, but never two in a row and never last.
            if (b == 0 && (previous == 0 || i + 1 == slice))
                b = 0x5A;
            m_Writer.U8(b);
            previous = b;
        }
        bytes -= slice;
    }
    return *this;
}

Mpeg2Es& Mpeg2Es::Picture(std::uint16_t temporalReference, PictureType type) {
    PictureHeader(temporalReference, type);
    PictureCodingExtension(m_iStructure, m_bTopFieldFirst, m_bRepeatFirstField, m_bProgressive);
    return Slices(m_PictureBytes);
}

Mpeg2Es& Mpeg2Es::SequenceEnd() {
    return StartCode(kMpeg2Es::SequenceEndCode);
}

Mpeg2Es& Mpeg2Es::Bytes(const std::vector<std::uint8_t>& bytes) {
    m_Writer.Bytes(bytes);
    return *this;
}

std::vector<std::size_t> Mpeg2Es::Offsets(std::uint8_t startCodeValue) const {
    std::vector<std::size_t> offsets;
    // Start codes passed in through Bytes() are not found, as only StartCode() records them.
    for (const auto& code : m_StartCodes) {
        if (code.first == startCodeValue)
            offsets.push_back(code.second);
    }
    return offsets;
}

int PieceFeeder::FeedPiece(const std::uint8_t* bytes, std::size_t size) {
    ParserInputBufferWrapper input;
    if (!input.Initialize(bytes, static_cast<std::int32_t>(size), m_pStatus))
        throw std::logic_error("PieceFeeder: the input refused a piece");
    // A call that returns true has to use up bytes, or the loop would not end. A false result
    // leaves the rest of the piece unread and counts as one failure.
    while (input.BytesAvailable() != 0) {
        if (!m_Parser.ParseVideoElementaryStream(input, m_pTranslator))
            return 1;
    }
    return 0;
}

int PieceFeeder::Feed(const std::vector<std::uint8_t>& bytes, const std::vector<std::size_t>& sizes) {
    int failed = 0;
    std::size_t at = 0;
    for (std::size_t size : sizes) {
        // For 300 bytes, {100, 500} gives 100 and 200, while {100} gives 100 and then 184 and 16
        // from the loop below.
        size = std::min(size, bytes.size() - at);
        failed += FeedPiece(bytes.data() + at, size);
        at += size;
    }
    while (at < bytes.size()) {
        const std::size_t size = std::min(kMpeg2Es::PayloadSize, bytes.size() - at);
        failed += FeedPiece(bytes.data() + at, size);
        at += size;
    }
    return failed;
}

int PieceFeeder::FeedBy(const std::vector<std::uint8_t>& bytes, std::size_t pieceSize) {
    int failed = 0;
    // pieceSize must not be 0, or the offset would never advance. 400 bytes by 184 go out as 184,
    // 184 and 32.
    for (std::size_t at = 0; at < bytes.size(); at += pieceSize)
        failed += FeedPiece(bytes.data() + at, std::min(pieceSize, bytes.size() - at));
    return failed;
}

} // namespace tsptest
