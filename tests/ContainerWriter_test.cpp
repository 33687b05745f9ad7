// tsparse ingest --container through the real command, each container read back with libavformat's
// own demuxer (and ffprobe where it is installed) against the index, the report and the facts.
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

extern "C" {
#include <libavformat/avformat.h>
}

#include "HdvMux.h"
#include "IndexRecords.h"
#include "Pes.h"
#include "PortableFile.h"
#include "TimecodeText.h"
#include "TsMux.h"
#include "TsPeek.h"
#include "support/AvcStream.h"
#include "support/Command.h"

using nlohmann::json;
using tsptest::RunCommand;
using tsptest::ScratchDir;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Both paths are macros the build must define as string literals, so the tests drive the command
// and samples of that build.
const std::string kCommand = TSPARSE_COMMAND;
const std::string kSamples = TSP_SAMPLES_DIR;
// These lengths serve as sync tolerances: an MP2 frame of 1152 samples lasts 24 ms at 48 kHz, an
// AC-3 frame of 1536 samples 32 ms.
constexpr double kMp2FrameSeconds = 1152.0 / 48000;
constexpr double kAc3FrameSeconds = 1536.0 / 48000;

json ReadJson(const std::string& path) {
    const auto bytes = tsptest::ReadFileBytes(path);
    return json::parse(bytes.begin(), bytes.end());
}

// What libavformat's demuxer reads of a container.
struct Demuxed {
    // True only when the file both opened and had its stream information read; the other fields
    // keep their defaults if opening fails.
    bool opened = false;
    std::size_t videoPackets = 0;
    Bytes videoBytes;
    std::string timecode, creationTime, operationalPattern;
    int width = 0, height = 0;
    AVRational sampleAspect{0, 1};
    AVFieldOrder fieldOrder = AV_FIELD_UNKNOWN;
    std::string codecTag;
    std::string videoCodec;
    bool audio = false;
    AVCodecID audioCodec = AV_CODEC_ID_NONE;
    // Kept packet by packet because NAL sizes are parsed from each packet's first byte, which the
    // joined videoBytes cannot show.
    std::vector<Bytes> videoPacketBytes;
    Bytes audioBytes;
    std::vector<double> videoPts; // seconds, in decode order
    // Each start begins above its end, so the first timed packet replaces both through min and
    // max. A stream without timed packets keeps these values and fails the sync checks.
    double videoStart = 1e9, videoEnd = -1e9, audioStart = 1e9, audioEnd = -1e9;
};

// A missing key reads as an empty string, so callers test for absence with empty(). With no flags,
// av_dict_get matches the whole key and ignores its case.
std::string Tag(AVDictionary* metadata, const char* key) {
    const AVDictionaryEntry* e = av_dict_get(metadata, key, nullptr, 0);
    return e != nullptr ? e->value : "";
}

// Takes the stream facts from the first video and the first audio stream, then reads the packets
// to the end to gather their bytes and time span. It asserts nothing, so a caller must look at
// opened before relying on the rest.
Demuxed Demux(const std::string& path) {
    Demuxed d;
    AVFormatContext* in = nullptr;
    // On failure avformat_open_input frees the context itself, so there is nothing to close on
    // this path.
    if (avformat_open_input(&in, path.c_str(), nullptr, nullptr) < 0)
        return d;
    // Fills in codec parameters the container header may leave out. The packets it reads for this
    // are buffered, so the read loop below still starts at the first one.
    d.opened = avformat_find_stream_info(in, nullptr) >= 0;
    int video = -1, audio = -1;
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        const AVCodecParameters* par = in->streams[i]->codecpar;
        // The index stays -1 until a stream of the type is seen, so later streams of the same type
        // are passed over and their packets are not counted.
        if (par->codec_type == AVMEDIA_TYPE_VIDEO && video < 0) {
            video = static_cast<int>(i);
            d.width = par->width;
            d.height = par->height;
            d.sampleAspect = par->sample_aspect_ratio;
            d.fieldOrder = par->field_order;
            char tag[AV_FOURCC_MAX_STRING_SIZE] = {};
            d.codecTag = av_fourcc_make_string(tag, par->codec_tag);
            d.timecode = Tag(in->streams[i]->metadata, "timecode");
            d.videoCodec = avcodec_get_name(par->codec_id);
        } else if (par->codec_type == AVMEDIA_TYPE_AUDIO && audio < 0) {
            audio = static_cast<int>(i);
            d.audio = true;
            d.audioCodec = par->codec_id;
        }
    }
    // MXF gives its timecode with the file.
    if (d.timecode.empty())
        d.timecode = Tag(in->metadata, "timecode");
    d.operationalPattern = Tag(in->metadata, "operational_pattern_ul");
    d.creationTime = Tag(in->metadata, "creation_time");
    // A container without creation_time may give its date as modification_date instead; both land
    // in one field so that the date check need not know the container.
    if (d.creationTime.empty())
        d.creationTime = Tag(in->metadata, "modification_date");
    AVPacket* pkt = av_packet_alloc();
    while (av_read_frame(in, pkt) >= 0) {
        const AVRational base = in->streams[pkt->stream_index]->time_base;
        // The presentation time is preferred and the decoding time stands in for it, so the span
        // still covers packets that carry only a DTS.
        const std::int64_t at = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
        // Time stamps count in units of the stream's time base: a PTS of 3003 in a base of 1/90000
        // is about 0.0334 s. The end adds the packet's duration.
        const double start = at * av_q2d(base), end = (at + pkt->duration) * av_q2d(base);
        if (pkt->stream_index == video) {
            ++d.videoPackets;
            d.videoBytes.insert(d.videoBytes.end(), pkt->data, pkt->data + pkt->size);
            d.videoPacketBytes.emplace_back(pkt->data, pkt->data + pkt->size);
            d.videoPts.push_back(pkt->pts * av_q2d(base));
            // A packet with no time stamp still counts for its bytes, but must not move the start
            // or end.
            if (at != AV_NOPTS_VALUE) {
                d.videoStart = std::min(d.videoStart, start);
                d.videoEnd = std::max(d.videoEnd, end);
            }
        } else if (pkt->stream_index == audio) {
            d.audioBytes.insert(d.audioBytes.end(), pkt->data, pkt->data + pkt->size);
        }
        if (pkt->stream_index == audio && at != AV_NOPTS_VALUE) {
            d.audioStart = std::min(d.audioStart, start);
            d.audioEnd = std::max(d.audioEnd, end);
        }
        // Releases the data av_read_frame attached to the packet before the same packet object is
        // filled again.
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avformat_close_input(&in);
    return d;
}

