/*
 * Drives ParserOutputGOPManager with a scripted stream of sequence headers, GOP headers and
 * pictures, and compares what reaches the video, frame index and metadata FIFOs, the status and
 * the recorded audio ranges with computed expectations. A GOP is settled only when the next
 * sequence header arrives or the stream is finished, which is why many tests end with a bare
 * header. Its index unit is settled later still, at the first entry of the following GOP, so some
 * tests add one more picture. A rig holds one manager with its FIFOs, recorder and scanner; it has
 * to be started before it is fed, and it checks the FIFO call order when it is destroyed.
 */
#include "ParserOutputGOPManager.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "IndexRecords.h"
#include "MemoryFifo.h"
#include "ParserFormatTranslator.h"
#include "ParserInitParams.h"
#include "ParserStatus.h"
#include "ParserUtils.h"
#include "TSParser/IParserInitParams.h"
#include "Timecode.h"
#include "support/FifoWrite.h"
#include "support/ScriptedScanner.h"
#include "support/StatusText.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Range = tsptest::GOPRangeRecorder::Range;
using tsphost::MemoryFifo;
using tsptest::GopHeader;
using tsptest::PictureType;

// Time stamps count modulo 2^33, so the mask keeps the low 33 bits: 8589934591 is the largest
// value and one tick more is 0.
constexpr std::uint64_t PTSMask = (std::uint64_t{1} << 33) - 1;
constexpr std::uint32_t ManagerFailed = kParserOutputBufferWrapper::ManagerFailed;

// 1440x1080 at 29.97: one frame, and the two frames by which its PTS ranges are shifted.
constexpr std::uint64_t FrameTicks = 3003;
// 6006 ticks. It holds for the 1080-line format of the fixture only; the 720-line test shifts by a
// single frame and therefore doesn't use RangeOf.
constexpr std::uint64_t RangeDelay = 2 * FrameTicks;

// An HDV 1080i GOP in coded order: I2 B0 B1 P5 B3 B4 ... P14 B12 B13.
constexpr std::array<std::uint16_t, 15> CodedOrder = {2, 0, 1, 5, 3, 4, 8, 6, 7, 11, 9, 10, 14, 12, 13};

// Reference pictures sit at temporal references 2, 5, 8, 11 and 14, and the ones between them are
// B. The test for 2 has to come first, because 2 % 3 is also 2 and would otherwise give a P
// picture.
PictureType TypeOf(std::uint16_t temporalReference) {
    if (temporalReference == 2)
        return PictureType::I;
    return temporalReference % 3 == 2 ? PictureType::P : PictureType::B;
}

std::uint64_t PtsOf(std::uint64_t firstPTS, std::uint16_t temporalReference) {
    return (firstPTS + temporalReference * FrameTicks) & PTSMask;
}

ParserUtils::PayloadTimecode Tc(int hours, int minutes, int seconds, int frames) {
    return ParserUtils::PayloadTimecode(
        0, static_cast<std::int16_t>(hours), static_cast<std::int16_t>(minutes),
        static_cast<std::int16_t>(seconds), static_cast<std::int16_t>(frames), 0, false);
}

// Lets expectations be written as timecodes but compared as frame counts, on the 30 base without
// drop frame; 01:00:00:02 lies two frames after 01:00:00:00.
std::int32_t FramesAt30(int hours, int minutes, int seconds, int frames) {
    return ParserTC::MakeTimecode(0, static_cast<std::int16_t>(hours), static_cast<std::int16_t>(minutes),
                                  static_cast<std::int16_t>(seconds), static_cast<std::int16_t>(frames), 30,
                                  false)
        .m_lFrameCount;
}

// The range of a committed 15-picture GOP: from its first picture's PTS to one frame past its last
// one, shifted by the format's delay, on the 33-bit circle.
Range RangeOf(std::uint64_t firstPTS, bool wait, bool holdsVideo) {
    // For 900000 the start is 906006 and the end is 942042 + 6006 + 3003 = 951051, which is 45045
    // ticks or 15 frames apart. Each sum is masked again, since adding the delay can pass the wrap
    // even when the PTS itself did not.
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

    // The out pointer is cleared before the refusal, so a caller that ignores the result still
    // doesn't hold a stale pointer.
    HXBRESULT QueryInterface(const HXBIID&, void** object) override {
        if (object != nullptr)
            *object = nullptr;
        return HXBResult::NoInterface;
    }
    // The count is a constant because references do not control the lifetime here: the object is a
    // member of a rig or a local of a test, and Release must not delete it.
    std::uint32_t AddRef() override { return 1; }
    std::uint32_t Release() override { return 1; }
    // This and the next three methods forward to m_Params and translate its bool into a result
    // code; a refused setter reports InvalidArgument, while a refused GetStartTimecode reports
    // NullPointer.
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

    // Takes the number by value so that a constant can be passed, and hands on the address of that
    // copy, which is valid only during the call. The result of SetFifo is dropped.
    void Fifo(std::int32_t number, TSParser::IParserBaseFifo* fifo) { SetFifo(&number, fifo); }

private:
    ParserInitParams m_Params;
};

// One GOP as the scripted scanner feeds it; 14 or 15 pictures of 4500 bytes make a GOP that is not trick
// play.
struct GOP {
    // Left empty, Feed sends no GOP header at all, only the sequence header and the pictures.
    std::optional<GopHeader> header;
    std::uint64_t firstPTS = 900000;
    std::int32_t pictureBytes = 4500;
    // Temporal reference of the one picture that Feed leaves out. The default -1 equals none of
    // them, since they run from 0 to 14.
    int missing = -1;
    bool withPTS = true;
    std::uint16_t horizontalSize = 1440;
    std::uint16_t verticalSize = 1080;
    // Code 4 counts as 30 frames per second, or as 24 when the repeated field flag is set;
    // FrameRateTableTest lists the pairs.
    std::uint8_t frameRateCode = 4;
    // The first pictures in coded order that are fed; fewer make a partial GOP.
    std::size_t pictures = CodedOrder.size();
};

// A GOP whose timecode runs on from 01:00:00:00, gop GOPs in.
GOP Normal(int gop) {
    // Each GOP advances 15 frames in both timecode and PTS: GOP 1 starts at 01:00:00:15 with
    // 945045, GOP 2 at 01:00:01:00 with 990090. The seconds are not carried into minutes, so gop
    // has to stay below 120.
    GOP g;
    g.header = GopHeader(1, 0, (gop * 15) / 30, (gop * 15) % 30);
    g.firstPTS = 900000 + static_cast<std::uint64_t>(gop) * 15 * FrameTicks;
    return g;
}

// One GOP manager on the video, frame index and metadata FIFOs, with its status and a scripted scanner.
struct Rig {
    // Registers the three FIFOs but doesn't start the manager, so a test can still initialize it
    // with other parameters, or with none. The translator is only referenced and has to outlive
    // the rig.
    explicit Rig(ParserFormatTranslator& formats) : translator(formats) {
        params.Fifo(kParserInitParams::VideoFifo, &video);
        params.Fifo(kParserInitParams::FrameIndexFifo, &index);
        params.Fifo(kParserInitParams::MetadataFifo, &metadata);
    }
    // Runs before the members are destroyed, so the FIFOs can still be inspected. Each test that
    // owns a rig thus gets the call-order check without asking for it.
    ~Rig() {
        tsptest::ExpectFifoContractKept(video, "video FIFO");
        tsptest::ExpectFifoContractKept(index, "frame index FIFO");
        tsptest::ExpectFifoContractKept(metadata, "metadata FIFO");
    }

