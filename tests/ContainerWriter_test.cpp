// tsparse ingest --container through the real command, each container read back with libavformat's
// own demuxer (and ffprobe where it is installed) against the index, the report and the facts.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

extern "C" {
#include <libavformat/avformat.h>
}

#include "IndexRecords.h"
#include "TimecodeText.h"
#include "support/Command.h"

using nlohmann::json;
using tsptest::RunCommand;
using tsptest::ScratchDir;
using Bytes = std::vector<std::uint8_t>;

namespace {

const std::string kCommand = TSPARSE_COMMAND;
const std::string kSamples = TSP_SAMPLES_DIR;
constexpr double kMp2FrameSeconds = 1152.0 / 48000;

json ReadJson(const std::string& path) {
    const auto bytes = tsptest::ReadFileBytes(path);
    return json::parse(bytes.begin(), bytes.end());
}

// What libavformat's demuxer reads of a container.
struct Demuxed {
    bool opened = false;
    std::size_t videoPackets = 0;
    Bytes videoBytes;
    std::string timecode, creationTime, operationalPattern;
    int width = 0, height = 0;
    AVRational sampleAspect{0, 1};
    AVFieldOrder fieldOrder = AV_FIELD_UNKNOWN;
    std::string codecTag;
    bool audio = false;
    double videoStart = 1e9, videoEnd = -1e9, audioStart = 1e9, audioEnd = -1e9;
};

std::string Tag(AVDictionary* metadata, const char* key) {
    const AVDictionaryEntry* e = av_dict_get(metadata, key, nullptr, 0);
    return e != nullptr ? e->value : "";
}

Demuxed Demux(const std::string& path) {
    Demuxed d;
    AVFormatContext* in = nullptr;
    if (avformat_open_input(&in, path.c_str(), nullptr, nullptr) < 0)
        return d;
    d.opened = avformat_find_stream_info(in, nullptr) >= 0;
    int video = -1, audio = -1;
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        const AVCodecParameters* par = in->streams[i]->codecpar;
        if (par->codec_type == AVMEDIA_TYPE_VIDEO && video < 0) {
            video = static_cast<int>(i);
            d.width = par->width;
            d.height = par->height;
            d.sampleAspect = par->sample_aspect_ratio;
            d.fieldOrder = par->field_order;
            char tag[AV_FOURCC_MAX_STRING_SIZE] = {};
            d.codecTag = av_fourcc_make_string(tag, par->codec_tag);
            d.timecode = Tag(in->streams[i]->metadata, "timecode");
        } else if (par->codec_type == AVMEDIA_TYPE_AUDIO && audio < 0) {
            audio = static_cast<int>(i);
            d.audio = true;
        }
    }
    // MXF gives its timecode with the file.
    if (d.timecode.empty())
        d.timecode = Tag(in->metadata, "timecode");
    d.operationalPattern = Tag(in->metadata, "operational_pattern_ul");
    d.creationTime = Tag(in->metadata, "creation_time");
    if (d.creationTime.empty())
        d.creationTime = Tag(in->metadata, "modification_date");
    AVPacket* pkt = av_packet_alloc();
    while (av_read_frame(in, pkt) >= 0) {
        const AVRational base = in->streams[pkt->stream_index]->time_base;
        const std::int64_t at = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
        const double start = at * av_q2d(base), end = (at + pkt->duration) * av_q2d(base);
        if (pkt->stream_index == video) {
            ++d.videoPackets;
            d.videoBytes.insert(d.videoBytes.end(), pkt->data, pkt->data + pkt->size);
            if (at != AV_NOPTS_VALUE) {
                d.videoStart = std::min(d.videoStart, start);
                d.videoEnd = std::max(d.videoEnd, end);
            }
        } else if (pkt->stream_index == audio && at != AV_NOPTS_VALUE) {
            d.audioStart = std::min(d.audioStart, start);
            d.audioEnd = std::max(d.audioEnd, end);
        }
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avformat_close_input(&in);
    return d;
}

// Pictures the frame index lists: two entries each, then the closing entry.
std::size_t IndexPictures(const std::string& path) {
    const auto entries = tsphost::DecodeRecords<tsphost::FrameIndexEntry>(tsptest::ReadFileBytes(path));
    if (!entries || entries->empty())
        return 0;
    return (entries->size() - (entries->back().IsMpeg2StreamEnd() ? 1 : 0)) / 2;
}

bool HaveFfprobe() {
    return std::system("ffprobe -version >/dev/null 2>&1") == 0;
}

struct SetFacts {
    std::string dir;       // the outputs the container was made from
    std::string container; // its path
    json report;           // of that set
    std::string timecode;  // its first picture's
    std::string fieldOrder;
    double frameRate = 0;
    std::string codecTag; // empty: not checked
};

// Every check a container must pass against the outputs it was made from.
void ExpectContainerHoldsTheSet(const SetFacts& s) {
    const Demuxed d = Demux(s.container);
    ASSERT_TRUE(d.opened) << s.container;
    const Bytes video = tsptest::ReadFileBytes(s.dir + "/video.m2v");
    const std::size_t pictures = IndexPictures(s.dir + "/frames.idx");
    ASSERT_GT(pictures, 0u);
    EXPECT_EQ(d.videoPackets, pictures);
    EXPECT_TRUE(d.videoBytes == video) << "the video packets are not the GOP units byte for byte";
    EXPECT_EQ(d.timecode, s.timecode);
    ASSERT_EQ(s.report["containers"].size(), 1u);
    EXPECT_EQ(s.report["containers"][0]["frames"], pictures);
    EXPECT_EQ(s.report["containers"][0]["first_timecode"], s.timecode);
    // HDV shows 16:9 at 1440x1080 and 1280x720.
    EXPECT_EQ(static_cast<long>(d.width) * d.sampleAspect.num * 9,
              static_cast<long>(d.height) * d.sampleAspect.den * 16)
        << d.sampleAspect.num << ":" << d.sampleAspect.den;
    EXPECT_EQ(d.fieldOrder, s.fieldOrder == "tt" ? AV_FIELD_TT : AV_FIELD_PROGRESSIVE);
    if (!s.codecTag.empty()) {
        EXPECT_EQ(d.codecTag, s.codecTag);
    }
    if (s.container.substr(s.container.size() - 4) == ".mxf") {
        // OP1a, its picture essence MPEG-2 MP@H-14 (or MP@HL) long GOP.
        EXPECT_EQ(d.operationalPattern.substr(0, 31), "060e2b34.04010101.0d010201.0101");
        const Bytes file = tsptest::ReadFileBytes(s.container);
        const Bytes longGop = {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x03,
                               0x04, 0x01, 0x02, 0x02, 0x01, 0x00, 0x03, 0x00};
        const auto isLongGop = [&](std::size_t at) {
            return std::equal(longGop.begin(), longGop.begin() + 13, file.begin() + static_cast<long>(at)) &&
                   (file[at + 13] == 0x05 || file[at + 13] == 0x03) && file[at + 14] == 0x03 &&
                   file[at + 15] == 0x00;
        };
        bool found = false;
        for (std::size_t at = 0; !found && at + longGop.size() <= file.size(); ++at)
            found = isLongGop(at);
        EXPECT_TRUE(found) << "no MPEG-2 long GOP picture essence coding label";
    }
    // The recording date where the frame packs give one; 720-line HDV has none.
    const json recDate = s.report["recordings"][0]["first_rec_date"];
    if (recDate.is_string()) {
        const std::string date = recDate;
        EXPECT_EQ(d.creationTime.substr(0, 19), date.substr(0, 10) + "T" + date.substr(11));
    } else {
        EXPECT_EQ(d.creationTime, "");
    }
    ASSERT_TRUE(d.audio);
    std::int64_t maxGop = 0;
    for (const auto& g : s.report["gops"])
        maxGop = std::max<std::int64_t>(maxGop, g["pictures"].get<std::int64_t>());
    // The first picture is shown where the timecode starts, not a frame later.
    EXPECT_NEAR(d.videoStart, 0, 1e-6);
    EXPECT_NEAR(d.audioStart, d.videoStart, kMp2FrameSeconds);
    EXPECT_NEAR(d.audioEnd, d.videoEnd, maxGop / s.frameRate);

    if (!HaveFfprobe())
        return;
    const auto probe =
        RunCommand("/bin/sh", {"-c", "ffprobe -v error -count_packets -select_streams v:0 -show_entries "
                                     "stream=codec_name,nb_read_packets:stream_tags:format_tags -of json '" +
                                         s.container + "'"});
    ASSERT_EQ(probe.exitCode, 0) << probe.err;
    const json p = json::parse(probe.out);
    ASSERT_EQ(p["streams"].size(), 1u);
    EXPECT_EQ(p["streams"][0]["codec_name"], "mpeg2video");
    EXPECT_EQ(p["streams"][0]["nb_read_packets"], std::to_string(pictures));
    const json tags = p["streams"][0].value("tags", json::object());
    const json fileTags = p["format"].value("tags", json::object());
    const std::string tc = tags.value("timecode", tags.value("TIMECODE", fileTags.value("timecode", "")));
    EXPECT_EQ(tc, s.timecode);
}

double FrameRate(const json& facts) {
    const std::string rate = facts["video"]["frame_rate"];
    const auto slash = rate.find('/');
    return std::stod(rate.substr(0, slash)) / std::stod(rate.substr(slash + 1));
}

const char* const kContainers[] = {"mov", "mxf", "mkv"};
// With the QuickTime HDV sample description of each.
const std::pair<const char*, const char*> kSamplesWithContainers[] = {{"hdv1080i30", "hdv2"},
                                                                      {"hdv1080i25", "hdv3"},
                                                                      {"hdv720p30", "hdv1"},
                                                                      {"hdv720p50", "hdva"},
                                                                      {"hdv720p60", "hdv9"}};

} // namespace

