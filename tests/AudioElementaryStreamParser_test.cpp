/*
 * Tests the audio elementary stream parsers by feeding them PES packets and comparing what reaches
 * in-memory FIFOs with expected bytes. The MPEG-1 tests pair two inputs, PES packets with a PTS
 * and GOP ranges, and expect the parser to join them into one FIFO unit per closed range,
 * whichever input comes first. A packet can be matched only after the next PES start or
 * FinishStream has finished it, so most sequences feed one packet more than they expect to see
 * written. The pass-through tests cover LPCM and AC-3, where payload goes straight to the audio
 * FIFO and an index FIFO gets one entry per PES start.
 */
#include "AudioElementaryStreamParser.h"

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ByteWriter.h"
#include "MemoryFifo.h"
#include "PMTParser.h"
#include "ParserFormatTranslator.h"
#include "ParserStatus.h"
#include "ParserUtils.h"
#include "support/Mp1Audio.h"
#include "support/StatusText.h"

using tsphost::MemoryFifo;
using tsptest::Ac3Payload;
using tsptest::AudioFeeder;
using tsptest::FirstMessage;
using tsptest::FirstMessageFile;
using tsptest::LpcmPayload;
using tsptest::Mp1L2Frame;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Duration of one Layer II frame in PTS ticks: 1152 samples at 48 kHz last 24 ms, and 24 ms of the
// 90 kHz clock are 2160 ticks.
constexpr std::uint64_t kFrame = 2160;
// A PTS has 33 bits, so the tick after kWrap - 1 is 0.
constexpr std::uint64_t kWrap = std::uint64_t{1} << 33;

// The defaults describe a committed GOP: its range stays queued while no audio has come, and its
// unit is handed over. A clear holdsVideo marks a dropped GOP, whose audio is consumed without
// being written.
ParserUtils::GOPPTSRange Range(std::uint64_t start, std::uint64_t end, bool wait = true,
                               bool holdsVideo = true) {
    ParserUtils::GOPPTSRange range;
    range.Init(start, end, wait);
    range.SetHoldsVideo(holdsVideo);
    return range;
}

// The seed is what lets a comparison tell one frame from another, so a test must not use the same
// seed for two frames it wants to distinguish. It is cut to 8 bits: 256 would give the same bytes
// as 0.
Bytes Frame(int seed) {
    return Mp1L2Frame().Seed(static_cast<std::uint8_t>(seed)).Bytes();
}

// A PES payload of two frames, as some muxers make.
Bytes TwoFrames(int k) {
    // Packet k takes seeds 2k and 2k + 1, so consecutive packets have consecutive seeds: packet 11
    // holds 22 and 23, packet 12 holds 24 and 25.
    Bytes bytes = Frame(2 * k);
    const Bytes second = Frame(2 * k + 1);
    bytes.insert(bytes.end(), second.begin(), second.end());
    return bytes;
}

Bytes Concat(const std::vector<Bytes>& parts) {
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Frames first to last, each made by make(k).
template <class Make>
Bytes Joined(int first, int last, Make make) {
    // Both ends are included, and a last below first gives no bytes.
    std::vector<Bytes> parts;
    for (int k = first; k <= last; ++k)
        parts.push_back(make(k));
    return Concat(parts);
}

Bytes Frames(int first, int last) {
    return Joined(first, last, Frame);
}

// Audio at one frame per PES packet from a PTS of 100000 on.
std::uint64_t T(int k) {
    // T(3) is 106480 and T(4) is 108640. Many ranges below end at T(n) + 1, one tick into frame n,
    // which makes frame n the one that closes the range.
    return 100000 + kFrame * static_cast<std::uint64_t>(k);
}

// An MPEG-1 audio parser on a memory FIFO, fed like the parse loop feeds it.
struct Mp1Audio {
    // Without a FIFO the parser gets null for the audio as well as for the index, which this kind
    // of audio does not use.
    explicit Mp1Audio(bool withFifo = true)
        : parser(CreateAudioElementaryStreamParser(kPMTParser::StreamTypeMPEG1Audio, &status, &translator,
                                                   withFifo ? &fifo : nullptr, nullptr)),
          feed(*parser, status, kPMTParser::AudioKindMPEG1) {}

    bool Pes(std::uint64_t pts, const Bytes& payload) { return feed.Pes(pts, payload); }
    // Frames first to last at T(k); the last stays in collection until the next PES start.
    void FeedFrames(int first, int last) {
        // A fatal gtest assertion returns only from the function it stands in, so a failure here
        // ends the loop but the calling test goes on.
        for (int k = first; k <= last; ++k)
            ASSERT_TRUE(Pes(T(k), Frame(k))) << k;
    }
    bool Add(const ParserUtils::GOPPTSRange& range) { return parser->AddGOPPTSRange(range); }

    // The order of these members matters. They are initialised as declared, and the parser is
    // created with the addresses of the three above it, while the feeder needs the parser.
    // Destruction runs the other way, so the parser goes before the status, translator and FIFO it
    // was given.
    ParserStatus status;
    ParserFormatTranslator translator;
    MemoryFifo fifo;
    std::unique_ptr<AudioElementaryStreamParser> parser;
    AudioFeeder feed;
};

// Checks the frame builder itself, since the other expectations rest on it. A Layer II frame has
// 144 * bitrate / sample rate bytes: 144 * 384000 / 48000 = 1152, 576 for 192 kbit/s plus one
// padding byte = 577, and 96 for 32 kbit/s. In the header, 0xE4 is bitrate index 14 (1110), 48 kHz
// (01), no padding and private 0.
TEST(Mp1L2FrameBuilderTest, HeaderAndLengthFollowTheLayerIIFrameLayout) {
    struct Case {
        const char* name;
        Mp1L2Frame frame;
        Bytes header;
        std::size_t length;
    };
    // Worked by hand: sync FFF, ID 1, layer 10, protection_bit, bitrate_index, 48 kHz = 01,
    // padding_bit, private 0; mode 00, mode_extension 00, copyright 0, original 1, emphasis 00.
    const Case cases[] = {
        {"384 kbit/s", Mp1L2Frame(), {0xFF, 0xFD, 0xE4, 0x04}, 1152},
        {"192 kbit/s padded with CRC",
         Mp1L2Frame().Bitrate(192).Padding().Protected(),
         {0xFF, 0xFC, 0xA6, 0x04},
         577},
        {"32 kbit/s after two stuffing bytes",
         Mp1L2Frame().Bitrate(32).LeadingStuffing(2),
         {0xFF, 0xFF, 0xFF, 0xFD, 0x14, 0x04},
         96 + 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes bytes = c.frame.Bytes();
        // Only the leading bytes are compared, stuffing included where the case has it; the length
        // below counts the stuffing too.
        EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(c.header.size())),
                  c.header);
        EXPECT_EQ(bytes.size(), c.length);
    }
}