// Pictures the frame index lists: two entries each, then the closing entry.
std::size_t IndexPictures(const std::string& path) {
    const auto entries = tsphost::DecodeRecords<tsphost::FrameIndexEntry>(tsptest::ReadFileBytes(path));
    // An index that cannot be decoded counts as no pictures, which the caller's check for more
    // than zero turns into a failure.
    if (!entries || entries->empty())
        return 0;
    // The closing entry is taken off only when it is there: 61 entries with it and 60 without it
    // both give 30 pictures.
    return (entries->size() - (entries->back().IsMpeg2StreamEnd() ? 1 : 0)) / 2;
}

// The NAL units of Annex B bytes, without their start codes; a zero before 00 00 01 is the next one's.
std::vector<Bytes> AnnexBNalUnits(const Bytes& b) {
    std::vector<Bytes> nals;
    // Offset of the current unit's first byte. It is npos until the first start code, so bytes
    // ahead of that code belong to no unit.
    std::size_t start = std::string::npos;
    for (std::size_t i = 0; i + 3 <= b.size(); ++i) {
        if (b[i] != 0 || b[i + 1] != 0 || b[i + 2] != 1)
            continue;
        // A unit ends where the next start code begins. In 00 00 00 01 65 AA 00 00 00 01 the first
        // unit starts at 4; the next match is at 7, and the zero at 6 moves the end back to 6,
        // leaving 65 AA.
        if (start != std::string::npos)
            nals.emplace_back(b.begin() + static_cast<long>(start),
                              b.begin() + static_cast<long>(i > start && b[i - 1] == 0 ? i - 1 : i));
        start = i + 3;
        // Together with the loop's own increment this lands on the byte after the start code.
        i += 2;
    }
    // The last unit has no start code after it and runs to the end of the bytes.
    if (start != std::string::npos)
        nals.emplace_back(b.begin() + static_cast<long>(start), b.end());
    return nals;
}

// MOV and MKV carry each NAL unit behind its 4-byte size; nothing when the sizes do not add up.
std::vector<Bytes> SizedNalUnits(const Bytes& b) {
    std::vector<Bytes> nals;
    // The size is big-endian and does not count its own 4 bytes: 00 00 00 05 at offset 0 means 5
    // bytes of unit, with the next size at offset 9.
    for (std::size_t at = 0; at + 4 <= b.size();) {
        const std::size_t n = static_cast<std::size_t>(b[at]) << 24 |
                              static_cast<std::size_t>(b[at + 1]) << 16 |
                              static_cast<std::size_t>(b[at + 2]) << 8 | b[at + 3];
        // A size reaching past the end discards the units already found, so the caller sees an
        // empty result instead of a plausible part of one.
        if (at + 4 + n > b.size())
            return {};
        nals.emplace_back(b.begin() + static_cast<long>(at + 4), b.begin() + static_cast<long>(at + 4 + n));
        at += 4 + n;
    }
    return nals;
}

// The shell returns non-zero when ffprobe is not installed, so its checks are skipped there
// instead of failing.
bool HaveFfprobe() {
    return std::system("ffprobe -version >/dev/null 2>&1") == 0;
}

