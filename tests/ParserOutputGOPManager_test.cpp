#include "ParserOutputGOPManager.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "MemoryFifo.h"
#include "ParserFormatTranslator.h"
#include "ParserInitParams.h"
#include "ParserStatus.h"
#include "ParserUtils.h"
#include "TSParser/IParserInitParams.h"
#include "Timecode.h"
#include "support/ScriptedScanner.h"
#include "support/StatusText.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Range = tsptest::GOPRangeRecorder::Range;
using tsphost::MemoryFifo;

constexpr std::uint64_t PTSMask = (std::uint64_t{1} << 33) - 1;
constexpr std::uint32_t ManagerFailed = kParserOutputBufferWrapper::ManagerFailed;

// 1440x1080 at 29.97: one frame, and the two frames by which its PTS ranges are shifted.
constexpr std::uint64_t FrameTicks = 3003;
constexpr std::uint64_t RangeDelay = 2 * FrameTicks;

// An HDV 1080i GOP in coded order: I2 B0 B1 P5 B3 B4 ... P14 B12 B13.
constexpr std::array<std::uint16_t, 15> CodedOrder = {2, 0, 1, 5, 3, 4, 8, 6, 7, 11, 9, 10, 14, 12, 13};

std::int32_t CodingTypeOf(std::uint16_t temporalReference) {
    if (temporalReference == 2)
        return 1;
    return temporalReference % 3 == 2 ? 2 : 3;
}

std::uint64_t PtsOf(std::uint64_t firstPTS, std::uint16_t temporalReference) {
    return (firstPTS + temporalReference * FrameTicks) & PTSMask;
}

ParserUtils::PayloadTimecode Tc(int hours, int minutes, int seconds, int frames) {
    return ParserUtils::PayloadTimecode(
        0, static_cast<std::int16_t>(hours), static_cast<std::int16_t>(minutes),
        static_cast<std::int16_t>(seconds), static_cast<std::int16_t>(frames), 0, false);
}

std::int32_t FramesAt30(int hours, int minutes, int seconds, int frames) {
    return ParserTC::MakeTimecode(0, static_cast<std::int16_t>(hours), static_cast<std::int16_t>(minutes),
                                  static_cast<std::int16_t>(seconds), static_cast<std::int16_t>(frames), 30,
                                  false)
        .m_lFrameCount;
}

// The range of a committed 15-picture GOP: from its first picture's PTS to one frame past its last
// one, shifted by the format's delay, on the 33-bit circle.
Range RangeOf(std::uint64_t firstPTS, bool wait, bool holdsVideo) {
    return Range{(firstPTS + RangeDelay) & PTSMask, (PtsOf(firstPTS, 14) + RangeDelay + FrameTicks) & PTSMask,
                 wait, holdsVideo};
}

