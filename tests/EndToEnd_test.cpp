#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "HdvMux.h"
#include "Records.h"
#include "support/Command.h"
#include "support/Psi.h"

// The bundled samples, ingested by the real tsparse process through the built TSParser.hxb and held
// against the facts that ffmpeg and ffprobe gave when the samples were made.
namespace {

using nlohmann::json;
using tsptest::ReadFileBytes;
using tsptest::RunCommand;
using tsptest::ScratchDir;

const std::string kTsparse = TSPARSE_COMMAND;
const std::string kSamples = TSP_SAMPLES_DIR;
constexpr std::uint64_t kMp2FrameTicks = 2160;

// How the module times each sample's format: the PTS range of a GOP starts offsetFrames frames after
// its first picture and ends one step after its last; the step is the frame duration for the
// fixed-step formats, else the PTS difference of the second and third pictures shown.
// checkFirstTimecode: the first captured timecode is read back; the 50 and 60 frame samples are left
// out, as their timecodes count at the full rate while the host reads them at half of it.
struct Sample {
    const char* name;
    int offsetFrames;
    std::uint32_t frameTicks;
    bool fixedStep;
    bool checkFirstTimecode;
};

const Sample kSamplesToIngest[] = {
    {"hdv1080i30", 2, 3003, true, true},  {"hdv1080i25", 2, 3600, true, true},
    {"hdv720p60", 2, 1501, false, false}, {"hdv720p50", 2, 1800, true, false},
    {"hdv720p30", 1, 3003, true, true},
};

json ReadJson(const std::string& path) {
    std::ifstream in(path);
    EXPECT_TRUE(in.good()) << path;
    return json::parse(in, nullptr, false);
}

std::string SamplePath(const std::string& name) {
    return kSamples + "/" + name + ".ts";
}

struct Ingest {
    int exitCode = -1;
    std::string err;
    json report;
    std::vector<unsigned char> video, frames, audio, meta;
};

Ingest RunIngest(const std::string& input, const ScratchDir& dir,
                 const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"ingest", input, "-o", dir.Path(), "-q", "--force"};
    args.insert(args.end(), extra.begin(), extra.end());
    const tsptest::CommandResult r = RunCommand(kTsparse, args);
    Ingest in;
    in.exitCode = r.exitCode;
    in.err = r.err;
    in.report = ReadJson(dir / "report.json");
    in.video = ReadFileBytes(dir / "video.m2v");
    in.frames = ReadFileBytes(dir / "frames.idx");
    in.meta = ReadFileBytes(dir / "gops.meta");
    std::ifstream audio(dir / "audio.mp2");
    if (audio.good())
        in.audio = ReadFileBytes(dir / "audio.mp2");
    return in;
}

bool StartCodeAt(const std::vector<unsigned char>& es, std::uint64_t at, std::uint8_t code) {
    return at + 4 <= es.size() && es[at] == 0 && es[at + 1] == 0 && es[at + 2] == 1 && es[at + 3] == code;
}

// Bytes of audio the module writes for each GOP that sends its PTS range: the frames in PTS order,
// those ending before the range dropped, the one in which the range ends closing it.
std::vector<std::size_t> ExpectedAudio(const json& facts, const Sample& s, std::size_t ranges) {
    std::vector<std::size_t> out;
    const json& packets = facts["audio"]["packets"];
    std::size_t next = 0;
    for (std::size_t g = 0; g < ranges; ++g) {
        const json& gop = facts["gops"][g];
        const std::vector<std::uint64_t> pts = gop["pts"].get<std::vector<std::uint64_t>>();
        const std::uint64_t step = s.fixedStep || pts.size() < 3 ? s.frameTicks : pts[2] - pts[1];
        const std::uint64_t delay = std::uint64_t{s.frameTicks} * s.offsetFrames;
        const std::uint64_t start = pts.front() + delay;
        const std::uint64_t end = pts.back() + delay + step;
        std::size_t bytes = 0;
        for (; next < packets.size(); ++next) {
            const std::uint64_t t = packets[next]["pts"];
            if (t + kMp2FrameTicks < start || t > end)
                continue;
            bytes += packets[next]["bytes"].get<std::size_t>();
            if (t < end && end <= t + kMp2FrameTicks) {
                ++next;
                break;
            }
        }
        out.push_back(bytes);
    }
    return out;
}

