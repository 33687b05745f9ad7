/*
 * Builds small synthetic video and audio streams, runs them through hdvmux::Mux, and reads the
 * transport stream back with a separate reader to check tables, time stamps, timecodes, injected
 * faults and error messages. The usual path is a stream builder, MuxOrFail, Demux, then ReadPes or
 * ReadVaux on the bytes gathered per PID. Fault tests mux the same input with and without the
 * fault and compare bytes, so they need the mux to be deterministic. Much of the index arithmetic
 * rests on the six pictures of kOpenGop: i / 6 is the GOP and i % 6 the picture within it.
 */
#include "HdvMux.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ByteWriter.h"
// The module's program map parser reads the shuttling state the writer puts in each map.
#include "PMTParser.h"
#include "ParserFormatTranslator.h"
#include "ParserInputBuffer.h"
#include "ParserStatus.h"
#include "TsPeek.h"
#include "support/Attach.h"
#include "support/AvcStream.h"
#include "support/Command.h"
#include "support/Mpeg2Es.h"

namespace {

using hdvmux::Timecode;
using tsptest::ByteWriter;

// One picture of a test GOP. The place in a list of these is the stream (decoding) order, while
// temporalReference is the display order inside the GOP; the expected PTS and timecodes below are
// worked out from the second, the expected DTS from the first.
struct Picture {
    std::uint16_t temporalReference;
    tsptest::PictureType type;
    std::size_t sliceBytes;
};

// An open GOP in stream order, as an encoder with two B pictures writes it after the first GOP.
const std::vector<Picture> kOpenGop = {{2, tsptest::PictureType::I, 700}, {0, tsptest::PictureType::B, 90},
                                       {1, tsptest::PictureType::B, 90},  {5, tsptest::PictureType::P, 300},
                                       {3, tsptest::PictureType::B, 90},  {4, tsptest::PictureType::B, 90}};

// Whole GOPs of 1440x1080 MPEG-2 (frame_rate_code 4 unless given), each after a sequence header and
// a GOP header at 01:02:03:04; the first GOP closed.
std::vector<std::uint8_t> Mpeg2Es(int gops, std::uint8_t frameRateCode = 4, bool framePictures = true,
                                  const std::vector<Picture>& gop = kOpenGop) {
    tsptest::Mpeg2Es es;
    // The structure is set once and holds for every picture that follows. Passing false gives
    // single top-field pictures, which the mux refuses; the refusal test depends on that.
    es.Format(1440, 1080, frameRateCode)
        .Structure(framePictures ? tsptest::kMpeg2Es::FramePicture : tsptest::kMpeg2Es::TopField);
    for (int g = 0; g < gops; ++g) {
        es.Seq().Gop(tsptest::GopHeader(1, 2, 3, 4).Closed(g == 0));
        for (const Picture& p : gop)
            es.PictureBytes(p.sliceBytes).Picture(p.temporalReference, p.type);
    }
    return es.Data();
}

// One MPEG-1 Layer II frame at 384 kbit/s and 48 kHz: 1152 bytes.
std::vector<std::uint8_t> Mp2Frames(int count) {
    // Four header bytes and 1148 filler bytes make the 144 * 384000 / 48000 = 1152 bytes of a
    // frame. A Layer II frame also holds 1152 samples, so the byte count and the sample count are
    // equal here by coincidence; the audio test uses both.
    ByteWriter w;
    for (int i = 0; i < count; ++i)
        w.Bytes({0xFF, 0xFD, 0xE4, 0x04}).Fill(0x11, 1148);
    return w.Take();
}

// The packets of one PID as the host's reader sees them.
struct PidStream {
    std::vector<std::vector<std::uint8_t>> pes; // one per payload_unit_start_indicator
    std::vector<std::size_t> starts;            // the packet each of them starts in
    // Filled for the pack PID only, from the private data of its adaptation fields, so it can hold
    // entries while pes stays empty.
    std::vector<tsphost::Timecode> packTimecodes;
    // Counts every packet of the PID, including those without a payload.
    int packets = 0;
};

// Reads a written stream back with the host's own reader, which shares nothing with the writer.
struct Demux {
    // An entry appears with the first packet of its PID. Reading with [] also creates an empty
    // one, so a test that asks whether a PID is absent has to use count().
    std::map<std::uint16_t, PidStream> pids;
    tsphost::ProgramTables tables;
    // One value per packet, in stream order; stays empty unless the stream is read with the
    // prefixed packet size.
    std::vector<std::uint32_t> prefixes;
    std::size_t badPackets = 0;

