/*
 * Cuts video and audio elementary streams, held whole in memory, into pictures and audio frames
 * recorded as byte offsets and sizes, not copies. The MPEG-2 and H.264 scans step from one 00 00
 * 01 prefix to the next and keep one current picture, which is stored once the start of the
 * following one, or the end of the stream, fixes its size. The audio scan takes its kind and
 * sample rate from the first frame, then hops from header to header by computed frame size. Each
 * scan resets *out first, and a refusal can leave it partly filled.
 */
#include "ElementaryStreams.h"

#include <array>

#include "Fail.h"

namespace hdvmux {

namespace {

namespace kStartCode {
constexpr std::uint8_t Picture = 0x00;
constexpr std::uint8_t LastSlice = 0xAF;
constexpr std::uint8_t SequenceHeader = 0xB3;
constexpr std::uint8_t Extension = 0xB5;
constexpr std::uint8_t SequenceEnd = 0xB7;
constexpr std::uint8_t Gop = 0xB8;
} // namespace kStartCode

constexpr std::uint8_t kSequenceExtensionId = 1;
constexpr std::uint8_t kPictureCodingExtensionId = 8;
constexpr std::uint8_t kFramePicture = 3;

// Position of the next 00 00 01 at or after from, or size.
std::size_t NextStartCode(const std::vector<std::uint8_t>& es, std::size_t from) {
    // Comparing i + 2 with the size, rather than i with size() - 2, avoids an unsigned wrap on a
    // stream under two bytes. Callers read a result equal to the size as no start code.
    for (std::size_t i = from; i + 2 < es.size(); ++i) {
        if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1)
            return i;
    }
    return es.size();
}

} // namespace

// Codes 1 to 8 index the table directly, so 4 gives 30000/1001. Code 0 and codes from 9 up return
// false before either output is written.
bool FrameRate(std::uint8_t frameRateCode, std::uint32_t* numerator, std::uint32_t* denominator) {
    static constexpr std::array<std::array<std::uint32_t, 2>, 9> kRates = {
        {{0, 0}, {24000, 1001}, {24, 1}, {25, 1}, {30000, 1001}, {30, 1}, {50, 1}, {60000, 1001}, {60, 1}}};
    if (frameRateCode == 0 || frameRateCode >= kRates.size())
        return false;
    *numerator = kRates[frameRateCode][0];
    *denominator = kRates[frameRateCode][1];
    return true;
}

