/*
 * Checks the AVC bitstream layer from the bottom up: cutting a stream into NAL units, removing
 * escapes to get the RBSP, reading Exp-Golomb codes, and parsing an SPS into picture size, frame
 * rate and flags. The streams are built by the writers of support/AvcStream.h, so the expected
 * values follow from the fields set in them. NALUnitScanner fills a NALUnitBuffer from successive
 * inputs, FillRBSP derives the RBSP from the raw bytes, and ParseSPS reads that RBSP. Much of the
 * testing is about input that ends early: everything read before the cut has to stand, and nothing
 * after it may be made up.
 */
#include "AvcBitstream.h"

#include <algorithm>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "ParserInputBuffer.h"
#include "ParserStatus.h"
#include "support/AvcStream.h"

using namespace tsptest;
using Bytes = std::vector<std::uint8_t>;

namespace {

// --- NAL unit scan ------------------------------------------------------------------------------------

struct ScannedUnit {
    Bytes raw;
    // Identity of the input in which the start code began. It is only compared with the data
    // pointers of the pieces, so those must not move between the scan and the check.
    const std::uint8_t* startBuffer;
};

// Scans the pieces as the parser does, one input each, then flushes the end of the stream.
std::vector<ScannedUnit> Scan(const std::vector<Bytes>& pieces, NALUnitScanner& scanner,
                              NALUnitBuffer& unit) {
    std::vector<ScannedUnit> units;
    // Copies the raw bytes out before clearing, because the same buffer collects the next unit.
    auto take = [&units, &unit]() {
        units.push_back(
            {Bytes(unit.m_pRaw.get(), unit.m_pRaw.get() + unit.m_lRawLength), unit.m_pStartBuffer});
        unit.Clear();
    };
    ParserStatus status;
    for (const Bytes& piece : pieces) {
        ParserInputBuffer input;
        EXPECT_TRUE(input.Initialize(piece.data(), static_cast<std::int32_t>(piece.size()), &status));
        // One input can complete several units, so Scan is called until it returns false or the
        // input is used up. An unfinished unit stays in the scanner and buffer for the next piece.
        while (input.BytesAvailable() > 0 && scanner.Scan(input, unit))
            take();
    }
    // No start code follows the last unit, so only the flush can complete it.
    if (scanner.Flush(unit))
        take();
    // Leaves the buffer empty for the next caller even when the flush gave no unit.
    unit.Clear();
    return units;
}

TEST(AvcBitstreamTest, EveryUnitIsFoundOnceAtEveryCutOfTheStream) {
    const AvcSps sps;
    AvcSlice idr;
    idr.idr = true;
    // Bytes before the first start code, two zeros among them, are no unit.
    const Bytes junk = {0x47, 0x11, 0x00, 0x00};
    const std::vector<Bytes> expected = {
        AvcAud(),
        sps.Nal(3),
        // A zero after the unit's end stays with it: only one zero belongs to the next start code.
        Concat({AvcPps(), {0x00}}),
        AvcSei({{4, Bytes(3, 0), {}}}),
        idr.Nal(sps, 3),
        AvcEndOfSequence(),
    };
    const Bytes stream = Concat({junk, Concat({expected[0], expected[1], expected[2], expected[3]}),
                                 Concat({expected[4], expected[5]})});
    // Offset in the stream of each unit's first start code byte, counted from the 4 bytes of junk.
    std::vector<std::size_t> startOffsets;
    std::size_t offset = junk.size();
    for (const Bytes& e : expected) {
        startOffsets.push_back(offset);
        offset += e.size();
    }

    // Scanner and buffer are shared by all cuts on purpose: state left over from one pass would
    // spoil the units of the next.
    NALUnitScanner scanner;
    NALUnitBuffer unit;
    const std::size_t n = stream.size();
    // Three inputs cut at i and j: a start code split over three inputs too.
    for (std::size_t i = 0; i <= n; ++i) {
        for (std::size_t j = i; j <= n; ++j) {
            SCOPED_TRACE("cut at " + std::to_string(i) + " and " + std::to_string(j));
            std::vector<Bytes> pieces;
            std::vector<std::size_t> pieceStart;
            // Equal cuts give an empty range, which is left out, so there are one to three inputs.
            // With i = j = 0 the whole stream is a single piece.
            for (auto [from, to] : {std::pair{std::size_t{0}, i}, std::pair{i, j}, std::pair{j, n}}) {
                if (from == to)
                    continue;
                pieces.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(from),
                                    stream.begin() + static_cast<std::ptrdiff_t>(to));
                pieceStart.push_back(from);
            }
            const std::vector<ScannedUnit> units = Scan(pieces, scanner, unit);
            ASSERT_EQ(units.size(), expected.size());
            for (std::size_t k = 0; k < units.size(); ++k) {
                ASSERT_EQ(units[k].raw, expected[k]) << "unit " << k;
                // The input that held the first byte of the unit's start code.
                std::size_t p = 0;
                // Ends at the last piece that starts at or before the unit. Cut at 3 and 5, the
                // pieces start at 0, 3 and 5; the first unit starts at 4, so p stops at 1.
                while (p + 1 < pieces.size() && pieceStart[p + 1] <= startOffsets[k])
                    ++p;
                ASSERT_EQ(units[k].startBuffer, pieces[p].data()) << "unit " << k;
            }
            // After the flush no partial start code may be carried over and no unit may be left
            // open.
            ASSERT_EQ(scanner.CarryLength(), 0);
            ASSERT_FALSE(scanner.IsUnitOpen());
        }
    }
}