    // Feeds the whole stream in one call and copies the tables only afterwards, so tables shows
    // the state at the end of the stream. A test that needs what an earlier program map said has
    // to read that map by itself, as ProgramMaps does.
    explicit Demux(const std::vector<std::uint8_t>& stream, std::size_t packetSize = 188) {
        tsphost::TsPeek peek(static_cast<std::uint32_t>(packetSize));
        peek.OnPacket([&](const tsphost::PacketEvent& e) {
            const tsphost::Packet& p = e.packet;
            PidStream& s = pids[p.pid];
            ++s.packets;
            if (packetSize == tsphost::kTs::PrefixedPacketSize)
                prefixes.push_back(e.prefix);
            if (p.pid == hdvmux::kPid::Pack && p.privateData != nullptr)
                if (const auto tc = tsphost::ReadPackDataTimecode(p.privateData, p.privateDataSize))
                    s.packTimecodes.push_back(*tc);
            // The PAT and the program map carry sections, not PES packets, so their payload must
            // stay out of pes. The program map PID is asked for on each packet because it is
            // learned from the stream itself.
            if (p.payload == nullptr || p.pid == tsphost::kTs::PatPid || p.pid == peek.Tables().pmtPid)
                return;
            if (p.payload_unit_start_indicator) {
                s.pes.emplace_back();
                // Turns the byte offset into a packet index, so 940 in a stream of 188-byte
                // packets gives 5. With prefixes the division yields the same index whether the
                // offset points at the prefix or at the sync byte behind it.
                s.starts.push_back(static_cast<std::size_t>(e.inputOffset) / packetSize);
            }
            // Payload that arrives before the first unit start of its PID belongs to no PES and is
            // left out.
            if (!s.pes.empty())
                s.pes.back().insert(s.pes.back().end(), p.payload, p.payload + p.payloadSize);
        });
        peek.Feed(stream.data(), stream.size());
        tables = peek.Tables();
        badPackets = peek.BadPackets();
    }
};

struct Header {
    tsphost::PesHeader pes;
    std::vector<std::uint8_t> payload; // after the header, to the end of the packets
};

// Splits one gathered PES into its parsed header and the bytes behind it. When the header can't be
// read the test is marked failed but goes on with an empty Header, so callers check the payload
// size with ASSERT before they index into it. EXPECT is used because a fatal gtest assertion can't
// stand in a function that returns a value.
Header ReadPes(const std::vector<std::uint8_t>& bytes) {
    Header h;
    const auto pes = tsphost::ReadPesHeader(bytes.data(), bytes.size());
    EXPECT_TRUE(pes);
    if (!pes)
        return h;
    h.pes = *pes;
    h.payload.assign(bytes.begin() + static_cast<long>(pes->headerSize), bytes.end());
    return h;
}

// Reads the PES of one picture's frame pack. The payload must be exactly one pack long, so stray
// bytes behind it fail too; if the pack can't be read a default one is returned and the caller's
// own comparisons continue.
tsphost::VideoFramePack ReadVaux(const std::vector<std::uint8_t>& pes) {
    const Header h = ReadPes(pes);
    EXPECT_EQ(h.payload.size(), tsphost::kTs::VideoFramePackSize);
    const auto pack = tsphost::ReadVideoFramePack(h.payload.data(), h.payload.size());
    EXPECT_TRUE(pack);
    return pack.value_or(tsphost::VideoFramePack());
}

// Muxes input that is expected to succeed and prints the mux's error if it does not. A null audio
// pointer means video alone. A failure does not stop the caller, which is why tests assert sizes
// before they use the result.
hdvmux::MuxResult MuxOrFail(const std::vector<std::uint8_t>& video, const std::vector<std::uint8_t>* audio,
                            const hdvmux::Options& options) {
    hdvmux::MuxResult r;
    std::string error;
    EXPECT_TRUE(hdvmux::Mux(video, audio, options, &r, &error)) << error;
    return r;
}

Timecode Tc(int h, int m, int s, int f, bool drop = false) {
    return Timecode{h, m, s, f, drop};
}

TEST(HdvMuxTest, ProgramTablesNameEveryHdvStream) {
    // The audio is needed here: without it the program has no audio elementary stream to list.
    const std::vector<std::uint8_t> audio = Mp2Frames(10);
    const hdvmux::MuxResult r = MuxOrFail(Mpeg2Es(2), &audio, hdvmux::Options());
    Demux d(r.stream);
    EXPECT_EQ(d.badPackets, 0u);
    ASSERT_TRUE(d.tables.found);
    EXPECT_EQ(d.tables.pmtPid, hdvmux::kPid::ProgramMap);
    const struct {
        const char* name;
        std::uint8_t streamType;
        std::uint16_t pid;
    } cases[] = {
        {"video", tsphost::kTs::StreamTypeMpeg2Video, hdvmux::kPid::Video},
        {"audio", tsphost::kTs::StreamTypeMpeg1Audio, hdvmux::kPid::Audio},
        {"VAUX", tsphost::kTs::StreamTypeVaux, hdvmux::kPid::VAUX},
        {"AAUX", tsphost::kTs::StreamTypeAaux, hdvmux::kPid::AAUX},
        {"pack", tsphost::kTs::StreamTypePackData, hdvmux::kPid::Pack},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(d.tables.PidOfType(c.streamType), c.pid);
    }
    // The loop proves that each expected stream is listed; the count proves that nothing else is.
    EXPECT_EQ(d.tables.streams.size(), 5u);
}

TEST(HdvMuxTest, VideoPesCarriesEachPictureWithItsOrderTimeStamps) {
    const std::vector<std::uint8_t> es = Mpeg2Es(3);
    hdvmux::Options options;
    // A start other than the default 90000, which other tests expect, shows that the option is
    // really used as the base of both time stamps.
    options.firstDts = 1000;
    const hdvmux::MuxResult r = MuxOrFail(es, nullptr, options);
    Demux d(r.stream);
    const PidStream& video = d.pids[hdvmux::kPid::Video];
    ASSERT_EQ(video.pes.size(), 3 * kOpenGop.size());

    std::vector<std::uint8_t> joined;
    for (std::size_t i = 0; i < video.pes.size(); ++i) {
        SCOPED_TRACE(i);
        const Header h = ReadPes(video.pes[i]);
        const std::size_t gop = i / kOpenGop.size();
        const std::uint16_t tr = kOpenGop[i % kOpenGop.size()].temporalReference;
        // Decoded one frame apart in stream order, shown one frame after the first decode, in display order.
        const std::uint64_t dts = 1000 + 3003 * i;
        const std::uint64_t pts = 1000 + 3003 * (gop * kOpenGop.size() + tr + 1);
        EXPECT_EQ(h.pes.pts, pts);
        EXPECT_EQ(h.pes.dts, dts);
        EXPECT_FALSE(h.pes.DSM_trick_mode_flag);
        // The picture starts its PES: the header's start code comes first.
        ASSERT_GE(h.payload.size(), 4u);
        const std::uint8_t code = h.payload[3];
        // The first picture of a GOP takes the sequence and GOP headers into its PES, so its first
        // start code is 0xB3; the others open directly with a picture start code, 0x00.
        EXPECT_EQ(code, i % kOpenGop.size() == 0 ? 0xB3 : 0x00);
        joined.insert(joined.end(), h.payload.begin(), h.payload.end());
    }
    // Joined in order, the payloads must give the input again byte for byte, so nothing is lost,
    // repeated, moved or added between pictures.
    EXPECT_EQ(joined, es);
}

TEST(HdvMuxTest, FramePacksCarryEachPictureDtsAndTheTimecodeTheReaderFilesItUnder) {
    hdvmux::Options options;
    options.startTimecode = Tc(10, 0, 59, 27, true);
    const std::vector<std::uint8_t> es = Mpeg2Es(2);
    const hdvmux::MuxResult r = MuxOrFail(es, nullptr, options);
    Demux d(r.stream);
    const PidStream& vaux = d.pids[hdvmux::kPid::VAUX];
    ASSERT_EQ(vaux.pes.size(), r.pictures.size());
    // Works in frames counted from midnight, so the expected timecodes come from plain addition
    // and FromFrameNumber puts the dropped numbers back in.
    const long first = hdvmux::FrameNumber(*options.startTimecode, 30);
    for (std::size_t i = 0; i < vaux.pes.size(); ++i) {
        SCOPED_TRACE(i);
        const tsphost::VideoFramePack pack = ReadVaux(vaux.pes[i]);
        const std::size_t gop = i / kOpenGop.size();
        const int tr = kOpenGop[i % kOpenGop.size()].temporalReference;
        EXPECT_EQ(pack.dts, 90000 + 3003 * i);
        EXPECT_EQ(pack.horizontalSize, 1440);
        EXPECT_EQ(pack.verticalSize, 1080);
        EXPECT_EQ(pack.frameRateCode, 4);
        EXPECT_EQ(pack.numberOfVideoFrames, 1);
        ASSERT_TRUE(pack.timecode);
        // Filed two pictures back in display order, never before the GOP's first.
        const long frame = first + static_cast<long>(gop * kOpenGop.size()) + std::max(tr - 2, 0);
        // For the first GOP, temporal references 2, 0 and 1 all give max(tr - 2, 0) = 0 and so
        // 10:00:59;27, while 5, the P picture, gives 3 and so 10:01:00;02. The shift applies to
        // the frame packs only; the pack PID in the next test carries tr unshifted.
        EXPECT_EQ(hdvmux::FormatTimecode(*pack.timecode),
                  hdvmux::FormatTimecode(hdvmux::FromFrameNumber(frame, 30, true)));
    }
    // 10:00:59;27 plus 3 frames crosses a dropped minute: 10:01:00;00 and ;01 do not exist.
    EXPECT_EQ(hdvmux::FormatTimecode(r.gopTimecodes[1]), "10:01:00;05");
}

TEST(HdvMuxTest, PackPidCarriesEveryPictureTimecodeAndTheRecordingBreak) {
    hdvmux::Options options;
    options.startTimecode = Tc(1, 0, 0, 0);
    // The break takes effect at GOP 2, the last of the three. From there the timecode counts on
    // from 05:30:00:10 instead of from the start timecode.
    options.breaks.push_back(hdvmux::RecordingBreak{2, Tc(5, 30, 0, 10)});
    const hdvmux::MuxResult r = MuxOrFail(Mpeg2Es(3, 3), nullptr, options);
    Demux d(r.stream);
    const PidStream& pack = d.pids[hdvmux::kPid::Pack];
    ASSERT_EQ(pack.packTimecodes.size(), r.pictures.size());
    // The timecodes travel in the private data of the adaptation field, so no PES packet may start
    // on this PID.
    EXPECT_TRUE(pack.pes.empty());
    for (std::size_t i = 0; i < r.pictures.size(); ++i) {
        SCOPED_TRACE(i);
        const std::size_t gop = i / kOpenGop.size();
        const int tr = kOpenGop[i % kOpenGop.size()].temporalReference;
        // Here 90000 is a frame count, 3600 seconds at 25 frames for 01:00:00:00, and not a 90 kHz
        // time. GOP 1 with temporal reference 5 gives 90011, which is 01:00:00:11; in GOP 2 the
        // same picture gives 05:30:00:15.
        const Timecode expected =
            gop < 2 ? hdvmux::FromFrameNumber(90000 + static_cast<long>(gop * 6) + tr, 25, false)
                    : Tc(5, 30, 0, 10 + tr);
        EXPECT_EQ(hdvmux::FormatTimecode(pack.packTimecodes[i]), hdvmux::FormatTimecode(expected));
    }
    EXPECT_EQ(hdvmux::FormatTimecode(r.gopTimecodes[2]), "05:30:00:10");
}

TEST(HdvMuxTest, TimecodesAt50And60FramesCountFramePairs) {
    // The GOP header's 01:02:03:04 counts at the full rate; a start timecode counts pairs.
    const struct {
        const char* name;
        std::uint8_t frameRateCode;
        std::optional<Timecode> start;
        long firstFrame; // at the full rate
        int base;
        bool dropFrame;
    } cases[] = {
        {"59.94 from the GOP header", 7, std::nullopt, hdvmux::FrameNumber(Tc(1, 2, 3, 4), 60), 30, false},
        {"59.94 from a drop-frame start", 7, Tc(0, 59, 59, 27, true),
         2 * hdvmux::FrameNumber(Tc(0, 59, 59, 27, true), 30), 30, true},
        {"50 from a start", 6, Tc(23, 59, 59, 20), 2 * hdvmux::FrameNumber(Tc(23, 59, 59, 20), 25), 25,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hdvmux::Options options;
        options.startTimecode = c.start;
        const hdvmux::MuxResult r = MuxOrFail(Mpeg2Es(2, c.frameRateCode), nullptr, options);
        Demux d(r.stream);
        const PidStream& pack = d.pids[hdvmux::kPid::Pack];
        const PidStream& vaux = d.pids[hdvmux::kPid::VAUX];
        ASSERT_EQ(pack.packTimecodes.size(), r.pictures.size());
        ASSERT_EQ(vaux.pes.size(), r.pictures.size());
        for (std::size_t i = 0; i < r.pictures.size(); ++i) {
            SCOPED_TRACE(i);
            // The division and multiplication do not cancel out: they round i down to the first
            // picture of its GOP, so 8 becomes 6.
            const long gop = c.firstFrame + static_cast<long>(i / kOpenGop.size() * kOpenGop.size());
            const int tr = kOpenGop[i % kOpenGop.size()].temporalReference;
            // Halves a full-rate frame number before it is turned into text. Frames 223386 and
            // 223387 both give pair 111693, which is 01:02:03:03.
            const auto pair = [&](long frame) {
                return hdvmux::FormatTimecode(hdvmux::FromFrameNumber(frame / 2, c.base, c.dropFrame));
            };
            EXPECT_EQ(hdvmux::FormatTimecode(pack.packTimecodes[i]), pair(gop + tr));
            EXPECT_EQ(hdvmux::FormatTimecode(ReadVaux(vaux.pes[i]).timecode.value_or(Timecode())),
                      pair(gop + std::max(tr - 2, 0)));
        }
        EXPECT_EQ(
            hdvmux::FormatTimecode(r.gopTimecodes[1]),
            hdvmux::FormatTimecode(hdvmux::FromFrameNumber((c.firstFrame + 6) / 2, c.base, c.dropFrame)));
    }
}

TEST(HdvMuxTest, TrickPlayMarksPesHeadersFramePacksAndTheProgramMap) {
    hdvmux::Options options;
    // One GOP of trick play starting at GOP 1, so there is ordinary play on both sides and both
    // changes of state occur.
    options.trickPlay.push_back(hdvmux::TrickPlay{1, 1});
    // With no periodic repeats, the program maps in the stream are the first one and those the
    // trick play itself calls for; the exact count below relies on this.
    options.tablesEvery = 0;
    const hdvmux::MuxResult r = MuxOrFail(Mpeg2Es(3), nullptr, options);
    Demux d(r.stream);
    const PidStream& video = d.pids[hdvmux::kPid::Video];
    const PidStream& vaux = d.pids[hdvmux::kPid::VAUX];
    ASSERT_EQ(video.pes.size(), 18u);
    for (std::size_t i = 0; i < video.pes.size(); ++i) {
        SCOPED_TRACE(i);
        const bool trick = i / 6 == 1;
        EXPECT_EQ(ReadPes(video.pes[i]).pes.DSM_trick_mode_flag, trick);
        // A picture in trick play still has its frame pack, but the pack carries no timecode.
        EXPECT_EQ(ReadVaux(vaux.pes[i]).timecode.has_value(), !trick);
    }
    // The first map, the one that starts the stretch and the one that ends it.
    EXPECT_EQ(d.pids[hdvmux::kPid::ProgramMap].packets, 3);

    // The shuttling byte the PMT parser reads in a 1080-line format, for each map in turn.
    const std::vector<bool> expected = {false, true, false};
    std::size_t seen = 0;
    for (std::size_t at = 0; at < r.stream.size(); at += 188) {
        const std::uint16_t pid = tsphost::PidOf(&r.stream[at]);
        if (pid != hdvmux::kPid::ProgramMap)
            continue;
        // Status, translator and parser are made anew for each map, so the shuttling state read is
        // that map's own and can't be left over from the one before.
        ParserStatus status;
        status.SetShuttlingMode(1);
        ParserFormatTranslator translator;
        ASSERT_TRUE(translator.MatchVideoFormat(1440, 1080, 30, true));
        // The parser is given the payload without the 4-byte transport header.
        const std::vector<std::uint8_t> packet(r.stream.begin() + static_cast<long>(at + 4),
                                               r.stream.begin() + static_cast<long>(at + 188));
        ParserInputBuffer input;
        ASSERT_TRUE(tsptest::Attach(input, packet, &status));
        PMTParser pmt;
        ASSERT_TRUE(pmt.ParseProgramMapTable(true, pid, pid, input, &status, &translator));
        // Stops before an index past the end of expected if there are too many maps; the
        // comparison after the loop catches too few.
        ASSERT_LT(seen, expected.size());
        EXPECT_EQ(status.GetShuttling(), expected[seen]) << "map " << seen;
        ++seen;
    }
    EXPECT_EQ(seen, expected.size());
}

TEST(HdvMuxTest, AudioPesHoldsOneFrameWithItsSizeAndAFramePackFollows) {
    const std::vector<std::uint8_t> audio = Mp2Frames(12);
    const hdvmux::MuxResult r = MuxOrFail(Mpeg2Es(2), &audio, hdvmux::Options());
    Demux d(r.stream);
    const PidStream& a = d.pids[hdvmux::kPid::Audio];
    const PidStream& aaux = d.pids[hdvmux::kPid::AAUX];
    ASSERT_EQ(a.pes.size(), 12u);
    ASSERT_EQ(aaux.pes.size(), 12u);
    std::vector<std::uint8_t> joined;
    for (std::size_t i = 0; i < a.pes.size(); ++i) {
        SCOPED_TRACE(i);
        const Header h = ReadPes(a.pes[i]);
        ASSERT_EQ(h.pes.PayloadSize(), 1152u);
        // 1152 samples at 48 kHz from the first picture shown.
        EXPECT_EQ(h.pes.pts, 90000 + 3003 + 2160 * i);
        // ReadPes keeps everything up to the end of the packets, so only the 1152 bytes the header
        // accounts for are taken.
        joined.insert(joined.end(), h.payload.begin(), h.payload.begin() + 1152);

        const Header packHeader = ReadPes(aaux.pes[i]);
        // The frame pack shares the PTS of the audio frame with the same index, which is what ties
        // the two PIDs together.
        EXPECT_EQ(packHeader.pes.pts, h.pes.pts);
        EXPECT_EQ(packHeader.pes.PayloadSize(), tsphost::kTs::AudioFramePackSize);
    }
    EXPECT_EQ(joined, audio);
}

TEST(HdvMuxTest, PrefixedPacketsAreThePlainOnesWithRisingArrivalTimes) {
    const std::vector<std::uint8_t> audio = Mp2Frames(8);
    const std::vector<std::uint8_t> es = Mpeg2Es(2);
    hdvmux::Options options;
    const hdvmux::MuxResult plain = MuxOrFail(es, &audio, options);
    options.packetSize = 192;
    const hdvmux::MuxResult prefixed = MuxOrFail(es, &audio, options);
    // Both sizes must lay out the same packets; the only growth is 4 bytes in front of each.
    ASSERT_EQ(prefixed.stream.size(), plain.stream.size() / 188 * 192);
    ByteWriter stripped;
    for (std::size_t at = 0; at < prefixed.stream.size(); at += 192)
        stripped.Bytes(&prefixed.stream[at + 4], 188);
    // With the 4 prefix bytes removed, the two streams must be identical, so the packet size may
    // not influence the order or the contents of packets.
    EXPECT_EQ(stripped.Data(), plain.stream);

    Demux d(prefixed.stream, 192);
    EXPECT_EQ(d.badPackets, 0u);
    for (std::size_t i = 1; i < d.prefixes.size(); ++i) {
        // The upper two bits of the 32-bit prefix are not part of the arrival time. With them
        // zero, the whole word can be compared as a 30-bit time, and the strict rise below also
        // rules out two packets with the same arrival time.
        EXPECT_EQ(d.prefixes[i] >> 30, 0u);
        ASSERT_GT(d.prefixes[i], d.prefixes[i - 1]) << "packet " << i;
    }
}

TEST(HdvMuxTest, FaultsChangeExactlyThePacketsNamed) {
    const hdvmux::MuxResult clean = MuxOrFail(Mpeg2Es(2), nullptr, hdvmux::Options());
    const std::size_t n = clean.stream.size() / 188;
    const auto packet = [](const std::vector<std::uint8_t>& s, std::size_t i) {
        return std::vector<std::uint8_t>(s.begin() + static_cast<long>(i * 188),
                                         s.begin() + static_cast<long>((i + 1) * 188));
    };
    // Each case gives the fault and the number of packets that must result. For the flip, the
    // fourth value is XORed into byte 0 of packet 5: 0x47 ^ 0x47 = 0x00.
    const struct {
        const char* name;
        hdvmux::Fault fault;
        std::size_t packets;
    } cases[] = {
        {"flip", {hdvmux::FaultKind::FlipByte, 5, 0, 0x47, 0}, n},
        {"drop", {hdvmux::FaultKind::DropPacket, 5, 0, 0, 0}, n - 1},
        {"double", {hdvmux::FaultKind::DoublePacket, 5, 0, 0, 0}, n + 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hdvmux::Options options;
        options.faults = {c.fault};
        const hdvmux::MuxResult r = MuxOrFail(Mpeg2Es(2), nullptr, options);
        ASSERT_EQ(r.stream.size(), c.packets * 188);
        // Packet 4 lies just before the fault and must not change; the last packet must be the
        // clean stream's last one, wherever a drop or a double has moved it.
        EXPECT_EQ(packet(r.stream, 4), packet(clean.stream, 4));
        EXPECT_EQ(packet(r.stream, c.packets - 1), packet(clean.stream, n - 1));
        if (c.fault.kind == hdvmux::FaultKind::FlipByte) {
            EXPECT_EQ(r.stream[5 * 188], 0x00); // the sync byte is gone
        }
        if (c.fault.kind == hdvmux::FaultKind::DropPacket) {
            // With packet 5 gone, the old packet 6 takes its place.
            EXPECT_EQ(packet(r.stream, 5), packet(clean.stream, 6));
        }
        if (c.fault.kind == hdvmux::FaultKind::DoublePacket) {
            // The copy follows the original directly, so index 6 holds packet 5 a second time.
            EXPECT_EQ(packet(r.stream, 6), packet(clean.stream, 5));
        }
    }

    hdvmux::Options cut;
    // The cut is counted in bytes, not packets: 100 bytes off the end leave 88 bytes of the last
    // packet.
    cut.faults = {{hdvmux::FaultKind::CutEnd, 0, 0, 0, 100}};
    const hdvmux::MuxResult r = MuxOrFail(Mpeg2Es(2), nullptr, cut);
    EXPECT_EQ(r.stream, std::vector<std::uint8_t>(clean.stream.begin(), clean.stream.end() - 100));

    hdvmux::Options beyond;
    // Packets count from 0, so n is the first number outside the stream.
    beyond.faults = {{hdvmux::FaultKind::DropPacket, n, 0, 0, 0}};
    hdvmux::MuxResult unused;
    std::string error;
    EXPECT_FALSE(hdvmux::Mux(Mpeg2Es(2), nullptr, beyond, &unused, &error));
    EXPECT_EQ(error, "fault: no packet " + std::to_string(n));
}

TEST(HdvMuxTest, TimecodesCountFramesOverTheDay) {
    // In drop-frame counting, ;00 and ;01 are skipped at each minute not divisible by ten. Ten
    // minutes at 30 are therefore 18000 - 9 * 2 = 17982 frames and an hour 108000 - 108 = 107892.
    // At 60 four numbers are skipped, so 00:01:00;04 directly follows frame 3599 and ;03 does not
    // exist.
    const struct {
        const char* text;
        int base;
        long frame; // -1: no such timecode
    } cases[] = {
        {"00:00:01:00", 25, 25},    {"00:01:00;02", 30, 1800},    {"00:01:00;00", 30, -1},
        {"00:10:00;00", 30, 17982}, {"01:00:00;00", 30, 107892},  {"00:01:00;04", 60, 3600},
        {"00:01:00;03", 60, -1},    {"23:59:59:24", 25, 2159999}, {"00:00:00:25", 25, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Timecode tc;
        // Parsing succeeds even for 00:00:00:25 and 00:01:00;00: the parser isn't told the frame
        // rate, so whether a frame number exists is decided later by FrameNumber.
        ASSERT_TRUE(hdvmux::ParseTimecode(c.text, &tc));
        EXPECT_EQ(hdvmux::FrameNumber(tc, c.base), c.frame);
        if (c.frame >= 0) {
            // Numbers that exist must survive the way back to the same text, including the
            // semicolon that marks drop frame.
            EXPECT_EQ(hdvmux::FormatTimecode(hdvmux::FromFrameNumber(c.frame, c.base, tc.dropFrame)), c.text);
        }
    }
    // The day wraps: one frame after the last of the day is midnight.
    EXPECT_EQ(hdvmux::FormatTimecode(hdvmux::FromFrameNumber(2160000, 25, false)), "00:00:00:00");
    EXPECT_EQ(hdvmux::FormatTimecode(hdvmux::FromFrameNumber(24 * 107892, 30, true)), "00:00:00;00");
    // These are wrong at any frame rate: a trailing character, hour 24, minute 60, wrong
    // separators, and an empty string.
    for (const char* bad : {"1:00:00:00x", "24:00:00:00", "00:60:00:00", "00-00-00-00", ""}) {
        Timecode tc;
        EXPECT_FALSE(hdvmux::ParseTimecode(bad, &tc)) << bad;
    }
}

TEST(HdvMuxTest, RefusesStreamsItCannotLayOut) {
    ByteWriter garbage;
    // A sequence header start code is present, but ten zero bytes come before it.
    garbage.Fill(0x00, 10).BE32(0x000001B3).Fill(0x55, 20);
    const std::vector<std::uint8_t> audio = Mp2Frames(2);
    std::vector<std::uint8_t> trailing = audio;
    // Three extra bytes are fewer than the four of a frame header, so the scanner can't read
    // another frame there.
    trailing.resize(trailing.size() + 3, 0xFF);
    hdvmux::Options dropAt25;
    dropAt25.startTimecode = Tc(1, 0, 0, 0, true);
    hdvmux::Options lateBreak;
    // With two GOPs the last index is 1, so a break at GOP 2 has no picture to apply to.
    lateBreak.breaks.push_back(hdvmux::RecordingBreak{2, Tc(1, 0, 0, 0)});
    hdvmux::Options longTrick;
    // Two GOPs from GOP 1 would cover 1 and 2, one more than the stream has. The start itself is
    // valid, so it is the end of the stretch that must be refused.
    longTrick.trickPlay.push_back(hdvmux::TrickPlay{1, 2});
    // Each message is compared in full, so changing the wording in the mux means changing it here.
    // The third video has two pictures, which allows temporal references 0 and 1 only; the 7 is
    // out of range.
    const struct {
        const char* name;
        std::vector<std::uint8_t> video;
        const std::vector<std::uint8_t>* audio;
        hdvmux::Options options;
        const char* error;
    } cases[] = {
        {"no sequence header first",
         garbage.Data(),
         nullptr,
         {},
         "video: the stream does not begin with a sequence header"},
        {"field pictures", Mpeg2Es(1, 4, false), nullptr, {}, "video: field pictures are not supported"},
        {"temporal reference past the GOP",
         Mpeg2Es(1, 4, true, {{0, tsptest::PictureType::I, 10}, {7, tsptest::PictureType::P, 10}}),
         nullptr,
         {},
         "video: temporal reference 7 outside its GOP of 2 pictures"},
        {"audio cut inside a header", Mpeg2Es(1), &trailing, {}, "audio: bytes after the last whole frame"},
        {"drop frame at 25", Mpeg2Es(1, 3), nullptr, dropAt25,
         "drop frame needs 29.97 or 59.94 frames per second"},
        {"break past the end", Mpeg2Es(2), nullptr, lateBreak, "recording break at GOP 2 cannot be applied"},
        {"trick play past the end", Mpeg2Es(2), nullptr, longTrick, "trick play stretch past the last GOP"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hdvmux::MuxResult r;
        std::string error;
        EXPECT_FALSE(hdvmux::Mux(c.video, c.audio, c.options, &r, &error));
        EXPECT_EQ(error, c.error);
    }
}

// GOPs of an IDR picture and P pictures, each access unit behind its delimiter, SPS and PPS at an IDR.
std::vector<std::uint8_t> H264Es(int gops, int pictures, std::uint32_t laterSliceType = 5) {
    // One SPS serves the whole stream, and each slice is written against it. laterSliceType is the
    // slice_type of every picture after the IDR picture: 5 is P, and 6 makes the B slices that the
    // refusal test needs.
    const tsptest::AvcSps sps;
    std::vector<std::uint8_t> es;
    for (int g = 0; g < gops; ++g) {
        for (int i = 0; i < pictures; ++i) {
            tsptest::AvcSlice slice;
            slice.idr = i == 0;
            slice.slice_type = i == 0 ? 7 : laterSliceType;
            slice.frame_num = static_cast<std::uint32_t>(i);
            // Each picture in a GOP gets a different size (100, 150, 200 bytes and so on), so
            // access units that were swapped or cut in the wrong place would show up.
            slice.payloadSize = 100 + 50 * static_cast<std::size_t>(i);
            // The delimiter must come first, ahead of the parameter sets, because it is what marks
            // the start of the access unit.
            tsptest::Append(es, tsptest::AvcAud());
            if (i == 0)
                tsptest::Append(es, tsptest::Concat({sps.Nal(), tsptest::AvcPps()}));
            tsptest::Append(es, slice.Nal(sps));
        }
    }
    return es;
}

TEST(HdvMuxTest, H264AccessUnitsGoOnePerPesWithoutFramePacks) {
    const std::vector<std::uint8_t> es = H264Es(2, 4);
    hdvmux::Options options;
    // The rate for H.264 is set by this option. Code 3 is 25 frames a second, so a frame lasts
    // 90000 / 25 = 3600 ticks.
    options.h264FrameRateCode = 3;
    const hdvmux::MuxResult r = MuxOrFail(es, nullptr, options);
    Demux d(r.stream);
    // Uses count() because [] would create the entry and hide whether any packet had been seen.
    EXPECT_EQ(d.pids.count(hdvmux::kPid::VAUX), 0u);
    const PidStream& video = d.pids[hdvmux::kPid::Video];
    ASSERT_EQ(video.pes.size(), 8u);
    std::vector<std::uint8_t> joined;
    for (std::size_t i = 0; i < video.pes.size(); ++i) {
        SCOPED_TRACE(i);
        const Header h = ReadPes(video.pes[i]);
        // Nothing is reordered: shown one frame after it is decoded, at 25 frames a second.
        EXPECT_EQ(h.pes.pts, 90000 + 3600 * (i + 1));
        EXPECT_EQ(h.pes.dts, 90000 + 3600 * i);
        // Each unit begins with its delimiter (nal_unit_type 9).
        ASSERT_GE(h.payload.size(), 5u);
        // Byte 4 is the NAL header behind a four-byte start code; the mask keeps the low five
        // bits, the nal_unit_type.
        EXPECT_EQ(h.payload[4] & 0x1F, 9);
        joined.insert(joined.end(), h.payload.begin(), h.payload.end());
    }
    EXPECT_EQ(joined, es);
    ASSERT_EQ(r.pictures.size(), 8u);
    // Each IDR picture opens a new GOP, so with four pictures to a GOP pictures 0 to 3 belong to
    // GOP 0 and 4 to 7 to GOP 1.
    for (std::size_t i = 0; i < r.pictures.size(); ++i)
        EXPECT_EQ(r.pictures[i].gop, i / 4) << i;

    EXPECT_EQ(d.tables.PidOfType(tsphost::kTs::StreamTypeAvcVideo), hdvmux::kPid::Video);
}

TEST(HdvMuxTest, H264StreamsItCannotTimeAreRefused) {
    std::vector<std::uint8_t> noDelimiters;
    const tsptest::AvcSps sps;
    tsptest::AvcSlice idr;
    idr.idr = true;
    // A decodable order of SPS, PPS and IDR slice, in which only the delimiter is absent.
    tsptest::Append(noDelimiters, tsptest::Concat({sps.Nal(), tsptest::AvcPps(), idr.Nal(sps)}));
    const struct {
        const char* name;
        std::vector<std::uint8_t> es;
        const char* error;
    } cases[] = {
        {"B slices", H264Es(1, 3, 6), "video: H.264 B slices are not supported"},
        {"no delimiters", noDelimiters, "video: H.264 without access unit delimiters is not supported"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hdvmux::MuxResult r;
        std::string error;
        EXPECT_FALSE(hdvmux::Mux(c.es, nullptr, hdvmux::Options(), &r, &error));
        EXPECT_EQ(error, c.error);
    }
}

TEST(HdvMuxTest, AudioScannerKnowsFrameSizes) {
    // The sizes follow from the headers. MP2 at 192 kbit/s and 44.1 kHz gives 144 * 192000 / 44100
    // = 626 whole bytes, and the padding bit adds one. In the second AC-3 header 0x55 selects 44.1
    // kHz and an odd size code, which means 418 words instead of 417, so 836 bytes.
    const struct {
        const char* name;
        std::vector<std::uint8_t> header;
        hdvmux::AudioKind kind;
        std::size_t size;
        std::uint32_t rate;
    } cases[] = {
        {"MP2 384k 48k", {0xFF, 0xFD, 0xE4, 0x04, 0x00}, hdvmux::AudioKind::Mpeg1, 1152, 48000},
        {"MP2 192k 44.1k padded", {0xFF, 0xFD, 0xA2, 0x04, 0x00}, hdvmux::AudioKind::Mpeg1, 627, 44100},
        {"AC-3 448k 48k", {0x0B, 0x77, 0x00, 0x00, 0x1E}, hdvmux::AudioKind::Ac3, 1792, 48000},
        {"AC-3 192k 44.1k odd", {0x0B, 0x77, 0x00, 0x00, 0x55}, hdvmux::AudioKind::Ac3, 836, 44100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> es = c.header;
        // Fills the header up to a whole frame with zeros; the scanner has to take the size from
        // the header, since the contents give no hint.
        es.resize(c.size, 0);
        es.insert(es.end(), es.begin(), es.end());
        hdvmux::AudioStream as;
        std::string error;
        ASSERT_TRUE(hdvmux::ScanAudio(es, &as, &error)) << error;
        EXPECT_EQ(as.kind, c.kind);
        EXPECT_EQ(as.sampleRate, c.rate);
        ASSERT_EQ(as.frames.size(), 2u);
        // Frames lie back to back, so the second starts at exactly one frame size. A size that was
        // wrong by even one byte would miss its sync word.
        EXPECT_EQ(as.frames[1].offset, c.size);
        EXPECT_EQ(as.frames[1].size, c.size);
    }
}

TEST(HdvMuxTest, IntraOnlyTrickPlayKeepsEachGopsIPictureAlone) {
    const std::vector<std::uint8_t> es = Mpeg2Es(3);
    hdvmux::Options options;
    options.trickPlay.push_back(hdvmux::TrickPlay{1, 1, true});
    const hdvmux::MuxResult r = MuxOrFail(es, nullptr, options);
    ASSERT_EQ(r.pictures.size(), 2 * kOpenGop.size() + 1);
    const hdvmux::PictureRecord& trick = r.pictures[kOpenGop.size()];
    EXPECT_EQ(trick.gop, 1u);
    EXPECT_TRUE(trick.trickPlay);
    EXPECT_EQ(trick.codingType, hdvmux::kCodingType::I);
    // In the encoder's GOP this picture had reference 2, behind two B pictures. With those gone it
    // is the only picture, so it must be number 0 for the references to run without a gap.
    EXPECT_EQ(trick.temporalReference, 0);
    EXPECT_EQ(r.pictures[kOpenGop.size() + 1].gop, 2u);

    // The video PID carries the stream without GOP 1's other pictures, the I picture renumbered 0.
    hdvmux::VideoStream in;
    std::string error;
    ASSERT_TRUE(hdvmux::ScanMpeg2Video(es, &in, &error)) << error;
    std::vector<std::uint8_t> expected;
    for (std::size_t i = 0; i < in.pictures.size(); ++i) {
        if (i / kOpenGop.size() == 1 && i % kOpenGop.size() != 0)
            continue;
        expected.insert(expected.end(), es.begin() + static_cast<long>(in.pictures[i].offset),
                        es.begin() + static_cast<long>(in.pictures[i].offset + in.pictures[i].size));
    }
    Demux d(r.stream);
    std::vector<std::uint8_t> carried;
    for (const auto& pes : d.pids[hdvmux::kPid::Video].pes) {
        const Header h = ReadPes(pes);
        carried.insert(carried.end(), h.payload.begin(), h.payload.end());
    }
    ASSERT_EQ(carried.size(), expected.size());
    // Only the temporal reference differs: 2 in the encoder's GOP, 0 in the shuttled one.
    std::size_t picture = in.pictures[kOpenGop.size()].offset;
    // Searches for the picture start code 00 00 01 00 behind the sequence and GOP headers. The
    // offset was measured in es but holds in expected as well, because nothing before this picture
    // was taken out.
    while (!(expected[picture] == 0 && expected[picture + 1] == 0 && expected[picture + 2] == 1 &&
             expected[picture + 3] == 0))
        ++picture;
    const auto temporalReference = [&](const std::vector<std::uint8_t>& v) {
        // The temporal reference is 10 bits long: all eight of the first byte after the start code
        // and the top two of the next. For 2 the bytes are 0 and 0x80 plus lower bits, so 0 << 2 |
        // 2.
        return v[picture + 4] << 2 | v[picture + 5] >> 6;
    };
    EXPECT_EQ(temporalReference(expected), 2);
    EXPECT_EQ(temporalReference(carried), 0);
    for (std::size_t i = 0; i < carried.size(); ++i) {
        if (i != picture + 4 && i != picture + 5) {
            ASSERT_EQ(carried[i], expected[i]) << "byte " << i;
        }
    }
    // The low six bits of the second byte belong to the fields that follow, starting with the
    // coding type, and must survive the renumbering.
    EXPECT_EQ(carried[picture + 5] & 0x3F, expected[picture + 5] & 0x3F);

    hdvmux::Options avc;
    // Valid as a stretch, since the stream has a GOP 0; it is the intra-only flag with H.264 that
    // has to be refused.
    avc.trickPlay.push_back(hdvmux::TrickPlay{0, 1, true});
    hdvmux::MuxResult refused;
    EXPECT_FALSE(hdvmux::Mux(H264Es(1, 2), nullptr, avc, &refused, &error));
    EXPECT_EQ(error, "intra-only trick play needs MPEG-2 video");
}

// The 188 or 192 bytes of packet i.
std::vector<std::uint8_t> PacketAt(const std::vector<std::uint8_t>& stream, std::size_t i,
                                   std::size_t packetSize = 188) {
    return std::vector<std::uint8_t>(stream.begin() + static_cast<long>(i * packetSize),
                                     stream.begin() + static_cast<long>((i + 1) * packetSize));
}

// The bytes from an offset to the end. An offset equal to the size gives an empty vector, which
// the burst test relies on when the last packets are dropped.
std::vector<std::uint8_t> Tail(const std::vector<std::uint8_t>& stream, std::size_t from) {
    return std::vector<std::uint8_t>(stream.begin() + static_cast<long>(from), stream.end());
}

// Sets only the kind and the packet and leaves the other members at their defaults. Kinds that
// need a count, a rate or a seed get it from the test afterwards; a DropPacket left like this
// loses a single packet.
hdvmux::Fault At(hdvmux::FaultKind kind, std::size_t packet) {
    hdvmux::Fault f;
    f.kind = kind;
    f.packet = packet;
    return f;
}

// The error of a mux that must fail.
std::string MuxError(const std::vector<std::uint8_t>& video, const std::vector<std::uint8_t>* audio,
                     const hdvmux::Options& options) {
    // Returns the error text for comparison. If the mux unexpectedly succeeds, the test is marked
    // failed and goes on.
    hdvmux::MuxResult r;
    std::string error;
    EXPECT_FALSE(hdvmux::Mux(video, audio, options, &r, &error));
    return error;
}

TEST(HdvMuxFaultTest, SplitMix64GivesTheReferenceSequence) {
    // Seeded faults are defined by the draws of this generator, so a change to it would alter the
    // bytes that a given seed produces. The tests below use the same class to work out what they
    // expect, and only these fixed values would notice.
    hdvmux::SplitMix64 random(0);
    EXPECT_EQ(random.Next(), 0xE220A8397B1DCDAFu);
    EXPECT_EQ(random.Next(), 0x6E789E6AA1B965F4u);
    EXPECT_EQ(random.Next(), 0x06C45D188009454Fu);
}

TEST(HdvMuxFaultTest, BitErrorsFlipTheBitsTheSeedDrawsAndSpareThePrefixes) {
    const std::vector<std::uint8_t> audio = Mp2Frames(10);
    const double rate = 1e-3;
    for (const std::size_t packetSize : {std::size_t{188}, std::size_t{192}}) {
        SCOPED_TRACE(packetSize);
        hdvmux::Options options;
        options.packetSize = packetSize;
        const hdvmux::MuxResult clean = MuxOrFail(Mpeg2Es(2), &audio, options);
        hdvmux::Fault f;
        f.kind = hdvmux::FaultKind::BitErrors;
        f.rate = rate;
        f.seed = 7;
        options.faults = {f};
        const hdvmux::MuxResult r = MuxOrFail(Mpeg2Es(2), &audio, options);

        // One draw per bit of the 188, most significant first, flipped below rate * 2^64.
        std::vector<std::uint8_t> expected = clean.stream;
        hdvmux::SplitMix64 random(7);
        // A draw is uniform over 64 bits, so comparing it with rate * 2^64 flips a bit with
        // probability rate. For 1e-3 the threshold is about 1.8e16.
        const auto threshold = static_cast<std::uint64_t>(std::ldexp(rate, 64));
        std::size_t flips = 0;
        for (std::size_t at = 0; at < expected.size(); at += packetSize) {
            // Starts behind the prefix: offset 0 for 188-byte packets and 4 for 192. No draw is
            // spent on prefix bits, so a seed hits the same packet bits in both sizes.
            for (std::size_t i = at + packetSize - 188; i < at + packetSize; ++i) {
                for (int bit = 7; bit >= 0; --bit) {
                    // One draw is used up for every bit, flipped or not. Skipping any would shift
                    // all later flips away from what the mux writes.
                    if (random.Next() < threshold) {
                        expected[i] = static_cast<std::uint8_t>(expected[i] ^ (1u << bit));
                        ++flips;
                    }
                }
            }
        }
        EXPECT_EQ(r.stream, expected);
        const double bits = 8.0 * 188 * clean.packetCount;
        // Guards against a threshold that is wrong on both sides of the comparison: about one bit
        // in a thousand must change, within 20 percent. The seed is fixed, so the count is the
        // same in every run.
        EXPECT_GT(flips, 0.8 * rate * bits);
        EXPECT_LT(flips, 1.2 * rate * bits);

        options.faults[0].seed = 8;
        EXPECT_NE(MuxOrFail(Mpeg2Es(2), &audio, options).stream, r.stream);
    }
    hdvmux::Options bad;
    bad.faults = {hdvmux::Fault()};
    bad.faults[0].kind = hdvmux::FaultKind::BitErrors;
    // Both limits are excluded, so a rate of exactly 1 is an error and does not mean flipping
    // every bit.
    bad.faults[0].rate = 1;
    EXPECT_EQ(MuxError(Mpeg2Es(2), nullptr, bad), "fault: a bit error rate is above 0 and below 1");
}

TEST(HdvMuxFaultTest, BurstLosesExactlyCountPacketsAtTheIndex) {
    const hdvmux::MuxResult clean = MuxOrFail(Mpeg2Es(2), nullptr, hdvmux::Options());
    const std::size_t n = clean.packetCount;
    // The third case ends exactly at the last packet, n - 3 to n - 1, which is the furthest a
    // burst may reach; both tails compared below are then empty. The last case takes the PAT and
    // starts at packet 0.
    const struct {
        const char* name;
        std::size_t packet, count;
    } cases[] = {{"one", 5, 1}, {"several", 5, 7}, {"the last ones", n - 3, 3}, {"from the first", 0, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hdvmux::Options options;
        options.faults = {At(hdvmux::FaultKind::DropPacket, c.packet)};
        options.faults[0].packetCount = c.count;
        const hdvmux::MuxResult r = MuxOrFail(Mpeg2Es(2), nullptr, options);
        ASSERT_EQ(r.stream.size(), (n - c.count) * 188);
        EXPECT_EQ(
            std::vector<std::uint8_t>(r.stream.begin(), r.stream.begin() + static_cast<long>(c.packet * 188)),
            std::vector<std::uint8_t>(clean.stream.begin(),
                                      clean.stream.begin() + static_cast<long>(c.packet * 188)));
        // What follows the gap must be the clean stream from packet + count on, unchanged. The
        // remaining packets keep their contents, continuity counters included, so a receiver can
        // notice the loss.
        EXPECT_EQ(Tail(r.stream, c.packet * 188), Tail(clean.stream, (c.packet + c.count) * 188));
    }
}

TEST(HdvMuxFaultTest, InsertedGarbageShiftsTheRestByCountBytes) {
    // The counts are chosen so that the packets behind no longer fall on the old grid: 200 bytes
    // are one packet and 12 more. In the 192-byte case the garbage goes in at byte 4 * 192 = 768,
    // ahead of the prefix and not between prefix and packet.
    const struct {
        const char* name;
        std::size_t packetSize, packet, count;
        std::uint64_t seed;
    } cases[] = {
        {"a few bytes", 188, 7, 3, 1},
        {"more than a packet", 188, 7, 200, 99},
        {"before a prefix", 192, 4, 13, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hdvmux::Options options;
        options.packetSize = c.packetSize;
        const hdvmux::MuxResult clean = MuxOrFail(Mpeg2Es(2), nullptr, options);
        options.faults = {At(hdvmux::FaultKind::InsertBytes, c.packet)};
        options.faults[0].byteCount = c.count;
        options.faults[0].seed = c.seed;
        const hdvmux::MuxResult r = MuxOrFail(Mpeg2Es(2), nullptr, options);
        const std::size_t at = c.packet * c.packetSize;
        ASSERT_EQ(r.stream.size(), clean.stream.size() + c.count);
        EXPECT_TRUE(
            std::equal(clean.stream.begin(), clean.stream.begin() + static_cast<long>(at), r.stream.begin()));
        EXPECT_EQ(Tail(r.stream, at + c.count), Tail(clean.stream, at));
        // The seed's draws, low byte first.
        hdvmux::SplitMix64 random(c.seed);
        std::uint64_t draw = 0;
        for (std::size_t i = 0; i < c.count; ++i) {
            // A draw supplies eight bytes. Three bytes use the low part of one draw, 13 use one
            // draw and five bytes of a second, and 200 use 25 whole draws.
            if (i % 8 == 0)
                draw = random.Next();
            ASSERT_EQ(r.stream[at + i], static_cast<std::uint8_t>(draw >> (8 * (i % 8)))) << "byte " << i;
        }
    }
}

TEST(HdvMuxFaultTest, InsertedPacketIsANullPacketBeforeTheOneNamed) {
    for (const std::size_t packetSize : {std::size_t{188}, std::size_t{192}}) {
        SCOPED_TRACE(packetSize);
        hdvmux::Options options;
        options.packetSize = packetSize;
        const hdvmux::MuxResult clean = MuxOrFail(Mpeg2Es(2), nullptr, options);
        options.faults = {At(hdvmux::FaultKind::InsertPacket, 6)};
        const hdvmux::MuxResult r = MuxOrFail(Mpeg2Es(2), nullptr, options);
        ASSERT_EQ(r.stream.size(), clean.stream.size() + packetSize);
        // Packet 6 and all after it move up by one whole packet and are otherwise the same.
        EXPECT_EQ(Tail(r.stream, 7 * packetSize), Tail(clean.stream, 6 * packetSize));
        const std::vector<std::uint8_t> inserted = PacketAt(r.stream, 6, packetSize);
        const std::size_t prefix = packetSize - 188;
        const auto p = tsphost::ReadPacket(inserted.data() + prefix);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->pid, tsphost::kTs::NullPid);
        // It arrives with the packet it precedes.
        EXPECT_TRUE(std::equal(inserted.begin(), inserted.begin() + static_cast<long>(prefix),
                               clean.stream.begin() + static_cast<long>(6 * packetSize)));
        Demux d(r.stream, packetSize);
        // The inserted packet keeps the stream in step, so the reader must find no bad packet, and
        // one null packet in all.
        EXPECT_EQ(d.badPackets, 0u);
        EXPECT_EQ(d.pids[tsphost::kTs::NullPid].packets, 1);
    }
}

TEST(HdvMuxFaultTest, CorruptedPesHeaderAndPtsChangeOnlyTheirBytes) {
    const std::vector<std::uint8_t> audio = Mp2Frames(10);
    const hdvmux::MuxResult clean = MuxOrFail(Mpeg2Es(2), &audio, hdvmux::Options());
    Demux d(clean.stream);
    // The I picture of GOP 1, over several packets.
    const std::size_t video = d.pids[hdvmux::kPid::Video].starts.at(6);
    // Looks for the next packet of the video PID. The 700 slice bytes don't fit into one packet,
    // so it goes on with the same PES and starts none.
    std::size_t goesOn = video + 1;
    while (tsphost::PidOf(&clean.stream[goesOn * 188]) != hdvmux::kPid::Video)
        ++goesOn;
    const std::size_t audioStart = d.pids[hdvmux::kPid::Audio].starts.at(3);
    const std::size_t vaux = d.pids[hdvmux::kPid::VAUX].starts.at(2);
    const struct {
        const char* name;
        hdvmux::FaultKind kind;
        std::size_t packet;
    } cases[] = {
        {"video header", hdvmux::FaultKind::CorruptPesHeader, video},
        {"audio header", hdvmux::FaultKind::CorruptPesHeader, audioStart},
        {"video PTS", hdvmux::FaultKind::CorruptPts, video},
        {"audio PTS", hdvmux::FaultKind::CorruptPts, audioStart},
        {"frame pack PTS", hdvmux::FaultKind::CorruptPts, vaux},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hdvmux::Options options;
        options.faults = {At(c.kind, c.packet)};
        const hdvmux::MuxResult r = MuxOrFail(Mpeg2Es(2), &audio, options);
        ASSERT_EQ(r.stream.size(), clean.stream.size());
        const std::vector<std::uint8_t> before = PacketAt(clean.stream, c.packet);
        const std::vector<std::uint8_t> after = PacketAt(r.stream, c.packet);
        // Offset of the PES header in its packet, behind the transport header and the adaptation
        // field if there is one. All positions below are counted from here.
        const std::size_t payload =
            static_cast<std::size_t>(tsphost::ReadPacket(before.data())->payload - before.data());
        const auto was = tsphost::ReadPesHeader(before.data() + payload, 188 - payload);
        ASSERT_TRUE(was && was->pts);
        std::vector<std::size_t> changed;
        for (std::size_t i = 0; i < r.stream.size(); ++i) {
            if (r.stream[i] != clean.stream[i])
                changed.push_back(i - c.packet * 188 - payload);
        }
        if (c.kind == hdvmux::FaultKind::CorruptPesHeader) {
            // Byte 8 is the PES header data length. At 0xFF the header would end 9 + 255 = 264
            // bytes in, past the 184 bytes that a packet can carry at most.
            EXPECT_EQ(changed, std::vector<std::size_t>{8});
            EXPECT_EQ(after[payload + 8], 0xFF);
            // Past the packet: the host's reader finds no header there.
            EXPECT_FALSE(tsphost::ReadPesHeader(after.data() + payload, 188 - payload));
        } else {
            const auto now = tsphost::ReadPesHeader(after.data() + payload, 188 - payload);
            ASSERT_TRUE(now && now->pts);
            // All 33 bits of the PTS are inverted, so the new value is in range and differs from
            // the old one whatever that was.
            EXPECT_EQ(*now->pts, *was->pts ^ ((std::uint64_t{1} << 33) - 1));
            EXPECT_EQ(now->dts, was->dts);
            // The prefix and the three marker bits stay.
            const std::uint8_t kFixed[] = {0xF1, 0x00, 0x01, 0x00, 0x01};
            for (std::size_t i = 0; i < 5; ++i)
                EXPECT_EQ(after[payload + 9 + i] & kFixed[i], before[payload + 9 + i] & kFixed[i]) << i;
            for (std::size_t i : changed)
                EXPECT_TRUE(i >= 9 && i < 14) << i;
        }
    }
    // A packet that goes on with a PES packet, and the PAT.
    for (const std::size_t packet : {goesOn, std::size_t{0}}) {
        hdvmux::Options options;
        options.faults = {At(hdvmux::FaultKind::CorruptPesHeader, packet)};
        EXPECT_EQ(MuxError(Mpeg2Es(2), &audio, options),
                  "fault: packet " + std::to_string(packet) + " does not start a PES header");
    }
}

struct MapSeen {
    std::size_t packet;
    int version;
    std::uint8_t continuityCounter;
    tsphost::ProgramTables tables;
};

// Every program map of a stream of 188-byte packets, each read by the host's reader alone after the
// stream's first packet, the PAT.
std::vector<MapSeen> ProgramMaps(const std::vector<std::uint8_t>& stream) {
    std::vector<MapSeen> maps;
    for (std::size_t at = 0; at + 188 <= stream.size(); at += 188) {
        const auto p = tsphost::ReadPacket(&stream[at]);
        if (!p || p->pid != hdvmux::kPid::ProgramMap)
            continue;
        // A fresh reader per map keeps the tables of one map from mixing with those of another. It
        // needs the PAT first, because that names the PID on which to look for the map.
        tsphost::TsPeek peek;
        peek.Feed(stream.data(), 188);
        peek.Feed(&stream[at], 188);
        // The first payload byte is the pointer field, the number of bytes to skip before the
        // section. Byte 5 of the section holds the version in bits 1 to 5, so a byte of 0xC3 gives
        // version 1.
        const std::uint8_t* section = p->payload + 1 + p->payload[0];
        maps.push_back(MapSeen{at / 188, (section[5] >> 1) & 0x1F, p->continuity_counter, peek.Tables()});
    }
    return maps;
}

TEST(HdvMuxFaultTest, ProgramMapChangeGivesANewVersionFromThePacketAndMovesTheAudio) {
    const std::vector<std::uint8_t> audio = Mp2Frames(20);
    hdvmux::Options options;
    options.tablesEvery = 30;
    const hdvmux::MuxResult clean = MuxOrFail(Mpeg2Es(3), &audio, options);
    const std::vector<MapSeen> cleanMaps = ProgramMaps(clean.stream);
    ASSERT_GE(cleanMaps.size(), 4u);
    // Five packets behind a map, the change has to send an extra map at once, which adds a packet.
    // At a packet that is itself a map, that map is rewritten and the stream keeps its length.
    const struct {
        const char* name;
        std::size_t from;
        std::size_t resent; // 1 where the map is sent again before the packet
    } cases[] = {{"between maps", cleanMaps[2].packet + 5, 1}, {"at a map", cleanMaps[2].packet, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t from = c.from;
        options.faults = {At(hdvmux::FaultKind::ProgramMapChange, from)};
        const hdvmux::MuxResult r = MuxOrFail(Mpeg2Es(3), &audio, options);
        ASSERT_EQ(r.stream.size(), clean.stream.size() + 188 * c.resent);
        const std::vector<MapSeen> maps = ProgramMaps(r.stream);
        ASSERT_EQ(maps.size(), cleanMaps.size() + c.resent);
        for (std::size_t i = 0; i < maps.size(); ++i) {
            SCOPED_TRACE(i);
            // Maps before the change keep version 0 and the old audio PID; the one at the packet
            // and all later ones have version 1.
            const bool changed = maps[i].packet >= from;
            ASSERT_TRUE(maps[i].tables.found) << "the CRC_32 holds";
            EXPECT_EQ(maps[i].version, changed ? 1 : 0);
            EXPECT_EQ(maps[i].tables.PidOfType(tsphost::kTs::StreamTypeMpeg1Audio),
                      changed ? hdvmux::kMovedAudioPid : hdvmux::kPid::Audio);
            EXPECT_EQ(maps[i].tables.PidOfType(tsphost::kTs::StreamTypeVaux), hdvmux::kPid::VAUX);
            // The extra map takes part in the count, so the counters of the maps behind it go up
            // by one and the sequence has no break.
            EXPECT_EQ(maps[i].continuityCounter, i % 16);
        }
        // The change opens with a map at the packet.
        EXPECT_EQ(maps[2 + c.resent].packet, from);
        // Every audio packet before the change on the old PID, every one after on the new.
        std::size_t moved = 0;
        for (std::size_t i = 0; i < r.stream.size() / 188; ++i) {
            const std::uint16_t pid = tsphost::PidOf(&r.stream[i * 188]);
            if (pid == hdvmux::kPid::Audio) {
                EXPECT_LT(i, from);
            }
            if (pid == hdvmux::kMovedAudioPid) {
                EXPECT_GT(i, from);
                ++moved;
            }
        }
        EXPECT_GT(moved, 0u);
        // Audio packets change PID but none is lost or added, so both PIDs together match the
        // clean stream.
        EXPECT_EQ(Demux(r.stream).pids[hdvmux::kPid::Audio].packets + moved,
                  Demux(clean.stream).pids[hdvmux::kPid::Audio].packets);
    }
    hdvmux::Options noAudio;
    noAudio.faults = {At(hdvmux::FaultKind::ProgramMapChange, 10)};
    EXPECT_EQ(MuxError(Mpeg2Es(2), nullptr, noAudio),
              "fault: the program map at packet 10 has no audio to move");
}

TEST(HdvMuxFaultTest, SilentVauxKeepsTheMapEntryAndSendsNoPacksFromTheGop) {
    // 0 means no pack at all, and 1 and 2 stop after six and twelve. The map must list VAUX in all
    // three cases, so that a reader expects packs that never arrive.
    for (const std::size_t from : {0, 1, 2}) {
        SCOPED_TRACE(from);
        hdvmux::Options options;
        options.silentVauxFrom = from;
        const hdvmux::MuxResult r = MuxOrFail(Mpeg2Es(3), nullptr, options);
        Demux d(r.stream);
        EXPECT_EQ(d.tables.PidOfType(tsphost::kTs::StreamTypeVaux), hdvmux::kPid::VAUX);
        EXPECT_EQ(d.pids[hdvmux::kPid::Video].pes.size(), 3 * kOpenGop.size());
        const PidStream& vaux = d.pids[hdvmux::kPid::VAUX];
        ASSERT_EQ(vaux.pes.size(), from * kOpenGop.size());
        for (std::size_t i = 0; i < vaux.pes.size(); ++i)
            EXPECT_EQ(ReadVaux(vaux.pes[i]).dts, r.pictures[i].dts) << i;
        // The last pack comes before the first picture of the silent GOP.
        if (from > 0) {
            EXPECT_LT(vaux.starts.back(), d.pids[hdvmux::kPid::Video].starts[from * kOpenGop.size()]);
        }
    }
    hdvmux::Options late;
    late.silentVauxFrom = 3;
    EXPECT_EQ(MuxError(Mpeg2Es(3), nullptr, late), "silent VAUX from GOP 3: no such GOP");
    hdvmux::Options avc;
    avc.silentVauxFrom = 0;
    EXPECT_EQ(MuxError(H264Es(1, 2), nullptr, avc), "silent VAUX needs video frame packs");
}

TEST(HdvMuxFaultTest, PtsJumpMovesEveryTimeStampFromTheGopAndNoneBefore) {
    const std::vector<std::uint8_t> audio = Mp2Frames(30);
    const hdvmux::MuxResult clean = MuxOrFail(Mpeg2Es(3), &audio, hdvmux::Options());
    Demux before(clean.stream);
    // Time stamps have 33 bits. Adding the jump as an unsigned 64-bit number and masking the sum
    // also works for negative jumps, since 2^64 is a multiple of 2^33.
    const std::uint64_t kMask = (std::uint64_t{1} << 33) - 1;
    // 45045 ticks are 15 frames. GOP 1 starts decoding at 90000 + 6 * 3003 = 108018, so 200000
    // back falls below zero and comes round to 2^33 - 91982. The last case moves by half the range
    // of the 33-bit clock.
    const struct {
        const char* name;
        std::size_t gop;
        std::int64_t ticks;
    } cases[] = {
        {"forward", 1, 45045},
        {"back past zero", 1, -200000},
        {"far forward from the last", 2, std::int64_t{1} << 32},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hdvmux::Options options;
        options.timeStampJumps.push_back(hdvmux::TimeStampJump{c.gop, c.ticks});
        const hdvmux::MuxResult r = MuxOrFail(Mpeg2Es(3), &audio, options);
        ASSERT_EQ(r.stream.size(), clean.stream.size());
        Demux after(r.stream);
        // Whatever is sent from the GOP's first picture on moves.
        const std::size_t jump = before.pids[hdvmux::kPid::Video].starts[c.gop * kOpenGop.size()];
        std::size_t moved = 0, kept = 0;
        for (const std::uint16_t pid :
             {hdvmux::kPid::Video, hdvmux::kPid::VAUX, hdvmux::kPid::Audio, hdvmux::kPid::AAUX}) {
            SCOPED_TRACE(pid);
            const PidStream& was = before.pids[pid];
            const PidStream& now = after.pids[pid];
            ASSERT_EQ(now.pes.size(), was.pes.size());
            for (std::size_t i = 0; i < was.pes.size(); ++i) {
                SCOPED_TRACE(i);
                // What decides is the place in the stream, not the time stamp: audio and frame
                // packs sent from the jump packet on move, even if their own times lie before the
                // first picture of the GOP.
                const bool moves = was.starts[i] >= jump;
                const auto expected = [&](std::optional<std::uint64_t> t) {
                    return t && moves ? std::optional<std::uint64_t>(
                                            (*t + static_cast<std::uint64_t>(c.ticks)) & kMask)
                                      : t;
                };
                const Header h = ReadPes(now.pes[i]);
                const Header w = ReadPes(was.pes[i]);
                ASSERT_TRUE(w.pes.pts);
                EXPECT_EQ(h.pes.pts, expected(w.pes.pts));
                EXPECT_EQ(h.pes.dts, expected(w.pes.dts));
                // A frame pack repeats the picture's DTS in its body, and that copy has to move
                // together with the PES header.
                if (pid == hdvmux::kPid::VAUX) {
                    EXPECT_EQ(ReadVaux(now.pes[i]).dts, expected(ReadVaux(was.pes[i]).dts));
                }
                ++(moves ? moved : kept);
            }
        }
        // Both counts must be above zero, otherwise the comparisons would have covered only one
        // side of the jump.
        EXPECT_GT(moved, 0u);
        EXPECT_GT(kept, 0u);
        for (std::size_t i = 0; i < r.pictures.size(); ++i) {
            // The records the mux returns must show the moved times as well, chosen by GOP here
            // because they are pictures.
            const std::uint64_t shift = r.pictures[i].gop >= c.gop ? static_cast<std::uint64_t>(c.ticks) : 0;
            EXPECT_EQ(r.pictures[i].pts, (clean.pictures[i].pts + shift) & kMask) << i;
        }
    }
    hdvmux::Options late;
    late.timeStampJumps.push_back(hdvmux::TimeStampJump{3, 1});
    EXPECT_EQ(MuxError(Mpeg2Es(3), &audio, late), "time stamp jump at GOP 3: no such GOP");
}

TEST(HdvMuxFaultTest, FaultsNamePacketsAsWrittenAndRefuseOnesOutsideTheStream) {
    const std::vector<std::uint8_t> audio = Mp2Frames(10);
    const hdvmux::MuxResult clean = MuxOrFail(Mpeg2Es(2), &audio, hdvmux::Options());
    const std::size_t n = clean.packetCount;

    // A drop before does not move the packet a double names.
    hdvmux::Options both;
    // Numbers refer to the stream before any fault. The drop moves old packet 10 to index 9, and
    // its copy then stands at 10; the loss and the extra packet together leave the size as it was.
    both.faults = {At(hdvmux::FaultKind::DropPacket, 5), At(hdvmux::FaultKind::DoublePacket, 10)};
    const hdvmux::MuxResult r = MuxOrFail(Mpeg2Es(2), &audio, both);
    ASSERT_EQ(r.stream.size(), clean.stream.size());
    EXPECT_EQ(PacketAt(r.stream, 9), PacketAt(clean.stream, 10));
    EXPECT_EQ(PacketAt(r.stream, 10), PacketAt(clean.stream, 10));
    EXPECT_EQ(PacketAt(r.stream, 5), PacketAt(clean.stream, 6));

    // Covers n - 2, n - 1 and n. The start is valid, and the error names the first packet that is
    // out of range.
    hdvmux::Fault burst = At(hdvmux::FaultKind::DropPacket, n - 2);
    burst.packetCount = 3;
    hdvmux::Fault garbage = At(hdvmux::FaultKind::InsertBytes, n);
    garbage.byteCount = 1;
    // The inserting kinds refuse n as well: they put something before an existing packet and can't
    // be used to append. The last case names a packet that did exist but was removed by the fault
    // listed before it.
    const struct {
        const char* name;
        std::vector<hdvmux::Fault> faults;
        std::string error;
    } cases[] = {
        {"flip", {At(hdvmux::FaultKind::FlipByte, n)}, "fault: no packet " + std::to_string(n)},
        {"burst past the end", {burst}, "fault: no packet " + std::to_string(n)},
        {"double", {At(hdvmux::FaultKind::DoublePacket, n)}, "fault: no packet " + std::to_string(n)},
        {"garbage", {garbage}, "fault: no packet " + std::to_string(n)},
        {"null packet", {At(hdvmux::FaultKind::InsertPacket, n)}, "fault: no packet " + std::to_string(n)},
        {"PES header", {At(hdvmux::FaultKind::CorruptPesHeader, n)}, "fault: no packet " + std::to_string(n)},
        {"PTS", {At(hdvmux::FaultKind::CorruptPts, n)}, "fault: no packet " + std::to_string(n)},
        {"map change", {At(hdvmux::FaultKind::ProgramMapChange, n)}, "fault: no packet " + std::to_string(n)},
        {"lost already",
         {At(hdvmux::FaultKind::DropPacket, 5), At(hdvmux::FaultKind::FlipByte, 5)},
         "fault: packet 5 is lost already"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hdvmux::Options options;
        options.faults = c.faults;
        EXPECT_EQ(MuxError(Mpeg2Es(2), &audio, options), c.error);
    }
}

TEST(HdvMuxFaultTest, CommandWritesTheFaultsTheLibraryWrites) {
    const std::string command = HDVMUX_COMMAND;
    tsptest::ScratchDir dir("hdvmux_faults");
    const std::vector<std::uint8_t> es = Mpeg2Es(3);
    const std::vector<std::uint8_t> audio = Mp2Frames(20);
    tsptest::WriteFileBytes(dir / "in.m2v", es);
    tsptest::WriteFileBytes(dir / "in.mp2", audio);
    const hdvmux::MuxResult clean = MuxOrFail(es, &audio, hdvmux::Options());
    // Taken from the clean stream, which works because the packs left out from GOP 2 on come later
    // than this picture, the second of GOP 1, and because faults name packets as they stood before
    // any of them was applied.
    const std::size_t pes = Demux(clean.stream).pids[hdvmux::kPid::Video].starts.at(7);
    const tsptest::CommandResult run = tsptest::RunCommand(command, {"--video",
                                                                     dir / "in.m2v",
                                                                     "--audio",
                                                                     dir / "in.mp2",
                                                                     "-o",
                                                                     dir / "out.ts",
                                                                     "--silent-vaux-from",
                                                                     "2",
                                                                     "--pts-jump",
                                                                     "1:-3003",
                                                                     "--pmt-change",
                                                                     "40",
                                                                     "--corrupt-pes",
                                                                     std::to_string(pes),
                                                                     "--corrupt-pts",
                                                                     std::to_string(pes),
                                                                     "--bit-errors",
                                                                     "1e-4:3",
                                                                     "--burst",
                                                                     "20:2",
                                                                     "--insert-bytes",
                                                                     "30:5:9",
                                                                     "--insert-packet",
                                                                     "50"});
    ASSERT_EQ(run.exitCode, 0) << run.err;

    hdvmux::Options options;
    // The same request as the command line, written through the library. The silent VAUX and the
    // time stamp jump are options of their own and not entries in the fault list; -3003 is one
    // frame back.
    options.silentVauxFrom = 2;
    options.timeStampJumps.push_back(hdvmux::TimeStampJump{1, -3003});
    hdvmux::Fault bits;
    bits.kind = hdvmux::FaultKind::BitErrors;
    bits.rate = 1e-4;
    bits.seed = 3;
    hdvmux::Fault burst = At(hdvmux::FaultKind::DropPacket, 20);
    burst.packetCount = 2;
    hdvmux::Fault garbage = At(hdvmux::FaultKind::InsertBytes, 30);
    garbage.byteCount = 5;
    garbage.seed = 9;
    // Listed in the order of the command line. The order matters for the result, since a fault may
    // act on bytes or packets that another one has already touched.
    options.faults = {At(hdvmux::FaultKind::ProgramMapChange, 40),
                      At(hdvmux::FaultKind::CorruptPesHeader, pes),
                      At(hdvmux::FaultKind::CorruptPts, pes),
                      bits,
                      burst,
                      garbage,
                      At(hdvmux::FaultKind::InsertPacket, 50)};
    EXPECT_EQ(tsptest::ReadFileBytes(dir / "out.ts"), MuxOrFail(es, &audio, options).stream);

    const struct {
        const char* option;
        const char* value;
    } refusals[] = {
        {"--bit-errors", "1"}, {"--bit-errors", "1e-5:x"}, {"--bit-errors", "x"},
        {"--burst", "5"},      {"--burst", "5:0"},         {"--insert-bytes", "5:0"},
        {"--pts-jump", "1"},   {"--pts-jump", "1:-"},      {"--pts-jump", "1:2.5"},
    };
    for (const auto& c : refusals) {
        SCOPED_TRACE(std::string(c.option) + " " + c.value);
        const tsptest::CommandResult refused = tsptest::RunCommand(
            command, {"--video", dir / "in.m2v", "-o", dir / "refused.ts", c.option, c.value});
        // A bad value ends with exit code 2 and one line that repeats the option and the value as
        // typed, so scripts can rely on both.
        EXPECT_EQ(refused.exitCode, 2);
        EXPECT_EQ(refused.err, std::string("hdvmux: bad ") + c.option + " " + c.value + "\n");
    }
}

} // namespace
