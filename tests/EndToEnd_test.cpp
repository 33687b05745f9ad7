#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "HdvMux.h"
#include "IngestSession.h"
#include "PortableFile.h"
#include "Psi.h"
#include "Records.h"
#include "TsPeek.h"
#include "support/Command.h"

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
// rate: the frames per second the encoder's GOP header timecodes count.
struct Sample {
    const char* name;
    int offsetFrames;
    std::uint32_t frameTicks;
    bool fixedStep;
    int rate;
};

const Sample kSamplesToIngest[] = {
    {"hdv1080i30", 2, 3003, true, 30}, {"hdv1080i25", 2, 3600, true, 25}, {"hdv720p60", 2, 1501, false, 60},
    {"hdv720p50", 2, 1800, true, 50},  {"hdv720p30", 1, 3003, true, 30},
};

// A GOP header timecode counted at rate as the frame packs carry it: 50 and 60 frames per second in
// frame pairs.
std::string AsFramePackTimecode(const std::string& tc, int rate) {
    hdvmux::Timecode t;
    EXPECT_TRUE(hdvmux::ParseTimecode(tc, &t)) << tc;
    const int base = hdvmux::TimecodeBase(rate);
    return hdvmux::FormatTimecode(
        hdvmux::FromFrameNumber(hdvmux::FrameNumber(t, rate) / (rate / base), base, t.dropFrame));
}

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

