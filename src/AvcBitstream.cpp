/*
 * Cuts an H.264 byte stream into NAL units and decodes the parts of them that describe a picture.
 * NALUnitScanner collects each unit from its start code into a NALUnitBuffer, across as many
 * inputs as it takes, and FillRBSP then strips the escape bytes. The AvcBitstream functions read
 * such stripped bytes through RbspBitReader, which fails instead of reading past the end. ParseSPS
 * has to come first, since the SequenceInfo it fills gives the field widths and presence flags
 * that ReadSliceHeader and ReadPictureTiming depend on.
 */
#include "AvcBitstream.h"

#include <algorithm>
#include <cstring>

#include "ParserInputBuffer.h"
#include "StartCodeSearch.h"

using namespace kAvcBitstream;

namespace {

// For these profiles the SPS carries chroma format, bit depths and scaling lists before the frame
// number length. A wrong answer here would shift every field read after that point.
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

// The list's values are not kept, but they must be decoded to find its end, since the number of
// coded deltas depends on them.
bool SkipScalingList(RbspBitReader& r, int size) {
    std::int64_t lastScale = 8;
    std::int64_t nextScale = 8;
    for (int j = 0; j < size; ++j) {
        // Once nextScale is 0 the rest of the list has no bits in the stream; a first delta of -8
        // gives 8 - 8 = 0 and ends it after one code.
        if (nextScale != 0) {
            std::int64_t delta_scale = 0;
            if (!r.ReadSE(delta_scale))
                return false;
            // The second + 256 keeps the result in 0 to 255 for negative sums: 8 - 10 = -2 becomes
            // 254.
            nextScale = ((lastScale + delta_scale) % 256 + 256) % 256;
        }
        lastScale = (nextScale == 0) ? lastScale : nextScale;
    }
    return true;
}

constexpr std::array<std::uint8_t, 16> kMDPMUuid = {0x17, 0xEE, 0x8C, 0x60, 0xF8, 0x4D, 0x11, 0xD9,
                                                    0x8C, 0xD6, 0x08, 0x00, 0x20, 0x0C, 0x9A, 0x66};
constexpr std::array<std::uint8_t, 4> kMDPMTag = {0x4D, 0x44, 0x50, 0x4D};
// One identifier byte and four data bytes.
constexpr std::uint32_t kMDPMEntrySize = 5;

} // namespace

// Most significant bit first. On failure neither the position nor value changes, so a caller may
// go on with a shorter read.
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

// Exp-Golomb code: n zeros, a one, then n more bits, giving 2^n - 1 + suffix. For 00101, n is 2
// and the suffix 1, so the value is 4. On failure the zeros already counted stay consumed.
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
    // The position is still on the one bit, so BitsLeft must cover it and the suffix, leadingZeros
    // + 1 bits together.
    if (leadingZeros >= BitsLeft())
        return false;
    ++m_ullPosition;
    // Such a code does not fit the 32-bit result. It is stepped over whole and read as 0, which
    // keeps the following fields aligned.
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
    // Odd codes are positive and even ones negative: 1, 2, 3, 4 become 1, -1, 2, -2. The sum is
    // formed in 64 bits so that the largest k cannot wrap.
    value =
        (k & 1) ? static_cast<std::int64_t>((std::uint64_t{k} + 1) / 2) : -static_cast<std::int64_t>(k / 2);
    return true;
}

// ---------------------------------------------------------------------------------------------------

NALUnitBuffer::NALUnitBuffer() : m_pRaw(new std::uint8_t[NALUnitCapacity]) {}

NALUnitBuffer::~NALUnitBuffer() = default;

// Resets the lengths and flags only; the raw bytes stay until they are overwritten, and
// m_pStartBuffer is set anew by Scan.
void NALUnitBuffer::Clear() {
    m_lRawLength = 0;
    m_lStartCodeLength = 0;
    m_lRBSPLength = 0;
    m_ucType = 0;
    m_bFull = false;
    m_bContinuation = false;
}

// 0 stands for a unit without a readable header: a continuation starts in the middle of a unit, so
// its first byte is payload. Types from HighTypes up are all returned as HighTypes.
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