Bytes Concat(const Bytes& a, const Bytes& b) {
    Bytes out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

// The host's init parameters as the parser components hand them down.
class InitParams : public TSParser::IParserInitParams {
public:
    virtual ~InitParams() = default;

    HXBRESULT QueryInterface(const HXBIID&, void** object) override {
        if (object != nullptr)
            *object = nullptr;
        return HXBResult::NoInterface;
    }
    std::uint32_t AddRef() override { return 1; }
    std::uint32_t Release() override { return 1; }
    HXBRESULT SetStartTimecode(std::int32_t frameCount, std::uint16_t frameRate,
                               std::int32_t dropFrame) override {
        return m_Params.SetStartTimecode(frameCount, frameRate, dropFrame) ? HXBResult::Ok
                                                                           : HXBResult::InvalidArgument;
    }
    HXBRESULT SetFifo(const std::int32_t* number, TSParser::IParserBaseFifo* fifo) override {
        return m_Params.SetFifo(number, fifo) ? HXBResult::Ok : HXBResult::InvalidArgument;
    }
    HXBRESULT GetStartTimecode(std::int32_t* frameCount, std::uint16_t* frameRate,
                               std::int32_t* dropFrame) override {
        return m_Params.GetStartTimecode(frameCount, frameRate, dropFrame) ? HXBResult::Ok
                                                                           : HXBResult::NullPointer;
    }
    TSParser::IParserBaseFifo* GetFifo(const std::int32_t* number) override {
        return m_Params.GetFifo(number);
    }

    void Fifo(std::int32_t number, TSParser::IParserBaseFifo* fifo) { SetFifo(&number, fifo); }

private:
    ParserInitParams m_Params;
};

// One GOP as the scripted scanner feeds it; 14 or 15 pictures of 4500 bytes make a GOP that is not trick
// play.
struct GOP {
    std::optional<ParserUtils::PayloadTimecode> timecode;
    std::uint64_t firstPTS = 900000;
    std::int32_t pictureBytes = 4500;
    int missing = -1;
    bool closed = false;
    bool withPTS = true;
};

class GOPManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(translator.MatchVideoFormat(1440, 1080, 30, true));
        params.Fifo(kParserInitParams::VideoFifo, &video);
        params.Fifo(kParserInitParams::FrameIndexFifo, &index);
        params.Fifo(kParserInitParams::MetadataFifo, &metadata);
    }

    void Start(std::optional<ParserTC::Timecode> startTimecode = std::nullopt) {
        if (startTimecode)
            params.SetStartTimecode(startTimecode->m_lFrameCount, startTimecode->m_usFrameRate,
                                    startTimecode->m_ucDropFrame);
        ASSERT_TRUE(manager.Initialize(&params, &translator));
        ranges.Install(manager);
    }

    void Feed(const GOP& g) {
        scan.Seq(1440, 1080, 4);
        if (g.timecode)
            scan.Gop(*g.timecode, g.closed);
        for (std::uint16_t tr : CodedOrder) {
            if (tr == g.missing)
                continue;
            std::optional<std::uint64_t> pts;
            if (g.withPTS)
                pts = PtsOf(g.firstPTS, tr);
            scan.Picture(tr, CodingTypeOf(tr), pts, g.pictureBytes);
        }
    }

    // A GOP whose timecode runs on from 01:00:00:00, gop GOPs in.
    static GOP Normal(int gop) {
        GOP g;
        g.timecode = Tc(1, 0, (gop * 15) / 30, (gop * 15) % 30);
        g.firstPTS = 900000 + static_cast<std::uint64_t>(gop) * 15 * FrameTicks;
        return g;
    }

    void ExpectCleanFifos() {
        EXPECT_TRUE(video.Violations().empty()) << video.Violations().front();
        EXPECT_TRUE(index.Violations().empty()) << index.Violations().front();
        EXPECT_TRUE(metadata.Violations().empty()) << metadata.Violations().front();
    }

    ParserStatus status;
    ParserFormatTranslator translator;
    MemoryFifo video;
    MemoryFifo index;
    MemoryFifo metadata;
    InitParams params;
    ParserOutputGOPManager manager{&status};
    tsptest::GOPRangeRecorder ranges;
    tsptest::ScriptedScanner scan{manager};
};

TEST(FrameRateTableTest, RepeatFirstFieldSelectsTheFilmRateOfEachCode) {
    struct Case {
        std::uint8_t code;
        std::uint16_t plain;
        std::uint16_t repeated;
    };
    // frame_rate_code 1 to 8 as ISO/IEC 13818-2 lists them (23.976 ... 59.94), counted as timecode bases.
    const Case cases[] = {{0, 0, 0},   {1, 24, 24}, {2, 24, 24}, {3, 25, 25}, {4, 30, 24}, {5, 30, 24},
                          {6, 50, 25}, {7, 60, 24}, {8, 60, 24}, {9, 0, 0},   {15, 0, 0},  {255, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.code));
        EXPECT_EQ(ParserUtils::FrameRateOfCode(c.code, false), c.plain);
        EXPECT_EQ(ParserUtils::FrameRateOfCode(c.code, true), c.repeated);
    }
}

TEST_F(GOPManagerTest, FirstSequenceHeaderOnlyOpensTheNextUnit) {
    Start();
    ASSERT_EQ(video.Calls(), (std::vector<std::string>{"BeginGOP"}));
    Feed(Normal(0));

    EXPECT_EQ(scan.BoundaryResults(), (std::vector<std::uint32_t>{0}));
    EXPECT_EQ(video.Calls().at(1), "GetBytesWrittenForThisGOP=0");
    EXPECT_TRUE(video.Units().empty());
    EXPECT_EQ(video.OpenUnitBytes(), scan.GOPBytes()[0]);
    EXPECT_EQ(manager.BytesWritten(), static_cast<std::int64_t>(scan.GOPBytes()[0].size()));
    EXPECT_TRUE(metadata.Calls().empty());
    EXPECT_TRUE(ranges.Ranges().empty());
    EXPECT_EQ(status.GetFramesCaptured(), 0);
    EXPECT_EQ(status.GetErrorCount(), 0u);
    EXPECT_EQ(manager.GetGOPsWrittenCount(), 0);
    ExpectCleanFifos();
}