// --- RBSP ---------------------------------------------------------------------------------------------

TEST(AvcBitstreamTest, EscapesAreRemovedFromTheRbsp) {
    struct Case {
        const char* name;
        Bytes raw; // after the NAL header byte
        Bytes rbsp;
    };
    const Case cases[] = {
        {"00 00 03 01", {0, 0, 3, 1, 0x80}, {0, 0, 1, 0x80}},
        {"00 00 03 03", {0, 0, 3, 3, 0x80}, {0, 0, 3, 0x80}},
        {"00 00 03 00 00 03", {0, 0, 3, 0, 0, 3}, {0, 0, 0, 0}},
        {"03 after one zero is kept", {0x11, 0, 3, 0, 3}, {0x11, 0, 3, 0, 3}},
        {"an escape as the unit's last byte", {0x80, 0, 0, 3}, {0x80, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NALUnitBuffer unit;
        // Start code and header byte 0x67 come first; the expected RBSP has neither, so FillRBSP
        // must begin at offset 4.
        const Bytes raw = Concat({{0, 0, 1, 0x67}, c.raw});
        std::copy(raw.begin(), raw.end(), unit.m_pRaw.get());
        unit.m_lRawLength = static_cast<std::int32_t>(raw.size());
        unit.m_lStartCodeLength = 3;
        unit.FillRBSP();
        EXPECT_EQ(Bytes(unit.m_RBSP.begin(), unit.m_RBSP.begin() + unit.m_lRBSPLength), c.rbsp);
    }
    // The RBSP holds the first 1998 bytes, an escape at its end removed.
    for (std::size_t at : {1995u, 1996u, 1997u}) {
        // The limit counts bytes after removal. The escape goes in after the second zero, at
        // payload offset 1997, 1998 or 1999: just inside the first 1998 raw bytes, just behind
        // them, and one further on.
        SCOPED_TRACE(at);
        Bytes rbsp(3000, 0x44);
        rbsp[at] = 0;
        rbsp[at + 1] = 0;
        rbsp[at + 2] = 1;
        const Bytes nal = NalUnit(3, 7, rbsp, 3);
        NALUnitBuffer unit;
        std::copy(nal.begin(), nal.end(), unit.m_pRaw.get());
        unit.m_lRawLength = static_cast<std::int32_t>(nal.size());
        unit.m_lStartCodeLength = 3;
        unit.FillRBSP();
        ASSERT_EQ(unit.m_lRBSPLength, 1998);
        EXPECT_EQ(Bytes(unit.m_RBSP.begin(), unit.m_RBSP.begin() + 1998),
                  Bytes(rbsp.begin(), rbsp.begin() + 1998));
    }
}

// --- SPS --------------------------------------------------------------------------------------------

struct SpsCase {
    const char* name;
    AvcSps sps;
    std::int64_t width, height;
    // 0 stands for an SPS that gives no usable timing.
    double frameRate;
};

// Changes a default SPS, which describes 1440x1080 at 25 with a VUI, so a case lists only what
// differs from that.
AvcSps With(std::function<void(AvcSps&)> change) {
    AvcSps sps;
    change(sps);
    return sps;
}

// The SPS as the parser reads it: unescaped from its NAL unit, at most the first 1998 bytes.
struct SpsRead {
    // The return value of ParseSPS. When it is false, info still holds the fields read before the
    // parse ended.
    bool sizeRead;
    AvcBitstream::SequenceInfo info;
};

SpsRead ParseSps(const Bytes& spsNal) {
    NALUnitBuffer unit;
    std::copy(spsNal.begin(), spsNal.end(), unit.m_pRaw.get());
    unit.m_lRawLength = static_cast<std::int32_t>(spsNal.size());
    // The third byte tells the start codes apart: 00 00 01 has a 1 there, 00 00 00 01 a 0. The NAL
    // unit must therefore begin with its start code.
    unit.m_lStartCodeLength = spsNal[2] == 1 ? 3 : 4;
    unit.FillRBSP();
    SpsRead read{};
    read.sizeRead =
        AvcBitstream::ParseSPS(unit.m_RBSP.data(), static_cast<std::size_t>(unit.m_lRBSPLength), read.info);
    return read;
}

TEST(AvcBitstreamTest, SpsGivesPictureSizeAndRate) {
    // Three CPBs per HRD, all of which must be passed over before the two delay lengths, 17 and 9,
    // are reached.
    AvcHrd hrd;
    hrd.cpb_cnt_minus1 = 2;
    hrd.cpb_removal_delay_length_minus1 = 17;
    hrd.dpb_output_delay_length_minus1 = 9;
    const SpsCase cases[] = {
        {"Main 1920x1088 coded, crop 4", With([](AvcSps& s) { s.pic_width_in_mbs_minus1 = 119; }), 1920, 1080,
         25},
        {"4:2:2 crop counts 2 by 1", With([](AvcSps& s) {
             // 4:2:2 halves the chroma in width only, so left and right count double: 2 * (1 + 2)
             // = 6 columns and 3 + 5 = 8 lines go. The profile matters because only the high
             // profiles code chroma_format_idc at all.
             s.profile_idc = 122;
             s.chroma_format_idc = 2;
             s.crop = std::array<std::uint32_t, 4>{1, 2, 3, 5};
         }),
         1440 - 2 * 3, 1088 - 8, 25},
        {"4:4:4 crop counts 1 by 1", With([](AvcSps& s) {
             // Full chroma resolution makes the crop unit one sample each way: 1 + 2 = 3 columns
             // and 3 + 5 = 8 lines.
             s.profile_idc = 244;
             s.chroma_format_idc = 3;
             s.crop = std::array<std::uint32_t, 4>{1, 2, 3, 5};
         }),
         1440 - 3, 1088 - 8, 25},
        {"separate planes crop 1 by 1", With([](AvcSps& s) {
             s.profile_idc = 244;
             s.chroma_format_idc = 3;
             // This flag is coded only when chroma_format_idc is 3. A parser that failed to
             // consume it would misread every later field by one bit.
             s.separate_colour_plane_flag = true;
             s.crop = std::array<std::uint32_t, 4>{1, 2, 3, 5};
         }),
         1440 - 3, 1088 - 8, 25},
        {"MBAFF: map units are field pairs", With([](AvcSps& s) {
             // Without frame_mbs_only_flag a map unit is 32 lines high: (33 + 1) * 32 = 1088. The
             // vertical crop unit is 4 lines, so a bottom crop of 2 takes 8.
             s.frame_mbs_only_flag = false;
             s.mb_adaptive_frame_field_flag = true;
             s.pic_height_in_map_units_minus1 = 33;
             s.crop = std::array<std::uint32_t, 4>{0, 0, 0, 2};
         }),
         1440, 1080, 25},
        {"4:2:0 interlaced crop counts 2 by 4", With([](AvcSps& s) {
             // Left crop 1 takes 2 columns; top and bottom crop of 1 each take 4 lines, 8
             // together, giving 1438x1080.
             s.profile_idc = 100;
             s.frame_mbs_only_flag = false;
             s.pic_height_in_map_units_minus1 = 33;
             s.crop = std::array<std::uint32_t, 4>{1, 0, 1, 1};
         }),
         1438, 1080, 25},
        {"scaling lists, 8 and 12", With([](AvcSps& s) {
             // A list starts from scale 8 and its deltas end once the scale reaches 0, so {-8} is
             // a complete list of one code. The first six lists have 16 entries, the later ones
             // 64. A miscount here would shift the size fields that follow.
             s.profile_idc = 100;
             s.seq_scaling_matrix_present_flag = true;
             s.scaling_lists = {{1, 2, -3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
                                {},
                                {-8},
                                {},
                                {},
                                {},
                                std::vector<std::int32_t>(64, 3)};
         }),
         1440, 1080, 25},
        {"scaling lists of 4:4:4", With([](AvcSps& s) {
             // chroma_format_idc 3 brings twelve lists instead of eight. The default bottom crop
             // of 4 now takes only 4 lines, hence 1084 and not 1080.
             s.profile_idc = 244;
             s.chroma_format_idc = 3;
             s.seq_scaling_matrix_present_flag = true;
             s.scaling_lists = {{}, {}, {}, {}, {}, {},
                                {}, {}, {}, {}, {}, std::vector<std::int32_t>(64, -1)};
         }),
         1440, 1088 - 4, 25},
        {"POC type 1 with a cycle", With([](AvcSps& s) {
             // The cycle length and its signed offsets lie before the picture size, so all three
             // must be consumed.
             s.pic_order_cnt_type = 1;
             s.offset_for_ref_frame = {2, -2, 5};
         }),
         1440, 1080, 25},
        {"POC type 2", With([](AvcSps& s) { s.pic_order_cnt_type = 2; }), 1440, 1080, 25},
        {"full VUI", With([](AvcSps& s) {
             // 255 announces an explicit aspect ratio, two more 16-bit values. The optional parts
             // before the timing fields must be passed over exactly for the rate to be right:
             // 60000 / 1001 / 2, about 29.97, as a tick is half a frame.
             s.vui->aspect_ratio_idc = 255;
             s.vui->overscan_info_present_flag = true;
             s.vui->video_signal_type_present_flag = true;
             s.vui->colour_description_present_flag = true;
             s.vui->chroma_loc_info_present_flag = true;
             s.vui->num_units_in_tick = 1001;
             s.vui->time_scale = 60000;
             s.vui->pic_struct_present_flag = true;
             s.vui->bitstream_restriction_flag = true;
         }),
         1440, 1080, 60000.0 / 1001 / 2},
        {"no VUI keeps the rate", With([](AvcSps& s) { s.vui.reset(); }), 1440, 1080, 0},
        {"VUI without timing", With([](AvcSps& s) { s.vui->timing_info_present_flag = false; }), 1440, 1080,
         0},
        {"zero num_units_in_tick", With([](AvcSps& s) { s.vui->num_units_in_tick = 0; }), 1440, 1080, 0},
        {"NAL and VCL HRDs", With([&hrd](AvcSps& s) {
             // pic_struct_present_flag comes after both HRDs, so it reads correctly only if each
             // was consumed in full.
             s.vui->nal_hrd = hrd;
             s.vui->vcl_hrd = hrd;
             s.vui->pic_struct_present_flag = true;
         }),
         1440, 1080, 25},
    };
    for (const SpsCase& c : cases) {
        SCOPED_TRACE(c.name);
        const SpsRead read = ParseSps(c.sps.Nal());
        EXPECT_TRUE(read.sizeRead);
        const AvcBitstream::SequenceInfo& info = read.info;
        EXPECT_EQ(info.width, c.width);
        EXPECT_EQ(info.height, c.height);
        EXPECT_DOUBLE_EQ(info.frameRate, c.frameRate);
        EXPECT_EQ(info.frame_mbs_only_flag, c.sps.frame_mbs_only_flag);
        EXPECT_EQ(info.separate_colour_plane_flag, c.sps.separate_colour_plane_flag);
        EXPECT_EQ(info.pic_order_cnt_type, c.sps.pic_order_cnt_type);
        const bool vuiFlag = c.sps.vui && c.sps.vui->pic_struct_present_flag;
        EXPECT_EQ(info.pic_struct_present_flag, vuiFlag);
        const bool hrdPresent = c.sps.vui && (c.sps.vui->nal_hrd || c.sps.vui->vcl_hrd);
        EXPECT_EQ(info.CpbDpbDelaysPresentFlag, hrdPresent);
        if (hrdPresent) {
            EXPECT_EQ(info.cpb_removal_delay_length_minus1, 17u);
            EXPECT_EQ(info.dpb_output_delay_length_minus1, 9u);
        }
    }
}

TEST(AvcBitstreamTest, SpsOutOfRangeOrCutEndsTheParseKeepingWhatWasRead) {
    struct Case {
        const char* name;
        Bytes nal;
        std::int64_t width;            // 0: the parse ended before the size
        std::uint32_t log2MaxFrameNum; // as stored
    };
    // Shortens the RBSP before it is escaped and wrapped, so keep counts RBSP bytes and not bytes
    // of the NAL unit.
    auto cut = [](const AvcSps& sps, std::size_t keep) {
        Bytes rbsp = sps.Rbsp();
        rbsp.resize(keep);
        return NalUnit(3, 7, rbsp);
    };
    AvcHrd wide;
    // Means 33 CPBs, one more than the 32 the standard allows.
    wide.cpb_cnt_minus1 = 32;
    const Case cases[] = {
        {"chroma_format_idc 4", With([](AvcSps& s) {
                                    // This field lies ahead of log2_max_frame_num_minus4, so
                                    // nothing of the latter is stored either.
                                    s.profile_idc = 100;
                                    s.chroma_format_idc = 4;
                                }).Nal(),
         0, 0},
        {"log2_max_frame_num_minus4 13", With([](AvcSps& s) { s.log2_max_frame_num_minus4 = 13; }).Nal(), 0,
         0},
        {"log2_max_pic_order_cnt_lsb_minus4 13", With([](AvcSps& s) {
                                                     // The frame number length is read first and
                                                     // accepted, so its 5 survives the bad value after
                                                     // it. In the case above, the rejected 13 itself is
                                                     // not stored.
                                                     s.log2_max_frame_num_minus4 = 5;
                                                     s.log2_max_pic_order_cnt_lsb_minus4 = 13;
                                                 }).Nal(),
         0, 5},
        {"256 offsets in the POC cycle", With([](AvcSps& s) {
                                             s.pic_order_cnt_type = 1;
                                             // One more than the 255 offsets a cycle may have.
                                             s.offset_for_ref_frame.assign(256, 1);
                                         }).Nal(),
         0, 0},
        {"cut after the profile", cut(AvcSps{}, 2), 0, 0},
        {"cut inside the VUI keeps the size", cut(AvcSps{}, 12), 1440, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SpsRead read = ParseSps(c.nal);
        EXPECT_EQ(read.sizeRead, c.width != 0);
        const AvcBitstream::SequenceInfo& info = read.info;
        EXPECT_EQ(info.width, c.width);
        EXPECT_EQ(info.log2_max_frame_num_minus4, c.log2MaxFrameNum);
        // The 12-byte cut gets as far as the size but not through the timing fields, so it has no
        // rate either.
        EXPECT_EQ(info.frameRate, 0);
    }
    // 33 CPBs end the parse inside the HRD: the rate before it is kept, the delay lengths are not read.
    const SpsRead read = ParseSps(With([&wide](AvcSps& s) { s.vui->nal_hrd = wide; }).Nal());
    EXPECT_TRUE(read.sizeRead);
    const AvcBitstream::SequenceInfo& info = read.info;
    EXPECT_EQ(info.frameRate, 25);
    // The flag records that an HRD is announced, and it stays set although the parse then ends
    // inside that HRD.
    EXPECT_TRUE(info.CpbDpbDelaysPresentFlag);
    EXPECT_EQ(info.cpb_removal_delay_length_minus1, 0u);
}

TEST(AvcBitstreamTest, SpsCutAtEveryByteReadsOnlyWhatItHolds) {
    AvcHrd hrd;
    hrd.cpb_cnt_minus1 = 1;
    const AvcSps sps = With([&hrd](AvcSps& s) {
        s.profile_idc = 100;
        s.seq_scaling_matrix_present_flag = true;
        // The first list takes the scale from 8 to 12 and then to 0, the third from 8 to 0 at
        // once, so both stop early.
        s.scaling_lists = {{4, -12}, {}, {-8}};
        s.frame_mbs_only_flag = false;
        s.pic_height_in_map_units_minus1 = 33;
        s.crop = std::array<std::uint32_t, 4>{0, 0, 0, 2};
        s.vui->aspect_ratio_idc = 255;
        s.vui->nal_hrd = hrd;
        s.vui->pic_struct_present_flag = true;
    });
    const Bytes rbsp = sps.Rbsp();
    AvcBitstream::SequenceInfo whole;
    // The uncut SPS is parsed first; its values are what the shorter ones are held against.
    ASSERT_TRUE(AvcBitstream::ParseSPS(rbsp.data(), rbsp.size(), whole));
    ASSERT_EQ(whole.height, 1080);
    ASSERT_EQ(whole.frameRate, 25);
    ASSERT_TRUE(whole.pic_struct_present_flag);
    bool sizeReadBefore = false;
    for (std::size_t keep = 0; keep < rbsp.size(); ++keep) {
        SCOPED_TRACE(keep);
        // Exactly the bytes kept, so that a read past them is a sanitizer finding.
        const Bytes cut(rbsp.begin(), rbsp.begin() + static_cast<std::ptrdiff_t>(keep));
        AvcBitstream::SequenceInfo info;
        const bool sizeRead = AvcBitstream::ParseSPS(cut.data(), cut.size(), info);
        // Once some length is enough for the size, every greater length must be enough too.
        EXPECT_TRUE(sizeRead || !sizeReadBefore);
        sizeReadBefore = sizeRead;
        EXPECT_EQ(info.width, sizeRead ? whole.width : 0);
        EXPECT_EQ(info.height, sizeRead ? whole.height : 0);
        // A rate only from whole timing info; the last flag only from a whole VUI.
        EXPECT_TRUE(info.frameRate == 0 || info.frameRate == whole.frameRate);
        // Only the longest cut, one byte short, may show the flag, since the byte it lacks may
        // hold no more than trailing bits.
        EXPECT_FALSE(info.pic_struct_present_flag && keep + 1 < rbsp.size());
    }
    // Makes sure the loop reached cuts that do yield a size, so the checks above did not all run
    // on failures.
    EXPECT_TRUE(sizeReadBefore);
}

TEST(AvcBitstreamTest, ExpGolombCodesBeyond32BitsReadZero) {
    // 32 leading zeros, the marker and 32 suffix bits, then ue 0 (a single 1).
    ByteWriter w;
    // The value would need more than 32 bits. It reads as 0, yet all 65 bits must be consumed:
    // only then does the next read meet the single 1 and also give 0.
    w.Bits(32, 0).Bit(true).Bits(32, 0xFFFFFFFF).Bit(true);
    PutTrailingBits(w);
    const Bytes bytes = w.Take();
    RbspBitReader r(bytes.data(), bytes.size());
    // Starts at 7 so that the 0 must come from the read.
    std::uint32_t v = 7;
    ASSERT_TRUE(r.ReadUE(v));
    EXPECT_EQ(v, 0u);
    ASSERT_TRUE(r.ReadUE(v));
    EXPECT_EQ(v, 0u);
    // 31 leading zeros is the largest code that is read.
    ByteWriter big;
    // The code carries the value plus one, 0xFFFFFFFF, which fills 32 bits and so has 31 zeros in
    // front.
    PutUE(big, 0xFFFFFFFEull);
    // A negative value -n is coded as ue 2n, here 0xFFFFFFFE again, so the signed read meets the
    // same longest code.
    PutSE(big, -0x7FFFFFFF);
    PutTrailingBits(big);
    const Bytes b = big.Take();
    RbspBitReader r2(b.data(), b.size());
    ASSERT_TRUE(r2.ReadUE(v));
    EXPECT_EQ(v, 0xFFFFFFFEu);
    std::int64_t s = 0;
    ASSERT_TRUE(r2.ReadSE(s));
    EXPECT_EQ(s, -0x7FFFFFFF);
    // A code longer than what is left does not fit.
    const Bytes shortCode = {0x00, 0x01};
    // 15 zeros and the marker use up both bytes, leaving none of the 15 suffix bits.
    RbspBitReader r3(shortCode.data(), shortCode.size());
    EXPECT_FALSE(r3.ReadUE(v));
}

} // namespace
