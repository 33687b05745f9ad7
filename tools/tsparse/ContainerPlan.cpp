/*
 * Plans what a container has to hold: it reads size, aspect, rate and field order from MPEG-2 or
 * AVC headers, and turns GOP rows and frame index entries into pictures with file ranges and
 * times. PlanContainer drives this, reading each video unit through the caller's reader. The
 * sequence facts have to come before the durations, because a progressive sequence or the layout
 * of AVC picture timing changes how a duration is read. Temporal offsets then give the display
 * order, from which the times are summed in half frames. PlanAudioPes and LpcmFormatOf serve
 * pass-through audio from its own index.
 */
#include "ContainerPlan.h"

#include <algorithm>
#include <numeric>
#include <utility>

namespace tsparse {

namespace {

constexpr std::uint8_t kPictureStartCode = 0x00;
constexpr std::uint8_t kSequenceHeaderCode = 0xB3;
constexpr std::uint8_t kExtensionStartCode = 0xB5;
constexpr std::uint8_t kFirstSliceCode = 0x01;
constexpr std::uint8_t kLastSliceCode = 0xAF;
constexpr int kSequenceExtensionId = 1;
constexpr int kPictureCodingExtensionId = 8;
// A sequence header with both quantiser matrices, its extensions and a GOP header come well within.
constexpr std::size_t kSequenceSearch = 4096;

// The first start code at or after from, or size: where its 00 00 01 begins.
std::size_t NextStartCode(const std::uint8_t* b, std::size_t size, std::size_t from) {
    // Stops when fewer than four bytes remain, so a position it finds has its code byte at i + 3
    // within the buffer. A start code cut off before that byte counts as not found.
    for (std::size_t i = from; i + 3 < size; ++i)
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1)
            return i;
    return size;
}

bool IsSlice(std::uint8_t code) {
    return code >= kFirstSliceCode && code <= kLastSliceCode;
}

constexpr int kAvcNalSlice = 1;
constexpr int kAvcNalIdrSlice = 5;
constexpr int kAvcNalSps = 7;
constexpr int kAvcNalPps = 8;
// Enough of a sequence parameter set, unescaped, for the fields up to the VUI's timing.
constexpr std::size_t kAvcHeaderBytes = 512;

int AvcNalType(std::uint8_t header) {
    return header & 0x1F;
}

bool HoldsPicture(VideoCodec codec, const std::uint8_t* b, std::size_t size) {
    // Stepping on by 3 resumes at the code byte, past the 00 00 01 just seen, so the same start
    // code is not found again.
    for (std::size_t i = NextStartCode(b, size, 0); i + 3 < size; i = NextStartCode(b, size, i + 3)) {
        const std::uint8_t code = b[i + 3];
        if (codec == VideoCodec::Mpeg2
                ? code == kPictureStartCode
                : AvcNalType(code) == kAvcNalSlice || AvcNalType(code) == kAvcNalIdrSlice)
            return true;
    }
    return false;
}

// An RBSP bit reader: past the end every bit reads as 0 and failed() says so.
class RbspBits {
public:
    // Keeps at most 512 unescaped bytes, so a read beyond them sets the failure flag even where
    // the NAL unit goes on.
    RbspBits(const std::uint8_t* nal, std::size_t size) {
        // Without the emulation prevention bytes, 00 00 03 read as 00 00.
        int zeros = 0;
        for (std::size_t i = 0; i < size && m_Bytes.size() < kAvcHeaderBytes; ++i) {
            // The bytes 00 00 03 01 are stored as 00 00 01. The zero count starts again after the
            // dropped byte, since zeros before it do not count towards the next escape.
            if (zeros >= 2 && nal[i] == 3) {
                zeros = 0;
                continue;
            }
            zeros = nal[i] == 0 ? zeros + 1 : 0;
            m_Bytes.push_back(nal[i]);
        }
    }
    // Reads n bits, the most significant first. Up to 32 bits the value is complete; a longer read
    // serves only to skip, as its upper bits are shifted out.
    std::uint32_t U(int n) {
        std::uint32_t v = 0;
        for (int k = 0; k < n; ++k) {
            const std::size_t byte = m_Bit / 8;
            int bit = 0;
            if (byte < m_Bytes.size())
                bit = (m_Bytes[byte] >> (7 - m_Bit % 8)) & 1;
            else
                m_bFailed = true;
            ++m_Bit;
            v = (v << 1) | static_cast<std::uint32_t>(bit);
        }
        return v;
    }
    // Reads an unsigned Exp-Golomb code: the zeros before the first 1 bit say how many bits follow
    // it. For 00101 there are two zeros, so the value is 3 + 1 = 4.
    std::uint32_t Ue() {
        int zeros = 0;
        while (U(1) == 0 && !m_bFailed)
            if (++zeros > 31) {
                // 32 zeros would need a shift by the full width of the type, which is undefined,
                // so such a code counts as damage.
                m_bFailed = true;
                return 0;
            }
        return zeros == 0 ? 0 : (1u << zeros) - 1 + U(zeros);
    }
    // A field the standard bounds: beyond max the parameter set is damaged, and 0 is read on.
    std::uint32_t UeAtMost(std::uint32_t max) {
        const std::uint32_t v = Ue();
        if (v <= max)
            return v;
        m_bFailed = true;
        return 0;
    }
    // Signed codes alternate around zero: the unsigned values 1, 2, 3 and 4 stand for 1, -1, 2 and
    // -2.
    std::int32_t Se() {
        const std::uint32_t k = Ue();
        return (k & 1) ? static_cast<std::int32_t>((k + 1) / 2) : -static_cast<std::int32_t>(k / 2);
    }
    bool Failed() const { return m_bFailed; }

private:
    std::vector<std::uint8_t> m_Bytes;
    std::size_t m_Bit = 0;
    bool m_bFailed = false;
};

// The list's length in bits is not stored, so its deltas have to be followed to find the end. A
// next value of 0 ends them early, and the remaining elements take no bits.
void SkipScalingList(RbspBits& r, int size) {
    int last = 8, next = 8;
    for (int j = 0; j < size && next != 0; ++j) {
        // delta_scale lies in -128..127; a damaged one must not overflow.
        const std::int64_t sum = std::int64_t{last} + r.Se() + 256;
        // With last at 8, a delta of -8 sums to 256 and gives 0, which ends the list. Adding 256
        // and taking the remainder again keeps a negative sum within 0..255.
        next = static_cast<int>((sum % 256 + 256) % 256);
        last = next == 0 ? last : next;
    }
}

// The MPEG-2 frame_rate_code of an AVC stream's rate, which the containers' tables use for both.
int FrameRateCodeOf(std::uint32_t timeScale, std::uint32_t unitsInTick) {
    // The position in the table is the code itself; the loop skips entry 0. Comparing products in
    // 64 bits avoids rounding: time_scale 60000 with 1001 units gives 60000 × 1001 on both sides
    // at 30000/1001, which is code 4. A rate not in the table gives 0.
    static const std::pair<std::uint32_t, std::uint32_t> kRates[] = {
        {0, 1}, {24000, 1001}, {24, 1}, {25, 1}, {30000, 1001}, {30, 1}, {50, 1}, {60000, 1001}, {60, 1}};
    // Frames a second: time_scale / (2 × num_units_in_tick).
    for (int code = 1; code < 9; ++code)
        if (static_cast<std::uint64_t>(timeScale) * kRates[code].second ==
            static_cast<std::uint64_t>(kRates[code].first) * 2 * unitsInTick)
            return code;
    return 0;
}

// What ReadAvcFacts still needs after the parameter set is read: the length of frame_num and the
// presence of the colour plane and field bits decide where the fields of a slice header lie.
struct AvcSps {
    bool found = false;
    bool frameMbsOnly = true;
    bool separateColourPlane = false;
    int log2MaxFrameNum = 4;
};

// Reads what the facts take from a sequence parameter set (the bytes after its NAL header).
AvcSps ReadAvcSps(const std::uint8_t* rbsp, std::size_t size, SequenceFacts* f) {
    static const int kSar[17][2] = {{0, 0},   {1, 1},    {12, 11}, {10, 11}, {16, 11}, {40, 33},
                                    {24, 11}, {20, 11},  {32, 11}, {80, 33}, {18, 11}, {15, 11},
                                    {64, 33}, {160, 99}, {4, 3},   {3, 2},   {2, 1}};
    // The fields are read strictly in coded order, even those nobody uses, because many have a
    // variable length and one read too many or too few would shift all that follow. Damage is not
    // checked at each step: the reader's failure flag is judged at the end.
    AvcSps sps;
    RbspBits r(rbsp, size);
    const std::uint32_t profile_idc = r.U(8);
    r.U(16); // constraint flags, level_idc
    r.Ue();  // seq_parameter_set_id
    std::uint32_t chroma_format_idc = 1;
    // Only these profiles carry the chroma format, bit depths and scaling lists here; for the
    // others the chroma format stays 1, which is 4:2:0.
    if (profile_idc == 100 || profile_idc == 110 || profile_idc == 122 || profile_idc == 244 ||
        profile_idc == 44 || profile_idc == 83 || profile_idc == 86 || profile_idc == 118 ||
        profile_idc == 128 || profile_idc == 138 || profile_idc == 139 || profile_idc == 134 ||
        profile_idc == 135) {
        chroma_format_idc = r.UeAtMost(3);
        if (chroma_format_idc == 3)
            sps.separateColourPlane = r.U(1) != 0;
        r.Ue(); // bit_depth_luma_minus8
        r.Ue(); // bit_depth_chroma_minus8
        r.U(1); // qpprime_y_zero_transform_bypass_flag
        // The first six lists have 16 elements and the later ones 64; there are two of the latter,
        // or six with chroma_format_idc 3.
        if (r.U(1) != 0)
            for (int i = 0; i < (chroma_format_idc != 3 ? 8 : 12); ++i)
                if (r.U(1) != 0)
                    SkipScalingList(r, i < 6 ? 16 : 64);
    }
    sps.log2MaxFrameNum = static_cast<int>(r.UeAtMost(12)) + 4;
    const std::uint32_t pic_order_cnt_type = r.UeAtMost(2);
    if (pic_order_cnt_type == 0) {
        r.Ue();
    } else if (pic_order_cnt_type == 1) {
        r.U(1);
        r.Se();
        r.Se();
        const std::uint32_t cycle = r.UeAtMost(255);
        for (std::uint32_t i = 0; i < cycle && !r.Failed(); ++i)
            r.Se();
    }
    r.Ue(); // max_num_ref_frames
    r.U(1); // gaps_in_frame_num_value_allowed_flag
    const std::uint32_t pic_width_in_mbs_minus1 = r.Ue();
    const std::uint32_t pic_height_in_map_units_minus1 = r.Ue();
    sps.frameMbsOnly = r.U(1) != 0;
    if (!sps.frameMbsOnly)
        r.U(1); // mb_adaptive_frame_field_flag
    r.U(1);     // direct_8x8_inference_flag
    // Left, right, top and bottom, in units that depend on the chroma format and on field coding.
    std::uint32_t crop[4] = {0, 0, 0, 0};
    if (r.U(1) != 0)
        for (std::uint32_t& c : crop)
            c = r.Ue();
    // For 4:2:0 video that may be coded as fields, a vertical crop unit is 2 × 2 = 4 lines. So 34
    // map units make 16 × 2 × 34 = 1088 lines, and a bottom crop of 2 takes off 8, which leaves
    // 1080.
    const int chromaArrayType = sps.separateColourPlane ? 0 : static_cast<int>(chroma_format_idc);
    const int subWidth = chromaArrayType == 1 || chromaArrayType == 2 ? 2 : 1;
    const int subHeight = chromaArrayType == 1 ? 2 : 1;
    const int frameMbs = sps.frameMbsOnly ? 1 : 2;
    const int cropX = chromaArrayType == 0 ? 1 : subWidth;
    const int cropY = (chromaArrayType == 0 ? 1 : subHeight) * frameMbs;
    f->width = static_cast<int>(16 * (pic_width_in_mbs_minus1 + 1) - cropX * (crop[0] + crop[1]));
    f->height =
        static_cast<int>(16 * frameMbs * (pic_height_in_map_units_minus1 + 1) - cropY * (crop[2] + crop[3]));
    f->progressiveSequence = sps.frameMbsOnly;
    if (r.U(1) != 0) { // vui_parameters_present_flag
        if (r.U(1) != 0) {
            const std::uint32_t idc = r.U(8);
            if (idc == 255) {
                f->sarNum = static_cast<int>(r.U(16));
                f->sarDen = static_cast<int>(r.U(16));
            } else if (idc > 0 && idc < 17) {
                f->sarNum = kSar[idc][0];
                f->sarDen = kSar[idc][1];
            }
        }
        if (r.U(1) != 0) // overscan_info_present_flag
            r.U(1);
        if (r.U(1) != 0) { // video_signal_type_present_flag
            r.U(4);
            if (r.U(1) != 0)
                r.U(24);
        }
        if (r.U(1) != 0) { // chroma_loc_info_present_flag
            r.Ue();
            r.Ue();
        }
        if (r.U(1) != 0) { // timing_info_present_flag
            const std::uint32_t num_units_in_tick = r.U(32);
            const std::uint32_t time_scale = r.U(32);
            f->frameRateCode = FrameRateCodeOf(time_scale, num_units_in_tick);
            r.U(1); // fixed_frame_rate_flag
        }
        bool hrd = false;
        for (int k = 0; k < 2; ++k) { // nal_hrd_parameters_present_flag, vcl_hrd_parameters_present_flag
            if (r.U(1) == 0)
                continue;
            hrd = true;
            const std::uint32_t cpb_cnt_minus1 = r.UeAtMost(31);
            r.U(8); // bit_rate_scale, cpb_size_scale
            // The bit rates and buffer sizes are read only to reach the delay lengths behind them.
            for (std::uint32_t i = 0; i <= cpb_cnt_minus1 && !r.Failed(); ++i) {
                r.Ue();
                r.Ue();
                r.U(1);
            }
            r.U(5); // initial_cpb_removal_delay_length_minus1
            const int cpb_removal_delay_length_minus1 = static_cast<int>(r.U(5));
            const int dpb_output_delay_length_minus1 = static_cast<int>(r.U(5));
            r.U(5); // time_offset_length
            // The number of bits in front of pic_struct in a picture timing message, which
            // ReadAvcPicStruct skips. Both lengths are stored less one: 23 and 23 make 48 bits.
            f->picTimingDelayBits = cpb_removal_delay_length_minus1 + 1 + dpb_output_delay_length_minus1 + 1;
        }
        if (hrd)
            r.U(1); // low_delay_hrd_flag
        f->picStructPresent = r.U(1) != 0 && !r.Failed();
    }
    // When this stays false, ReadAvcFacts drops the facts read here, partly filled as they may be,
    // and tries the next parameter set.
    sps.found = !r.Failed() && f->width > 0 && f->height > 0;
    return sps;
}

// The sample aspect that makes width × height show at the display aspect num:den.
void SampleAspect(int width, int height, int num, int den, int* sarNum, int* sarDen) {
    // The display aspect is the sample aspect times width over height, solved here for the sample
    // aspect. For 1440 × 1080 at 16:9 that is 17280:12960, reduced to 4:3. Width and height must
    // not be zero; the callers check this first.
    const long long n = static_cast<long long>(num) * height, d = static_cast<long long>(den) * width;
    const long long g = std::gcd(n, d);
    *sarNum = static_cast<int>(n / g);
    *sarDen = static_cast<int>(d / g);
}

// Half frames a picture is shown for.
std::int64_t PictureTicks(const PictureFields& f, bool progressiveSequence) {
    // Counting in half frames keeps a picture of three fields whole: a plain frame is 2 ticks, one
    // with a repeated field 3. A picture whose extension was not found counts as a plain frame.
    if (!f.found || !f.repeatFirstField)
        return 2;
    // A progressive sequence repeats whole frames: once, or twice with top_field_first.
    if (progressiveSequence)
        return f.topFieldFirst ? 6 : 4;
    return 3;
}

// Half frames an AVC picture is shown for, by its pic_struct: three fields (5, 6), a frame doubled
// (7) or tripled (8); otherwise a frame.
std::int64_t AvcPictureTicks(const std::optional<int>& picStruct) {
    if (!picStruct)
        return 2;
    switch (*picStruct) {
    case 5:
    case 6:
        return 3;
    case 7:
        return 4;
    case 8:
        return 6;
    default:
        return 2;
    }
}

// AVC entries, in decode order, carry twice the picture's display position minus its coded one.
std::vector<std::int64_t> AvcDisplaySlots(const std::vector<tsphost::FrameIndexEntry>& entries,
                                          std::size_t first, std::size_t pictures) {
    std::vector<std::int64_t> slots(pictures);
    std::vector<bool> used(pictures, false);
    bool valid = true;
    for (std::size_t c = 0; c < pictures && valid; ++c) {
        // Each picture has two entries, of which the first is used. For I P B B in decode order,
        // offsets of 0, 4, -2 and -2 halve to 0, 2, -1 and -1 and give the slots 0, 3, 1 and 2.
        const std::int64_t s = static_cast<std::int64_t>(c) + entries[first + 2 * c].temporalOffset / 2;
        valid = s >= 0 && s < static_cast<std::int64_t>(pictures) && !used[static_cast<std::size_t>(s)];
        if (valid) {
            used[static_cast<std::size_t>(s)] = true;
            slots[c] = s;
        }
    }
    // One bad offset drops the reordering of the whole GOP, because PlanContainer needs each slot
    // taken exactly once.
    if (!valid)
        for (std::size_t c = 0; c < pictures; ++c)
            slots[c] = static_cast<std::int64_t>(c);
    return slots;
}

// The display slot of each picture of a GOP, from the temporal offsets of its entries: the entry at
// display position p is entry p + offset. Decode order where the offsets are no permutation.
std::vector<std::int64_t> DisplaySlots(const std::vector<tsphost::FrameIndexEntry>& entries,
                                       std::size_t first, std::size_t pictures) {
    const std::size_t fields = pictures * 2;
    // Inverts the index: the offsets lead from display position to entry, while shownAt leads from
    // entry to display position. For I P B B the offsets are 0, 2, 2 and -4, each twice. Position
    // 6 then leads to entry 2, so picture 1 gets slot 3.
    std::vector<std::int64_t> shownAt(fields, -1);
    bool valid = true;
    for (std::size_t p = 0; p < fields && valid; ++p) {
        const std::int64_t e = static_cast<std::int64_t>(p) + entries[first + p].temporalOffset;
        valid = e >= 0 && e < static_cast<std::int64_t>(fields) && shownAt[static_cast<std::size_t>(e)] < 0;
        if (valid)
            shownAt[static_cast<std::size_t>(e)] = static_cast<std::int64_t>(p);
    }
    std::vector<std::int64_t> slots(pictures);
    std::vector<bool> used(pictures, false);
    for (std::size_t c = 0; c < pictures && valid; ++c) {
        // The position of a picture's first entry, halved, is its slot. Two pictures whose entries
        // interleave in display order would share a slot, which the check below catches.
        slots[c] = shownAt[2 * c] / 2;
        valid = !used[static_cast<std::size_t>(slots[c])];
        used[static_cast<std::size_t>(slots[c])] = true;
    }
    if (!valid)
        for (std::size_t c = 0; c < pictures; ++c)
            slots[c] = static_cast<std::int64_t>(c);
    return slots;
}

} // namespace