    // The start timecode has to be in params before Initialize is handed them. Without one,
    // nothing is set and the manager begins with the first GOP it can commit. The result is that
    // of Initialize, so callers should assert on it.
    bool Start(std::optional<ParserTC::Timecode> startTimecode = std::nullopt) {
        if (startTimecode)
            params.SetStartTimecode(startTimecode->m_lFrameCount, startTimecode->m_usFrameRate,
                                    startTimecode->m_ucDropFrame);
        ranges.Install(manager);
        return manager.Initialize(&params, &translator);
    }

    // Sends one GOP but doesn't end it: the sequence header at the top is the boundary that
    // settles the GOP fed before. Feeding GOPs 0 and 1 therefore gives two boundary results and
    // settles only GOP 0.
    void Feed(const GOP& g) {
        scan.Seq(g.horizontalSize, g.verticalSize, g.frameRateCode);
        if (g.header)
            scan.Gop(*g.header);
        for (std::size_t k = 0; k < g.pictures; ++k) {
            // k counts in coded order and tr in display order. Limiting k to 6 feeds 2, 0, 1, 5,
            // 3, 4, which is a partial GOP whose display order 0 to 5 has no hole.
            const std::uint16_t tr = CodedOrder[k];
            if (tr == g.missing)
                continue;
            // Stays empty when the GOP is to carry no time stamps, which is different from a time
            // stamp of zero.
            std::optional<std::uint64_t> pts;
            if (g.withPTS)
                pts = PtsOf(g.firstPTS, tr);
            scan.Picture(tr, TypeOf(tr), pts, g.pictureBytes);
        }
    }

    ParserFormatTranslator& translator;
    // The order of the members matters: status is declared before the manager that takes its
    // address, and the manager before the scanner that refers to it. Destruction runs the other
    // way round.
    ParserStatus status;
    MemoryFifo video;
    MemoryFifo index;
    MemoryFifo metadata;
    InitParams params;
    ParserOutputGOPManager manager{&status};
    tsptest::GOPRangeRecorder ranges;
    tsptest::ScriptedScanner scan{manager};
};

// The fixture selects the 1440x1080 format at 30 before a manager starts, and leaves Start to the
// tests, since some need a start timecode or their own parameters. Tests that loop over cases
// build a fresh rig for each one, usually on the fixture's translator, and leave the fixture's own
// rig idle.
class GOPManagerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(translator.MatchVideoFormat(1440, 1080, 30, true)); }

    void Start(std::optional<ParserTC::Timecode> startTimecode = std::nullopt) {
        ASSERT_TRUE(rig.Start(startTimecode));
    }
    void Feed(const GOP& g) { rig.Feed(g); }

    // Has to stay above rig, whose initializer binds a reference to it.
    ParserFormatTranslator translator;
    Rig rig{translator};
    // These references name the rig's members directly; they own nothing and share the rig's
    // lifetime.
    ParserStatus& status = rig.status;
    MemoryFifo& video = rig.video;
    MemoryFifo& index = rig.index;
    MemoryFifo& metadata = rig.metadata;
    ParserOutputGOPManager& manager = rig.manager;
    tsptest::GOPRangeRecorder& ranges = rig.ranges;
    tsptest::ScriptedScanner& scan = rig.scan;
};

