/*
 * Tests how a GOP collects picture headers and gives its pictures timecodes. Pictures enter by
 * temporal reference with time stamps and perhaps a GOP timecode, video frame packs may add their
 * own, and FinishGOPWrite works out the timecodes from those sources or from the previous GOP. The
 * fixture builds the input from a frame number, a first PTS and a step, and compares results as
 * frame counts from 01:00:00:00. Errors, shuttling, breaks and jumps are kept in the shared
 * ParserStatus, so the table tests reset it where a row depends on them. The last tests cover
 * TCArray and the metadata record.
 */
#include "ParserOutputGOPBuffer.h"

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "MemoryFifo.h"
#include "ParserFormatTranslator.h"
#include "ParserStatus.h"
#include "support/StatusText.h"

using kParserOutputGOPBuffer::BPicture;
using kParserOutputGOPBuffer::IPicture;
using kParserOutputGOPBuffer::PPicture;
using ParserTC::AddFrames;
using ParserTC::MakeTimecode;
using ParserTC::Timecode;
using ParserUtils::PayloadTimecode;
using ParserUtils::PTSDTS;
using ParserUtils::VAUXData;
using tsptest::FirstMessage;
using Bytes = std::vector<std::uint8_t>;

namespace {

// PTS and DTS are 33-bit counters, so stamps run from 0 to 2^33 - 1 and then start again at 0.
constexpr std::uint64_t kTimeStampWrap = std::uint64_t{1} << 33;
// Far enough above 0 that the DTS of the first picture, one step earlier, does not wrap: 900000 -
// 3003 = 896997. Tests of the wrap set the fixture's firstPTS instead.
constexpr std::uint64_t kFirstPTS = 900000;
// frame_rate_code of 29.97 frames per second.
constexpr std::uint8_t kRateCode2997 = 4;

// Stands for the absence of a timecode, both as input for a missing previous GOP and as the
// expected result where a picture has none.
const Timecode kNone = Timecode::sReservedTimecode;

// Sets just the stamps that are given, so a missing stamp stays distinct from a stamp of 0.
PTSDTS Stamps(std::optional<std::uint64_t> pts, std::optional<std::uint64_t> dts) {
    PTSDTS s;
    if (pts)
        s.SetPTS(*pts);
    if (dts)
        s.SetDTS(*dts);
    return s;
}

// Drop frame and pulldown travel with the timecode: a GOP learns that it is pulldown from the
// payload of its first picture.
PayloadTimecode GopTimecode(std::int16_t h, std::int16_t m, std::int16_t s, std::int16_t f,
                            bool dropFrame = false, bool pulldown = false) {
    PayloadTimecode tc;
    tc.Set(0, h, m, s, f, dropFrame, pulldown);
    return tc;
}

// Size and rate code are the same for every pack, also in tests with 720-line formats, because
// packs are matched to pictures by DTS. A pack built without a timecode still counts as set and
// can be matched.
VAUXData Pack(std::uint64_t dts, std::uint8_t frames, std::optional<PayloadTimecode> tc) {
    VAUXData pack;
    pack.Set(dts, frames, 1440, 1080, kRateCode2997, tc.has_value(), tc.value_or(PayloadTimecode()));
    return pack;
}

bool Equal(const Timecode& a, const Timecode& b) {
    return ParserTC::IsEqual(a, b);
}

// Gives text such as 108000@30, or 107892@30df for drop frame, so a failed comparison shows count,
// rate and drop-frame flag at once.
std::string Show(const Timecode& t) {
    return std::to_string(t.m_lFrameCount) + "@" + std::to_string(t.m_usFrameRate) +
           (t.m_ucDropFrame ? "df" : "");
}

// A test sets ptsStep and firstPTS first, then calls Start, then adds pictures, because PTS, DTS
// and T work from the current values of these members and of the translator. The status and the
// translator must outlive the GOP that is given their addresses, which the order of declaration
// ensures.
struct GOPBufferTest : ::testing::Test {
    ParserStatus status;
    ParserFormatTranslator translator;
    ParserOutputGOPBuffer gop;
    std::uint64_t firstPTS = kFirstPTS;
    // One frame at 29.97 frames per second in 90 kHz ticks. Tests for other formats change it
    // before they add pictures.
    std::int32_t ptsStep = 3003;

    // Selects the format and starts a GOP the way the GOP manager does, after GOPs that ended at
    // A stream's first GOP: the I picture and the first one shown, with the drop-frame GOP timecode
    // 01:00:00;00, arrive before the sequence format gives the rate.
    void StartFirstGOPBeforeItsRate() {
        // Start makes the translator know the format, so T has a rate. The context that follows
        // then gives the GOP itself zero for size and rate.
        Start(1);
        gop.Reset();
        gop.SetGOPContext(0, 0, 0, kNone, kNone, &status, &translator);
        // Add hands the timecode on for reference 0 alone, so picture 2 gets none here although
        // one is passed.
        Add(2, IPicture, GopTimecode(1, 0, 0, 0, true));
        Add(0, BPicture, GopTimecode(1, 0, 0, 0, true));
    }

    // 01:00:00:00 advanced by the given frames.
    void Start(std::int32_t format, std::optional<std::int32_t> previous = {},
               std::optional<std::int32_t> beforeThat = {}) {
        // The format number is an index into the table. The second assertion checks that the
        // search by size and rate found this very row. A fatal failure here ends the helper but
        // not the test that called it.
        const auto& f = kParserFormatTranslator::MPEG2VideoFormats[static_cast<std::size_t>(format)];
        ASSERT_TRUE(translator.MatchVideoFormat(f.horizontalSize, f.verticalSize, f.frameRate, true));
        ASSERT_EQ(translator.GetVideoFormat(), format);
        StartAgain(gop, previous, beforeThat);
    }
    void StartAgain(ParserOutputGOPBuffer& buffer, std::optional<std::int32_t> previous = {},
                    std::optional<std::int32_t> beforeThat = {}) {
        // Reset comes before the new context because it takes the shuttling state from the status
        // the buffer already has.
        buffer.Reset();
        buffer.SetGOPContext(translator.GetHorizontalSize(), translator.GetVerticalSize(),
                             translator.GetFrameRate(), previous ? T(*previous) : kNone,
                             beforeThat ? T(*beforeThat) : kNone, &status, &translator);
    }

    // 01:00:00:00 advanced by n frames at the format's rate.
    Timecode T(std::int32_t n) const {
        // A negative n counts back from the hour, which tests use for start timecodes and GOPs
        // that lie before it. The rate is the translator's, so a format must have been matched
        // first.
        return AddFrames(MakeTimecode(0, 1, 0, 0, 0, translator.GetFrameRate(), false), n);
    }

    std::uint64_t PTS(std::int32_t k) const {
        // The product is signed, so k may be negative. Turned into an unsigned 64-bit number it
        // wraps at 2^64, a multiple of 2^33, so the remainder is still right: with a first PTS of
        // 900000 and a step of 3003, k = -1 gives 896997.
        return (firstPTS + static_cast<std::uint64_t>(static_cast<std::int64_t>(k) * ptsStep)) %
               kTimeStampWrap;
    }
    // Each picture is decoded one frame before it is shown.
    std::uint64_t DTS(std::int32_t k) const { return PTS(k - 1); }