// A missing timecode is written as null, not as an empty string.
void to_json(nlohmann::json& j, const ContainerRow& row) {
    j = {{"file", row.file},
         {"container", row.container},
         {"first_timecode",
          row.firstTimecode.empty() ? nlohmann::json(nullptr) : nlohmann::json(row.firstTimecode)},
         {"frames", row.frames}};
}

tsphost::Timecode AtPictureRate(tsphost::Timecode tc, int pictureRate) {
    // The two rates differ where the timecode counts pairs of pictures. Doubling gives the first
    // picture of the pair, so frame 10 becomes 20.
    if (tsphost::TimecodeRate(pictureRate) != pictureRate)
        tc.frames *= 2;
    return tc;
}

bool HeadersCountPairs(const std::vector<GopRow>& rows, int pictureRate) {
    const int pairRate = tsphost::TimecodeRate(pictureRate);
    if (pairRate == pictureRate)
        return false;
    // A pair count stays below the pair rate. With a pair rate of 30, a single header with a
    // picture number of 30 or more shows that the headers count single pictures. Rows without a
    // timecode have no say, so if none has one the answer is true.
    return std::none_of(rows.begin(), rows.end(), [pairRate](const GopRow& r) {
        return r.timecode && static_cast<int>(r.timecode->pictures) >= pairRate;
    });
}