// The checks every rig runs when it goes, each shown a FIFO that breaks the contract on purpose.
TEST(FifoContractCheckTest, EachBreakIsReportedOnce) {
    // Each case makes the calls on a bare FIFO and names a part of the report that is expected.
    // The cases cover writing with no unit open, opening a unit twice and closing one twice.
    struct Case {
        const char* name;
        void (*calls)(MemoryFifo&);
        const char* report;
    };
    const Case cases[] = {
        {"written outside a unit",
         [](MemoryFifo& f) {
             std::uint8_t* p = nullptr;
             f.ReqGivePtr(4, &p);
         },
         "ReqGivePtr"},
        {"opened over an open unit",
         [](MemoryFifo& f) {
             f.BeginGOP();
             f.BeginGOP();
         },
         "units opened again before they were closed"},
        {"finished twice",
         [](MemoryFifo& f) {
             // Calls are numbered from 1, so the second FinishGOP is call 3, the number the
             // expected report names.
             f.BeginGOP();
             f.FinishGOP();
             f.FinishGOP();
         },
         "call 3, FinishGOP=0, closes no open unit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryFifo fifo;
        c.calls(fifo);
        // The macro passes only if the statement raises exactly one nonfatal failure containing
        // the text, so it checks both that the break is found and that it is not reported twice.
        EXPECT_NONFATAL_FAILURE(tsptest::ExpectFifoContractKept(fifo, "fifo"), c.report);
    }
    // The counterpart without a break: a finished unit, an empty discarded one and one left open
    // must pass. The open one matters because a manager opens the next unit at each boundary, so a
    // rig normally ends with one.
    MemoryFifo kept;
    kept.BeginGOP();
    ASSERT_NE(tsptest::WriteToFifo(kept, {1, 2, 3}), nullptr);
    kept.FinishGOP();
    kept.BeginGOP();
    kept.DiscardGOP();
    kept.BeginGOP(); // the next unit, still open
    tsptest::ExpectFifoContractKept(kept, "kept");
}

TEST(FrameRateTableTest, RepeatFirstFieldSelectsTheFilmRateOfEachCode) {
    // Each code is looked up twice, without and with the repeated field flag. Code 4 gives 30 and
    // then 24, code 6 gives 50 and then 25, and the codes outside 1 to 8 give 0 both times.
    struct Case {
        std::uint8_t code;
        std::uint16_t plain;
        std::uint16_t repeated;
    };
    // frame_rate_code 1 to 8 as ISO/IEC 13818-2 lists them (23.976 ... 59.94), counted as timecode bases.
    const Case cases[] = {{0, 0, 0},   {1, 24, 24}, {2, 24, 24}, {3, 25, 25}, {4, 30, 24}, {5, 30, 24},
                          {6, 50, 25}, {7, 60, 24}, {8, 60, 24}, {9, 0, 0},   {15, 0, 0},  {255, 0, 0}};
    for (const auto& c : cases) {
        // The cast makes the trace print a number; a std::uint8_t would be streamed as a
        // character.
        SCOPED_TRACE(static_cast<int>(c.code));
        EXPECT_EQ(ParserUtils::FrameRateOfCode(c.code, false), c.plain);
        EXPECT_EQ(ParserUtils::FrameRateOfCode(c.code, true), c.repeated);
    }
}

TEST_F(GOPManagerTest, FirstSequenceHeaderOnlyOpensTheNextUnit) {
    Start();
    // Starting the manager already opens the first unit, so the bytes of the first header have
    // somewhere to go.
    ASSERT_EQ(video.Calls(), (std::vector<std::string>{"BeginGOP"}));
    Feed(Normal(0));

    EXPECT_EQ(scan.BoundaryResults(), (std::vector<std::uint32_t>{0}));
    // The first boundary still measures the open unit, finds 0 bytes and therefore neither
    // finishes nor discards it. The same unit then takes the whole first GOP.
    EXPECT_EQ(video.Calls().at(1), "GetBytesWrittenForThisGOP=0");
    EXPECT_TRUE(video.Units().empty());
    EXPECT_EQ(video.OpenUnitBytes(), scan.GOPBytes()[0]);
    EXPECT_EQ(manager.BytesWritten(), static_cast<std::int64_t>(scan.GOPBytes()[0].size()));
    EXPECT_TRUE(metadata.Calls().empty());
    EXPECT_TRUE(ranges.Ranges().empty());
    EXPECT_EQ(status.GetFramesCaptured(), 0);
    EXPECT_EQ(status.GetErrorCount(), 0u);
    EXPECT_EQ(manager.GetGOPsWrittenCount(), 0);
}

TEST_F(GOPManagerTest, CommitsACompleteGOPWhenNoStartTimecodeIsAsked) {
    Start();
    Feed(Normal(0));
    // Only this header settles the GOP. It also starts the second entry of GOPBytes, which is why
    // the lists of the scanner are one longer than the list of finished units.
    scan.Seq(1440, 1080, 4);

    EXPECT_EQ(scan.BoundaryResults(), (std::vector<std::uint32_t>{0, 0}));
    EXPECT_EQ(video.Units(), (std::vector<Bytes>{scan.GOPBytes()[0]}));
    // Guards the premise of the test: 15 pictures of 4500 bytes are 67500, above the 60000 below
    // which the trick-play test places its short GOP.
    EXPECT_GE(scan.GOPBytes()[0].size(), 60000u);
    // The two leading B pictures of the first GOP cannot be shown.
    EXPECT_EQ(status.GetFramesCaptured(), 13);
    EXPECT_EQ(manager.GetGOPsWrittenCount(), 1);
    // The start values differ from what is expected for frames and rate, so an output that was
    // left untouched would not pass for an answer.
    std::int32_t frames = 0;
    std::uint16_t rate = 0;
    std::int32_t drop = -1;
    ASSERT_TRUE(status.GetFirstCapturedTC(&frames, &rate, &drop));
    EXPECT_EQ(frames, FramesAt30(1, 0, 0, 2)); // the I picture's timecode
    // The last picture in display order, temporal reference 14, and not the last one coded, which
    // is 12 or 13.
    EXPECT_EQ(status.GetLastOutputTC().m_lFrameCount, FramesAt30(1, 0, 0, 14));
    EXPECT_EQ(ranges.Ranges(), (std::vector<Range>{RangeOf(900000, true, true)}));
    // One metadata unit per committed GOP, empty for an open GOP.
    EXPECT_EQ(metadata.Units(), (std::vector<Bytes>{{}}));
    EXPECT_EQ(metadata.Calls(), (std::vector<std::string>{"BeginGOP", "FinishGOP=0"}));
    // The boundary measures the unit, commits it and opens the next before the new header arrives.
    const auto& calls = video.Calls();
    const auto finish = std::find(calls.begin(), calls.end(), "FinishGOP=0");
    ASSERT_NE(finish, calls.end());
    // The neighbours of FinishGOP are compared to pin the order: measure, finish, begin, then
    // write. If the new header were written before FinishGOP, it would land in the unit of the old
    // GOP.
    EXPECT_EQ(*(finish - 1), "GetBytesWrittenForThisGOP=" + std::to_string(scan.GOPBytes()[0].size()));
    EXPECT_EQ(*(finish + 1), "BeginGOP");
    EXPECT_EQ(*(finish + 2), "ReqGivePtr(" + std::to_string(scan.GOPBytes()[1].size()) +
                                 ")=" + std::to_string(scan.GOPBytes()[1].size()));
    EXPECT_EQ(status.GetErrorCount(), 0u);
}

TEST_F(GOPManagerTest, ClosedGOPsGetAMetadataRecordOfTheFramesWrittenBeforeThem) {
    Start();
    for (int i = 0; i < 2; ++i) {
        GOP g = Normal(i);
        // Marks the GOP as closed, which is what makes its metadata unit carry a record instead of
        // staying empty.
        g.header->Closed();
        Feed(g);
    }
    scan.Seq(1440, 1080, 4);

    ASSERT_EQ(metadata.Units().size(), 2u);
    // The record counts the frames before its own GOP: none for the first, and 13 for the second
    // because two leading B pictures of the first are not counted. The total is then 13 + 15 = 28.
    const std::uint32_t before[] = {0, 13};
    for (int i = 0; i < 2; ++i) {
        const Bytes& unit = metadata.Units()[static_cast<std::size_t>(i)];
        // Has to be an assertion, since Decode is handed a bare pointer and can't tell how many
        // bytes stand behind it.
        ASSERT_EQ(unit.size(), tsphost::GOPMetadata::kSize);
        EXPECT_EQ(tsphost::GOPMetadata::Decode(unit.data()).framesBefore, before[i]);
    }
    EXPECT_EQ(status.GetFramesCaptured(), 28);
}

TEST_F(GOPManagerTest, DropsGOPsBeforeTheStartAndCommitsTheOneThatHoldsIt) {
    // Without the leading B pictures the search starts one GOP (15 frames) early, at 01:00:00:20,
    // which lies in the second GOP.
    Start(ParserTC::MakeTimecode(0, 1, 0, 1, 5, 30, false));
    // The GOPs cover 01:00:00:00 to :14, 01:00:00:15 to :29 and 01:00:01:00 to :14. The asked
    // start 01:00:01:05 lies in the third, yet the second is the first to be kept.
    Feed(Normal(0));
    Feed(Normal(1));
    Feed(Normal(2));
    scan.Seq(1440, 1080, 4);

    EXPECT_EQ(scan.BoundaryResults(), (std::vector<std::uint32_t>{0, 0, 0, 0}));
    EXPECT_EQ(video.Units(), (std::vector<Bytes>{scan.GOPBytes()[1], scan.GOPBytes()[2]}));
    EXPECT_EQ(video.DiscardedUnitCount(), 1);
    const std::string size = std::to_string(scan.GOPBytes()[0].size());
    const auto& calls = video.Calls();
    const auto discard = std::find(calls.begin(), calls.end(), "DiscardGOP");
    ASSERT_NE(discard, calls.end());
    EXPECT_EQ(*(discard - 1), "GetBytesWrittenForThisGOP=" + size);
    EXPECT_EQ(*(discard + 1), "BeginGOP");
    // The loss of two leading B pictures falls on the first GOP that is committed, here the second
    // one fed, not on the first GOP of the stream.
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
}

TEST_F(GOPManagerTest, ShortGOPIsCommittedAsTrickPlayWithoutRangeOrIndex) {
    Start();
    Feed(Normal(0));
    GOP shortGOP = Normal(1);
    shortGOP.pictureBytes = 2600; // about 40000 bytes
    Feed(shortGOP);
    scan.Seq(1440, 1080, 4);
    // This picture supplies the first index entries of the next GOP, and only they settle the
    // index unit of the short GOP. Without it the discard expected below would not have happened
    // yet.
    scan.Picture(2, PictureType::I, PtsOf(Normal(2).firstPTS, 2), 4100);

    ASSERT_LT(scan.GOPBytes()[1].size(), 60000u);
    EXPECT_EQ(scan.BoundaryResults(), (std::vector<std::uint32_t>{0, 0, 0}));
    // The fates of the units differ: the video of the short GOP is kept and its frames are
    // counted, while its index unit is discarded. The cancellation count of 1 thus doesn't mean
    // that video was lost.
    EXPECT_EQ(video.Units(), (std::vector<Bytes>{scan.GOPBytes()[0], scan.GOPBytes()[1]}));
    EXPECT_EQ(status.GetFramesCaptured(), 13 + 15);
    EXPECT_EQ(manager.GetGOPsWrittenCount(), 2);
    // A trick-play GOP's range is not sent, not even as one without video.
    EXPECT_EQ(ranges.Ranges(), (std::vector<Range>{RangeOf(900000, true, true)}));
    EXPECT_EQ(index.Units(), (std::vector<Bytes>{scan.GOPEntries()[0]}));
    EXPECT_EQ(index.DiscardedUnitCount(), 1);
    EXPECT_EQ(status.GetCancelledGOPCount(), 1);
    EXPECT_EQ(metadata.Units().size(), 2u);
}

TEST_F(GOPManagerTest, GOPWithAMissingPictureIsDroppedOnceWithOneRange) {
    Start();
    Feed(Normal(0));
    GOP gap = Normal(1);
    // Removes a B picture from the middle, leaving 14 pictures with a hole in their temporal
    // references.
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
}

TEST_F(GOPManagerTest, RefusedRangeFailsTheBoundaryButTheNextGOPIsCommitted) {
    Start();
    Feed(Normal(0));
    // The answer has to be changed before GOP 1 is fed, because the header at its start is the
    // boundary that sends the range of GOP 0. It is switched back before the boundary of GOP 1.
    ranges.SetAnswer(false);
    Feed(Normal(1));
    ranges.SetAnswer(true);
    scan.Seq(1440, 1080, 4);

    EXPECT_EQ(scan.BoundaryResults(), (std::vector<std::uint32_t>{0, ManagerFailed, 0}));
    EXPECT_EQ(status.GetErrorCount(), 0u);
    // The refusal changes only the result of that boundary: the video of GOP 0 is already
    // committed, its frames count, and no error is recorded in the status or kept in the manager.
    EXPECT_EQ(video.Units(), (std::vector<Bytes>{scan.GOPBytes()[0], scan.GOPBytes()[1]}));
    EXPECT_EQ(status.GetFramesCaptured(), 13 + 15);
    EXPECT_EQ(manager.GetGOPsWrittenCount(), 2);
    EXPECT_EQ(ranges.Ranges().size(), 2u);
    EXPECT_EQ(manager.GetError(), 0u);
}

TEST_F(GOPManagerTest, GOPWhoseTimecodesCannotBeComputedIsDroppedAndTheNextCommitted) {
    // With a video auxiliary stream the timecodes come from the frame packs; a pack without a
    // timecode leaves the first GOP with none.
    Start();
    // Has to be set before the first boundary, since it decides where the timecodes of the GOP
    // come from when that boundary computes them.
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
    // One failure leaves three entries in the status, so the message check above looks at the
    // first, which names the cause.
    EXPECT_EQ(status.GetErrorCount(), 3u);
    EXPECT_EQ(video.Units(), (std::vector<Bytes>{scan.GOPBytes()[1]}));
    EXPECT_EQ(video.DiscardedUnitCount(), 1);
    // GOP 0 was dropped, so GOP 1 is the first committed and loses its two leading B pictures: 13
    // rather than 15.
    EXPECT_EQ(status.GetFramesCaptured(), 13);
    EXPECT_EQ(ranges.Ranges(), (std::vector<Range>{RangeOf(Normal(0).firstPTS, false, false),
                                                   RangeOf(Normal(1).firstPTS, true, true)}));
}

TEST_F(GOPManagerTest, FormatMismatchIsRecordedFirstAndDropsTheGOPAfterAGoodOne) {
    Start();
    // Here the wrong format arrives in the very first header, with no good GOP before it, and that
    // is recorded as an error.
    scan.Seq(720, 480, 4);
    scan.Picture(2, PictureType::I, 900000, 100);
    EXPECT_EQ(tsptest::FirstMessage(status),
              "Mismatched format (expected|received) - HorizontalSize: (1440|720), "
              "VerticalSize: (1080|480), FramRate: (30|30)");
    EXPECT_EQ(status.GetErrorCount(), 1u);

    // A second rig on the same translator gives the other order, a good GOP first, with its own
    // status and FIFOs.
    Rig after(translator);
    ASSERT_TRUE(after.Start());
    after.Feed(Normal(0));
    GOP other = Normal(1);
    other.horizontalSize = 720;
    other.verticalSize = 480;
    after.Feed(other);
    // The header with the expected format settles the mismatched GOP. It is discarded while the
    // error count stays 0, unlike in the first half.
    after.scan.Seq(1440, 1080, 4);

    EXPECT_EQ(after.status.GetErrorCount(), 0u);
    EXPECT_EQ(after.video.Units(), (std::vector<Bytes>{after.scan.GOPBytes()[0]}));
    EXPECT_EQ(after.video.DiscardedUnitCount(), 1);
    EXPECT_EQ(after.status.GetFramesCaptured(), 13);
}

TEST_F(GOPManagerTest, WithoutVideoFifoBytesAreCountedAndGOPsHandledFromTheSecondHeader) {
    // Null parameters mean no FIFO at all. The manager still runs its boundaries, and the bytes,
    // frames and ranges are accounted for as usual.
    ASSERT_TRUE(manager.Initialize(nullptr, &translator));
    ranges.Install(manager);
    Feed(Normal(0));
    Feed(Normal(1));

    EXPECT_EQ(scan.BoundaryResults(), (std::vector<std::uint32_t>{0, 0}));
    EXPECT_EQ(manager.BytesWritten(),
              static_cast<std::int64_t>(scan.GOPBytes()[0].size() + scan.GOPBytes()[1].size()));
    // Two GOPs are fed but only the first has been ended by a header, so one is counted as
    // written.
    EXPECT_EQ(manager.GetGOPsWrittenCount(), 1);
    EXPECT_EQ(status.GetFramesCaptured(), 13);
    EXPECT_EQ(ranges.Ranges(), (std::vector<Range>{RangeOf(900000, true, true)}));
    // Two GOPs of 15 pictures with two index entries per picture make 60. Each call still reports
    // 16 bytes although no index FIFO was given.
    EXPECT_EQ(scan.EntryResults(), std::vector<std::int32_t>(60, 16));
    EXPECT_EQ(status.GetErrorCount(), 0u);
}

TEST_F(GOPManagerTest, WithoutVideoFifoDroppedGOPsStillDropTheirIndexUnits) {
    InitParams params;
    // Only the index FIFO is registered, on separate parameters, so the dropping of index units
    // has to work without a video unit to discard beside it.
    params.Fifo(kParserInitParams::FrameIndexFifo, &index);
    ASSERT_TRUE(manager.Initialize(&params, &translator));
    ranges.Install(manager);
    GOP gap = Normal(1);
    gap.missing = 7;
    Feed(Normal(0));
    Feed(gap);
    Feed(Normal(2));
    Feed(gap);
    Feed(Normal(4));
    scan.Seq(1440, 1080, 4);
    // Settles the index unit of GOP 4, which the header alone leaves open.
    scan.Picture(2, PictureType::I, PtsOf(Normal(5).firstPTS, 2), 4100);

    EXPECT_EQ(scan.BoundaryResults(), std::vector<std::uint32_t>(6, 0));
    EXPECT_EQ(manager.GetGOPsWrittenCount(), 3);
    const auto& entries = scan.GOPEntries();
    EXPECT_EQ(index.Units(), (std::vector<Bytes>{entries[0], entries[2], entries[4]}));
    EXPECT_EQ(index.DiscardedUnitCount(), 2);
    // The entries of the two dropped GOPs, 28 each for 14 pictures, are part of the count even
    // though their units were discarded: 146 in all, of which 90 are in finished units.
    EXPECT_EQ(status.GetIndexEntryCount(), 30 + 28 + 30 + 28 + 30);
    EXPECT_EQ(status.GetErrorCount(), 0u);
    EXPECT_TRUE(index.Violations().empty());
}

TEST_F(GOPManagerTest, IndexUnitOfEachCommittedGOPEndsAtTheNextGOPsFirstEntry) {
    Start();
    Feed(Normal(0));
    Feed(Normal(1));
    EXPECT_EQ(index.Units(), (std::vector<Bytes>{scan.GOPEntries()[0]}));
    EXPECT_EQ(status.GetIndexEntryCount(), 30);
    scan.Seq(1440, 1080, 4);
    // The header settles the video unit of GOP 1 but leaves its index unit open; the next
    // picture's entries close it. Entries can arrive later than the boundary, so the header can't
    // be taken as the end of the index unit.
    EXPECT_EQ(index.Units().size(), 1u);
    scan.Picture(2, PictureType::I, PtsOf(Normal(2).firstPTS, 2), 4100);

    EXPECT_EQ(index.Units(), (std::vector<Bytes>{scan.GOPEntries()[0], scan.GOPEntries()[1]}));
    EXPECT_EQ(status.GetIndexEntryCount(), 60);
    EXPECT_EQ(index.OpenUnitBytes(), scan.GOPEntries()[2]);
    // Two entries for each of 15 + 15 + 1 pictures.
    EXPECT_EQ(scan.EntryResults(), std::vector<std::int32_t>(62, 16));
}

TEST_F(GOPManagerTest, EntriesOfADroppedGOPAreCountedWithTheNextCommittedUnit) {
    Start();
    GOP gap = Normal(0);
    gap.missing = 4;
    Feed(gap);
    Feed(Normal(1));
    scan.Seq(1440, 1080, 4);
    scan.Picture(2, PictureType::I, PtsOf(Normal(2).firstPTS, 2), 4100);

    EXPECT_EQ(index.Units(), (std::vector<Bytes>{scan.GOPEntries()[1]}));
    EXPECT_EQ(index.DiscardedUnitCount(), 1);
    // Nothing is added to the count when a unit is discarded; the 28 entries of the 14 fed
    // pictures join the 30 of the next unit that is committed, giving 58.
    EXPECT_EQ(status.GetIndexEntryCount(), 28 + 30);
}

TEST_F(GOPManagerTest, EntriesOfOneIPictureGOPsArriveAfterTheNextHeaderAndStillFollowTheirVideo) {
    Start();
    Feed(Normal(0));
    // Trick play: each GOP one I picture, whose entries wait for the next reference picture, so
    // they reach the manager after the next GOP boundary. The first short GOP is dropped again
    // after its commit as the shuttling changed.
    scan.HoldEntries(true);
    constexpr std::size_t last = 5;
    for (std::size_t k = 1; k <= last; ++k) {
        const GOP g = Normal(static_cast<int>(k));
        // Release comes after the header, so the held entries of the previous GOP reach the
        // manager when its video unit is already settled. They still have to end up in that GOP's
        // index unit and not in the new one.
        scan.Seq(1440, 1080, 4).Release();
        scan.Gop(*g.header).Picture(0, PictureType::I, g.firstPTS, 3000);
    }
    scan.Seq(1440, 1080, 4).Release();

    // Seven headers: one from Feed, five from the loop and the closing one.
    EXPECT_EQ(scan.BoundaryResults(), std::vector<std::uint32_t>(last + 2, 0));
    EXPECT_EQ(video.Units().size(), last + 1);
    const auto& entries = scan.GOPEntries();
    // The unit of GOP 1 is missing although all six video units were committed, and that of GOP 5
    // is still open because no later entry has closed it.
    EXPECT_EQ(index.Units(), (std::vector<Bytes>{entries[0], entries[2], entries[3], entries[4]}));
    EXPECT_EQ(index.DiscardedUnitCount(), 1);
    EXPECT_EQ(index.OpenUnitBytes(), entries[5]);
    // 30 for the normal GOP and two for each of GOPs 1 to 4. The two of the discarded unit are
    // counted with the next committed one, and those of GOP 5 are not counted yet.
    EXPECT_EQ(status.GetIndexEntryCount(), 30 + 2 * 4);
    EXPECT_EQ(status.GetErrorCount(), 0u);
}

TEST_F(GOPManagerTest, CancelTakesTheOpenUnitOffTheOutputAndCountsARunOnce) {
    Start();
    Feed(Normal(0));
    scan.Seq(1440, 1080, 4);
    // Fills the open unit to exactly 1500 bytes, counting the header it already holds. This needs
    // a header shorter than 1500 bytes, as the subtraction is unsigned.
    const Bytes filler(1500 - scan.GOPBytes()[1].size(), 0x5A);
    ASSERT_TRUE(manager.WriteBytesInto(filler.data(), static_cast<std::int32_t>(filler.size())));
    const std::int64_t before = manager.BytesWritten();

    manager.CancelGOP();
    // The whole unit is taken back, header included, so the position returns to the end of the
    // last committed unit.
    EXPECT_EQ(manager.BytesWritten(), before - 1500);
    EXPECT_EQ(status.GetCancelledGOPCount(), 1);
    const Bytes more(1500, 0x33);
    // Writing works straight after the cancel, as a new unit has been opened. The second cancel
    // then follows with no commit between the two, so both belong to one run.
    ASSERT_TRUE(manager.WriteBytesInto(more.data(), 1500));
    manager.CancelGOP();
    EXPECT_EQ(manager.BytesWritten(), before - 1500);
    EXPECT_EQ(status.GetCancelledGOPCount(), 1);

    EXPECT_EQ(video.DiscardedUnitCount(), 2);
    EXPECT_EQ(video.Units().size(), 1u);
    // Between boundaries no GOP is completed: the audio side learns of an empty range.
    const Range empty{0, 0, false, false};
    // Each cancel sends its own empty range, also the second one, which doesn't raise the
    // cancellation count.
    EXPECT_EQ(ranges.Ranges(), (std::vector<Range>{RangeOf(900000, true, true), empty, empty}));
}

TEST_F(GOPManagerTest, EndOfStreamDeliversWhatTheHostExpects) {
    struct Case {
        const char* name;
        bool writeSequenceEnd;
    };
    const Case cases[] = {{"with the sequence end", true}, {"without it", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r(translator);
        ASSERT_TRUE(r.Start());
        r.Feed(Normal(0));
        GOP last = Normal(1);
        // Stops after two reference pictures, so the GOP is shorter than usual but its display
        // order has no hole.
        last.pictures = 6; // I2 B0 B1 P5 B3 B4: display order 0 to 5
        r.Feed(last);

        EXPECT_TRUE(r.scan.Finish(c.writeSequenceEnd));

        const auto& gops = r.scan.GOPBytes();
        const auto& entries = r.scan.GOPEntries();
        if (c.writeSequenceEnd) {
            // With the sequence end the partial GOP is given up: its bytes are discarded and the
            // last unit holds nothing but the four-byte sequence end code. Its index entries go
            // too, leaving the final entry alone in its unit.
            EXPECT_EQ(r.video.Units(), (std::vector<Bytes>{gops[0], {0x00, 0x00, 0x01, 0xB7}}));
            EXPECT_EQ(r.index.Units(), (std::vector<Bytes>{entries[0], r.scan.FinalEntry()}));
            EXPECT_EQ(r.status.GetFramesCaptured(), 13);
            EXPECT_EQ(r.ranges.Ranges().back(), (Range{0, 0, false, false}));
        } else {
            // Without the sequence end the partial GOP is kept, its six frames count, and the
            // final entry joins its index unit. The range runs from 951051 to 969069, six frames,
            // with the wait flag false, unlike at a boundary.
            EXPECT_EQ(r.video.Units(), (std::vector<Bytes>{gops[0], gops[1]}));
            EXPECT_EQ(r.index.Units(),
                      (std::vector<Bytes>{entries[0], Concat(entries[1], r.scan.FinalEntry())}));
            EXPECT_EQ(r.status.GetFramesCaptured(), 13 + 6);
            EXPECT_EQ(r.ranges.Ranges().back(),
                      (Range{last.firstPTS + RangeDelay, PtsOf(last.firstPTS, 5) + RangeDelay + FrameTicks,
                             false, true}));
        }
        EXPECT_EQ(r.ranges.Ranges().size(), 2u);
        // The final entry points at the end of the video.
        ASSERT_EQ(r.scan.FinalEntry().size(), tsphost::FrameIndexEntry::kSize);
        // Compared after Finish, so the position also covers the four bytes of the sequence end
        // where they were written, and leaves out the discarded GOP.
        EXPECT_EQ(tsphost::FrameIndexEntry::Decode(r.scan.FinalEntry().data()).streamOffset,
                  static_cast<std::uint64_t>(r.manager.BytesWritten()));
        EXPECT_EQ(r.status.GetErrorCount(), 0u);
    }
}

TEST_F(GOPManagerTest, CompletingTheCurrentGOPTwiceAddsItsFramesOnce) {
    Start();
    Feed(Normal(0));
    Feed(Normal(1));
    ASSERT_TRUE(scan.Finish(false));
    // The second call has to succeed without effect: no further unit, no frames added and no
    // second range for the last GOP.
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
}

TEST_F(GOPManagerTest, LastGOPBeforeTheStartIsDroppedAtTheEnd) {
    // The start lies an hour past both GOPs, so neither holds it. GOP 0 is dropped at a boundary
    // and GOP 1 by Finish, and both ranges are sent as ones without video.
    Start(ParserTC::MakeTimecode(0, 2, 0, 0, 0, 30, false));
    Feed(Normal(0));
    Feed(Normal(1));
    ASSERT_TRUE(scan.Finish(false));

    EXPECT_TRUE(video.Units().empty());
    EXPECT_TRUE(index.Units().empty());
    EXPECT_EQ(status.GetFramesCaptured(), 0);
    EXPECT_EQ(ranges.Ranges(), (std::vector<Range>{RangeOf(Normal(0).firstPTS, false, false),
                                                   RangeOf(Normal(1).firstPTS, false, false)}));
}

TEST_F(GOPManagerTest, RangesStayOnThe33BitCircle) {
    struct Case {
        const char* name;
        std::uint64_t firstPTS;
    };
    // The range starts two frames and ends 17 frames after firstPTS. In the first case the start
    // is -3000 + 6006 = 3006, past the wrap. In the second the start is 9009 before it and the end
    // 36036 after it. In the third the end comes to exactly 2^33 and has to be sent as 0.
    const Case cases[] = {
        {"start past the wrap", PTSMask + 1 - 3000},
        {"wrap inside the GOP", PTSMask + 1 - 5 * FrameTicks},
        {"end exactly at the wrap", PTSMask + 1 - RangeDelay - 15 * FrameTicks},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r(translator);
        ASSERT_TRUE(r.Start());
        GOP g = Normal(0);
        g.firstPTS = c.firstPTS;
        r.Feed(g);
        r.scan.Seq(1440, 1080, 4);

        ASSERT_EQ(r.ranges.Ranges().size(), 1u);
        const Range& range = r.ranges.Ranges()[0];
        EXPECT_LE(range.start, PTSMask);
        EXPECT_LE(range.end, PTSMask);
        // The end can be smaller than the start, so the length is taken modulo 2^33: an end of 0
        // still gives 45045.
        EXPECT_EQ((range.end - range.start) & PTSMask, 15 * FrameTicks);
        EXPECT_EQ(range.start, (c.firstPTS + RangeDelay) & PTSMask);
        EXPECT_EQ(r.scan.BoundaryResults(), (std::vector<std::uint32_t>{0, 0}));
    }
}

TEST_F(GOPManagerTest, GOPWithoutTimeStampsSendsAnEmptyRange) {
    Start();
    GOP g = Normal(0);
    g.withPTS = false;
    Feed(g);
    scan.Seq(1440, 1080, 4);
    // Missing time stamps don't stop the commit: the GOP is written and the range is flagged as
    // holding video, but both of its ends are 0.
    EXPECT_EQ(ranges.Ranges(), (std::vector<Range>{{0, 0, true, true}}));
    EXPECT_EQ(video.Units().size(), 1u);
}

// A FIFO that refuses once, at one step of a stream: the refusal is recorded with its message and
// the stream goes on past it.
TEST_F(GOPManagerTest, FifoRefusalsAreRecordedAndTheStreamGoesOn) {
    // Request makes the next demand for space fail and Finish the next closing of a unit; each is
    // armed for one call.
    enum class Refusal { Request, Finish };
    struct Case {
        const char* name;
        // A pointer to member, because the FIFO belongs to a rig that is created anew for each
        // case and doesn't exist when the table is built.
        MemoryFifo Rig::*fifo;
        Refusal refusal;
        void (*before)(Rig&); // up to the refusal
        void (*meet)(Rig&);   // the step that meets it
        const char* message;
        // Total number of recorded errors. It is 2 where a caller also records the failure it was
        // handed, so only the first message is compared.
        std::uint32_t errors;
        void (*expect)(Rig&);
    };
    // Captures nothing, as do the lambdas in the table; that is what lets them convert to the
    // plain function pointers of Case.
    const auto feedOne = [](Rig& r) { r.Feed(Normal(0)); };
    const Case cases[] = {
        {"index entry refused", &Rig::index, Refusal::Request, feedOne,
         [](Rig& r) { r.scan.Picture(0, PictureType::B, std::nullopt, 100); },
         "ParserOutputGOPManager::WriteFrameIndexBytes - failed to get enough space for 16 bytes", 1,
         [](Rig& r) {
             // Lost alone: the entry before and the one after are written.
             std::vector<std::int32_t> expected(30, 16);
             // The extra picture brings two entries. The first is refused and reports 0 bytes, the
             // second is written as usual, so the open unit holds 31 entries and not 32.
             expected.push_back(0);
             expected.push_back(16);
             EXPECT_EQ(r.scan.EntryResults(), expected);
             EXPECT_EQ(r.index.Calls().at(r.index.Calls().size() - 3), "AbortGivePtr");
             EXPECT_EQ(r.index.OpenUnitBytes().size(), 31u * 16u);
         }},
        {"video unit refused at its boundary", &Rig::video, Refusal::Finish, feedOne,
         [](Rig& r) {
             r.Feed(Normal(1));
             r.scan.Seq(1440, 1080, 4);
         },
         "ParserOutputGOPManager::FlushGOPToOutput - failed TSParser::IParserBaseFifo::FinishGOP() call for "
         "video fifo",
         1,
         [](Rig& r) {
             // Only the boundary that ends GOP 0 fails. Its 13 frames are never counted, and GOP 1
             // is written with all 15, so here the leading B pictures are not taken off the next
             // GOP.
             EXPECT_EQ(r.scan.BoundaryResults(), (std::vector<std::uint32_t>{0, ManagerFailed, 0}));
             // Frames of the refused GOP are not counted; the next GOP goes on normally.
             EXPECT_EQ(r.video.Units(), (std::vector<Bytes>{r.scan.GOPBytes()[1]}));
             EXPECT_EQ(r.status.GetFramesCaptured(), 15);
         }},
        {"video byte refused", &Rig::video, Refusal::Request, feedOne,
         [](Rig& r) {
             const std::uint8_t byte = 0x47;
             EXPECT_FALSE(r.manager.WriteByte(byte));
         },
         "ParserOutputGOPManager::WriteByte - failed ReqGivePtr() for 1 byte - byte: 0x47", 1,
         [](Rig& r) { EXPECT_EQ(r.video.Calls().back(), "AbortGivePtr"); }},
        {"video bytes refused", &Rig::video, Refusal::Request, feedOne,
         [](Rig& r) {
             // The position is compared around the refused write: bytes that were not stored must
             // not move it, or later index entries would point past the video.
             const std::int64_t position = r.manager.BytesWritten();
             const std::uint8_t byte = 0x47;
             EXPECT_FALSE(r.manager.WriteBytesInto(&byte, 1));
             EXPECT_EQ(r.manager.BytesWritten(), position);
         },
         "ParserOutputGOPManager::WriteBytesInto - failed ReqGivePtr() for 1 bytes", 1,
         [](Rig& r) { EXPECT_EQ(r.video.Calls().back(), "AbortGivePtr"); }},
        {"metadata record refused", &Rig::metadata, Refusal::Request,
         [](Rig& r) {
             GOP g = Normal(0);
             // Needed to reach the refusal, because an open GOP gets an empty metadata unit and
             // asks the FIFO for no space.
             g.header->Closed();
             r.Feed(g);
         },
         [](Rig& r) { r.scan.Seq(1440, 1080, 4); },
         "ParserOutputGOPBuffer::WriteOutMetadata - failed ReqGivePtr()", 2,
         [](Rig& r) {
             // The GOP stays committed.
             EXPECT_EQ(r.scan.BoundaryResults(), (std::vector<std::uint32_t>{0, ManagerFailed}));
             // The boundary reports failure although the video unit and its range have gone out.
             // Only the metadata unit, left without its record, is discarded.
             EXPECT_EQ(r.video.Units().size(), 1u);
             EXPECT_TRUE(r.metadata.Units().empty());
             EXPECT_EQ(r.metadata.DiscardedUnitCount(), 1);
             EXPECT_EQ(r.ranges.Ranges(), (std::vector<Range>{RangeOf(900000, true, true)}));
         }},
        {"index unit refused at a boundary", &Rig::index, Refusal::Finish, feedOne,
         [](Rig& r) { r.Feed(Normal(1)); },
         "ParserOutputGOPManager::WriteFrameIndexBytes - failed IParserBaseFifo::FinishGOP() call for frame "
         "index fifo",
         1,
         [](Rig& r) {
             // The entry that met the failed boundary is not written; the next one is.
             EXPECT_EQ(r.scan.EntryResults().at(30), static_cast<std::int32_t>(ManagerFailed));
             EXPECT_EQ(r.scan.EntryResults().at(31), 16);
         }},
        {"index unit refused at the end", &Rig::index, Refusal::Finish,
         [](Rig& r) { r.scan.Seq(1440, 1080, 4).Picture(0, PictureType::I, 900000, 100); },
         [](Rig& r) { EXPECT_TRUE(r.scan.Finish(false)); },
         "ParserOutputGOPManager::FinishFrameIndices - failed IParserBaseFifo::FinishGOP() call for frame "
         "index "
         "fifo",
         1,
         [](Rig& r) {
             // Two entries from the single picture and the final one; they are counted although
             // closing their unit failed.
             EXPECT_EQ(r.status.GetIndexEntryCount(), 3);
             // Without a start timecode the only GOP, never ended by a boundary, still counts.
             EXPECT_EQ(r.status.GetFramesCaptured(), 1);
         }},
        {"sequence end refused", &Rig::video, Refusal::Request, feedOne,
         [](Rig& r) { EXPECT_FALSE(r.scan.Finish(true)); },
         "ParserOutputGOPManager::WriteByte - failed ReqGivePtr() for 1 byte - byte: 0x0", 2, [](Rig&) {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r(translator);
        ASSERT_TRUE(r.Start());
        c.before(r);
        // Makes sure that the setup left no error, so the count and the first message checked
        // below belong to the refusal.
        ASSERT_EQ(r.status.GetErrorCount(), 0u);
        // Binds as r.*(c.fifo): the member access comes first and yields the pointer, which is
        // then applied to this rig.
        MemoryFifo& fifo = r.*c.fifo;
        // Armed after the setup and just before the step that meets it; any earlier and the one
        // refusal would be used up by the setup.
        if (c.refusal == Refusal::Request)
            fifo.FailNextRequest();
        else
            fifo.FailNextFinish(HXBResult::Unexpected);
        c.meet(r);
        EXPECT_EQ(tsptest::FirstMessage(r.status), c.message);
        EXPECT_EQ(r.status.GetErrorCount(), c.errors);
        c.expect(r);
    }
}

TEST_F(GOPManagerTest, RangeGapAfterTheLastRangeGetsASecondMetadataUnitOn720Lines) {
    // 1280x720 at 29.97: ranges shifted by one frame, each GOP's range ending where the next starts
    // unless its time stamps jump.
    ParserFormatTranslator formats;
    ASSERT_TRUE(formats.MatchVideoFormat(1280, 720, 30, true));
    // The expectations on metadata and leading B pictures below depend on this format, so the test
    // stops if another one is selected.
    ASSERT_EQ(formats.GetVideoFormat(), 3);
    Rig r(formats);
    ASSERT_TRUE(r.Start());
    std::vector<GOP> gops;
    for (int k = 0; k < 3; ++k) {
        GOP g = Normal(k);
        g.horizontalSize = 1280;
        g.verticalSize = 720;
        gops.push_back(g);
    }
    // Moves only the time stamps of the third GOP, by 90000 ticks; its timecode still runs on. The
    // jump thus shows in the ranges and nowhere else.
    gops[2].firstPTS += 90000;
    for (const GOP& g : gops)
        r.Feed(g);
    r.scan.Seq(1280, 720, 4);

    EXPECT_EQ(r.scan.BoundaryResults(), (std::vector<std::uint32_t>{0, 0, 0, 0}));
    EXPECT_EQ(r.video.Units().size(), 3u);
    ASSERT_EQ(r.ranges.Ranges().size(), 3u);
    // The first range ends at 900000 + 16 * 3003 = 948048, and the second starts at 945045 + 3003,
    // the same value. The third starts at 1083093, while the second ends at 993093.
    EXPECT_EQ(r.ranges.Ranges()[1].start, r.ranges.Ranges()[0].end);
    EXPECT_NE(r.ranges.Ranges()[2].start, r.ranges.Ranges()[1].end);
    // Per committed GOP the closed-GOP unit, then the gap unit: only the jump is marked, with the
    // frames written before that GOP (720 lines keep the first GOP's leading B pictures).
    ASSERT_EQ(r.metadata.Units().size(), 6u);
    for (std::size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(r.metadata.Units()[i].empty());
    }
    // Units come in pairs, so index 5 is the gap unit of the third GOP. Its count of 30 also shows
    // that the first GOP was counted with all 15 pictures.
    const Bytes& gap = r.metadata.Units()[5];
    ASSERT_EQ(gap.size(), tsphost::GOPMetadata::kSize);
    EXPECT_EQ(tsphost::GOPMetadata::Decode(gap.data()).framesBefore, 15u + 15u);
    EXPECT_EQ(r.status.GetErrorCount(), 0u);
}

TEST_F(GOPManagerTest, SearchForTheStartBeginsOneGOPEarlyOnlyWithoutLeadingBPictures) {
    struct Case {
        const char* name;
        std::uint16_t horizontalSize;
        std::uint16_t verticalSize;
        // Index of the GOP that holds the first written frame. It equals the number of GOPs
        // discarded before it, and both are checked.
        std::size_t firstCommitted;
    };
    // Start 01:00:01:05; GOP k holds 01:00:00:00 + 15k to + 15k + 14.
    const Case cases[] = {{"1080 lines: from 01:00:00:20", 1440, 1080, 1},
                          {"720 lines keep them", 1280, 720, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ParserFormatTranslator formats;
        ASSERT_TRUE(formats.MatchVideoFormat(c.horizontalSize, c.verticalSize, 30, true));
        Rig r(formats);
        ASSERT_TRUE(r.Start(ParserTC::MakeTimecode(0, 1, 0, 1, 5, 30, false)));
        for (int k = 0; k < 3; ++k) {
            GOP g = Normal(k);
            g.horizontalSize = c.horizontalSize;
            g.verticalSize = c.verticalSize;
            r.Feed(g);
        }
        r.scan.Seq(c.horizontalSize, c.verticalSize, 4);
        // Asserted because front() on an empty list is undefined.
        ASSERT_FALSE(r.video.Units().empty());
        EXPECT_EQ(r.video.Units().front(), r.scan.GOPBytes()[c.firstCommitted]);
        EXPECT_EQ(r.video.DiscardedUnitCount(), static_cast<std::int32_t>(c.firstCommitted));
    }
}

TEST_F(GOPManagerTest, SequenceFormatSelectsTheFormatAndTheTimecodeBase) {
    struct Case {
        const char* name;
        std::uint16_t horizontalSize;
        std::uint16_t verticalSize;
        std::uint8_t frameRateCode;
        bool repeatFirstField;
        std::int32_t format;
        std::uint16_t timecodeBase;
    };
    const Case cases[] = {
        {"1080 at 29.97", 1440, 1080, 4, false, 1, 30}, {"1080 at 25", 1440, 1080, 3, false, 2, 25},
        {"1080 film", 1440, 1080, 1, false, 8, 30},     {"1080 film by pulldown", 1440, 1080, 4, true, 8, 30},
        {"720 at 59.94", 1280, 720, 7, false, 6, 30},   {"720 at 50", 1280, 720, 6, false, 7, 25},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // No format is matched beforehand, unlike in the fixture, so the one found afterwards
        // comes from the sequence header.
        ParserFormatTranslator formats;
        Rig r(formats);
        ASSERT_TRUE(r.Start());
        // The flag has to be set before the header is sent. It alone separates the first case from
        // the fourth: code 4 counts as 30 without it and as 24 with it, which selects format 8
        // instead of 1.
        r.scan.RepeatFirstField(c.repeatFirstField).Seq(c.horizontalSize, c.verticalSize, c.frameRateCode);
        r.scan.Gop({1, 0, 0, 0})
            .Picture(2, PictureType::I, 900000, 100)
            .Picture(0, PictureType::B, 900000, 100);
        EXPECT_EQ(formats.GetVideoFormat(), c.format);
        // The GOP header timecode of the picture shown first, read at the format's timecode base.
        EXPECT_EQ(r.status.GetLastOutputTC().m_usFrameRate, c.timecodeBase);
        EXPECT_EQ(r.status.GetErrorCount(), 0u);
    }
}

TEST_F(GOPManagerTest, VideoFramePackIsCheckedAgainstTheCurrentFormat) {
    Start();
    ParserUtils::VAUXData pack;
    // Matches the format selected in SetUp, so the pack is accepted and its timecode shows at once
    // as the last output timecode, before any picture is fed.
    pack.Set(900000, 1, 1440, 1080, 4, true, Tc(2, 0, 0, 0));
    manager.SetVideoFramePack(pack);
    EXPECT_EQ(status.GetLastOutputTC().m_lFrameCount, FramesAt30(2, 0, 0, 0));
    EXPECT_EQ(status.GetErrorCount(), 0u);

    ParserUtils::VAUXData other;
    // Differs in size and rate, where code 7 counts as 60. The pack is refused as a whole: its
    // 03:00:00:00 must not replace the timecode of the pack before it.
    other.Set(903003, 1, 1280, 720, 7, true, Tc(3, 0, 0, 0));
    manager.SetVideoFramePack(other);
    EXPECT_EQ(tsptest::FirstMessage(status),
              "Mismatched format (expected|received) - HorizontalSize: (1440|1280), "
              "VerticalSize: (1080|720), FramRate: (30|60)");
    EXPECT_EQ(status.GetErrorCount(), 1u);
    // Looked up without forcing: the current format stays.
    EXPECT_EQ(translator.GetVideoFormat(), 1);
    EXPECT_EQ(status.GetLastOutputTC().m_lFrameCount, FramesAt30(2, 0, 0, 0));
}

TEST_F(GOPManagerTest, DroppedGOPRangesAreReducedAndNeedBothTimeStamps) {
    struct Case {
        const char* name;
        bool withPTS;
        std::uint64_t firstPTS;
    };
    // With 14 pictures the wrapping case starts 9009 ticks before the wrap and ends 33033 after
    // it, 14 frames apart. Without time stamps both ends are 0, and the delay is not added to
    // them.
    const Case cases[] = {{"across the wrap", true, PTSMask + 1 - 5 * FrameTicks}, {"without PTS", false, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r(translator);
        ASSERT_TRUE(r.Start());
        // Picture 9 is missing, so the GOP is dropped; its last record is 13.
        GOP g = Normal(0);
        g.missing = 9;
        g.withPTS = c.withPTS;
        g.firstPTS = c.firstPTS;
        r.Feed(g);
        r.scan.Seq(1440, 1080, 4);
        const Range expected =
            c.withPTS ? Range{(c.firstPTS + RangeDelay) & PTSMask,
                              (PtsOf(c.firstPTS, 13) + RangeDelay + FrameTicks) & PTSMask, false, false}
                      : Range{0, 0, false, false};
        EXPECT_EQ(r.ranges.Ranges(), (std::vector<Range>{expected}));
    }
}

TEST_F(GOPManagerTest, WritingNoBytesSucceedsWithoutAskingTheFifo) {
    // The scanner hands over the rest of a payload after a held header, which may be empty.
    Start();
    Feed(Normal(0));
    const std::size_t calls = video.Calls().size();
    const std::int64_t position = manager.BytesWritten();
    const std::uint8_t byte = 0;
    EXPECT_TRUE(manager.WriteBytesInto(&byte, 0));
    // Compares the number of calls instead of the bytes, since a request for zero bytes would
    // leave the contents unchanged but still show up here.
    EXPECT_EQ(video.Calls().size(), calls);
    EXPECT_EQ(manager.BytesWritten(), position);
    EXPECT_EQ(status.GetErrorCount(), 0u);
}

TEST_F(GOPManagerTest, InheritedWritersReachTheVideoFifo) {
    Start();
    EXPECT_EQ(manager.WriteStartCode(0xB3, 4), 0u);
    // Twelve bits end in the middle of a byte; the next four complete it, giving 0xAB 0xCD, and
    // the output is aligned again before PutByte.
    EXPECT_EQ(manager.PutBits(12, 0xABC), 0u);
    EXPECT_EQ(manager.PutBits(4, 0xD), 0u);
    EXPECT_EQ(manager.PutByte(0x47), 0u);
    EXPECT_EQ(video.OpenUnitBytes(), (Bytes{0x00, 0x00, 0x01, 0xB3, 0xAB, 0xCD, 0x47}));
    EXPECT_EQ(manager.BytesWritten(), 7);
    // The four bytes of the start code, two from the bits and one more make 7, and both counters
    // have to agree on it.
    EXPECT_EQ(manager.GetBytesWritten(), 7);
}

TEST_F(GOPManagerTest, ResetReturnsToTheStateAfterConstruction) {
    Start();
    Feed(Normal(0));
    Feed(Normal(1));
    ASSERT_EQ(manager.GetGOPsWrittenCount(), 1);
    // Taken before the reset, so the comparison at the end covers the reset itself as well as the
    // write after it: neither may touch the FIFO.
    const std::size_t calls = video.Calls().size();

    manager.Reset();
    EXPECT_EQ(manager.BytesWritten(), 0);
    EXPECT_EQ(manager.GetGOPsWrittenCount(), 0);
    // No FIFO is known any more: bytes are only counted.
    const Bytes bytes(100, 0x11);
    // Succeeds as in a manager initialized without FIFOs, and the count starts again from 0.
    EXPECT_TRUE(manager.WriteBytesInto(bytes.data(), 100));
    EXPECT_EQ(manager.BytesWritten(), 100);
    EXPECT_EQ(video.Calls().size(), calls);
}

} // namespace
