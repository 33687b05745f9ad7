#include "HdvMux.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// The module's program map parser reads the shuttling state the writer puts in each map.
#include "ByteWriter.h"
#include "PMTParser.h"
#include "ParserFormatTranslator.h"
#include "ParserInputBuffer.h"
#include "ParserStatus.h"
#include "TsPeek.h"
#include "support/Attach.h"
#include "support/AvcStream.h"
#include "support/Mpeg2Es.h"

namespace {

using hdvmux::Timecode;
using tsptest::ByteWriter;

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
    ByteWriter w;
    for (int i = 0; i < count; ++i)
        w.Bytes({0xFF, 0xFD, 0xE4, 0x04}).Fill(0x11, 1148);
    return w.Take();
}

// The packets of one PID as the host's reader sees them.
struct PidStream {
    std::vector<std::vector<std::uint8_t>> pes; // one per payload_unit_start_indicator
    std::vector<tsphost::Timecode> packTimecodes;
    int packets = 0;
};

// Reads a written stream back with the host's own reader, which shares nothing with the writer.
struct Demux {
    std::map<std::uint16_t, PidStream> pids;
    tsphost::ProgramTables tables;
    std::vector<std::uint32_t> prefixes;
    std::size_t badPackets = 0;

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
            if (p.payload == nullptr || p.pid == tsphost::kTs::PatPid || p.pid == peek.Tables().pmtPid)
                return;
            if (p.payload_unit_start_indicator)
                s.pes.emplace_back();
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

tsphost::VideoFramePack ReadVaux(const std::vector<std::uint8_t>& pes) {
    const Header h = ReadPes(pes);
    EXPECT_EQ(h.payload.size(), tsphost::kTs::VideoFramePackSize);
    const auto pack = tsphost::ReadVideoFramePack(h.payload.data(), h.payload.size());
    EXPECT_TRUE(pack);
    return pack.value_or(tsphost::VideoFramePack());
}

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
    EXPECT_EQ(d.tables.streams.size(), 5u);
}

TEST(HdvMuxTest, VideoPesCarriesEachPictureWithItsOrderTimeStamps) {
    const std::vector<std::uint8_t> es = Mpeg2Es(3);
    hdvmux::Options options;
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
        EXPECT_EQ(code, i % kOpenGop.size() == 0 ? 0xB3 : 0x00);
        joined.insert(joined.end(), h.payload.begin(), h.payload.end());
    }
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
        EXPECT_EQ(hdvmux::FormatTimecode(*pack.timecode),
                  hdvmux::FormatTimecode(hdvmux::FromFrameNumber(frame, 30, true)));
    }
    // 10:00:59;27 plus 3 frames crosses a dropped minute: 10:01:00;00 and ;01 do not exist.
    EXPECT_EQ(hdvmux::FormatTimecode(r.gopTimecodes[1]), "10:01:00;05");
}