std::optional<ContainerKind> ContainerKindOf(const std::string& name) {
    if (name == "mov")
        return ContainerKind::Mov;
    if (name == "mxf")
        return ContainerKind::Mxf;
    if (name == "mkv")
        return ContainerKind::Mkv;
    return std::nullopt;
}

const char* ContainerExtension(ContainerKind kind) {
    switch (kind) {
    case ContainerKind::Mov:
        return "mov";
    case ContainerKind::Mxf:
        return "mxf";
    case ContainerKind::Mkv:
        return "mkv";
    }
    return "";
}

// Takes the first sequence header within the search range, then its extensions, up to the first
// picture coding extension or slice. Extensions before the header are ignored. Without a header,
// or with a width or height of 0, there are no facts.
std::optional<SequenceFacts> ReadSequenceFacts(const std::uint8_t* b, std::size_t size) {
    size = std::min(size, kSequenceSearch);
    std::optional<SequenceFacts> facts;
    // Four bytes have to follow the start code, as the fields are read up to f[3].
    for (std::size_t i = NextStartCode(b, size, 0); i + 8 <= size; i = NextStartCode(b, size, i + 3)) {
        const std::uint8_t code = b[i + 3];
        const std::uint8_t* f = b + i + 4;
        if (code == kSequenceHeaderCode && !facts) {
            SequenceFacts s;
            // Width and height have 12 bits each and share the middle byte: 5A 04 38 gives 0x5A0 =
            // 1440 and 0x438 = 1080.
            s.width = (f[0] << 4) | (f[1] >> 4);
            s.height = ((f[1] & 0x0F) << 8) | f[2];
            s.aspectRatioCode = f[3] >> 4;
            s.frameRateCode = f[3] & 0x0F;
            facts = s;
        } else if (code == kExtensionStartCode && facts) {
            const int id = f[0] >> 4;
            if (id == kSequenceExtensionId) {
                facts->progressiveSequence = (f[1] & 0x08) != 0;
            } else if (id == kPictureCodingExtensionId) {
                // The first picture's field order stands for the whole sequence, so the search
                // ends here.
                facts->topFieldFirst = (f[3] & 0x80) != 0;
                break;
            }
        } else if (IsSlice(code)) {
            break;
        }
    }
    if (!facts || facts->width == 0 || facts->height == 0)
        return std::nullopt;
    // Code 1 means square samples, while 2 to 4 name a display aspect from which the sample aspect
    // has to be worked out. Any other code leaves the defaults of SequenceFacts.
    switch (facts->aspectRatioCode) {
    case 1:
        facts->sarNum = facts->sarDen = 1;
        break;
    case 2:
        SampleAspect(facts->width, facts->height, 4, 3, &facts->sarNum, &facts->sarDen);
        break;
    case 3:
        SampleAspect(facts->width, facts->height, 16, 9, &facts->sarNum, &facts->sarDen);
        break;
    case 4:
        SampleAspect(facts->width, facts->height, 221, 100, &facts->sarNum, &facts->sarDen);
        break;
    default:
        break;
    }
    return facts;
}