TEST_F(GOPManagerTest, CommitsACompleteGOPWhenNoStartTimecodeIsAsked) {
    Start();
    Feed(Normal(0));
    scan.Seq(1440, 1080, 4);

    EXPECT_EQ(scan.BoundaryResults(), (std::vector<std::uint32_t>{0, 0}));
    EXPECT_EQ(video.Units(), (std::vector<Bytes>{scan.GOPBytes()[0]}));
    EXPECT_GE(scan.GOPBytes()[0].size(), 60000u);
    // The two leading B pictures of the first GOP cannot be shown.
    EXPECT_EQ(status.GetFramesCaptured(), 13);
    EXPECT_EQ(manager.GetGOPsWrittenCount(), 1);
    std::int32_t frames = 0;
    std::uint16_t rate = 0;
    std::int32_t drop = -1;
    ASSERT_TRUE(status.GetFirstCapturedTC(&frames, &rate, &drop));
    EXPECT_EQ(frames, FramesAt30(1, 0, 0, 2)); // the I picture's timecode
    EXPECT_EQ(status.GetLastOutputTC().m_lFrameCount, FramesAt30(1, 0, 0, 14));
    EXPECT_EQ(ranges.Ranges(), (std::vector<Range>{RangeOf(900000, true, true)}));
    // One metadata unit per committed GOP, empty for an open GOP.
    EXPECT_EQ(metadata.Units(), (std::vector<Bytes>{{}}));
    EXPECT_EQ(status.GetErrorCount(), 0u);
    ExpectCleanFifos();
}

TEST_F(GOPManagerTest, ClosedGOPsGetAMetadataRecordOfTheFramesWrittenBeforeThem) {
    Start();
    for (int i = 0; i < 2; ++i) {
        GOP g = Normal(i);
        g.closed = true;
        Feed(g);
    }
    scan.Seq(1440, 1080, 4);

    ASSERT_EQ(metadata.Units().size(), 2u);
    const std::uint32_t before[] = {0, 13};
    for (int i = 0; i < 2; ++i) {
        const Bytes& unit = metadata.Units()[static_cast<std::size_t>(i)];
        ASSERT_EQ(unit.size(), 12u);
        const std::uint32_t value = static_cast<std::uint32_t>(unit[8] | (unit[9] << 8) | (unit[10] << 16)) |
                                    (static_cast<std::uint32_t>(unit[11]) << 24);
        EXPECT_EQ(value, before[i]);
    }
    EXPECT_EQ(status.GetFramesCaptured(), 28);
    ExpectCleanFifos();
}

TEST_F(GOPManagerTest, DropsGOPsBeforeTheStartAndCommitsTheOneThatHoldsIt) {
    // Without the leading B pictures the search starts one GOP (15 frames) early, at 01:00:00:20,
    // which lies in the second GOP.
    Start(ParserTC::MakeTimecode(0, 1, 0, 1, 5, 30, false));
    Feed(Normal(0));
    Feed(Normal(1));
    Feed(Normal(2));
    scan.Seq(1440, 1080, 4);

    EXPECT_EQ(scan.BoundaryResults(), (std::vector<std::uint32_t>{0, 0, 0, 0}));
    EXPECT_EQ(video.Units(), (std::vector<Bytes>{scan.GOPBytes()[1], scan.GOPBytes()[2]}));
    EXPECT_EQ(video.DiscardedUnitCount(), 1);
    EXPECT_EQ(status.GetFramesCaptured(), 13 + 15);
    // From the I picture at 01:00:00:17 to the start; no pulldown.
    EXPECT_EQ(status.GetFirstCapturedFrame(), FramesAt30(1, 0, 1, 5) - FramesAt30(1, 0, 0, 17));
    EXPECT_EQ(status.GetFirstCapturedPulldownCode(), 5);
    // The dropped GOP's range reaches the audio side once, as one without video.
    const GOP first = Normal(0);
    EXPECT_EQ(ranges.Ranges(), (std::vector<Range>{RangeOf(first.firstPTS, false, false),
                                                   RangeOf(Normal(1).firstPTS, true, true),
                                                   RangeOf(Normal(2).firstPTS, true, true)}));
    // Cancellations before the start are not counted.
    EXPECT_EQ(status.GetCancelledGOPCount(), 0);
    // The index unit of the dropped GOP goes too; the last one is still open.
    EXPECT_EQ(index.Units(), (std::vector<Bytes>{scan.GOPEntries()[1]}));
    EXPECT_EQ(index.DiscardedUnitCount(), 1);
    EXPECT_EQ(status.GetErrorCount(), 0u);
    ExpectCleanFifos();
}

