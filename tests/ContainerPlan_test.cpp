/*
 * Checks the plan that lays a stream out for a container file: which bytes form each picture, when
 * it is decoded and shown, and where the audio of each GOP starts. Tests build small MPEG-2 or AVC
 * units, the frame index entries that describe them and one row per unit, then give all three to
 * PlanContainer with a reader that returns bytes by offset. Times count in half frames, so an
 * ordinary picture lasts 2. Other tests cover the facts read from sequence headers and parameter
 * sets, timecode rates, pass-through audio and the command's container options.
 */
#include "ContainerPlan.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ContainerWriter.h"
#include "support/AvcStream.h"
#include "support/Command.h"
#include "support/Mpeg2Es.h"

using tsparse::ContainerPlan;
using tsparse::GopRow;
using tsparse::PlanContainer;
using tsparse::SequenceFacts;
using tsparse::VideoCodec;
using tsphost::FrameIndexEntry;
using tsptest::Mpeg2Es;
using tsptest::PictureType;
using Bytes = std::vector<std::uint8_t>;

namespace {

// The offset is stored at this coded position but speaks about the display position of the same
// number: the picture shown at position i is the one coded at i + offset / 2.
struct CodedPicture {
    PictureType type;
    std::int8_t temporalOffset; // of both its entries
    bool repeatFirstField = false;
};

// One GOP of pictures in decode order, with the two frame index entries per picture the scanner
// writes: the first picture's points at its sequence header.
struct Gop {
    Mpeg2Es es;
    std::vector<FrameIndexEntry> entries;

    explicit Gop(const std::vector<CodedPicture>& pictures, bool progressive = false) {
        es.Progressive(progressive).Seq().Gop(tsptest::GopHeader(1, 0, 0, 0).Closed());
        // The pictures are numbered straight through in decode order. The display order under test
        // is carried by the entries' temporalOffset alone.
        std::uint16_t tr = 0;
        for (const auto& p : pictures)
            es.RepeatFirstField(p.repeatFirstField).Picture(tr++, p.type);
        const std::vector<std::size_t> starts = es.Offsets(tsptest::kMpeg2Es::PictureStartCode);
        for (std::size_t i = 0; i < pictures.size(); ++i) {
            const bool first = i == 0;
            // The picture type sits in the flags as 0x00 for I, 0x20 for P and 0x30 for B. The
            // first picture of the GOP has 0xC0 on top.
            const std::uint8_t type = pictures[i].type == PictureType::I   ? 0x00
                                      : pictures[i].type == PictureType::P ? 0x20
                                                                           : 0x30;
            FrameIndexEntry e{};
            e.temporalOffset = pictures[i].temporalOffset;
            e.flags = static_cast<std::uint8_t>(type | (first ? 0xC0 : 0));
            // Offset 0 instead of starts[0] gives the sequence and GOP headers to the first
            // picture; otherwise those bytes would belong to none.
            e.streamOffset = first ? 0 : starts[i];
            // Both entries of a picture are the same, so picture i has entries 2 * i and 2 * i +
            // 1.
            entries.push_back(e);
            entries.push_back(e);
        }
    }
    // Describes the GOP as the first unit of a stream without audio. Tests with several units set
    // videoOffset and audioBytes afterwards.
    GopRow Row() const {
        GopRow row;
        row.videoBytes = static_cast<std::int32_t>(es.Size());
        return row;
    }
};

// The reader keeps a reference to the bytes, so they must live at least as long as it does. The
// tests build it inside the PlanContainer call that uses it.
tsparse::UnitReader ReaderOf(const Bytes& video) {
    return [&video](std::int64_t offset, std::int32_t size, Bytes* out) {
        // A range that runs over either end gives false and leaves out as it was. The sum is taken
        // in 64 bits because offset is.
        if (offset < 0 || offset + size > static_cast<std::int64_t>(video.size()))
            return false;
        out->assign(video.begin() + offset, video.begin() + offset + size);
        return true;
    };
}

// The three lists run parallel to pictures: element i belongs to the picture coded at position i.
struct PlanCase {
    const char* name;
    std::vector<CodedPicture> pictures;
    // In decode order, in half frames; the first picture shown at 0.
    std::vector<std::int64_t> pts, dts, durations;
};

} // namespace