// Goes through the NAL units up to the first slice after a usable sequence parameter set. That set
// has to come first: the picture parameter set is taken only after it, and the slice header cannot
// be read without its field lengths.
std::optional<SequenceFacts> ReadAvcFacts(const std::uint8_t* b, std::size_t size) {
    SequenceFacts f;
    AvcSps sps;
    std::vector<std::uint8_t> pps;
    for (std::size_t i = NextStartCode(b, size, 0); i + 3 < size;) {
        const std::size_t header = i + 3;
        const std::size_t next = NextStartCode(b, size, header + 1);
        // A zero byte before 00 00 01 opens the next NAL unit.
        std::size_t end = next;
        if (end < size && end > header + 1 && b[end - 1] == 0)
            --end;
        const std::size_t bodySize = end - header - 1;
        const int type = AvcNalType(b[header]);
        if (type == kAvcNalSps && !sps.found) {
            SequenceFacts read;
            const AvcSps got = ReadAvcSps(b + header + 1, bodySize, &read);
            if (got.found) {
                sps = got;
                f = read;
                // The NAL units are kept as they stand in the stream, emulation prevention bytes
                // included, each behind a four-byte start code. The picture parameter set is held
                // apart until the loop ends and then put behind this one.
                f.parameterSets.assign({0, 0, 0, 1});
                f.parameterSets.insert(f.parameterSets.end(), b + header, b + end);
            }
        } else if (type == kAvcNalPps && sps.found && pps.empty()) {
            pps.assign({0, 0, 0, 1});
            pps.insert(pps.end(), b + header, b + end);
        } else if ((type == kAvcNalSlice || type == kAvcNalIdrSlice) && sps.found) {
            // A stream of fields shows first the field its first picture begins with.
            RbspBits r(b + header + 1, bodySize);
            r.Ue(); // first_mb_in_slice
            r.Ue(); // slice_type
            r.Ue(); // pic_parameter_set_id
            if (sps.separateColourPlane)
                r.U(2);
            r.U(sps.log2MaxFrameNum);
            // The second bit exists only if the first says that the picture is a single field; it
            // is 1 for a bottom field. A frame leaves the field order to the picture timing below.
            if (!sps.frameMbsOnly && r.U(1) != 0)
                f.topFieldFirst = r.U(1) == 0;
            break;
        }
        i = next;
    }
    if (!sps.found)
        return std::nullopt;
    f.parameterSets.insert(f.parameterSets.end(), pps.begin(), pps.end());
    // Frames of two fields say which comes first in their picture timing: bottom, top (4 and 6).
    if (!sps.frameMbsOnly)
        if (const std::optional<int> picStruct = ReadAvcPicStruct(b, size, f))
            f.topFieldFirst = *picStruct != 4 && *picStruct != 6;
    // HDV shows 16:9 whatever the size, as the MPEG-2 streams say in their sequence headers.
    if (f.sarNum <= 0 || f.sarDen <= 0)
        SampleAspect(f.width, f.height, 16, 9, &f.sarNum, &f.sarDen);
    return f;
}

