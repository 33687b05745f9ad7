/*
 * Checks how a stream is cut into clips at recording breaks and what each clip's files then hold.
 * Interpose returns a FIFO for one output; the test writes units through it with BeginGOP,
 * ReqGivePtr, AckGivePtr and FinishGOP, and calls Finish before it reads the files back. A video
 * unit whose GOP timecode jumps opens the next clip when it commits, and the units of the other
 * outputs have to follow the GOP they belong to. The stage that collects one unit at a time is
 * tested first, on its own.
 */
#include "ClipSplitter.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/Command.h"
#include "support/Mpeg2Es.h"

using tsparse::ClipSplitter;
using tsparse::UnitStage;
using tsptest::ScratchDir;
using Bytes = std::vector<std::uint8_t>;

namespace {

// One frame index entry: offsets, flags, the stream offset little-endian.
Bytes Entry(std::uint8_t flags, std::uint64_t offset) {
    // The flags are byte 2 and the offset fills bytes 8 to 15, 16 bytes in all. An offset of
    // 0x1234 puts 0x34 in byte 8 and 0x12 in byte 9.
    Bytes e = {0, 0, flags, 0, 0, 0, 0, 0};
    for (int i = 0; i < 8; ++i)
        e.push_back(static_cast<std::uint8_t>(offset >> (8 * i)));
    return e;
}

Bytes Join(const std::vector<Bytes>& parts) {
    Bytes out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Needs an open unit. The ASSERT returns before the copy when the grant is refused, so nothing is
// written through a null pointer.
void Write(TSParser::IParserBaseFifo* fifo, const Bytes& bytes) {
    std::uint8_t* p = nullptr;
    ASSERT_EQ(fifo->ReqGivePtr(static_cast<std::int32_t>(bytes.size()), &p),
              static_cast<std::int32_t>(bytes.size()));
    std::copy(bytes.begin(), bytes.end(), p);
    fifo->AckGivePtr(static_cast<std::int32_t>(bytes.size()));
}

// Writes one unit from begin to commit with nothing in between. Tests that need calls of another
// FIFO inside a unit spell the steps out instead.
void Unit(TSParser::IParserBaseFifo* fifo, const Bytes& bytes) {
    fifo->BeginGOP();
    Write(fifo, bytes);
    EXPECT_EQ(fifo->FinishGOP(), HXBResult::Ok);
}

tsphost::OutputFile Output(std::int32_t fifo, const char* name) {
    return tsphost::OutputFile{fifo, name, nullptr};
}

// A splitter writing its clips into a scratch folder, at 25 pictures a second.
struct SplitterRig {
    explicit SplitterRig(const char* name) : dir(name), splitter(Options(dir), nullptr) {
        splitter.SetPictureRate(25, 25);
    }
    static tsparse::SplitOptions Options(const ScratchDir& d) {
        tsparse::SplitOptions options;
        options.outDir = d.Path();
        return options;
    }
    // Declared before the splitter because the splitter's options are built from its path.
    // Destruction runs the other way round, so the splitter goes before the folder does.
    ScratchDir dir;
    ClipSplitter splitter;
};

} // namespace

TEST(UnitStageTest, HandsOnEachCommittedUnitWholeAndRefusesContractBreaks) {
    std::vector<Bytes> units;
    // The stage holds at most 8 bytes per unit. The sink copies what it is handed, so the units
    // can be compared after the stage has gone on to later ones.
    UnitStage stage("video.m2v", 8, [&](const std::uint8_t* b, std::int32_t n) {
        units.emplace_back(b, b + n);
        return HXBResult::Ok;
    });
    std::uint8_t* p = nullptr;
    // No unit is open yet, so the request is granted 0 bytes and leaves the first of the four
    // errors.
    EXPECT_EQ(stage.ReqGivePtr(4, &p), 0);
    stage.BeginGOP();
    Write(&stage, {1, 2, 3});
    // Takes back the last of the three bytes written, which leaves {1, 2} and a count of 2.
    EXPECT_EQ(stage.TrimBytesFromEnd(1), HXBResult::Ok);
    EXPECT_EQ(stage.GetBytesWrittenForThisGOP(), 2);
    EXPECT_EQ(stage.ReqGivePtr(7, &p), 0); // 2 + 7 > 8
    // The refused request did not spoil the unit: its two bytes are still handed on.
    EXPECT_EQ(stage.FinishGOP(), HXBResult::Ok);
    stage.BeginGOP();
    Write(&stage, {9});
    // A discarded unit never reaches the sink, so the 9 is missing from the expected list.
    stage.DiscardGOP();
    stage.BeginGOP();
    ASSERT_EQ(stage.ReqGivePtr(2, &p), 2);
    // Acknowledging 3 of 2 granted bytes is refused as a whole, and the grant stays open.
    // FinishGOP therefore records one more error and hands on an empty unit, the {} in the list.
    stage.AckGivePtr(3);
    EXPECT_EQ(stage.FinishGOP(), HXBResult::Ok);
    EXPECT_EQ(units, (std::vector<Bytes>{{1, 2}, {}}));
    EXPECT_EQ(stage.Errors(),
              (std::vector<std::string>{"video.m2v: ReqGivePtr(4) with no open unit",
                                        "video.m2v: a unit of more than 8 bytes does not fit",
                                        "video.m2v: AckGivePtr(3) beyond the grant",
                                        "video.m2v: FinishGOP while a ReqGivePtr waits for its AckGivePtr"}));
}

// An AC-3 audio index entry is completed after its acknowledgement, up to its unit's finish, while
// recordings may begin. It lands whole, as completed, in the clip being written when it was granted,
// which holds its PES packet's audio (the first clip for one granted before any), or where that clip
// closed meanwhile, in the next. The entry granted after it goes to the clip then being written.
TEST(ClipSplitterTest, AnAudioIndexEntryLandsAsCompletedInTheClipItWasGrantedIn) {
    // Three recordings of two pictures each, with GOP timecodes at 10, 12 and 14 hours. Each jump
    // is a recording break, so every recording becomes a clip of its own.
    Bytes recordings[3];
    for (int k = 0; k < 3; ++k) {
        tsptest::Mpeg2Es g;
        g.Format(1440, 1080, 3)
            .PictureBytes(100)
            .Seq()
            .Gop(tsptest::GopHeader(10 + 2 * k, 0, 0, 0).Closed())
            .I(0)
            .P(1);
        recordings[k] = g.Data();
    }
    struct Case {
        const char* name;
        int before, meanwhile; // recordings committed before the grant, and before the finish
        int completedIn, nextIn;
    };
    // In the last case recordings 2 and 3 both commit while the entry is open. Clip 1 would still
    // take it after clip 2 has begun, as the middle case shows, but no longer once clip 3 has, so
    // it lands in clip 2.
    const Case cases[] = {
        {"before the first clip", 0, 1, 1, 1},
        {"in the clip being written", 1, 1, 1, 2},
        {"in a clip closed meanwhile", 1, 2, 2, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SplitterRig rig("clip_splitter_audio_index");
        TSParser::IParserBaseFifo* video = rig.splitter.Interpose(Output(TSParser::kFifoVideo, "video.m2v"));
        TSParser::IParserBaseFifo* index =
            rig.splitter.Interpose(Output(TSParser::kFifoAudioIndex, "audio.idx"));
        int committed = 0;
        for (; committed < c.before; ++committed)
            Unit(video, recordings[committed]);
        index->BeginGOP();
        std::uint8_t* entry = nullptr;
        ASSERT_EQ(index->ReqGivePtr(16, &entry), 16);
        std::fill(entry, entry + 16, std::uint8_t{0x11});
        // The acknowledgement does not end the use of the memory: entry must stay writable until
        // FinishGOP, since its second half is filled in further down.
        index->AckGivePtr(16);
        for (; committed < c.before + c.meanwhile; ++committed)
            Unit(video, recordings[committed]);
        std::fill(entry + 8, entry + 16, std::uint8_t{0x22});
        EXPECT_EQ(index->FinishGOP(), HXBResult::Ok);
        Unit(index, Bytes(16, 0x33));
        // Commits whatever the case has not used yet, so that each case ends with three clips.
        for (; committed < 3; ++committed)
            Unit(video, recordings[committed]);
        rig.splitter.Finish(1000);

        ASSERT_EQ(rig.splitter.Clips().size(), 3u);
        EXPECT_TRUE(rig.splitter.Errors().empty()) << rig.splitter.Errors()[0];
        Bytes completed(8, 0x11);
        completed.insert(completed.end(), 8, 0x22);
        std::vector<Bytes> expected(3);
        expected[static_cast<std::size_t>(c.completedIn - 1)] = completed;
        // May be the same clip as the completed entry's, as in the first case. Appending then
        // gives 32 bytes, with the completed entry in front.
        Bytes& next = expected[static_cast<std::size_t>(c.nextIn - 1)];
        next.insert(next.end(), 16, 0x33);
        EXPECT_EQ(tsptest::ReadFileBytes(rig.dir / "001_10-00-00-00/audio.idx"), expected[0]);
        EXPECT_EQ(tsptest::ReadFileBytes(rig.dir / "002_12-00-00-00/audio.idx"), expected[1]);
        EXPECT_EQ(tsptest::ReadFileBytes(rig.dir / "003_14-00-00-00/audio.idx"), expected[2]);
    }
}

// The module's order of calls at a recording break: a GOP's index unit commits after the next
// video unit has begun, the last one before its video unit, with the stream's closing entry.
TEST(ClipSplitterTest, UnitsFollowTheirGOPAndEachClipIndexIsItsOwn) {
    SplitterRig rig("clip_splitter");
    const ScratchDir& dir = rig.dir;
    ClipSplitter& splitter = rig.splitter;
    TSParser::IParserBaseFifo* video = splitter.Interpose(Output(TSParser::kFifoVideo, "video.m2v"));
    TSParser::IParserBaseFifo* index = splitter.Interpose(Output(TSParser::kFifoFrameIndex, "frames.idx"));
    TSParser::IParserBaseFifo* meta = splitter.Interpose(Output(TSParser::kFifoGOPMetadata, "gops.meta"));
    TSParser::IParserBaseFifo* audio = splitter.Interpose(Output(TSParser::kFifoAudio, "audio.mp2"));

    tsptest::Mpeg2Es g0, g1;
    g0.Format(1440, 1080, 3).PictureBytes(100).Seq().Gop(tsptest::GopHeader(10, 0, 0, 0).Closed()).I(0).P(1);
    g1.Format(1440, 1080, 3).PictureBytes(100).Seq().Gop(tsptest::GopHeader(12, 0, 0, 0).Closed()).I(0).P(1);
    const Bytes v0 = g0.Data(), v1 = g1.Data();
    // Offsets of the second picture in each GOP, where its two index entries have to point.
    const std::uint64_t p0 = g0.Offsets(0x00)[1], p1 = g1.Offsets(0x00)[1];
    const std::uint64_t end = v0.size() + v1.size();

    video->BeginGOP();
    Write(video, v0);
    index->BeginGOP();
    Write(index, Join({Entry(0xC0, 0), Entry(0xC0, 0), Entry(0x20, p0), Entry(0x20, p0)}));
    EXPECT_EQ(video->FinishGOP(), HXBResult::Ok);
    Unit(meta, Bytes(12, 0xAA));
    Unit(audio, Bytes(5, 0x55));
    video->BeginGOP();
    Write(video, v1);
    // The second video unit is written but not committed, so the break is not known yet. This
    // index unit belongs to the first GOP all the same.
    EXPECT_EQ(index->FinishGOP(), HXBResult::Ok);
    index->BeginGOP();
    Write(index, Join({Entry(0xC0, v0.size()), Entry(0xC0, v0.size()), Entry(0x20, v0.size() + p1),
                       Entry(0x20, v0.size() + p1), Entry(0x80, end)}));
    // Commits before its own video unit does, while the first clip is still the current one. It
    // must wait for that video unit and go into the second clip.
    EXPECT_EQ(index->FinishGOP(), HXBResult::Ok);
    EXPECT_EQ(video->FinishGOP(), HXBResult::Ok);
    Unit(audio, Bytes(7, 0x77));
    splitter.Finish(1000);

    ASSERT_EQ(splitter.Clips().size(), 2u);
    EXPECT_TRUE(splitter.Errors().empty()) << splitter.Errors()[0];
    const std::string c0 = dir / "001_10-00-00-00", c1 = dir / "002_12-00-00-00";
    EXPECT_EQ(tsptest::ReadFileBytes(c0 + "/video.m2v"), v0);
    EXPECT_EQ(tsptest::ReadFileBytes(c1 + "/video.m2v"), v1);
    // Four entries were written for this clip. The fifth, the closing entry at the end of the
    // clip's video, comes from the splitter, because the stream's own closing entry went to the
    // other clip.
    EXPECT_EQ(
        tsptest::ReadFileBytes(c0 + "/frames.idx"),
        Join({Entry(0xC0, 0), Entry(0xC0, 0), Entry(0x20, p0), Entry(0x20, p0), Entry(0x80, v0.size())}));
    // The offsets are rebased to the clip: v0.size() becomes 0, v0.size() + p1 becomes p1, and the
    // closing entry moves from v0.size() + v1.size() to v1.size().
    EXPECT_EQ(
        tsptest::ReadFileBytes(c1 + "/frames.idx"),
        Join({Entry(0xC0, 0), Entry(0xC0, 0), Entry(0x20, p1), Entry(0x20, p1), Entry(0x80, v1.size())}));
    EXPECT_EQ(tsptest::ReadFileBytes(c0 + "/gops.meta"), Bytes(12, 0xAA));
    EXPECT_TRUE(tsptest::ReadFileBytes(c1 + "/gops.meta").empty());
    EXPECT_EQ(tsptest::ReadFileBytes(c0 + "/audio.mp2"), Bytes(5, 0x55));
    EXPECT_EQ(tsptest::ReadFileBytes(c1 + "/audio.mp2"), Bytes(7, 0x77));

    const auto& r = splitter.Table().Recordings();
    ASSERT_EQ(r.size(), 2u);
    // Two pictures after 10:00:00:00 at 25 a second the timecode would go on at 10:00:00:02; the
    // header says 12:00:00:00.
    EXPECT_EQ(r[1].reason, tsparse::BreakReason::TimecodeJump);
    EXPECT_EQ(r[1].videoOffset, static_cast<std::int64_t>(v0.size()));
    // A clip's own recordings count from its own start.
    const auto own = splitter.ClipRecordings(splitter.Clips()[1]);
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(own[0].reason, tsparse::BreakReason::TimecodeJump);
    EXPECT_EQ(own[0].videoOffset, 0);
    EXPECT_EQ(own[0].frames, 2);

    // Each clip's rows are its own files' units, its audio unit the one it got.
    struct RowCase {
        int clip;
        std::size_t bytes;
        const char* timecode;
        std::int32_t indexEntries, audioBytes;
    };
    // Five index entries are two for each of the two pictures plus the closing one, which counts
    // in the first clip too although the splitter added it.
    const RowCase rows[] = {{1, v0.size(), "10:00:00:00", 5, 5}, {2, v1.size(), "12:00:00:00", 5, 7}};
    for (const auto& c : rows) {
        SCOPED_TRACE(c.clip);
        const auto& got = splitter.Clips()[static_cast<std::size_t>(c.clip - 1)].ledger->Rows();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].clip, c.clip);
        EXPECT_EQ(got[0].unit, 0);
        EXPECT_EQ(got[0].videoOffset, 0);
        EXPECT_EQ(got[0].videoBytes, static_cast<std::int32_t>(c.bytes));
        EXPECT_EQ(got[0].pictures, 2);
        EXPECT_EQ(got[0].indexEntries, c.indexEntries);
        ASSERT_TRUE(got[0].timecode);
        EXPECT_EQ(got[0].timecode->Text(), c.timecode);
        EXPECT_TRUE(got[0].timecode->closedGOP);
        EXPECT_EQ(got[0].audioBytes, c.audioBytes);
    }
}