// Starts after the one-byte NAL header, so the result begins with the first payload field. Output
// stops at RBSPFillLimit, and a longer unit is cut there without notice to the caller.
void NALUnitBuffer::FillRBSP() {
    std::int32_t zeros = 0;
    std::int32_t out = 0;
    for (std::int32_t i = m_lStartCodeLength + 1; i < m_lRawLength && out < RBSPFillLimit; ++i) {
        const std::uint8_t b = m_pRaw[i];
        // An encoder puts a 3 after two zeros so that the payload cannot imitate a start code: 00
        // 00 03 01 becomes 00 00 01. The zero count restarts, so in 00 00 03 00 00 03 both 3s are
        // dropped.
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

    // The in pointer and n are taken once and then moved along with the input by Consume and
    // KeepRest; skipping input by another way would leave them stale.
    Window(NALUnitScanner& s, ParserInputBuffer& i)
        : scanner(s), input(i), in(i.GetCurrentPointer()), n(std::max(i.BytesAvailable(), 0)) {}

    std::int32_t Size() const { return scanner.m_lCarryLength + n; }
    std::uint8_t At(std::int32_t i) const {
        const std::int32_t k = scanner.m_lCarryLength;
        return i < k ? scanner.m_Carry[static_cast<std::size_t>(i)] : in[i - k];
    }
    // Start of the input buffer in which byte i arrived. Carried bytes remember theirs, so this
    // can be the buffer of an earlier Scan call.
    const std::uint8_t* SourceOf(std::int32_t i) const {
        const std::int32_t k = scanner.m_lCarryLength;
        return i < k ? scanner.m_CarrySource[static_cast<std::size_t>(i)] : input.GetBufferStart();
    }

    // Where the first start code begins (a zero before 00 00 01 included), or -1.
    std::int32_t FindStartCode(std::int32_t& length) const {
        const std::int32_t k = scanner.m_lCarryLength;
        std::int32_t prefix = -1;
        // Finds a prefix that begins in the carry, even if it ends in the input. With 00 00
        // carried and 00 01 arriving, it matches at index 1, and the zero before it makes the
        // start code 4 bytes from index 0.
        for (std::int32_t s = 0; s < k && s + 2 < Size(); ++s) {
            if (At(s) == 0 && At(s + 1) == 0 && At(s + 2) == 1) {
                prefix = s;
                break;
            }
        }
        if (prefix < 0) {
            // Prefixes that begin in the carry are ruled out by now, so the input alone is
            // searched; adding k turns its index into a window index.
            const std::int32_t i = StartCodeSearch::FindPrefix(in, n);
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
        // A reference, so that Size, At and SourceOf see the shortened carry at once. The count
        // must not exceed Size(); a null destination drops the bytes.
        std::int32_t& k = scanner.m_lCarryLength;
        const std::int32_t fromCarry = std::min(count, k);
        if (to != nullptr && fromCarry > 0)
            std::memcpy(to, scanner.m_Carry.data(), static_cast<std::size_t>(fromCarry));
        if (fromCarry > 0) {
            // Both carry arrays move by the same amount, or bytes would be paired with the wrong
            // source buffer. The ranges can overlap, hence memmove.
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

// Has no bounds check: Scan must first consume all but ScannerCarry bytes of the window.
void NALUnitScanner::Keep(const std::uint8_t* bytes, std::int32_t n, const std::uint8_t* source) {
    for (std::int32_t i = 0; i < n; ++i) {
        m_Carry[static_cast<std::size_t>(m_lCarryLength)] = bytes[i];
        m_CarrySource[static_cast<std::size_t>(m_lCarryLength)] = source;
        ++m_lCarryLength;
    }
}

// True means that unit holds a finished or full unit and that input may remain, so the caller
// repeats the call until it returns false. While false, the same unit must be passed again, as it
// holds the part collected so far. After a full unit the caller has to Clear it, or there is no
// room to go on.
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
        // Has to be read before the start code is consumed, since SourceOf(0) would afterwards
        // name the source of the byte behind it.
        unit.m_pStartBuffer = w.SourceOf(0);
        w.Consume(length, unit.m_pRaw.get());
        unit.m_lRawLength = length;
        unit.m_lStartCodeLength = length;
        m_bUnitOpen = true;
        m_bContinuation = false;
    } else if (unit.m_lRawLength == 0 && m_bContinuation) {
        // The caller has cleared the full unit, so this one resumes in mid-payload and has no
        // start code or header.
        unit.m_bContinuation = true;
        unit.m_pStartBuffer = w.SourceOf(0);
    }

    std::int32_t length = 0;
    const std::int32_t next = w.FindStartCode(length);
    // Without a next start code the last ScannerCarry bytes are held back, because they may be the
    // front of one that the next input completes.
    std::int32_t end = next >= 0 ? next : std::max(w.Size() - ScannerCarry, 0);
    const std::int32_t room = NALUnitCapacity - unit.m_lRawLength;
    // Strictly greater, so at least one byte is left over and the continuation that follows is not
    // empty.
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
    // The start code found is not consumed; it stays in the window and opens the next unit on the
    // next call.
    if (next >= 0) {
        m_bUnitOpen = false;
        return true;
    }
    w.KeepRest();
    return false;
}

// For the end of the stream, when no further start code will close the open unit. The held back
// bytes now belong to the unit and are added as far as there is room. The scanner is reset
// whatever the result.
bool NALUnitScanner::Flush(NALUnitBuffer& unit) {
    bool complete = false;
    if (m_bUnitOpen) {
        const std::int32_t room = NALUnitCapacity - unit.m_lRawLength;
        const std::int32_t take = std::min(m_lCarryLength, room);
        std::memcpy(unit.m_pRaw.get() + unit.m_lRawLength, m_Carry.data(), static_cast<std::size_t>(take));
        unit.m_lRawLength += take;
        if (unit.m_lRawLength == 0 && m_bContinuation)
            unit.m_bContinuation = true;
        // A bare start code is not a unit, while a continuation has no start code and counts from
        // its first byte.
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

namespace AvcBitstream {

namespace {

// Everything up to the picture size; false when the read ends before it.
bool ReadPictureSize(RbspBitReader& r, SequenceInfo& sequence) {
    // Fields go into sequence as they are read, so a false return can leave it partly updated.
    std::uint32_t profile_idc = 0, constraint_flags = 0, level_idc = 0, seq_parameter_set_id = 0;
    if (!r.ReadBits(8, profile_idc) || !r.ReadBits(8, constraint_flags) || !r.ReadBits(8, level_idc) ||
        !r.ReadUE(seq_parameter_set_id))
        return false;
    std::uint32_t chroma_format_idc = 1;
    bool flag = false;
    std::uint32_t v = 0;
    std::int64_t s = 0;
    if (IsHighProfile(profile_idc)) {
        if (!r.ReadUE(chroma_format_idc) || chroma_format_idc > 3)
            return false;
        sequence.separate_colour_plane_flag = false;
        if (chroma_format_idc == 3) {
            if (!r.ReadFlag(flag))
                return false;
            sequence.separate_colour_plane_flag = flag;
        }
        bool seq_scaling_matrix_present_flag = false;
        if (!r.ReadUE(v) || !r.ReadUE(v) || !r.ReadFlag(flag) || !r.ReadFlag(seq_scaling_matrix_present_flag))
            return false;
        if (seq_scaling_matrix_present_flag) {
            // The first six lists have 16 entries and the rest 64; 4:4:4 video has four more of
            // the larger ones.
            const int lists = chroma_format_idc != 3 ? 8 : 12;
            for (int i = 0; i < lists; ++i) {
                bool present = false;
                if (!r.ReadFlag(present))
                    return false;
                if (present && !SkipScalingList(r, i < 6 ? 16 : 64))
                    return false;
            }
        }
    } else {
        sequence.separate_colour_plane_flag = false;
    }
    std::uint32_t log2_max_frame_num_minus4 = 0;
    // Larger values are not allowed by the standard; the limit keeps the frame_num that
    // ReadSliceHeader reads to 16 bits at most.
    if (!r.ReadUE(log2_max_frame_num_minus4) || log2_max_frame_num_minus4 > 12)
        return false;
    sequence.log2_max_frame_num_minus4 = log2_max_frame_num_minus4;
    std::uint32_t pic_order_cnt_type = 0;
    if (!r.ReadUE(pic_order_cnt_type))
        return false;
    sequence.pic_order_cnt_type = pic_order_cnt_type;
    if (pic_order_cnt_type == 0) {
        std::uint32_t log2_max_pic_order_cnt_lsb_minus4 = 0;
        if (!r.ReadUE(log2_max_pic_order_cnt_lsb_minus4) || log2_max_pic_order_cnt_lsb_minus4 > 12)
            return false;
        sequence.log2_max_pic_order_cnt_lsb_minus4 = log2_max_pic_order_cnt_lsb_minus4;
    } else if (pic_order_cnt_type == 1) {
        std::uint32_t num_ref_frames_in_pic_order_cnt_cycle = 0;
        // Nothing of this type is kept; the offsets are only read past to reach the picture size.
        if (!r.ReadFlag(flag) || !r.ReadSE(s) || !r.ReadSE(s) ||
            !r.ReadUE(num_ref_frames_in_pic_order_cnt_cycle) || num_ref_frames_in_pic_order_cnt_cycle > 255)
            return false;
        for (std::uint32_t i = 0; i < num_ref_frames_in_pic_order_cnt_cycle; ++i) {
            if (!r.ReadSE(s))
                return false;
        }
    }
    std::uint32_t pic_width_in_mbs_minus1 = 0, pic_height_in_map_units_minus1 = 0;
    bool frame_mbs_only_flag = false;
    if (!r.ReadUE(v) || !r.ReadFlag(flag) || !r.ReadUE(pic_width_in_mbs_minus1) ||
        !r.ReadUE(pic_height_in_map_units_minus1) || !r.ReadFlag(frame_mbs_only_flag))
        return false;
    sequence.frame_mbs_only_flag = frame_mbs_only_flag;
    if (!frame_mbs_only_flag && !r.ReadFlag(flag))
        return false;
    bool frame_cropping_flag = false;
    if (!r.ReadFlag(flag) || !r.ReadFlag(frame_cropping_flag))
        return false;
    std::array<std::uint32_t, 4> crop{}; // left, right, top, bottom
    if (frame_cropping_flag) {
        for (std::uint32_t& offset : crop) {
            if (!r.ReadUE(offset))
                return false;
        }
    }
    // Without frame_mbs_only_flag a map unit covers two macroblock rows of the frame, so both the
    // height and the vertical crop step double.
    const std::int64_t fieldFactor = frame_mbs_only_flag ? 1 : 2;
    const std::uint32_t chromaArrayType = sequence.separate_colour_plane_flag ? 0 : chroma_format_idc;
    std::int64_t cropUnitX = 1;
    std::int64_t cropUnitY = fieldFactor;
    if (chromaArrayType != 0) {
        const std::int64_t subWidthC = chromaArrayType == 3 ? 1 : 2;
        const std::int64_t subHeightC = chromaArrayType == 1 ? 2 : 1;
        cropUnitX = subWidthC;
        cropUnitY = subHeightC * fieldFactor;
    }
    // Cropping is counted in chroma steps. In interlaced 4:2:0, 120 macroblocks give width 1920;
    // 34 map units give 16 * 2 * 34 = 1088 lines, and a bottom crop of 2 in steps of 4 leaves
    // 1080.
    sequence.width = 16 * (std::int64_t{pic_width_in_mbs_minus1} + 1) -
                     cropUnitX * (std::int64_t{crop[0]} + std::int64_t{crop[1]});
    sequence.height = 16 * fieldFactor * (std::int64_t{pic_height_in_map_units_minus1} + 1) -
                      cropUnitY * (std::int64_t{crop[2]} + std::int64_t{crop[3]});
    return true;
}

// Keeps only the two delay lengths, which ReadPictureTiming needs to skip the delays. If both NAL
// and VCL parameters are present, the second call overwrites the lengths of the first.
bool ParseHRD(RbspBitReader& r, SequenceInfo& sequence) {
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
    sequence.cpb_removal_delay_length_minus1 = cpb_removal_delay_length_minus1;
    if (!r.ReadBits(5, dpb_output_delay_length_minus1))
        return false;
    sequence.dpb_output_delay_length_minus1 = dpb_output_delay_length_minus1;
    return r.SkipBits(5);
}

// Reads in order up to pic_struct_present_flag and leaves the rest unread. Fields set before a
// failure stay set.
bool ParseVUI(RbspBitReader& r, SequenceInfo& sequence) {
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
        // The clock ticks twice per frame, hence the half: a time_scale of 50 with 1 unit per tick
        // is 25 frames per second. A zero divisor gives 0, the same as no timing information.
        sequence.frameRate = num_units_in_tick == 0 ? 0 : double(time_scale) / num_units_in_tick * 0.5;
    } else {
        sequence.frameRate = 0;
    }
    bool nal_hrd_parameters_present_flag = false, vcl_hrd_parameters_present_flag = false;
    if (!r.ReadFlag(nal_hrd_parameters_present_flag))
        return false;
    sequence.CpbDpbDelaysPresentFlag = nal_hrd_parameters_present_flag;
    if (nal_hrd_parameters_present_flag && !ParseHRD(r, sequence))
        return false;
    if (!r.ReadFlag(vcl_hrd_parameters_present_flag))
        return false;
    sequence.CpbDpbDelaysPresentFlag = sequence.CpbDpbDelaysPresentFlag || vcl_hrd_parameters_present_flag;
    if (vcl_hrd_parameters_present_flag && !ParseHRD(r, sequence))
        return false;
    // low_delay_hrd_flag is in the stream only if at least one HRD was; it has to be read past to
    // reach the next flag.
    if (sequence.CpbDpbDelaysPresentFlag && !r.ReadFlag(flag))
        return false;
    if (!r.ReadFlag(flag))
        return false;
    sequence.pic_struct_present_flag = flag;
    return true;
}

} // namespace

// Expects the bytes after the NAL header. The sequence is not reset here: without VUI, its frame
// rate and timing flags keep the values they came in with.
bool ParseSPS(const std::uint8_t* rbsp, std::size_t size, SequenceInfo& sequence) {
    RbspBitReader r(rbsp, size);
    if (!ReadPictureSize(r, sequence))
        return false;
    bool vui_parameters_present_flag = false;
    // ParseVUI's result is ignored on purpose of the return value: true promises the picture size
    // only, which is known by now.
    if (r.ReadFlag(vui_parameters_present_flag) && vui_parameters_present_flag)
        ParseVUI(r, sequence);
    return true;
}

// The idr argument and the sequence must belong to this slice, as they decide which fields are
// present and how wide they are. Reading stops after pic_order_cnt_lsb.
SliceHeader ReadSliceHeader(const std::uint8_t* rbsp, std::size_t size, bool idr,
                            const SequenceInfo& sequence) {
    RbspBitReader r(rbsp, size);
    // A failed read gives 0, so in a header cut short a 0 can be a coded value or a missing one.
    auto ue = [&r]() {
        std::uint32_t v = 0;
        return r.ReadUE(v) ? v : 0;
    };
    auto u = [&r](std::uint32_t n) {
        std::uint32_t v = 0;
        return r.ReadBits(n, v) ? v : 0;
    };
    SliceHeader h;
    h.first_mb_in_slice = ue();
    h.slice_type = ue();
    // Values 5 to 9 mean the same types as 0 to 4, with all slices of the picture alike: 7 becomes
    // 2.
    if (h.slice_type > 4)
        h.slice_type -= 5;
    h.pic_parameter_set_id = ue();
    if (sequence.separate_colour_plane_flag)
        h.colour_plane_id = u(2);
    h.frame_num = u(sequence.log2_max_frame_num_minus4 + 4);
    if (!sequence.frame_mbs_only_flag) {
        h.field_pic_flag = u(1) != 0;
        if (h.field_pic_flag)
            h.bottom_field_flag = u(1) != 0;
    }
    if (idr)
        h.idr_pic_id = ue();
    if (sequence.pic_order_cnt_type == 0)
        h.pic_order_cnt_lsb = u(sequence.log2_max_pic_order_cnt_lsb_minus4 + 4);
    return h;
}

// Works on the caller's bytes, and the payload pointers handed out by Next lead into them, so they
// must outlive both. With the trailing zeros gone, Next can recognise the closing 0x80 as the very
// last byte.
SEIMessageReader::SEIMessageReader(const std::uint8_t* rbsp, std::size_t size)
    : m_pRBSP(rbsp), m_ulSize(static_cast<std::uint32_t>(size)) {
    // Zero bytes after the trailing bits belong to no message.
    while (m_ulSize > 0 && m_pRBSP[m_ulSize - 1] == 0)
        --m_ulSize;
}

bool SEIMessageReader::Next(SEIMessage& message) {
    const std::uint8_t* rbsp = m_pRBSP;
    const std::uint32_t size = m_ulSize;
    std::uint32_t& pos = m_ulPosition;
    // sei_message()s go on while more than the trailing bits is left.
    if (pos >= size || (rbsp[pos] == 0x80 && pos + 1 == size))
        return false;
    std::uint32_t payloadType = 0;
    std::uint32_t payloadSize = 0;
    // Type and size share one coding: each FF adds 255 and the first other byte ends the value, so
    // FF FF 05 is 515.
    for (std::uint32_t* value : {&payloadType, &payloadSize}) {
        while (pos < size && rbsp[pos] == 0xFF) {
            *value += 0xFF;
            ++pos;
        }
        if (pos >= size)
            return false;
        *value += rbsp[pos++];
    }
    // A payload that claims more than is left ends the reading for good, since no later message
    // could be located. The subtraction cannot wrap, as pos does not pass size.
    if (payloadSize > size - pos) {
        pos = size;
        return false;
    }
    message.payloadType = payloadType;
    message.payload = rbsp + pos;
    message.payloadSize = payloadSize;
    pos += payloadSize;
    return true;
}

// Returns whatever was read before the data ended or a field was absent, so pic_struct can be set
// without a clock timestamp. Only the first timestamp of the picture is read.
PictureTiming ReadPictureTiming(const std::uint8_t* payload, std::uint32_t size,
                                const SequenceInfo& sequence) {
    PictureTiming timing;
    RbspBitReader r(payload, size);
    // The delays come first and are skipped by their lengths, each coded minus one: two values of
    // 23 make 48 bits.
    if (sequence.CpbDpbDelaysPresentFlag &&
        !r.SkipBits(std::uint64_t{sequence.cpb_removal_delay_length_minus1} + 1 +
                    sequence.dpb_output_delay_length_minus1 + 1))
        return timing;
    if (!sequence.pic_struct_present_flag)
        return timing;
    std::uint32_t pic_struct = 0;
    if (!r.ReadBits(4, pic_struct))
        return timing;
    timing.pic_struct = pic_struct;
    bool clock_timestamp_flag = false;
    if (!r.ReadFlag(clock_timestamp_flag) || !clock_timestamp_flag)
        return timing;
    ClockTimestamp t;
    std::uint32_t ct_type = 0;
    bool nuit_field_based_flag = false, full_timestamp_flag = false, discontinuity_flag = false,
         cnt_dropped_flag = false;
    if (!r.ReadBits(2, ct_type) || !r.ReadFlag(nuit_field_based_flag) || !r.ReadBits(5, t.counting_type) ||
        !r.ReadFlag(full_timestamp_flag) || !r.ReadFlag(discontinuity_flag) ||
        !r.ReadFlag(cnt_dropped_flag) || !r.ReadBits(8, t.n_frames))
        return timing;
    if (full_timestamp_flag) {
        if (!r.ReadBits(6, t.seconds_value) || !r.ReadBits(6, t.minutes_value) ||
            !r.ReadBits(5, t.hours_value))
            return timing;
    } else {
        // In the short form each unit is present only if the smaller one is. A timestamp lacking
        // any of the three is not returned, as it would be no complete time.
        bool seconds_flag = false, minutes_flag = false, hours_flag = false;
        if (!r.ReadFlag(seconds_flag) || !seconds_flag || !r.ReadBits(6, t.seconds_value))
            return timing;
        if (!r.ReadFlag(minutes_flag) || !minutes_flag || !r.ReadBits(6, t.minutes_value))
            return timing;
        if (!r.ReadFlag(hours_flag) || !hours_flag || !r.ReadBits(5, t.hours_value))
            return timing;
    }
    timing.clockTimestamp = t;
    return timing;
}

// Needs at least 21 bytes: 16 of UUID, 4 of tag and the entry count. Null is returned if the
// identification differs or no timecode entry is found.
std::optional<ParserUtils::BcdTimecode> ReadMDPMTimecode(const std::uint8_t* payload, std::uint32_t size) {
    constexpr std::uint32_t header = kMDPMUuid.size() + kMDPMTag.size();
    if (size < header + 1 || !std::equal(kMDPMUuid.begin(), kMDPMUuid.end(), payload) ||
        !std::equal(kMDPMTag.begin(), kMDPMTag.end(), payload + kMDPMUuid.size()))
        return std::nullopt;
    const std::uint32_t count = payload[header];
    std::uint32_t pos = header + 1;
    // The count is not relied on alone: the loop also ends when fewer than 5 bytes are left. As
    // pos advances only past a whole entry, size - pos cannot wrap.
    for (std::uint32_t i = 0; i < count && size - pos >= kMDPMEntrySize; ++i, pos += kMDPMEntrySize) {
        const std::uint8_t* e = payload + pos;
        if (e[0] == MDPMTimecode)
            return ParserUtils::DecodeBcdTimecode(e[1], e[2], e[3], e[4]);
    }
    return std::nullopt;
}

} // namespace AvcBitstream
