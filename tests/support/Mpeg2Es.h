#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ByteWriter.h"

class ParserFormatTranslator;
class ParserStatus;
class VideoElementaryStreamParser;

namespace tsptest {

namespace kMpeg2Es {
constexpr std::uint8_t PictureStartCode = 0x00;
constexpr std::uint8_t UserDataStartCode = 0xB2;
constexpr std::uint8_t SequenceHeaderCode = 0xB3;
constexpr std::uint8_t ExtensionStartCode = 0xB5;
constexpr std::uint8_t SequenceEndCode = 0xB7;
constexpr std::uint8_t GroupStartCode = 0xB8;

constexpr std::uint8_t SequenceExtensionId = 1;
constexpr std::uint8_t SequenceDisplayExtensionId = 2;
constexpr std::uint8_t QuantMatrixExtensionId = 3;
constexpr std::uint8_t PictureCodingExtensionId = 8;

constexpr int TopField = 1;
constexpr int BottomField = 2;
constexpr int FramePicture = 3;

// What a transport packet's payload holds at most.
constexpr std::size_t PayloadSize = 184;
} // namespace kMpeg2Es

// picture_coding_type; D pictures exist in MPEG-1 only, which an HDV stream never holds.
enum class PictureType : std::uint8_t { I = 1, P = 2, B = 3, D = 4 };

// A group of pictures header: its time code, and its flags by name, e.g.
// GopHeader(1, 0, 0, 0).DropFrame().Closed(first).
struct GopHeader {
    GopHeader(int hours_, int minutes_, int seconds_, int pictures_)
        : hours(hours_), minutes(minutes_), seconds(seconds_), pictures(pictures_) {}
    GopHeader& DropFrame(bool on = true) {
        dropFrame = on;
        return *this;
    }
    GopHeader& Closed(bool on = true) {
        closedGop = on;
        return *this;
    }
    GopHeader& BrokenLink(bool on = true) {
        brokenLink = on;
        return *this;
    }

    int hours, minutes, seconds, pictures;
    bool dropFrame = false;
    bool closedGop = false;
    bool brokenLink = false;
};

// An MPEG-2 video elementary stream, header by header, with the field values the scanner reads;
// all other fields hold fixed legal values. Pictures are a picture header, a picture coding
// extension and slices, e.g. Mpeg2Es().Seq().Gop({1, 0, 0, 0}).I(0).B(1).
class Mpeg2Es {
public:
    // The sequence that Seq() writes; 1440x1080 at frame_rate_code 4 (29.97), interlaced.
    Mpeg2Es& Format(std::uint16_t horizontalSize, std::uint16_t verticalSize, std::uint8_t frameRateCode);
    Mpeg2Es& Progressive(bool progressiveSequence);
    // Slice bytes per picture that I(), P() and B() write.
    Mpeg2Es& PictureBytes(std::size_t bytes);
    // Picture coding extension fields of the pictures I(), P() and B() write.
    Mpeg2Es& Structure(int pictureStructure);
    Mpeg2Es& TopFieldFirst(bool topFieldFirst);
    Mpeg2Es& RepeatFirstField(bool repeatFirstField);

    Mpeg2Es& SequenceHeader(std::uint16_t horizontalSize, std::uint16_t verticalSize,
                            std::uint8_t frameRateCode);
    Mpeg2Es& SequenceExtension(bool progressiveSequence);
    // Sequence header and sequence extension of the format set.
    Mpeg2Es& Seq();
    Mpeg2Es& Gop(const GopHeader& header);
    Mpeg2Es& PictureHeader(std::uint16_t temporalReference, PictureType type);
    // Any other extension: its identifier nibble, then length bytes in all.
    Mpeg2Es& Extension(std::uint8_t identifier, std::size_t length);
    Mpeg2Es& UserData(std::size_t length);
    // Slices of up to 2000 bytes each, bytes in all, start codes included; no 00 00 inside.
    Mpeg2Es& Slices(std::size_t bytes);
    Mpeg2Es& Picture(std::uint16_t temporalReference, PictureType type);
    Mpeg2Es& I(std::uint16_t temporalReference) { return Picture(temporalReference, PictureType::I); }
    Mpeg2Es& P(std::uint16_t temporalReference) { return Picture(temporalReference, PictureType::P); }
    Mpeg2Es& B(std::uint16_t temporalReference) { return Picture(temporalReference, PictureType::B); }
    Mpeg2Es& SequenceEnd();
    Mpeg2Es& Bytes(const std::vector<std::uint8_t>& bytes);

    // Offsets of the start codes of one value, in stream order.
    std::vector<std::size_t> Offsets(std::uint8_t startCodeValue) const;
    std::size_t Size() const { return m_Writer.Size(); }
    const std::vector<std::uint8_t>& Data() const { return m_Writer.Data(); }

private:
    Mpeg2Es& StartCode(std::uint8_t value);
    // Written by Picture() from the fields Structure(), TopFieldFirst() and RepeatFirstField() set.
    Mpeg2Es& PictureCodingExtension(int pictureStructure, bool topFieldFirst, bool repeatFirstField,
                                    bool progressiveFrame);

    ByteWriter m_Writer;
    std::vector<std::pair<std::uint8_t, std::size_t>> m_StartCodes;
    std::uint16_t m_usHorizontalSize = 1440;
    std::uint16_t m_usVerticalSize = 1080;
    std::uint8_t m_ucFrameRateCode = 4;
    bool m_bProgressive = false;
    std::size_t m_PictureBytes = 600;
    int m_iStructure = kMpeg2Es::FramePicture;
    bool m_bTopFieldFirst = true;
    bool m_bRepeatFirstField = false;
    std::uint32_t m_ulFill = 0x2545F491;
};

// Hands a stream to a video parser the way the parse loop does: the input is attached to one piece
// at a time and slot 1 is called while the piece has bytes left; a false result ends that piece.
class PieceFeeder {
public:
    PieceFeeder(VideoElementaryStreamParser& parser, ParserFormatTranslator* translator, ParserStatus* status)
        : m_Parser(parser), m_pTranslator(translator), m_pStatus(status) {}

    // Pieces of the given sizes first, then pieces of 184 bytes. Returns the pieces that failed.
    int Feed(const std::vector<std::uint8_t>& bytes, const std::vector<std::size_t>& sizes = {});
    // Pieces of one size.
    int FeedBy(const std::vector<std::uint8_t>& bytes, std::size_t pieceSize);

private:
    int FeedPiece(const std::uint8_t* bytes, std::size_t size);

    VideoElementaryStreamParser& m_Parser;
    ParserFormatTranslator* m_pTranslator;
    ParserStatus* m_pStatus;
};

} // namespace tsptest