bool ScanMpeg2Video(const std::vector<std::uint8_t>& es, VideoStream* out, std::string* error) {
    *out = VideoStream();
    std::size_t at = NextStartCode(es, 0);
    // Twelve bytes are the four of the start code and the eight of the header read below; testing
    // the size before es[3] keeps that access in range.
    if (at != 0 || es.size() < 12 || es[3] != kStartCode::SequenceHeader)
        return Fail(error, "video: the stream does not begin with a sequence header");

    CodedPicture current;
    bool open = false;       // current has begun
    bool hasPicture = false; // current has its picture header
    bool ended = false;
    for (; at < es.size(); at = NextStartCode(es, at + 3)) {
        if (ended)
            return Fail(error, "video: data after the sequence end code");
        // A prefix with no code byte after it ends the scan; its bytes go to the last picture.
        if (at + 3 >= es.size())
            break;
        const std::uint8_t code = es[at + 3];
        const std::size_t body = at + 4;
        const std::size_t left = es.size() - body;
        const bool header =
            code == kStartCode::SequenceHeader || code == kStartCode::Gop || code == kStartCode::Picture;
        // Slices and extensions stay with the picture in front of them, so a picture ends where
        // the next header of these three kinds begins. With a sequence header at 0, a picture
        // header at 40 and the next picture header at 5000, the first picture has offset 0 and
        // size 5000.
        if (header && hasPicture) {
            current.size = at - current.offset;
            out->pictures.push_back(current);
            current = CodedPicture();
            open = hasPicture = false;
        }
        // Whichever header comes first sets the offset; a GOP or picture header after it joins the
        // same picture.
        if (header && !open) {
            current.offset = at;
            open = true;
        }
        if (code == kStartCode::SequenceHeader) {
            if (left < 8)
                return Fail(error, "video: sequence header cut short");
            // Both sizes are 12 bits and share the middle byte: 5A 04 38 gives 0x5A0 = 1440 across
            // and 0x438 = 1080 down.
            const std::uint16_t h = static_cast<std::uint16_t>((es[body] << 4) | (es[body + 1] >> 4));
            const std::uint16_t v = static_cast<std::uint16_t>(((es[body + 1] & 0x0F) << 8) | es[body + 2]);
            // Zero width stands for no size stored yet. Repeated sequence headers must agree in
            // size, while their aspect ratio and frame rate code are not compared.
            if (out->horizontalSize == 0) {
                out->horizontalSize = h;
                out->verticalSize = v;
                out->aspectRatio = static_cast<std::uint8_t>(es[body + 3] >> 4);
                out->frameRateCode = static_cast<std::uint8_t>(es[body + 3] & 0x0F);
            } else if (h != out->horizontalSize || v != out->verticalSize) {
                return Fail(error, "video: the picture size changes inside the stream");
            }
            current.sequenceHeader = true;
        } else if (code == kStartCode::Gop) {
            if (left < 4)
                return Fail(error, "video: GOP header cut short");
            // The fields are 1, 5, 6, 6 and 6 bits with a marker bit between minutes and seconds,
            // which the 0x07 mask skips. Bytes 04 28 62 00 read as 01:02:03:04 without drop frame.
            GopTimecode& tc = current.gopTimecode;
            tc.dropFrame = (es[body] & 0x80) != 0;
            tc.hours = (es[body] >> 2) & 0x1F;
            tc.minutes = ((es[body] & 0x03) << 4) | (es[body + 1] >> 4);
            tc.seconds = ((es[body + 1] & 0x07) << 3) | (es[body + 2] >> 5);
            tc.pictures = ((es[body + 2] & 0x1F) << 1) | (es[body + 3] >> 7);
            current.gopHeader = true;
        } else if (code == kStartCode::Picture) {
            if (left < 2)
                return Fail(error, "video: picture header cut short");
            // Ten bits of temporal reference, then three of coding type: bytes 00 50 give
            // reference 1 and type 2, a P picture.
            current.temporalReference = static_cast<std::uint16_t>((es[body] << 2) | (es[body + 1] >> 6));
            current.codingType = static_cast<std::uint8_t>((es[body + 1] >> 3) & 0x07);
            if (current.codingType < kCodingType::I || current.codingType > kCodingType::B)
                return Fail(error, "video: picture of an unknown coding type");
            hasPicture = true;
        } else if (code == kStartCode::Extension) {
            if (left < 3)
                return Fail(error, "video: extension cut short");
            // The top four bits name the extension. For a sequence extension the progressive flag
            // follows eight profile and level bits, which puts it at bit 3 of the second byte.
            const std::uint8_t id = static_cast<std::uint8_t>(es[body] >> 4);
            if (id == kSequenceExtensionId)
                out->progressiveSequence = ((es[body + 1] >> 3) & 1) != 0;
            // The picture structure is the low two bits of the third byte; values 1 and 2 are
            // single fields, 3 a whole frame.
            if (id == kPictureCodingExtensionId && (es[body + 2] & 0x03) != kFramePicture)
                return Fail(error, "video: field pictures are not supported");
        } else if (code == kStartCode::SequenceEnd) {
            // The end code still counts toward the last picture, whose size runs to the end of the
            // stream. Another start code after it is refused at the top of the loop.
            ended = true;
        } else if (code <= kStartCode::LastSlice && !hasPicture) {
            // Picture code 00 is handled above, so this is a slice, 01 to AF. Codes that match no
            // branch, such as user data, pass and stay in the current picture.
            return Fail(error, "video: slice before a picture header");
        }
    }
    // Also refuses a stream whose last sequence or GOP header is followed by no picture, since
    // closing a picture clears the flag.
    if (!hasPicture)
        return Fail(error, "video: the stream ends without a picture");
    current.size = es.size() - current.offset;
    out->pictures.push_back(current);
    if (!out->pictures.front().gopHeader)
        return Fail(error, "video: the first picture has no GOP header");
    std::uint32_t num = 0, den = 0;
    // The fraction is discarded; the call only checks that the code is not reserved.
    if (!FrameRate(out->frameRateCode, &num, &den))
        return Fail(error, "video: reserved frame_rate_code");
    return true;
}