// What an ingest process gave and wrote.
Ingest ReadOutputs(const tsptest::CommandResult& r, const ScratchDir& dir) {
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

Ingest RunIngest(const std::string& input, const ScratchDir& dir,
                 const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"ingest", input, "-o", dir.Path(), "-q", "--force"};
    args.insert(args.end(), extra.begin(), extra.end());
    return ReadOutputs(RunCommand(kTsparse, args), dir);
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
        EXPECT_EQ(status["first_captured_tc"],
                  AsFramePackTimecode(facts["gops"][0]["first_timecode"], s.rate));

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

// The outputs of an ingest of input read through a pipe, as from a capture device.
Ingest RunIngestFromPipe(const std::string& input, const ScratchDir& dir,
                         const std::vector<std::string>& extra) {
#if defined(_WIN32)
    // No shell to pipe through: standard input is the file, read as "-" all the same.
    std::vector<std::string> args = {"ingest", "-", "-o", dir.Path(), "-q", "--force"};
    args.insert(args.end(), extra.begin(), extra.end());
    return ReadOutputs(RunCommand(kTsparse, args, input), dir);
#else
    std::string command =
        "cat '" + input + "' | '" + kTsparse + "' ingest - -o '" + dir.Path() + "' -q --force";
    for (const auto& a : extra)
        command += " '" + a + "'";
    return ReadOutputs(RunCommand("/bin/sh", {"-c", command}), dir);
#endif
}

// Ingests input at buffers of 1, 7 and 5577 packets, from the file and through a pipe, and expects
// what the default buffer gives.
void ExpectTheSameOutputAtEveryBufferSize(const std::string& input, const std::string& name) {
    ScratchDir base("e2e_base_" + name);
    const Ingest whole = RunIngest(input, base);
    ASSERT_EQ(whole.exitCode, 0) << whole.err;
    ASSERT_FALSE(whole.report["gops"].empty());
    for (const char* packets : {"1", "7", "5577"}) {
        for (const bool pipe : {false, true}) {
            SCOPED_TRACE(std::string(packets) + (pipe ? " packets, pipe" : " packets, file"));
            ScratchDir dir("e2e_buf_" + name + "_" + packets + (pipe ? "_pipe" : ""));
            const std::vector<std::string> extra = {"--buffer-packets", packets};
            const Ingest in = pipe ? RunIngestFromPipe(input, dir, extra) : RunIngest(input, dir, extra);
            ASSERT_EQ(in.exitCode, 0) << in.err;
            EXPECT_EQ(in.report["status"], whole.report["status"]);
            EXPECT_EQ(in.video, whole.video);
            EXPECT_EQ(in.frames, whole.frames);
            EXPECT_EQ(in.audio, whole.audio);
            EXPECT_EQ(in.meta, whole.meta);
            EXPECT_EQ(in.report["gops"], whole.report["gops"]);
        }
    }
}

TEST(EndToEndTest, OutputDoesNotDependOnTheBufferSize) {
    // The probe reads ahead on its own, so even a buffer of one packet, which holds no program table,
    // parses the stream from its first packet on; a pipe is read once, its read-ahead handed out again.
    for (const char* name : {"hdv1080i30", "hdv1080i25", "hdv720p60", "hdv720p50"}) {
        SCOPED_TRACE(name);
        ExpectTheSameOutputAtEveryBufferSize(SamplePath(name), name);
    }
}

// The elementary streams of a sample, taken back out of its packets: PES payloads in order.
struct Streams {
    std::vector<std::uint8_t> video, audio;
};

Streams Extract(const std::vector<unsigned char>& ts, std::size_t packetSize) {
    Streams out;
    tsphost::TsPeek peek(static_cast<std::uint32_t>(packetSize));
    peek.OnPacket([&](const tsphost::PacketEvent& e) {
        const tsphost::ProgramTables& t = peek.Tables();
        std::vector<std::uint8_t>* to =
            e.packet.pid == t.PidOfType(tsphost::kTs::StreamTypeMpeg2Video)   ? &out.video
            : e.packet.pid == t.PidOfType(tsphost::kTs::StreamTypeMpeg1Audio) ? &out.audio
                                                                              : nullptr;
        if (to != nullptr && t.found && e.data != nullptr)
            to->insert(to->end(), e.data, e.data + e.size);
    });
    peek.Feed(ts.data(), ts.size());
    return out;
}

// tc moved by frames at rate base, in its own drop-frame mode.
std::string Moved(const std::string& tc, int frames, int base) {
    hdvmux::Timecode t;
    EXPECT_TRUE(hdvmux::ParseTimecode(tc, &t)) << tc;
    return hdvmux::FormatTimecode(
        hdvmux::FromFrameNumber(hdvmux::FrameNumber(t, base) + frames, base, t.dropFrame));
}

TEST(EndToEndTest, OutputDoesNotDependOnTheBufferSizePastTheProbeWindow) {
    // The sample's video seven times over: the parse goes on reading once the read-ahead is used up.
    const Streams streams = Extract(ReadFileBytes(SamplePath("hdv1080i30")), 188);
    std::vector<std::uint8_t> video;
    for (int i = 0; i < 7; ++i)
        video.insert(video.end(), streams.video.begin(), streams.video.end());
    hdvmux::MuxResult r;
    std::string error;
    ASSERT_TRUE(hdvmux::Mux(video, nullptr, hdvmux::Options(), &r, &error)) << error;
    ASSERT_GT(r.stream.size(), tsphost::kProbeWindowBytes + 5577 * 188);
    ScratchDir dir("e2e_long");
    tsptest::WriteFileBytes(dir / "long.ts", r.stream);
    ExpectTheSameOutputAtEveryBufferSize(dir / "long.ts", "long");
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
            const auto p = tsphost::ReadPacket(&stream[i * 188]);
            return p && p->pid == hdvmux::kPid::Video && !p->payload_unit_start_indicator &&
                   !p->hasAdaptationField && p->payload != nullptr && p->transport_scrambling_control == 0;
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

    // The first packet from from on that starts a video PES packet.
    std::size_t VideoPesStart(std::size_t from) const {
        for (std::size_t i = from; (i + 1) * 188 <= stream.size(); ++i) {
            const auto p = tsphost::ReadPacket(&stream[i * 188]);
            if (p && p->pid == hdvmux::kPid::Video && p->payload_unit_start_indicator)
                return i;
        }
        ADD_FAILURE() << "no video PES start";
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
        // The video PID's continuity counter tells: the run fails, the loss is listed.
        {"packet lost", {hdvmux::FaultKind::DropPacket, inGop0, 0, 0, 0}, 1, 0, -184},
        {"packet doubled: the repeat is discarded",
         {hdvmux::FaultKind::DoublePacket, inGop0, 0, 0, 0},
         0,
         0,
         0},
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

TEST_F(RemuxedSampleTest, LostSyncCostsItsPacketAndIsReported) {
    hdvmux::Options plain;
    ASSERT_EQ(Remux("lost_sync_clean", plain).exitCode, 0);
    // Inside GOP 0's I picture, with only video payload from it to the end of its buffer of 7.
    const std::size_t bad = VideoOnlyPacket(100, 7);
    hdvmux::Options options;
    options.faults = {{hdvmux::FaultKind::FlipByte, bad, 0, 0x47, 0}};
    const Ingest in = Remux("lost_sync", options, {"--buffer-packets", "7"});
    EXPECT_EQ(in.exitCode, 1);
    // The host finds the next packet; the module never sees the bad one.
    EXPECT_EQ(in.report["status"]["errors"], 0);
    const json& damage = in.report["damage"];
    ASSERT_GE(damage.size(), 1u);
    EXPECT_EQ(damage[0]["kind"], "lost sync");
    EXPECT_EQ(damage[0]["input_offset"], bad * 188);
    EXPECT_EQ(damage[0]["bytes"], 188);
    // GOP 0 loses that packet's payload, the GOPs after it are whole.
    const json& gops = in.report["gops"];
    ASSERT_EQ(gops.size(), facts["gops"].size());
    EXPECT_EQ(gops[0]["bytes"], facts["gops"][0]["es_bytes"].get<std::size_t>() - 184);
    EXPECT_TRUE(gops[0]["damaged"]);
    for (std::size_t g = 1; g < gops.size(); ++g) {
        SCOPED_TRACE(g);
        EXPECT_EQ(gops[g]["bytes"], facts["gops"][g]["es_bytes"]);
        EXPECT_EQ(gops[g]["timecode"], facts["gops"][g]["first_timecode"]);
        EXPECT_FALSE(gops[g]["damaged"]);
        EXPECT_TRUE(StartCodeAt(in.video, gops[g]["offset"], 0xB3));
    }
}

// Each kind of damage a tape or a capture shows, at a known packet inside GOP 0: the GOPs after it are
// in the outputs as the clean stream has them, the damage is listed, and the exit code tells.
TEST_F(RemuxedSampleTest, EachKindOfDamageCostsOnlyWhatItTouches) {
    hdvmux::Options plain;
    const Ingest clean = Remux("damage_clean", plain);
    ASSERT_EQ(clean.exitCode, 0) << clean.err;
    const std::vector<std::uint8_t> cleanStream = stream;
    const std::size_t at = VideoOnlyPacket(100, 1);
    const std::size_t pesStart = VideoPesStart(100);
    using hdvmux::FaultKind;
    const struct {
        const char* name;
        hdvmux::Fault fault;
        int exitCode;
        const char* damageKind; // the first listed, or nullptr for none
        bool gop0Kept = false;  // as the clean run has it
    } cases[] = {
        {"sync byte lost", {FaultKind::FlipByte, at, 0, 0x01}, 1, "lost sync"},
        {"7 bytes inserted", {FaultKind::InsertBytes, at, 0, 0, 7}, 1, "lost sync"},
        {"1000 bytes of garbage", {FaultKind::InsertBytes, at, 0, 0, 1000}, 1, "lost sync"},
        {"a burst of 5 packets", {FaultKind::DropPacket, at, 0, 0, 0, 5}, 1, "continuity gap"},
        {"a packet sent twice", {FaultKind::DoublePacket, at}, 0, "repeated packets"},
        {"a null packet inserted", {FaultKind::InsertPacket, at}, 0, nullptr},
        {"an adaptation field past the packet", {FaultKind::FlipByte, at, 3, 0x20}, 1, "bad packet"},
        // The length is set again from the header's fields; nothing is lost.
        {"a PES header length past the packet",
         {FaultKind::CorruptPesHeader, pesStart},
         0,
         "mended PES header",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hdvmux::Options options;
        options.faults = {c.fault};
        if (c.fault.kind == FaultKind::FlipByte && c.fault.offset == 3) {
            // adaptation_field_control 11 over a length byte that says more than the packet holds.
            options.faults.push_back(
                {FaultKind::FlipByte, at, 4, static_cast<std::uint8_t>(cleanStream.at(at * 188 + 4) ^ 200)});
        }
        const Ingest in = Remux(std::string("damage_") + std::to_string(&c - cases), options);
        EXPECT_EQ(in.exitCode, c.exitCode) << in.err;
        const json& damage = in.report["damage"];
        if (c.damageKind == nullptr) {
            EXPECT_TRUE(damage.empty()) << damage.dump();
        } else {
            ASSERT_FALSE(damage.empty());
            EXPECT_EQ(damage[0]["kind"], c.damageKind);
        }
        // Every GOP after the damaged one is there, byte for byte where the clean run put it.
        const json& gops = in.report["gops"];
        const json& cleanGops = clean.report["gops"];
        ASSERT_EQ(gops.size(), cleanGops.size());
        for (std::size_t g = c.gop0Kept ? 0 : 1; g < gops.size(); ++g) {
            SCOPED_TRACE(g);
            EXPECT_EQ(gops[g]["bytes"], cleanGops[g]["bytes"]);
            EXPECT_EQ(gops[g]["timecode"], cleanGops[g]["timecode"]);
            EXPECT_EQ(gops[g]["pictures"], cleanGops[g]["pictures"]);
            EXPECT_EQ(gops[g]["audio_bytes"], cleanGops[g]["audio_bytes"]);
            EXPECT_FALSE(gops[g]["damaged"]);
            const std::int64_t offset = gops[g]["offset"], bytes = gops[g]["bytes"];
            const std::int64_t cleanOffset = cleanGops[g]["offset"];
            EXPECT_TRUE(std::equal(in.video.begin() + offset, in.video.begin() + offset + bytes,
                                   clean.video.begin() + cleanOffset));
        }
    }
}

// A GOP the damage cost is named in the report by where it began and its time code, and the summary
// says it was lost.
TEST_F(RemuxedSampleTest, AGOPLostToDamageIsNamed) {
    hdvmux::Options plain;
    const Ingest clean = Remux("lost_gop_clean", plain);
    ASSERT_EQ(clean.exitCode, 0) << clean.err;
    const std::size_t gop0 = VideoPesStart(0);
    hdvmux::Options burst;
    burst.faults = {{hdvmux::FaultKind::DropPacket, VideoOnlyPacket(1000, 1), 0, 0, 0, 300}};
    const Ingest in = Remux("lost_gop", burst);
    EXPECT_EQ(in.exitCode, 1);
    EXPECT_NE(in.err.find("1 GOP lost"), std::string::npos) << in.err;
    ASSERT_EQ(in.report["gops"].size() + 1, clean.report["gops"].size());
    std::vector<json> lost;
    for (const json& d : in.report["damage"])
        if (d["kind"] == "lost GOP")
            lost.push_back(d);
    ASSERT_EQ(lost.size(), 1u) << in.report["damage"].dump();
    EXPECT_EQ(lost[0]["input_offset"], gop0 * 188);
    EXPECT_EQ(lost[0]["timecode"], clean.report["gops"][0]["timecode"]);
    // The gaps inside it carry its time code too.
    for (const json& d : in.report["damage"]) {
        if (d["kind"] == "continuity gap" && d["gop"].is_null()) {
            EXPECT_EQ(d["timecode"], lost[0]["timecode"]);
        }
    }
}

// Damage that costs nothing: the video, its index and its audio are kept as the clean stream has them.
TEST_F(RemuxedSampleTest, SilentFramePacksAndTimeStampJumpsCostNothing) {
    hdvmux::Options plain;
    const Ingest clean = Remux("costless_clean", plain);
    ASSERT_EQ(clean.exitCode, 0) << clean.err;
    hdvmux::Options silent;
    silent.silentVauxFrom = 0;
    hdvmux::Options back;
    back.timeStampJumps = {{2, -900000}};
    hdvmux::Options ahead;
    ahead.timeStampJumps = {{1, 5000000}};
    const struct {
        const char* name;
        hdvmux::Options options;
    } cases[] = {{"frame packs declared, never sent", silent},
                 {"clock ten seconds back", back},
                 {"clock a minute on", ahead}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Ingest in = Remux(std::string("costless_") + std::to_string(&c - cases), c.options);
        EXPECT_EQ(in.exitCode, 0) << in.err;
        EXPECT_EQ(in.video, clean.video);
        EXPECT_EQ(in.frames, clean.frames);
        // At the jump the audio is cut against the ranges of the new time base: a frame or two of
        // the GOP before it may go, never more.
        EXPECT_LE(in.audio.size(), clean.audio.size());
        EXPECT_GE(in.audio.size() + 4 * 1152, clean.audio.size());
    }
}

TEST_F(RemuxedSampleTest, CommandWritesWhatTheLibraryWrites) {
    const std::string command = HDVMUX_COMMAND;
    ScratchDir dir("e2e_command");
    tsptest::WriteFileBytes(dir / "in.m2v", streams.video);
    tsptest::WriteFileBytes(dir / "in.mp2", streams.audio);
    const tsptest::CommandResult r = RunCommand(
        command,
        {"--video",       dir / "in.m2v", "--audio",      dir / "in.mp2", "-o",        dir / "out.ts",
         "--packet-size", "192",          "--start-tc",   "02:00:00;00",  "--break",   "2=05:00:00;00",
         "--trick-play",  "1:1",          "--trick-play", "2:1:i",        "--flip",    "10:20:0x0F",
         "--drop",        "30",           "--double",     "40",           "--cut-end", "7"});
    ASSERT_EQ(r.exitCode, 0) << r.err;

    hdvmux::Options options;
    options.packetSize = 192;
    options.startTimecode = hdvmux::Timecode{2, 0, 0, 0, true};
    options.breaks.push_back(hdvmux::RecordingBreak{2, hdvmux::Timecode{5, 0, 0, 0, true}});
    options.trickPlay.push_back(hdvmux::TrickPlay{1, 1});
    options.trickPlay.push_back(hdvmux::TrickPlay{2, 1, true});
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
        {"bad trick play", {"--trick-play", "1:1:x"}, 2, "hdvmux: bad --trick-play 1:1:x\n"},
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
    ASSERT_EQ(atOld.exitCode, 1) << atOld.err;
    EXPECT_NE(atOld.err.find("start timecode " + Moved(old, 15, 30) +
                             " was not found: the stream runs from " +
                             facts["gops"][0]["first_timecode"].get<std::string>() + " to 05:00:00;"),
              std::string::npos)
        << atOld.err;
    EXPECT_TRUE(atOld.report["gops"].empty());
    EXPECT_EQ(atOld.report["status"]["frames_captured"], 0);
}

TEST(EndToEndTest, TrickPlayGopsKeepTheirVideoAndLoseTheirFrameIndex) {
    // A stretch of one trick-play GOP: flags in its PES headers, frame packs without timecode, the
    // program map saying so. The 1080-line formats take a GOP for trick play by its size (under 60000
    // bytes: the I picture alone, as a shuttling deck sends it), as the temporal references of the
    // encoder's long GOPs do not run on one by one; 720p takes the PES headers' trick mode flag.
    const struct {
        const char* name;
        const char* sample;
        std::size_t gop;
        bool intraOnly;
        bool detected;
    } cases[] = {
        {"1080, the encoder's GOP", "hdv1080i30", 1, false, false},
        {"1080, its I picture alone", "hdv1080i30", 1, true, true},
        {"720p, the encoder's GOP", "hdv720p30", 2, false, true},
        {"720p, its I picture alone", "hdv720p30", 2, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Streams streams = Extract(ReadFileBytes(SamplePath(c.sample)), 188);
        const auto remux = [&](const hdvmux::Options& options, const ScratchDir& dir, hdvmux::MuxResult* r) {
            std::string error;
            EXPECT_TRUE(hdvmux::Mux(streams.video, &streams.audio, options, r, &error)) << error;
            tsptest::WriteFileBytes(dir / "in.ts", r->stream);
            return RunIngest(dir / "in.ts", dir);
        };
        ScratchDir cleanDir(std::string("e2e_trick_clean_") + std::to_string(&c - cases));
        hdvmux::MuxResult plain;
        const Ingest clean = remux(hdvmux::Options(), cleanDir, &plain);
        ASSERT_EQ(clean.exitCode, 0) << clean.err;
        ScratchDir dir(std::string("e2e_trick_") + std::to_string(&c - cases));
        hdvmux::Options options;
        options.trickPlay.push_back(hdvmux::TrickPlay{c.gop, 1, c.intraOnly});
        hdvmux::MuxResult muxed;
        const Ingest in = remux(options, dir, &muxed);
        ASSERT_EQ(in.exitCode, 0) << in.err;
        const json& status = in.report["status"];
        EXPECT_EQ(status["errors"], 0) << status["first_message"];
        if (!c.detected) {
            EXPECT_EQ(status, clean.report["status"]);
            EXPECT_EQ(in.report["gops"], clean.report["gops"]);
            EXPECT_EQ(in.video, clean.video);
            EXPECT_EQ(in.frames, clean.frames);
            EXPECT_EQ(in.meta, clean.meta);
            continue;
        }

        std::vector<std::size_t> bytes, frames;
        for (const hdvmux::PictureRecord& p : muxed.pictures) {
            if (p.gop >= bytes.size()) {
                bytes.push_back(0);
                frames.push_back(0);
            }
            bytes[p.gop] += p.esSize;
            ++frames[p.gop];
        }
        ASSERT_GT(bytes.size(), c.gop + 2);
        if (c.intraOnly) {
            ASSERT_EQ(frames[c.gop], 1u);
            ASSERT_LT(bytes[c.gop], 60000u);
        }
        ASSERT_GE(bytes[c.gop + 1], 60000u);
        // The trick-play GOP and the one after it each change the shuttling state: both lose their
        // frame index unit, yet their video is committed, whole, like every other GOP's.
        EXPECT_EQ(status["cancelled_gops"], 2);
        EXPECT_EQ(status["min_gop_frames"], c.intraOnly ? json(1) : clean.report["status"]["min_gop_frames"]);
        std::size_t all = 0;
        for (std::size_t f : frames)
            all += f;
        // Every committed GOP's pictures, the trick-play GOP's too: the samples' first GOP is closed and
        // loses no picture.
        EXPECT_EQ(status["frames_captured"], all);
        EXPECT_EQ(in.video, Extract(muxed.stream, 188).video);
        const json& gops = in.report["gops"];
        ASSERT_EQ(gops.size(), bytes.size());
        for (std::size_t g = 0; g < gops.size(); ++g) {
            SCOPED_TRACE(g);
            EXPECT_EQ(gops[g]["bytes"], bytes[g]);
            EXPECT_TRUE(StartCodeAt(in.video, gops[g]["offset"], 0xB3));
            if (g == c.gop || g == c.gop + 1) {
                EXPECT_TRUE(gops[g]["pictures"].is_null());
            } else {
                EXPECT_EQ(gops[g]["pictures"], frames[g]);
            }
        }
    }
}

TEST(EndToEndTest, StartTimecodeNoFrameCanCarryIsRefusedBeforeParsing) {
    const struct {
        const char* name;
        const char* sample;
        const char* start;
        const char* why;
    } cases[] = {
        {"drop frame past 29", "hdv1080i30", "01:00:00;40", "its frames count from 00 to 29"},
        {"non-drop past 29", "hdv1080i30", "01:00:00:99", "its frames count from 00 to 29"},
        {"a label drop-frame counting skips", "hdv1080i30", "01:01:00;01",
         "drop-frame counting skips frames 00 to 01 at the start of every minute but each tenth"},
        {"past 24 at 25", "hdv1080i25", "11:00:00:25", "its frames count from 00 to 24"},
        {"drop frame at 25", "hdv1080i25", "11:00:00;05",
         "drop-frame counting (';') is for 29.97 and 59.94 frames a second; use ':'"},
        {"past 49 at 50", "hdv720p50", "12:00:00:50", "its frames count from 00 to 49"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir(std::string("e2e_bad_start_") + std::to_string(&c - cases));
        const auto r =
            RunCommand(kTsparse, {"ingest", SamplePath(c.sample), "-o", dir / "out", "--start-tc", c.start});
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.err, std::string("tsparse: start timecode ") + c.start +
                             " does not exist in this stream: " + c.why + "\n");
        EXPECT_EQ(tsphost::KindOfPath(dir / "out/report.json"), tsphost::PathKind::Missing);
    }
    // The tenth minute keeps its labels.
    ScratchDir dir("e2e_bad_start_tenth");
    const auto r = RunCommand(
        kTsparse, {"ingest", SamplePath("hdv1080i30"), "-o", dir / "out", "-q", "--start-tc", "01:10:00;00"});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("start timecode 01:10:00;00 was not found"), std::string::npos) << r.err;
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
        {"1080 with the GOP before not in the stream", "hdv1080i30", 1, 0, 0, 0, 0},
        {"1080 at the stream's first frame", "hdv1080i30", 0, 0, 0, 0, 0},
        {"1080 inside the first GOP", "hdv1080i30", 0, 7, 0, 0, 0},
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
        // A start that is not in the stream is an error, said with the stream's own range.
        ASSERT_EQ(in.exitCode, c.firstGop < 0 ? 1 : 0) << in.err;
        EXPECT_EQ(in.report["status"]["errors"], 0) << in.report["status"]["first_message"];
        const json& gops = in.report["gops"];
        const json& start = in.report["start"];
        EXPECT_EQ(start["requested"], startTc);
        EXPECT_EQ(start["reached"], c.firstGop >= 0);
        if (c.firstGop < 0) {
            EXPECT_TRUE(gops.empty());
            EXPECT_EQ(in.report["status"]["frames_captured"], 0);
            EXPECT_EQ(start["missed"], true);
            EXPECT_TRUE(start["first_captured_timecode"].is_null());
            const std::string said = "start timecode " + startTc + " was not found: the stream runs from " +
                                     facts["gops"][0]["first_timecode"].get<std::string>() + " to ";
            EXPECT_NE(in.err.find(said), std::string::npos) << in.err;
            continue;
        }
        EXPECT_EQ(start["missed"], false);
        EXPECT_EQ(start["first_captured_timecode"], in.report["status"]["first_captured_tc"]);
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