// What one container is expected to hold. The defaults fit the MPEG-2 HDV samples with MP2 audio
// at 16:9; tests of other streams override the codec, audio and shape before calling
// ExpectContainerHoldsTheSet.
struct SetFacts {
    std::string dir;       // the outputs the container was made from
    std::string container; // its path
    json report;           // of that set
    // Empty when the stream gives none; the report then has null, and MXF is expected to show
    // 00:00:00:00.
    std::string timecode;  // its first picture's
    // "tt" means top field first; other values are checked as progressive.
    std::string fieldOrder;
    double frameRate = 0;
    std::string codecTag; // empty: not checked
    bool avc = false;
    AVCodecID audioCodec = AV_CODEC_ID_MP2; // MXF: 16-bit PCM whatever the stream has
    double audioFrameSeconds = kMp2FrameSeconds;
    AVRational displayAspect{16, 9};
    bool audio = true;
};

// Every check a container must pass against the outputs it was made from.
void ExpectContainerHoldsTheSet(const SetFacts& s) {
    // The elementary stream, frame index and report in the set's folder are the reference, so the
    // set must have kept its video file. A failed ASSERT leaves only this function, and the
    // calling test goes on.
    const Demuxed d = Demux(s.container);
    ASSERT_TRUE(d.opened) << s.container;
    const bool mxf = s.container.substr(s.container.size() - 4) == ".mxf";
    const Bytes video = tsptest::ReadFileBytes(s.dir + (s.avc ? "/video.h264" : "/video.m2v"));
    const std::size_t pictures = IndexPictures(s.dir + "/frames.idx");
    // Without this, an empty index and a container with no packets would agree with each other.
    ASSERT_GT(pictures, 0u);
    EXPECT_EQ(d.videoPackets, pictures);
    EXPECT_EQ(d.videoCodec, s.avc ? "h264" : "mpeg2video");
    // MPEG-2 keeps its start codes in a container, so the joined packets must equal the file. MOV
    // and MKV replace those of H.264 by sizes, which changes the bytes, so there the comparison is
    // unit by unit.
    if (!s.avc || mxf) {
        EXPECT_TRUE(d.videoBytes == video) << "the video packets are not the GOP units byte for byte";
    } else {
        // Every NAL unit of the units, in order, each behind its size instead of a start code.
        std::vector<Bytes> carried;
        for (const Bytes& packet : d.videoPacketBytes) {
            const std::vector<Bytes> nals = SizedNalUnits(packet);
            // Catches a packet whose sizes overrun it, which would otherwise only show up as
            // missing units in the comparison below.
            EXPECT_FALSE(nals.empty());
            carried.insert(carried.end(), nals.begin(), nals.end());
        }
        EXPECT_TRUE(carried == AnnexBNalUnits(video)) << "the video packets are not the units' NAL units";
    }
    // MXF without a stream timecode is left to the 00:00:00:00 check further down.
    if (!(mxf && s.timecode.empty())) {
        EXPECT_EQ(d.timecode, s.timecode);
    }
    ASSERT_EQ(s.report["containers"].size(), 1u);
    EXPECT_EQ(s.report["containers"][0]["frames"], pictures);
    EXPECT_EQ(s.report["containers"][0]["first_timecode"],
              s.timecode.empty() ? json(nullptr) : json(s.timecode));
    // HDV shows 16:9 at 1440x1080 and 1280x720.
    EXPECT_EQ(static_cast<long>(d.width) * d.sampleAspect.num * s.displayAspect.den,
              static_cast<long>(d.height) * d.sampleAspect.den * s.displayAspect.num)
        << d.sampleAspect.num << ":" << d.sampleAspect.den;
    EXPECT_EQ(d.fieldOrder, s.fieldOrder == "tt" ? AV_FIELD_TT : AV_FIELD_PROGRESSIVE);
    if (!s.codecTag.empty()) {
        EXPECT_EQ(d.codecTag, s.codecTag);
    }
    if (mxf) {
        // The 31 characters reach as far as the part of the label that names OP1a; the qualifier
        // digits after it may differ and are not compared.
        EXPECT_EQ(d.operationalPattern.substr(0, 31), "060e2b34.04010101.0d010201.0101");
    }
    if (mxf && !s.avc) {
        // OP1a, its picture essence MPEG-2 MP@H-14 (or MP@HL) long GOP.
        const Bytes file = tsptest::ReadFileBytes(s.container);
        const Bytes longGop = {0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x03,
                               0x04, 0x01, 0x02, 0x02, 0x01, 0x00, 0x03, 0x00};
        // Only the first 13 bytes of longGop are compared. Byte 13 may be 05 or 03, and bytes 14
        // and 15 must be 03 and 00, so the array's last three bytes only bring its length to the
        // full 16.
        const auto isLongGop = [&](std::size_t at) {
            return std::equal(longGop.begin(), longGop.begin() + 13, file.begin() + static_cast<long>(at)) &&
                   (file[at + 13] == 0x05 || file[at + 13] == 0x03) && file[at + 14] == 0x03 &&
                   file[at + 15] == 0x00;
        };
        bool found = false;
        // The label's place in the file is not assumed, so each offset is tried. The bound leaves
        // 16 bytes from at, which is what isLongGop reads.
        for (std::size_t at = 0; !found && at + longGop.size() <= file.size(); ++at)
            found = isLongGop(at);
        EXPECT_TRUE(found) << "no MPEG-2 long GOP picture essence coding label";
    }
    // The recording date where the frame packs give one; 720-line HDV has none.
    const json recDate = s.report["recordings"][0]["first_rec_date"];
    if (recDate.is_string()) {
        const std::string date = recDate;
        // The report separates date and time by one character at index 10, where the tag has a T:
        // "2006-07-08 09:10:11" becomes "2006-07-08T09:10:11". Cutting the tag to 19 characters
        // drops any fraction and zone.
        EXPECT_EQ(d.creationTime.substr(0, 19), date.substr(0, 10) + "T" + date.substr(11));
    } else {
        EXPECT_EQ(d.creationTime, "");
    }
    // OP1a always has a timecode: 00:00:00:00 where the stream gives none.
    if (mxf && s.timecode.empty()) {
        EXPECT_EQ(d.timecode, "00:00:00:00");
    }
    EXPECT_EQ(d.audio, s.audio);
    if (!s.audio)
        return;
    EXPECT_EQ(d.audioCodec, mxf ? AV_CODEC_ID_PCM_S16LE : s.audioCodec);
    // The longest GOP sets how far the ends of audio and video may lie apart: 15 pictures at
    // 30000/1001 per second allow about 0.5 s, 12 pictures at 25 allow 0.48 s.
    std::int64_t maxGop = 0;
    for (const auto& g : s.report["gops"])
        maxGop = std::max<std::int64_t>(maxGop, g["pictures"].get<std::int64_t>());
    // The first picture is shown where the timecode starts, not a frame later.
    EXPECT_NEAR(d.videoStart, 0, 1e-6);
    // Audio can only begin on a frame boundary, so its start may miss the first picture by up to
    // one audio frame.
    EXPECT_NEAR(d.audioStart, d.videoStart, s.audioFrameSeconds);
    EXPECT_NEAR(d.audioEnd, d.videoEnd, maxGop / s.frameRate);

    if (!HaveFfprobe())
        return;
    // Counts packets without decoding them. The single quotes keep the shell from splitting the
    // container's path, which therefore must not contain a quote itself.
    const auto probe =
        RunCommand("/bin/sh", {"-c", "ffprobe -v error -count_packets -select_streams v:0 -show_entries "
                                     "stream=codec_name,nb_read_packets:stream_tags:format_tags -of json '" +
                                         s.container + "'"});
    ASSERT_EQ(probe.exitCode, 0) << probe.err;
    const json p = json::parse(probe.out);
    ASSERT_EQ(p["streams"].size(), 1u);
    EXPECT_EQ(p["streams"][0]["codec_name"], s.avc ? "h264" : "mpeg2video");
    // ffprobe prints this count as a JSON string, so the number is converted before comparing.
    EXPECT_EQ(p["streams"][0]["nb_read_packets"], std::to_string(pictures));
    // The default empty objects keep the lookups below valid when ffprobe prints no tags.
    const json tags = p["streams"][0].value("tags", json::object());
    const json fileTags = p["format"].value("tags", json::object());
    // JSON keys are case-sensitive, unlike the lookup in Tag, so both spellings are tried on the
    // stream before falling back to the file's tags.
    const std::string tc = tags.value("timecode", tags.value("TIMECODE", fileTags.value("timecode", "")));
    EXPECT_EQ(tc, mxf && s.timecode.empty() ? "00:00:00:00" : s.timecode);
}