// Frame 9 comes in a continuation packet with no PES start before it, so there is no PTS to place
// it by and it must not show up. Frame 1 lasts from 10000 to 12160, so the end at 11000 falls
// inside it and closes the unit. Frame 2 only finishes frame 1 and stays in collection.
TEST(Mp1L2AESParserTest, PayloadBeforeTheFirstPesStartIsDropped) {
    Mp1Audio a;
    ASSERT_TRUE(a.feed.Continue(Frame(9)));
    ASSERT_TRUE(a.Pes(10000, Frame(1)));
    ASSERT_TRUE(a.Pes(12160, Frame(2)));
    EXPECT_TRUE(a.Add(Range(10000, 11000)));
    EXPECT_EQ(a.fifo.Units(), std::vector<Bytes>{Frame(1)});
    EXPECT_EQ(a.parser->GetCompletedRangeCount(), 1u);
    EXPECT_EQ(a.status.GetErrorCount(), 0u);
    EXPECT_TRUE(a.fifo.Violations().empty());
}

// The cases together give the rule: a leading 0xFF is skipped unless the byte after it completes a
// sync, as FD or F0 does. Another 0xFF does not complete one, so FF FF F0 loses its first byte.
// Skipping stops at the first byte that is not 0xFF, and the last byte of the payload stays even
// if it is 0xFF.
TEST(Mp1L2AESParserTest, StuffingBeforeTheFirstSyncIsNotWritten) {
    // The frame is cut back to 1152 bytes after four stuffing bytes were put in front, so 1148
    // bytes are left to be written.
    Bytes stuffed = Mp1L2Frame().LeadingStuffing(4).Bytes();
    stuffed.resize(1152);
    Bytes unstuffed(stuffed.begin() + 4, stuffed.end());
    struct Case {
        const char* name;
        Bytes payload;
        Bytes written;
    };
    const Case cases[] = {
        {"four 0xFF before FF FD", stuffed, unstuffed},
        {"a frame without stuffing", Frame(3), Frame(3)},
        {"0xFF before FF F0 starts at FF F0", {0xFF, 0xFF, 0xF0, 1, 2}, {0xFF, 0xF0, 1, 2}},
        {"0xFF before a byte below F0 is stuffing", {0xFF, 0xEF, 1, 2}, {0xEF, 1, 2}},
        {"only stuffing keeps the last byte", {0xFF, 0xFF, 0xFF}, {0xFF}},
    };
    ASSERT_EQ(unstuffed.size(), 1148u);
    ASSERT_EQ(unstuffed[0], 0xFF);
    ASSERT_EQ(unstuffed[1], 0xFD);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Mp1Audio a;
        ASSERT_TRUE(a.Pes(10000, c.payload));
        ASSERT_TRUE(a.Pes(20000, Frame(4)));
        EXPECT_TRUE(a.Add(Range(10000, 11000)));
        EXPECT_EQ(a.fifo.Units(), std::vector<Bytes>{c.written});
    }
}