    // Pictures 0 to n-1 in decode order (I2 B0 B1 P5 B3 B4 ...); the first one shown carries gopTC.
    void AddGOP(std::int32_t n, const PayloadTimecode& gopTC = PayloadTimecode()) {
        // In each group of three the anchor, 3g + 2, arrives before the two B pictures shown ahead
        // of it. If n ends inside a group the anchor is left out: for n = 20 the last group is
        // just B18 and B19.
        for (std::int32_t g = 0; 3 * g < n; ++g) {
            const std::int32_t anchor = 3 * g + 2;
            if (anchor < n)
                Add(anchor, g == 0 ? IPicture : PPicture, gopTC);
            for (std::int32_t b = 3 * g; b < 3 * g + 2 && b < n; ++b)
                Add(b, BPicture, gopTC);
        }
        // A repeated or dropped picture would show here, before a test draws conclusions from the
        // timecodes.
        ASSERT_EQ(gop.GetFrameCount(), n);
    }
    void Add(std::int32_t tr, std::int32_t type, const PayloadTimecode& gopTC = PayloadTimecode()) {
        const PayloadTimecode none;
        // A true result does not prove that the picture was stored. It also comes back for a
        // repeated reference and for pictures added to an invalid GOP, so tests of those cases
        // look at the frame count and the flags.
        EXPECT_TRUE(gop.AddPictureHeaderInfo(static_cast<std::uint16_t>(tr), type, Stamps(PTS(tr), DTS(tr)),
                                             tr == 0 ? gopTC : none));
    }