namespace {

namespace kNalType {
constexpr std::uint8_t NonIdrSlice = 1;
constexpr std::uint8_t IdrSlice = 5;
constexpr std::uint8_t AccessUnitDelimiter = 9;
} // namespace kNalType

// Reads ue(v) from an RBSP that has no emulation prevention bytes in its first bits.
class ExpGolomb {
public:
    ExpGolomb(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    // Counts n zero bits up to the first 1, then reads n more bits as rest; the value is 2^n - 1 +
    // rest. For 00101, n is 2 and rest is 1, giving 4.
    bool Ue(std::uint32_t* value) {
        int zeros = 0;
        while (true) {
            int bit = 0;
            if (!Bit(&bit))
                return false;
            if (bit)
                break;
            // Keeps the shift of 1u below 32 bits, where it would be undefined.
            if (++zeros > 31)
                return false;
        }
        std::uint32_t rest = 0;
        for (int i = 0; i < zeros; ++i) {
            int bit = 0;
            if (!Bit(&bit))
                return false;
            rest = (rest << 1) | static_cast<std::uint32_t>(bit);
        }
        *value = (1u << zeros) - 1 + rest;
        return true;
    }

private:
    // Takes bits from the top of each byte down and fails at the end of the data instead of
    // reading past it.
    bool Bit(int* bit) {
        if (m_pos / 8 >= m_size)
            return false;
        *bit = (m_data[m_pos / 8] >> (7 - m_pos % 8)) & 1;
        ++m_pos;
        return true;
    }
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
};

} // namespace

// The first start code decides. An H.264 NAL header has its top bit clear, while the sequence
// header B3 that opens an MPEG-2 stream has it set. Without a complete start code the answer is
// false.
bool LooksLikeH264(const std::vector<std::uint8_t>& es) {
    const std::size_t at = NextStartCode(es, 0);
    return at + 3 < es.size() && es[at + 3] != kStartCode::SequenceHeader && (es[at + 3] & 0x80) == 0;
}

bool ScanH264Video(const std::vector<std::uint8_t>& es, VideoStream* out, std::string* error) {
    *out = VideoStream();
    out->h264 = true;
    bool open = false;
    CodedPicture current;
    for (std::size_t at = NextStartCode(es, 0); at + 3 < es.size(); at = NextStartCode(es, at + 3)) {
        const std::uint8_t type = es[at + 3] & 0x1F;
        // A four-byte start code belongs to the NAL unit after it.
        const std::size_t begin = at > 0 && es[at - 1] == 0 ? at - 1 : at;
        if (type == kNalType::AccessUnitDelimiter) {
            if (open) {
                current.size = begin - current.offset;
                out->pictures.push_back(current);
            }
            current = CodedPicture();
            current.offset = begin;
            current.codingType = kCodingType::P;
            open = true;
            continue;
        }
        // Parameter sets ahead of the first delimiter are refused too, as there is no unit to own
        // them.
        if (!open)
            return Fail(error, "video: H.264 without access unit delimiters is not supported");
        if (type == kNalType::IdrSlice || type == kNalType::NonIdrSlice) {
            // The slice header follows the one-byte NAL header and begins with the first
            // macroblock address and the slice type.
            ExpGolomb bits(&es[at + 4], es.size() - at - 4);
            std::uint32_t firstMb = 0, sliceType = 0;
            if (!bits.Ue(&firstMb) || !bits.Ue(&sliceType))
                return Fail(error, "video: slice header cut short");
            // Slice types 5 to 9 repeat 0 to 4, so both 1 and 6 are B.
            if (sliceType % 5 == 1)
                return Fail(error, "video: H.264 B slices are not supported");
            if (type == kNalType::IdrSlice) {
                current.codingType = kCodingType::I;
                current.gopHeader = true;
            }
        }
    }
    if (!open)
        return Fail(error, "video: H.264 without access unit delimiters is not supported");
    current.size = es.size() - current.offset;
    out->pictures.push_back(current);
    if (!out->pictures.front().gopHeader)
        return Fail(error, "video: the first access unit is not an IDR picture");
    // Numbers pictures from the latest IDR: with IDR units at 0 and 15, picture 17 gets reference
    // 2. The first picture is known to be IDR here, so the count has a start.
    std::size_t gopFirst = 0;
    for (std::size_t i = 0; i < out->pictures.size(); ++i) {
        if (out->pictures[i].gopHeader)
            gopFirst = i;
        out->pictures[i].temporalReference = static_cast<std::uint16_t>(i - gopFirst);
    }
    return true;
}

namespace {

// MPEG-1 Layer II bit rates in kbit/s by bitrate_index; 0 is free format, 15 forbidden.
constexpr std::array<std::uint32_t, 15> kLayer2Kbps = {0,   32,  48,  56,  64,  80,  96, 112,
                                                       128, 160, 192, 224, 256, 320, 384};
constexpr std::array<std::uint32_t, 3> kMpeg1Rates = {44100, 48000, 32000};

// AC-3 bit rates in kbit/s by frmsizecod / 2.
constexpr std::array<std::uint32_t, 19> kAc3Kbps = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                                                    192, 224, 256, 320, 384, 448, 512, 576, 640};
constexpr std::array<std::uint32_t, 3> kAc3Rates = {48000, 44100, 32000};

// Size in bytes of the MPEG-1 Layer II frame at p, 0 if p holds no such header.
std::size_t Mpeg1FrameSize(const std::uint8_t* p, std::uint32_t* sampleRate) {
    // Requires the 12 sync bits, the MPEG-1 ID bit and layer bits 10, which mean Layer II. FF FD
    // passes.
    if (p[0] != 0xFF || (p[1] & 0xF8) != 0xF8 || ((p[1] >> 1) & 0x03) != 2)
        return 0;
    const std::uint32_t bitrateIndex = p[2] >> 4;
    const std::uint32_t rateIndex = (p[2] >> 2) & 0x03;
    if (bitrateIndex == 0 || bitrateIndex >= kLayer2Kbps.size() || rateIndex >= kMpeg1Rates.size())
        return 0;
    *sampleRate = kMpeg1Rates[rateIndex];
    // 1152 samples are 144 bytes per bit/s over the sample rate, hence 144000 for kbit/s. 384
    // kbit/s at 48000 gives 1152 bytes; at 44100 the division leaves 1253, and the padding bit
    // adds one.
    return 144000u * kLayer2Kbps[bitrateIndex] / *sampleRate + ((p[2] >> 1) & 0x01);
}

// Reads up to p[4], so the caller must supply at least five bytes.
std::size_t Ac3FrameSize(const std::uint8_t* p, std::uint32_t* sampleRate) {
    if (p[0] != 0x0B || p[1] != 0x77)
        return 0;
    const std::uint32_t fscod = p[4] >> 6;
    const std::uint32_t frmsizecod = p[4] & 0x3F;
    if (fscod >= kAc3Rates.size() || frmsizecod / 2 >= kAc3Kbps.size())
        return 0;
    *sampleRate = kAc3Rates[fscod];
    const std::uint32_t kbps = kAc3Kbps[frmsizecod / 2];
    // A frame of 1536 samples lasts 32 ms at 48 kHz and 48 ms at 32 kHz, exactly 2 and 3 words of
    // 16 bits per kbit/s. At 44.1 kHz the quotient is rounded down and an odd frmsizecod adds a
    // word: 32 kbit/s gives 69 or 70.
    std::uint32_t words = 0;
    if (fscod == 0)
        words = 2 * kbps;
    else if (fscod == 2)
        words = 3 * kbps;
    else
        words = kbps * 1000u * 1536u / 44100u / 16u + (frmsizecod & 1);
    return 2 * std::size_t{words};
}

} // namespace