TEST(ContainerWriterTest, EachSampleOpensInEachContainerWithItsFramesTimecodeShapeAndAudio) {
    for (const char* container : kContainers) {
        for (const auto& [sample, hdvTag] : kSamplesWithContainers) {
            SCOPED_TRACE(std::string(sample) + "." + container);
            ScratchDir dir(std::string("container-") + sample + "-" + container);
            const auto run = RunCommand(kCommand, {"ingest", kSamples + "/" + sample + ".ts", "-o",
                                                   dir / "out", "--container", container, "-q"});
            ASSERT_EQ(run.exitCode, 0) << run.err;
            const json facts = ReadJson(kSamples + "/" + sample + ".json");
            SetFacts s;
            s.dir = dir / "out";
            s.container = s.dir + "/" + sample + "." + container;
            s.report = ReadJson(s.dir + "/report.json");
            s.timecode = facts["start_timecode"];
            s.fieldOrder = facts["video"]["field_order"];
            s.frameRate = FrameRate(facts);
            if (std::string(container) == "mov")
                s.codecTag = hdvTag;
            ExpectContainerHoldsTheSet(s);
            std::size_t frames = 0;
            for (const auto& g : facts["gops"])
                frames += g["frames"].get<std::size_t>();
            EXPECT_EQ(s.report["containers"][0]["frames"], frames);
        }
    }
}