TEST_F(GOPManagerTest, ShortGOPIsCommittedAsTrickPlayWithoutRangeOrIndex) {
    Start();
    Feed(Normal(0));
    GOP shortGOP = Normal(1);
    shortGOP.pictureBytes = 2600; // about 40000 bytes
    Feed(shortGOP);
    scan.Seq(1440, 1080, 4);
    scan.Picture(2, 1, PtsOf(Normal(2).firstPTS, 2), 4100);

    ASSERT_LT(scan.GOPBytes()[1].size(), 60000u);
    EXPECT_EQ(scan.BoundaryResults(), (std::vector<std::uint32_t>{0, 0, 0}));
    EXPECT_EQ(video.Units(), (std::vector<Bytes>{scan.GOPBytes()[0], scan.GOPBytes()[1]}));
    EXPECT_EQ(status.GetFramesCaptured(), 13 + 15);
    EXPECT_EQ(manager.GetGOPsWrittenCount(), 2);
    // A trick-play GOP's range is not sent, not even as one without video.
    EXPECT_EQ(ranges.Ranges(), (std::vector<Range>{RangeOf(900000, true, true)}));
    EXPECT_EQ(index.Units(), (std::vector<Bytes>{scan.GOPEntries()[0]}));
    EXPECT_EQ(index.DiscardedUnitCount(), 1);
    EXPECT_EQ(status.GetCancelledGOPCount(), 1);
    EXPECT_EQ(metadata.Units().size(), 2u);
    ExpectCleanFifos();
}

TEST_F(GOPManagerTest, GOPWithAMissingPictureIsDroppedOnceWithOneRange) {
    Start();
    Feed(Normal(0));
    GOP gap = Normal(1);
    gap.missing = 7;
    Feed(gap);
    Feed(Normal(2));
    scan.Seq(1440, 1080, 4);

    EXPECT_EQ(scan.BoundaryResults(), (std::vector<std::uint32_t>{0, 0, 0, 0}));
    EXPECT_EQ(video.Units(), (std::vector<Bytes>{scan.GOPBytes()[0], scan.GOPBytes()[2]}));
    EXPECT_EQ(video.DiscardedUnitCount(), 1);
    EXPECT_EQ(status.GetFramesCaptured(), 13 + 15);
    EXPECT_EQ(status.GetCancelledGOPCount(), 1);
    // The gap GOP holds 14 pictures: its last PTS is that of record 13.
    const Range gapRange{(gap.firstPTS + RangeDelay) & PTSMask,
                         PtsOf(gap.firstPTS, 13) + RangeDelay + FrameTicks, false, false};
    EXPECT_EQ(ranges.Ranges(), (std::vector<Range>{RangeOf(Normal(0).firstPTS, true, true), gapRange,
                                                   RangeOf(Normal(2).firstPTS, true, true)}));
    EXPECT_EQ(status.GetErrorCount(), 0u);
    ExpectCleanFifos();
}

TEST_F(GOPManagerTest, RefusedRangeFailsTheBoundaryButTheNextGOPIsCommitted) {
    Start();
    Feed(Normal(0));
    ranges.SetAnswer(false);
    Feed(Normal(1));
    ranges.SetAnswer(true);
    scan.Seq(1440, 1080, 4);

    EXPECT_EQ(scan.BoundaryResults(), (std::vector<std::uint32_t>{0, ManagerFailed, 0}));
    EXPECT_EQ(status.GetErrorCount(), 0u);
    EXPECT_EQ(video.Units(), (std::vector<Bytes>{scan.GOPBytes()[0], scan.GOPBytes()[1]}));
    EXPECT_EQ(status.GetFramesCaptured(), 13 + 15);
    EXPECT_EQ(manager.GetGOPsWrittenCount(), 2);
    EXPECT_EQ(ranges.Ranges().size(), 2u);
    EXPECT_EQ(manager.GetError(), 0u);
    ExpectCleanFifos();
}

