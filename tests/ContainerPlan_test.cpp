#include "ContainerPlan.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ContainerWriter.h"
#include "support/Command.h"
#include "support/Mpeg2Es.h"

using tsparse::ContainerPlan;
using tsparse::GopRow;
using tsparse::PlanContainer;
using tsparse::SequenceFacts;
using tsphost::FrameIndexEntry;
using tsptest::Mpeg2Es;
using tsptest::PictureType;
using Bytes = std::vector<std::uint8_t>;

namespace {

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
        std::uint16_t tr = 0;
        for (const auto& p : pictures)
            es.RepeatFirstField(p.repeatFirstField).Picture(tr++, p.type);
        const std::vector<std::size_t> starts = es.Offsets(tsptest::kMpeg2Es::PictureStartCode);
        for (std::size_t i = 0; i < pictures.size(); ++i) {
            const bool first = i == 0;
            const std::uint8_t type = pictures[i].type == PictureType::I   ? 0x00
                                      : pictures[i].type == PictureType::P ? 0x20
                                                                           : 0x30;
            FrameIndexEntry e{};
            e.temporalOffset = pictures[i].temporalOffset;
            e.flags = static_cast<std::uint8_t>(type | (first ? 0xC0 : 0));
            e.streamOffset = first ? 0 : starts[i];
            entries.push_back(e);
            entries.push_back(e);
        }
    }
    GopRow Row() const {
        GopRow row;
        row.videoBytes = static_cast<std::int32_t>(es.Size());
        return row;
    }
};

tsparse::UnitReader ReaderOf(const Bytes& video) {
    return [&video](std::int64_t offset, std::int32_t size, Bytes* out) {
        if (offset < 0 || offset + size > static_cast<std::int64_t>(video.size()))
            return false;
        out->assign(video.begin() + offset, video.begin() + offset + size);
        return true;
    };
}

struct PlanCase {
    const char* name;
    std::vector<CodedPicture> pictures;
    // In decode order, in half frames; the first picture shown at 0.
    std::vector<std::int64_t> pts, dts, durations;
};

} // namespace

TEST(ContainerPlanTest, PicturesAreShownInTheOrderTheTemporalOffsetsGiveForAsLongAsTheirFieldsLast) {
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
        ASSERT_TRUE(PlanContainer({gop.Row()}, gop.entries, ReaderOf(gop.es.Data()), &plan, &facts, &error))
            << error;
        ASSERT_EQ(plan.pictures.size(), c.pictures.size());
        std::int64_t next = 0;
        for (std::size_t i = 0; i < plan.pictures.size(); ++i) {
            const auto& p = plan.pictures[i];
            EXPECT_EQ(p.pts, c.pts[i]) << "picture " << i;
            EXPECT_EQ(p.dts, c.dts[i]) << "picture " << i;
            EXPECT_EQ(p.duration, c.durations[i]) << "picture " << i;
            EXPECT_EQ(p.key, c.pictures[i].type == PictureType::I);
            // Every byte of the unit in exactly one picture, in order.
            EXPECT_EQ(p.offset, next);
            next += p.size;
        }
        EXPECT_EQ(next, static_cast<std::int64_t>(gop.es.Size()));
    }
}

TEST(ContainerPlanTest, ASequenceEndUnitJoinsTheLastPictureAndAudioStartsWithItsGop) {
    Gop first({{PictureType::I, 0}, {PictureType::P, 0}});
    const Gop second({{PictureType::I, 0}});
    Bytes video = first.es.Data();
    video.insert(video.end(), second.es.Data().begin(), second.es.Data().end());
    const Bytes end = {0, 0, 1, 0xB7};
    video.insert(video.end(), end.begin(), end.end());

    std::vector<GopRow> rows = {first.Row(), second.Row(), GopRow{}};
    rows[0].audioBytes = 1152;
    rows[1].videoOffset = static_cast<std::int64_t>(first.es.Size());
    rows[1].audioBytes = 2304;
    rows[2].videoOffset = rows[1].videoOffset + rows[1].videoBytes;
    rows[2].videoBytes = 4;
    std::vector<FrameIndexEntry> entries = first.entries;
    for (FrameIndexEntry e : second.entries) {
        e.streamOffset += static_cast<std::uint64_t>(rows[1].videoOffset);
        entries.push_back(e);
    }
    entries.push_back(FrameIndexEntry::Mpeg2StreamEnd(video.size()));

    ContainerPlan plan;
    std::optional<SequenceFacts> facts;
    std::string error;
    ASSERT_TRUE(PlanContainer(rows, entries, ReaderOf(video), &plan, &facts, &error)) << error;
    ASSERT_EQ(plan.pictures.size(), 3u);
    EXPECT_EQ(plan.pictures.back().offset + plan.pictures.back().size,
              static_cast<std::int64_t>(video.size()));
    ASSERT_EQ(plan.audio.size(), 2u);
    EXPECT_EQ(plan.audio[0].offset, 0);
    EXPECT_EQ(plan.audio[0].startTick, plan.pictures[0].pts);
    EXPECT_EQ(plan.audio[1].offset, 1152);
    EXPECT_EQ(plan.audio[1].bytes, 2304);
    EXPECT_EQ(plan.audio[1].startTick, plan.pictures[2].pts);
    EXPECT_EQ(plan.endTick, plan.pictures[2].pts + 2);
}