TEST(EndToEndTest, EverySampleIngestsToItsFacts) {
    for (const Sample& s : kSamplesToIngest) {
        SCOPED_TRACE(s.name);
        const json facts = ReadJson(kSamples + "/" + s.name + ".json");
        ScratchDir dir(std::string("e2e_") + s.name);
        const Ingest in = RunIngest(SamplePath(s.name), dir);
        ASSERT_EQ(in.exitCode, 0) << in.err;
        const json& status = in.report["status"];
        EXPECT_EQ(status["errors"], 0) << status["first_message"];
        EXPECT_EQ(in.report["packet_size"], facts["packet_size"]);
        EXPECT_EQ(in.report["video"]["width"], facts["video"]["width"]);
        EXPECT_EQ(in.report["video"]["height"], facts["video"]["height"]);
        // Computed by the module from the frame packs, which carry the encoder's timecodes.
        if (s.checkFirstTimecode) {
            EXPECT_EQ(status["first_captured_tc"], facts["gops"][0]["first_timecode"]);
        }

        // One unit per GOP, each at its sequence header, with the encoder's GOP header timecode.
        const json& gops = in.report["gops"];
        ASSERT_EQ(gops.size(), facts["gops"].size());
        std::uint64_t offset = 0;
        int pictures = 0;
        for (std::size_t g = 0; g < gops.size(); ++g) {
            SCOPED_TRACE("GOP " + std::to_string(g));
            const json& want = facts["gops"][g];
            EXPECT_EQ(gops[g]["offset"], offset);
            EXPECT_EQ(gops[g]["bytes"], want["es_bytes"]);
            EXPECT_EQ(gops[g]["pictures"], want["frames"]);
            EXPECT_EQ(gops[g]["timecode"], want["first_timecode"]);
            EXPECT_TRUE(StartCodeAt(in.video, offset, 0xB3));
            offset += want["es_bytes"].get<std::uint64_t>();
            pictures += want["frames"].get<int>();
        }
        // Nothing dropped from these streams: the units are the encoder's elementary stream.
        EXPECT_EQ(in.video.size(), facts["video"]["es"]["bytes"]);
        EXPECT_EQ(tsptest::Crc32Mpeg2(in.video.data(), in.video.size()), facts["video"]["es"]["crc32_mpeg2"]);

        // Two index entries per picture, each pointing at the header that starts its picture.
        ASSERT_EQ(in.frames.size() % 16, 0u);
        int entries = 0;
        for (std::size_t i = 0; i < in.frames.size() / 16; ++i) {
            const json e = tsparse::DecodeRecord(tsparse::RecordKind::FrameIndex, &in.frames[i * 16], i);
            if (e["type"] == "end")
                continue;
            ++entries;
            const std::uint64_t at = e["offset"];
            const std::uint8_t code = e["sequence_header"].get<bool>() ? 0xB3 : in.video[at + 3];
            EXPECT_TRUE(StartCodeAt(in.video, at, code) && (code == 0xB3 || code == 0xB8 || code == 0x00))
                << "entry " << i << " at " << at;
        }
        EXPECT_EQ(entries, 2 * pictures);

        // Audio: one unit per committed GOP, the last one's closed by the end of the stream; a last
        // range that no audio reaches makes no unit.
        const std::vector<std::size_t> audio = ExpectedAudio(facts, s, gops.size());
        std::size_t ranges = 0;
        while (ranges < gops.size() && !gops[ranges]["audio_bytes"].is_null())
            ++ranges;
        EXPECT_EQ(ranges, audio.back() == 0 ? gops.size() - 1 : gops.size());
        std::size_t total = 0;
        for (std::size_t g = 0; g < ranges; ++g) {
            EXPECT_EQ(gops[g]["audio_bytes"], audio[g]) << "GOP " << g;
            total += audio[g];
        }
        EXPECT_EQ(in.audio.size(), total);
    }
}