TEST_F(GOPManagerTest, GOPWhoseTimecodesCannotBeComputedIsDroppedAndTheNextCommitted) {
    // With a video auxiliary stream the timecodes come from the frame packs; a pack without a
    // timecode leaves the first GOP with none.
    Start();
    manager.SetHasVideoAuxiliaryStream(true);
    const auto pack = [](std::uint64_t dts, bool withTimecode) {
        ParserUtils::VAUXData vaux;
        vaux.Set(dts, 1, 1440, 1080, 4, withTimecode,
                 withTimecode ? Tc(1, 0, 0, 0) : ParserUtils::PayloadTimecode());
        return vaux;
    };
    Feed(Normal(0));
    manager.SetVideoFramePack(pack(PtsOf(Normal(0).firstPTS, 2), false));
    Feed(Normal(1));
    manager.SetVideoFramePack(pack(PtsOf(Normal(1).firstPTS, 2), true));
    scan.Seq(1440, 1080, 4);

    EXPECT_EQ(scan.BoundaryResults(), (std::vector<std::uint32_t>{0, ManagerFailed, 0}));
    EXPECT_EQ(tsptest::FirstMessage(status),
              "ParserOutputGOPBufferRep::CalculateTimecodesFromVideoFramePackTimecode - "
              "failed calculate timecodes for this GOP");
    EXPECT_EQ(status.GetErrorCount(), 3u);
    EXPECT_EQ(video.Units(), (std::vector<Bytes>{scan.GOPBytes()[1]}));
    EXPECT_EQ(video.DiscardedUnitCount(), 1);
    EXPECT_EQ(status.GetFramesCaptured(), 13);
    EXPECT_EQ(ranges.Ranges(), (std::vector<Range>{RangeOf(Normal(0).firstPTS, false, false),
                                                   RangeOf(Normal(1).firstPTS, true, true)}));
    ExpectCleanFifos();
}

TEST_F(GOPManagerTest, FormatMismatchIsRecordedFirstAndDropsTheGOPAfterAGoodOne) {
    Start();
    scan.Seq(720, 480, 4);
    scan.Picture(2, 1, 900000, 100);
    EXPECT_EQ(tsptest::FirstMessage(status),
              "Mismatched format (expected|received) - HorizontalSize: (1440|720), "
              "VerticalSize: (1080|480), FramRate: (30|30)");
    EXPECT_EQ(status.GetErrorCount(), 1u);

    ParserStatus fresh;
    ParserOutputGOPManager second(&fresh);
    MemoryFifo secondVideo;
    InitParams secondParams;
    secondParams.Fifo(kParserInitParams::VideoFifo, &secondVideo);
    ASSERT_TRUE(second.Initialize(&secondParams, &translator));
    tsptest::ScriptedScanner s(second);
    GOP good = Normal(0);
    s.Seq(1440, 1080, 4).Gop(*good.timecode, false);
    for (std::uint16_t tr : CodedOrder)
        s.Picture(tr, CodingTypeOf(tr), PtsOf(good.firstPTS, tr), 4100);
    s.Seq(720, 480, 4).Gop(Tc(1, 0, 0, 15), false);
    for (std::uint16_t tr : CodedOrder)
        s.Picture(tr, CodingTypeOf(tr), PtsOf(good.firstPTS + 15 * FrameTicks, tr), 4100);
    s.Seq(1440, 1080, 4);

    EXPECT_EQ(fresh.GetErrorCount(), 0u);
    EXPECT_EQ(secondVideo.Units(), (std::vector<Bytes>{s.GOPBytes()[0]}));
    EXPECT_EQ(secondVideo.DiscardedUnitCount(), 1);
    EXPECT_EQ(fresh.GetFramesCaptured(), 13);
}

TEST_F(GOPManagerTest, WithoutVideoFifoBytesAreCountedAndGOPsHandledFromTheSecondHeader) {
    ASSERT_TRUE(manager.Initialize(nullptr, &translator));
    ranges.Install(manager);
    Feed(Normal(0));
    Feed(Normal(1));

    EXPECT_EQ(scan.BoundaryResults(), (std::vector<std::uint32_t>{0, 0}));
    EXPECT_EQ(manager.BytesWritten(),
              static_cast<std::int64_t>(scan.GOPBytes()[0].size() + scan.GOPBytes()[1].size()));
    EXPECT_EQ(manager.GetGOPsWrittenCount(), 1);
    EXPECT_EQ(status.GetFramesCaptured(), 13);
    EXPECT_EQ(ranges.Ranges(), (std::vector<Range>{RangeOf(900000, true, true)}));
    EXPECT_EQ(scan.EntryResults(), std::vector<std::int32_t>(60, 16));
    EXPECT_EQ(status.GetErrorCount(), 0u);
}