// Expects the rate as a fraction with a slash: "30000/1001" gives about 29.97.
double FrameRate(const json& facts) {
    const std::string rate = facts["video"]["frame_rate"];
    const auto slash = rate.find('/');
    return std::stod(rate.substr(0, slash)) / std::stod(rate.substr(slash + 1));
}

// Each name is both the value given to --container and the extension of the file that results.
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
            // Each pairing gets a directory of its own, because an ingest refuses to write over
            // existing outputs without --force.
            ScratchDir dir(std::string("container-") + sample + "-" + container);
            const auto run = RunCommand(kCommand, {"ingest", kSamples + "/" + sample + ".ts", "-o",
                                                   dir / "out", "--container", container, "-q"});
            ASSERT_EQ(run.exitCode, 0) << run.err;
            // The sample's JSON gives expected values that do not come from the command being
            // tested.
            const json facts = ReadJson(kSamples + "/" + sample + ".json");
            SetFacts s;
            s.dir = dir / "out";
            s.container = s.dir + "/" + sample + "." + container;
            s.report = ReadJson(s.dir + "/report.json");
            s.timecode = facts["start_timecode"];
            s.fieldOrder = facts["video"]["field_order"];
            s.frameRate = FrameRate(facts);
            // The sample description code belongs to QuickTime, so the other containers leave
            // codecTag empty and skip that check.
            if (std::string(container) == "mov")
                s.codecTag = hdvTag;
            ExpectContainerHoldsTheSet(s);
            // Index and report both come from the ingest, so their agreement alone would not
            // reveal a lost picture; the sample's own GOP list gives a separate total.
            std::size_t frames = 0;
            for (const auto& g : facts["gops"])
                frames += g["frames"].get<std::size_t>();
            EXPECT_EQ(s.report["containers"][0]["frames"], frames);
        }
    }
}