TEST(HdvMuxTest, PackPidCarriesEveryPictureTimecodeAndTheRecordingBreak) {
    hdvmux::Options options;
    options.startTimecode = Tc(1, 0, 0, 0);
    options.breaks.push_back(hdvmux::RecordingBreak{2, Tc(5, 30, 0, 10)});
    const hdvmux::MuxResult r = MuxOrFail(Mpeg2Es(3, 3), nullptr, options);
    Demux d(r.stream);
    const PidStream& pack = d.pids[hdvmux::kPid::Pack];
    ASSERT_EQ(pack.packTimecodes.size(), r.pictures.size());
    EXPECT_TRUE(pack.pes.empty());
    for (std::size_t i = 0; i < r.pictures.size(); ++i) {
        SCOPED_TRACE(i);
        const std::size_t gop = i / kOpenGop.size();
        const int tr = kOpenGop[i % kOpenGop.size()].temporalReference;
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
            const long gop = c.firstFrame + static_cast<long>(i / kOpenGop.size() * kOpenGop.size());
            const int tr = kOpenGop[i % kOpenGop.size()].temporalReference;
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
    options.trickPlay.push_back(hdvmux::TrickPlay{1, 1});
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
        ParserStatus status;
        status.SetShuttlingMode(1);
        ParserFormatTranslator translator;
        ASSERT_TRUE(translator.MatchVideoFormat(1440, 1080, 30, true));
        const std::vector<std::uint8_t> packet(r.stream.begin() + static_cast<long>(at + 4),
                                               r.stream.begin() + static_cast<long>(at + 188));
        ParserInputBuffer input;
        ASSERT_TRUE(tsptest::Attach(input, packet, &status));
        PMTParser pmt;
        ASSERT_TRUE(pmt.ParseProgramMapTable(true, pid, pid, input, &status, &translator));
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
        joined.insert(joined.end(), h.payload.begin(), h.payload.begin() + 1152);

        const Header packHeader = ReadPes(aaux.pes[i]);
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
    ASSERT_EQ(prefixed.stream.size(), plain.stream.size() / 188 * 192);
    ByteWriter stripped;
    for (std::size_t at = 0; at < prefixed.stream.size(); at += 192)
        stripped.Bytes(&prefixed.stream[at + 4], 188);
    EXPECT_EQ(stripped.Data(), plain.stream);

    Demux d(prefixed.stream, 192);
    EXPECT_EQ(d.badPackets, 0u);
    for (std::size_t i = 1; i < d.prefixes.size(); ++i) {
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
        EXPECT_EQ(packet(r.stream, 4), packet(clean.stream, 4));
        EXPECT_EQ(packet(r.stream, c.packets - 1), packet(clean.stream, n - 1));
        if (c.fault.kind == hdvmux::FaultKind::FlipByte) {
            EXPECT_EQ(r.stream[5 * 188], 0x00); // the sync byte is gone
        }
        if (c.fault.kind == hdvmux::FaultKind::DropPacket) {
            EXPECT_EQ(packet(r.stream, 5), packet(clean.stream, 6));
        }
        if (c.fault.kind == hdvmux::FaultKind::DoublePacket) {
            EXPECT_EQ(packet(r.stream, 6), packet(clean.stream, 5));
        }
    }

    hdvmux::Options cut;
    cut.faults = {{hdvmux::FaultKind::CutEnd, 0, 0, 0, 100}};
    const hdvmux::MuxResult r = MuxOrFail(Mpeg2Es(2), nullptr, cut);
    EXPECT_EQ(r.stream, std::vector<std::uint8_t>(clean.stream.begin(), clean.stream.end() - 100));

    hdvmux::Options beyond;
    beyond.faults = {{hdvmux::FaultKind::DropPacket, n, 0, 0, 0}};
    hdvmux::MuxResult unused;
    std::string error;
    EXPECT_FALSE(hdvmux::Mux(Mpeg2Es(2), nullptr, beyond, &unused, &error));
    EXPECT_EQ(error, "fault: no packet " + std::to_string(n));
}

TEST(HdvMuxTest, TimecodesCountFramesOverTheDay) {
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
        ASSERT_TRUE(hdvmux::ParseTimecode(c.text, &tc));
        EXPECT_EQ(hdvmux::FrameNumber(tc, c.base), c.frame);
        if (c.frame >= 0) {
            EXPECT_EQ(hdvmux::FormatTimecode(hdvmux::FromFrameNumber(c.frame, c.base, tc.dropFrame)), c.text);
        }
    }
    // The day wraps: one frame after the last of the day is midnight.
    EXPECT_EQ(hdvmux::FormatTimecode(hdvmux::FromFrameNumber(2160000, 25, false)), "00:00:00:00");
    EXPECT_EQ(hdvmux::FormatTimecode(hdvmux::FromFrameNumber(24 * 107892, 30, true)), "00:00:00;00");
    for (const char* bad : {"1:00:00:00x", "24:00:00:00", "00:60:00:00", "00-00-00-00", ""}) {
        Timecode tc;
        EXPECT_FALSE(hdvmux::ParseTimecode(bad, &tc)) << bad;
    }
}

