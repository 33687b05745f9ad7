#if !defined(_WIN32)
#include <csignal>
#include <sys/resource.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "FramePacks.h"
#include "Pes.h"
#include "PortableFile.h"
#include "Psi.h"
#include "TsMux.h"
#include "support/AvcStream.h"
#include "support/Command.h"
#include "support/Mp1Audio.h"
#include "support/Mpeg2Es.h"

using nlohmann::json;
using tsptest::RunCommand;
using tsptest::ScratchDir;

namespace {

const std::string kCommand = TSPARSE_COMMAND;

constexpr std::uint64_t kFrameTicks = 3600; // 25 frames a second
constexpr std::uint64_t kAudioFrameTicks = 2160;
constexpr std::uint64_t kAc3FrameTicks = 2880;
constexpr std::uint64_t kStartPts = 90000;
constexpr int kPicturesPerGOP = 12;

struct HdvStream {
    int gops = 4;
    std::size_t pictureBytes = 6000; // a GOP below 60000 bytes counts as trick play
    std::uint8_t audioType = 0x03;   // MPEG-1 audio; 0x81 AC-3; 0 none
    bool prefixed = false;
    int startHours = 1; // GOP g starts at startHours:00:00:00 + startFrame + 12 g frames
    int startFrame = 0; // the GOP headers' clock wraps at midnight
    // A pack PID whose TTC pack, sent between each GOP's headers and its first picture, counts
    // from these hours instead (0: no pack PID).
    int packHours = 0;
    // VAUX frame packs before each picture, their timecodes counting from these hours, and AAUX
    // packs before each audio PES packet (0: neither).
    int auxiliaryHours = 0;
    // A sequence header before every GOP, or before the first only (as some encoders write).
    bool everySequenceHeader = true;
};

// The GOP header time code of a frame of the stream, on the 24-hour clock.
struct Clock {
    int hours, minutes, seconds, frames;
};
Clock ClockOf(const HdvStream& s, int frame) {
    constexpr int kDay = 24 * 3600 * 25;
    const int f = ((s.startHours * 3600 * 25 + s.startFrame + frame) % kDay + kDay) % kDay;
    return {f / 90000, f / 1500 % 60, f / 25 % 60, f % 25};
}

// 1440x1080 at 25 frames a second in closed GOPs of I P B B ... with a GOP header each, one
// PES packet per picture, and audio covering the same time: MPEG-1 Layer II in PES packets of two
// frames, or AC-3 in PES packets of one 1536-sample frame. audioPes gets each audio PTS and size.
std::vector<std::uint8_t>
MakeHdvStream(const HdvStream& s, std::vector<std::pair<std::uint64_t, std::size_t>>* audioPes = nullptr) {
    tsptest::PmtSection pmt = tsptest::PmtSection()
                                  .PointerField()
                                  .ProgramNumber(1)
                                  .PcrPid(tsptest::kHdvPid::Video)
                                  .Stream(0x02, tsptest::kHdvPid::Video);
    if (s.audioType != 0)
        pmt.Stream(s.audioType, tsptest::kHdvPid::Audio);
    if (s.packHours != 0)
        pmt.Stream(0xA2, tsptest::kHdvPid::Pack);
    if (s.auxiliaryHours != 0)
        pmt.Stream(0xA1, tsptest::kHdvPid::VAUX).Stream(0xA0, tsptest::kHdvPid::AAUX);
    tsptest::TsMux mux;
    if (s.prefixed)
        mux.Prefix(0x00000000);
    mux.Map(pmt).Tables().TablesEvery(400);

    std::uint64_t nextAudioPts = kStartPts;
    int audioSeed = 0;
    // Coded order of one GOP: temporal reference and picture coding type.
    using tsptest::PictureType;
    const std::vector<std::pair<int, PictureType>> coded = {
        {0, PictureType::I}, {3, PictureType::P}, {1, PictureType::B},  {2, PictureType::B},
        {6, PictureType::P}, {4, PictureType::B}, {5, PictureType::B},  {9, PictureType::P},
        {7, PictureType::B}, {8, PictureType::B}, {11, PictureType::P}, {10, PictureType::B}};
    for (int g = 0; g < s.gops; ++g) {
        const int frame0 = g * kPicturesPerGOP;
        const int seconds = frame0 / 25, frames = frame0 % 25;
        for (std::size_t i = 0; i < coded.size(); ++i) {
            tsptest::Mpeg2Es es;
            es.Format(1440, 1080, 3).PictureBytes(s.pictureBytes);
            const std::uint64_t dts = kStartPts + (frame0 + i) * kFrameTicks;
            const std::uint64_t pts = kStartPts + (frame0 + coded[i].first + 1) * kFrameTicks;
            if (i == 0) {
                if (g == 0 || s.everySequenceHeader)
                    es.Seq();
                const Clock tc = ClockOf(s, frame0);
                es.Gop(tsptest::GopHeader(tc.hours, tc.minutes, tc.seconds, tc.frames).Closed());
                if (s.packHours != 0) {
                    // The headers in a PES packet of their own, so that the pack lands after them.
                    mux.Pes(tsptest::kHdvPid::Video,
                            tsptest::PesPacket(0xE0).Pts(pts).Dts(dts).Payload(es.Data()).Bytes());
                    mux.PackPacket(
                        tsptest::kHdvPid::Pack,
                        tsptest::HdvPackData().Ttc(s.packHours, seconds / 60, seconds % 60, frames, false));
                    es = tsptest::Mpeg2Es();
                    es.Format(1440, 1080, 3).PictureBytes(s.pictureBytes);
                }
            }
            es.Picture(static_cast<std::uint16_t>(coded[i].first), coded[i].second);
            if (s.auxiliaryHours != 0) {
                // The frame pack of this picture: its DTS, and the timecode of its place in display order.
                const int shown = frame0 + coded[i].first;
                const auto pack =
                    tsptest::VideoFramePack()
                        .Dts(dts)
                        .FrameRateCode(3)
                        .Timecode(s.auxiliaryHours, shown / 25 / 60, shown / 25 % 60, shown % 25)
                        .Bytes();
                mux.Pes(tsptest::kHdvPid::VAUX,
                        tsptest::PesPacket(0xBD).Pts(pts).Dts(dts).Payload(pack).Bytes());
            }
            mux.Pes(tsptest::kHdvPid::Video,
                    tsptest::PesPacket(0xE0).Pts(pts).Dts(dts).Payload(es.Data()).Bytes());
            // Audio up to this picture's time, in PES packets of two frames.
            while (s.audioType != 0 && nextAudioPts < pts + kFrameTicks) {
                const bool ac3 = s.audioType == 0x81;
                std::vector<std::uint8_t> payload;
                if (ac3) {
                    payload = tsptest::Ac3Payload(768, static_cast<std::uint8_t>(audioSeed++));
                } else {
                    for (int f = 0; f < 2; ++f) {
                        const auto frame =
                            tsptest::Mp1L2Frame().Seed(static_cast<std::uint8_t>(audioSeed++)).Bytes();
                        payload.insert(payload.end(), frame.begin(), frame.end());
                    }
                }
                if (s.auxiliaryHours != 0)
                    mux.Pes(tsptest::kHdvPid::AAUX, tsptest::PesPacket(0xBD)
                                                        .Pts(nextAudioPts)
                                                        .Payload(tsptest::AudioFramePack().Bytes())
                                                        .Bytes());
                tsptest::PesPacket pes(ac3 ? 0xBD : 0xC0);
                pes.Pts(nextAudioPts).Payload(payload);
                pes.PacketLength(static_cast<std::uint16_t>(pes.Bytes().size() - 6));
                mux.Pes(tsptest::kHdvPid::Audio, pes.Bytes());
                if (audioPes != nullptr)
                    audioPes->emplace_back(nextAudioPts, payload.size());
                nextAudioPts += ac3 ? kAc3FrameTicks : 2 * kAudioFrameTicks;
            }
        }
    }
    return mux.Bytes();
}

// AVC 1440x1080 at 25 frames a second (the builder's SPS) in GOPs of an IDR picture and P pictures,
// the first picture of each GOP led by AUD, SPS, PPS and an SEI with the camcorder's timecode, with
// AC-3 audio in PES packets of one frame. audioPes gets each audio PTS and size.
std::vector<std::uint8_t> MakeAvcStream(int gops, int picturesPerGOP,
                                        std::vector<std::pair<std::uint64_t, std::size_t>>* audioPes,
                                        std::uint32_t sliceBytes = 3000, bool seiTimecode = true) {
    tsptest::TsMux mux;
    mux.Map(tsptest::PmtSection()
                .PointerField()
                .ProgramNumber(1)
                .PcrPid(tsptest::kHdvPid::Video)
                .Stream(0x1B, tsptest::kHdvPid::Video)
                .Stream(0x81, tsptest::kHdvPid::Audio))
        .Tables()
        .TablesEvery(400);
    const tsptest::AvcSps sps;
    std::uint64_t nextAudioPts = kStartPts;
    for (int g = 0; g < gops; ++g) {
        for (int p = 0; p < picturesPerGOP; ++p) {
            const int n = g * picturesPerGOP + p;
            tsptest::AvcSlice slice;
            slice.idr = p == 0;
            slice.slice_type = p == 0 ? 7 : 5;
            slice.frame_num = static_cast<std::uint32_t>(p % 16);
            slice.idr_pic_id = static_cast<std::uint32_t>(g % 2);
            slice.pic_order_cnt_lsb = static_cast<std::uint32_t>((2 * p) % 64);
            slice.payloadSize = sliceBytes;
            slice.uniformPayload = true;
            tsptest::AvcBytes au = tsptest::AvcAud();
            if (p == 0) {
                const int frame = n;
                tsptest::SeiMessage timecode;
                timecode.payloadType = 5; // user_data_unregistered
                timecode.payload = tsptest::MdpmPayload(
                    {tsptest::MdpmTimecode(2, frame / 25 / 60, frame / 25 % 60, frame % 25, false)});
                au = seiTimecode
                         ? tsptest::Concat({au, sps.Nal(), tsptest::AvcPps(), tsptest::AvcSei({timecode})})
                         : tsptest::Concat({au, sps.Nal(), tsptest::AvcPps()});
            }
            au = tsptest::Concat({au, slice.Nal(sps)});
            const std::uint64_t pts = kStartPts + static_cast<std::uint64_t>(n + 1) * kFrameTicks;
            mux.Pes(tsptest::kHdvPid::Video, tsptest::PesPacket(0xE0).Pts(pts).Payload(au).Bytes());
            while (nextAudioPts < pts + kFrameTicks) {
                const auto payload = tsptest::Ac3Payload(768, static_cast<std::uint8_t>(n));
                tsptest::PesPacket pes(0xBD);
                pes.Pts(nextAudioPts).Payload(payload);
                pes.PacketLength(static_cast<std::uint16_t>(pes.Bytes().size() - 6));
                mux.Pes(tsptest::kHdvPid::Audio, pes.Bytes());
                audioPes->emplace_back(nextAudioPts, payload.size());
                nextAudioPts += kAc3FrameTicks;
            }
        }
    }
    return mux.Bytes();
}

json ReadJson(const std::string& path) {
    const auto bytes = tsptest::ReadFileBytes(path);
    return json::parse(std::string(bytes.begin(), bytes.end()));
}

// The timecode of a frame of the stream, frames after the first GOP's.
std::string FrameTimecode(const HdvStream& s, int frame) {
    const Clock tc = ClockOf(s, frame);
    char text[48];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d:%02d", tc.hours, tc.minutes, tc.seconds, tc.frames);
    return text;
}

std::string GOPTimecode(const HdvStream& s, int gop) {
    return FrameTimecode(s, gop * kPicturesPerGOP);
}

// One input written once per test, ingested as often as the test needs.
struct IngestFixture : ::testing::Test {
    IngestFixture() : dir(::testing::UnitTest::GetInstance()->current_test_info()->name()) {}
    std::string Input(const HdvStream& s, const std::string& name = "in.ts") {
        tsptest::WriteFileBytes(dir / name, MakeHdvStream(s));
        return dir / name;
    }
    ScratchDir dir;
};

TEST_F(IngestFixture, WritesTheOutputsAndAReportThatAgreesWithThem) {
    const HdvStream stream;
    const std::string input = Input(stream);
    const auto r = RunCommand(kCommand, {"ingest", input, "-o", dir / "out", "--end-sequence"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    json report = ReadJson(dir / "out/report.json");
    SCOPED_TRACE(report.dump(2));
    EXPECT_EQ(report["packet_size"], 188);
    EXPECT_EQ(report["video"]["codec"], "mpeg2video");
    EXPECT_EQ(report["video"]["width"], 1440);
    EXPECT_EQ(report["audio"]["codec"], "mp2");
    EXPECT_EQ(report["status"]["errors"], 0);
    EXPECT_EQ(report["status"]["first_message"], "");
    EXPECT_EQ(report["status"]["first_captured_tc"], GOPTimecode(stream, 0));

    // Rows tile video.m2v; each row's pictures are its frame index unit's, found by offset.
    const auto video = tsptest::ReadFileBytes(dir / "out/video.m2v");
    const auto dump = RunCommand(kCommand, {"dump", "--json", dir / "out/frames.idx"});
    ASSERT_EQ(dump.exitCode, 0);
    json entries = json::parse(dump.out)["records"];
    EXPECT_EQ(entries.size(), report["status"]["index_entries"].get<std::size_t>());
    json& gops = report["gops"];
    ASSERT_EQ(gops.size(), static_cast<std::size_t>(stream.gops)); // the last GOP's unit is the sequence end
    std::int64_t offset = 0;
    for (std::size_t g = 0; g < gops.size(); ++g) {
        SCOPED_TRACE(g);
        json& row = gops[g];
        EXPECT_EQ(row["unit"], g);
        EXPECT_EQ(row["offset"], offset);
        offset += row["bytes"].get<std::int64_t>();
        // Every entry points into its GOP's unit: at the sequence header, a GOP header or a picture.
        int fields = 0;
        for (auto& e : entries)
            if (e["type"] != "end" && e["offset"] >= row["offset"] &&
                e["offset"].get<std::int64_t>() <
                    row["offset"].get<std::int64_t>() + row["bytes"].get<std::int64_t>())
                ++fields;
        if (g + 1 < gops.size()) {
            EXPECT_EQ(row["pictures"], fields / 2);
            EXPECT_GT(fields, 0);
            EXPECT_EQ(row["timecode"], GOPTimecode(stream, static_cast<int>(g)));
            EXPECT_GT(row["audio_bytes"].get<int>(), 0);
        } else {
            EXPECT_EQ(row["bytes"], 4);
            EXPECT_EQ(std::vector<unsigned char>(video.end() - 4, video.end()),
                      (std::vector<unsigned char>{0, 0, 1, 0xB7}));
        }
    }
    EXPECT_EQ(offset, static_cast<std::int64_t>(video.size()));
    EXPECT_EQ(entries.back()["type"], "end");
    EXPECT_EQ(entries.back()["offset"], offset);

    // One metadata record per committed GOP, each counting the frames before it.
    const auto meta = RunCommand(kCommand, {"dump", "--json", dir / "out/gops.meta"});
    json records = json::parse(meta.out)["records"];
    ASSERT_EQ(records.size(), gops.size() - 1);
    EXPECT_EQ(records[0]["frames_before"], 0);
    for (std::size_t i = 1; i < records.size(); ++i)
        EXPECT_GT(records[i]["frames_before"], records[i - 1]["frames_before"]);

    for (auto& o : report["outputs"]) {
        SCOPED_TRACE(o["file"].get<std::string>());
        EXPECT_EQ(o["bytes"], tsptest::ReadFileBytes(dir / ("out/" + o["file"].get<std::string>())).size());
    }
    // The summary line names the input and the GOPs.
    EXPECT_NE(r.err.find("tsparse: " + input + ": "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" 4 GOPs, "), std::string::npos) << r.err;
}

TEST_F(IngestFixture, StatusValuesWithoutAValueAreNull) {
    struct Case {
        const char* name;
        int gops;
        json minGOP, maxGOP;
    };
    // One GOP has no second I picture to measure a GOP length by.
    const Case cases[] = {{"one GOP", 1, nullptr, nullptr}, {"four GOPs", 4, 12, 12}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HdvStream stream;
        stream.gops = c.gops;
        const std::string out = dir / c.name;
        const auto r = RunCommand(kCommand, {"ingest", Input(stream), "-o", out, "-q", "--force"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const json status = ReadJson(out + "/report.json")["status"];
        EXPECT_EQ(status["min_gop_frames"], c.minGOP);
        EXPECT_EQ(status["max_gop_frames"], c.maxGOP);
        // No part of the module sets it.
        EXPECT_EQ(status["spare_minimum"], nullptr);
        EXPECT_EQ(status["spare_maximum"], 0);
    }
}

TEST_F(IngestFixture, FileAndPipeAndPrefixedPacketsGiveTheSameOutputs) {
    const std::string input = Input({});
    HdvStream prefixed;
    prefixed.prefixed = true;
    const std::string input192 = Input(prefixed, "in192.ts");
    ASSERT_EQ(RunCommand(kCommand, {"ingest", input, "-o", dir / "file", "-q"}).exitCode, 0);
    ASSERT_EQ(RunCommand(kCommand, {"ingest", "-", "-o", dir / "pipe", "-q", "--buffer-packets", "7"}, input)
                  .exitCode,
              0);
    ASSERT_EQ(RunCommand(kCommand, {"ingest", input192, "-o", dir / "p192", "-q"}).exitCode, 0);
    for (const char* name : {"video.m2v", "audio.mp2", "frames.idx", "gops.meta"}) {
        SCOPED_TRACE(name);
        const auto expected = tsptest::ReadFileBytes(dir / (std::string("file/") + name));
        EXPECT_FALSE(expected.empty());
        EXPECT_EQ(tsptest::ReadFileBytes(dir / (std::string("pipe/") + name)), expected);
        EXPECT_EQ(tsptest::ReadFileBytes(dir / (std::string("p192/") + name)), expected);
    }
    json a = ReadJson(dir / "file/report.json"), b = ReadJson(dir / "pipe/report.json"),
         c = ReadJson(dir / "p192/report.json");
    EXPECT_EQ(b["input"], "standard input");
    EXPECT_EQ(c["packet_size"], 192);
    for (json* j : {&a, &b, &c}) {
        j->erase("input");
        j->erase("packet_size");
        j->erase("bytes_parsed");
    }
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, c);
}

TEST_F(IngestFixture, StartTimecodeInsideTheStreamDropsTheGOPsBeforeIt) {
    HdvStream stream;
    stream.gops = 6;
    const std::string input = Input(stream);
    ASSERT_EQ(RunCommand(kCommand, {"ingest", input, "-o", dir / "all", "-q"}).exitCode, 0);
    const std::string start = GOPTimecode(stream, 4);
    const auto r = RunCommand(kCommand, {"ingest", input, "-o", dir / "out", "-q", "--start-tc", start});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    json all = ReadJson(dir / "all/report.json");
    json report = ReadJson(dir / "out/report.json");
    SCOPED_TRACE(report.dump(2));
    ASSERT_FALSE(report["gops"].empty());
    // Capture starts at a GOP after the first and no later than the one the timecode is in.
    const std::string first = report["gops"][0]["timecode"];
    EXPECT_GT(first, GOPTimecode(stream, 0));
    EXPECT_LE(first, start);
    EXPECT_EQ(report["status"]["first_captured_tc"], first);
    // From there on the video is the same bytes as without a start timecode.
    std::size_t from = 0;
    while (from < all["gops"].size() && all["gops"][from]["timecode"] != first)
        ++from;
    ASSERT_LT(from, all["gops"].size());
    const auto video = tsptest::ReadFileBytes(dir / "out/video.m2v");
    const auto whole = tsptest::ReadFileBytes(dir / "all/video.m2v");
    const std::size_t offset = all["gops"][from]["offset"];
    ASSERT_EQ(video.size(), whole.size() - offset);
    EXPECT_TRUE(std::equal(video.begin(), video.end(), whole.begin() + static_cast<long>(offset)));
}

struct StartTcCase {
    const char* name;
    int startHours, startFrame; // of the stream
    int start;                  // frames after the stream's first
    int exitCode;
    int firstGop; // the first GOP captured; -1 none
    bool missed;
};

TEST_F(IngestFixture, StartTimecodeCapturesFromTheGOPThatCanShowItOrSaysItIsNotThere) {
    // Eight closed GOPs of 12 frames at 25; the search for the start begins a GOP length before it.
    constexpr int kGOPs = 8;
    const int beforeMidnight = 23 * 90000 + 59 * 1500 + 58 * 25 - 23 * 90000; // 23:59:58:00
    const StartTcCase cases[] = {
        {"the first frame", 10, 0, 0, 0, 0, false},
        {"inside the first GOP", 10, 0, 7, 0, 0, false},
        {"mid-stream", 10, 0, 4 * 12 + 5, 0, 3, false},
        {"just after midnight in a recording that crosses it", 23, beforeMidnight, 75, 0, 5, false},
        {"before the stream", 10, 0, -25, 1, -1, true},
        {"after the stream", 10, 0, kGOPs * 12 + 50, 1, -1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HdvStream stream;
        stream.gops = kGOPs;
        stream.startHours = c.startHours;
        stream.startFrame = c.startFrame;
        const std::string name = std::to_string(&c - cases);
        const std::string out = dir / name;
        const std::string input = Input(stream, name + ".ts");
        const std::string start = FrameTimecode(stream, c.start);
        const auto r = RunCommand(kCommand, {"ingest", input, "-o", out, "-q", "--start-tc", start});
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        const json report = ReadJson(out + "/report.json");
        EXPECT_EQ(report["status"]["errors"], 0) << report["status"]["first_message"];
        EXPECT_EQ(report["start"]["requested"], start);
        EXPECT_EQ(report["start"]["reached"], c.firstGop >= 0);
        EXPECT_EQ(report["start"]["missed"], c.missed);
        // Nothing is dropped from closed GOPs: the frames counted are those indexed.
        const std::size_t entries = tsptest::ReadFileBytes(out + "/frames.idx").size() / 16;
        const std::size_t frames = report["status"]["frames_captured"];
        EXPECT_EQ(entries, c.firstGop < 0 ? 0 : frames * 2 + 1);
        if (c.firstGop < 0) {
            EXPECT_TRUE(report["gops"].empty());
            // The last GOP is not timed: the stream ends with it.
            EXPECT_EQ(r.err, "tsparse: " + input + ": start timecode " + start +
                                 " was not found: the stream runs from " + GOPTimecode(stream, 0) + " to " +
                                 FrameTimecode(stream, (kGOPs - 1) * 12 - 1) + "\n");
            continue;
        }
        EXPECT_EQ(r.err, "");
        ASSERT_EQ(report["gops"].size(), static_cast<std::size_t>(kGOPs - c.firstGop));
        EXPECT_EQ(report["gops"][0]["timecode"], GOPTimecode(stream, c.firstGop));
        EXPECT_EQ(report["start"]["first_captured_timecode"], GOPTimecode(stream, c.firstGop));
        EXPECT_EQ(report["start"]["first_captured_frame"], c.start - c.firstGop * 12);
        EXPECT_EQ(report["status"]["frames_captured"], (kGOPs - c.firstGop) * 12);
    }
    // A frame the stream's rate has no label for is refused before anything is parsed.
    HdvStream stream;
    const auto r =
        RunCommand(kCommand, {"ingest", Input(stream), "-o", dir / "bad", "--start-tc", "01:00:00:25"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err,
              "tsparse: start timecode 01:00:00:25 does not exist in this stream: its frames count from "
              "00 to 24\n");
}

TEST_F(IngestFixture, PackTimecodesCountOverTheGOPHeaders) {
    HdvStream stream;
    stream.packHours = 3;
    const std::string input = Input(stream);
    const auto probe = RunCommand(kCommand, {"probe", "--json", input});
    ASSERT_EQ(probe.exitCode, 0) << probe.err;
    EXPECT_EQ(json::parse(probe.out)["timecode_source"], "pack");
    const auto r = RunCommand(kCommand, {"ingest", input, "-o", dir / "out", "-q"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    json report = ReadJson(dir / "out/report.json");
    SCOPED_TRACE(report.dump(2));
    EXPECT_EQ(report["status"]["first_captured_tc"], "03:00:00:00");
    // The GOP headers themselves are written as they came.
    EXPECT_EQ(report["gops"][0]["timecode"], GOPTimecode(stream, 0));
}

TEST_F(IngestFixture, AuxiliaryPacksGiveTheTimecodesAndStayOutOfTheOutputs) {
    const std::string plain = Input({});
    HdvStream stream;
    stream.auxiliaryHours = 4;
    // Not "aux.ts": Windows reserves AUX, with any extension, for a device.
    const std::string input = Input(stream, "auxiliary.ts");
    const auto probe = RunCommand(kCommand, {"probe", "--json", input});
    ASSERT_EQ(probe.exitCode, 0) << probe.err;
    EXPECT_EQ(json::parse(probe.out)["timecode_source"], "VAUX");
    ASSERT_EQ(RunCommand(kCommand, {"ingest", plain, "-o", dir / "plain", "-q"}).exitCode, 0);
    const auto r = RunCommand(kCommand, {"ingest", input, "-o", dir / "out", "-q"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    json report = ReadJson(dir / "out/report.json");
    SCOPED_TRACE(report.dump(2));
    EXPECT_EQ(report["status"]["first_captured_tc"], "04:00:00:00");
    for (const char* name : {"video.m2v", "audio.mp2"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(tsptest::ReadFileBytes(dir / (std::string("out/") + name)),
                  tsptest::ReadFileBytes(dir / (std::string("plain/") + name)));
    }
}

TEST_F(IngestFixture, Ac3AudioGetsAnIndexEntryPerPesPacket) {
    HdvStream stream;
    stream.audioType = 0x81;
    std::vector<std::pair<std::uint64_t, std::size_t>> pes;
    tsptest::WriteFileBytes(dir / "in.ts", MakeHdvStream(stream, &pes));
    const auto r = RunCommand(kCommand, {"ingest", dir / "in.ts", "-o", dir / "out", "-q"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    json report = ReadJson(dir / "out/report.json");
    EXPECT_EQ(report["audio"]["codec"], "ac3");
    // Every payload reaches audio.ac3 and every PES packet has its entry, completed after it was
    // handed over: its byte count grows with each packet of the PES packet.
    std::size_t total = 0;
    for (const auto& p : pes)
        total += p.second;
    EXPECT_EQ(tsptest::ReadFileBytes(dir / "out/audio.ac3").size(), total);
    const auto dump = RunCommand(kCommand, {"dump", "--json", dir / "out/audio.idx"});
    ASSERT_EQ(dump.exitCode, 0) << dump.err;
    json records = json::parse(dump.out)["records"];
    ASSERT_EQ(records.size(), pes.size());
    for (std::size_t i = 0; i < pes.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(records[i]["pts"], pes[i].first);
        EXPECT_EQ(records[i]["info"], pes[i].second);
    }
}

TEST_F(IngestFixture, ProbeReadsAWholeAvcStreamForItsRecordings) {
    // Past the probe's 4 MiB window, without a timecode to end the probe's search early, as x264
    // writes it.
    constexpr int kGOPs = 15, kPictures = 12;
    std::vector<std::pair<std::uint64_t, std::size_t>> pes;
    tsptest::WriteFileBytes(dir / "in.ts", MakeAvcStream(kGOPs, kPictures, &pes, 40000, false));
    const auto r = RunCommand(kCommand, {"probe", dir / "in.ts", "--recordings", "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const json recordings = json::parse(r.out)["recordings"];
    ASSERT_EQ(recordings.size(), 1u) << recordings.dump(2);
    EXPECT_EQ(recordings[0]["first_gop"], 0);
    EXPECT_EQ(recordings[0]["last_gop"], kGOPs - 1);
    EXPECT_EQ(recordings[0]["frames"], kGOPs * kPictures);
}

TEST_F(IngestFixture, AvcVideoWithAc3GoesToItsOwnFiles) {
    constexpr int kGOPs = 4, kPictures = 6;
    std::vector<std::pair<std::uint64_t, std::size_t>> pes;
    tsptest::WriteFileBytes(dir / "in.ts", MakeAvcStream(kGOPs, kPictures, &pes));
    const auto r = RunCommand(kCommand, {"ingest", dir / "in.ts", "-o", dir / "out", "-q"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    json report = ReadJson(dir / "out/report.json");
    SCOPED_TRACE(report.dump(2));
    EXPECT_EQ(report["video"]["codec"], "h264");
    EXPECT_EQ(report["video"]["width"], 1440);
    EXPECT_EQ(report["audio"]["codec"], "ac3");
    EXPECT_EQ(report["status"]["errors"], 0);
    EXPECT_EQ(report["status"]["first_captured_tc"], "02:00:00:00"); // from the first GOP's SEI
    const auto video = tsptest::ReadFileBytes(dir / "out/video.h264");
    ASSERT_FALSE(video.empty());
    EXPECT_EQ(std::vector<unsigned char>(video.begin(), video.begin() + 5),
              (std::vector<unsigned char>{0, 0, 0, 1, 0x09})); // each GOP starts at its AUD
    std::int64_t offset = 0;
    for (auto& row : report["gops"]) {
        EXPECT_EQ(row["offset"], offset);
        offset += row["bytes"].get<std::int64_t>();
        EXPECT_FALSE(row.contains("timecode"));
    }
    EXPECT_EQ(offset, static_cast<std::int64_t>(video.size()));
    ASSERT_EQ(report["gops"].size(), static_cast<std::size_t>(kGOPs));
    for (auto& row : report["gops"])
        EXPECT_EQ(row["pictures"], kPictures);
    EXPECT_EQ(tsphost::KindOfPath(dir / "out/gops.meta"), tsphost::PathKind::Missing)
        << "no metadata for AVC";
    const auto dump = RunCommand(kCommand, {"dump", "--json", dir / "out/audio.idx"});
    ASSERT_EQ(dump.exitCode, 0);
    EXPECT_EQ(json::parse(dump.out)["records"].size(), pes.size());
}

TEST_F(IngestFixture, UntilBoundaryLeavesMpeg2VideoWhole) {
    const std::string input = Input({});
    ASSERT_EQ(RunCommand(kCommand, {"ingest", input, "-o", dir / "plain", "-q"}).exitCode, 0);
    const auto r = RunCommand(kCommand, {"ingest", input, "-o", dir / "out", "--until-boundary"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(
        r.err.rfind("tsparse: --until-boundary applies to AVC video only; the stream is parsed whole\n", 0),
        0u)
        << r.err;
    EXPECT_EQ(ReadJson(dir / "out/report.json")["notes"].size(), 1u);
    EXPECT_EQ(tsptest::ReadFileBytes(dir / "out/video.m2v"), tsptest::ReadFileBytes(dir / "plain/video.m2v"));
}

// An audio index entry without its packet offset, which is where the PES packet begins in the buffer
// the module was handed.
std::vector<std::uint8_t> WithoutPacketOffsets(std::vector<std::uint8_t> records) {
    for (std::size_t at = 0; at + 16 <= records.size(); at += 16)
        std::fill(records.begin() + static_cast<long>(at + 12), records.begin() + static_cast<long>(at + 16),
                  0);
    return records;
}

TEST_F(IngestFixture, UntilBoundaryAtAnyBufferSizeGivesTheOutputsOfAPlainIngest) {
    constexpr int kGOPs = 5;
    std::vector<std::pair<std::uint64_t, std::size_t>> pes;
    tsptest::WriteFileBytes(dir / "avc.ts", MakeAvcStream(kGOPs, 9, &pes));
    const std::string input = dir / "avc.ts";
    ASSERT_EQ(RunCommand(kCommand, {"ingest", input, "-o", dir / "plain", "-q"}).exitCode, 0);
    const json plain = ReadJson(dir / "plain/report.json");
    for (const char* packets : {"1", "7", "5577"}) {
        SCOPED_TRACE(packets);
        const std::string out = dir / (std::string("until_") + packets);
        const auto r = RunCommand(
            kCommand, {"ingest", input, "-o", out, "-q", "--until-boundary", "--buffer-packets", packets});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const json report = ReadJson(out + "/report.json");
        // The call stopped at every GOP boundary but the last, which no later GOP follows.
        EXPECT_EQ(report.value("boundary_stops", 0), kGOPs - 1);
        EXPECT_EQ(report["status"], plain["status"]);
        EXPECT_EQ(report["gops"], plain["gops"]);
        for (const char* file : {"video.h264", "frames.idx", "audio.ac3"})
            EXPECT_EQ(tsptest::ReadFileBytes(out + "/" + file),
                      tsptest::ReadFileBytes(dir / (std::string("plain/") + file)))
                << file;
        EXPECT_EQ(WithoutPacketOffsets(tsptest::ReadFileBytes(out + "/audio.idx")),
                  WithoutPacketOffsets(tsptest::ReadFileBytes(dir / "plain/audio.idx")));
    }
}

TEST_F(IngestFixture, OneSequenceHeaderForTheWholeStreamIsSaidPlainly) {
    HdvStream stream;
    stream.everySequenceHeader = false;
    // More than the 16 MiB a video unit holds.
    stream.gops = 12;
    stream.pictureBytes = 120000;
    stream.audioType = 0;
    tsptest::WriteFileBytes(dir / "in.ts", MakeHdvStream(stream));
    const auto r = RunCommand(kCommand, {"ingest", dir / "in.ts", "-o", dir / "out"});
    EXPECT_EQ(r.exitCode, 1);
    const std::string cause = "no sequence header after the first: GOP units need one per GOP";
    EXPECT_NE(r.err.find("first error: " + cause + "\n"), std::string::npos) << r.err;
    const json report = ReadJson(dir / "out/report.json");
    EXPECT_EQ(std::count(report["notes"].begin(), report["notes"].end(), cause), 1);
}

TEST_F(IngestFixture, ExistingOutputsNeedForce) {
    const std::string input = Input({});
    ASSERT_EQ(RunCommand(kCommand, {"ingest", input, "-o", dir / "out", "-q"}).exitCode, 0);
    const auto video = tsptest::ReadFileBytes(dir / "out/video.m2v");
    const auto again = RunCommand(kCommand, {"ingest", input, "-o", dir / "out", "-q"});
    EXPECT_EQ(again.exitCode, 2);
    EXPECT_EQ(again.err, "tsparse: " + (dir / "out/video.m2v") + " exists (use --force to overwrite)\n");
    // An AVC run's outputs from before: --force takes them away before parsing, so none stays beside
    // outputs of another kind.
    tsptest::WriteFileBytes(dir / "out/video.h264", {0, 0, 0, 1});
    tsptest::WriteFileBytes(dir / "out/audio.ac3", {0x0B, 0x77});
    const auto forced = RunCommand(kCommand, {"ingest", input, "-o", dir / "out", "-q", "--force"});
    EXPECT_EQ(forced.exitCode, 0);
    EXPECT_EQ(forced.err, "");
    EXPECT_EQ(tsptest::ReadFileBytes(dir / "out/video.m2v"), video);
    EXPECT_EQ(tsphost::KindOfPath(dir / "out/video.h264"), tsphost::PathKind::Missing);
    EXPECT_EQ(tsphost::KindOfPath(dir / "out/audio.ac3"), tsphost::PathKind::Missing);
}

TEST_F(IngestFixture, StreamWithErrorsExitsWithOneAndKeepsItsOutputs) {
    const auto clean = MakeHdvStream({});
    const std::size_t middle = clean.size() / 188 / 2;
    // A packet the module refuses: its adaptation field claims more than the packet holds.
    auto badField = clean;
    badField[middle * 188 + 3] |= 0x30;
    badField[middle * 188 + 4] = 200;
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::string firstError;
        bool moduleError;
    } cases[] = {
        {"lost sync", tsptest::BreakSync(clean, 188, middle), "188 bytes skipped, 1 continuity gap", false},
        {"bad packet", badField,
         "ParserInputBuffer::SkipBytes - bytesToMove (199) requested bytesToSkip is greater than the "
         "available "
         "bytes (182) File: src/ParserInputBuffer.cpp Line: ",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tsptest::WriteFileBytes(dir / "in.ts", c.bytes);
        const auto r = RunCommand(
            kCommand, {"ingest", dir / "in.ts", "-o", dir / "out", "--gop-csv", dir / "gops.csv", "--force"});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find("tsparse: " + (dir / "in.ts") + ": first error: " + c.firstError),
                  std::string::npos)
            << r.err;
        json report = ReadJson(dir / "out/report.json");
        EXPECT_EQ(report["status"]["errors"].get<int>() >= 1, c.moduleError);
        EXPECT_EQ(report["parse_failures"].empty(), !c.moduleError);
        ASSERT_FALSE(report["damage"].empty());
        EXPECT_EQ(report["damage"][0]["kind"], c.moduleError ? "bad packet" : "lost sync");
        EXPECT_EQ(report["damage"][0]["input_offset"], middle * 188);
        // Only the GOP with the damaged packet is touched; the parse went on after it.
        EXPECT_EQ(report["gops"].size(), 4u);
        int damaged = 0;
        for (const auto& g : report["gops"])
            damaged += g["damaged"].get<bool>() ? 1 : 0;
        EXPECT_EQ(damaged, 1);
        // The CSV has the report's rows.
        const auto csv = tsptest::ReadFileBytes(dir / "gops.csv");
        EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), static_cast<long>(report["gops"].size() + 1));
    }
}

// Windows has no file size limit per process.
#if !defined(_WIN32)
// Restores the file size limit of this process (and so of the commands it starts).
struct FileSizeLimit {
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved);
        rlimit limit = saved;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &saved); }
    rlimit saved{};
};

TEST_F(IngestFixture, InterruptedIngestEndsWithWholeGOPsAndItsReport) {
    const std::string input = Input({});
    ASSERT_EQ(RunCommand(kCommand, {"ingest", input, "-o", dir / "full", "-q"}).exitCode, 0);
    const json full = ReadJson(dir / "full/report.json");
    // The pipe stays open after the stream, as a capture's would; SIGTERM ends the wait.
    const std::string fifo = dir / "capture";
    const std::string command = "mkfifo '" + fifo + "' && { '" + kCommand + "' ingest '" + fifo + "' -o '" +
                                dir / "out" + "' -q & pid=$!; exec 3>'" + fifo + "'; cat '" + input +
                                "' >&3; sleep 2; kill -TERM $pid; wait $pid; }";
    const auto r = RunCommand("/bin/sh", {"-c", command});
    EXPECT_EQ(r.exitCode, 128 + SIGTERM) << r.err;
    EXPECT_NE(r.err.find("interrupted"), std::string::npos) << r.err;
    const json report = ReadJson(dir / "out/report.json");
    EXPECT_EQ(report["interrupted"], true);
    EXPECT_TRUE(report["finished"]);
    // Every GOP of the stream had arrived: the same GOPs as a run to the end.
    EXPECT_EQ(report["gops"], full["gops"]);
    EXPECT_EQ(tsptest::ReadFileBytes(dir / "out/video.m2v"), tsptest::ReadFileBytes(dir / "full/video.m2v"));
}

TEST_F(IngestFixture, FullDiskKeepsEveryCommittedUnit) {
    const std::string input = Input({});
    ASSERT_EQ(RunCommand(kCommand, {"ingest", input, "-o", dir / "full", "-q"}).exitCode, 0);
    json full = ReadJson(dir / "full/report.json");
    const std::int64_t first = full["gops"][0]["bytes"];
    tsptest::CommandResult r;
    {
        // Room for the first GOP only.
        FileSizeLimit limit(static_cast<rlim_t>(first + first / 2));
        r = RunCommand(kCommand, {"ingest", input, "-o", dir / "out", "-q"});
    }
    EXPECT_EQ(r.exitCode, 1);
    const auto video = tsptest::ReadFileBytes(dir / "out/video.m2v");
    const auto all = tsptest::ReadFileBytes(dir / "full/video.m2v");
    ASSERT_EQ(video.size(), static_cast<std::size_t>(first));
    EXPECT_TRUE(std::equal(video.begin(), video.end(), all.begin()));
    json report = ReadJson(dir / "out/report.json");
    ASSERT_EQ(report["gops"].size(), 1u);
    ASSERT_FALSE(report["fifo_errors"].empty());
    EXPECT_EQ(report["fifo_errors"][0],
              "video.m2v: write of " + std::to_string(full["gops"][1]["bytes"].get<std::int64_t>()) +
                  " bytes at offset " + std::to_string(first) + " failed: File too large");
    // The cause comes first, not what the module made of the refused writes.
    EXPECT_NE(r.err.find("first error: video.m2v: write of "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("failed: File too large\n"), std::string::npos) << r.err;
}

#endif

TEST_F(IngestFixture, ProbeShowsStreamsFormatAndFirstTimecode) {
    const HdvStream stream;
    const std::string input = Input(stream);
    const auto r = RunCommand(kCommand, {"probe", "--json", input});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    json j = json::parse(r.out);
    EXPECT_EQ(j["packet_size"], 188);
    EXPECT_EQ(j["video"]["codec"], "mpeg2video");
    EXPECT_EQ(j["video"]["height"], 1080);
    EXPECT_EQ(j["video"]["interlaced"], true);
    EXPECT_EQ(j["audio"]["codec"], "mp2");
    EXPECT_EQ(j["first_timecode"], GOPTimecode(stream, 0));
    EXPECT_EQ(j["timecode_source"], "GOP header");
    ASSERT_EQ(j["program"]["streams"].size(), 2u);
    EXPECT_EQ(j["program"]["streams"][0]["pid"], tsptest::kHdvPid::Video);
    EXPECT_EQ(j["program"]["streams"][1]["stream_type"], 3);
    const auto table = RunCommand(kCommand, {"probe", "-"}, input);
    EXPECT_EQ(table.exitCode, 0);
    EXPECT_NE(table.out.find("First timecode:  " + GOPTimecode(stream, 0) + " (GOP header)"),
              std::string::npos)
        << table.out;
}

} // namespace