TEST(ContainerWriterTest, EachClipOfASplitHasItsOwnContainerFromItsFirstTimecode) {
    for (const char* container : kContainers) {
        SCOPED_TRACE(container);
        ScratchDir dir(std::string("container-split-") + container);
        const auto run =
            RunCommand(kCommand, {"ingest", kSamples + "/hdv1080i25.ts", "-o", dir / "out", "--split",
                                  "--split-every", "0.5", "--container", container, "-q"});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const json whole = ReadJson(dir / "out/report.json");
        const json facts = ReadJson(kSamples + "/hdv1080i25.json");
        ASSERT_GE(whole["clips"].size(), 2u);
        ASSERT_EQ(whole["containers"].size(), whole["clips"].size());
        for (std::size_t c = 0; c < whole["clips"].size(); ++c) {
            const std::string folder = whole["clips"][c]["folder"];
            SCOPED_TRACE(folder);
            SetFacts s;
            s.dir = dir / ("out/" + folder);
            s.container = s.dir + "/" + folder + "." + container;
            s.report = ReadJson(s.dir + "/report.json");
            // The module's first captured timecode, then each clip's first picture's, which names its
            // folder: its first GOP's, or the I picture's where the clip drops the GOP's leading B pictures.
            std::string named = folder.substr(folder.size() - 11);
            std::replace(named.begin(), named.end(), '-', ':');
            const std::size_t firstGop = whole["clips"][c]["first_gop"];
            const std::string gopTc = facts["gops"].at(firstGop)["first_timecode"];
            if (c > 0) {
                const auto tc = tsphost::ParseTimecode(gopTc);
                ASSERT_TRUE(tc);
                const std::string afterLeadingB =
                    tsphost::FramesToTimecode(tsphost::TimecodeToFrames(*tc, 25) + 2, 25, false);
                EXPECT_TRUE(named == gopTc || named == afterLeadingB) << named << " " << gopTc;
            }
            s.timecode = c == 0 ? facts["start_timecode"].get<std::string>() : named;
            s.fieldOrder = facts["video"]["field_order"];
            s.frameRate = FrameRate(facts);
            EXPECT_EQ(whole["containers"][c]["file"], folder + "/" + folder + "." + container);
            ExpectContainerHoldsTheSet(s);
        }
    }
}