TEST(EndToEndTest, AvcSampleIngestsToItsFacts) {
    const json facts = ReadJson(kSamples + "/avc1080i30.json");
    ScratchDir dir("e2e_avc");
    const Ingest in = RunIngest(SamplePath("avc1080i30"), dir);
    ASSERT_EQ(in.exitCode, 0) << in.err;
    EXPECT_EQ(in.report["status"]["errors"], 0) << in.report["status"]["first_message"];
    EXPECT_EQ(in.report["video"]["codec"], "h264");
    const std::vector<unsigned char> video = ReadFileBytes(dir / "video.h264");
    EXPECT_EQ(video.size(), facts["video"]["es"]["bytes"]);
    EXPECT_EQ(tsptest::Crc32Mpeg2(video.data(), video.size()), facts["video"]["es"]["crc32_mpeg2"]);
    const json& gops = in.report["gops"];
    ASSERT_EQ(gops.size(), facts["gops"].size());
    for (std::size_t g = 0; g < gops.size(); ++g) {
        SCOPED_TRACE(g);
        EXPECT_EQ(gops[g]["bytes"], facts["gops"][g]["es_bytes"]);
        EXPECT_EQ(gops[g]["pictures"], facts["gops"][g]["frames"]);
        // Each unit starts at its access unit delimiter.
        const std::uint64_t at = gops[g]["offset"];
        EXPECT_TRUE(StartCodeAt(video, at + 1, 0x09) && video[at] == 0);
    }
    // AC-3 passes straight through, with one index entry per PES packet.
    const std::vector<unsigned char> audio = ReadFileBytes(dir / "audio.ac3");
    EXPECT_EQ(tsptest::Crc32Mpeg2(audio.data(), audio.size()), facts["audio"]["es"]["crc32_mpeg2"]);
    EXPECT_EQ(ReadFileBytes(dir / "audio.idx").size(), 16 * facts["audio"]["frames"].get<std::size_t>());
}

TEST(EndToEndTest, OutputDoesNotDependOnTheBufferSize) {
    for (const char* name : {"hdv1080i30", "hdv1080i25", "hdv720p60"}) {
        SCOPED_TRACE(name);
        ScratchDir base(std::string("e2e_base_") + name);
        const Ingest whole = RunIngest(SamplePath(name), base);
        ASSERT_EQ(whole.exitCode, 0) << whole.err;
        // 1 packet per buffer cannot be taken: the first buffer is also the probe's, which needs the
        // tables and a packet's follower to fix the packet size.
        for (const char* packets : {"7", "5577"}) {
            SCOPED_TRACE(packets);
            ScratchDir dir(std::string("e2e_buf_") + name + "_" + packets);
            const Ingest in = RunIngest(SamplePath(name), dir, {"--buffer-packets", packets});
            ASSERT_EQ(in.exitCode, 0) << in.err;
            EXPECT_EQ(in.video, whole.video);
            EXPECT_EQ(in.frames, whole.frames);
            EXPECT_EQ(in.audio, whole.audio);
            EXPECT_EQ(in.meta, whole.meta);
            EXPECT_EQ(in.report["gops"], whole.report["gops"]);
        }
    }
}

// The elementary streams of a sample, taken back out of its packets: PES payloads in order.
struct Streams {
    std::vector<std::uint8_t> video, audio;
};

Streams Extract(const std::vector<unsigned char>& ts, std::size_t packetSize) {
    Streams out;
    for (std::size_t at = 0; at + packetSize <= ts.size(); at += packetSize) {
        const unsigned char* p = &ts[at + packetSize - 188];
        const std::uint16_t pid = static_cast<std::uint16_t>((p[1] & 0x1F) << 8 | p[2]);
        const int control = (p[3] >> 4) & 3;
        if ((control & 1) == 0)
            continue;
        std::size_t payload = 4 + ((control & 2) ? 1 + p[4] : 0);
        if (p[1] & 0x40)
            payload += 9 + p[payload + 8];
        std::vector<std::uint8_t>* to = pid == hdvmux::kPid::Video   ? &out.video
                                        : pid == hdvmux::kPid::Audio ? &out.audio
                                                                     : nullptr;
        if (to && payload < 188)
            to->insert(to->end(), p + payload, p + 188);
    }
    return out;
}

// tc moved by frames at rate base, in its own drop-frame mode.
std::string Moved(const std::string& tc, int frames, int base) {
    hdvmux::Timecode t;
    EXPECT_TRUE(hdvmux::ParseTimecode(tc, &t)) << tc;
    return hdvmux::FormatTimecode(
        hdvmux::FromFrameNumber(hdvmux::FrameNumber(t, base) + frames, base, t.dropFrame));
}

class RemuxedSampleTest : public ::testing::Test {
protected:
    void SetUp() override {
        facts = ReadJson(kSamples + "/hdv1080i30.json");
        streams = Extract(ReadFileBytes(SamplePath("hdv1080i30")), 188);
        ASSERT_EQ(tsptest::Crc32Mpeg2(streams.video.data(), streams.video.size()),
                  facts["video"]["es"]["crc32_mpeg2"]);
        ASSERT_EQ(tsptest::Crc32Mpeg2(streams.audio.data(), streams.audio.size()),
                  facts["audio"]["es"]["crc32_mpeg2"]);
    }