// Gives the pic_struct of the first picture timing message before the first slice, or nothing. The
// facts have to come from the parameter set in force, as they say whether the field exists and how
// many bits precede it.
std::optional<int> ReadAvcPicStruct(const std::uint8_t* b, std::size_t size, const SequenceFacts& facts) {
    constexpr int kAvcNalSei = 6;
    constexpr std::uint32_t kPicTiming = 1;
    if (!facts.picStructPresent)
        return std::nullopt;
    for (std::size_t i = NextStartCode(b, size, 0); i + 3 < size;) {
        const std::size_t header = i + 3;
        const std::size_t next = NextStartCode(b, size, header + 1);
        const int type = AvcNalType(b[header]);
        // Messages about a picture come before its slices, so one found later would belong to
        // another picture.
        if (type == kAvcNalSlice || type == kAvcNalIdrSlice)
            break;
        if (type == kAvcNalSei) {
            RbspBits r(b + header + 1, next - header - 1);
            // sei_message()s: payloadType and payloadSize as sums of bytes while they are 255.
            while (!r.Failed()) {
                // Values of 255 and more take several bytes: FF 05 adds up to 260. After the last
                // message, the trailing bits are read as if more messages followed, until the data
                // runs out and the failure flag ends the loop.
                std::uint32_t payloadType = 0, payloadSize = 0, byte = 0;
                do
                    payloadType += byte = r.U(8);
                while (byte == 255 && !r.Failed());
                do
                    payloadSize += byte = r.U(8);
                while (byte == 255 && !r.Failed());
                if (r.Failed())
                    break;
                if (payloadType == kPicTiming) {
                    r.U(facts.picTimingDelayBits);
                    const auto picStruct = static_cast<int>(r.U(4));
                    if (r.Failed())
                        break;
                    return picStruct;
                }
                // Skips the payload of another kind of message. The cap keeps the bit count from
                // overflowing; it lies above the 512 bytes the reader holds, so a longer payload
                // runs into the failure flag all the same.
                r.U(static_cast<int>(std::min<std::uint32_t>(payloadSize, 4096)) * 8);
            }
        }
        i = next;
    }
    return std::nullopt;
}