TEST(ContainerPlanTest, PicturesAreShownInTheOrderTheTemporalOffsetsGiveForAsLongAsTheirFieldsLast) {
    // In the closed GOP the offsets 0, 2, 2, -4 lead from display positions 0 to 3 to coded
    // positions 0, 2, 3, 1. The pictures are therefore shown I B B P, and in coded order the start
    // times are 0, 6, 2, 4.
    const PlanCase cases[] = {
        {"closed GOP I P B B",
         {{PictureType::I, 0}, {PictureType::P, 2}, {PictureType::B, 2}, {PictureType::B, -4}},
         {0, 6, 2, 4},
         {-2, 0, 2, 4},
         {2, 2, 2, 2}},
        {"open GOP's last pictures I B",
         {{PictureType::I, 2}, {PictureType::B, -2}},
         {2, 0},
         {-2, 0},
         {2, 2}},
        {"offsets that are no order: decode order",
         {{PictureType::I, 5}, {PictureType::P, 0}, {PictureType::B, 0}},
         {0, 2, 4},
         {0, 2, 4},
         {2, 2, 2}},
        {"a repeated first field lasts three fields",
         {{PictureType::I, 0}, {PictureType::P, 2}, {PictureType::B, 2, true}, {PictureType::B, -4}},
         {0, 7, 2, 5},
         {-2, 0, 2, 5},
         {2, 2, 3, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Gop gop(c.pictures);
        ContainerPlan plan;
        std::optional<SequenceFacts> facts;
        std::string error;
        ASSERT_TRUE(PlanContainer(VideoCodec::Mpeg2, {gop.Row()}, gop.entries, ReaderOf(gop.es.Data()), &plan,
                                  &facts, &error))
            << error;
        ASSERT_EQ(plan.pictures.size(), c.pictures.size());
        std::int64_t next = 0;
        for (std::size_t i = 0; i < plan.pictures.size(); ++i) {
            const auto& p = plan.pictures[i];
            // With the repeated field the pictures shown last 2, 3, 2 and 2, so the display slots
            // start at 0, 2, 5 and 7. The P, shown last, gets 7.
            EXPECT_EQ(p.pts, c.pts[i]) << "picture " << i;
            // Where pictures are reordered, each is decoded one display slot early: slots starting
            // at 0, 2, 5, 7 give the decode times -2, 0, 2, 5, so no picture is due before it is
            // decoded. The case in plain decode order needs no such lead, and both times are
            // equal.
            EXPECT_EQ(p.dts, c.dts[i]) << "picture " << i;
            EXPECT_EQ(p.duration, c.durations[i]) << "picture " << i;
            EXPECT_EQ(p.key, c.pictures[i].type == PictureType::I);
            // Every byte of the unit in exactly one picture, in order.
            EXPECT_EQ(p.offset, next);
            next += p.size;
        }
        // Together with the check of each offset this shows that the pictures cover the unit
        // without a gap or an overlap.
        EXPECT_EQ(next, static_cast<std::int64_t>(gop.es.Size()));
    }
}

TEST(ContainerPlanTest, ASequenceEndUnitJoinsTheLastPictureAndAudioStartsWithItsGop) {
    Gop first({{PictureType::I, 0}, {PictureType::P, 0}});
    const Gop second({{PictureType::I, 0}});
    Bytes video = first.es.Data();
    video.insert(video.end(), second.es.Data().begin(), second.es.Data().end());
    // An MPEG-2 sequence_end_code, which stands in a unit of its own and holds no picture.
    const Bytes end = {0, 0, 1, 0xB7};
    video.insert(video.end(), end.begin(), end.end());

    std::vector<GopRow> rows = {first.Row(), second.Row(), GopRow{}};
    rows[0].audioBytes = 1152;
    // The rows have to follow each other without gaps: each offset is the one before plus its
    // size.
    rows[1].videoOffset = static_cast<std::int64_t>(first.es.Size());
    rows[1].audioBytes = 2304;
    rows[2].videoOffset = rows[1].videoOffset + rows[1].videoBytes;
    rows[2].videoBytes = 4;
    std::vector<FrameIndexEntry> entries = first.entries;
    for (FrameIndexEntry e : second.entries) {
        // The entries of a Gop count from its own start and have to be moved to where it lies in
        // the joined stream.
        e.streamOffset += static_cast<std::uint64_t>(rows[1].videoOffset);
        entries.push_back(e);
    }
    entries.push_back(FrameIndexEntry::Mpeg2StreamEnd(video.size()));

    ContainerPlan plan;
    std::optional<SequenceFacts> facts;
    std::string error;
    ASSERT_TRUE(PlanContainer(VideoCodec::Mpeg2, rows, entries, ReaderOf(video), &plan, &facts, &error))
        << error;
    ASSERT_EQ(plan.pictures.size(), 3u);
    // The three pictures reach to the end of the stream, so the last one includes the 4 bytes of
    // the end code.
    EXPECT_EQ(plan.pictures.back().offset + plan.pictures.back().size,
              static_cast<std::int64_t>(video.size()));
    // Three rows give two stretches of audio, as the row of the end code has none.
    ASSERT_EQ(plan.audio.size(), 2u);
    EXPECT_EQ(plan.audio[0].offset, 0);
    EXPECT_EQ(plan.audio[0].startTick, plan.pictures[0].pts);
    EXPECT_EQ(plan.audio[1].offset, 1152);
    EXPECT_EQ(plan.audio[1].bytes, 2304);
    // Picture 2 is the first of the second GOP. With two pictures of 2 before it, its audio starts
    // at tick 4.
    EXPECT_EQ(plan.audio[1].startTick, plan.pictures[2].pts);
    // The end is the start of the last picture plus its duration: 4 + 2 = 6.
    EXPECT_EQ(plan.endTick, plan.pictures[2].pts + 2);
}

TEST(ContainerPlanTest, EntriesThatRunBackFailWithTheirUnit) {
    Gop gop({{PictureType::I, 0}, {PictureType::P, 0}, {PictureType::B, 0}});
    // Entries 4 and 5 are the third picture's and 2 and 3 the second's. The third picture now
    // starts one byte before the second, which would give the second a negative size.
    gop.entries[4].streamOffset = gop.entries[2].streamOffset - 1;
    gop.entries[5].streamOffset = gop.entries[4].streamOffset;
    ContainerPlan plan;
    std::optional<SequenceFacts> facts;
    std::string error;
    EXPECT_FALSE(PlanContainer(VideoCodec::Mpeg2, {gop.Row()}, gop.entries, ReaderOf(gop.es.Data()), &plan,
                               &facts, &error));
    EXPECT_EQ(error, "frame index entries out of order in video unit 0");
}

TEST(ContainerPlanTest, SequenceFactsGiveTheDisplayAspectAsSampleAspect) {
    struct Case {
        const char* name;
        std::uint16_t width, height;
        bool progressive;
        int sarNum, sarDen;
    };
    // The display aspect is 16:9 in both cases. At 1440x1080 the stored shape is 4:3, and 16/9
    // divided by 4/3 gives samples of 4:3; at 1280x720 the stored shape is already 16:9, so the
    // samples are square.
    const Case cases[] = {
        {"1440x1080 anamorphic", 1440, 1080, false, 4, 3},
        {"1280x720 square", 1280, 720, true, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Mpeg2Es es;
        es.Format(c.width, c.height, 4).Progressive(c.progressive).TopFieldFirst(true).Seq().I(0);
        const auto facts = tsparse::ReadSequenceFacts(es.Data().data(), es.Size());
        ASSERT_TRUE(facts);
        EXPECT_EQ(facts->width, c.width);
        EXPECT_EQ(facts->height, c.height);
        // In MPEG-2 code 3 is a 16:9 display and frame rate code 4 is 30000/1001.
        EXPECT_EQ(facts->aspectRatioCode, 3);
        EXPECT_EQ(facts->frameRateCode, 4);
        EXPECT_EQ(facts->progressiveSequence, c.progressive);
        EXPECT_TRUE(facts->topFieldFirst);
        EXPECT_EQ(facts->sarNum, c.sarNum);
        EXPECT_EQ(facts->sarDen, c.sarDen);
    }
    // No bytes, even with a null pointer, give no facts instead of a failure.
    EXPECT_FALSE(tsparse::ReadSequenceFacts(nullptr, 0));
}

TEST(ContainerPlanTest, TimecodesOfPairCountingStreamsAreTakenToThePictureRate) {
    const tsphost::Timecode tc{0, 59, 59, 25, true};
    // At 60 pictures a second the count of 25 stands for pairs and doubles to 50; at 30 it is
    // already a count of pictures and stays.
    EXPECT_EQ(tsphost::FormatTimecode(tsparse::AtPictureRate(tc, 60)), "00:59:59;50");
    EXPECT_EQ(tsphost::FormatTimecode(tsparse::AtPictureRate(tc, 30)), "00:59:59;25");
    GopRow pairs, full;
    // A count of pairs at 60 pictures a second runs from 0 to 29. A header at 29 still fits that,
    // while a single one at 30 shows that the stream counts pictures. At 30 pictures a second
    // there are no pairs to look for.
    pairs.timecode = tsparse::GOPHeaderTime{0, 0, 0, 29};
    full.timecode = tsparse::GOPHeaderTime{0, 0, 0, 30};
    EXPECT_TRUE(tsparse::HeadersCountPairs({pairs}, 60));
    EXPECT_FALSE(tsparse::HeadersCountPairs({pairs, full}, 60));
    EXPECT_FALSE(tsparse::HeadersCountPairs({pairs}, 30));
}

TEST(ContainerCommandTest, ContainerOptionsAreCheckedBeforeParsingAndSayWhatIsMissing) {
    struct Case {
        const char* name;
        std::vector<std::string> options;
        std::string message;
    };
    std::string missing;
    // In a build without container support this fills missing with the reason, and the command is
    // expected to print the same text.
    const bool built = tsparse::ContainersBuilt(&missing);
    std::vector<Case> cases = {
        {"an unknown container", {"--container", "avi"}, "--container: avi not in {mov,mxf,mkv}"},
        {"container only without a container", {"--container-only"}, "--container-only requires --container"},
    };
    // The case makes sense only in such a build. The unknown container above must be turned down
    // by its name in both kinds.
    if (!built)
        cases.push_back({"a build without libavformat", {"--container", "mxf"}, missing});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tsptest::ScratchDir dir("container-usage");
        std::vector<std::string> args = {"ingest", std::string(TSP_SAMPLES_DIR) + "/hdv1080i30.ts", "-o",
                                         dir / "out"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const auto run = tsptest::RunCommand(TSPARSE_COMMAND, args);
        // Exit code 2 and an absent or empty report show that the command stopped at its options,
        // before it parsed the sample.
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_TRUE(tsptest::ReadFileBytes(dir / "out/report.json").empty());
    }
    if (!built) {
        EXPECT_NE(missing.find("libavformat-dev"), std::string::npos);
    }
}

// The second unit holds a picture, but no entry points into it; the index goes straight from the
// first unit's pictures to the stream's closing entry.
TEST(ContainerPlanTest, AUnitTheIndexListsNoPictureOfStaysOutWithItsAudio) {
    const Gop indexed({{PictureType::I, 0}, {PictureType::P, 0}});
    const Gop trickPlay({{PictureType::I, 0}});
    Bytes video = indexed.es.Data();
    video.insert(video.end(), trickPlay.es.Data().begin(), trickPlay.es.Data().end());
    std::vector<GopRow> rows = {indexed.Row(), trickPlay.Row()};
    rows[1].videoOffset = static_cast<std::int64_t>(indexed.es.Size());
    rows[0].audioBytes = 1152;
    rows[1].audioBytes = 1152;
    std::vector<FrameIndexEntry> entries = indexed.entries;
    entries.push_back(FrameIndexEntry::Mpeg2StreamEnd(video.size()));

    ContainerPlan plan;
    std::optional<SequenceFacts> facts;
    std::string error;
    ASSERT_TRUE(PlanContainer(VideoCodec::Mpeg2, rows, entries, ReaderOf(video), &plan, &facts, &error))
        << error;
    ASSERT_EQ(plan.pictures.size(), 2u);
    // The last listed picture ends where the unlisted unit begins. An end code would have joined
    // that picture; this unit must not.
    EXPECT_EQ(plan.pictures.back().offset + plan.pictures.back().size, rows[1].videoOffset);
    EXPECT_EQ(plan.unitsLeftOut, 1);
    // The audio of the unit left out goes with it, so that the remaining audio still matches the
    // pictures.
    EXPECT_EQ(plan.audio.size(), 1u);
}

namespace {

// Pairs the parameter set and first slice of one unit with the facts that have to come out of
// them.
struct AvcFactsCase {
    const char* name;
    tsptest::AvcSps sps;
    tsptest::AvcSlice slice;
    int width, height, frameRateCode;
    bool progressive, topFieldFirst;
    int sarNum, sarDen;
};

// Relies on a default AvcSps having its VUI, which is dereferenced here. The frame rate is
// timeScale / (2 * unitsInTick): 50 over 1 gives 25, code 3, and 60000 over 1001 gives 29.97, code
// 4.
tsptest::AvcSps Sps(bool frameMbsOnly, std::optional<std::uint32_t> aspect, std::uint32_t unitsInTick,
                    std::uint32_t timeScale) {
    tsptest::AvcSps sps;
    sps.frame_mbs_only_flag = frameMbsOnly;
    if (!frameMbsOnly) {
        sps.pic_height_in_map_units_minus1 = 33; // 68 macroblock rows of field pairs
        // 68 rows of 16 lines make 1088. For interlaced 4:2:0 video the crop counts in steps of 4
        // lines, so a bottom crop of 2 takes off 8 and leaves 1080.
        sps.crop = std::array<std::uint32_t, 4>{0, 0, 0, 2};
    }
    sps.vui->aspect_ratio_idc = aspect;
    sps.vui->num_units_in_tick = unitsInTick;
    sps.vui->time_scale = timeScale;
    return sps;
}

// A single field picture. Used as the first slice of a unit, its bottom_field_flag decides which
// field comes first.
tsptest::AvcSlice Field(bool bottom) {
    tsptest::AvcSlice slice;
    slice.idr = true;
    slice.field_pic_flag = true;
    slice.bottom_field_flag = bottom;
    return slice;
}

} // namespace

TEST(ContainerPlanTest, AvcFactsComeFromTheSequenceParameterSetAndTheFirstSlice) {
    tsptest::AvcSlice frame;
    frame.idr = true;
    const AvcFactsCase cases[] = {
        // Without an aspect in the VUI the HDV shape: 16:9 at 1440x1080.
        {"progressive 25, no aspect", Sps(true, std::nullopt, 1, 50), frame, 1440, 1080, 3, true, true, 4, 3},
        {"square pixels", Sps(true, 1, 1, 50), frame, 1440, 1080, 3, true, true, 1, 1},
        {"29.97 fields, top first", Sps(false, 14, 1001, 60000), Field(false), 1440, 1080, 4, false, true, 4,
         3},
        {"bottom field first", Sps(false, 14, 1001, 60000), Field(true), 1440, 1080, 4, false, false, 4, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes unit =
            tsptest::Concat({tsptest::AvcAud(), c.sps.Nal(), tsptest::AvcPps(), c.slice.Nal(c.sps)});
        const auto facts = tsparse::ReadAvcFacts(unit.data(), unit.size());
        ASSERT_TRUE(facts);
        EXPECT_EQ(facts->width, c.width);
        EXPECT_EQ(facts->height, c.height);
        EXPECT_EQ(facts->frameRateCode, c.frameRateCode);
        EXPECT_EQ(facts->progressiveSequence, c.progressive);
        EXPECT_EQ(facts->topFieldFirst, c.topFieldFirst);
        EXPECT_EQ(facts->sarNum, c.sarNum);
        EXPECT_EQ(facts->sarDen, c.sarDen);
        // The parameter sets as they are, each behind a 4-byte start code.
        EXPECT_EQ(facts->parameterSets, tsptest::Concat({c.sps.Nal(4), tsptest::AvcPps(4)}));
    }
    // A High profile scaling list whose delta_scale is far out of range ends the list all the same
    // where its value, taken modulo 256, makes the next scale 0.
    for (const std::int32_t delta : {2147483384, -2147483400}) {
        // Both values equal -8 modulo 256, for example 2147483384 = 2^31 - 264, and a list starts
        // from a scale of 8, so the next scale is 0. In the first case 8 + delta + 256 is exactly
        // 2^31, one more than a signed 32-bit sum can hold.
        SCOPED_TRACE(delta);
        tsptest::AvcSps high = Sps(true, 1, 1, 50);
        // The scaling matrix is part of the syntax only for the High profiles, so the flag below
        // needs this profile.
        high.profile_idc = 100;
        high.seq_scaling_matrix_present_flag = true;
        high.scaling_lists = {{delta}};
        const Bytes unit = tsptest::Concat({high.Nal(), tsptest::AvcPps(), frame.Nal(high)});
        const auto facts = tsparse::ReadAvcFacts(unit.data(), unit.size());
        ASSERT_TRUE(facts);
        // The picture size is coded after the scaling lists. It comes out right only if the reader
        // left the list at the correct bit.
        EXPECT_EQ(facts->width, 1440);
        EXPECT_EQ(facts->height, 1080);
    }
    // A field beyond the standard's bound is a damaged parameter set: no facts from it.
    for (const std::uint32_t log2 : {13u, 2147483647u}) {
        // The standard allows 0 to 12, so 13 is the first value outside. With the largest one,
        // adding the 4 back would overflow a signed 32-bit integer.
        SCOPED_TRACE(log2);
        tsptest::AvcSps damaged;
        damaged.log2_max_frame_num_minus4 = log2;
        // The slice is written with an undamaged set, so the parameter set is the only thing wrong
        // with the unit.
        const Bytes unit = tsptest::Concat({damaged.Nal(), tsptest::AvcPps(), frame.Nal(tsptest::AvcSps())});
        EXPECT_FALSE(tsparse::ReadAvcFacts(unit.data(), unit.size()));
    }
    const Bytes noSps = tsptest::Concat({tsptest::AvcAud(), tsptest::AvcPps(), frame.Nal(tsptest::AvcSps())});
    EXPECT_FALSE(tsparse::ReadAvcFacts(noSps.data(), noSps.size()));
    // NAL units cut short or empty give nothing, and nothing is read past them.
    const Bytes sps = tsptest::AvcSps().Nal();
    // 0x67 is the header byte of a sequence parameter set. The cuts are an empty NAL unit followed
    // by a bare header, a bare header alone, a header with one byte before an empty unit, and the
    // first 8 bytes of a complete NAL unit.
    const Bytes cuts[] = {{0, 0, 1, 0, 0, 1, 0x67},
                          {0, 0, 1, 0x67},
                          {0, 0, 1, 0x67, 0x4D, 0, 0, 1},
                          Bytes(sps.begin(), sps.begin() + 8)};
    for (const Bytes& cut : cuts) {
        const std::vector<std::uint8_t> copy(cut);
        EXPECT_FALSE(tsparse::ReadAvcFacts(copy.data(), copy.size()));
    }
}

TEST(ContainerPlanTest, AvcPictureTimingGivesTheFieldOrderOfFramesAndHowLongEachIsShown) {
    // An HRD's delays come before pic_struct in the picture timing SEI.
    tsptest::AvcSps sps = Sps(false, 14, 1001, 60000);
    // With an HRD the reader has to take the lengths of the delay fields from the parameter set to
    // find pic_struct behind them.
    sps.vui->nal_hrd = tsptest::AvcHrd{};
    sps.vui->pic_struct_present_flag = true;
    // A frame slice has no bottom_field_flag to go by, so the field order can come only from the
    // picture timing.
    tsptest::AvcSlice frame;
    frame.idr = true;
    const auto sei = [&sps](std::uint32_t picStruct) {
        return tsptest::AvcSei({{1, tsptest::PicTimingPayload(sps, picStruct, std::nullopt), std::nullopt}});
    };
    const struct {
        const char* name;
        std::uint32_t picStruct;
        bool topFieldFirst;
        std::int64_t ticks;
    } cases[] = {
        {"top, bottom", 3, true, 2},         {"bottom, top", 4, false, 2},
        {"top, bottom, top", 5, true, 3},    {"bottom, top, bottom", 6, false, 3},
        {"a frame shown twice", 7, true, 4}, {"three times", 8, true, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes unit = tsptest::Concat(
            {tsptest::AvcAud(), sps.Nal(), tsptest::AvcPps(), sei(c.picStruct), frame.Nal(sps)});
        FrameIndexEntry e{};
        e.flags = 0xC0;
        GopRow row;
        row.videoBytes = static_cast<std::int32_t>(unit.size());
        ContainerPlan plan;
        std::optional<SequenceFacts> facts;
        std::string error;
        // The one picture is described by two equal entries at offset 0, and no closing entry
        // follows.
        ASSERT_TRUE(PlanContainer(VideoCodec::Avc, {row}, {e, e}, ReaderOf(unit), &plan, &facts, &error))
            << error;
        ASSERT_TRUE(facts);
        EXPECT_EQ(facts->topFieldFirst, c.topFieldFirst);
        ASSERT_EQ(plan.pictures.size(), 1u);
        EXPECT_EQ(plan.pictures[0].duration, c.ticks);
        // The only picture starts at 0, so the plan ends after exactly its duration.
        EXPECT_EQ(plan.endTick, c.ticks);
    }
}

TEST(ContainerPlanTest, AvcPicturesAreShownAtTheDisplayPositionsTheirEntriesGive) {
    // Coded I P B B shown I B B P: the entries' offsets are twice display minus coded position.
    const tsptest::AvcSps sps;
    Bytes unit = tsptest::Concat({tsptest::AvcAud(), sps.Nal(), tsptest::AvcPps()});
    std::vector<FrameIndexEntry> entries;
    // Here, unlike in the MPEG-2 cases, an offset speaks about the picture coded at its own
    // position. The P at position 1 has 4, so it is shown at 1 + 4 / 2 = 3; the two B at 2 and 3
    // have -2 and are shown at 1 and 2.
    const std::int8_t offsets[] = {0, 4, -2, -2};
    const std::uint8_t flags[] = {0xC0, 0x20, 0x30, 0x30};
    for (std::size_t c = 0; c < 4; ++c) {
        FrameIndexEntry e{};
        e.temporalOffset = offsets[c];
        e.keyFrameOffset = static_cast<std::int8_t>(-2 * static_cast<int>(c));
        e.flags = flags[c];
        // Taken before the picture is appended, so it points at the picture's access unit
        // delimiter. The first picture starts at 0 because the delimiter and parameter sets
        // already in the unit belong to it.
        e.streamOffset = c == 0 ? 0 : unit.size();
        entries.push_back(e);
        entries.push_back(e);
        tsptest::AvcSlice slice;
        slice.idr = c == 0;
        // Slice types 7, 5 and 6 are I, P and B, each valid for all slices of the picture. No
        // picture order count is set, so the display order has to come from the entries.
        slice.slice_type = c == 0 ? 7 : c == 1 ? 5 : 6;
        slice.frame_num = static_cast<std::uint32_t>(c);
        if (c > 0)
            tsptest::Append(unit, tsptest::AvcAud());
        tsptest::Append(unit, slice.Nal(sps));
    }
    // The closing entry after the last picture.
    FrameIndexEntry end = entries.back();
    end.streamOffset = unit.size();
    entries.push_back(end);
    GopRow row;
    row.videoBytes = static_cast<std::int32_t>(unit.size());
    row.pictures = 4;
    ContainerPlan plan;
    std::optional<SequenceFacts> facts;
    std::string error;
    ASSERT_TRUE(PlanContainer(VideoCodec::Avc, {row}, entries, ReaderOf(unit), &plan, &facts, &error))
        << error;
    ASSERT_EQ(plan.pictures.size(), 4u);
    // Twice the display positions 0, 3, 1 and 2.
    const std::int64_t pts[] = {0, 6, 2, 4};
    std::int64_t next = 0;
    for (std::size_t c = 0; c < 4; ++c) {
        EXPECT_EQ(plan.pictures[c].pts, pts[c]) << "picture " << c;
        EXPECT_EQ(plan.pictures[c].offset, next);
        next += plan.pictures[c].size;
    }
    EXPECT_EQ(next, static_cast<std::int64_t>(unit.size()));
    EXPECT_TRUE(plan.pictures[0].key);
    EXPECT_FALSE(plan.pictures[1].key);
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->frameRateCode, 3);
    // Without a sequence parameter set there are no facts to write a container with.
    const Bytes bare(unit.begin() + static_cast<long>(tsptest::AvcAud().size() + sps.Nal().size()),
                     unit.end());
    EXPECT_FALSE(PlanContainer(VideoCodec::Avc, {row}, entries, ReaderOf(bare), &plan, &facts, &error));
}

TEST(ContainerPlanTest, PassThroughAudioPesPacketsLieWhereTheirSizesPutThem) {
    const auto entry = [](std::uint64_t pts, std::uint32_t info) {
        tsphost::AudioIndexEntry e{};
        e.pts = pts;
        e.info = info;
        return e;
    };
    std::vector<tsparse::AudioPes> pes;
    // AC-3: the payload bytes of each; the 100 bytes before the first PES start lie before it.
    ASSERT_TRUE(tsparse::PlanAudioPes({entry(9000, 1536), entry(11880, 768)}, tsparse::PassThroughAudio::Ac3,
                                      100 + 1536 + 768, &pes));
    ASSERT_EQ(pes.size(), 2u);
    EXPECT_EQ(pes[0].offset, 100);
    EXPECT_EQ(pes[0].bytes, 1536);
    EXPECT_EQ(pes[1].offset, 100 + 1536);
    EXPECT_EQ(pes[1].pts, 11880u);
    // The audio is one byte shorter than the packet its entry announces, so no layout is possible.
    EXPECT_FALSE(tsparse::PlanAudioPes({entry(9000, 1536)}, tsparse::PassThroughAudio::Ac3, 1535, &pes));
    // LPCM: audio_data_payload_size, the header's first two bytes (the entry's lowest first), 960 bytes
    // of 48 kHz 16-bit stereo.
    const std::uint32_t header = 0x03 | 0xC0 << 8 | 0x31 << 16 | 0x40u << 24;
    ASSERT_TRUE(tsparse::PlanAudioPes({entry(0, header), entry(450, header)}, tsparse::PassThroughAudio::Lpcm,
                                      2 * 960, &pes));
    // pes held the AC-3 packets before. Finding 960 in the first place shows that the list is
    // replaced, not extended.
    EXPECT_EQ(pes[0].bytes, 960);
    EXPECT_EQ(pes[1].offset, 960);
    const auto format = tsparse::LpcmFormatOf(header);
    ASSERT_TRUE(format);
    EXPECT_EQ(format->sampleRate, 48000);
    EXPECT_EQ(format->channels, 2);
    EXPECT_EQ(format->bitsPerSample, 16);
    // Three channels are coded as four; 24 bits at 96 kHz.
    const auto three = tsparse::LpcmFormatOf(0x04u << 20 | 0x04u << 16 | 0x03u << 30);
    ASSERT_TRUE(three);
    EXPECT_EQ(three->channels, 3);
    // The coded count includes the padding channel, so a stride through the samples has to use 4
    // and not 3.
    EXPECT_EQ(three->codedChannels, 4);
    EXPECT_EQ(three->sampleRate, 96000);
    EXPECT_EQ(three->bitsPerSample, 24);
    // Codes of 0 name no channel layout, rate or sample size, so there is no format to return.
    EXPECT_FALSE(tsparse::LpcmFormatOf(0));
}