TEST_F(GOPManagerTest, IndexUnitOfEachCommittedGOPEndsAtTheNextGOPsFirstEntry) {
    Start();
    Feed(Normal(0));
    Feed(Normal(1));
    EXPECT_EQ(index.Units(), (std::vector<Bytes>{scan.GOPEntries()[0]}));
    EXPECT_EQ(status.GetIndexEntryCount(), 30);
    scan.Seq(1440, 1080, 4);
    EXPECT_EQ(index.Units().size(), 1u);
    scan.Picture(2, 1, PtsOf(Normal(2).firstPTS, 2), 4100);

    EXPECT_EQ(index.Units(), (std::vector<Bytes>{scan.GOPEntries()[0], scan.GOPEntries()[1]}));
    EXPECT_EQ(status.GetIndexEntryCount(), 60);
    EXPECT_EQ(index.OpenUnitBytes(), scan.GOPEntries()[2]);
    EXPECT_EQ(scan.EntryResults(), std::vector<std::int32_t>(62, 16));
    ExpectCleanFifos();
}

TEST_F(GOPManagerTest, EntriesOfADroppedGOPAreCountedWithTheNextCommittedUnit) {
    Start();
    GOP gap = Normal(0);
    gap.missing = 4;
    Feed(gap);
    Feed(Normal(1));
    scan.Seq(1440, 1080, 4);
    scan.Picture(2, 1, PtsOf(Normal(2).firstPTS, 2), 4100);

    EXPECT_EQ(index.Units(), (std::vector<Bytes>{scan.GOPEntries()[1]}));
    EXPECT_EQ(index.DiscardedUnitCount(), 1);
    EXPECT_EQ(status.GetIndexEntryCount(), 28 + 30);
    ExpectCleanFifos();
}

TEST_F(GOPManagerTest, CancelTakesTheOpenUnitOffTheOutputAndCountsARunOnce) {
    Start();
    Feed(Normal(0));
    scan.Seq(1440, 1080, 4);
    const Bytes filler(1500 - scan.GOPBytes()[1].size(), 0x5A);
    ASSERT_TRUE(manager.WriteBytesInto(filler.data(), static_cast<std::int32_t>(filler.size())));
    const std::int64_t before = manager.BytesWritten();

    manager.CancelGOP();
    EXPECT_EQ(manager.BytesWritten(), before - 1500);
    EXPECT_EQ(status.GetCancelledGOPCount(), 1);
    const Bytes more(1500, 0x33);
    ASSERT_TRUE(manager.WriteBytesInto(more.data(), 1500));
    manager.CancelGOP();
    EXPECT_EQ(manager.BytesWritten(), before - 1500);
    EXPECT_EQ(status.GetCancelledGOPCount(), 1);

    EXPECT_EQ(video.DiscardedUnitCount(), 2);
    EXPECT_EQ(video.Units().size(), 1u);
    // Between boundaries no GOP is completed: the audio side learns of an empty range.
    const Range empty{0, 0, false, false};
    EXPECT_EQ(ranges.Ranges(), (std::vector<Range>{RangeOf(900000, true, true), empty, empty}));
    ExpectCleanFifos();
}