bool ScanAudio(const std::vector<std::uint8_t>& es, AudioStream* out, std::string* error) {
    *out = AudioStream();
    if (es.size() < 5)
        return Fail(error, "audio: the stream is too short");
    std::uint32_t rate = 0;
    if (Mpeg1FrameSize(es.data(), &rate) != 0) {
        out->kind = AudioKind::Mpeg1;
        out->samplesPerFrame = 1152;
    } else if (Ac3FrameSize(es.data(), &rate) != 0) {
        out->kind = AudioKind::Ac3;
        out->samplesPerFrame = 1536;
    } else {
        return Fail(error, "audio: neither MPEG-1 Layer II nor AC-3 at the start");
    }
    out->sampleRate = rate;
    std::size_t at = 0;
    while (at < es.size()) {
        // Five bytes are what the AC-3 header check reads, so a shorter tail is refused before any
        // parsing.
        if (es.size() - at < 5)
            return Fail(error, "audio: bytes after the last whole frame");
        std::uint32_t frameRate = 0;
        const std::size_t size = out->kind == AudioKind::Mpeg1 ? Mpeg1FrameSize(&es[at], &frameRate)
                                                               : Ac3FrameSize(&es[at], &frameRate);
        // A valid header of another sample rate also ends up here, since one rate applies to the
        // whole stream. Refusing size 0 also keeps the loop moving.
        if (size == 0 || frameRate != out->sampleRate)
            return Fail(error, "audio: lost frame sync at byte " + std::to_string(at));
        if (size > es.size() - at)
            return Fail(error, "audio: the last frame is cut short");
        out->frames.push_back(AudioFrame{at, size});
        at += size;
    }
    return true;
}

} // namespace hdvmux