TEST(HdvMuxTest, RefusesStreamsItCannotLayOut) {
    ByteWriter garbage;
    garbage.Fill(0x00, 10).BE32(0x000001B3).Fill(0x55, 20);
    const std::vector<std::uint8_t> audio = Mp2Frames(2);
    std::vector<std::uint8_t> trailing = audio;
    trailing.resize(trailing.size() + 3, 0xFF);
    hdvmux::Options dropAt25;
    dropAt25.startTimecode = Tc(1, 0, 0, 0, true);
    hdvmux::Options lateBreak;
    lateBreak.breaks.push_back(hdvmux::RecordingBreak{2, Tc(1, 0, 0, 0)});
    hdvmux::Options longTrick;
    longTrick.trickPlay.push_back(hdvmux::TrickPlay{1, 2});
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
    const tsptest::AvcSps sps;
    std::vector<std::uint8_t> es;
    for (int g = 0; g < gops; ++g) {
        for (int i = 0; i < pictures; ++i) {
            tsptest::AvcSlice slice;
            slice.idr = i == 0;
            slice.slice_type = i == 0 ? 7 : laterSliceType;
            slice.frame_num = static_cast<std::uint32_t>(i);
            slice.payloadSize = 100 + 50 * static_cast<std::size_t>(i);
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
    options.h264FrameRateCode = 3;
    const hdvmux::MuxResult r = MuxOrFail(es, nullptr, options);
    Demux d(r.stream);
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
        EXPECT_EQ(h.payload[4] & 0x1F, 9);
        joined.insert(joined.end(), h.payload.begin(), h.payload.end());
    }
    EXPECT_EQ(joined, es);
    ASSERT_EQ(r.pictures.size(), 8u);
    for (std::size_t i = 0; i < r.pictures.size(); ++i)
        EXPECT_EQ(r.pictures[i].gop, i / 4) << i;

    EXPECT_EQ(d.tables.PidOfType(tsphost::kTs::StreamTypeAvcVideo), hdvmux::kPid::Video);
}

TEST(HdvMuxTest, H264StreamsItCannotTimeAreRefused) {
    std::vector<std::uint8_t> noDelimiters;
    const tsptest::AvcSps sps;
    tsptest::AvcSlice idr;
    idr.idr = true;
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
        es.resize(c.size, 0);
        es.insert(es.end(), es.begin(), es.end());
        hdvmux::AudioStream as;
        std::string error;
        ASSERT_TRUE(hdvmux::ScanAudio(es, &as, &error)) << error;
        EXPECT_EQ(as.kind, c.kind);
        EXPECT_EQ(as.sampleRate, c.rate);
        ASSERT_EQ(as.frames.size(), 2u);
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
    while (!(expected[picture] == 0 && expected[picture + 1] == 0 && expected[picture + 2] == 1 &&
             expected[picture + 3] == 0))
        ++picture;
    const auto temporalReference = [&](const std::vector<std::uint8_t>& v) {
        return v[picture + 4] << 2 | v[picture + 5] >> 6;
    };
    EXPECT_EQ(temporalReference(expected), 2);
    EXPECT_EQ(temporalReference(carried), 0);
    for (std::size_t i = 0; i < carried.size(); ++i) {
        if (i != picture + 4 && i != picture + 5) {
            ASSERT_EQ(carried[i], expected[i]) << "byte " << i;
        }
    }
    EXPECT_EQ(carried[picture + 5] & 0x3F, expected[picture + 5] & 0x3F);

    hdvmux::Options avc;
    avc.trickPlay.push_back(hdvmux::TrickPlay{0, 1, true});
    hdvmux::MuxResult refused;
    EXPECT_FALSE(hdvmux::Mux(H264Es(1, 2), nullptr, avc, &refused, &error));
    EXPECT_EQ(error, "intra-only trick play needs MPEG-2 video");
}

} // namespace