TEST_F(GOPManagerTest, EndOfStreamDeliversWhatTheHostExpects) {
    struct Case {
        const char* name;
        bool writeSequenceEnd;
    };
    const Case cases[] = {{"with the sequence end", true}, {"without it", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ParserStatus st;
        ParserOutputGOPManager m(&st);
        MemoryFifo v;
        MemoryFifo ix;
        InitParams p;
        p.Fifo(kParserInitParams::VideoFifo, &v);
        p.Fifo(kParserInitParams::FrameIndexFifo, &ix);
        ASSERT_TRUE(m.Initialize(&p, &translator));
        tsptest::GOPRangeRecorder rec;
        rec.Install(m);
        tsptest::ScriptedScanner s(m);
        const GOP g0 = Normal(0);
        s.Seq(1440, 1080, 4).Gop(*g0.timecode, false);
        for (std::uint16_t tr : CodedOrder)
            s.Picture(tr, CodingTypeOf(tr), PtsOf(g0.firstPTS, tr), 4100);
        // A partial last GOP of six pictures.
        const GOP g1 = Normal(1);
        s.Seq(1440, 1080, 4).Gop(*g1.timecode, false);
        for (std::size_t k = 0; k < 6; ++k)
            s.Picture(CodedOrder[k], CodingTypeOf(CodedOrder[k]), PtsOf(g1.firstPTS, CodedOrder[k]), 4100);

        EXPECT_TRUE(s.Finish(c.writeSequenceEnd));

        if (c.writeSequenceEnd) {
            EXPECT_EQ(v.Units(), (std::vector<Bytes>{s.GOPBytes()[0], {0x00, 0x00, 0x01, 0xB7}}));
            EXPECT_EQ(ix.Units(), (std::vector<Bytes>{s.GOPEntries()[0], s.FinalEntry()}));
            EXPECT_EQ(st.GetFramesCaptured(), 13);
            EXPECT_EQ(rec.Ranges().back(), (Range{0, 0, false, false}));
        } else {
            EXPECT_EQ(v.Units(), (std::vector<Bytes>{s.GOPBytes()[0], s.GOPBytes()[1]}));
            EXPECT_EQ(ix.Units(),
                      (std::vector<Bytes>{s.GOPEntries()[0], Concat(s.GOPEntries()[1], s.FinalEntry())}));
            EXPECT_EQ(st.GetFramesCaptured(), 13 + 6);
            // Display order of the six: 0 to 5; the range runs to one frame past picture 5.
            EXPECT_EQ(rec.Ranges().back(),
                      (Range{g1.firstPTS + RangeDelay, PtsOf(g1.firstPTS, 5) + RangeDelay + FrameTicks, false,
                             true}));
        }
        EXPECT_EQ(rec.Ranges().size(), 2u);
        // The final entry points at the end of the video.
        const std::uint64_t end = m.BytesWritten();
        std::uint64_t stored = 0;
        for (int i = 7; i >= 0; --i)
            stored = (stored << 8) | s.FinalEntry()[8 + static_cast<std::size_t>(i)];
        EXPECT_EQ(stored, end);
        EXPECT_EQ(st.GetErrorCount(), 0u);
        EXPECT_TRUE(v.Violations().empty());
        EXPECT_TRUE(ix.Violations().empty());
    }
}

TEST_F(GOPManagerTest, CompletingTheCurrentGOPTwiceAddsItsFramesOnce) {
    Start();
    Feed(Normal(0));
    Feed(Normal(1));
    ASSERT_TRUE(scan.Finish(false));
    ASSERT_TRUE(scan.Finish(false));

    EXPECT_EQ(video.Units(), (std::vector<Bytes>{scan.GOPBytes()[0], scan.GOPBytes()[1]}));
    EXPECT_EQ(status.GetFramesCaptured(), 13 + 15);
    EXPECT_EQ(ranges.Ranges(), (std::vector<Range>{RangeOf(Normal(0).firstPTS, true, true),
                                                   RangeOf(Normal(1).firstPTS, false, true)}));
    // A finished manager takes no further GOP.
    scan.Seq(1440, 1080, 4);
    EXPECT_EQ(scan.BoundaryResults().back(), ManagerFailed);
    EXPECT_EQ(tsptest::FirstMessage(status),
              "ParserOutputGOPManager::FoundSequenceStartCode - There is a complete "
              "GOP, this should have been sent to the output already");
    EXPECT_EQ(status.GetErrorCount(), 1u);
    ExpectCleanFifos();
}

TEST_F(GOPManagerTest, LastGOPBeforeTheStartIsDroppedAtTheEnd) {
    Start(ParserTC::MakeTimecode(0, 2, 0, 0, 0, 30, false));
    Feed(Normal(0));
    Feed(Normal(1));
    ASSERT_TRUE(scan.Finish(false));

    EXPECT_TRUE(video.Units().empty());
    EXPECT_TRUE(index.Units().empty());
    EXPECT_EQ(status.GetFramesCaptured(), 0);
    EXPECT_EQ(ranges.Ranges(), (std::vector<Range>{RangeOf(Normal(0).firstPTS, false, false),
                                                   RangeOf(Normal(1).firstPTS, false, false)}));
    ExpectCleanFifos();
}

TEST_F(GOPManagerTest, RefusedIndexEntryIsLostAloneAndRecorded) {
    Start();
    Feed(Normal(0));
    index.FailNextRequest();
    scan.Picture(0, 3, std::nullopt, 100);

    EXPECT_EQ(tsptest::FirstMessage(status),
              "ParserOutputGOPManager::WriteFrameIndexBytes - failed to get enough space for 16 bytes");
    EXPECT_EQ(status.GetErrorCount(), 1u);
    std::vector<std::int32_t> expected(30, 16);
    expected.push_back(0);
    expected.push_back(16);
    EXPECT_EQ(scan.EntryResults(), expected);
    EXPECT_EQ(index.Calls().at(index.Calls().size() - 3), "AbortGivePtr");
    EXPECT_EQ(index.OpenUnitBytes().size(), 31u * 16u);
    ExpectCleanFifos();
}

TEST_F(GOPManagerTest, RangesStayOnThe33BitCircle) {
    struct Case {
        const char* name;
        std::uint64_t firstPTS;
    };
    const Case cases[] = {
        {"start past the wrap", PTSMask + 1 - 3000},
        {"wrap inside the GOP", PTSMask + 1 - 5 * FrameTicks},
        {"end exactly at the wrap", PTSMask + 1 - RangeDelay - 15 * FrameTicks},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ParserStatus st;
        ParserOutputGOPManager m(&st);
        MemoryFifo v;
        InitParams p;
        p.Fifo(kParserInitParams::VideoFifo, &v);
        ASSERT_TRUE(m.Initialize(&p, &translator));
        tsptest::GOPRangeRecorder rec;
        rec.Install(m);
        tsptest::ScriptedScanner s(m);
        s.Seq(1440, 1080, 4).Gop(Tc(1, 0, 0, 0), false);
        for (std::uint16_t tr : CodedOrder)
            s.Picture(tr, CodingTypeOf(tr), PtsOf(c.firstPTS, tr), 4100);
        s.Seq(1440, 1080, 4);

        ASSERT_EQ(rec.Ranges().size(), 1u);
        const Range& r = rec.Ranges()[0];
        EXPECT_LE(r.start, PTSMask);
        EXPECT_LE(r.end, PTSMask);
        EXPECT_EQ((r.end - r.start) & PTSMask, 15 * FrameTicks);
        EXPECT_EQ(r.start, (c.firstPTS + RangeDelay) & PTSMask);
        EXPECT_EQ(s.BoundaryResults(), (std::vector<std::uint32_t>{0, 0}));
    }
}

TEST_F(GOPManagerTest, GOPWithoutTimeStampsSendsAnEmptyRange) {
    Start();
    GOP g = Normal(0);
    g.withPTS = false;
    Feed(g);
    scan.Seq(1440, 1080, 4);
    EXPECT_EQ(ranges.Ranges(), (std::vector<Range>{{0, 0, true, true}}));
    EXPECT_EQ(video.Units().size(), 1u);
}

TEST_F(GOPManagerTest, VideoFifoFailuresAreRecorded) {
    Start();
    Feed(Normal(0));
    video.FailNextFinish(HXBResult::Unexpected);
    Feed(Normal(1));
    scan.Seq(1440, 1080, 4);

    EXPECT_EQ(scan.BoundaryResults(), (std::vector<std::uint32_t>{0, ManagerFailed, 0}));
    EXPECT_EQ(tsptest::FirstMessage(status), "ParserOutputGOPManager::FlushGOPToOutput - failed "
                                             "TSParser::IParserBaseFifo::FinishGOP() call for video fifo");
    EXPECT_EQ(status.GetErrorCount(), 1u);
    // Frames of the refused GOP are not counted; the next GOP goes on normally.
    EXPECT_EQ(video.Units(), (std::vector<Bytes>{scan.GOPBytes()[1]}));
    EXPECT_EQ(status.GetFramesCaptured(), 15);

    video.FailNextRequest();
    const std::uint8_t byte = 0x47;
    EXPECT_FALSE(manager.WriteByte(byte));
    EXPECT_EQ(status.GetErrorCount(), 2u);
    EXPECT_EQ(video.Calls().back(), "AbortGivePtr");
    const std::int64_t position = manager.BytesWritten();
    video.FailNextRequest();
    EXPECT_FALSE(manager.WriteBytesInto(&byte, 1));
    EXPECT_EQ(manager.BytesWritten(), position);
    EXPECT_EQ(status.GetErrorCount(), 3u);
    ExpectCleanFifos();
}

TEST_F(GOPManagerTest, FailedMetadataUnitIsRecordedAndTheGOPStaysCommitted) {
    Start();
    GOP g = Normal(0);
    g.closed = true;
    Feed(g);
    metadata.FailNextRequest();
    scan.Seq(1440, 1080, 4);

    EXPECT_EQ(scan.BoundaryResults(), (std::vector<std::uint32_t>{0, ManagerFailed}));
    EXPECT_EQ(tsptest::FirstMessage(status), "ParserOutputGOPBuffer::WriteOutMetadata - failed ReqGivePtr()");
    EXPECT_EQ(status.GetErrorCount(), 2u);
    EXPECT_EQ(video.Units().size(), 1u);
    EXPECT_TRUE(metadata.Units().empty());
    EXPECT_EQ(metadata.DiscardedUnitCount(), 1);
    EXPECT_EQ(ranges.Ranges(), (std::vector<Range>{RangeOf(900000, true, true)}));
    ExpectCleanFifos();
}

} // namespace