    // The sample muxed again with these options, then ingested.
    Ingest Remux(const std::string& name, const hdvmux::Options& options,
                 const std::vector<std::string>& extra = {}) {
        hdvmux::MuxResult r;
        std::string error;
        EXPECT_TRUE(hdvmux::Mux(streams.video, &streams.audio, options, &r, &error)) << error;
        dirs.emplace_back(new ScratchDir("e2e_" + name));
        const std::string path = *dirs.back() / "in.ts";
        tsptest::WriteFileBytes(path, r.stream);
        stream = r.stream;
        return RunIngest(path, *dirs.back(), extra);
    }

    // The first packet from from on that carries only video payload, as do the packets after it up to
    // the end of its buffer of bufferPackets.
    std::size_t VideoOnlyPacket(std::size_t from, std::size_t bufferPackets) const {
        const auto videoOnly = [&](std::size_t i) {
            const std::uint8_t* p = &stream[i * 188];
            const std::uint16_t pid = static_cast<std::uint16_t>((p[1] & 0x1F) << 8 | p[2]);
            return pid == hdvmux::kPid::Video && (p[1] & 0x40) == 0 && (p[3] >> 4) == 1;
        };
        for (std::size_t i = from; (i + bufferPackets) * 188 <= stream.size(); ++i) {
            bool all = true;
            for (std::size_t k = i; k < (i / bufferPackets + 1) * bufferPackets; ++k)
                all = all && videoOnly(k);
            if (all)
                return i;
        }
        ADD_FAILURE() << "no video-only packet";
        return from;
    }

    json facts;
    Streams streams;
    std::vector<std::uint8_t> stream; // of the last remux
    std::vector<std::unique_ptr<ScratchDir>> dirs;
};