// Gives each index entry the range of its packet in the audio file. On false, for a negative size
// or a total beyond the file's size, pes may hold entries whose offsets are not final.
bool PlanAudioPes(const std::vector<tsphost::AudioIndexEntry>& entries, PassThroughAudio kind,
                  std::int64_t fileSize, std::vector<AudioPes>* pes) {
    pes->clear();
    std::int64_t total = 0;
    for (const tsphost::AudioIndexEntry& e : entries) {
        AudioPes p;
        p.pts = e.pts;
        // LPCM's header begins with the size of the samples that follow it: its first two bytes,
        // the lowest of the entry's.
        p.bytes = kind == PassThroughAudio::Ac3
                      ? static_cast<std::int32_t>(e.info)
                      : static_cast<std::int32_t>(((e.info & 0xFF) << 8) | ((e.info >> 8) & 0xFF));
        if (p.bytes < 0)
            return false;
        p.offset = total;
        total += p.bytes;
        pes->push_back(p);
    }
    if (total > fileSize)
        return false;
    // The listed packets are taken to end where the file ends, so that bytes no entry covers lie
    // in front of them. Packets of 1000 and 800 bytes in a file of 2000 move from offsets 0 and
    // 1000 to 200 and 1200.
    for (AudioPes& p : *pes)
        p.offset += fileSize - total;
    return true;
}