// Splits input every half second with a container per clip, whose set must hold what check fills
// in: check gets the clip's number, the whole stream's report and the set's outputs and report.
void ForEachClipContainer(const std::string& name, const std::string& input, const char* container,
                          const std::function<void(std::size_t, const json&, SetFacts&)>& check) {
    ScratchDir dir(name);
    const auto run = RunCommand(kCommand, {"ingest", input, "-o", dir / "out", "--split", "--split-every",
                                           "0.5", "--container", container, "-q"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const json whole = ReadJson(dir / "out/report.json");
    // With fewer than two clips the input was not split and the loop would prove nothing about
    // later clips. The next check allows both lists to be walked with one index.
    ASSERT_GE(whole["clips"].size(), 2u);
    ASSERT_EQ(whole["containers"].size(), whole["clips"].size());
    for (std::size_t c = 0; c < whole["clips"].size(); ++c) {
        const std::string folder = whole["clips"][c]["folder"];
        SCOPED_TRACE(folder);
        EXPECT_EQ(whole["containers"][c]["file"], folder + "/" + folder + "." + container);
        SetFacts s;
        s.dir = dir / ("out/" + folder);
        s.container = s.dir + "/" + folder + "." + container;
        // The clip's own report lists its single container and its own GOPs, as the shared checks
        // expect; the whole stream's report lists those of all clips.
        s.report = ReadJson(s.dir + "/report.json");
        // Must run before the shared checks, as it fills in the expectations they read. A failed
        // ASSERT inside check returns from check alone, and the shared checks still follow.
        check(c, whole, s);
        ExpectContainerHoldsTheSet(s);
    }
}

TEST(ContainerWriterTest, EachClipOfASplitHasItsOwnContainerFromItsFirstTimecode) {
    const json facts = ReadJson(kSamples + "/hdv1080i25.json");
    for (const char* container : kContainers) {
        SCOPED_TRACE(container);
        ForEachClipContainer(std::string("container-split-") + container, kSamples + "/hdv1080i25.ts",
                             container, [&facts](std::size_t c, const json& whole, SetFacts& s) {
                                 // The module's first captured timecode, then each clip's first picture's,
                                 // which names its folder: its first GOP's, or the I picture's where the clip
                                 // drops the GOP's leading B pictures.
                                 const std::string folder = whole["clips"][c]["folder"];
                                 // A timecode has 11 characters and ends the folder name with
                                 // dashes for colons: 01-00-01-02 is read back as 01:00:01:02.
                                 std::string named = folder.substr(folder.size() - 11);
                                 std::replace(named.begin(), named.end(), '-', ':');
                                 const std::size_t firstGop = whole["clips"][c]["first_gop"];
                                 const std::string gopTc = facts["gops"].at(firstGop)["first_timecode"];
                                 // The first clip is held to the start timecode of the facts
                                 // instead, so its folder name is not compared with the GOP.
                                 if (c > 0) {
                                     const auto tc = tsphost::ParseTimecode(gopTc);
                                     ASSERT_TRUE(tc);
                                     // Two leading B pictures may be dropped, so the clip may
                                     // start two frames into the GOP. At 25 frames per second
                                     // 01:00:01:00 is frame 90025, and frame 90027 is 01:00:01:02.
                                     const std::string afterLeadingB = tsphost::FramesToTimecode(
                                         tsphost::TimecodeToFrames(*tc, 25) + 2, 25, false);
                                     EXPECT_TRUE(named == gopTc || named == afterLeadingB)
                                         << named << " " << gopTc;
                                 }
                                 s.timecode = c == 0 ? facts["start_timecode"].get<std::string>() : named;
                                 s.fieldOrder = facts["video"]["field_order"];
                                 s.frameRate = FrameRate(facts);
                             });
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
    // With the elementary streams left out, the index is what remains to check the reported frame
    // count against.
    EXPECT_EQ(report["containers"][0]["frames"], IndexPictures(dir / "out/frames.idx"));
    EXPECT_TRUE(tsptest::ReadFileBytes(dir / "out/video.m2v").empty());
    EXPECT_TRUE(tsptest::ReadFileBytes(dir / "out/audio.mp2").empty());
    EXPECT_TRUE(Demux(dir / "out/hdv1080i30.mov").opened);

    // The same arguments meet the first run's outputs and must be refused; the last run differs
    // only by --force, so that flag alone makes the difference.
    const auto again = RunCommand(kCommand, args);
    EXPECT_EQ(again.exitCode, 2);
    EXPECT_NE(again.err.find("exists (use --force to overwrite)"), std::string::npos) << again.err;
    std::vector<std::string> forced = args;
    forced.push_back("--force");
    EXPECT_EQ(RunCommand(kCommand, forced).exitCode, 0);
}

namespace {

// The PTS of each PES packet of a stream type in a transport stream, in the order they come.
std::vector<std::uint64_t> PesPts(const Bytes& ts,
                                  std::uint8_t streamType = tsphost::kTs::StreamTypeAvcVideo) {
    std::vector<std::uint64_t> pts;
    tsphost::TsPeek peek;
    // Runs during Feed, so it has to be registered before it. The tables grow as packets are read,
    // so the PID is looked up anew for each packet, and packets ahead of the tables are skipped.
    peek.OnPacket([&](const tsphost::PacketEvent& e) {
        const tsphost::ProgramTables& t = peek.Tables();
        const std::uint16_t pid = t.PidOfType(streamType);
        // A PID of 0 stands for no stream of this type. Requiring a PES header with a PTS gives
        // one value per timed PES packet, not one per transport packet.
        if (t.found && pid != 0 && e.packet.pid == pid && e.pes != nullptr && e.pes->pts)
            pts.push_back(*e.pes->pts);
    });
    peek.Feed(ts.data(), ts.size());
    return pts;
}

// The streams the containers are made of beyond the samples: AVC and MPEG-2 video beside AC-3,
// muxed by hdvmux from the samples' elementary streams.
class OtherStreamsContainerTest : public ::testing::Test {
protected:
    // Runs once before the fixture's tests and builds four transport streams in a shared
    // directory. The tests only read them, and must keep to that, since none is rebuilt in
    // between.
    static void SetUpTestSuite() {
        s_pDir = new ScratchDir("container-streams");
        // Joining an empty name leaves a separator at the end, which the plain string
        // concatenations below rely on.
        const std::string dir = *s_pDir / "";
        // The AVC sample's video and AC-3, and the MPEG-2 sample's video, as an ingest gives them.
        for (const char* sample : {"avc1080i30", "hdv1080i30"}) {
            const auto run =
                RunCommand(kCommand, {"ingest", kSamples + "/" + sample + ".ts", "-o", dir + sample, "-q"});
            ASSERT_EQ(run.exitCode, 0) << run.err;
        }
        const Bytes ac3 = tsptest::ReadFileBytes(dir + "avc1080i30/audio.ac3");
        // A camcorder's timecode in the first access unit: the MDPM block of a user data SEI after
        // its delimiter.
        Bytes avc = tsptest::ReadFileBytes(dir + "avc1080i30/video.h264");
        const std::vector<Bytes> nals = AnnexBNalUnits(avc);
        ASSERT_FALSE(nals.empty());
        const Bytes sei = tsptest::AvcSei(
            {{5, tsptest::MdpmPayload({tsptest::MdpmTimecode(1, 11, 11, 11, false)}), std::nullopt}});
        // AnnexBNalUnits strips start codes, so the 4 puts back the length of the first one: after
        // a 2-byte delimiter the SEI goes in at offset 6. This needs the file to open with a
        // 4-byte start code and a delimiter.
        avc.insert(avc.begin() + static_cast<long>(4 + nals[0].size()), sei.begin(), sei.end());
        const Bytes mpeg2 = tsptest::ReadFileBytes(dir + "hdv1080i30/video.m2v");
        Mux(avc, &ac3, "avc-ac3.ts");
        Mux(mpeg2, &ac3, "mpeg2-ac3.ts");
        MuxWithLpcm(avc, 0x1B, "avc-lpcm.ts");
        MuxWithLpcm(mpeg2, 0x02, "mpeg2-lpcm.ts");
    }
    // The video as hdvmux times it, beside 48 kHz 16-bit stereo LPCM in PES packets of 1/60 s, each
    // behind its 4-byte header.
    static void MuxWithLpcm(const Bytes& video, std::uint8_t videoType, const std::string& name) {
        hdvmux::MuxResult r;
        std::string error;
        // Muxed without audio just for the picture records, which give each access unit's place in
        // the elementary stream and its time stamps; the stream itself is not used.
        ASSERT_TRUE(hdvmux::Mux(video, nullptr, hdvmux::Options(), &r, &error)) << error;
        constexpr std::uint16_t kVideoPid = 0x810, kAudioPid = 0x814;
        // 1/60 s is 1500 ticks of the 90 kHz clock and 800 samples at 48 kHz, which at 2 channels
        // of 2 bytes makes 3200 bytes.
        constexpr std::uint64_t kPesTicks = 1500;
        constexpr std::size_t kPesBytes = 800 * 2 * 2;
        tsptest::TsMux mux;
        mux.Map(tsptest::PmtSection()
                    .PointerField()
                    .PcrPid(kVideoPid)
                    .Stream(videoType, kVideoPid)
                    .Stream(0x80, kAudioPid))
            .Tables();
        std::uint64_t audioPts = r.pictures.front().pts;
        // Where the pictures' total duration ends, counted from the first one. No audio packet may
        // run past it, so the video is never shorter than the audio.
        const std::uint64_t end = r.pictures.front().pts + r.pictures.size() * r.frameDuration;
        std::uint8_t level = 0;
        for (const hdvmux::PictureRecord& p : r.pictures) {
            // Writes the audio due up to this picture's PTS before the picture itself, which
            // interleaves the two. With pictures 3003 ticks apart, the first is preceded by the
            // packet at its own PTS and the second by those 1500 and 3000 ticks later.
            for (; audioPts <= p.pts && audioPts + kPesTicks <= end; audioPts += kPesTicks) {
                // The first two bytes are the sample data size, high byte first: 3200 is 0x0C80,
                // so 0C and 80.
                Bytes payload = {kPesBytes >> 8, kPesBytes & 0xFF, 0x31, 0x40};
                for (std::size_t i = 0; i < kPesBytes; ++i)
                    payload.push_back(static_cast<std::uint8_t>(level++ * 7));
                tsptest::PesPacket pes(0xBD);
                pes.Pts(audioPts).Payload(payload);
                // The length field does not count the 6 bytes up to and including itself. It is
                // set last because the size is known only once the time stamp and payload are in.
                pes.PacketLength(static_cast<std::uint16_t>(pes.Bytes().size() - 6));
                mux.Pes(kAudioPid, pes.Bytes());
            }
            const Bytes au(video.begin() + static_cast<long>(p.esOffset),
                           video.begin() + static_cast<long>(p.esOffset + p.esSize));
            mux.Pes(kVideoPid, tsptest::PesPacket(0xE0).Pts(p.pts).Dts(p.dts).Payload(au).Bytes());
        }
        tsptest::WriteFileBytes(*s_pDir / name, mux.Bytes());
    }
    static void TearDownTestSuite() {
        delete s_pDir;
        s_pDir = nullptr;
    }
    static void Mux(const Bytes& video, const Bytes* audio, const std::string& name) {
        hdvmux::MuxResult r;
        std::string error;
        ASSERT_TRUE(hdvmux::Mux(video, audio, hdvmux::Options(), &r, &error)) << error;
        tsptest::WriteFileBytes(*s_pDir / name, r.stream);
    }
    // Owned by the suite from SetUpTestSuite to TearDownTestSuite; the static helpers write
    // through it and need it set.
    static ScratchDir* s_pDir;
};
ScratchDir* OtherStreamsContainerTest::s_pDir = nullptr;

// One input and what its container must show. The audio codec is the one MOV and MKV carry
// unchanged; AV_CODEC_ID_NONE means the container must have no audio stream.
struct StreamCase {
    const char* name;
    std::string input;
    bool avc;
    AVCodecID audio;      // none, AC-3 or big-endian PCM
    std::string timecode; // the module's first captured one
    AVRational displayAspect;
    const char* fieldOrder;
};

} // namespace

TEST_F(OtherStreamsContainerTest, AvcAndAc3OpenInEachContainerWithTheirUnitsTimecodeAndSync) {
    const std::string dir = *s_pDir / "";
    const StreamCase cases[] = {
        // x264 signals square pixels; the camcorder's timecode comes from the SEI.
        {"AVC and AC-3", dir + "avc-ac3.ts", true, AV_CODEC_ID_AC3, "01:11:11:11", {4, 3}, "progressive"},
        {"AVC and LPCM",
         dir + "avc-lpcm.ts",
         true,
         AV_CODEC_ID_PCM_S16BE,
         "01:11:11:11",
         {4, 3},
         "progressive"},
        {"AVC with B pictures",
         kSamples + "/avc/1440x1080p25-gop12.ts",
         true,
         AV_CODEC_ID_NONE,
         "",
         {4, 3},
         "progressive"},
        {"MPEG-2 and AC-3", dir + "mpeg2-ac3.ts", false, AV_CODEC_ID_AC3, "01:00:00;00", {16, 9}, "tt"},
        {"MPEG-2 and LPCM",
         dir + "mpeg2-lpcm.ts",
         false,
         AV_CODEC_ID_PCM_S16BE,
         "01:00:00;00",
         {16, 9},
         "tt"},
    };
    for (const char* container : kContainers) {
        for (const StreamCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " in " + container);
            ScratchDir out(std::string("container-stream-") + container);
            const auto run =
                RunCommand(kCommand, {"ingest", c.input, "-o", out / "out", "--container", container, "-q"});
            if (c.avc && std::string(container) == "mxf") {
                // The MXF muxer would show H.264 long GOP in decode order: refused before any output.
                EXPECT_EQ(run.exitCode, 2);
                EXPECT_EQ(run.err,
                          "tsparse: --container mxf: libavformat's MXF muxer loses the display order "
                          "of H.264 long GOP pictures; use --container mov or mkv for AVC\n");
                // Not even the output directory may exist after the refusal, so there is nothing
                // further to read for this case.
                EXPECT_EQ(tsphost::KindOfPath(out / "out"), tsphost::PathKind::Missing);
                continue;
            }
            ASSERT_EQ(run.exitCode, 0) << run.err;
            const std::string stem = c.input.substr(c.input.find_last_of('/') + 1);
            SetFacts s;
            s.dir = out / "out";
            // The container takes the input's file name with the 3 characters of ".ts" cut off:
            // avc-ac3.ts gives avc-ac3.mov.
            s.container = s.dir + "/" + stem.substr(0, stem.size() - 3) + "." + container;
            s.report = ReadJson(s.dir + "/report.json");
            EXPECT_EQ(s.report["status"]["first_captured_tc"],
                      c.timecode.empty() ? json(nullptr) : json(c.timecode));
            s.timecode = c.timecode;
            s.fieldOrder = c.fieldOrder;
            // Only the input with p25 in its path runs at 25 pictures per second; the others run
            // at 30000/1001.
            s.frameRate = c.input.find("p25") != std::string::npos ? 25 : 30000.0 / 1001;
            s.avc = c.avc;
            s.audio = c.audio != AV_CODEC_ID_NONE;
            s.audioCodec = c.audio;
            // LPCM may miss the first picture by one of the fixture's PES packets, 800 samples or
            // about 16.7 ms.
            s.audioFrameSeconds = c.audio == AV_CODEC_ID_AC3 ? kAc3FrameSeconds : 800.0 / 48000;
            s.displayAspect = c.displayAspect;
            ExpectContainerHoldsTheSet(s);
            // Every AC-3 frame or LPCM sample of the stream, which the video outlasts, as it is.
            if (s.audio && std::string(container) != "mxf") {
                const char* file = c.audio == AV_CODEC_ID_AC3 ? "/audio.ac3" : "/audio.pcm";
                EXPECT_TRUE(Demux(s.container).audioBytes == tsptest::ReadFileBytes(s.dir + file));
            }
            if (!c.avc)
                continue;
            // Shown in the order the stream's own time stamps give, each where its PES packet puts it.
            const std::vector<std::uint64_t> pts = PesPts(tsptest::ReadFileBytes(c.input));
            const Demuxed d = Demux(s.container);
            ASSERT_EQ(d.videoPts.size(), pts.size());
            // Both sides are taken relative to their first picture, which cancels the stream's
            // starting PTS. The millisecond of tolerance leaves room for containers with coarser
            // time units than 90 kHz.
            for (std::size_t i = 0; i < pts.size(); ++i)
                EXPECT_NEAR(d.videoPts[i] - d.videoPts[0],
                            (static_cast<double>(pts[i]) - static_cast<double>(pts[0])) / 90000, 1e-3)
                    << "picture " << i;
        }
    }
}

TEST_F(OtherStreamsContainerTest, EachClipOfASplitAvcStreamTakesTheAc3ThatPlaysBesideItsPictures) {
    // MXF is absent because the command refuses it for AVC.
    for (const char* container : {"mov", "mkv"}) {
        SCOPED_TRACE(container);
        ForEachClipContainer(std::string("container-split-avc-") + container, *s_pDir / "avc-ac3.ts",
                             container, [](std::size_t c, const json&, SetFacts& s) {
                                 // AVC has no GOP headers: a later clip has no timecode of its own.
                                 s.timecode = c == 0 ? "01:11:11:11" : "";
                                 s.fieldOrder = "progressive";
                                 s.frameRate = 30000.0 / 1001;
                                 s.avc = true;
                                 s.audioCodec = AV_CODEC_ID_AC3;
                                 s.audioFrameSeconds = kAc3FrameSeconds;
                                 s.displayAspect = {4, 3};
                             });
    }
    // Each clip's audio starts with the first AC-3 frame its first picture's PTS reaches, with the
    // elementary streams kept or not.
    const Bytes ts = tsptest::ReadFileBytes(*s_pDir / "avc-ac3.ts");
    const std::vector<std::uint64_t> video = PesPts(ts), audio = PesPts(ts, tsphost::kTs::StreamTypeAc3Audio);
    // Without the elementary streams there is no audio file to compare with, so both variants are
    // checked against the time stamps of the input itself.
    for (const bool only : {false, true}) {
        SCOPED_TRACE(only ? "container only" : "streams kept");
        ScratchDir dir(std::string("container-split-avc-") + (only ? "only" : "kept"));
        std::vector<std::string> args = {
            "ingest", *s_pDir / "avc-ac3.ts", "-o",  dir / "out", "--split", "--split-every",
            "0.5",    "--container",          "mkv", "-q"};
        if (only)
            args.push_back("--container-only");
        const auto run = RunCommand(kCommand, args);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const json whole = ReadJson(dir / "out/report.json");
        ASSERT_GE(whole["containers"].size(), 2u);
        std::size_t first = 0; // the clip's first picture in the stream; no B pictures here
        for (const json& c : whole["containers"]) {
            SCOPED_TRACE(c["file"].get<std::string>());
            const Demuxed d = Demux(dir / ("out/" + c["file"].get<std::string>()));
            ASSERT_TRUE(d.audio);
            ASSERT_LT(first, video.size());
            // Finds the first audio PTS not before the picture's, which needs the audio list in
            // rising order. With audio at 90000, 92880 and 95760 and a picture at 93003 it picks
            // 95760, so audio starts 2757 ticks or about 0.031 s into the clip.
            const auto next = std::lower_bound(audio.begin(), audio.end(), video[first]);
            ASSERT_NE(next, audio.end());
            // Matroska counts milliseconds.
            EXPECT_NEAR(d.audioStart, static_cast<double>(*next - video[first]) / 90000, 1.5e-3);
            // Moves on to the next clip's first picture. This holds only while the containers are
            // listed in stream order and together carry the pictures without a gap.
            first += c["frames"].get<std::size_t>();
        }
    }
}