TEST_F(RemuxedSampleTest, EveryFaultLeavesWholeUnitsAndTheGopsAfterIt) {
    hdvmux::Options plain;
    const Ingest clean = Remux("clean", plain);
    ASSERT_EQ(clean.exitCode, 0) << clean.err;
    // A packet inside GOP 0's I picture that holds video payload only.
    const std::size_t inGop0 = VideoOnlyPacket(100, 1);
    const struct {
        const char* name;
        hdvmux::Fault fault;
        int exitCode;
        std::uint32_t errors;
        std::int64_t gop0Change; // bytes GOP 0 gains or loses
    } cases[] = {
        {"payload byte flipped", {hdvmux::FaultKind::FlipByte, inGop0, 100, 0xFF, 0}, 0, 0, 0},
        {"packet lost", {hdvmux::FaultKind::DropPacket, inGop0, 0, 0, 0}, 0, 0, -184},
        {"packet doubled", {hdvmux::FaultKind::DoublePacket, inGop0, 0, 0, 0}, 0, 0, 184},
        {"end cut inside a packet", {hdvmux::FaultKind::CutEnd, 0, 0, 0, 100}, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hdvmux::Options options;
        options.faults = {c.fault};
        const Ingest in = Remux(std::string("fault_") + std::to_string(&c - cases), options);
        ASSERT_EQ(in.exitCode, c.exitCode) << in.err;
        EXPECT_EQ(in.report["status"]["errors"], c.errors);
        const json& gops = in.report["gops"];
        ASSERT_EQ(gops.size(), clean.report["gops"].size());
        EXPECT_EQ(gops[0]["bytes"].get<std::int64_t>(),
                  clean.report["gops"][0]["bytes"].get<std::int64_t>() + c.gop0Change);
        for (std::size_t g = 0; g < gops.size(); ++g) {
            EXPECT_TRUE(StartCodeAt(in.video, gops[g]["offset"], 0xB3)) << "GOP " << g;
            if (g > 0) {
                EXPECT_EQ(gops[g]["bytes"], clean.report["gops"][g]["bytes"]) << "GOP " << g;
                EXPECT_EQ(gops[g]["timecode"], clean.report["gops"][g]["timecode"]) << "GOP " << g;
            }
        }
    }
}

TEST_F(RemuxedSampleTest, LostSyncIsReportedAndTheNextBuffersGoOn) {
    hdvmux::Options plain;
    ASSERT_EQ(Remux("lost_sync_clean", plain).exitCode, 0);
    // Inside GOP 0's I picture, with only video payload from it to the end of its buffer of 7.
    const std::size_t bad = VideoOnlyPacket(100, 7);
    const std::size_t lost = (bad / 7 + 1) * 7 - bad;
    hdvmux::Options options;
    options.faults = {{hdvmux::FaultKind::FlipByte, bad, 0, 0x47, 0}};
    const Ingest in = Remux("lost_sync", options, {"--buffer-packets", "7"});
    EXPECT_EQ(in.exitCode, 1);
    const json& status = in.report["status"];
    // The packet header's message and the parse loop's.
    EXPECT_EQ(status["errors"], 2);
    EXPECT_EQ(status["first_message"].get<std::string>().rfind(
                  "\nReceiving bad data, try power cycling the HDV device\n", 0),
              0u);
    // The buffer with the bad packet loses its rest; GOP 0 is that much shorter, the GOPs after it whole.
    const json& gops = in.report["gops"];
    ASSERT_EQ(gops.size(), facts["gops"].size());
    EXPECT_EQ(gops[0]["bytes"], facts["gops"][0]["es_bytes"].get<std::size_t>() - 184 * lost);
    for (std::size_t g = 1; g < gops.size(); ++g) {
        SCOPED_TRACE(g);
        EXPECT_EQ(gops[g]["bytes"], facts["gops"][g]["es_bytes"]);
        EXPECT_EQ(gops[g]["timecode"], facts["gops"][g]["first_timecode"]);
        EXPECT_TRUE(StartCodeAt(in.video, gops[g]["offset"], 0xB3));
    }
}

TEST_F(RemuxedSampleTest, CommandWritesWhatTheLibraryWrites) {
    const std::string command = HDVMUX_COMMAND;
    ScratchDir dir("e2e_command");
    tsptest::WriteFileBytes(dir / "in.m2v", streams.video);
    tsptest::WriteFileBytes(dir / "in.mp2", streams.audio);
    const tsptest::CommandResult r = RunCommand(command, {"--video",
                                                          dir / "in.m2v",
                                                          "--audio",
                                                          dir / "in.mp2",
                                                          "-o",
                                                          dir / "out.ts",
                                                          "--packet-size",
                                                          "192",
                                                          "--start-tc",
                                                          "02:00:00;00",
                                                          "--break",
                                                          "2=05:00:00;00",
                                                          "--trick-play",
                                                          "1:1",
                                                          "--flip",
                                                          "10:20:0x0F",
                                                          "--drop",
                                                          "30",
                                                          "--double",
                                                          "40",
                                                          "--cut-end",
                                                          "7"});
    ASSERT_EQ(r.exitCode, 0) << r.err;

    hdvmux::Options options;
    options.packetSize = 192;
    options.startTimecode = hdvmux::Timecode{2, 0, 0, 0, true};
    options.breaks.push_back(hdvmux::RecordingBreak{2, hdvmux::Timecode{5, 0, 0, 0, true}});
    options.trickPlay.push_back(hdvmux::TrickPlay{1, 1});
    options.faults = {{hdvmux::FaultKind::FlipByte, 10, 20, 0x0F, 0},
                      {hdvmux::FaultKind::DropPacket, 30, 0, 0, 0},
                      {hdvmux::FaultKind::DoublePacket, 40, 0, 0, 0},
                      {hdvmux::FaultKind::CutEnd, 0, 0, 0, 7}};
    hdvmux::MuxResult expected;
    std::string error;
    ASSERT_TRUE(hdvmux::Mux(streams.video, &streams.audio, options, &expected, &error)) << error;
    EXPECT_EQ(ReadFileBytes(dir / "out.ts"), expected.stream);

    const struct {
        const char* name;
        std::vector<std::string> args;
        int exitCode;
        const char* err;
    } refusals[] = {
        {"bad timecode", {"--start-tc", "25:00:00:00"}, 2, "hdvmux: bad --start-tc 25:00:00:00\n"},
        {"bad break", {"--break", "2"}, 2, "hdvmux: bad --break 2\n"},
        {"hex digits without 0x", {"--flip", "1:1f"}, 2, "hdvmux: bad --flip 1:1f\n"},
        {"fault past the end", {"--drop", "999999"}, 1, "hdvmux: fault: no packet 999999\n"},
    };
    for (const auto& c : refusals) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"--video", dir / "in.m2v", "-o", dir / "refused.ts"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const tsptest::CommandResult refused = RunCommand(command, args);
        EXPECT_EQ(refused.exitCode, c.exitCode);
        EXPECT_EQ(refused.err, c.err);
    }
}

