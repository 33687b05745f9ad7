/*
 * Feeds hand-built H.264 streams to Mp4VESParser and checks what reaches its video FIFO, its index
 * FIFO and its ParserStatus. AvcSps and AvcSlice describe the syntax, AccessUnit and Gops turn
 * them into bytes, and AvcRun feeds those in pieces of a chosen size. A NAL unit is normally
 * complete only when the next start code or FinishStream comes, so the tests append a delimiter or
 * call Finish before they look at the last picture. Each picture gives two index entries, and
 * FinishStream adds one end entry. InxRun does the same for Mp4VESParserINX, which writes one
 * record per completed SPS.
 */
#include "Mp4VESParser.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CTSParser.h"
#include "MemoryFifo.h"
#include "ParserFormatTranslator.h"
#include "ParserInputBuffer.h"
#include "ParserStatus.h"
#include "Timecode.h"
#include "support/AvcStream.h"
#include "support/StatusText.h"

using namespace tsptest;
using Bytes = std::vector<std::uint8_t>;

namespace {

// In H.264 the slice types 5 to 9 also say that all slices of the picture have the same type; 0 to
// 4 name the types without that promise.
constexpr std::uint32_t kSliceP = 5, kSliceB = 6, kSliceI = 7;

// Builds the recorded error text, which the failure test compares character by character.
std::string ReqGivePtrFailed(int bytes) {
    return "Mp4VESParser::ParseVideoElementaryStream - failed ReqGivePtr() for " + std::to_string(bytes) +
           " bytes";
}

// One parser on memory FIFOs, fed the way a test says.
struct AvcRun {
    // The parser is given the addresses of the status and the FIFOs, so they are declared before
    // it and outlive it: members are destroyed in reverse order.
    ParserStatus status;
    // The input buffer reports to a status of its own, so the error counts checked in the tests
    // are the parser's alone.
    ParserStatus inputStatus;
    ParserFormatTranslator translator;
    tsphost::MemoryFifo video;
    tsphost::MemoryFifo index;
    std::unique_ptr<Mp4VESParser> parser;
    ParserInputBuffer input;

    // A FIFO that is switched off reaches the parser as a null pointer; the member still exists
    // but stays empty.
    explicit AvcRun(bool withVideo = true, bool withIndex = true)
        : parser(std::make_unique<Mp4VESParser>(&status, withVideo ? &video : nullptr,
                                                withIndex ? &index : nullptr)) {}

    // Every test that uses AvcRun thereby also checks that the parser kept to the FIFO call order.
    // The message is evaluated only on failure, so front() is not called on an empty list.
    ~AvcRun() {
        EXPECT_TRUE(video.Violations().empty()) << video.Violations().front();
        EXPECT_TRUE(index.Violations().empty()) << index.Violations().front();
    }

    // Points the one input buffer at the caller's bytes and parses them. The stop tests compare
    // the boundary with these addresses, so the bytes must stay alive. A failed ASSERT leaves only
    // this function; the test itself goes on.
    void Feed(const std::uint8_t* bytes, std::size_t size) {
        ASSERT_TRUE(input.Initialize(bytes, static_cast<std::int32_t>(size), &inputStatus));
        EXPECT_TRUE(parser->ParseVideoElementaryStream(input, &translator));
    }
    void Feed(const Bytes& bytes) { Feed(bytes.data(), bytes.size()); }
    // The tests pass a single size and count on the whole stream being fed in pieces of it.
    void FeedPieces(const Bytes& bytes, const std::vector<std::size_t>& sizes) {
        FeedInPieces(bytes, sizes, [this](const std::uint8_t* p, std::size_t n) { Feed(p, n); });
    }
    void Finish() { EXPECT_TRUE(parser->FinishStream()); }