    // j picks the first (0) or the second (1) timecode of the pictures. Where a picture has one
    // timecode, j = 1 gives the reserved one and records no error.
    std::vector<std::string> Timecodes(std::int32_t j) {
        std::vector<std::string> out;
        for (std::int32_t k = 0; k < gop.GetFrameCount(); ++k)
            out.push_back(Show(gop.GetPictureHeaderInfo(k).GetTCArray().GetTimecode(j, &status)));
        return out;
    }
    std::vector<std::string> Expected(const std::vector<std::int32_t>& advances) const {
        // INT32_MIN marks a place where no timecode is expected; other values are advances from
        // 01:00:00:00.
        std::vector<std::string> out;
        for (std::int32_t a : advances)
            out.push_back(a == INT32_MIN ? Show(kNone) : Show(T(a)));
        return out;
    }
    std::vector<std::int32_t> Counts() const {
        std::vector<std::int32_t> out;
        for (std::int32_t k = 0; k < gop.GetFrameCount(); ++k)
            out.push_back(gop.GetPictureHeaderInfo(k).GetTCArray().GetNumTCPerCell());
        return out;
    }
};

TEST_F(GOPBufferTest, PicturesTakeTheGOPTimecodeOrRunOnFromThePreviousGOP) {
    struct Case {
        const char* name;
        bool withTimecode;
        std::int32_t previousLast; // INT32_MIN: no previous GOP
        std::int32_t firstAdvance;
    };
    const Case cases[] = {
        {"GOP timecode 01:00:00:00", true, INT32_MIN, 0},
        {"GOP timecode wins over the previous GOP", true, 40, 0},
        {"no timecode after a GOP ending at 01:00:00:14", false, 14, 15},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Start(1, c.previousLast == INT32_MIN ? std::nullopt : std::optional<std::int32_t>(c.previousLast));
        AddGOP(15, c.withTimecode ? GopTimecode(1, 0, 0, 0) : PayloadTimecode());
        ASSERT_TRUE(gop.IsComplete());
        ASSERT_TRUE(gop.FinishGOPWrite());
        std::vector<std::int32_t> advances;
        for (std::int32_t k = 0; k < 15; ++k)
            advances.push_back(c.firstAdvance + k);
        EXPECT_EQ(Timecodes(0), Expected(advances));
        EXPECT_EQ(Counts(), std::vector<std::int32_t>(15, 1));
        EXPECT_TRUE(Equal(gop.GetFirstTimecode(), T(c.firstAdvance)));
        EXPECT_TRUE(Equal(gop.GetLastTCInGOP(), T(c.firstAdvance + 14)));
        EXPECT_EQ(gop.GetIFrameIndex(), 2);
        EXPECT_TRUE(Equal(gop.GetIFrameTimecode(), T(c.firstAdvance + 2)));
        EXPECT_TRUE(gop.AreTimecodesCalculated());
        EXPECT_FALSE(gop.UsesFramePackTimecodes());
    }
    EXPECT_EQ(status.GetErrorCount(), 0u);
    // Ties the expected values to a fixed clock: T takes its rate from the translator, so a wrong
    // rate could otherwise shift both sides of the comparisons alike.
    EXPECT_EQ(Show(T(0)), Show(MakeTimecode(0, 1, 0, 0, 0, 30, false))); // the fixture's clock is 30 frames
}

// With neither a GOP timecode nor a previous GOP there is nothing to count from. FinishGOPWrite
// must then fail and leave the reserved timecode in place rather than start from zero. The first
// message names record 0, where the count would begin.
TEST_F(GOPBufferTest, FirstGOPWithoutAnyTimecodeFailsAndKeepsItReserved) {
    Start(1);
    AddGOP(15);
    EXPECT_FALSE(gop.FinishGOPWrite());
    EXPECT_TRUE(gop.GetFirstTimecode().IsReserved());
    EXPECT_EQ(status.GetErrorCount(), 3u);
    EXPECT_EQ(FirstMessage(status), "ParserOutputGOPBufferRep::CalculateAndIncrementCoreTCStructs - "
                                    "m_PictureHeaderArray[ startIndex (0) ].GetTimecode is returning "
                                    "ParserTC::Timecode::sReservedTimecode");
}

// Twenty pictures end in an incomplete group, so the last one shown is a B picture, number 19. On
// an emptied GOP the same question is an error and gives the reserved timecode.
TEST_F(GOPBufferTest, LastPictureOfTheGOPGivesItsLastTimecode) {
    Start(1);
    AddGOP(20, GopTimecode(1, 0, 0, 0));
    ASSERT_TRUE(gop.FinishGOPWrite());
    EXPECT_TRUE(Equal(gop.GetLastTCInGOP(), T(19)));
    EXPECT_EQ(status.GetErrorCount(), 0u);

    StartAgain(gop);
    EXPECT_TRUE(gop.GetLastTCInGOP().IsReserved());
    EXPECT_EQ(status.GetErrorCount(), 1u);
    EXPECT_EQ(FirstMessage(status),
              "ParserOutputGOPBuffer::GetLastTCInGOP - no frames in GOP - if this method is "
              "being called, there is some bug in GOP accumulation logic.");
}

// Format 8 steps by PTS; 4505 between the second and third picture puts the first picture on a repeated
// field.
TEST_F(GOPBufferTest, PulldownGivesThreePicturesInFourASecondTimecode) {
    // Four pictures span five timecodes, ten fields shown 2, 3, 2, 3. From phase 0 the first
    // picture has timecode 0, the second 1 and 2, the third 2 and 3, the fourth 3 and 4, and the
    // fifth starts at 5. Neighbours thus share timecodes 2 and 3. Phase 2 starts the same cycle
    // two pictures later, so the picture with a single timecode is the third.
    struct Case {
        const char* name;
        std::int32_t step;
        std::vector<std::int32_t> counts;
        std::vector<std::int32_t> first;
        std::vector<std::int32_t> second; // INT32_MIN where the picture has one timecode
    };
    const std::int32_t no = INT32_MIN;
    const Case cases[] = {
        {"step 4504, phase 0",
         4504,
         {1, 2, 2, 2, 1, 2, 2, 2, 1, 2},
         {0, 1, 2, 3, 5, 6, 7, 8, 10, 11},
         {no, 2, 3, 4, no, 7, 8, 9, no, 12}},
        {"step 4505, phase 2",
         4505,
         {2, 2, 1, 2, 2, 2, 1, 2, 2, 2},
         {0, 1, 3, 4, 5, 6, 8, 9, 10, 11},
         {1, 2, no, 5, 6, 7, no, 10, 11, 12}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ptsStep = c.step;
        Start(8);
        AddGOP(10, GopTimecode(1, 0, 0, 0, false, true));
        EXPECT_TRUE(gop.IsPulldown());
        EXPECT_EQ(gop.GetPTSStep(), c.step);
        ASSERT_TRUE(gop.FinishGOPWrite());
        EXPECT_EQ(Counts(), c.counts);
        EXPECT_EQ(Timecodes(0), Expected(c.first));
        EXPECT_EQ(Timecodes(1), Expected(c.second));
        // The last timecode is the second one of the last picture: picture 9 has 11 and 12 in both
        // phases.
        EXPECT_TRUE(Equal(gop.GetLastTCInGOP(), T(12)));
    }
    EXPECT_EQ(status.GetErrorCount(), 0u);
}

// Up to the fifth picture the count stays at 1 for the stored ones. The sixth sets the pattern for
// the earlier pictures too, so a count read before then may still change.
TEST_F(GOPBufferTest, PulldownCountsWaitForTheFirstSixPictures) {
    ptsStep = 4504;
    Start(8);
    for (std::int32_t tr : {0, 1, 2, 3, 4})
        Add(tr, tr == 2 ? IPicture : BPicture, GopTimecode(1, 0, 0, 0, false, true));
    EXPECT_EQ(Counts(), std::vector<std::int32_t>(5, 1));
    Add(5, PPicture);
    EXPECT_EQ(Counts(), (std::vector<std::int32_t>{1, 2, 2, 2, 1, 2}));
}

// Two successive pictures get the same timecode, so twelve of them use six. The step comes from
// the format table because the two formats differ in frame duration.
TEST_F(GOPBufferTest, HighRate720PicturesShareATimecodeInPairs) {
    for (std::int32_t format : {6, 7}) {
        SCOPED_TRACE(format);
        ptsStep = kParserFormatTranslator::MPEG2VideoFormats[static_cast<std::size_t>(format)].frameDuration;
        Start(format);
        AddGOP(12, GopTimecode(1, 0, 0, 0));
        ASSERT_TRUE(gop.FinishGOPWrite());
        EXPECT_EQ(Timecodes(0), Expected({0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5}));
    }
    EXPECT_EQ(status.GetErrorCount(), 0u);
}

// Separates two conditions: a GOP with a gap is incomplete but not invalid, while a repeated
// reference or MarkInvalid makes it invalid for good. In the row with the repeat, picture 1
// arrives after the GOP became invalid and is not stored, hence 2 frames.
TEST_F(GOPBufferTest, GOPThatCannotBeWrittenIsNotComplete) {
    struct Case {
        const char* name;
        std::vector<std::int32_t> references;
        bool markInvalid;
        bool complete;
        bool invalid;
        std::int32_t frames;
    };
    const Case cases[] = {
        {"all pictures there", {2, 0, 1}, false, true, false, 3},
        {"a reference twice", {2, 0, 0, 1}, false, false, true, 2},
        {"a picture missing", {2, 0}, false, false, false, 2},
        {"marked invalid", {2, 0, 1}, true, false, true, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Start(1);
        for (std::int32_t tr : c.references)
            Add(tr, tr == 2 ? IPicture : BPicture);
        if (c.markInvalid)
            gop.MarkInvalid();
        EXPECT_EQ(gop.IsComplete(), c.complete);
        EXPECT_EQ(gop.IsInvalid(), c.invalid);
        EXPECT_EQ(gop.GetFrameCount(), c.frames);
    }
}

// The repeat keeps the first record and turns the GOP invalid, and picture 1 is then ignored
// although its reference is free.
TEST_F(GOPBufferTest, InvalidGOPStoresNoFurtherPictures) {
    Start(1);
    Add(0, BPicture);
    Add(0, BPicture);
    Add(1, BPicture);
    EXPECT_TRUE(gop.IsInvalid());
    EXPECT_FALSE(gop.IsPictureHeaderInfoSet(1));
    EXPECT_EQ(gop.GetFrameCount(), 1);
}

TEST_F(GOPBufferTest, TemporalReferenceOutsideTheGOPMeansTrickPlay) {
    // The shuttling mode is set on the status before the GOP starts. Picture 20 then switches both
    // the GOP and the status to shuttling.
    status.SetShuttlingMode(1);
    Start(3);
    EXPECT_FALSE(gop.IsShuttling());
    Add(20, IPicture);
    EXPECT_TRUE(gop.IsShuttling());
    EXPECT_TRUE(status.GetShuttling());
    EXPECT_TRUE(gop.IsPictureHeaderInfoSet(0));
    // The record is rewritten as picture 0 but keeps the PTS of picture 20. Its own reference is
    // lost, so the time stamp is what still tells where it belongs.
    EXPECT_EQ(gop.GetPictureHeaderInfo(0).GetTemporalReference(), 0);
    EXPECT_EQ(gop.GetPictureHeaderInfo(0).GetPTSDTS().GetPTS(), PTS(20));
    EXPECT_FALSE(gop.IsPictureHeaderInfoSet(20));
    EXPECT_EQ(gop.GetFrameCount(), 1);
    // A second one lands on the same record.
    Add(31, BPicture);
    EXPECT_TRUE(gop.IsInvalid());
    EXPECT_EQ(status.GetErrorCount(), 0u);
}

// While shuttling, 1080-line pictures whose references count on (modulo 1024) each stand alone at
// index 0; the last reference is shared by every buffer.
TEST_F(GOPBufferTest, ShuttlingPicturesOf1080LinesCountOnAcrossBuffers) {
    // With 1023 as the last reference, 0 is the next one modulo 1024 and 1 follows 0, so both land
    // at index 0. From 1 to 7 is no run: the picture keeps index 7 and shuttling ends for that
    // buffer.
    status.SetShuttlingMode(1);
    Start(1);
    Add(1023, IPicture);
    ASSERT_TRUE(gop.IsShuttling());

    struct Step {
        std::int32_t tr;
        std::int32_t index;
        bool shuttling;
    };
    const Step steps[] = {{0, 0, true}, {1, 0, true}, {7, 7, false}};
    ParserOutputGOPBuffer other;
    // A context is needed before the loop, because the Reset at the start of the first round reads
    // shuttling from the status this call attaches.
    other.SetGOPContext(1440, 1080, 30, kNone, kNone, &status, &translator);
    for (const auto& s : steps) {
        SCOPED_TRACE(s.tr);
        StartAgain(other);
        ASSERT_TRUE(other.IsShuttling());
        EXPECT_TRUE(other.AddPictureHeaderInfo(static_cast<std::uint16_t>(s.tr), IPicture,
                                               Stamps(PTS(s.tr), {}), PayloadTimecode()));
        EXPECT_TRUE(other.IsPictureHeaderInfoSet(static_cast<std::uint16_t>(s.index)));
        EXPECT_EQ(other.GetPictureHeaderInfo(s.index).GetTemporalReference(), s.index);
        EXPECT_EQ(other.IsShuttling(), s.shuttling);
    }
}

// The count runs on within one component (its status record, over the Reset between probe and
// parse), never from another component's pictures: a host that parsed a shuttling stream before
// gets the same outputs for the next stream as a fresh process.
TEST_F(GOPBufferTest, ShuttlingReferencesCountOnOnlyWithinOneComponent) {
    status.SetShuttlingMode(1);
    Start(1);
    Add(1023, IPicture);
    ASSERT_TRUE(gop.IsShuttling());
    // Reset of the status keeps the last shuttling reference, so a count begun before it can run
    // on afterwards.
    status.Reset();
    EXPECT_EQ(status.GetLastShuttlingTemporalReference(), 1023);

    ParserStatus otherStatus;
    otherStatus.SetShuttlingMode(1);
    // Makes the second status report shuttling directly, without a picture out of range, so its
    // last reference is still at the start value when the picture arrives.
    otherStatus.SetShuttling(kParserStatus::SourceGOPOutput, true);
    ParserOutputGOPBuffer other;
    for (int round = 0; round < 2; ++round) {
        // The second Reset reads the status the first context gave.
        other.Reset();
        other.SetGOPContext(1440, 1080, 30, kNone, kNone, &otherStatus, &translator);
    }
    ASSERT_TRUE(other.IsShuttling());
    // 1 runs on from the other component's start, 0; from this one's 1023 it would not.
    EXPECT_TRUE(other.AddPictureHeaderInfo(1, IPicture, Stamps(PTS(1), {}), PayloadTimecode()));
    EXPECT_TRUE(other.IsPictureHeaderInfoSet(0));
    EXPECT_TRUE(other.IsShuttling());
    EXPECT_EQ(otherStatus.GetLastShuttlingTemporalReference(), 1);
    // The two statuses end with different last references, 1 and 1023, which would not be possible
    // if buffers shared the value outside their status.
    EXPECT_EQ(status.GetLastShuttlingTemporalReference(), 1023);
}

// Reference 3 does not follow 1023, which for 1080 lines would end shuttling. With 720 lines there
// is no such check: the picture stays at index 3 and the GOP goes on shuttling.
TEST_F(GOPBufferTest, ShuttlingPicturesOf720LinesKeepTheirIndex) {
    status.SetShuttlingMode(1);
    Start(3);
    Add(1023, IPicture);
    StartAgain(gop);
    ASSERT_TRUE(gop.IsShuttling());
    Add(3, IPicture);
    EXPECT_TRUE(gop.IsPictureHeaderInfoSet(3));
    EXPECT_TRUE(gop.IsShuttling());
}

// SetShuttling can switch the state on but not off. The way back is Reset, which takes the state
// from the status.
TEST_F(GOPBufferTest, ShuttlingOnceSetStaysUntilReset) {
    Start(1);
    gop.SetShuttling(true);
    gop.SetShuttling(false);
    EXPECT_TRUE(gop.IsShuttling());
    StartAgain(gop);
    EXPECT_FALSE(gop.IsShuttling()); // the status is not shuttling
}

// With 1080 lines a start other than one past the previous end is a break, provided there is a
// previous GOP. With 720 lines such a start first raises a jump count, and it becomes a break when
// two jumps are already counted, which also clears the count.
TEST_F(GOPBufferTest, GOPsThatDoNotRunOnAreBreaksUnless720LinesJump) {
    struct Case {
        const char* name;
        std::int32_t format;
        // Jumps already counted when the GOP starts. The row sets them up by incrementing the
        // count in the status.
        std::int32_t jumpsBefore;
        // Last timecode of the GOP before the previous one. In the 720-line rows it is 0, so six
        // pictures later, for format 3, the next GOP is due at 7: a start there clears the count,
        // while 6, one past the previous end, raises it from 1 to 2. Format 5 is due one later, at
        // 8.
        std::int32_t beforeThat; // INT32_MIN: none
        std::int32_t previous;   // INT32_MIN: none
        std::int32_t first;
        std::int32_t breaks;
        std::int32_t jumpsAfter;
    };
    constexpr std::int32_t no = INT32_MIN;
    const Case cases[] = {
        {"1080 runs on", 1, 0, no, 14, 15, 0, 0},
        {"1080 gap", 1, 0, no, 14, 20, 1, 0},
        {"1080 repeat", 1, 0, no, 14, 14, 1, 0},
        {"no previous GOP", 1, 0, no, no, 20, 0, 0},
        {"1080 runs on after a jump", 1, 1, no, 14, 15, 1, 1},
        {"format 5 repeats the last timecode", 5, 0, no, 14, 14, 0, 0},
        {"720 jump is counted", 3, 0, 0, 5, 12, 0, 1},
        {"720 jump that lands a GOP after the one before clears", 3, 1, 0, 5, 7, 0, 0},
        {"720 run-on after a jump is counted again", 3, 1, 0, 5, 6, 0, 2},
        {"720 jump after two is a break", 3, 2, 0, 5, 12, 1, 0},
        {"format 6 lands half a GOP on", 6, 0, 0, 5, 7, 0, 0},
        {"format 6 off the half GOP", 6, 0, 0, 5, 13, 0, 1},
        {"format 5 lands a GOP and one on", 5, 0, 0, 5, 8, 0, 0},
        {"format 5 off that", 5, 0, 0, 5, 7, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        status.Reset();
        status.ClearTimecodeJumpCount();
        // Breaks are compared as a difference, so the expected number covers this GOP alone.
        const std::int32_t breaksBefore = status.GetTimecodeBreakCount();
        for (std::int32_t j = 0; j < c.jumpsBefore; ++j)
            status.IncrementTimecodeJumpCount();
        const auto given = [](std::int32_t v) {
            return v == no ? std::nullopt : std::optional<std::int32_t>(v);
        };
        Start(c.format, given(c.previous), given(c.beforeThat));
        const Timecode first = T(c.first);
        AddGOP(6, GopTimecode(1, 0, 0, static_cast<std::int16_t>(c.first)));
        ASSERT_TRUE(gop.FinishGOPWrite());
        ASSERT_TRUE(Equal(gop.GetFirstTimecode(), first));
        EXPECT_EQ(status.GetTimecodeBreakCount() - breaksBefore, c.breaks);
        EXPECT_EQ(status.GetTimecodeJumpCount(), c.jumpsAfter);
    }
}

// One row of the search for a start timecode. The values start and startAfter are advances from
// the GOP's first timecode and differ when the search moves the start. The index, offset and code
// are compared only when the row expects a find.
struct StartCase {
    const char* name;
    std::int32_t format;
    std::int32_t step;
    bool pulldown;
    bool atOrPast; // the status has already reached the start timecode
    std::int32_t start;
    bool found;
    std::int32_t index;
    std::int32_t offset;
    std::int32_t code;
    std::int32_t startAfter;
    bool missed;
};

// A start before the GOP is reported missed unless the status has already reached it. A start
// after the GOP is merely not found, since a later GOP may hold it. In pulldown a timecode can
// belong to two pictures: 2 in phase 0 goes to the third picture, whose first timecode it is,
// while 1 in phase 2 goes to the first picture, as its second.
TEST_F(GOPBufferTest, StartTimecodeIsFoundInTheGOPOrReportedMissed) {
    const StartCase cases[] = {
        {"before the GOP", 1, 3003, false, false, -1, false, 0, 0, 0, -1, true},
        {"before the GOP, already capturing", 1, 3003, false, true, -1, false, 0, 0, 0, -1, false},
        {"at the first picture", 1, 3003, false, false, 0, true, 0, 0, 5, 0, false},
        {"inside", 1, 3003, false, false, 7, true, 7, 7, 5, 7, false},
        {"after the GOP", 1, 3003, false, false, 15, false, 0, 0, 0, 15, false},
        {"phase 0, first picture", 8, 4504, true, false, 0, true, 0, 0, 5, 0, false},
        {"phase 0, second picture", 8, 4504, true, false, 1, true, 1, 1, 0, 1, false},
        {"phase 0, shared timecode taken at the third", 8, 4504, true, false, 2, true, 2, 2, 0, 2, false},
        {"phase 0, fifth picture", 8, 4504, true, false, 5, true, 4, 5, 0, 5, false},
        {"phase 0, second half of the sixth", 8, 4504, true, false, 7, false, 0, 0, 0, 7, false},
        {"phase 2, first field moves the start on", 8, 4505, true, false, 0, true, 0, -1, 3, 1, false},
        {"phase 2, second field", 8, 4505, true, false, 1, true, 0, 0, 3, 1, false},
        {"phase 2, third picture", 8, 4505, true, false, 3, true, 2, 2, 3, 3, false},
        {"phase 2, shared timecode taken at the fifth", 8, 4505, true, false, 5, true, 4, 4, 3, 5, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        status.Reset();
        if (c.atOrPast)
            status.SetFirstCapturedFrameandTC(T(-100), kNone, 0, 0, 0, true);
        ptsStep = c.step;
        Start(c.format);
        AddGOP(15, GopTimecode(1, 0, 0, 0, false, c.pulldown));
        ASSERT_TRUE(gop.FinishGOPWrite());
        Timecode start = T(c.start);
        // A value no find produces, so an index still at -7 shows that a failed search leaves it
        // alone.
        std::int32_t index = -7, offset = -7, code = -7;
        EXPECT_EQ(gop.FindStartTimecode(start, index, offset, code), c.found);
        if (c.found) {
            EXPECT_EQ(index, c.index);
            // The offset counts timecodes, not pictures: in phase 0 the fifth picture has index 4
            // but offset 5. In phase 2 it is counted from the first picture's second timecode, so
            // start 3 gives 2 and start 0 gives -1.
            EXPECT_EQ(offset, c.offset);
            EXPECT_EQ(code, c.code);
        } else {
            EXPECT_EQ(index, -7);
        }
        // The start timecode goes in by reference and can come back changed: in phase 2 a start on
        // the first picture's first timecode is moved on by one frame.
        EXPECT_TRUE(Equal(start, T(c.startAfter)));
        EXPECT_EQ(status.GetMissedStartTimecode(), c.missed);
        EXPECT_EQ(status.GetErrorCount(), 0u);
    }
}

// Formats 1 and 7 give their fixed step whatever the stamps say, here 100 ticks apart. Formats 6
// and 8 take the third PTS minus the second, such as 3501 - 2000 = 1501. If one of those two has
// no PTS, a nominal step is used, 3754 for format 8 and 1501 for format 6, not the distance
// between the stamps that are there.
TEST_F(GOPBufferTest, PTSStepComesFromTheFormatOrTheSecondAndThirdPicture) {
    struct Case {
        const char* name;
        std::int32_t format;
        std::vector<std::optional<std::uint64_t>> pts;
        std::int32_t step;
    };
    // Leaves 1000 ticks before the wrap, so the step to 501 is 1000 + 501 = 1501 when taken modulo
    // 2^33.
    const std::uint64_t top = kTimeStampWrap - 1000;
    const Case cases[] = {
        {"fixed-step format", 1, {1000, 1100, 1200}, 3003},
        {"fixed-step 720 at 50", 7, {1000, 1100, 1200}, 1800},
        {"third minus second", 8, {1000, 2000, 3501}, 1501},
        {"two pictures", 8, {1000, 4754}, 3754},
        {"one picture", 8, {1000}, 0},
        {"across the 33-bit wrap", 6, {top - 1501, top, 501}, 1501},
        {"third picture without PTS", 8, {1000, 2000, std::nullopt}, 3754},
        {"second picture without PTS", 6, {1000, std::nullopt, 2000}, 1501},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Start(c.format);
        // The result of the call is not checked here; the expected step shows whether the stamps
        // were used.
        for (std::size_t k = 0; k < c.pts.size(); ++k)
            gop.AddPictureHeaderInfo(static_cast<std::uint16_t>(k), BPicture, Stamps(c.pts[k], {}),
                                     PayloadTimecode());
        EXPECT_EQ(gop.GetPTSStep(), c.step);
    }
}

// The phase is chosen from the step between the second and third picture, so a difference taken
// without the wrap would select the wrong pattern. For step 1501 the second PTS is 2^33 - 1000 and
// the third is 501.
TEST_F(GOPBufferTest, PulldownPhaseFollowsTheStepAcrossTheWrap) {
    struct Case {
        std::int32_t step;
        std::vector<std::int32_t> counts;
    };
    for (const auto& c : {Case{1501, {1, 2, 2, 2, 1, 2}}, Case{4505, {2, 2, 1, 2, 2, 2}}}) {
        SCOPED_TRACE(c.step);
        ptsStep = c.step;
        firstPTS =
            kTimeStampWrap - 1000 - static_cast<std::uint64_t>(c.step); // the wrap between pictures 1 and 2
        Start(6);
        AddGOP(6, GopTimecode(1, 0, 0, 0, false, true));
        // Guards the setup: if the wrap fell elsewhere, the row would pass without testing it.
        ASSERT_GT(PTS(1), PTS(2));
        EXPECT_EQ(gop.GetPTSStep(), c.step);
        EXPECT_EQ(Counts(), c.counts);
    }
}

// First and last go by display order, not arrival. In a GOP of nine, picture 8 is an anchor and
// arrives before B6 and B7, yet its PTS is the last one.
TEST_F(GOPBufferTest, TimeStampsOfTheFirstLastAndIPicture) {
    Start(1);
    EXPECT_FALSE(gop.HasFirstPTS());
    EXPECT_FALSE(gop.HasLastPTS());
    AddGOP(9, GopTimecode(1, 0, 0, 0));
    ASSERT_TRUE(gop.FinishGOPWrite());
    EXPECT_TRUE(gop.HasFirstPTS());
    EXPECT_EQ(gop.GetFirstPTS(), PTS(0));
    EXPECT_TRUE(gop.HasLastPTS());
    EXPECT_EQ(gop.GetLastPTS(), PTS(8));
    EXPECT_EQ(gop.GetIFramePTS(), PTS(2));
}

TEST_F(GOPBufferTest, LastIPictureInDisplayOrderGivesTheIPictureTimecode) {
    Start(1);
    for (std::int32_t tr = 0; tr < 12; ++tr)
        Add(tr, tr == 2 || tr == 8 ? IPicture : BPicture, GopTimecode(1, 0, 0, 0));
    ASSERT_TRUE(gop.FinishGOPWrite());
    EXPECT_EQ(gop.GetIFrameIndex(), 8);
    EXPECT_TRUE(Equal(gop.GetIFrameTimecode(), T(8)));
    EXPECT_EQ(gop.GetIFramePTS(), PTS(8));
}

// Six pictures at 24 frames per second last as long as 7.5 at 30, which is why the result is a
// fraction. The other two formats are not scaled.
TEST_F(GOPBufferTest, FrameCountForStatusScales24FramesTo30) {
    struct Case {
        std::int32_t format;
        std::int32_t pictures;
        double frames;
    };
    for (const auto& c : {Case{1, 15, 15.0}, Case{5, 6, 7.5}, Case{6, 12, 12.0}}) {
        SCOPED_TRACE(c.format);
        Start(c.format);
        AddGOP(c.pictures);
        EXPECT_EQ(gop.GetFrameCountForStatus(), c.frames);
    }
}

TEST_F(GOPBufferTest, DropFrameGOPTimecodeBeforeTheRateIsKnownIsReadAgainAtTheRate) {
    StartFirstGOPBeforeItsRate();
    EXPECT_EQ(gop.GetFirstTimecode().m_lFrameCount, 108000); // read as 30 non-drop
    // Gives the rate to the same GOP without a Reset, which would have dropped the two pictures
    // already stored.
    gop.SetGOPContext(1440, 1080, 30, kNone, kNone, &status, &translator);
    Add(1, BPicture);
    ASSERT_TRUE(gop.FinishGOPWrite());
    const Timecode first = gop.GetFirstTimecode();
    EXPECT_TRUE(Equal(first, MakeTimecode(0, 1, 0, 0, 0, 30, true)));
    // An hour at 30 frames per second is 108000 frames. Drop frame skips two numbers in 54 of the
    // 60 minutes, so the count is 108000 - 108 = 107892.
    EXPECT_EQ(first.m_lFrameCount, 107892);
    EXPECT_EQ(first.m_ucDropFrame, 1);
    EXPECT_TRUE(Equal(gop.GetLastTCInGOP(), AddFrames(first, 2)));
    EXPECT_TRUE(Equal(gop.GetIFrameTimecode(), AddFrames(first, 2)));

    // A confirmed rate is not changed by a later context.
    gop.SetGOPContext(1440, 1080, 25, kNone, kNone, &status, &translator);
    EXPECT_TRUE(Equal(gop.GetFirstTimecode(), first));
}

// A pack matched before the rate arrives does not undo the reading of record 0 from the GOP timecode.
TEST_F(GOPBufferTest, GOPTimecodeIsReadAgainAtTheRateAfterAFramePackMatched) {
    StartFirstGOPBeforeItsRate();
    Add(1, BPicture);
    Add(3, PPicture);
    // The pack has the DTS of picture 3 and so goes to record 1. The GOP now uses pack timecodes
    // while record 0 still has the one from the GOP header.
    ASSERT_TRUE(gop.MatchVideoFramePack(Pack(DTS(3), 1, GopTimecode(1, 0, 0, 2))));
    ASSERT_TRUE(gop.UsesFramePackTimecodes());
    gop.SetGOPContext(1440, 1080, 30, kNone, kNone, &status, &translator);
    EXPECT_EQ(Show(gop.GetFirstTimecode()), Show(MakeTimecode(0, 1, 0, 0, 0, 30, true)));
    EXPECT_EQ(status.GetErrorCount(), 0u);
}

// Packs in a GOP of nine 1080-line pictures; each pack is matched by the DTS of the picture two
// later in display order, as a decoder meets them.
struct PackCase {
    const char* name;
    // A pack to send: the record it should land on, its timecode as an advance, and the number of
    // frames it says it covers.
    struct At {
        std::int32_t record;
        std::int32_t advance;
        std::uint8_t frames;
    };
    std::vector<At> packs;
    std::vector<std::int32_t> expected;
    std::int32_t breaks;
};

// Records without a pack of their own continue from the one before. Since a pack arrives two
// pictures late, records 7 and 8 of the nine cannot get one and are filled in this way.
TEST_F(GOPBufferTest, FramePackTimecodesFillTheGOP) {
    // A pack's frame count decides which later packs are used. In the second row the pack on
    // record 0 covers record 1 as well, so the 20 sent there is ignored. Counts of 9 and 200 reach
    // beyond the GOP and must stop at its end. In the last row the timecodes jump from 1 to 5 and
    // from 6 to 9, yet one break is counted.
    const PackCase cases[] = {
        {"one pack per picture",
         {{0, 0, 1}, {1, 1, 1}, {2, 2, 1}, {3, 3, 1}, {4, 4, 1}, {5, 5, 1}, {6, 6, 1}},
         {0, 1, 2, 3, 4, 5, 6, 7, 8},
         0},
        {"two-frame packs cover the next picture",
         {{0, 0, 2}, {1, 20, 1}, {2, 2, 2}, {3, 20, 1}, {4, 4, 1}},
         {0, 1, 2, 3, 4, 5, 6, 7, 8},
         0},
        {"first pack only", {{0, 0, 1}}, {0, 1, 2, 3, 4, 5, 6, 7, 8}, 0},
        {"no frames counts as one",
         {{0, 0, 0}, {1, 1, 0}, {2, 2, 0}, {3, 3, 0}},
         {0, 1, 2, 3, 4, 5, 6, 7, 8},
         0},
        {"reaching past the GOP",
         {{0, 0, 1}, {1, 1, 1}, {2, 2, 1}, {3, 3, 1}, {4, 4, 1}, {5, 5, 1}, {6, 6, 9}},
         {0, 1, 2, 3, 4, 5, 6, 7, 8},
         0},
        {"reaching past every record",
         {{0, 0, 1}, {1, 1, 1}, {2, 2, 1}, {3, 3, 1}, {4, 4, 1}, {5, 5, 200}},
         {0, 1, 2, 3, 4, 5, 6, 7, 8},
         0},
        {"jumps inside the GOP are one break",
         {{0, 0, 1}, {1, 1, 1}, {2, 5, 1}, {3, 6, 1}, {4, 9, 1}},
         {0, 1, 5, 6, 9, 10, 11, 12, 13},
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        status.Reset();
        Start(1);
        AddGOP(9);
        for (const auto& p : c.packs)
            EXPECT_TRUE(
                gop.MatchVideoFramePack(Pack(DTS(p.record + 2), p.frames, GopTimecode(1, 0, 0, p.advance))));
        ASSERT_TRUE(gop.FinishGOPWrite());
        EXPECT_TRUE(gop.UsesFramePackTimecodes());
        EXPECT_EQ(Timecodes(0), Expected(c.expected));
        EXPECT_EQ(status.GetTimecodeBreakCount(), c.breaks);
        EXPECT_EQ(status.GetErrorCount(), 0u);
    }
}

// The limits are tested from both sides: four equal timecodes, which is three repeats, and steps
// of 3 pass, while a fifth equal one or a step of 4 counts as a break.
TEST_F(GOPBufferTest, Format5TimecodesMayRepeatThreeTimesAndStepUpToThree) {
    struct Case {
        const char* name;
        std::vector<std::int32_t> advances;
        std::int32_t breaks;
    };
    const Case cases[] = {
        {"three repeats", {0, 0, 0, 0, 1, 2, 3, 4}, 0},
        {"four repeats", {0, 0, 0, 0, 0, 1, 2, 3}, 1},
        {"steps of one to three", {0, 1, 3, 6, 7, 8, 9, 10}, 0},
        {"a step of four", {0, 1, 5, 6, 7, 8, 9, 10}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        status.Reset();
        // Comes after Reset and before Start, so the mode is in place when the GOP begins.
        status.SetShuttlingMode(1);
        ptsStep = 3754;
        Start(5);
        gop.SetShuttling(true); // packs then belong to the picture whose DTS they carry
        AddGOP(8);
        for (std::int32_t k = 0; k < 8; ++k)
            ASSERT_TRUE(gop.MatchVideoFramePack(
                Pack(DTS(k), 1, GopTimecode(1, 0, 0, c.advances[static_cast<std::size_t>(k)]))));
        ASSERT_TRUE(gop.FinishGOPWrite());
        EXPECT_EQ(status.GetTimecodeBreakCount(), c.breaks);
    }
}

// A pack goes to the record two before the picture whose DTS it has, so DTS 5 gives record 3, and
// DTS 1 is held at record 0 instead of going below it. While shuttling there is no shift.
TEST_F(GOPBufferTest, FramePackIsMatchedByDTS) {
    struct Case {
        const char* name;
        bool shuttling;
        std::int32_t dtsOf; // -1: a DTS no picture has
        bool matched;
        std::int32_t record;
    };
    const Case cases[] = {
        {"two pictures before the one it decodes with", false, 5, true, 3},
        {"never before the first picture", false, 1, true, 0},
        {"its own picture while shuttling", true, 5, true, 5},
        {"no picture with its DTS", false, -1, false, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Start(3); // 720 lines: shuttling keeps the references as they are
        if (c.shuttling)
            gop.SetShuttling(true);
        AddGOP(9);
        // For the row without a match, the stamp is one tick off a DTS far beyond the nine
        // pictures.
        const VAUXData pack = Pack(c.dtsOf < 0 ? DTS(40) + 1 : DTS(c.dtsOf), 1, GopTimecode(2, 0, 0, 0));
        EXPECT_EQ(gop.MatchVideoFramePack(pack), c.matched);
        // Holds for the unmatched row too: a pack that fits no picture still switches the GOP to
        // pack timecodes and is kept as the pending one.
        EXPECT_TRUE(gop.UsesFramePackTimecodes());
        for (std::int32_t k = 0; k < 9; ++k)
            EXPECT_EQ(gop.GetPictureHeaderInfo(k).GetVAUXData().IsSet(), k == c.record) << k;
        EXPECT_EQ(gop.GetPendingFramePack().IsSet(), !c.matched);
    }
}

// A pack that was not set must not switch the GOP to pack timecodes, unlike one that is set but
// fits no picture.
TEST_F(GOPBufferTest, EmptyFramePackIsOnlyKeptAsPending) {
    Start(1);
    AddGOP(3);
    EXPECT_FALSE(gop.MatchVideoFramePack(VAUXData()));
    EXPECT_FALSE(gop.UsesFramePackTimecodes());
}

// No picture got a pack with a timecode: the first GOP counts from the pending pack to the I picture.
TEST_F(GOPBufferTest, PendingFramePackPlacesTheFirstGOP) {
    struct Case {
        const char* name;
        std::uint64_t iDTS;
        // The extra 100 ticks keep the pack from matching a picture and are too few to change the
        // whole number of frames.
        std::int64_t packOffset; // pack DTS minus I picture DTS, in ticks
        std::int32_t first;
    };
    const Case cases[] = {
        {"pack two frames before the I picture", kFirstPTS, -2 * 3003 - 100, 2},
        {"pack three frames after", kFirstPTS, 3 * 3003 + 100, -3},
        {"pack before, across the DTS wrap", 500, -2 * 3003 - 100, 2},
        {"pack after, across the DTS wrap", kTimeStampWrap - 1000, 3 * 3003 + 100, -3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        firstPTS = (c.iDTS + kTimeStampWrap - 3003) % kTimeStampWrap;
        ASSERT_EQ(DTS(2), c.iDTS);
        Start(1);
        AddGOP(6);
        const std::uint64_t packDTS =
            static_cast<std::uint64_t>(static_cast<std::int64_t>(c.iDTS + kTimeStampWrap) + c.packOffset) %
            kTimeStampWrap;
        EXPECT_FALSE(gop.MatchVideoFramePack(Pack(packDTS, 1, GopTimecode(1, 0, 0, 0))));
        ASSERT_TRUE(gop.FinishGOPWrite());
        EXPECT_EQ(Timecodes(0),
                  Expected({c.first, c.first + 1, c.first + 2, c.first + 3, c.first + 4, c.first + 5}));
    }
    EXPECT_EQ(status.GetErrorCount(), 0u);
}

// The pack matches a picture, but without a timecode it gives nothing to count from. The GOP then
// falls back to the previous one and starts at 15, without a break or an error.
TEST_F(GOPBufferTest, WithoutAnyPackTimecodeTheGOPRunsOnFromThePreviousGOP) {
    Start(1, 14);
    AddGOP(6);
    EXPECT_TRUE(gop.MatchVideoFramePack(Pack(DTS(2), 1, std::nullopt)));
    ASSERT_TRUE(gop.FinishGOPWrite());
    EXPECT_EQ(Timecodes(0), Expected({15, 16, 17, 18, 19, 20}));
    EXPECT_EQ(status.GetTimecodeBreakCount(), 0);
    EXPECT_EQ(status.GetErrorCount(), 0u);
}

// Both rows take the pack path and end with two errors, the first of which names the cause. A gap
// fails even though its pack has a timecode, because the records must follow one another without a
// hole.
TEST_F(GOPBufferTest, FramePackPathFailsWithoutAStartOrAPicture) {
    struct Case {
        const char* name;
        std::vector<std::int32_t> references;
        bool packTimecode;
        const char* message;
    };
    const Case cases[] = {
        {"first GOP with nothing to count from",
         {2, 0, 1, 5, 3, 4},
         false,
         "ParserOutputGOPBufferRep::CalculateTimecodesFromVideoFramePackTimecode - failed calculate "
         "timecodes "
         "for this GOP"},
        {"a picture missing",
         {2, 0},
         true,
         "ParserOutputGOPBufferRep::CalculateTimecodesFromVideoFramePackTimecode - IsPictureHeaderInfoSet() "
         "returned false for index 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        status.Reset();
        Start(1);
        for (std::int32_t tr : c.references)
            Add(tr, tr == 2 ? IPicture : BPicture);
        gop.MatchVideoFramePack(
            Pack(DTS(2), 1,
                 c.packTimecode ? std::optional<PayloadTimecode>(GopTimecode(1, 0, 0, 0)) : std::nullopt));
        EXPECT_FALSE(gop.FinishGOPWrite());
        EXPECT_EQ(status.GetErrorCount(), 2u);
        EXPECT_EQ(FirstMessage(status), c.message);
    }
}

// An invalid count is stored, not refused, and blocks reading and setting until a valid one
// replaces it. The timecode set before survives: after the count returns to 1 it reads as t, not
// as the t + 5 offered in between.
TEST(TCArrayTest, CountOutsideOneToTwoIsRecordedAndChangesNothing) {
    for (std::int32_t count : {0, 3, -1}) {
        SCOPED_TRACE(count);
        ParserStatus status;
        TCArray tcs;
        const Timecode t = MakeTimecode(0, 1, 0, 0, 0, 25, false);
        ASSERT_TRUE(tcs.SetFirstTimecode(t, &status));
        tcs.SetNumTCPerCell(count);
        EXPECT_FALSE(tcs.IsNumTCPerCellValid());
        EXPECT_TRUE(tcs.GetTimecode(0, &status).IsReserved());
        EXPECT_FALSE(tcs.CalculateTimecodes(AddFrames(t, 5), &status));
        EXPECT_FALSE(tcs.SetFirstTimecode(AddFrames(t, 5), &status));
        EXPECT_EQ(status.GetErrorCount(), 3u);
        EXPECT_EQ(FirstMessage(status),
                  "TCArray::CalculateTimecodes - m_lNumTCPerCell is invalid: " + std::to_string(count));
        tcs.SetNumTCPerCell(1);
        EXPECT_TRUE(Equal(tcs.GetTimecode(0, &status), t));
    }
}

// The count limits what can be read. Going from 2 to 1 hides the second timecode and makes the
// first one the last, without an error. After Reset both places are reserved, even with a count of
// 2.
TEST(TCArrayTest, TimecodesBeyondTheCountAreReserved) {
    ParserStatus status;
    TCArray tcs;
    const Timecode t = MakeTimecode(0, 1, 0, 0, 0, 25, false);
    tcs.SetNumTCPerCell(2);
    ASSERT_TRUE(tcs.CalculateTimecodes(t, &status));
    EXPECT_TRUE(Equal(tcs.GetLastTimecode(&status), AddFrames(t, 1)));
    tcs.SetNumTCPerCell(1);
    EXPECT_TRUE(tcs.GetTimecode(1, &status).IsReserved());
    EXPECT_TRUE(Equal(tcs.GetLastTimecode(&status), t));
    tcs.Reset();
    tcs.SetNumTCPerCell(2);
    EXPECT_TRUE(tcs.GetTimecode(0, &status).IsReserved());
    EXPECT_TRUE(tcs.GetTimecode(1, &status).IsReserved());
    EXPECT_EQ(status.GetErrorCount(), 0u);
}

// Hands out memory that still holds an earlier unit's bytes.
class StaleFifo : public tsphost::MemoryFifo {
public:
    // Fills the granted memory with 0xAA, so a byte the writer leaves out shows up in the
    // comparison instead of passing as a zero.
    std::int32_t ReqGivePtr(std::int32_t count, std::uint8_t** pointer) override {
        const std::int32_t granted = MemoryFifo::ReqGivePtr(count, pointer);
        // A failed request can leave a null pointer or grant nothing, and then there is no memory
        // to fill.
        if (*pointer != nullptr && granted > 0)
            std::memset(*pointer, 0xAA, static_cast<std::size_t>(granted));
        return granted;
    }
};

// The record has twelve bytes: eight zeros, then the frame number with its low byte first. Over
// the stale memory the zeros prove that the writer sets them itself.
TEST_F(GOPBufferTest, MetadataRecordHoldsTheFramesWrittenBefore) {
    Start(1);
    StaleFifo fifo;
    fifo.BeginGOP();
    gop.SetMetadataPending(true);
    EXPECT_TRUE(gop.IsMetadataPending());
    ASSERT_TRUE(gop.WriteOutMetadata(0x01020304, &fifo));
    EXPECT_EQ(fifo.OpenUnitBytes(), (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0x04, 0x03, 0x02, 0x01}));
    EXPECT_TRUE(fifo.Violations().empty());
    EXPECT_EQ(status.GetErrorCount(), 0u);
}

// A GOP with nothing pending and a missing FIFO both count as success. The call list shows that no
// memory is even requested from the FIFO.
TEST_F(GOPBufferTest, MetadataIsWrittenOnlyWhenPendingAndAFifoIsGiven) {
    Start(1);
    tsphost::MemoryFifo fifo;
    fifo.BeginGOP();
    EXPECT_TRUE(gop.WriteOutMetadata(7, &fifo));
    gop.SetMetadataPending(true);
    EXPECT_TRUE(gop.WriteOutMetadata(7, nullptr));
    EXPECT_EQ(fifo.Calls(), std::vector<std::string>{"BeginGOP"});
    EXPECT_EQ(status.GetErrorCount(), 0u);
}

// Capacity 11 is one byte short of the twelve-byte record. A short grant is treated like a failed
// one: nothing is written, no partial record stays in the open unit, and one error is recorded.
TEST_F(GOPBufferTest, MetadataFailsWhenTheFifoGivesLessThanTheRecord) {
    struct Case {
        const char* name;
        std::int32_t capacity; // -1: the request fails outright
    };
    for (const auto& c : {Case{"no grant", -1}, Case{"short grant", 11}}) {
        SCOPED_TRACE(c.name);
        // The context of this round points the GOP at a new status, so the single error counted
        // below belongs to this row.
        ParserStatus own;
        gop.SetGOPContext(1440, 1080, 30, kNone, kNone, &own, &translator);
        gop.SetMetadataPending(true);
        tsphost::MemoryFifo fifo;
        if (c.capacity < 0)
            fifo.FailNextRequest();
        else
            fifo.SetCapacity(c.capacity);
        fifo.BeginGOP();
        EXPECT_FALSE(gop.WriteOutMetadata(7, &fifo));
        EXPECT_TRUE(fifo.OpenUnitBytes().empty());
        EXPECT_TRUE(fifo.Violations().empty());
        EXPECT_EQ(own.GetErrorCount(), 1u);
        EXPECT_EQ(FirstMessage(own), "ParserOutputGOPBuffer::WriteOutMetadata - failed ReqGivePtr()");
    }
}

// Fills the fields Reset has to clear: pictures, the metadata flag, a pending pack and a previous
// GOP that ended at 5. The pack's DTS of 1 fits no picture, which is why it becomes the pending
// one.
TEST_F(GOPBufferTest, ResetEmptiesTheGOPAndForgetsThePreviousGOP) {
    status.SetShuttlingMode(1);
    Start(3, 5);
    AddGOP(6, GopTimecode(1, 0, 0, 6));
    gop.SetMetadataPending(true);
    gop.MatchVideoFramePack(Pack(1, 1, std::nullopt));
    // Has to come before Reset, which takes the GOP's shuttling state from the status.
    status.SetShuttling(kParserStatus::SourceGOPOutput, true);
    gop.Reset();
    EXPECT_EQ(gop.GetFrameCount(), 0);
    EXPECT_FALSE(gop.IsPictureHeaderInfoSet(0));
    EXPECT_FALSE(gop.IsMetadataPending());
    EXPECT_FALSE(gop.UsesFramePackTimecodes());
    EXPECT_FALSE(gop.AreTimecodesCalculated());
    EXPECT_FALSE(gop.GetPendingFramePack().IsSet());
    EXPECT_TRUE(gop.IsShuttling());
    EXPECT_TRUE(gop.GetFirstTimecode().IsReserved());
    // Without a previous GOP a gap is no break.
    Add(0, IPicture, GopTimecode(1, 0, 0, 20));
    // Record 0 alone makes a full GOP. Its start at 20 does not follow the earlier end at 5, so a
    // previous timecode that survived Reset would matter here.
    ASSERT_TRUE(gop.FinishGOPWrite());
    EXPECT_TRUE(Equal(gop.GetFirstTimecode(), T(20)));
    EXPECT_EQ(status.GetTimecodeBreakCount(), 0);
    EXPECT_EQ(status.GetErrorCount(), 0u);
}

} // namespace