// A buffer is taken to last one frame, from pts to pts + 2160. It belongs to a range when that
// span touches it, both ends included, and it closes the range when pts < end <= pts + 2160. With
// the start at 200000, a buffer at 197840 ends exactly there and is written, while one at 197839
// ends at 199999 and is dropped.
TEST(Mp1L2AESParserTest, BufferAgainstTheRangeBoundaries) {
    const std::uint64_t s = 200000;
    const std::uint64_t e = 245045;
    // Written means the bytes sit in a unit that is still open; Closes means this buffer is the
    // last of a unit that is handed over. ClosesWithoutIt is a buffer past the end: it proves that
    // no more audio of the range will come, but is not part of it.
    enum Outcome { Dropped, Written, Closes, ClosesWithoutIt };
    struct Case {
        const char* name;
        std::uint64_t pts;
        Outcome outcome;
    };
    const Case cases[] = {
        {"its frame ends one tick before the start", s - kFrame - 1, Dropped},
        {"its frame ends at the start", s - kFrame, Written},
        {"it starts at the start", s, Written},
        {"it starts at the end", e, Written},
        {"the end falls inside its frame", e - 1, Closes},
        {"the end is its frame's end", e - kFrame, Closes},
        {"it starts one tick after the end", e + 1, ClosesWithoutIt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Mp1Audio a;
        ASSERT_TRUE(a.Pes(c.pts, Frame(1)));
        // This packet finishes the first one. It stays in collection itself, so its own PTS has no
        // effect on the outcome.
        ASSERT_TRUE(a.Pes(c.pts + 100000, Frame(2)));
        EXPECT_TRUE(a.Add(Range(s, e)));
        switch (c.outcome) {
        case Dropped:
        case Written:
            // A buffer that starts exactly at the end is written but does not close the range,
            // because the end must lie after the start of the buffer.
            EXPECT_TRUE(a.fifo.Units().empty());
            EXPECT_EQ(a.fifo.OpenUnitBytes(), c.outcome == Written ? Frame(1) : Bytes{});
            EXPECT_EQ(a.parser->GetCompletedRangeCount(), 0u);
            break;
        case Closes:
            EXPECT_EQ(a.fifo.Units(), std::vector<Bytes>{Frame(1)});
            EXPECT_TRUE(a.fifo.OpenUnitBytes().empty());
            EXPECT_EQ(a.parser->GetCompletedRangeCount(), 1u);
            break;
        case ClosesWithoutIt:
            // One unit without bytes, which is not the same as no unit: a GOP with committed video
            // gets its audio unit even when no audio fell into it.
            EXPECT_EQ(a.fifo.Units(), std::vector<Bytes>{Bytes{}});
            EXPECT_EQ(a.parser->GetCompletedRangeCount(), 1u);
            // It waits for the next GOP's range, and belongs to it.
            EXPECT_TRUE(a.Add(Range(e, e + 45045)));
            EXPECT_EQ(a.fifo.OpenUnitBytes(), Frame(1));
            break;
        }
        EXPECT_EQ(a.status.GetErrorCount(), 0u);
    }
}

// An end numerically below the start is not wrong in itself, since it also occurs across the PTS
// wrap. What differs is the distance modulo 2^33: from 40000 to 20000 it is 2^33 - 20000, almost
// the whole circle, whereas the wrap test further down has only 45045.
TEST(Mp1L2AESParserTest, RangeThatEndsBeforeItStartsOrIsNotSetIsRefusedAndNotQueued) {
    struct Case {
        const char* name;
        ParserUtils::GOPPTSRange range;
    };
    const Case cases[] = {
        {"end before start", Range(40000, 20000)},
        {"not set", ParserUtils::GOPPTSRange()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Mp1Audio a;
        ASSERT_TRUE(a.Pes(30000, Frame(1)));
        ASSERT_TRUE(a.Pes(80000, Frame(2)));
        EXPECT_FALSE(a.Add(c.range));
        EXPECT_TRUE(a.fifo.Units().empty());
        // This range closes at once on frame 1, which shows that the refused range was not left in
        // the queue ahead of it and consumed no audio. A refusal is reported by the return value
        // alone, without an error message.
        EXPECT_TRUE(a.Add(Range(30000, 31000)));
        EXPECT_EQ(a.fifo.Units(), std::vector<Bytes>{Frame(1)});
        EXPECT_EQ(a.status.GetErrorCount(), 0u);
    }
}

// With the flag set, the range stays queued and picks up frames 1 and 2 when they are finished.
// With it clear, the range is gone as soon as it finds no audio, leaves no unit behind, and the
// frames that come later are not written for it.
TEST(Mp1L2AESParserTest, RangeWithoutAudioWaitsOnlyWhenItsWaitFlagIsSet) {
    for (const bool wait : {true, false}) {
        SCOPED_TRACE(wait ? "wait flag set" : "wait flag clear");
        Mp1Audio a;
        EXPECT_TRUE(a.Add(Range(10000, 20000, wait)));
        ASSERT_TRUE(a.Pes(10000, Frame(1)));
        ASSERT_TRUE(a.Pes(12160, Frame(2)));
        ASSERT_TRUE(a.Pes(30000, Frame(3)));
        EXPECT_EQ(a.fifo.OpenUnitBytes(), wait ? Concat({Frame(1), Frame(2)}) : Bytes{});
        EXPECT_TRUE(a.fifo.Units().empty());
    }
}

// The range the video sends for the last GOP of a stream: the wait flag clear, the video committed.
TEST(Mp1L2AESParserTest, RangeWithTheWaitFlagClearClosesItsUnitWhenItsAudioRunsOut) {
    struct Case {
        const char* name;
        // What comes after the range arrived with frames 0 to 4 queued and frame 5 in collection.
        std::function<void(Mp1Audio&)> then;
    };
    const Case cases[] = {
        {"the end of the stream", [](Mp1Audio& a) { EXPECT_TRUE(a.parser->FinishStream()); }},
        {"the next PES start", [](Mp1Audio& a) { ASSERT_TRUE(a.Pes(T(6), Frame(6))); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Mp1Audio a;
        // The range added next ends at T(40), far beyond this audio, so no frame can close it by
        // holding its end; only running out of audio can.
        a.FeedFrames(0, 5);
        EXPECT_TRUE(a.Add(Range(T(0), T(40), false)));
        // The packet still being collected may belong to it: the unit stays open.
        EXPECT_TRUE(a.fifo.Units().empty());
        EXPECT_EQ(a.fifo.OpenUnitBytes(), Frames(0, 4));
        // Either step finishes frame 5, which is written as the last of the range. In the PES
        // start case, frame 6 also lies before T(40) but is only being collected by then, so the
        // unit closes without it.
        c.then(a);
        EXPECT_EQ(a.fifo.Units(), std::vector<Bytes>{Frames(0, 5)});
        EXPECT_TRUE(a.fifo.OpenUnitBytes().empty());
        EXPECT_EQ(a.parser->GetCompletedRangeCount(), 1u);
        EXPECT_EQ(a.fifo.Violations(), std::vector<std::string>{});
        EXPECT_EQ(a.status.GetErrorCount(), 0u) << FirstMessage(a.status);
    }
    {
        SCOPED_TRACE("nothing in collection");
        Mp1Audio a;
        a.FeedFrames(0, 5);
        // Frame 6 announces fewer bytes than it has: dropped, nothing is collected after it.
        ASSERT_TRUE(a.feed.Pes(T(6), Frame(6), 1000));
        // With no packet in collection, nothing further can belong to the range, so the unit
        // closes within this call instead of waiting for the next event.
        EXPECT_TRUE(a.Add(Range(T(0), T(40), false)));
        EXPECT_EQ(a.fifo.Units(), std::vector<Bytes>{Frames(0, 5)});
        EXPECT_EQ(a.parser->GetCompletedRangeCount(), 1u);
    }
}

// Finished packets pile up because no range takes them. The packets finished as 80th to 84th each
// push out the oldest buffer, which loses frames 0 to 4 and leaves 79 buffers, frames 5 to 83. One
// run of drops gives one message, not one per buffer.
TEST(Mp1L2AESParserTest, FullQueueWithoutRangesDropsTheOldestAudioAndGoesOn) {
    Mp1Audio a;
    // 85 PES packets, 84 of them finished: the 80th finished one finds no free buffer.
    a.FeedFrames(0, 84);
    EXPECT_EQ(a.status.GetErrorCount(), 1u);
    EXPECT_EQ(FirstMessage(a.status),
              "Mp1L2AESParser::FinishAudioPESBuffer - audio PES queue full, dropped the oldest buffer");
    EXPECT_EQ(FirstMessageFile(a.status), "src/AudioElementaryStreamParser.cpp");

    EXPECT_TRUE(a.Add(Range(T(0), T(83) + 1)));
    EXPECT_EQ(a.fifo.Units(), std::vector<Bytes>{Frames(5, 83)});

    // A second run of drops is reported again.
    a.FeedFrames(85, 163);
    // Frame 84 was still in collection, so feeding 85 to 163 finishes 84 to 162. Those are 79
    // packets, which just fit after the range emptied the queue. The start of frame 164 finishes
    // frame 163, the 80th, and begins a new run of drops.
    EXPECT_EQ(a.status.GetErrorCount(), 1u);
    a.FeedFrames(164, 164);
    EXPECT_EQ(a.status.GetErrorCount(), 2u);
}

// A PES packet is kept only if the bytes that came match the announced size, and a mismatch either
// way discards it without a message. Frame 2 lasts from 12160 to 14320 and holds the end at 13000,
// so it alone forms the unit.
TEST(Mp1L2AESParserTest, PacketCutShortIsDiscardedAndTheNextOneCollected) {
    struct Case {
        const char* name;
        std::uint16_t announced;
    };
    const Case cases[] = {
        {"less came than announced", 1152 + 100},
        {"more came than announced", 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Mp1Audio a;
        ASSERT_TRUE(a.feed.Pes(10000, Frame(1), c.announced));
        ASSERT_TRUE(a.Pes(12160, Frame(2)));
        ASSERT_TRUE(a.Pes(14320, Frame(3)));
        EXPECT_TRUE(a.Add(Range(10000, 13000)));
        EXPECT_EQ(a.fifo.Units(), std::vector<Bytes>{Frame(2)});
        EXPECT_EQ(a.status.GetErrorCount(), 0u);
    }
}

TEST(Mp1L2AESParserTest, PesPacketLargerThanTheCollectionBufferIsDroppedAndTheStreamGoesOn) {
    // Three frames at 384 kbit/s in one PES packet, as ffmpeg's muxer makes them: 3456 bytes.
    const Bytes big = Frames(1, 3);
    ASSERT_GT(big.size(), static_cast<std::size_t>(kAudioElementaryStreamParser::CollectionBufferSize));
    // Works out how full the collection buffer is when a packet no longer fits. The first
    // transport packet brings less payload because the PES header shares it; each later one brings
    // 184 bytes. The loop stops when another 184 would pass the capacity, and the message must
    // name the space left at that point.
    std::int32_t held = AudioFeeder::FirstPacketPayload(T(1));
    while (held + 184 <= kAudioElementaryStreamParser::CollectionBufferSize)
        held += 184;
    const std::string message =
        "AudioElementaryStreamParser::MoveInputBufferDataToPESBuffer - not enough bytes in output buffer (" +
        std::to_string(kAudioElementaryStreamParser::CollectionBufferSize - held) +
        ") to hold input bytes (184)";

    Mp1Audio a;
    ASSERT_TRUE(a.Pes(T(0), Frame(0)));
    // Every packet of it is taken, so the parse loop goes on with the video.
    EXPECT_TRUE(a.Pes(T(1), big));
    EXPECT_EQ(a.status.GetErrorCount(), 1u);
    EXPECT_EQ(FirstMessage(a.status), message);

    // The packet before it and the ones after it are collected as usual; none of it is written.
    ASSERT_TRUE(a.Pes(T(4), Frame(4)));
    ASSERT_TRUE(a.Pes(T(5), Frame(5)));
    // The range covers the dropped packet as well, so its frames 1 to 3 would show up in the unit
    // if any of its bytes had been queued.
    EXPECT_TRUE(a.Add(Range(T(0), T(4) + 1)));
    EXPECT_EQ(a.fifo.Units(), std::vector<Bytes>{Concat({Frame(0), Frame(4)})});

    // Each such packet is dropped with its own message.
    EXPECT_TRUE(a.Pes(T(6), Frames(6, 8)));
    ASSERT_TRUE(a.Pes(T(9), Frame(9)));
    EXPECT_EQ(a.status.GetErrorCount(), 2u);
    EXPECT_TRUE(a.fifo.Violations().empty());
}

// Two checks are told apart here. Bytes beyond the capacity are stopped while copying and
// reported, whatever size was announced. A packet that fits but falls short of its announced size
// is discarded at the next PES start without a message, which is why the last case expects no
// error and still loses the payload.
TEST(Mp1L2AESParserTest, CollectionBufferBoundHoldsWhateverTheAnnouncedSize) {
    const int capacity = kAudioElementaryStreamParser::CollectionBufferSize;
    struct Case {
        const char* name;
        int delivered;
        std::uint16_t announced;
        bool kept;
        std::uint32_t errors;
    };
    const Case cases[] = {
        {"exactly the buffer", capacity, static_cast<std::uint16_t>(capacity), true, 0},
        {"one byte more", capacity + 1, static_cast<std::uint16_t>(capacity + 1), false, 1},
        {"largest announced size, more than the buffer came", capacity + 500, 0xFFFF, false, 1},
        {"largest announced size, less than the buffer came", capacity - 500, 0xFFFF, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes payload = Frames(0, 2);
        // The cut may fall in the middle of a frame. That does not matter to these expectations,
        // which compare the payload as plain bytes.
        payload.resize(static_cast<std::size_t>(c.delivered));
        Mp1Audio a;
        EXPECT_TRUE(a.feed.Pes(T(0), payload, c.announced));
        ASSERT_TRUE(a.Pes(T(3), Frame(3)));
        ASSERT_TRUE(a.Pes(T(4), Frame(4)));
        EXPECT_TRUE(a.Add(Range(T(0), T(3) + 1)));
        // Frame 3 holds the end at T(3) + 1 and closes the unit in each case, so the only
        // difference is whether the payload stands in front of it.
        EXPECT_EQ(a.fifo.Units(), std::vector<Bytes>{c.kept ? Concat({payload, Frame(3)}) : Frame(3)});
        EXPECT_EQ(a.status.GetErrorCount(), c.errors);
    }
}

// The range is 45045 ticks long although its end is numerically far below its start, so the
// comparisons have to work modulo 2^33.
TEST(Mp1L2AESParserTest, RangeAcrossThePtsWrapTakesTheAudioOnBothSides) {
    const std::uint64_t s = kWrap - 3000;
    const std::uint64_t e = 42045;
    // The sum is signed, so that k = -1 subtracts, and it stays positive for the k used here, so
    // the remainder is a valid PTS. Packet 0 starts at kWrap - 5160 and ends exactly at the range
    // start, kWrap - 3000, which counts as inside; packet 3 is the first to start after the wrap,
    // at 1320.
    const auto pts = [](int k) {
        return static_cast<std::uint64_t>(static_cast<std::int64_t>(kWrap) - 5160 + 2160 * k) % kWrap;
    };
    Mp1Audio a;
    // k = -1 ends before the start, 0 to 20 lie inside, 21 (PTS 40200) holds the end, 22 is after.
    for (int k = -1; k <= 23; ++k)
        ASSERT_TRUE(a.Pes(pts(k), Frame(k + 1))) << k;
    ASSERT_EQ(pts(3), 1320u);
    ASSERT_EQ(pts(21), 40200u);
    EXPECT_TRUE(a.Add(Range(s, e)));
    EXPECT_EQ(a.fifo.Units(), std::vector<Bytes>{Joined(0, 21, [](int k) { return Frame(k + 1); })});
    EXPECT_EQ(a.parser->GetCompletedRangeCount(), 1u);
    EXPECT_TRUE(a.Add(Range(e, e + 45045)));
    // Packet 21 ends at 42360 and so reaches into this range too, but the range before has already
    // consumed it. A buffer goes to one range only.
    EXPECT_EQ(a.fifo.OpenUnitBytes(), Frame(23));
}

TEST(Mp1L2AESParserTest, RangeWhoseClosingBufferIsMissingIsClosedByTheNextBuffer) {
    // Two frames per PES packet at 100000 + 4320 k: no packet starts in the frame in which
    // 150000 or 190000 falls; 229600 < 230000 <= 231760 closes the third range as usual.
    const auto pts = [](int k) { return 100000 + 4320 * static_cast<std::uint64_t>(k); };
    Mp1Audio a;
    for (int k = 0; k <= 32; ++k)
        ASSERT_TRUE(a.Pes(pts(k), TwoFrames(k))) << k;
    // Packet 1 ends at 106480, before the start, and is dropped; packet 2 ends at 110800 and is
    // the first one in. Packet 11 is taken to end at 149680 and packet 12 starts at 151840, so no
    // buffer holds 150000. Packet 12 closes the first range from outside and then becomes the
    // first buffer of the second.
    EXPECT_TRUE(a.Add(Range(110000, 150000)));
    EXPECT_TRUE(a.Add(Range(150000, 190000)));
    EXPECT_TRUE(a.Add(Range(190000, 230000)));
    const std::vector<Bytes> expected = {Joined(2, 11, TwoFrames), Joined(12, 20, TwoFrames),
                                         Joined(21, 30, TwoFrames)};
    EXPECT_EQ(a.fifo.Units(), expected);
    EXPECT_EQ(a.parser->GetCompletedRangeCount(), 3u);
    EXPECT_TRUE(a.fifo.OpenUnitBytes().empty());
}

TEST(Mp1L2AESParserTest, AudioOfANewTimeBaseGoesToTheRangesAfterTheJump) {
    // Two captures joined: six frames from T(0) on, then six from a clock started again at 50000.
    const auto restarted = [](int j) { return 50000 + kFrame * static_cast<std::uint64_t>(j); };
    Mp1Audio a;
    a.FeedFrames(0, 5);
    for (int j = 0; j < 6; ++j)
        ASSERT_TRUE(a.Pes(restarted(j), Frame(6 + j))) << j;
    // The first range ends past the audio its time base got: the jump closes it.
    EXPECT_TRUE(a.Add(Range(T(0), T(8))));
    // The end, restarted(4) = 58640, is exactly where the fourth frame of the new clock ends. That
    // is Frame(9), so it closes the unit, and the two frames after it stay out.
    EXPECT_TRUE(a.Add(Range(restarted(0), restarted(4))));
    EXPECT_EQ(a.fifo.Units(), (std::vector<Bytes>{Frames(0, 5), Frames(6, 9)}));
    EXPECT_EQ(a.parser->GetCompletedRangeCount(), 2u);
}

// A buffer that ends just before a range is dropped as too early, but here the gap is about ten
// seconds, so the audio is kept and the range gives way. It gets neither a unit nor a count, and
// the next range finds frames 0 to 2 untouched, the last of them ending exactly at T(3).
TEST(Mp1L2AESParserTest, AudioFarBeforeARangeWithoutAudioWaitsForTheRangesOfItsTimeBase) {
    Mp1Audio a;
    a.FeedFrames(0, 5);
    // A range of the old time base, seconds after all the audio there is, then one of the audio's.
    EXPECT_TRUE(a.Add(Range(T(0) + 900000, T(0) + 945045)));
    EXPECT_TRUE(a.Add(Range(T(0), T(3))));
    EXPECT_EQ(a.fifo.Units(), std::vector<Bytes>{Frames(0, 2)});
    EXPECT_EQ(a.parser->GetCompletedRangeCount(), 1u);
}

// Unlike a range that was never set, this one is accepted. It makes no unit, does not raise the
// completed count and takes no audio from the range that follows, with either value of the wait
// flag.
TEST(Mp1L2AESParserTest, RangeFromZeroToZeroCoversNothing) {
    for (const bool wait : {true, false}) {
        SCOPED_TRACE(wait ? "wait flag set" : "wait flag clear");
        Mp1Audio a;
        a.FeedFrames(0, 5);
        EXPECT_TRUE(a.Add(Range(0, 0, wait)));
        EXPECT_TRUE(a.fifo.OpenUnitBytes().empty());
        EXPECT_TRUE(a.Add(Range(T(0), T(3) + 1)));
        EXPECT_EQ(a.fifo.Units(), std::vector<Bytes>{Frames(0, 3)});
        EXPECT_EQ(a.parser->GetCompletedRangeCount(), 1u);
    }
}

// The completed count follows the matching of buffers to ranges, not the writing, so it advances
// even though there is no place to write to.
TEST(Mp1L2AESParserTest, WithoutAnAudioFifoRangesStillClose) {
    Mp1Audio a(false);
    a.FeedFrames(0, 6);
    EXPECT_TRUE(a.Add(Range(T(0), T(3) + 1)));
    EXPECT_EQ(a.parser->GetCompletedRangeCount(), 1u);
    EXPECT_TRUE(a.Add(Range(T(4), T(5) + 1)));
    EXPECT_EQ(a.parser->GetCompletedRangeCount(), 2u);
    EXPECT_EQ(a.status.GetErrorCount(), 0u);
}

TEST(Mp1L2AESParserTest, RangeOfADroppedGopWritesNoAudio) {
    // The dropped GOP's range ends in frame 3; the next one starts after frame 3 ends.
    const ParserUtils::GOPPTSRange dropped = Range(T(0), T(3) + 1, false, false);
    // The extra tick at the start matters: frame 3 ends exactly at T(4), and a buffer ending at
    // the start of a range belongs to it. From T(4) + 1 on, frame 4 is the first that reaches in.
    const ParserUtils::GOPPTSRange committed = Range(T(4) + 1, T(7) + 1);
    for (const bool rangesFirst : {false, true}) {
        SCOPED_TRACE(rangesFirst ? "ranges before the audio" : "audio before the ranges");
        Mp1Audio a;
        if (rangesFirst) {
            EXPECT_TRUE(a.Add(dropped));
            EXPECT_TRUE(a.Add(committed));
        }
        a.FeedFrames(0, 9);
        if (!rangesFirst) {
            EXPECT_TRUE(a.Add(dropped));
            EXPECT_TRUE(a.Add(committed));
        }
        // The audio of the dropped GOP vanishes without even an empty unit, and only the committed
        // range is counted.
        EXPECT_EQ(a.fifo.Units(), std::vector<Bytes>{Frames(4, 7)});
        EXPECT_EQ(a.parser->GetCompletedRangeCount(), 1u);
    }
}

// The queue of ranges is bounded. When one more arrives than it holds, the oldest is closed
// although its wait flag is set, and because it holds video it leaves an empty unit and is
// counted.
TEST(Mp1L2AESParserTest, RangeBeyondTheQueueBoundClosesTheOldest) {
    Mp1Audio a;
    for (std::uint64_t i = 0; i < kAudioElementaryStreamParser::MaxQueuedRanges; ++i)
        ASSERT_TRUE(a.Add(Range(100000 + 10000 * i, 110000 + 10000 * i)));
    EXPECT_TRUE(a.fifo.Units().empty());
    EXPECT_TRUE(a.Add(Range(2000000, 2010000)));
    EXPECT_EQ(a.fifo.Units(), std::vector<Bytes>{Bytes{}});
    EXPECT_EQ(a.parser->GetCompletedRangeCount(), 1u);
    // The second range, 110000 to 120000, is now the first: T(4) to T(9) are its audio.
    a.FeedFrames(0, 10);
    const std::vector<Bytes> expected = {Bytes{}, Frames(4, 9)};
    EXPECT_EQ(a.fifo.Units(), expected);
}

// A PTS of 0 stands for a packet without one. It is placed one frame after its predecessor, at
// 10000 + 2160 = 12160, so it lasts until 14320 and holds the end at 13000.
TEST(Mp1L2AESParserTest, PesPacketWithoutPtsFollowsThePreviousOneByAFrame) {
    Mp1Audio a;
    ASSERT_TRUE(a.Pes(10000, Frame(1)));
    ASSERT_TRUE(a.Pes(0, Frame(2)));
    ASSERT_TRUE(a.Pes(50000, Frame(3)));
    EXPECT_TRUE(a.Add(Range(10000, 13000)));
    EXPECT_EQ(a.fifo.Units(), std::vector<Bytes>{Concat({Frame(1), Frame(2)})});
}

// When the FIFO refuses a request, both the range and the buffer stay queued, so nothing is lost.
// The next PES start runs the matching again, and the same frame then closes the same range.
TEST(Mp1L2AESParserTest, RefusedAudioFifoFailsTheRangeAndTheAudioWaits) {
    Mp1Audio a;
    ASSERT_TRUE(a.Pes(10000, Frame(1)));
    ASSERT_TRUE(a.Pes(20000, Frame(2)));
    a.fifo.FailNextRequest();
    EXPECT_FALSE(a.Add(Range(10000, 11000)));
    EXPECT_EQ(FirstMessage(a.status),
              "AudioPESBuffer::MoveDataIfInRange - failed to write 1152 bytes to audio fifoPtr");
    EXPECT_EQ(a.status.GetErrorCount(), 1u);
    EXPECT_TRUE(a.fifo.Violations().empty());
    // The next PES start matches again.
    ASSERT_TRUE(a.Pes(30000, Frame(3)));
    EXPECT_EQ(a.fifo.Units(), std::vector<Bytes>{Frame(1)});
}

// The format is set when the first PES packet is finished, not when the parser is created or when
// data first arrives. The pass-through parsers differ: they set theirs on creation.
TEST(Mp1L2AESParserTest, FinishedPesPacketSelectsTheAudioFormat) {
    Mp1Audio a;
    EXPECT_EQ(a.translator.GetAudioFormat(), 0);
    ASSERT_TRUE(a.Pes(10000, Frame(1)));
    EXPECT_EQ(a.translator.GetAudioFormat(), 0);
    ASSERT_TRUE(a.Pes(12160, Frame(2)));
    EXPECT_EQ(a.translator.GetAudioFormat(), 1);
}

TEST(Mp1L2AESParserTest, FinishStreamWritesTheLastPesPacketIntoItsRange) {
    Mp1Audio a;
    a.FeedFrames(0, 5);
    EXPECT_TRUE(a.Add(Range(T(0), T(5) + 1)));
    EXPECT_TRUE(a.fifo.Units().empty());
    // No further PES start will come to finish frame 5, so this call has to do it and then match
    // it against the waiting range.
    EXPECT_TRUE(a.parser->FinishStream());
    EXPECT_EQ(a.fifo.Units(), std::vector<Bytes>{Frames(0, 5)});
    EXPECT_EQ(a.parser->GetCompletedRangeCount(), 1u);

    // A second call does nothing: what comes after stays where it is.
    a.FeedFrames(6, 7);
    EXPECT_TRUE(a.Add(Range(T(6), T(7) + 1)));
    EXPECT_TRUE(a.parser->FinishStream());
    EXPECT_EQ(a.fifo.Units().size(), 1u);
    // Frame 7 lies in the range as well, but the second call did not finish it, so it is still in
    // collection and the unit stays open.
    EXPECT_EQ(a.fifo.OpenUnitBytes(), Frame(6));
    EXPECT_EQ(a.status.GetErrorCount(), 0u);
    EXPECT_TRUE(a.fifo.Violations().empty());
}

TEST(Mp1L2AESParserTest, FinishStreamClosesAWaitingRangeAndTheRangeBehindIt) {
    // Two frames per PES packet: 151840 is past the first range and inside the second.
    const auto pts = [](int k) { return 100000 + 4320 * static_cast<std::uint64_t>(k); };
    Mp1Audio a;
    EXPECT_TRUE(a.Add(Range(100000, 150000)));
    EXPECT_TRUE(a.Add(Range(150000, 156000)));
    for (int k = 0; k <= 12; ++k)
        ASSERT_TRUE(a.Pes(pts(k), TwoFrames(k))) << k;
    EXPECT_TRUE(a.fifo.Units().empty());
    EXPECT_EQ(a.fifo.OpenUnitBytes(), Joined(0, 11, TwoFrames));
    // Finishing packet 12 settles both ranges. It starts at 151840, past the first end, and so
    // closes that unit without being in it. It then goes into the second range, whose end at
    // 156000 lies beyond the packet's own end at 154000, so only the end of the stream closes that
    // one.
    EXPECT_TRUE(a.parser->FinishStream());
    const std::vector<Bytes> expected = {Joined(0, 11, TwoFrames), TwoFrames(12)};
    EXPECT_EQ(a.fifo.Units(), expected);
    EXPECT_EQ(a.parser->GetCompletedRangeCount(), 2u);
    EXPECT_TRUE(a.fifo.OpenUnitBytes().empty());
}

// Frames 10 and 11 are queued and frame 12 is in collection when the stream ends. No queued range
// wants them, so they are discarded, and a range added later that would cover them finds nothing.
TEST(Mp1L2AESParserTest, FinishStreamDropsTheAudioAfterTheLastRange) {
    Mp1Audio a;
    a.FeedFrames(0, 12);
    EXPECT_TRUE(a.Add(Range(T(0), T(9) + 1)));
    EXPECT_TRUE(a.parser->FinishStream());
    EXPECT_TRUE(a.Add(Range(T(9) + 1, T(13))));
    EXPECT_EQ(a.fifo.Units(), std::vector<Bytes>{Frames(0, 9)});
    EXPECT_TRUE(a.fifo.OpenUnitBytes().empty());
}

// Frame 5 announces 100 bytes more than came, so it is discarded although it holds the end of the
// range. The unit is still handed over with frames 0 to 4, because no more audio can follow.
TEST(Mp1L2AESParserTest, FinishStreamDropsAnIncompleteLastPesPacket) {
    Mp1Audio a;
    a.FeedFrames(0, 4);
    ASSERT_TRUE(a.feed.Pes(T(5), Frame(5), 1152 + 100));
    EXPECT_TRUE(a.Add(Range(T(0), T(5) + 1)));
    EXPECT_TRUE(a.parser->FinishStream());
    EXPECT_EQ(a.fifo.Units(), std::vector<Bytes>{Frames(0, 4)});
}

// Here the end of the stream discards the range without a trace, while a range pushed out of a
// full queue or passed by later audio does leave an empty unit.
TEST(Mp1L2AESParserTest, FinishStreamMakesNoUnitForARangeWithoutAudio) {
    Mp1Audio a;
    EXPECT_TRUE(a.Add(Range(T(0), T(5))));
    EXPECT_TRUE(a.parser->FinishStream());
    EXPECT_TRUE(a.fifo.Units().empty());
    EXPECT_EQ(a.parser->GetCompletedRangeCount(), 0u);
}

// Bytes of one index entry as the host reads them.
Bytes IndexEntry(std::uint64_t pts, std::uint32_t value, std::int32_t offset) {
    // An entry is 16 bytes: PTS, value and offset, each little-endian. Converting the signed
    // offset to unsigned keeps its two's complement bits, so -4 is written as FC FF FF FF.
    return tsptest::ByteWriter().LE64(pts).LE32(value).LE32(static_cast<std::uint32_t>(offset)).Take();
}

// A pass-through parser on an audio and an index FIFO.
struct SimpleAudio {
    // The packet size is 188 for plain transport packets or 192 when each has a four-byte prefix.
    // It affects the offsets in the index, not the payload.
    SimpleAudio(std::uint32_t streamType, std::int32_t kind, int packetSize = 188)
        : parser(CreateAudioElementaryStreamParser(streamType, &status, &translator, &audio, &index)),
          feed(*parser, status, kind, packetSize) {}

    // As in Mp1Audio, the parser must come after the objects whose addresses it is created with,
    // and the feeder after the parser.
    ParserStatus status;
    ParserFormatTranslator translator;
    MemoryFifo audio;
    MemoryFifo index;
    std::unique_ptr<AudioElementaryStreamParser> parser;
    AudioFeeder feed;
};

Bytes WithoutLpcmHeader(const Bytes& payload) {
    // The payload must be at least as long as the header, otherwise the first iterator would lie
    // beyond the second.
    return Bytes(payload.begin() + kAudioElementaryStreamParser::LPCMHeaderSize, payload.end());
}

// For LPCM the value of an entry is the four header bytes read as a little-endian number, so A0 01
// 02 03 becomes 0x030201A0. The entry is complete at the PES start itself, so both are already
// handed over here, with no later packet needed.
TEST(SimpleAESParserTest, LpcmHeaderGoesIntoTheIndexAndTheSamplesIntoTheAudioFifo) {
    const Bytes pes1 = LpcmPayload({0xA0, 0x01, 0x02, 0x03}, 600, 1);
    const Bytes pes2 = LpcmPayload({0xA0, 0x11, 0x12, 0x13}, 300, 2);
    for (const int packetSize : {188, 192}) {
        SCOPED_TRACE(packetSize);
        SimpleAudio s(kPMTParser::StreamTypeAudio80, kPMTParser::AudioKind80, packetSize);
        ASSERT_TRUE(s.feed.Pes(9000, pes1));
        ASSERT_EQ(s.feed.LastPesStartPacket(), 0);
        ASSERT_TRUE(s.feed.Pes(12000, pes2));
        const int second = s.feed.LastPesStartPacket();
        // The first PES packet has to span several transport packets; otherwise the offset and the
        // unit count below would hardly be tested.
        ASSERT_GT(second, 1);

        // Offsets count whole packets from the host buffer's start, prefix included.
        const std::vector<Bytes> entries = {IndexEntry(9000, 0x030201A0, 0),
                                            IndexEntry(12000, 0x131211A0, second * packetSize)};
        EXPECT_EQ(s.index.Units(), entries);
        // One unit per transport packet.
        EXPECT_EQ(s.audio.Units().size(), static_cast<std::size_t>(second + 2));
        EXPECT_EQ(Concat(s.audio.Units()), Concat({WithoutLpcmHeader(pes1), WithoutLpcmHeader(pes2)}));
        EXPECT_TRUE(s.audio.Violations().empty());
        EXPECT_TRUE(s.index.Violations().empty());
        EXPECT_EQ(s.status.GetErrorCount(), 0u);
    }
}

// An AC-3 entry cannot be handed over at its own PES start, because its value is the number of
// payload bytes and that is known only when the next one begins. Until then it stays open in the
// index FIFO while the count grows.
TEST(SimpleAESParserTest, Ac3EntryCountsItsPayloadAndGetsItsOffsetAtTheNextPesStart) {
    const Bytes pes1 = Ac3Payload(500, 1);
    const Bytes pes2 = Ac3Payload(700, 2);
    const Bytes pes3 = Ac3Payload(100, 3);
    for (const int packetSize : {188, 192}) {
        SCOPED_TRACE(packetSize);
        SimpleAudio s(kPMTParser::StreamTypeAudio81, kPMTParser::AudioKind81, packetSize);
        ASSERT_TRUE(s.feed.Pes(9000, pes1));
        ASSERT_TRUE(s.feed.Pes(12000, pes2));
        const int second = s.feed.LastPesStartPacket();
        ASSERT_TRUE(s.feed.Pes(15000, pes3));
        const int third = s.feed.LastPesStartPacket();

        const std::vector<Bytes> entries = {IndexEntry(9000, 500, 0),
                                            IndexEntry(12000, 700, second * packetSize)};
        EXPECT_EQ(s.index.Units(), entries);
        // The open entry already has its PTS and byte count, but its offset is still 0.
        EXPECT_EQ(s.index.OpenUnitBytes(), IndexEntry(15000, 100, 0));
        EXPECT_EQ(Concat(s.audio.Units()), Concat({pes1, pes2, pes3}));

        // The end of the stream gives the last entry its offset and hands it over.
        EXPECT_TRUE(s.parser->FinishStream());
        ASSERT_EQ(s.index.Units().size(), 3u);
        EXPECT_EQ(s.index.Units()[2], IndexEntry(15000, 100, third * packetSize));
        EXPECT_FALSE(s.index.IsUnitOpen());
        // The last entry is already closed, so another call must not hand it over again or start a
        // new one.
        EXPECT_TRUE(s.parser->FinishStream());
        EXPECT_EQ(s.index.Units().size(), 3u);
        EXPECT_TRUE(s.audio.Violations().empty());
        EXPECT_TRUE(s.index.Violations().empty());
    }
}

// The MPEG-1 parser drops such payload; this one passes it on, as it needs no PTS to place it. The
// 300 early bytes are not counted, so the first entry says 500 and not 800.
TEST(SimpleAESParserTest, Ac3PayloadBeforeTheFirstPesStartIsPassedOnWithoutAnEntry) {
    SimpleAudio s(kPMTParser::StreamTypeAudio81, kPMTParser::AudioKind81);
    const Bytes early = Ac3Payload(300, 7);
    ASSERT_TRUE(s.feed.Continue(early));
    ASSERT_TRUE(s.feed.Pes(9000, Ac3Payload(500, 1)));
    // The next call's first packet starts the next PES packet: the entry keeps offset 0.
    s.feed.NewCall();
    ASSERT_TRUE(s.feed.Pes(12000, Ac3Payload(200, 2)));
    EXPECT_EQ(s.index.Units(), std::vector<Bytes>{IndexEntry(9000, 500, 0)});
    EXPECT_EQ(Concat(s.audio.Units()), Concat({early, Ac3Payload(500, 1), Ac3Payload(200, 2)}));
    EXPECT_TRUE(s.index.Violations().empty());
    EXPECT_EQ(s.status.GetErrorCount(), 0u);
}

// The two kinds differ in what makes an entry. AC-3 needs at least one payload byte, whereas LPCM
// needs its whole header, and the header alone is enough. An incomplete header makes the call
// return false, but no error message is recorded.
TEST(SimpleAESParserTest, ShortPayloads) {
    struct Case {
        const char* name;
        std::uint32_t streamType;
        std::int32_t kind;
        Bytes payload;
        bool result;
        std::vector<Bytes> entries;
    };
    const Case cases[] = {
        {"AC-3 start without payload bytes",
         kPMTParser::StreamTypeAudio81,
         kPMTParser::AudioKind81,
         {},
         true,
         {}},
        {"LPCM start with only its header",
         kPMTParser::StreamTypeAudio80,
         kPMTParser::AudioKind80,
         {1, 2, 3, 4},
         true,
         {IndexEntry(9000, 0x04030201, 0)}},
        {"LPCM start shorter than its header",
         kPMTParser::StreamTypeAudio80,
         kPMTParser::AudioKind80,
         {1, 2, 3},
         false,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimpleAudio s(c.streamType, c.kind);
        EXPECT_EQ(s.feed.Pes(9000, c.payload), c.result);
        EXPECT_TRUE(s.audio.Units().empty());
        EXPECT_TRUE(s.audio.OpenUnitBytes().empty());
        EXPECT_EQ(s.index.Units(), c.entries);
        EXPECT_EQ(s.status.GetErrorCount(), 0u);
        EXPECT_TRUE(s.audio.Violations().empty());
        EXPECT_TRUE(s.index.Violations().empty());
    }
}

// The failure is confined to its own PES start: the next one gets an entry with its own header
// bytes, 05 06 07 08 read as 0x08070605, and its own offset.
TEST(SimpleAESParserTest, RefusedIndexFifoFailsThatPesStartOnly) {
    SimpleAudio s(kPMTParser::StreamTypeAudio80, kPMTParser::AudioKind80);
    s.index.FailNextRequest();
    EXPECT_FALSE(s.feed.Pes(9000, LpcmPayload({1, 2, 3, 4}, 100, 1)));
    EXPECT_TRUE(s.feed.Pes(12000, LpcmPayload({5, 6, 7, 8}, 100, 2)));
    EXPECT_EQ(s.index.Units(),
              std::vector<Bytes>{IndexEntry(12000, 0x08070605, s.feed.LastPesStartPacket() * 188)});
    EXPECT_TRUE(s.index.Violations().empty());
    EXPECT_TRUE(s.audio.Violations().empty());
}

TEST(SimpleAESParserTest, RefusedIndexFifoCostsAnAc3StreamThatPesStartOnly) {
    SimpleAudio s(kPMTParser::StreamTypeAudio81, kPMTParser::AudioKind81);
    s.index.FailNextRequest();
    // Its payload reaches the audio FIFO before the index entry is asked for.
    EXPECT_FALSE(s.feed.Pes(9000, Ac3Payload(100, 1)));
    // The rest of that PES packet has no entry to count into; the next PES packets get theirs.
    const Bytes rest = Ac3Payload(300, 4);
    EXPECT_TRUE(s.feed.Continue(rest));
    const Bytes pes2 = Ac3Payload(700, 2);
    EXPECT_TRUE(s.feed.Pes(12000, pes2));
    const int second = s.feed.LastPesStartPacket();
    EXPECT_TRUE(s.feed.Pes(15000, Ac3Payload(100, 3)));
    // The count is 700 and not 1000: the 300 bytes that followed the refused start are not carried
    // over into the next entry. The entry for 15000 is still open and so is not among the units.
    EXPECT_EQ(s.index.Units(), std::vector<Bytes>{IndexEntry(12000, 700, second * 188)});
    EXPECT_EQ(Concat(s.audio.Units()), Concat({Ac3Payload(100, 1), rest, pes2, Ac3Payload(100, 3)}));
    EXPECT_TRUE(s.index.Violations().empty());
    EXPECT_TRUE(s.audio.Violations().empty());
}

// For these three types the format is already set on creation, before any data comes. A type that
// is neither AC-3 nor LPCM leaves the format at 0 and has its payload passed on whole, without
// index entries.
TEST(AudioElementaryStreamParserTest, StreamTypeChoosesTheParserAndTheAudioFormat) {
    struct Case {
        const char* name;
        std::uint32_t streamType;
        std::int32_t kind;
        std::int32_t format;
        std::size_t entries;
    };
    const Case cases[] = {
        {"AC-3", kPMTParser::StreamTypeAudio81, kPMTParser::AudioKind81, 3, 1},
        {"LPCM", kPMTParser::StreamTypeAudio80, kPMTParser::AudioKind80, 2, 1},
        {"another type", 0x0F, kPMTParser::AudioKindNone, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimpleAudio s(c.streamType, c.kind);
        EXPECT_EQ(s.translator.GetAudioFormat(), c.format);
        // All three parsers get the same bytes. The AC-3 one merely counts them and does not check
        // that they are AC-3.
        const Bytes payload = LpcmPayload({1, 2, 3, 4}, 100, 1);
        ASSERT_TRUE(s.feed.Pes(9000, payload));
        EXPECT_TRUE(s.parser->FinishStream());
        EXPECT_EQ(s.index.Units().size(), c.entries);
        // Pass-through audio is not cut by GOP, so a range is accepted and has no effect on the
        // completed count.
        EXPECT_TRUE(s.parser->AddGOPPTSRange(Range(9000, 12000)));
        EXPECT_EQ(s.parser->GetCompletedRangeCount(), 0u);
        if (c.entries == 0) {
            EXPECT_EQ(Concat(s.audio.Units()), payload);
        }
    }

    // MPEG-1 audio never uses the index FIFO.
    ParserStatus status;
    ParserFormatTranslator translator;
    MemoryFifo audio;
    MemoryFifo index;
    std::unique_ptr<AudioElementaryStreamParser> parser(CreateAudioElementaryStreamParser(
        kPMTParser::StreamTypeMPEG1Audio, &status, &translator, &audio, &index));
    AudioFeeder feed(*parser, status, kPMTParser::AudioKindMPEG1);
    ASSERT_TRUE(feed.Pes(10000, Frame(1)));
    ASSERT_TRUE(feed.Pes(12160, Frame(2)));
    EXPECT_TRUE(parser->AddGOPPTSRange(Range(10000, 11000)));
    EXPECT_EQ(audio.Units().size(), 1u);
    EXPECT_TRUE(index.Calls().empty());
    EXPECT_EQ(translator.GetAudioFormat(), 1);
}

TEST(AudioIndexEntryTest, WritesLittleEndianByteByByte) {
    AudioIndexEntry entry;
    // The values are picked to show truncation and sign errors: the PTS needs its 33rd bit, the
    // value has its top bit set and the offset is negative.
    entry.m_ullPTS = 0x1'2345'6789;
    entry.m_ulValue = 0xA1B2C3D4;
    entry.m_lPacketOffset = -4;
    std::array<std::uint8_t, kAudioIndexEntry::Size> bytes{};
    entry.WriteTo(bytes.data());
    EXPECT_EQ(Bytes(bytes.begin(), bytes.end()), IndexEntry(0x1'2345'6789, 0xA1B2C3D4, -4));
    const AudioIndexEntry back = AudioIndexEntry::ReadFrom(bytes.data());
    EXPECT_EQ(back.m_ullPTS, entry.m_ullPTS);
    EXPECT_EQ(back.m_ulValue, entry.m_ulValue);
    EXPECT_EQ(back.m_lPacketOffset, entry.m_lPacketOffset);
}

} // namespace