TEST_F(RemuxedSampleTest, RecordingBreakMovesTheFramePackTimecodes) {
    // The encoder's GOP headers run on; only the frame packs jump, so where capture starts shows
    // which timecodes the module read. In the 1080-line formats it looks one GOP length (15 frames)
    // before the start timecode and begins at the I picture, the third picture shown.
    hdvmux::Options options;
    hdvmux::Timecode jump;
    ASSERT_TRUE(hdvmux::ParseTimecode("05:00:00;00", &jump));
    options.breaks.push_back(hdvmux::RecordingBreak{2, jump});

    const Ingest atBreak = Remux("break_new", options, {"--start-tc", Moved("05:00:00;00", 15, 30)});
    ASSERT_EQ(atBreak.exitCode, 0) << atBreak.err;
    const json& gops = atBreak.report["gops"];
    ASSERT_EQ(gops.size(), facts["gops"].size() - 2);
    EXPECT_EQ(gops[0]["timecode"], facts["gops"][2]["first_timecode"]);
    EXPECT_EQ(atBreak.report["status"]["first_captured_tc"], Moved("05:00:00;00", 2, 30));

    // GOP 2's old timecode is nowhere in the frame packs: the stream has passed it before it is seen.
    const std::string old = facts["gops"][2]["first_timecode"];
    const Ingest atOld = Remux("break_old", options, {"--start-tc", Moved(old, 15, 30)});
    ASSERT_EQ(atOld.exitCode, 0) << atOld.err;
    EXPECT_TRUE(atOld.report["gops"].empty());
    EXPECT_EQ(atOld.report["status"]["frames_captured"], 0);
}

TEST(EndToEndTest, StartTimecodeCapturesFromTheGopThatHoldsIt) {
    // The 1080-line formats look one GOP length (15 frames) before the start timecode and drop the
    // leading B pictures of the first GOP they capture; 720p keeps them and looks at the start itself.
    const struct {
        const char* name;
        const char* sample;
        std::size_t gop; // the start timecode is this GOP's first plus offset frames
        int offset;
        int firstGop; // -1: the start is missed, nothing is captured
        int droppedPictures;
        int firstCapturedOffset; // frames after the first GOP's timecode
    } cases[] = {
        {"1080 at a GOP's first frame", "hdv1080i30", 2, 0, 1, 2, 2},
        {"1080 inside a GOP", "hdv1080i30", 2, 5, 1, 2, 2},
        {"1080 with the GOP before not in the stream", "hdv1080i30", 1, 0, -1, 0, 0},
        {"720p at a GOP's first frame", "hdv720p30", 2, 0, 2, 0, 0},
        {"720p inside a GOP", "hdv720p30", 2, 2, 2, 0, 0},
        {"720p before the stream", "hdv720p30", 0, -30, -1, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const json facts = ReadJson(kSamples + "/" + c.sample + ".json");
        const std::string startTc = Moved(facts["gops"][c.gop]["first_timecode"], c.offset, 30);
        ScratchDir dir(std::string("e2e_start_") + std::to_string(&c - cases));
        const Ingest in = RunIngest(SamplePath(c.sample), dir, {"--start-tc", startTc});
        ASSERT_EQ(in.exitCode, 0) << in.err;
        EXPECT_EQ(in.report["status"]["errors"], 0) << in.report["status"]["first_message"];
        const json& gops = in.report["gops"];
        if (c.firstGop < 0) {
            EXPECT_TRUE(gops.empty());
            EXPECT_EQ(in.report["status"]["frames_captured"], 0);
            continue;
        }
        const std::size_t first = static_cast<std::size_t>(c.firstGop);
        ASSERT_EQ(gops.size(), facts["gops"].size() - first);
        for (std::size_t g = 0; g < gops.size(); ++g) {
            SCOPED_TRACE(g);
            const json& want = facts["gops"][first + g];
            EXPECT_EQ(gops[g]["timecode"], want["first_timecode"]);
            EXPECT_EQ(gops[g]["pictures"], want["frames"].get<int>() - (g == 0 ? c.droppedPictures : 0));
            EXPECT_TRUE(StartCodeAt(in.video, gops[g]["offset"], 0xB3));
            if (g > 0) {
                EXPECT_EQ(gops[g]["bytes"], want["es_bytes"]);
            }
        }
        EXPECT_EQ(in.report["status"]["first_captured_tc"],
                  Moved(facts["gops"][first]["first_timecode"], c.firstCapturedOffset, 30));
    }
}

} // namespace