std::optional<LpcmFormat> LpcmFormatOf(std::uint32_t header) {
    // channel_assignment, sampling_frequency and bits_per_sample of the third and fourth bytes.
    static const int kChannels[16] = {0, 1, 0, 2, 3, 3, 4, 4, 5, 6, 7, 8, 0, 0, 0, 0};
    // The header's first byte is the lowest, so the third is bits 16 to 23 and the fourth 24 to
    // 31. For 0x4031C003 the assignment is 3, the frequency 1 and the bits 1: two channels at
    // 48000 Hz with 16 bits.
    const int assignment = static_cast<int>((header >> 20) & 0x0F);
    const int frequency = static_cast<int>((header >> 16) & 0x0F);
    const int bits = static_cast<int>((header >> 30) & 0x03);
    LpcmFormat f;
    f.channels = kChannels[assignment];
    f.sampleRate = frequency == 1 ? 48000 : frequency == 4 ? 96000 : frequency == 5 ? 192000 : 0;
    f.bitsPerSample = bits == 1 ? 16 : bits == 2 ? 20 : bits == 3 ? 24 : 0;
    // Samples are coded for an even number of channels: three channels take the room of four.
    f.codedChannels = f.channels + (f.channels % 2);
    // Codes without an entry above come out as 0, and one of them is enough to refuse the format.
    if (f.channels == 0 || f.sampleRate == 0 || f.bitsPerSample == 0)
        return std::nullopt;
    return f;
}

PictureFields ReadPictureFields(const std::uint8_t* b, std::size_t size) {
    PictureFields fields;
    // Only an extension before the first slice counts, as one after it would belong to a following
    // picture. If there is none, found stays false and PictureTicks assumes a plain frame.
    for (std::size_t i = NextStartCode(b, size, 0); i + 9 <= size; i = NextStartCode(b, size, i + 3)) {
        const std::uint8_t code = b[i + 3];
        if (IsSlice(code))
            break;
        const std::uint8_t* f = b + i + 4;
        if (code == kExtensionStartCode && (f[0] >> 4) == kPictureCodingExtensionId) {
            fields.found = true;
            fields.topFieldFirst = (f[3] & 0x80) != 0;
            fields.repeatFirstField = (f[3] & 0x02) != 0;
            break;
        }
    }
    return fields;
}