TEST(ContainerWriterTest, ContainerOnlyKeepsTheIndexAndRefusesToOverwriteWithoutForce) {
    ScratchDir dir("container-only");
    const std::vector<std::string> args = {
        "ingest", kSamples + "/hdv1080i30.ts", "-o", dir / "out", "--container",
        "mov",    "--container-only",          "-q"};
    const auto run = RunCommand(kCommand, args);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const json report = ReadJson(dir / "out/report.json");
    EXPECT_EQ(report["containers"][0]["frames"], IndexPictures(dir / "out/frames.idx"));
    EXPECT_TRUE(tsptest::ReadFileBytes(dir / "out/video.m2v").empty());
    EXPECT_TRUE(tsptest::ReadFileBytes(dir / "out/audio.mp2").empty());
    EXPECT_TRUE(Demux(dir / "out/hdv1080i30.mov").opened);

    const auto again = RunCommand(kCommand, args);
    EXPECT_EQ(again.exitCode, 2);
    EXPECT_NE(again.err.find("exists (use --force to overwrite)"), std::string::npos) << again.err;
    std::vector<std::string> forced = args;
    forced.push_back("--force");
    EXPECT_EQ(RunCommand(kCommand, forced).exitCode, 0);
}

TEST(ContainerWriterTest, AnAvcStreamKeepsItsOutputsAndSaysWhyItHasNoContainer) {
    ScratchDir dir("container-avc");
    const auto run = RunCommand(
        kCommand, {"ingest", kSamples + "/avc1080i30.ts", "-o", dir / "out", "--container", "mkv", "-q"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(
        run.err.find("avc1080i30.mkv: not written: a container holds MPEG-2 video with its frame index"),
        std::string::npos)
        << run.err;
    EXPECT_FALSE(tsptest::ReadFileBytes(dir / "out/video.h264").empty());
    EXPECT_TRUE(tsptest::ReadFileBytes(dir / "out/avc1080i30.mkv").empty());
}