    // Decodes each committed index unit into its entries; entries of a GOP that is still open are
    // not seen here.
    std::vector<std::vector<DecodedEntry>> IndexUnits() const {
        std::vector<std::vector<DecodedEntry>> units;
        for (const Bytes& unit : index.Units())
            units.push_back(DecodeEntries(unit));
        return units;
    }
};

// The defaults of AvcSps describe the 1440x1080 stream at 25 frames per second that the tests
// expect to match as format 12.
AvcSps DefaultSps() {
    return AvcSps{};
}

// Returns a copy of the default SPS with one change applied, so a case names only what differs.
AvcSps With(std::function<void(AvcSps&)> change) {
    AvcSps sps = DefaultSps();
    change(sps);
    return sps;
}

// One picture as an encoder writes it: delimiter, parameter sets with an I picture, then its slice.
struct Pic {
    char type;
    std::uint32_t frame_num;
    std::uint32_t poc;
};

Bytes AccessUnit(const AvcSps& sps, const Pic& p, bool aud = true, std::size_t payload = 40) {
    Bytes out;
    if (aud)
        Append(out, AvcAud());
    AvcSlice slice;
    slice.frame_num = p.frame_num;
    slice.pic_order_cnt_lsb = p.poc;
    slice.payloadSize = payload;
    if (p.type == 'I') {
        Append(out, sps.Nal());
        Append(out, AvcPps());
        slice.idr = true;
        slice.slice_type = kSliceI;
    } else {
        slice.slice_type = p.type == 'P' ? kSliceP : kSliceB;
        // A B picture gets nal_ref_idc 0, marking it as not used for reference.
        slice.nal_ref_idc = p.type == 'B' ? 0 : 2;
    }
    Append(out, slice.Nal(sps));
    return out;
}

// GOPs of coded picture types, e.g. {"IPBB", "IPBB"}; each GOP's bytes are returned separately.
std::vector<Bytes> Gops(const AvcSps& sps, const std::vector<std::string>& gops, std::size_t payload = 40) {
    std::vector<Bytes> out;
    for (const std::string& types : gops) {
        Bytes gop;
        // Numbering restarts with each GOP because each one opens with an IDR picture.
        std::uint32_t frame_num = 0;
        for (std::size_t i = 0; i < types.size(); ++i) {
            // The order count is simply twice the coded position, kept below 64 here; it does not
            // describe display order. Adding i to the payload gives each picture its own length,
            // so swapped or misplaced pictures would show.
            Append(gop, AccessUnit(sps, {types[i], frame_num, static_cast<std::uint32_t>(2 * i) % 64}, true,
                                   payload + i));
            // Only reference pictures advance frame_num, so IPBB gets 0, 1, 2, 2 and the two B
            // pictures share a number.
            if (types[i] != 'B')
                frame_num = (frame_num + 1) % 16;
        }
        out.push_back(gop);
    }
    return out;
}

Bytes Join(const std::vector<Bytes>& parts) {
    Bytes out;
    for (const Bytes& p : parts)
        Append(out, p);
    return out;
}

// --- Scanner and output ---------------------------------------------------------------------------

TEST(Mp4VESParserTest, GOPsComeOutWholeAndEqualInEveryPieceSize) {
    const AvcSps sps = DefaultSps();
    const std::vector<Bytes> gops = Gops(sps, {"IPBBPBB", "IPBB", "IPPP"}, 300);
    const Bytes stream = Join(gops);

    // Sizes 1 to 4 cut start codes in different places, and the last one hands over the whole
    // stream at once. The output must not depend on the cuts.
    std::vector<std::vector<std::size_t>> pieceSets = {{1}, {2}, {3}, {4}, {7}, {184}, {stream.size()}};
    for (const auto& pieces : pieceSets) {
        SCOPED_TRACE("pieces of " + std::to_string(pieces[0]));
        AvcRun run;
        run.FeedPieces(stream, pieces);
        run.Finish();
        EXPECT_EQ(run.video.Units(), gops);
        ASSERT_EQ(run.index.Units().size(), 3u);
        EXPECT_EQ(run.status.GetErrorCount(), 0u);
        // The three GOPs hold 7 + 4 + 4 = 15 pictures.
        EXPECT_EQ(run.status.GetFramesCaptured(), 15);
        // Two entries per picture and the end entry.
        EXPECT_EQ(run.status.GetIndexEntryCount(), 31);
    }
    // Fixed seeds make a failing run repeatable.
    for (std::uint32_t seed : {1u, 7u, 99u}) {
        SCOPED_TRACE("random pieces, seed " + std::to_string(seed));
        AvcRun run;
        FeedRandomPieces(stream, seed, 600, [&run](const std::uint8_t* p, std::size_t n) { run.Feed(p, n); });
        run.Finish();
        EXPECT_EQ(run.video.Units(), gops);
    }
}

TEST(Mp4VESParserTest, StartCodeSplitAcrossInputsIsFoundOnce) {
    const AvcSps sps = DefaultSps();
    const Bytes gop = Join(Gops(sps, {"IP"}));
    // Where the P picture's delimiter starts code 00 00 00 01 begins.
    const Bytes firstPicture = AccessUnit(sps, {'I', 0, 0}, true, 40);
    // The offset is right only because the payload of 40 given above equals the default used by
    // Gops; the assertion checks that a start code really begins there.
    const std::size_t at = firstPicture.size();
    ASSERT_EQ(Bytes(gop.begin() + static_cast<std::ptrdiff_t>(at),
                    gop.begin() + static_cast<std::ptrdiff_t>(at) + 4),
              (Bytes{0, 0, 0, 1}));
    struct Split {
        const char* name;
        std::vector<std::size_t> cuts; // offsets from the start code's first byte
    };
    // Each list cuts around one start code. With {1, 4} the first input ends after the first zero,
    // the second holds 00 00 01, and the third begins with the NAL header byte.
    const Split splits[] = {
        {"00 00 00|01", {3}},       {"00 00|00 01", {2}},     {"00|00 00 01", {1}},
        {"00|00|00|01", {1, 2, 3}}, {"0|0 0 1 type", {1, 4}},
    };
    for (const Split& s : splits) {
        SCOPED_TRACE(s.name);
        AvcRun run;
        std::size_t from = 0;
        // Cuts are relative to the start code, so each input runs from the last cut to at + cut;
        // what follows the final cut is fed after the loop.
        for (std::size_t cut : s.cuts) {
            run.Feed(gop.data() + from, at + cut - from);
            from = at + cut;
        }
        run.Feed(gop.data() + from, gop.size() - from);
        run.Finish();
        ASSERT_EQ(run.video.Units().size(), 1u);
        EXPECT_EQ(run.video.Units()[0], gop);
        ASSERT_EQ(run.IndexUnits().size(), 1u);
        // Two entries for each of the two pictures and the end entry make 5.
        EXPECT_EQ(run.IndexUnits()[0].size(), 5u);
    }
}

TEST(Mp4VESParserTest, BytesBeforeTheFirstStartCodeAreDroppedAndStartCodesKeepTheirLength) {
    const AvcSps sps = DefaultSps();
    AvcSlice slice;
    slice.idr = true;
    slice.slice_type = kSliceI;
    // 3-byte start codes for the delimiter and the slice, 4 for the parameter sets.
    const Bytes picture = Concat({AvcAud(3), sps.Nal(4), AvcPps(4), slice.Nal(sps, 3)});
    // The leading bytes contain 00 00 02, which resembles a start code but is none. They end in
    // 07, so no stray zero can lengthen the 3-byte start code of the delimiter.
    const Bytes stream = Concat({{0x12, 0x00, 0x00, 0x02, 0x00, 0x07}, picture});
    AvcRun run;
    run.Feed(stream);
    run.Finish();
    ASSERT_EQ(run.video.Units().size(), 1u);
    EXPECT_EQ(run.video.Units()[0], picture);
}

TEST(Mp4VESParserTest, NonVclUnitsGoBeforeTheirPictureAndTheFirstEntryPointsAtTheDelimiter) {
    const AvcSps sps = DefaultSps();
    const std::vector<Bytes> gops = Gops(sps, {"IP", "IP"});
    const Bytes sei = AvcSei({{5, Bytes(20, 0x55), std::nullopt}});
    // An SEI after the slice of the first I picture belongs to the P picture.
    const Bytes iPicture = AccessUnit(sps, {'I', 0, 0});
    // The first GOP is built by hand so that the SEI sits between the P picture's delimiter and
    // its slice.
    Bytes first = iPicture;
    Append(first, AvcAud());
    Append(first, sei);
    AvcSlice p;
    p.slice_type = kSliceP;
    p.frame_num = 1;
    p.pic_order_cnt_lsb = 2;
    Append(first, p.Nal(sps));
    AvcRun run;
    run.Feed(Concat({first, gops[1]}));
    run.Finish();
    ASSERT_EQ(run.video.Units().size(), 2u);
    EXPECT_EQ(run.video.Units()[0], first);
    const auto units = run.IndexUnits();
    ASSERT_EQ(units.size(), 2u);
    // Only the last GOP gets an end entry, hence 4 entries here and 5 in the second unit.
    ASSERT_EQ(units[0].size(), 4u);
    EXPECT_EQ(units[0][0].streamOffset, 0u);
    EXPECT_EQ(units[0][2].streamOffset, iPicture.size());
    // The second GOP's I entry: its delimiter is the first byte after the first GOP.
    ASSERT_EQ(units[1].size(), 5u);
    EXPECT_EQ(units[1][0].streamOffset, first.size());
    EXPECT_EQ(units[1][0].flags, 0xC0);
    // The end entry repeats the last entry's first bytes with the final count.
    EXPECT_EQ(units[1][4].flags, units[1][3].flags);
    EXPECT_EQ(units[1][4].keyFrameOffset, units[1][3].keyFrameOffset);
    // The end entry's offset is the total number of video bytes written.
    EXPECT_EQ(units[1][4].streamOffset, first.size() + gops[1].size());
}

TEST(Mp4VESParserTest, CodedIPBBGivesDisplayOrderOffsets) {
    const AvcSps sps = DefaultSps();
    const std::vector<Bytes> gops = Gops(sps, {"IPBB", "I"});
    AvcRun run;
    // The delimiter completes the second I picture's slice.
    run.Feed(Concat({Join(gops), AvcAud()}));
    // The first GOP's entries are written at the next I picture.
    ASSERT_EQ(run.IndexUnits().size(), 1u);
    const auto entries = run.IndexUnits()[0];
    struct Expected {
        int temporal, keyFrame, flags;
    };
    // The values count two steps per picture. Coded I P B B is shown as I B B P: the P moves from
    // place 1 to 3, giving 4, and each B moves one place forward, giving -2. The key-frame offset
    // is -2 times the coded position. The flags are 0xC0 for I, 0x20 for P and 0x30 for B.
    const Expected expected[] = {{0, 0, 0xC0},   {0, 0, 0xC0},   {4, -2, 0x20},  {4, -2, 0x20},
                                 {-2, -4, 0x30}, {-2, -4, 0x30}, {-2, -6, 0x30}, {-2, -6, 0x30}};
    // Four pictures with two entries each; there is no end entry because FinishStream has not been
    // called.
    ASSERT_EQ(entries.size(), 8u);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(entries[i].temporalOffset, expected[i].temporal);
        EXPECT_EQ(entries[i].keyFrameOffset, expected[i].keyFrame);
        EXPECT_EQ(entries[i].flags, expected[i].flags);
        EXPECT_EQ(entries[i].reserved, (std::array<std::uint8_t, 5>{}));
    }
    // Both entries of a picture point at its delimiter.
    EXPECT_EQ(entries[2].streamOffset, AccessUnit(sps, {'I', 0, 0}, true, 40).size());
    EXPECT_EQ(entries[3].streamOffset, entries[2].streamOffset);
}

// 1440x1080 coded as fields.
AvcSps InterlacedSps() {
    AvcSps interlaced = DefaultSps();
    // Without this flag set to false a slice header has no field_pic_flag, so the field pictures
    // below could not be coded.
    interlaced.frame_mbs_only_flag = false;
    // With fields allowed a map unit covers two rows of macroblocks, so the coded height is (33 +
    // 1) x 2 x 16 = 1088.
    interlaced.pic_height_in_map_units_minus1 = 33;
    // The last value crops the bottom. In 4:2:0 with fields allowed one step is 4 lines, so 2
    // steps take 1088 down to 1080.
    interlaced.crop = std::array<std::uint32_t, 4>{0, 0, 0, 2};
    return interlaced;
}

// A slice of an I (IDR), P or B (non-reference) picture.
AvcSlice SliceOf(char type, std::uint32_t frame_num, std::uint32_t poc, std::uint32_t first_mb = 0) {
    AvcSlice s;
    s.idr = type == 'I';
    s.slice_type = type == 'I' ? kSliceI : type == 'P' ? kSliceP : kSliceB;
    s.nal_ref_idc = type == 'B' ? 0 : 2;
    s.frame_num = frame_num;
    s.pic_order_cnt_lsb = poc;
    // A value other than 0 makes this a later slice of a picture that has already begun.
    s.first_mb_in_slice = first_mb;
    return s;
}