// The output folder's parent does not exist. The failure appears only when the first video unit
// commits, since that is when the clip folder is made.
TEST(ClipSplitterTest, AClipThatCannotBeMadeStopsTheSplitAndHoldsNothing) {
    ScratchDir dir("clip_splitter_fail");
    tsparse::SplitOptions options;
    options.outDir = dir / "missing";
    ClipSplitter splitter(options, nullptr);
    splitter.SetPictureRate(25, 25);
    TSParser::IParserBaseFifo* video = splitter.Interpose(Output(TSParser::kFifoVideo, "video.m2v"));
    TSParser::IParserBaseFifo* audio = splitter.Interpose(Output(TSParser::kFifoAudio, "audio.mp2"));
    tsptest::Mpeg2Es es;
    es.Format(1440, 1080, 3).PictureBytes(100).Seq().Gop(tsptest::GopHeader(10, 0, 0, 0).Closed()).I(0);
    video->BeginGOP();
    Write(video, es.Data());
    EXPECT_EQ(video->FinishGOP(), HXBResult::Unexpected);
    audio->BeginGOP();
    Write(audio, Bytes(5, 1));
    // The stage still grants and takes the bytes; the stopped split shows in the return value of
    // FinishGOP. This second failure adds no error, so the list below holds just the first.
    EXPECT_EQ(audio->FinishGOP(), HXBResult::Unexpected);
    splitter.Finish(0);
    EXPECT_TRUE(splitter.Clips().empty());
    EXPECT_EQ(splitter.Errors(),
              std::vector<std::string>{"cannot create " +
                                       dir / "missing/001_10-00-00-00: No such file or directory"});
}