// Walks rows and index entries side by side in a single pass, so both have to be in the order of
// the video file. On false, error gives the reason, and plan and facts may be partly filled.
bool PlanContainer(VideoCodec codec, const std::vector<GopRow>& rows,
                   const std::vector<tsphost::FrameIndexEntry>& entries, const UnitReader& readVideo,
                   ContainerPlan* plan, std::optional<SequenceFacts>* facts, std::string* error) {
    const bool avc = codec == VideoCodec::Avc;
    *plan = ContainerPlan();
    facts->reset();
    std::size_t e = 0;
    // Here tick is where the next GOP's display starts, displayed the number of pictures before
    // it, and audioOffset where the next unit's audio begins in its file.
    std::int64_t tick = 0, displayed = 0, audioOffset = 0;
    std::int64_t lag = 0; // ticks a picture's decode runs ahead of its display, at most
    std::vector<std::uint8_t> unit;
    for (const GopRow& row : rows) {
        const std::int64_t begin = row.videoOffset, end = row.videoOffset + row.videoBytes;
        // Entries of a unit that was not committed point before this one.
        while (e + 1 < entries.size() && static_cast<std::int64_t>(entries[e].streamOffset) < begin)
            e += 2;
        // From here to e are the row's entries, two for each picture: those that point into its
        // byte range, up to a stream end entry, which ends the run.
        const std::size_t first = e;
        while (e + 1 < entries.size() && !entries[e].IsMpeg2StreamEnd() &&
               static_cast<std::int64_t>(entries[e].streamOffset) >= begin &&
               static_cast<std::int64_t>(entries[e].streamOffset) < end)
            e += 2;
        const std::size_t pictures = (e - first) / 2;
        // Audio of a unit without listed pictures is not planned, but it still moves audioOffset
        // on, because its bytes lie in the file before those of the next unit.
        if (row.audioBytes && *row.audioBytes > 0) {
            if (pictures > 0)
                plan->audio.push_back({audioOffset, *row.audioBytes, tick});
            audioOffset += *row.audioBytes;
        }
        if (pictures == 0) {
            // Before the first planned picture there is nothing to attach such bytes to. Later, a
            // unit without any picture is joined to the picture before it.
            if (plan->pictures.empty() || row.videoBytes <= 0)
                continue;
            if (!readVideo(begin, row.videoBytes, &unit)) {
                *error = "cannot read video unit " + std::to_string(row.unit);
                return false;
            }
            // Pictures the index does not list (trick play) stay out with their audio.
            if (HoldsPicture(codec, unit.data(), unit.size())) {
                ++plan->unitsLeftOut;
                continue;
            }
            // A picture is one unbroken range of the file, so it can grow only by bytes that touch
            // its end: one at 1000 with a size of 500 takes a unit that begins at 1500.
            PlannedPicture& last = plan->pictures.back();
            if (last.offset + last.size != begin) {
                *error = "video unit " + std::to_string(row.unit) + " does not follow the one before";
                return false;
            }
            last.size += row.videoBytes;
            continue;
        }
        if (!readVideo(begin, row.videoBytes, &unit)) {
            *error = "cannot read video unit " + std::to_string(row.unit);
            return false;
        }
        // Tried again at each unit with listed pictures until one yields facts, after which they
        // stay the same for the whole plan.
        if (!*facts)
            *facts =
                avc ? ReadAvcFacts(unit.data(), unit.size()) : ReadSequenceFacts(unit.data(), unit.size());
        const bool progressive = *facts && (*facts)->progressiveSequence;
        const std::vector<std::int64_t> slots =
            avc ? AvcDisplaySlots(entries, first, pictures) : DisplaySlots(entries, first, pictures);
        std::vector<PlannedPicture> gop(pictures);
        for (std::size_t c = 0; c < pictures; ++c) {
            const tsphost::FrameIndexEntry& entry = entries[first + 2 * c];
            PlannedPicture& p = gop[c];
            // The first picture begins with the unit, not at its own entry, so that headers in
            // front of it go along. Each picture then runs to the start of the next and the last
            // to the unit's end, which leaves no byte of the unit out.
            p.offset = c == 0 ? begin : static_cast<std::int64_t>(entry.streamOffset);
            const std::int64_t next =
                c + 1 < pictures ? static_cast<std::int64_t>(entries[first + 2 * c + 2].streamOffset) : end;
            if (next <= p.offset) {
                *error = "frame index entries out of order in video unit " + std::to_string(row.unit);
                return false;
            }
            p.size = static_cast<std::int32_t>(next - p.offset);
            p.key = entry.PictureType() == tsphost::IndexPictureType::I;
            p.codedIndex = static_cast<std::int64_t>(plan->pictures.size() + c);
            p.displayIndex = displayed + slots[c];
            if (!avc)
                p.duration = PictureTicks(
                    ReadPictureFields(unit.data() + (p.offset - begin), static_cast<std::size_t>(p.size)),
                    progressive);
            else if (*facts)
                p.duration = AvcPictureTicks(ReadAvcPicStruct(unit.data() + (p.offset - begin),
                                                              static_cast<std::size_t>(p.size), **facts));
        }
        // Shown in slot order from the GOP's first tick; decoded in coded order from the same tick.
        std::vector<std::size_t> byDisplay(gop.size());
        // Turns slots round, from display position to coded picture. This works because the slots
        // are a permutation, with decode order as the fallback.
        for (std::size_t c = 0; c < byDisplay.size(); ++c)
            byDisplay[static_cast<std::size_t>(slots[c])] = c;
        std::int64_t shown = tick;
        for (std::size_t s = 0; s < pictures; ++s) {
            gop[byDisplay[s]].pts = shown;
            shown += gop[byDisplay[s]].duration;
        }
        std::int64_t decoded = tick;
        for (PlannedPicture& p : gop) {
            p.dts = decoded;
            decoded += p.duration;
            // For I P B B of 2 ticks each from tick 0, shown in the slots 0, 3, 1 and 2, pts are
            // 0, 6, 2, 4 and dts 0, 2, 4, 6. Both B pictures then decode 2 ticks late, so lag is 2
            // and reorderFrames 1. Taking lag off at the end makes the dts -2, 0, 2, 4, none later
            // than its pts.
            lag = std::max(lag, p.dts - p.pts);
            plan->reorderFrames = std::max(plan->reorderFrames, p.codedIndex - p.displayIndex);
        }
        plan->pictures.insert(plan->pictures.end(), gop.begin(), gop.end());
        // The sums for display and decoding cover the same durations, so both end on this tick and
        // the next GOP joins without a gap.
        tick = shown;
        displayed += static_cast<std::int64_t>(pictures);
    }
    // The first picture is shown at 0, where the timecode starts: decoding starts that much before.
    for (PlannedPicture& p : plan->pictures)
        p.dts -= lag;
    plan->endTick = tick;
    if (plan->pictures.empty()) {
        *error = "no pictures in the frame index";
        return false;
    }
    if (!*facts) {
        *error = avc ? "no sequence parameter set in the first video unit"
                     : "no sequence header in the first video unit";
        return false;
    }
    return true;
}

} // namespace tsparse