// Makes a slice of a single field. Two fields of opposite parity with the same frame_num form one
// frame.
AvcSlice FieldOf(char type, std::uint32_t frame_num, std::uint32_t poc, bool bottom) {
    AvcSlice s = SliceOf(type, frame_num, poc);
    s.field_pic_flag = true;
    s.bottom_field_flag = bottom;
    return s;
}

// Pictures without delimiters, told apart only by their slice headers.
TEST(Mp4VESParserTest, PicturesWithoutDelimitersAreToldApartBySliceHeaders) {
    AvcSps progressive = DefaultSps();
    AvcSps interlaced = InterlacedSps();
    struct Case {
        const char* name;
        AvcSps sps;
        std::vector<AvcSlice> slices;
        int pictures;           // frames captured
        std::vector<int> flags; // one per entry pair
    };
    // The cases isolate what separates pictures. The B pair shares frame_num 2 and differs in its
    // order counts 2 and 4. The three P slices agree in both values and differ only in their first
    // macroblock, so they are one picture. The field cases have four slices but two frames,
    // because the second field of opposite parity joins the first.
    const Case cases[] = {
        {"B pair with the same frame_num",
         progressive,
         {SliceOf('I', 0, 0), SliceOf('P', 1, 6), SliceOf('B', 2, 2), SliceOf('B', 2, 4)},
         4,
         {0xC0, 0x20, 0x30, 0x30}},
        {"three slices of one picture",
         progressive,
         {SliceOf('I', 0, 0), SliceOf('P', 1, 2, 0), SliceOf('P', 1, 2, 40), SliceOf('P', 1, 2, 80)},
         2,
         {0xC0, 0x20}},
        {"top field first pairs",
         interlaced,
         {FieldOf('I', 0, 0, false), FieldOf('P', 0, 1, true), FieldOf('P', 1, 4, false),
          FieldOf('P', 1, 5, true)},
         2,
         {0xC0, 0x20}},
        // The first field of a pair makes the entry, whatever its parity; the second field makes none.
        {"bottom field first pairs",
         interlaced,
         {FieldOf('I', 0, 0, false), FieldOf('P', 0, 1, true), FieldOf('P', 1, 5, true),
          FieldOf('B', 1, 4, false)},
         2,
         {0xC0, 0x20}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes stream = Concat({c.sps.Nal(), AvcPps()});
        for (const AvcSlice& s : c.slices)
            Append(stream, s.Nal(c.sps));
        AvcRun run;
        run.Feed(stream);
        run.Finish();
        EXPECT_EQ(run.status.GetFramesCaptured(), c.pictures);
        ASSERT_EQ(run.video.Units().size(), 1u);
        EXPECT_EQ(run.video.Units()[0], stream);
        const auto entries = run.IndexUnits().at(0);
        ASSERT_EQ(entries.size(), 2 * c.flags.size() + 1);
        // Entry 2 * i is the first of picture i's pair; with two pictures the indexes are 0 and 2,
        // and 4 is the end entry.
        for (std::size_t i = 0; i < c.flags.size(); ++i)
            EXPECT_EQ(entries[2 * i].flags, c.flags[i]) << i;
    }
}

TEST(Mp4VESParserTest, BottomFieldFirstFramesOpenTheirGOPAtTheFirstField) {
    // Field pictures, bottom field first; an I frame is an I bottom field and a P top field.
    const AvcSps interlaced = InterlacedSps();
    auto field = [&interlaced](char type, std::uint32_t frame_num, std::uint32_t poc, bool bottom) {
        return FieldOf(type, frame_num, poc, bottom).Nal(interlaced);
    };
    std::vector<Bytes> gops;
    for (std::uint32_t g = 0; g < 2; ++g) {
        gops.push_back(
            Concat({AvcAud(), interlaced.Nal(), AvcPps(), field('I', 0, 0, true), field('P', 0, 1, false),
                    AvcAud(), field('P', 1, 8, true), field('P', 1, 9, false), AvcAud(),
                    field('B', 2, 4, true), field('B', 2, 5, false)}));
    }
    AvcRun run;
    run.Feed(Join(gops));
    run.Finish();
    EXPECT_EQ(run.video.Units(), gops);
    EXPECT_EQ(run.status.GetFramesCaptured(), 6);
    const auto units = run.IndexUnits();
    ASSERT_EQ(units.size(), 2u);
    for (std::size_t g = 0; g < 2; ++g) {
        SCOPED_TRACE(g);
        // Three frames give 6 entries in the first unit; the second unit has the end entry too and
        // so 7.
        ASSERT_EQ(units[g].size(), 6u + g);
        const std::uint8_t flags[] = {0xC0, 0x20, 0x30};
        for (std::size_t i = 0; i < 3; ++i)
            EXPECT_EQ(units[g][2 * i].flags, flags[i]) << i;
        // The second GOP must start at its delimiter, one whole GOP into the output, and not at
        // the second field.
        EXPECT_EQ(units[g][0].streamOffset, g * gops[0].size());
    }
}

// --- Format and SEI ----------------------------------------------------------------------------------

TEST(Mp4VESParserTest, FirstPictureSelectsTheAvcFormat) {
    struct Case {
        const char* name;
        AvcSps sps;
        // The format number expected from the translator; 0 means that none matched.
        std::int32_t format;
    };
    // Sizes come from macroblocks of 16: 119 + 1 gives 1920, 79 + 1 gives 1280, 44 + 1 gives 720
    // and 10 + 1 gives 176. Doubling time_scale to 100 doubles the rate to 50. The last width is
    // (4096 + 89 + 1) x 16 = 66976, which is 65536 + 1440: cut to 16 bits it would pass for 1440
    // and match format 12 by mistake.
    const Case cases[] = {
        {"1440x1080 25", DefaultSps(), 12},
        {"1920x1080 25", With([](AvcSps& s) { s.pic_width_in_mbs_minus1 = 119; }), 13},
        {"1280x720 50", With([](AvcSps& s) {
             s.pic_width_in_mbs_minus1 = 79;
             s.pic_height_in_map_units_minus1 = 44;
             s.crop.reset();
             s.vui->time_scale = 100;
         }),
         14},
        {"no match", With([](AvcSps& s) { s.pic_width_in_mbs_minus1 = 10; }), 0},
        {"width beyond 16 bits goes as 0", With([](AvcSps& s) { s.pic_width_in_mbs_minus1 = 4096 + 89; }), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AvcRun run;
        run.Feed(Join(Gops(c.sps, {"IP"})));
        EXPECT_EQ(run.translator.GetVideoFormat(), c.format);
        EXPECT_EQ(run.parser->IsFormatFound(), c.format != 0);
    }
}

TEST(Mp4VESParserTest, ParserMadeAfterTheProbeStillReadsItsOwnSps) {
    // The probe set the format; this parser meets a slice first and must still read the SPS and SEI.
    AvcRun run;
    // Sets the format before any byte is parsed, so a parser that took a known format as proof of
    // a known SPS would skip the SPS it needs.
    ASSERT_TRUE(run.translator.MatchAVCVideoFormat(1440, 1080, 25, true));
    AvcSps sps = With([](AvcSps& s) { s.vui->pic_struct_present_flag = true; });
    AvcSlice p;
    p.slice_type = kSliceP;
    AvcClockTimestamp ts;
    ts.hours = 10;
    ts.minutes = 20;
    ts.seconds = 30;
    ts.n_frames = 4;
    const Bytes stream =
        Concat({p.Nal(DefaultSps()), AvcAud(), sps.Nal(), AvcPps(),
                AvcSei({{1, PicTimingPayload(sps, 0, ts), std::nullopt}}), AccessUnit(sps, {'I', 0, 0})});
    run.Feed(stream);
    run.Finish();
    // The height can only come from the SPS in the stream, and the timecode below needs that SPS
    // to read the timing SEI.
    EXPECT_EQ(run.parser->GetSequenceInfo().height, 1080);
    std::int32_t frames = 0;
    std::uint16_t rate = 0;
    std::int32_t drop = 0;
    ASSERT_TRUE(run.status.GetFirstCapturedTC(&frames, &rate, &drop));
    EXPECT_EQ(frames, ParserTC::MakeTimecode(0, 10, 20, 30, 4, 25, false).m_lFrameCount);
}

struct SeiCase {
    const char* name;
    AvcSps sps;
    std::vector<SeiMessage> messages;
    bool expectTimecode;
    ParserTC::Timecode expected;
};

// Takes the time as seconds, minutes, hours, the order in which the stream codes it, while the
// expected values are written hours first: Stamp(true, 5, 6, 7, 8) is 07:06:05 frame 8. An empty
// value stands for a field that the timestamp does not carry.
AvcClockTimestamp Stamp(bool full, std::optional<std::uint32_t> s, std::optional<std::uint32_t> m,
                        std::optional<std::uint32_t> h, std::uint32_t frames, std::uint32_t counting = 0) {
    AvcClockTimestamp t;
    t.full_timestamp_flag = full;
    t.seconds = s;
    t.minutes = m;
    t.hours = h;
    t.n_frames = frames;
    t.counting_type = counting;
    return t;
}

TEST(Mp4VESParserTest, SeiGivesTheFirstCapturedTimecode) {
    // Without pic_struct_present_flag in the VUI a timing message has no pic_struct and no clock
    // timestamps, as the case with the default SPS shows.
    const AvcSps timed = With([](AvcSps& s) { s.vui->pic_struct_present_flag = true; });
    AvcHrd hrd;
    // The two delays then take 11 + 1 and 6 + 1 bits, so 19 bits stand before pic_struct and must
    // be skipped exactly to read the time.
    hrd.cpb_removal_delay_length_minus1 = 11;
    hrd.dpb_output_delay_length_minus1 = 6;
    const AvcSps withHrd = With([&hrd](AvcSps& s) {
        s.vui->pic_struct_present_flag = true;
        s.vui->nal_hrd = hrd;
    });
    // 60000 / (2 x 1001) is about 29.97 frames per second, which the timecodes carry as rate 30.
    const AvcSps ntsc = With([](AvcSps& s) {
        s.vui->pic_struct_present_flag = true;
        s.vui->num_units_in_tick = 1001;
        s.vui->time_scale = 60000;
    });
    auto mc = [](int h, int m, int s, int f, int rate, bool drop) {
        return ParserTC::MakeTimecode(0, h, m, s, f, static_cast<std::uint16_t>(rate), drop);
    };
    // The timecode is the second entry of this payload, so the reader has to step over the first
    // to reach it.
    const Bytes mdpm = MdpmPayload({{0x18, {1, 2, 3, 4}}, MdpmTimecode(12, 34, 56, 21, false)});
    // A complete timing payload, of which the last case feeds only the first 2 bytes.
    Bytes pastEnd = PicTimingPayload(timed, 0, Stamp(true, 1, 2, 3, 4));
    // SEI types and sizes are coded as bytes of 0xFF worth 255 each and a final remainder: type
    // 300 is 255 + 45, and size 600 is 255 + 255 + 90. A message of type 4 in front shows that the
    // reader goes on to the next one. The declared size of 200 for 10 bytes runs past the unit, so
    // the valid message behind it must not be used.
    const SeiCase cases[] = {
        {"full timestamp",
         timed,
         {{1, PicTimingPayload(timed, 0, Stamp(true, 5, 6, 7, 8)), {}}},
         true,
         mc(7, 6, 5, 8, 25, false)},
        {"partial with all three",
         timed,
         {{1, PicTimingPayload(timed, 0, Stamp(false, 5, 6, 7, 8)), {}}},
         true,
         mc(7, 6, 5, 8, 25, false)},
        {"partial without hours",
         timed,
         {{1, PicTimingPayload(timed, 0, Stamp(false, 5, 6, {}, 8)), {}}},
         false,
         {}},
        {"delays skipped",
         withHrd,
         {{1, PicTimingPayload(withHrd, 0, Stamp(true, 1, 2, 3, 4)), {}}},
         true,
         mc(3, 2, 1, 4, 25, false)},
        {"counting_type 4 is drop frame",
         ntsc,
         {{1, PicTimingPayload(ntsc, 0, Stamp(true, 1, 2, 3, 4, 4)), {}}},
         true,
         mc(3, 2, 1, 4, 30, true)},
        {"counting_type 1 is not",
         ntsc,
         {{1, PicTimingPayload(ntsc, 0, Stamp(true, 1, 2, 3, 4, 1)), {}}},
         true,
         mc(3, 2, 1, 4, 30, false)},
        {"no pic_struct in the VUI",
         DefaultSps(),
         {{1, PicTimingPayload(timed, 0, Stamp(true, 1, 2, 3, 4)), {}}},
         false,
         {}},
        {"MDPM", timed, {{5, mdpm, {}}}, true, mc(12, 34, 56, 21, 25, false)},
        {"MDPM at pic_struct 7 halves the rate",
         With([](AvcSps& s) {
             s.vui->pic_struct_present_flag = true;
             // This doubles the rate to 50 frames per second; pic_struct 7 shows each frame twice,
             // which brings the timecode rate back to 25.
             s.vui->time_scale = 100;
         }),
         {{1, PicTimingPayload(timed, 7, std::nullopt), {}}, {5, mdpm, {}}},
         true,
         mc(12, 34, 56, 21, 25, false)},
        {"MDPM at pic_struct 8 thirds it",
         With([](AvcSps& s) {
             s.vui->pic_struct_present_flag = true;
             // The rate is now 75, and pic_struct 8 shows each frame three times, so the timecode
             // again counts 25.
             s.vui->time_scale = 150;
         }),
         {{1, PicTimingPayload(timed, 8, std::nullopt), {}}, {5, mdpm, {}}},
         true,
         mc(12, 34, 56, 21, 25, false)},
        {"MDPM drop frame bit",
         ntsc,
         {{5, MdpmPayload({MdpmTimecode(1, 2, 3, 4, true)}), {}}},
         true,
         mc(1, 2, 3, 4, 30, true)},
        {"MDPM entry past the payload", timed, {{5, Bytes(mdpm.begin(), mdpm.end() - 1), {}}}, false, {}},
        {"second message after the first payload",
         timed,
         {{4, Bytes(300, 0xAA), {}}, {1, PicTimingPayload(timed, 0, Stamp(true, 9, 8, 7, 6)), {}}},
         true,
         mc(7, 8, 9, 6, 25, false)},
        {"payload type and size over 255",
         timed,
         {{300, Bytes(600, 0x01), {}}, {5, mdpm, {}}},
         true,
         mc(12, 34, 56, 21, 25, false)},
        {"size past the RBSP ends the loop", timed, {{4, Bytes(10, 0xAA), 200u}, {5, mdpm, {}}}, false, {}},
        {"short pic timing payload",
         timed,
         {{1, Bytes(pastEnd.begin(), pastEnd.begin() + 2), {}}, {5, Bytes(19, 0), {}}},
         false,
         {}},
    };
    for (const SeiCase& c : cases) {
        SCOPED_TRACE(c.name);
        AvcRun run;
        // The SPS goes ahead of the SEI because a timing message cannot be read without it; the
        // access unit then brings the same SPS again.
        run.Feed(Concat({c.sps.Nal(), AvcSei(c.messages), AccessUnit(c.sps, {'I', 0, 0})}));
        run.Finish();
        std::int32_t frames = 0;
        std::uint16_t rate = 0;
        std::int32_t drop = 0;
        // The result is not checked because some rows have no timecode; those rows expect the
        // reserved frame count in its place.
        run.status.GetFirstCapturedTC(&frames, &rate, &drop);
        if (!c.expectTimecode) {
            EXPECT_EQ(frames, ParserTC::Timecode::kReservedFrameCount);
            continue;
        }
        EXPECT_EQ(frames, c.expected.m_lFrameCount);
        EXPECT_EQ(rate, c.expected.m_usFrameRate);
        EXPECT_EQ(drop != 0, c.expected.m_ucDropFrame != 0);
    }
}

// Three different times arrive ahead of one picture, two as clock timestamps and one as MDPM. The
// first, 01:01:01 frame 1, must win over both later ones.
TEST(Mp4VESParserTest, FirstTimecodeIsTakenOnce) {
    const AvcSps timed = With([](AvcSps& s) { s.vui->pic_struct_present_flag = true; });
    // A second SEI with another time in the same access unit, before the format is known.
    const Bytes stream = Concat(
        {timed.Nal(), AvcSei({{1, PicTimingPayload(timed, 0, Stamp(true, 1, 1, 1, 1)), {}}}),
         AvcSei({{1, PicTimingPayload(timed, 0, Stamp(true, 2, 2, 2, 2)), {}}}),
         AvcSei({{5, MdpmPayload({MdpmTimecode(3, 3, 3, 3, false)}), {}}}), AccessUnit(timed, {'I', 0, 0})});
    AvcRun run;
    run.Feed(stream);
    run.Finish();
    std::int32_t frames = 0;
    std::uint16_t rate = 0;
    std::int32_t drop = 0;
    ASSERT_TRUE(run.status.GetFirstCapturedTC(&frames, &rate, &drop));
    EXPECT_EQ(frames, ParserTC::MakeTimecode(0, 1, 1, 1, 1, 25, false).m_lFrameCount);
}

TEST(Mp4VESParserTest, FirstTimecodeIsTheFirstCapturedPictures) {
    // A stream that starts mid-GOP: the pictures before the I picture are dropped, and so are their times.
    const AvcSps timed = With([](AvcSps& s) { s.vui->pic_struct_present_flag = true; });
    // Both builders give 10:20:30 and vary only the frame number, so the result tells which
    // picture's SEI was used.
    auto mdpm = [](int frames) {
        return std::vector<SeiMessage>{{5, MdpmPayload({MdpmTimecode(10, 20, 30, frames, false)}), {}}};
    };
    auto clock = [&timed](std::uint32_t frames) {
        return std::vector<SeiMessage>{{1, PicTimingPayload(timed, 0, Stamp(true, 30, 20, 10, frames)), {}}};
    };
    struct Case {
        const char* name;
        bool spsWithEveryPicture;
        std::vector<std::vector<SeiMessage>> sei; // P, B, I
    };
    const Case cases[] = {
        {"MDPM", false, {mdpm(1), mdpm(2), mdpm(3)}},
        {"MDPM, SPS with every picture", true, {mdpm(1), mdpm(2), mdpm(3)}},
        {"clock timestamps, SPS with every picture", true, {clock(1), clock(2), clock(3)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AvcSlice slices[3];
        slices[0].slice_type = kSliceP;
        slices[0].frame_num = 3;
        slices[1].slice_type = kSliceB;
        slices[1].nal_ref_idc = 0;
        slices[1].frame_num = 4;
        slices[2].idr = true;
        Bytes stream;
        for (std::size_t k = 0; k < 3; ++k) {
            Append(stream, AvcAud());
            if (c.spsWithEveryPicture || k == 2)
                Append(stream, Concat({timed.Nal(), AvcPps()}));
            Append(stream, Concat({AvcSei(c.sei[k]), slices[k].Nal(timed)}));
        }
        AvcRun run;
        run.Feed(stream);
        run.Finish();
        ASSERT_EQ(run.status.GetFramesCaptured(), 1);
        std::int32_t frames = 0;
        std::uint16_t rate = 0;
        std::int32_t drop = 0;
        ASSERT_TRUE(run.status.GetFirstCapturedTC(&frames, &rate, &drop));
        EXPECT_EQ(frames, ParserTC::MakeTimecode(0, 10, 20, 30, 3, 25, false).m_lFrameCount);
        EXPECT_EQ(rate, 25);
    }
}

// --- Stopping at a frame boundary --------------------------------------------------------------------

TEST(Mp4VESParserTest, StopAtFrameBoundaryEndsAtTheSecondIPicture) {
    const AvcSps sps = DefaultSps();
    const std::vector<Bytes> gops = Gops(sps, {"IPB", "IPB"});
    const Bytes stream = Join(gops);
    AvcRun run;
    run.status.SetStopAtFrameBoundary(true);
    run.Feed(stream);
    EXPECT_TRUE(run.status.GetFrameBoundaryFound());
    ASSERT_EQ(run.video.Units().size(), 1u);
    EXPECT_EQ(run.video.Units()[0], gops[0]);
    EXPECT_FALSE(run.video.IsUnitOpen());
    EXPECT_FALSE(run.index.IsUnitOpen());
    // Three pictures with two entries each; a stop writes no end entry.
    EXPECT_EQ(run.IndexUnits().at(0).size(), 6u);
    EXPECT_EQ(run.status.GetFramesCaptured(), 3);
    // The boundary is the start of the input that held the second GOP's delimiter.
    EXPECT_EQ(run.status.GetFrameBoundaryPointer(), stream.data());
    // The call returned at the next unit with the rest of its input unread, its count started over.
    EXPECT_EQ(run.input.BytesAvailable(), static_cast<std::int32_t>(stream.size() - gops[0].size() -
                                                                    AccessUnit(sps, {'I', 0, 0}).size()));
    EXPECT_EQ(run.parser->GetGOPCount(), 0u);

    // The next call leaves its input unread and starts over; handed the GOP again, it opens a first GOP.
    const Bytes more = gops[1];
    ParserInputBuffer again;
    ASSERT_TRUE(again.Initialize(more.data(), static_cast<std::int32_t>(more.size()), &run.inputStatus));
    EXPECT_TRUE(run.parser->ParseVideoElementaryStream(again, &run.translator));
    EXPECT_EQ(again.BytesAvailable(), static_cast<std::int32_t>(more.size()));
    EXPECT_EQ(run.parser->GetGOPCount(), 0u);
    // While the flag is set the parser leaves its input unread, as the call above showed. Clearing
    // it is the caller's task and lets parsing go on.
    run.status.SetFrameBoundaryFound(false);
    run.Feed(more);
    run.Finish();
    ASSERT_EQ(run.video.Units().size(), 2u);
    EXPECT_EQ(run.video.Units()[1], gops[1]);
    // Stopping restarted the offsets at 0, although the FIFO still holds the first unit. After a
    // plain FinishStream they would go on counting.
    EXPECT_EQ(run.IndexUnits().at(1).at(0).streamOffset, 0u);
}

TEST(Mp4VESParserTest, BoundaryIsTheInputThatHeldTheAccessUnitsFirstByte) {
    const AvcSps sps = DefaultSps();
    const Bytes gop1 = Join(Gops(sps, {"IP"}));
    AvcSlice i2;
    i2.idr = true;
    i2.slice_type = kSliceI;
    // H.264 wants two IDR pictures in a row to differ in idr_pic_id.
    i2.idr_pic_id = 1;
    struct Case {
        const char* name;
        Bytes accessUnit;
        std::size_t cut; // bytes of the access unit in the first input
    };
    const Case cases[] = {
        {"delimiter whole in the first input", Concat({AvcAud(), sps.Nal(), AvcPps(), i2.Nal(sps)}), 8},
        {"delimiter's start code split 00 00|00 01", Concat({AvcAud(), sps.Nal(), AvcPps(), i2.Nal(sps)}), 2},
        {"no delimiter: the SPS", Concat({sps.Nal(), AvcPps(), i2.Nal(sps)}), 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes head = Concat(
            {gop1, Bytes(c.accessUnit.begin(), c.accessUnit.begin() + static_cast<std::ptrdiff_t>(c.cut))});
        const Bytes tail = Concat(
            {Bytes(c.accessUnit.begin() + static_cast<std::ptrdiff_t>(c.cut), c.accessUnit.end()), AvcAud()});
        AvcRun run;
        run.status.SetStopAtFrameBoundary(true);
        run.Feed(head);
        run.Feed(tail);
        EXPECT_TRUE(run.status.GetFrameBoundaryFound());
        // The stop is decided while the second input is parsed, yet the pointer leads back into
        // the first. Both buffers must therefore still exist here.
        EXPECT_EQ(run.status.GetFrameBoundaryPointer(), head.data());
        ASSERT_EQ(run.video.Units().size(), 1u);
        EXPECT_EQ(run.video.Units()[0], gop1);
    }
}

TEST(Mp4VESParserTest, IPictureWithoutItsOwnSpsDoesNotStop) {
    const AvcSps sps = DefaultSps();
    AvcSlice i2;
    i2.slice_type = kSliceI;
    i2.frame_num = 1;
    i2.pic_order_cnt_lsb = 2;
    const Bytes stream = Concat({AccessUnit(sps, {'I', 0, 0}), AvcAud(), i2.Nal(sps)});
    AvcRun run;
    run.status.SetStopAtFrameBoundary(true);
    run.Feed(stream);
    run.Finish();
    // Stopping needs an SPS in the access unit, while opening a GOP does not: the picture still
    // starts a second unit.
    EXPECT_FALSE(run.status.GetFrameBoundaryFound());
    EXPECT_EQ(run.video.Units().size(), 2u);
    EXPECT_EQ(run.parser->GetGOPCount(), 2u);
}

// --- Start and end of the stream --------------------------------------------------------------------

TEST(Mp4VESParserTest, PicturesBeforeTheFirstIPictureAreDropped) {
    const AvcSps sps = DefaultSps();
    const std::vector<Bytes> gops = Gops(sps, {"IPB"});
    // A P picture, a B picture and an end of sequence unit stand before the first GOP, and none of
    // them may reach the output.
    const Bytes stream =
        Concat({AccessUnit(sps, {'P', 3, 8}), AccessUnit(sps, {'B', 4, 6}), AvcEndOfSequence(), gops[0]});
    AvcRun run;
    run.Feed(stream);
    run.Finish();
    EXPECT_EQ(run.video.Units(), gops);
    EXPECT_EQ(run.status.GetFramesCaptured(), 3);
    // Three pictures give 6 entries, and the end entry makes 7; the dropped pictures have none.
    EXPECT_EQ(run.status.GetIndexEntryCount(), 7);
    EXPECT_EQ(run.IndexUnits().at(0).at(0).streamOffset, 0u);
}

TEST(Mp4VESParserTest, FinishStreamCompletesTheLastNalUnit) {
    const AvcSps sps = DefaultSps();
    const Bytes gop = Join(Gops(sps, {"IP"}));
    struct Case {
        const char* name;
        Bytes tail;
        Bytes written;
    };
    // An end of sequence unit, 0x0A, is a header byte with no payload, and here no start code
    // follows it, so only FinishStream can complete it. A start code with nothing behind it at the
    // end of the stream is not written.
    const Case cases[] = {
        {"end of sequence", {0, 0, 1, 0x0A}, {0, 0, 1, 0x0A}},
        {"4-byte end of sequence", {0, 0, 0, 1, 0x0A}, {0, 0, 0, 1, 0x0A}},
        {"start code alone", {0, 0, 1}, {}},
        {"no tail", {}, {}},
    };
    for (const Case& c : cases) {
        for (std::size_t piece : {1u, 3u, 1000u}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
            AvcRun run;
            run.FeedPieces(Concat({gop, c.tail}), {piece});
            run.Finish();
            ASSERT_EQ(run.video.Units().size(), 1u);
            EXPECT_EQ(run.video.Units()[0], Concat({gop, c.written}));
            const auto entries = run.IndexUnits().at(0);
            ASSERT_EQ(entries.size(), 5u);
            // The end entry is written after the tail, so its offset includes the 4 or 5 bytes of
            // the end of sequence unit.
            EXPECT_EQ(entries[4].streamOffset, gop.size() + c.written.size());
        }
    }
}

TEST(Mp4VESParserTest, UnitWithNothingAfterItsStartCodeIsWrittenAsItIs) {
    const AvcSps sps = DefaultSps();
    // After an IDR slice, a bare start code must not be typed from the slice's header byte left behind.
    const Bytes stream = Concat({AccessUnit(sps, {'I', 0, 0}), {0, 0, 1}, AccessUnit(sps, {'P', 1, 2})});
    AvcRun run;
    run.FeedPieces(stream, {5});
    run.Finish();
    ASSERT_EQ(run.video.Units().size(), 1u);
    // In mid-stream the bare start code is kept, so the output equals the input; at the end of the
    // stream it would be dropped.
    EXPECT_EQ(run.video.Units()[0], stream);
    EXPECT_EQ(run.status.GetFramesCaptured(), 2);
    EXPECT_EQ(run.IndexUnits().at(0).at(2).flags, 0x20);
}

TEST(Mp4VESParserTest, FinishStreamTwiceAndThenMoreData) {
    const AvcSps sps = DefaultSps();
    const std::vector<Bytes> gops = Gops(sps, {"IPP", "IP"});
    AvcRun run;
    // Mid-stream: the open GOP is committed, the P picture after it is dropped, the next I starts again.
    run.Feed(gops[0]);
    run.Finish();
    // The second call finds no open GOP and must add neither a unit nor another end entry.
    run.Finish();
    ASSERT_EQ(run.video.Units().size(), 1u);
    EXPECT_EQ(run.video.Units()[0], gops[0]);
    EXPECT_EQ(run.status.GetIndexEntryCount(), 7);
    run.Feed(AccessUnit(sps, {'P', 3, 6}));
    run.Feed(gops[1]);
    run.Finish();
    ASSERT_EQ(run.video.Units().size(), 2u);
    EXPECT_EQ(run.video.Units()[1], gops[1]);
    // The first GOP gave 3 x 2 + 1 = 7 entries and the second gives 2 x 2 + 1 = 5 more.
    EXPECT_EQ(run.status.GetIndexEntryCount(), 12);
    // Offsets go on from the first GOP after FinishStream; the dropped P picture adds nothing to
    // them.
    EXPECT_EQ(run.IndexUnits()[1][0].streamOffset, gops[0].size());
    EXPECT_EQ(run.status.GetErrorCount(), 0u);
}

// --- FIFO failures and missing FIFOs ------------------------------------------------------------------

TEST(Mp4VESParserTest, FifoFailuresAreRecordedAndTheParseGoesOn) {
    const AvcSps sps = DefaultSps();
    const Bytes first = AccessUnit(sps, {'I', 0, 0});
    const Bytes second = AccessUnit(sps, {'P', 1, 2});
    // The units in front of a slice are held back until the slice shows what picture they belong
    // to, and are then written together.
    const Bytes held = Concat({AvcAud(), sps.Nal(), AvcPps()});
    const Bytes afterRefusal =
        Concat({Bytes(first.begin() + static_cast<std::ptrdiff_t>(held.size()), first.end()), second});
    // A parser whose request is refused has to call AbortGivePtr; the call log is the only place
    // where that can be seen.
    auto aborted = [](const tsphost::MemoryFifo& fifo) {
        const auto& calls = fifo.Calls();
        return std::find(calls.begin(), calls.end(), "AbortGivePtr") != calls.end();
    };
    struct Case {
        const char* name;
        std::function<void(AvcRun&)> feed; // sets the FIFO up to fail and feeds the stream
        // The count before FinishStream is checked apart from the final one, because that shows at
        // which point an error is recorded.
        std::uint32_t errorsWhileParsing;
        std::uint32_t errors; // after FinishStream
        std::string message;
        std::function<void(AvcRun&)> check;
    };
    const Case cases[] = {
        {"refused video request: its bytes are dropped",
         [&](AvcRun& run) {
             run.Feed(first);
             // The I picture's slice completes in the next input: its held units are the first write.
             run.video.FailNextRequest();
             run.Feed(second);
         },
         1, 1, ReqGivePtrFailed(static_cast<int>(held.size())),
         [&](AvcRun& run) {
             EXPECT_TRUE(aborted(run.video));
             ASSERT_EQ(run.video.Units().size(), 1u);
             EXPECT_EQ(run.video.Units()[0], afterRefusal);
             // Offsets count what was written.
             const auto entries = run.IndexUnits().at(0);
             EXPECT_EQ(entries.at(0).streamOffset, 0u);
             // The P picture starts earlier than in the input, since the refused delimiter, SPS
             // and PPS never reached the FIFO.
             EXPECT_EQ(entries.at(2).streamOffset, first.size() - held.size());
             EXPECT_EQ(entries.at(4).streamOffset, afterRefusal.size());
         }},
        {"refused index request: one message per entry",
         [&](AvcRun& run) {
             // There is room for 3 entries of 16 bytes. IP needs 5, so the fourth and the fifth
             // are refused, one error each. They are written only at the end of the GOP, which is
             // why no error shows while parsing.
             run.index.SetCapacity(16 * 3);
             run.Feed(Join(Gops(sps, {"IP"})));
         },
         0, 2, "FrameIndexManager::CopyIndexEntryToFifo - failed to get enough space for 16 bytes",
         [&](AvcRun& run) {
             EXPECT_TRUE(aborted(run.index));
             EXPECT_EQ(run.status.GetIndexEntryCount(), 3);
             EXPECT_EQ(run.video.Units().size(), 1u);
         }},
        {"failed FinishGOP, recorded at the next I picture only",
         [&](AvcRun& run) {
             run.Feed(Join(Gops(sps, {"IP"})));
             run.video.FailNextFinish(static_cast<HXBRESULT>(0x80004005u));
             run.Feed(Concat({Join(Gops(sps, {"I"})), AvcAud()}));
         },
         1, 1, "Mp4VESParser::ParseVideoElementaryStream - failed FinishGOP() call: 0x80004005",
         [](AvcRun&) {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AvcRun run;
        c.feed(run);
        EXPECT_EQ(run.status.GetErrorCount(), c.errorsWhileParsing);
        run.Finish();
        EXPECT_EQ(run.status.GetErrorCount(), c.errors);
        EXPECT_EQ(FirstMessage(run.status), c.message);
        EXPECT_EQ(FirstMessageFile(run.status), "src/Mp4VESParser.cpp");
        c.check(run);
    }
}

// Each output can be left out on its own: the parser still counts pictures and GOPs, and a missing
// FIFO is not an error.
TEST(Mp4VESParserTest, MissingFifosSkipTheirOutput) {
    const AvcSps sps = DefaultSps();
    const std::vector<Bytes> gops = Gops(sps, {"IPB", "IP"});
    {
        SCOPED_TRACE("index only");
        AvcRun run(false, true);
        run.Feed(Join(gops));
        run.Finish();
        const auto units = run.IndexUnits();
        ASSERT_EQ(units.size(), 2u);
        EXPECT_EQ(units[0].size(), 6u);
        EXPECT_EQ(units[1].size(), 5u);
        // Nothing was written, so every entry is at offset 0.
        for (const auto& unit : units)
            for (const DecodedEntry& e : unit)
                EXPECT_EQ(e.streamOffset, 0u);
    }
    {
        SCOPED_TRACE("video only");
        AvcRun run(true, false);
        run.Feed(Join(gops));
        run.Finish();
        EXPECT_EQ(run.video.Units(), gops);
        EXPECT_EQ(run.status.GetIndexEntryCount(), 0);
    }
    {
        SCOPED_TRACE("none");
        AvcRun run(false, false);
        run.Feed(Join(gops));
        run.Finish();
        // The GOPs hold 3 + 2 pictures, counted although nothing is written anywhere.
        EXPECT_EQ(run.status.GetFramesCaptured(), 5);
        EXPECT_EQ(run.parser->GetGOPCount(), 2u);
        EXPECT_EQ(run.status.GetErrorCount(), 0u);
    }
}

// --- Bounds ---------------------------------------------------------------------------------------------

TEST(Mp4VESParserTest, LongNalUnitsAreWrittenWhole) {
    const AvcSps sps = DefaultSps();
    const Bytes iPicture = AccessUnit(sps, {'I', 0, 0});
    AvcSlice slice;
    slice.slice_type = kSliceP;
    slice.frame_num = 1;
    slice.pic_order_cnt_lsb = 2;
    for (std::size_t total : {2000000u, 2000001u, 5000000u}) {
        // A filler unit (type 12) of this many bytes, start code included, written as it is.
        Bytes filler = {0, 0, 0, 1, 0x0C};
        // A body of 0xFF cannot contain a start code, so the filler stays one unit up to its final
        // byte.
        filler.resize(total, 0xFF);
        filler.back() = 0x80;
        const Bytes p = slice.Nal(sps);
        for (std::size_t piece : {4096u, 1u << 20}) {
            SCOPED_TRACE(std::to_string(total) + " in pieces of " + std::to_string(piece));
            AvcRun run;
            // Millions of bytes in small pieces would otherwise fill the call log.
            run.video.SetCallLogging(false);
            const Bytes stream = Concat({iPicture, filler, p});
            run.FeedPieces(stream, {piece});
            run.Finish();
            ASSERT_EQ(run.video.Units().size(), 1u);
            // Comparing inside EXPECT_TRUE keeps a failure from printing megabytes of bytes.
            EXPECT_TRUE(run.video.Units()[0] == stream);
            EXPECT_EQ(run.status.GetFramesCaptured(), 2);
            // The filler is too long to be held for the P picture and is written ahead of it, so
            // the entry points behind it at the P slice.
            EXPECT_EQ(run.IndexUnits().at(0).at(2).streamOffset, iPicture.size() + filler.size());
        }
    }
    // A slice that long is examined from its first bytes; the rest follows it.
    AvcSlice longP = slice;
    // At 4.5 million bytes the slice spans many of the 65536-byte inputs, yet its picture must be
    // counted once and stay in front of the next one.
    longP.payloadSize = 4500000;
    const Bytes stream = Concat({iPicture, longP.Nal(sps), AccessUnit(sps, {'P', 2, 4})});
    AvcRun run;
    run.video.SetCallLogging(false);
    run.FeedPieces(stream, {65536});
    run.Finish();
    ASSERT_EQ(run.video.Units().size(), 1u);
    EXPECT_TRUE(run.video.Units()[0] == stream);
    EXPECT_EQ(run.status.GetFramesCaptured(), 3);
}

TEST(Mp4VESParserTest, HeldUnitsOverTheirRoomAreWrittenFirst) {
    const AvcSps sps = DefaultSps();
    const Bytes iPicture = AccessUnit(sps, {'I', 0, 0});
    const Bytes aud = AvcAud();
    for (std::size_t seiSize : {2000u, 2001u, 5000u}) {
        SCOPED_TRACE(seiSize);
        // An SEI NAL unit of seiSize bytes in all: a filler message evens out the size field's steps.
        Bytes sei;
        // The SEI size field takes one more byte at each multiple of 255, so a single message
        // skips some totals. A second message of 0 to 2 bytes fills those gaps, and the assertion
        // below confirms that the search ended on the exact size.
        for (std::size_t payload = 0; sei.size() != seiSize && payload < seiSize; ++payload) {
            for (std::size_t extra = 0; extra < 3 && sei.size() != seiSize; ++extra)
                sei = AvcSei({{4, Bytes(payload, 0x11), {}}, {4, Bytes(extra, 0x22), {}}});
        }
        ASSERT_EQ(sei.size(), seiSize);
        AvcSlice p;
        p.slice_type = kSliceP;
        p.frame_num = 1;
        p.pic_order_cnt_lsb = 2;
        const Bytes stream = Concat({iPicture, aud, sei, p.Nal(sps)});
        AvcRun run;
        run.Feed(stream);
        run.Finish();
        ASSERT_EQ(run.video.Units().size(), 1u);
        EXPECT_EQ(run.video.Units()[0], stream);
        // The P entry points at what is still held when its slice comes.
        const std::size_t held = seiSize + aud.size() <= 2000 ? 0
                                 : seiSize > 2000             ? aud.size() + seiSize
                                                              : aud.size();
        // Here held is the number of bytes written ahead of the picture. An SEI of 2000 bytes does
        // not fit beside the delimiter, so the delimiter goes first and the entry points at the
        // SEI. One of 2001 or 5000 bytes exceeds the room by itself, so both go first and the
        // entry points at the slice.
        EXPECT_EQ(run.IndexUnits().at(0).at(2).streamOffset, iPicture.size() + held);
    }
}

TEST(Mp4VESParserTest, LongGOPsAndBRunsKeepTheirOffsets) {
    const AvcSps sps = With([](AvcSps& s) {
        // Both fields become 12 + 4 = 16 bits wide, so 300 pictures, with order counts up to 598,
        // never wrap and need no modulo below.
        s.log2_max_frame_num_minus4 = 12;
        s.log2_max_pic_order_cnt_lsb_minus4 = 12;
    });
    struct Case {
        const char* name;
        std::string types;
    };
    // The first pattern has 1 + 99 x 3 + 2 = 300 pictures, and the second has 2 + 130 + 1 = 133.
    // The checks below pick out a pattern by these lengths and by its second and third letters.
    const Case cases[] = {
        {"300 pictures, IPBB...", "I" +
                                      [] {
                                          std::string s;
                                          for (int i = 0; i < 99; ++i)
                                              s += "PBB";
                                          return s + "PB";
                                      }()},
        {"a run of 130 B", "IP" + std::string(130, 'B') + "P"},
        {"300 P", "I" + std::string(299, 'P')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes stream;
        std::uint32_t frame_num = 0;
        for (std::size_t i = 0; i < c.types.size(); ++i) {
            Append(stream,
                   AccessUnit(sps, {c.types[i], frame_num, static_cast<std::uint32_t>(2 * i)}, true, 10));
            if (c.types[i] != 'B')
                ++frame_num;
        }
        AvcRun run;
        run.index.SetCallLogging(false);
        run.Feed(stream);
        run.Finish();
        ASSERT_EQ(run.IndexUnits().size(), 1u);
        const auto entries = run.IndexUnits()[0];
        ASSERT_EQ(entries.size(), 2 * c.types.size() + 1);
        // Key-frame offsets count from the I picture and are held at -128.
        for (std::size_t i = 0; i < c.types.size(); ++i) {
            // Picture 64 is the first to reach -128, and all later ones stay there.
            const int expectedKey = std::max<int>(-2 * static_cast<int>(i), -128);
            ASSERT_EQ(entries[2 * i].keyFrameOffset, expectedKey) << i;
            ASSERT_EQ(entries[2 * i].flags, c.types[i] == 'I' ? 0xC0 : c.types[i] == 'P' ? 0x20 : 0x30) << i;
        }
        // Display order: a reference picture is shown after the B pictures that follow it, within 20.
        if (c.types.rfind("PBB") != std::string::npos && c.types.size() == 300) {
            // Steps through the P pictures at 1, 4, 7 and so on. The bound leaves out the final PB
            // at 298 and 299, where the P has only one B behind it.
            for (std::size_t i = 1; i + 2 < c.types.size(); i += 3) {
                ASSERT_EQ(entries[2 * i].temporalOffset, 4) << i;
                ASSERT_EQ(entries[2 * (i + 1)].temporalOffset, -2) << i;
                ASSERT_EQ(entries[2 * (i + 2)].temporalOffset, -2) << i;
            }
        }
        if (c.types[2] == 'B' && c.types.size() == 133) {
            // The full batch goes at 120 entries: the P is shown after its 118 B (2 x 118 held at 127);
            // the B after the cut have no reference left in their batch and keep their place.
            EXPECT_EQ(entries[2].temporalOffset, 127);
            for (std::size_t i = 2; i < 120; ++i)
                ASSERT_EQ(entries[2 * i].temporalOffset, -2) << i;
            // These are the last 12 B pictures, 120 to 131, and the closing P at 132, which has no
            // B after it and so keeps its place too.
            for (std::size_t i = 120; i < 133; ++i)
                ASSERT_EQ(entries[2 * i].temporalOffset, 0) << i;
        }
        // Without B pictures the coded order is the display order, so no picture moves.
        if (c.types[1] == 'P' && c.types[2] == 'P') {
            for (std::size_t i = 0; i < c.types.size(); ++i)
                ASSERT_EQ(entries[2 * i].temporalOffset, 0) << i;
        }
    }
}

// --- INX ------------------------------------------------------------------------------------------------

struct InxRun {
    ParserStatus status;
    ParserStatus inputStatus;
    ParserFormatTranslator translator;
    tsphost::MemoryFifo inx;
    // Initialized with the addresses of the status and the FIFO, which must therefore be declared
    // above it.
    Mp4VESParserINX parser{&status, &inx};
    ParserInputBuffer input;

    ~InxRun() { EXPECT_TRUE(inx.Violations().empty()) << inx.Violations().front(); }

    // The parser takes the time stamp and the packet number from the status, so both are set
    // before each parse. The parse result is returned, not expected to be true, because a refused
    // record makes it false.
    bool Feed(const Bytes& bytes, std::int32_t packetNumber, std::uint64_t pts) {
        ParserUtils::PTSDTS ptsdts;
        ptsdts.SetPTS(pts);
        status.SetVideoPTSDTS(ptsdts);
        status.SetINXParseValue(packetNumber);
        EXPECT_TRUE(input.Initialize(bytes.data(), static_cast<std::int32_t>(bytes.size()), &inputStatus));
        return parser.ParseVideoElementaryStream(input, &translator);
    }
};

TEST(Mp4VESParserTest, InxRecordsThePtsAndPacketThatCompleteEachSps) {
    const AvcSps sps = DefaultSps();
    const Bytes gop = Join(Gops(sps, {"IP"}));
    InxRun run;
    // The SPS completes in the packet where the PPS start code is found.
    const Bytes spsNal = sps.Nal();
    const Bytes head = Concat({AvcAud(), spsNal});
    // The SPS is all here, but nothing marks its end yet, so packet 10 with its PTS 9000 must not
    // appear in a record.
    EXPECT_TRUE(run.Feed(head, 10, 9000));
    EXPECT_TRUE(
        run.Feed(Bytes(gop.begin() + static_cast<std::ptrdiff_t>(head.size()), gop.end()), 11, 12600));
    // A second SPS whose next start code is split over two packets completes in the later one.
    const Bytes second = Concat({spsNal, AvcPps()});
    // Two bytes beyond the SPS cut the PPS start code into 00 00 and 00 01. Only packet 21 makes
    // it whole, so that packet and its PTS 7200 are recorded.
    const std::size_t split = spsNal.size() + 2;
    EXPECT_TRUE(
        run.Feed(Bytes(second.begin(), second.begin() + static_cast<std::ptrdiff_t>(split)), 20, 3600));
    EXPECT_TRUE(run.Feed(Bytes(second.begin() + static_cast<std::ptrdiff_t>(split), second.end()), 21, 7200));
    // One completed only by the end of the stream.
    EXPECT_TRUE(run.Feed(spsNal, 30, 1));
    // No start code follows the last SPS; ending the stream completes it with packet 30, the last
    // one set.
    EXPECT_TRUE(run.parser.FinishStream());

    std::vector<DecodedInxRecord> records;
    for (const Bytes& unit : run.inx.Units()) {
        // Each record is committed as a unit of its own, 12 bytes long.
        ASSERT_EQ(unit.size(), 12u);
        records.push_back(DecodeInxRecords(unit)[0]);
    }
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].pts, 12600u);
    EXPECT_EQ(records[0].packetNumber, 11u);
    EXPECT_EQ(records[1].pts, 7200u);
    EXPECT_EQ(records[1].packetNumber, 21u);
    EXPECT_EQ(records[2].packetNumber, 30u);
    EXPECT_EQ(run.status.GetErrorCount(), 0u);
}

TEST(Mp4VESParserTest, InxRefusedRecordFailsTheParse) {
    const AvcSps sps = DefaultSps();
    InxRun run;
    // A refused request only makes the parse return false and records no error, whereas the failed
    // FinishGOP further down also leaves a message.
    run.inx.FailNextRequest();
    EXPECT_FALSE(run.Feed(Concat({sps.Nal(), AvcPps()}), 1, 0));
    EXPECT_EQ(run.status.GetErrorCount(), 0u);
    EXPECT_TRUE(run.inx.Units().empty());
    run.inx.FailNextFinish(static_cast<HXBRESULT>(0x80000008u));
    EXPECT_FALSE(run.Feed(Concat({sps.Nal(), AvcPps()}), 2, 0));
    EXPECT_EQ(FirstMessage(run.status),
              "Mp4VESParser::ParseVideoElementaryStream - failed FinishGOP() call: 0x80000008");
}

TEST(Mp4VESParserTest, FactoryMakesTheInxParserOnlyWithFifoSix) {
    ParserStatus status;
    ParserFormatTranslator translator;
    tsphost::MemoryFifo video, inx;
    CParserInitParams params(nullptr);
    // SetFifo takes the FIFO number by address, so the numbers need variables.
    const std::int32_t one = 1, six = 6;
    ASSERT_EQ(params.SetFifo(&one, &video), HXBResult::Ok);
    // With only FIFO 1 set, type 27 gives the plain wrapper. The caller owns what the factory
    // returns.
    std::unique_ptr<VideoElementaryStreamParser> plain(
        CreateVideoElementaryStreamParser(27, &status, &translator, &params, false));
    EXPECT_NE(dynamic_cast<Mp4VESParserWrapper*>(plain.get()), nullptr);
    // FIFO 6 is added between the two calls, so it alone accounts for the different type of the
    // second parser.
    ASSERT_EQ(params.SetFifo(&six, &inx), HXBResult::Ok);
    std::unique_ptr<VideoElementaryStreamParser> withInx(
        CreateVideoElementaryStreamParser(27, &status, &translator, &params, false));
    ASSERT_NE(dynamic_cast<Mp4VESParserWrapperINX*>(withInx.get()), nullptr);
    // Only the INX wrapper hands the PES time stamps on, for the next record.
    ParserUtils::PTSDTS ptsdts;
    ptsdts.SetPTS(1234);
    // The plain wrapper has to go first: both share one status, and once the INX wrapper has
    // stored the PTS there, the check for no PTS could no longer hold.
    plain->SetPTSDTS(ptsdts);
    EXPECT_FALSE(status.GetVideoPTSDTS().HasPTS());
    withInx->SetPTSDTS(ptsdts);
    EXPECT_EQ(status.GetVideoPTSDTS().GetPTS(), 1234u);
    EXPECT_EQ(status.GetErrorCount(), 0u);
}

} // namespace