TEST(ContainerPlanTest, EntriesThatRunBackFailWithTheirUnit) {
    Gop gop({{PictureType::I, 0}, {PictureType::P, 0}, {PictureType::B, 0}});
    gop.entries[4].streamOffset = gop.entries[2].streamOffset - 1;
    gop.entries[5].streamOffset = gop.entries[4].streamOffset;
    ContainerPlan plan;
    std::optional<SequenceFacts> facts;
    std::string error;
    EXPECT_FALSE(PlanContainer({gop.Row()}, gop.entries, ReaderOf(gop.es.Data()), &plan, &facts, &error));
    EXPECT_EQ(error, "frame index entries out of order in video unit 0");
}

TEST(ContainerPlanTest, SequenceFactsGiveTheDisplayAspectAsSampleAspect) {
    struct Case {
        const char* name;
        std::uint16_t width, height;
        bool progressive;
        int sarNum, sarDen;
    };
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
        EXPECT_EQ(facts->aspectRatioCode, 3);
        EXPECT_EQ(facts->frameRateCode, 4);
        EXPECT_EQ(facts->progressiveSequence, c.progressive);
        EXPECT_TRUE(facts->topFieldFirst);
        EXPECT_EQ(facts->sarNum, c.sarNum);
        EXPECT_EQ(facts->sarDen, c.sarDen);
    }
    EXPECT_FALSE(tsparse::ReadSequenceFacts(nullptr, 0));
}

TEST(ContainerPlanTest, TimecodesOfPairCountingStreamsAreTakenToThePictureRate) {
    const tsphost::Timecode tc{0, 59, 59, 25, true};
    EXPECT_EQ(tsphost::FormatTimecode(tsparse::AtPictureRate(tc, 60)), "00:59:59;50");
    EXPECT_EQ(tsphost::FormatTimecode(tsparse::AtPictureRate(tc, 30)), "00:59:59;25");
    GopRow pairs, full;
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
    const bool built = tsparse::ContainersBuilt(&missing);
    std::vector<Case> cases = {
        {"an unknown container", {"--container", "avi"}, "--container: avi not in {mov,mxf,mkv}"},
        {"container only without a container", {"--container-only"}, "--container-only requires --container"},
    };
    if (!built)
        cases.push_back({"a build without libavformat", {"--container", "mxf"}, missing});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tsptest::ScratchDir dir("container-usage");
        std::vector<std::string> args = {"ingest", std::string(TSP_SAMPLES_DIR) + "/hdv1080i30.ts", "-o",
                                         dir / "out"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const auto run = tsptest::RunCommand(TSPARSE_COMMAND, args);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_TRUE(tsptest::ReadFileBytes(dir / "out/report.json").empty());
    }
    if (!built) {
        EXPECT_NE(missing.find("libavformat-dev"), std::string::npos);
    }
}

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
    ASSERT_TRUE(PlanContainer(rows, entries, ReaderOf(video), &plan, &facts, &error)) << error;
    ASSERT_EQ(plan.pictures.size(), 2u);
    EXPECT_EQ(plan.pictures.back().offset + plan.pictures.back().size, rows[1].videoOffset);
    EXPECT_EQ(plan.unitsLeftOut, 1);
    EXPECT_EQ(plan.audio.size(), 1u);
}
