// Recordings of a tape through the real tsparse process, on streams written by hdvmux.
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <dirent.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "HdvMux.h"
#include "IndexRecords.h"
#include "Pes.h"
#include "TsPeek.h"
#include "support/Command.h"
#include "support/Mp1Audio.h"
#include "support/Mpeg2Es.h"

using nlohmann::json;
using tsptest::RunCommand;
using tsptest::ScratchDir;
using Bytes = std::vector<std::uint8_t>;

namespace {

const std::string kCommand = TSPARSE_COMMAND;
constexpr int kPicturesPerGOP = 12;
// hdvmux's rec date unless a test changes it.
constexpr int kRecYear = 26, kRecMonth = 12, kRecDay = 30;
// Offset of the rec date and time in a video frame pack.
constexpr std::size_t kRecInPack = 35;

hdvmux::Timecode Tc(int h, int m, int s, int f, bool drop = false) {
    return hdvmux::Timecode{h, m, s, f, drop};
}

std::uint8_t Bcd(int v) {
    return static_cast<std::uint8_t>(((v / 10) << 4) | (v % 10));
}

using RecDateFn = std::function<void(std::size_t gop, std::array<std::uint8_t, 8>* rec)>;

// What a tape's audio is: HDV's, or pass-through audio the module writes as it comes.
enum class TapeAudio { Mpeg1, Ac3, Lpcm };

// Pass-through audio: one PES packet every 32 ms (1536 samples at 48 kHz), each an AC-3 frame of
// 192 kbit/s or 16-bit stereo LPCM behind its 4-byte header (the samples' size first, then 48 kHz,
// two channels, 16 bits).
constexpr std::size_t kAc3FrameBytes = 768;
constexpr std::size_t kLpcmPesSamples = 1536 * 2 * 2;
constexpr std::array<std::uint8_t, 4> kLpcmHeader = {kLpcmPesSamples >> 8, kLpcmPesSamples & 0xFF, 0x31,
                                                     0x40};

struct Tape {
    Tape(int r, std::vector<hdvmux::Timecode> g, RecDateFn fn = nullptr, std::size_t size = 188)
        : rate(r), gops(std::move(g)), packetSize(size), recDate(std::move(fn)) {}
    // 25, or 30 for 29.97: 1440x1080 interlaced; 50, or 60 for 59.94: 1280x720 progressive.
    int rate;
    // Each GOP header's timecode, counted at the rate as an encoder counts; GOPs of 12 pictures.
    std::vector<hdvmux::Timecode> gops;
    bool audio = true;
    TapeAudio audioKind = TapeAudio::Mpeg1;
    std::size_t packetSize;
    // The rec date and time of a frame of GOP gop, from what hdvmux wrote; null keeps them.
    RecDateFn recDate;
    // The frame packs' timecode of the first frame, where it is not the first GOP header's; at 50
    // and 60 it counts frame pairs, as HDV does.
    std::optional<hdvmux::Timecode> packStart;
    std::vector<hdvmux::TrickPlay> trickPlay;
    bool vaux = true; // false: no frame packs, as ffmpeg writes a transport stream
    // Open GOPs whose two leading B pictures come after the I picture, instead of closed ones.
    bool openGOPs = false;
};

bool Is720(int rate) {
    return rate == 50 || rate == 60;
}

// A GOP header's timecode as HDV's packs count it: at 50 and 60 frame pairs.
hdvmux::Timecode PackTimecode(const hdvmux::Timecode& header, int rate) {
    hdvmux::Timecode tc = header;
    if (Is720(rate))
        tc.frames /= 2;
    return tc;
}

// The GOPs' timecodes from start on, count GOPs long, with no break.
std::vector<hdvmux::Timecode> Running(hdvmux::Timecode start, int rate, std::size_t count) {
    std::vector<hdvmux::Timecode> out;
    const long base = hdvmux::FrameNumber(start, rate);
    for (std::size_t g = 0; g < count; ++g)
        out.push_back(
            hdvmux::FromFrameNumber(base + static_cast<long>(g) * kPicturesPerGOP, rate, start.dropFrame));
    return out;
}

// hdvmux's stream with each AC-3 PES packet replaced by an LPCM one of the same time, and a program
// map that says so. Packets of 188 bytes.
Bytes WithLpcm(const hdvmux::MuxResult& r, bool vaux) {
    namespace kPid = hdvmux::kPid;
    tsptest::PmtSection pmt;
    pmt.PointerField()
        .PcrPid(kPid::Pack)
        .ProgramInfo(tsptest::SonyRegistrationDescriptor(0x00))
        .Stream(hdvmux::kStreamType::Mpeg2Video, kPid::Video)
        .Stream(tsphost::kTs::StreamTypeLpcmAudio, kPid::Audio);
    if (vaux)
        pmt.Stream(hdvmux::kStreamType::VAUX, kPid::VAUX);
    pmt.Stream(hdvmux::kStreamType::PackData, kPid::Pack);
    tsptest::TsMux mux;
    mux.Map(pmt);
    std::size_t pes = 0;
    for (std::size_t at = 0; at + 188 <= r.stream.size(); at += 188) {
        const Bytes packet(r.stream.begin() + static_cast<long>(at),
                           r.stream.begin() + static_cast<long>(at + 188));
        const int pid = (packet[1] & 0x1F) << 8 | packet[2];
        if (pid == 0) {
            mux.Tables();
        } else if (pid == kPid::Audio) {
            if ((packet[1] & 0x40) == 0)
                continue;
            tsptest::PesPacket lpcm(0xBD);
            lpcm.DataAlignment()
                .Pts(r.audio.at(pes).pts)
                .Payload(tsptest::LpcmPayload(kLpcmHeader, static_cast<int>(kLpcmPesSamples),
                                              static_cast<std::uint8_t>(pes)));
            lpcm.PacketLength(static_cast<std::uint16_t>(lpcm.Bytes().size() - 6));
            mux.Pes(kPid::Audio, lpcm.Bytes());
            ++pes;
        } else if (pid != kPid::ProgramMap) {
            mux.RawPacket(packet);
        }
    }
    return mux.Bytes();
}

// GOP headers with the tape's timecodes, closed GOPs of I P B B ... in coded order; the frame packs
// say the same, with hdvmux's recording breaks wherever the timecode does not run on. audioPts: the
// PTS of each audio PES packet, in stream order.
Bytes MakeTape(const Tape& t, std::vector<std::uint64_t>* audioPts = nullptr) {
    using tsptest::PictureType;
    static const std::pair<int, PictureType> closed[] = {
        {0, PictureType::I}, {3, PictureType::P}, {1, PictureType::B},  {2, PictureType::B},
        {6, PictureType::P}, {4, PictureType::B}, {5, PictureType::B},  {9, PictureType::P},
        {7, PictureType::B}, {8, PictureType::B}, {11, PictureType::P}, {10, PictureType::B}};
    static const std::pair<int, PictureType> open[] = {
        {2, PictureType::I}, {0, PictureType::B},  {1, PictureType::B}, {5, PictureType::P},
        {3, PictureType::B}, {4, PictureType::B},  {8, PictureType::P}, {6, PictureType::B},
        {7, PictureType::B}, {11, PictureType::P}, {9, PictureType::B}, {10, PictureType::B}};
    const auto& coded = t.openGOPs ? open : closed;
    tsptest::Mpeg2Es es;
    if (Is720(t.rate))
        es.Format(1280, 720, t.rate == 50 ? 6 : 8).Progressive(true);
    else
        es.Format(1440, 1080, t.rate == 25 ? 3 : 4);
    es.PictureBytes(6000);
    hdvmux::Options options;
    options.packetSize = t.packetSize;
    options.startTimecode = t.packStart.value_or(PackTimecode(t.gops.front(), t.rate));
    options.trickPlay = t.trickPlay;
    options.vaux = t.vaux;
    for (std::size_t g = 0; g < t.gops.size(); ++g) {
        const hdvmux::Timecode& tc = t.gops[g];
        tsptest::GopHeader header(tc.hours, tc.minutes, tc.seconds, tc.frames);
        header.DropFrame(tc.dropFrame);
        if (!t.openGOPs)
            header.Closed();
        es.Seq().Gop(header);
        for (const auto& p : coded)
            es.Picture(static_cast<std::uint16_t>(p.first), p.second);
        const long perDay = hdvmux::FrameNumber(Tc(23, 59, 59, t.rate - 1, tc.dropFrame), t.rate) + 1;
        if (g > 0 && hdvmux::FrameNumber(tc, t.rate) !=
                         (hdvmux::FrameNumber(t.gops[g - 1], t.rate) + kPicturesPerGOP) % perDay)
            options.breaks.push_back(hdvmux::RecordingBreak{g, PackTimecode(tc, t.rate)});
    }
    Bytes audio;
    // 20 frames of 24 ms make one 25 fps GOP; a little more at 29.97 does no harm.
    for (std::size_t i = 0; t.audio && t.audioKind == TapeAudio::Mpeg1 && i < t.gops.size() * 20; ++i) {
        const Bytes frame = tsptest::Mp1L2Frame().Seed(static_cast<std::uint8_t>(i)).Bytes();
        audio.insert(audio.end(), frame.begin(), frame.end());
    }
    // 15 of 32 ms; LPCM takes their times.
    for (std::size_t i = 0; t.audio && t.audioKind != TapeAudio::Mpeg1 && i < t.gops.size() * 15; ++i) {
        Bytes frame = tsptest::Ac3Payload(static_cast<int>(kAc3FrameBytes), static_cast<std::uint8_t>(i));
        frame[4] = 20; // 48 kHz, 192 kbit/s
        audio.insert(audio.end(), frame.begin(), frame.end());
    }
    hdvmux::MuxResult r;
    std::string error;
    EXPECT_TRUE(hdvmux::Mux(es.Data(), t.audio ? &audio : nullptr, options, &r, &error)) << error;
    if (audioPts != nullptr)
        for (const hdvmux::AudioRecord& a : r.audio)
            audioPts->push_back(a.pts);
    if (t.recDate) {
        // One frame pack per picture, in stream order.
        std::size_t picture = 0;
        for (std::size_t at = 0; at + r.packetSize <= r.stream.size(); at += r.packetSize) {
            std::uint8_t* p = &r.stream[at + r.packetSize - 188];
            const int pid = (p[1] & 0x1F) << 8 | p[2];
            if (pid != hdvmux::kPid::VAUX || (p[1] & 0x40) == 0)
                continue;
            std::size_t payload = 4 + ((p[3] & 0x20) ? 1 + p[4] : 0);
            payload += 9 + p[payload + 8];
            std::array<std::uint8_t, 8> rec;
            std::copy(p + payload + kRecInPack, p + payload + kRecInPack + 8, rec.begin());
            t.recDate(r.pictures.at(picture++).gop, &rec);
            std::copy(rec.begin(), rec.end(), p + payload + kRecInPack);
        }
        EXPECT_EQ(picture, r.pictures.size());
    }
    return t.audioKind == TapeAudio::Lpcm ? WithLpcm(r, t.vaux) : r.stream;
}

// The date part of a rec date and time set to another day.
void SetDay(std::array<std::uint8_t, 8>* rec, int year, int month, int day) {
    (*rec)[1] = Bcd(day);
    (*rec)[2] = Bcd(month);
    (*rec)[3] = Bcd(year);
}

// The time part moved on by seconds (within the minute, as the tests use it).
void AddSeconds(std::array<std::uint8_t, 8>* rec, int seconds) {
    const int s = ((*rec)[5] >> 4) * 10 + ((*rec)[5] & 0x0F) + seconds;
    (*rec)[5] = Bcd(s % 60);
}

json ReadJson(const std::string& path) {
    const auto bytes = tsptest::ReadFileBytes(path);
    return json::parse(bytes.begin(), bytes.end());
}

std::vector<std::string> Folders(const std::string& dir) {
    std::vector<std::string> out;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            struct stat st {};
            if (name != "." && name != ".." && ::stat((dir + "/" + name).c_str(), &st) == 0 &&
                S_ISDIR(st.st_mode))
                out.push_back(name);
        }
        ::closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

struct Outcome {
    tsptest::CommandResult result;
    json report;
};

Outcome Tsparse(const std::vector<std::string>& args, const std::string& reportPath = "") {
    Outcome run;
    run.result = RunCommand(kCommand, args);
    EXPECT_EQ(run.result.exitCode, 0) << run.result.err;
    if (run.result.exitCode == 0)
        run.report = reportPath.empty() ? json::parse(run.result.out) : ReadJson(reportPath);
    return run;
}

// first GOP, why it began, first timecode: what tells recordings apart.
std::vector<std::string> Summary(const json& recordings) {
    std::vector<std::string> out;
    for (const auto& r : recordings)
        out.push_back(std::to_string(r["first_gop"].get<int>()) + " " + r["began_by"].get<std::string>() +
                      " " + r["first_timecode"].get<std::string>());
    return out;
}

// What an MPEG-2 elementary stream holds, read start code by start code.
struct CodedVideo {
    std::vector<int> pictureTypes;       // picture_coding_type of each picture, in coded order
    std::vector<bool> closedGOPs;        // closed_gop of each GOP header
    std::vector<int> temporalReferences; // of each picture, in coded order
};

CodedVideo ReadCodedVideo(const Bytes& video) {
    CodedVideo out;
    for (std::size_t i = 0; i + 8 <= video.size(); ++i) {
        if (video[i] != 0 || video[i + 1] != 0 || video[i + 2] != 1)
            continue;
        if (video[i + 3] == 0x00) {
            out.pictureTypes.push_back((video[i + 5] >> 3) & 0x07);
            out.temporalReferences.push_back(video[i + 4] << 2 | video[i + 5] >> 6);
        }
        if (video[i + 3] != 0xB8)
            continue;
        out.closedGOPs.push_back(((video[i + 7] >> 6) & 1) != 0);
    }
    return out;
}

// A clip's files hold together as a whole ingest's do, and every picture its index lists decodes
// from the clip alone.
void CheckClip(const std::string& dir, const json& facts) {
    SCOPED_TRACE(dir);
    const json report = ReadJson(dir + "/report.json");
    const Bytes video = tsptest::ReadFileBytes(dir + "/video.m2v");
    const Bytes index = tsptest::ReadFileBytes(dir + "/frames.idx");
    ASSERT_FALSE(video.empty());
    ASSERT_FALSE(report["gops"].empty());
    for (const auto& row : report["gops"]) {
        const std::size_t at = row["offset"].get<std::size_t>();
        ASSERT_LT(at + 4, video.size());
        EXPECT_EQ(Bytes(video.begin() + at, video.begin() + at + 4), (Bytes{0, 0, 1, 0xB3})) << at;
    }
    const auto entries = tsphost::DecodeRecords<tsphost::FrameIndexEntry>(index);
    ASSERT_TRUE(entries);
    ASSERT_GE(entries->size(), 2u);
    std::size_t pictures = 0;
    for (std::size_t e = 0; e + 1 < entries->size(); ++e) {
        const std::uint64_t offset = (*entries)[e].streamOffset;
        ASSERT_LT(offset + 4, video.size()) << "entry " << e;
        EXPECT_EQ(
            Bytes(video.begin() + static_cast<long>(offset), video.begin() + static_cast<long>(offset) + 3),
            (Bytes{0, 0, 1}));
        const std::uint8_t code = video[offset + 3];
        EXPECT_TRUE(code == 0x00 || code == 0xB3) << "entry " << e << " at " << offset;
        ++pictures;
    }
    // Its own closing entry: random access alone and the clip's video size.
    const tsphost::FrameIndexEntry& last = entries->back();
    EXPECT_TRUE(last.IsMpeg2StreamEnd());
    EXPECT_EQ(last.reserved, (std::array<std::uint8_t, 5>{}));
    EXPECT_EQ(last.streamOffset, video.size());
    EXPECT_EQ(pictures / 2, report["recordings"][0]["frames"].get<std::size_t>());
    // Each listed picture is in the file, and an open first GOP has no B picture before its first
    // P picture: those would need the GOP before, in another clip.
    const CodedVideo coded = ReadCodedVideo(video);
    EXPECT_EQ(coded.pictureTypes.size(), pictures / 2);
    ASSERT_FALSE(coded.closedGOPs.empty());
    if (!coded.closedGOPs[0] && coded.pictureTypes.size() > 1) {
        EXPECT_NE(coded.pictureTypes[1], 3) << "a leading B picture";
    }
    // A GOP whose leading B pictures were cut says it is closed: its I picture is shown first.
    if (coded.closedGOPs[0] && coded.pictureTypes[0] == 1) {
        EXPECT_EQ(coded.temporalReferences[0], 0);
    }

    if (facts.value("audio", false)) {
        // The clip's audio covers its video to within one GOP.
        const double audioSeconds =
            static_cast<double>(tsptest::ReadFileBytes(dir + "/audio.mp2").size()) / 1152 * 0.024;
        const double videoSeconds = static_cast<double>(pictures / 2) / facts["rate"].get<double>();
        EXPECT_NEAR(audioSeconds, videoSeconds, kPicturesPerGOP / facts["rate"].get<double>());
    }
    if (std::system("ffprobe -version >/dev/null 2>&1") == 0) {
        const auto probe =
            RunCommand("/bin/sh", {"-c", "ffprobe -v error -show_entries stream=codec_name,width,height "
                                         "-of json '" +
                                             dir + "/video.m2v'"});
        ASSERT_EQ(probe.exitCode, 0) << probe.err;
        const json streams = json::parse(probe.out)["streams"];
        ASSERT_EQ(streams.size(), 1u);
        EXPECT_EQ(streams[0]["codec_name"], "mpeg2video");
        EXPECT_EQ(streams[0]["width"], facts.value("width", 1440));
        // An independent decoder decodes every listed picture.
        const auto count = RunCommand(
            "/bin/sh",
            {"-c", "ffprobe -v error -count_frames -select_streams v -show_entries stream=nb_read_frames "
                   "-of csv=p=0 '" +
                       dir + "/video.m2v'"});
        ASSERT_EQ(count.exitCode, 0) << count.err;
        EXPECT_EQ(std::stoul(count.out), pictures / 2);
    }
}

} // namespace

struct RecordingsCase {
    const char* name;
    Tape tape;
    std::vector<std::string> extra; // --break-gap
    std::vector<std::string> expected;
};

TEST(TsparseRecordingsTest, ProbeIngestAndSplitFindTheSameRecordings) {
    // hdvmux keeps one date; a camcorder's turns with its clock.
    const auto nextDayAfterMidnight = [](std::size_t, std::array<std::uint8_t, 8>* rec) {
        if ((*rec)[7] == 0x00)
            SetDay(rec, kRecYear, kRecMonth, kRecDay + 1);
    };
    const auto jumpFromGop2 = [](int seconds) {
        return [seconds](std::size_t gop, std::array<std::uint8_t, 8>* rec) {
            if (gop >= 2)
                AddSeconds(rec, seconds);
        };
    };
    // The frame packs count from another timecode than the GOP headers: the packs' is the tape's.
    Tape vauxAhead(30, Running(Tc(10, 0, 10, 0, true), 30, 4));
    vauxAhead.packStart = Tc(10, 0, 0, 0, true);
    // GOP headers counting every picture and packs counting frame pairs, as HDV writes 720p.
    const Tape hdv720p50(50, Running(Tc(10, 0, 0, 0), 50, 4)), hdv720p60(60, Running(Tc(10, 0, 0, 0), 60, 4));
    // Without packs the GOP headers alone, which count every picture.
    Tape plain720p50(50, Running(Tc(10, 0, 0, 0), 50, 4)), plain720p60(60, Running(Tc(10, 0, 0, 0), 60, 4));
    plain720p50.vaux = plain720p60.vaux = false;
    Tape plain720p60Midnight(60, Running(Tc(23, 59, 59, 36), 60, 4));
    plain720p60Midnight.vaux = false;
    const RecordingsCase cases[] = {
        {"no break", Tape(25, Running(Tc(10, 0, 0, 0), 25, 4)), {}, {"0 start of stream 10:00:00:00"}},
        {"VAUX timecode other than the GOP headers'", vauxAhead, {}, {"0 start of stream 10:00:00;00"}},
        {"720p50 frame pairs", hdv720p50, {}, {"0 start of stream 10:00:00:00"}},
        {"720p59.94 frame pairs", hdv720p60, {}, {"0 start of stream 10:00:00:00"}},
        {"720p50 GOP headers only", plain720p50, {}, {"0 start of stream 10:00:00:00"}},
        {"720p59.94 GOP headers only", plain720p60, {}, {"0 start of stream 10:00:00:00"}},
        {"720p59.94 GOP headers across midnight", plain720p60Midnight, {}, {"0 start of stream 23:59:59:36"}},
        {"timecode jump at GOP 2",
         Tape(25, {Tc(10, 0, 0, 0), Tc(10, 0, 0, 12), Tc(14, 30, 0, 0), Tc(14, 30, 0, 12)}),
         {},
         {"0 start of stream 10:00:00:00", "2 timecode jump 14:30:00:00"}},
        {"date jump on continuous timecode",
         Tape(25, Running(Tc(10, 0, 0, 0), 25, 4), jumpFromGop2(20)),
         {},
         {"0 start of stream 10:00:00:00", "2 date jump 10:00:00:24"}},
        {"day wrap",
         Tape(25, Running(Tc(23, 59, 59, 0), 25, 5), nextDayAfterMidnight),
         {},
         {"0 start of stream 23:59:59:00"}},
        {"drop-frame minute",
         Tape(30, Running(Tc(0, 0, 59, 18, true), 30, 4)),
         {},
         {"0 start of stream 00:00:59;18"}},
        {"a small clock step, within the gap",
         Tape(25, Running(Tc(10, 0, 0, 0), 25, 4), jumpFromGop2(3)),
         {"--break-gap", "4"},
         {"0 start of stream 10:00:00:00"}},
        {"the same step, past the default gap",
         Tape(25, Running(Tc(10, 0, 0, 0), 25, 4), jumpFromGop2(3)),
         {},
         {"0 start of stream 10:00:00:00", "2 date jump 10:00:00:24"}},
        {"a date jump with the gap 0",
         Tape(25, Running(Tc(10, 0, 0, 0), 25, 4), jumpFromGop2(20)),
         {"--break-gap", "0"},
         {"0 start of stream 10:00:00:00"}},
        {"three recordings, two of one GOP",
         Tape(25, {Tc(10, 0, 0, 0), Tc(11, 0, 0, 0), Tc(12, 0, 0, 0), Tc(12, 0, 0, 12)}, nullptr, 192),
         {},
         {"0 start of stream 10:00:00:00", "1 timecode jump 11:00:00:00", "2 timecode jump 12:00:00:00"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir("recordings");
        const std::string input = dir / "tape.ts";
        tsptest::WriteFileBytes(input, MakeTape(c.tape));

        std::vector<std::string> probe = {"probe", input, "--recordings", "--json"};
        probe.insert(probe.end(), c.extra.begin(), c.extra.end());
        const Outcome probed = Tsparse(probe);
        EXPECT_EQ(Summary(probed.report["recordings"]), c.expected);
        // The frame packs date every recording.
        for (const auto& r : probed.report["recordings"])
            EXPECT_NE(r["first_rec_date"].is_null(), c.tape.vaux) << r.dump();

        std::vector<std::string> ingest = {"ingest", input, "-o", dir / "whole", "-q"};
        ingest.insert(ingest.end(), c.extra.begin(), c.extra.end());
        const Outcome whole = Tsparse(ingest, dir / "whole/report.json");
        EXPECT_EQ(whole.report["recordings"], probed.report["recordings"]);

        std::vector<std::string> split = {"ingest", input, "-o", dir / "split", "-q", "--split"};
        split.insert(split.end(), c.extra.begin(), c.extra.end());
        const Outcome clips = Tsparse(split, dir / "split/report.json");
        EXPECT_EQ(clips.report["recordings"], probed.report["recordings"]);
        const std::vector<std::string> folders = Folders(dir / "split");
        for (const auto& f : folders) {
            // No unit of a clip's own is dropped.
            const json own = ReadJson(dir / "split/" + f + "/report.json");
            for (const auto& o : own["outputs"])
                EXPECT_EQ(o["discarded_units"], 0) << f << " " << o["file"];
        }
        ASSERT_EQ(folders.size(), c.expected.size());
        for (std::size_t i = 0; i < folders.size(); ++i) {
            EXPECT_EQ(folders[i], clips.report["clips"][i]["folder"]);
            const double rate = c.tape.rate % 25 == 0 ? c.tape.rate : c.tape.rate * 1000.0 / 1001;
            CheckClip(
                dir / "split/" + folders[i],
                json{{"audio", c.tape.audio}, {"rate", rate}, {"width", Is720(c.tape.rate) ? 1280 : 1440}});
        }
    }
}

TEST(TsparseRecordingsTest, AStartInsideARecordingSplitsIntoOneClip) {
    ScratchDir dir("recordings_start");
    Tape tape(25, Running(Tc(10, 0, 0, 0), 25, 6));
    tape.openGOPs = true;
    tsptest::WriteFileBytes(dir / "tape.ts", MakeTape(tape));
    const Outcome run =
        Tsparse({"ingest", dir / "tape.ts", "-o", dir / "out", "-q", "--split", "--start-tc", "10:00:00:24"},
                dir / "out/report.json");
    ASSERT_EQ(run.report["recordings"].size(), 1u) << run.report["recordings"].dump(2);
    const std::vector<std::string> folders = Folders(dir / "out");
    ASSERT_EQ(folders.size(), 1u);
    // The first GOP captured lost its two leading B pictures: the clip starts at its I picture.
    const json first = ReadJson(dir / "out/" + folders[0] + "/report.json")["gops"][0];
    hdvmux::Timecode header;
    ASSERT_TRUE(hdvmux::ParseTimecode(first["timecode"], &header));
    const std::string start =
        hdvmux::FormatTimecode(hdvmux::FromFrameNumber(hdvmux::FrameNumber(header, 25) + 2, 25, false));
    EXPECT_EQ(first["pictures"], kPicturesPerGOP - 2);
    EXPECT_EQ(run.report["recordings"][0]["first_timecode"], start);
    EXPECT_EQ(first["tape_timecode"], start);
    std::string name = start;
    std::replace(name.begin(), name.end(), ':', '-');
    EXPECT_EQ(folders[0].substr(folders[0].size() - name.size()), name);
}

TEST(TsparseRecordingsTest, ARecordingsRowHoldsItsGOPsFramesTimecodesDatesAndBytes) {
    ScratchDir dir("recordings_row");
    const Tape tape(
        25, {Tc(10, 0, 0, 0), Tc(10, 0, 0, 12), Tc(14, 30, 0, 0), Tc(14, 30, 0, 12), Tc(14, 30, 0, 24)});
    const Bytes stream = MakeTape(tape);
    tsptest::WriteFileBytes(dir / "tape.ts", stream);
    const Outcome run =
        Tsparse({"ingest", dir / "tape.ts", "-o", dir / "out", "-q"}, dir / "out/report.json");
    const json& r = run.report["recordings"];
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0]["number"], 1);
    EXPECT_EQ(r[0]["first_gop"], 0);
    EXPECT_EQ(r[0]["last_gop"], 1);
    EXPECT_EQ(r[0]["frames"], 24);
    EXPECT_EQ(r[0]["last_timecode"], "10:00:00:23");
    EXPECT_EQ(r[0]["first_rec_date"], "2026-12-30 10:00:00");
    EXPECT_EQ(r[0]["last_rec_date"], "2026-12-30 10:00:00");
    EXPECT_EQ(r[1]["frames"], 36);
    EXPECT_EQ(r[1]["last_timecode"], "14:30:01:10");
    EXPECT_EQ(r[1]["last_rec_date"], "2026-12-30 14:30:01");
    // The byte ranges tile the input and the video.
    EXPECT_EQ(r[0]["video_offset"], 0);
    EXPECT_EQ(r[0]["video_end"], r[1]["video_offset"]);
    EXPECT_EQ(r[0]["input_end"], r[1]["input_offset"]);
    EXPECT_LT(r[0]["input_offset"].get<std::size_t>(), r[1]["input_offset"].get<std::size_t>());
    EXPECT_EQ(r[1]["input_end"], stream.size());
    const json& gops = run.report["gops"];
    EXPECT_EQ(r[1]["video_offset"], gops[2]["offset"]);

    // The terminal table: a header and a row per recording.
    const auto table = RunCommand(kCommand, {"probe", dir / "tape.ts", "--recordings"});
    ASSERT_EQ(table.exitCode, 0) << table.err;
    EXPECT_NE(table.out.find("Recordings:      2\n"), std::string::npos) << table.out;
    EXPECT_NE(
        table.out.find("10:00:00:00  10:00:00:23  2026-12-30 10:00:00  2026-12-30 10:00:00  start of stream"),
        std::string::npos)
        << table.out;
    EXPECT_NE(
        table.out.find("14:30:00:00  14:30:01:10  2026-12-30 14:30:00  2026-12-30 14:30:01  timecode jump"),
        std::string::npos)
        << table.out;
}

TEST(TsparseRecordingsTest, OneRecordingSplitsIntoTheFilesOfAWholeIngest) {
    ScratchDir dir("recordings_same");
    tsptest::WriteFileBytes(dir / "tape.ts", MakeTape(Tape(25, Running(Tc(10, 0, 0, 0), 25, 5))));
    for (const char* endSequence : {"", "--end-sequence"}) {
        SCOPED_TRACE(endSequence);
        const std::string whole = dir / "whole", split = dir / "split";
        std::vector<std::string> a = {"ingest", dir / "tape.ts", "-o", whole, "-q", "--force"};
        std::vector<std::string> b = {"ingest", dir / "tape.ts", "-o", split, "-q", "--force", "--split"};
        if (*endSequence) {
            a.push_back(endSequence);
            b.push_back(endSequence);
        }
        Tsparse(a, whole + "/report.json");
        const Outcome clips = Tsparse(b, split + "/report.json");
        ASSERT_EQ(Folders(split), std::vector<std::string>{"001_20261230-100000_10-00-00-00"});
        const std::string clip = split + "/001_20261230-100000_10-00-00-00";
        for (const char* name : {"video.m2v", "audio.mp2", "frames.idx", "gops.meta"}) {
            SCOPED_TRACE(name);
            EXPECT_EQ(tsptest::ReadFileBytes(clip + "/" + name), tsptest::ReadFileBytes(whole + "/" + name));
        }
        json own = ReadJson(clip + "/report.json"), plain = ReadJson(whole + "/report.json");
        EXPECT_EQ(own["gops"], plain["gops"]);
        EXPECT_EQ(own["recordings"], plain["recordings"]);
        // Units dropped by the module never reach a clip's files, so only the committed ones compare.
        ASSERT_EQ(own["outputs"].size(), plain["outputs"].size());
        for (std::size_t i = 0; i < own["outputs"].size(); ++i) {
            EXPECT_EQ(own["outputs"][i]["file"], plain["outputs"][i]["file"]);
            EXPECT_EQ(own["outputs"][i]["units"], plain["outputs"][i]["units"]);
            EXPECT_EQ(own["outputs"][i]["bytes"], plain["outputs"][i]["bytes"]);
        }
    }
}

TEST(TsparseRecordingsTest, SplitClipsJoinIntoTheFilesOfAWholeIngest) {
    ScratchDir dir("recordings_join");
    Tape trick(60, Running(Tc(10, 0, 0, 0), 60, 5));
    trick.trickPlay = {hdvmux::TrickPlay{0, 1, false}};
    tsptest::WriteFileBytes(dir / "trick.ts", MakeTape(trick));
    struct Case {
        const char* name;
        std::string input;
        const char* video;
    };
    const Case cases[] = {
        // The module commits the trick play GOP's video but not its index.
        {"720p with trick play first", dir / "trick.ts", "video.m2v"},
        // Its index closes with an entry of its own kind.
        {"AVC", std::string(TSP_SAMPLES_DIR) + "/avc1080i30.ts", "video.h264"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string whole = dir / (std::string(c.name) + " whole"), split = dir / c.name;
        Tsparse({"ingest", c.input, "-o", whole, "-q"}, whole + "/report.json");
        const Outcome clips =
            Tsparse({"ingest", c.input, "-o", split, "-q", "--split"}, split + "/report.json");
        const std::vector<std::string> folders = Folders(split);
        ASSERT_FALSE(folders.empty());
        for (const char* name : {c.video, "frames.idx"}) {
            SCOPED_TRACE(name);
            Bytes joined;
            for (const auto& f : folders) {
                Bytes part = tsptest::ReadFileBytes(split + "/" + f + "/" + name);
                // Each clip's index but the last loses its closing entry when joined.
                if (std::string(name) == "frames.idx" && f != folders.back())
                    part.resize(part.size() - tsphost::FrameIndexEntry::kSize);
                joined.insert(joined.end(), part.begin(), part.end());
            }
            // Clip index offsets are the clips' own: only one clip's index is the whole one.
            if (folders.size() == 1 || std::string(name) != "frames.idx") {
                EXPECT_TRUE(joined == tsptest::ReadFileBytes(whole + "/" + name));
            }
        }
    }
}

// Pass-through audio goes to the clip being written as it comes. Each clip's audio index lists the
// PES packets of its own audio, though the module completes an AC-3 entry only at the next PES
// start, when the next clip may have begun; joined, the clips' indexes are the whole ingest's.
TEST(TsparseRecordingsTest, EachClipsAudioIndexListsThePesPacketsOfItsOwnAudio) {
    ScratchDir dir("recordings_audio_index");
    struct Case {
        const char* name;
        TapeAudio audio;
        const char* file;
        std::size_t pesBytes; // what one PES packet puts in the audio file
        std::uint32_t info;   // an entry's bytes 8 to 11
    };
    const std::uint32_t header = std::uint32_t{kLpcmHeader[0]} | std::uint32_t{kLpcmHeader[1]} << 8 |
                                 std::uint32_t{kLpcmHeader[2]} << 16 | std::uint32_t{kLpcmHeader[3]} << 24;
    const Case cases[] = {
        // The payload bytes of the PES packet.
        {"AC-3", TapeAudio::Ac3, "audio.ac3", kAc3FrameBytes, kAc3FrameBytes},
        // The header, as read.
        {"LPCM", TapeAudio::Lpcm, "audio.pcm", kLpcmPesSamples, header},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tape tape(25,
                  {Tc(10, 0, 0, 0), Tc(10, 0, 0, 12), Tc(12, 0, 0, 0), Tc(14, 0, 0, 0), Tc(14, 0, 0, 12)});
        tape.audioKind = c.audio;
        std::vector<std::uint64_t> pts;
        const std::string input = dir / (std::string(c.name) + ".ts");
        tsptest::WriteFileBytes(input, MakeTape(tape, &pts));
        const std::string whole = dir / (std::string(c.name) + " whole"), split = dir / c.name;
        const std::string small = dir / (std::string(c.name) + " small");
        for (const auto& args :
             {std::vector<std::string>{"ingest", input, "-o", whole, "-q"},
              std::vector<std::string>{"ingest", input, "-o", small, "-q", "--buffer-packets", "7"},
              std::vector<std::string>{"ingest", input, "-o", split, "-q", "--split"}}) {
            const auto run = RunCommand(kCommand, args);
            EXPECT_EQ(run.exitCode, 0) << run.err;
        }
        // The module acknowledges an LPCM payload without its header: small buffers lose nothing.
        // (An entry's packet offset is its place in the buffer handed over.)
        EXPECT_TRUE(tsptest::ReadFileBytes(small + "/" + c.file) ==
                    tsptest::ReadFileBytes(whole + "/" + c.file));
        const auto smallEntries =
            tsphost::DecodeRecords<tsphost::AudioIndexEntry>(tsptest::ReadFileBytes(small + "/audio.idx"));
        ASSERT_TRUE(smallEntries);
        ASSERT_EQ(smallEntries->size(), pts.size());
        for (std::size_t i = 0; i < pts.size(); ++i)
            EXPECT_EQ((*smallEntries)[i].pts, pts[i]) << "PES packet " << i;
        const Bytes wholeIndex = tsptest::ReadFileBytes(whole + "/audio.idx");
        const auto all = tsphost::DecodeRecords<tsphost::AudioIndexEntry>(wholeIndex);
        ASSERT_TRUE(all);
        ASSERT_EQ(all->size(), pts.size());
        for (std::size_t i = 0; i < pts.size(); ++i)
            EXPECT_EQ((*all)[i].pts, pts[i]) << "PES packet " << i;

        const std::vector<std::string> folders = Folders(split);
        ASSERT_EQ(folders.size(), 3u);
        std::size_t pes = 0; // the clip's first PES packet in the stream
        Bytes joined;
        for (const auto& f : folders) {
            SCOPED_TRACE(f);
            const std::size_t audioBytes = tsptest::ReadFileBytes(split + "/" + f + "/" + c.file).size();
            ASSERT_EQ(audioBytes % c.pesBytes, 0u);
            const Bytes index = tsptest::ReadFileBytes(split + "/" + f + "/audio.idx");
            const auto entries = tsphost::DecodeRecords<tsphost::AudioIndexEntry>(index);
            ASSERT_TRUE(entries);
            ASSERT_EQ(entries->size(), audioBytes / c.pesBytes);
            ASSERT_LE(pes + entries->size(), pts.size());
            for (std::size_t i = 0; i < entries->size(); ++i) {
                EXPECT_EQ((*entries)[i].pts, pts[pes + i]) << "entry " << i;
                EXPECT_EQ((*entries)[i].info, c.info) << "entry " << i;
            }
            pes += entries->size();
            joined.insert(joined.end(), index.begin(), index.end());
        }
        EXPECT_EQ(pes, pts.size());
        EXPECT_TRUE(joined == wholeIndex);
    }
}

TEST(TsparseRecordingsTest, EachClipReportsItsOwnStatusAndTheCsvNamesTheClips) {
    ScratchDir dir("recordings_own");
    tsptest::WriteFileBytes(dir / "tape.ts",
                            MakeTape(Tape(25, {Tc(10, 0, 0, 0), Tc(10, 0, 0, 12), Tc(14, 30, 0, 0),
                                               Tc(14, 30, 0, 12), Tc(14, 30, 0, 24)})));
    const auto r = RunCommand(
        kCommand, {"ingest", dir / "tape.ts", "-o", dir / "out", "--split", "--gop-csv", dir / "gops.csv"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The summary says how many clips were written.
    EXPECT_NE(r.err.find(" 2 clips -> " + (dir / "out")), std::string::npos) << r.err;
    const json whole = ReadJson(dir / "out/report.json");
    ASSERT_EQ(whole["clips"].size(), 2u);
    const char* firstTimecodes[] = {"10:00:00:00", "14:30:00:00"};
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const std::string folder = dir / "out/" + whole["clips"][i]["folder"].get<std::string>();
        const json own = ReadJson(folder + "/report.json");
        int pictures = 0;
        for (const auto& row : own["gops"])
            pictures += row["pictures"].get<int>();
        EXPECT_EQ(own["status"]["frames_captured"], pictures);
        EXPECT_EQ(own["status"]["index_entries"],
                  tsptest::ReadFileBytes(folder + "/frames.idx").size() / tsphost::FrameIndexEntry::kSize);
        EXPECT_EQ(own["status"]["first_captured_tc"], firstTimecodes[i]);
        EXPECT_EQ(own["status"]["min_gop_frames"], kPicturesPerGOP);
    }
    // One row per GOP of the stream, numbered as the stream numbers them, each with its clip.
    const Bytes csv = tsptest::ReadFileBytes(dir / "gops.csv");
    const std::string text(csv.begin(), csv.end());
    EXPECT_EQ(text.substr(0, text.find('\n')),
              "clip,unit,offset,bytes,pictures,timecode,audio_bytes,tape_timecode");
    std::vector<std::string> clipAndUnit;
    for (std::size_t at = text.find('\n') + 1; at < text.size(); at = text.find('\n', at) + 1)
        clipAndUnit.push_back(text.substr(at, text.find(',', text.find(',', at) + 1) - at));
    EXPECT_EQ(clipAndUnit, (std::vector<std::string>{"1,0", "1,1", "2,2", "2,3", "2,4"}));
}

TEST(TsparseRecordingsTest, ClipsCutBeforeOpenGOPsStartAtTheirIPicture) {
    ScratchDir dir("recordings_open");
    Tape limits(25, Running(Tc(10, 0, 0, 0), 25, 6));
    Tape jump(25, {Tc(10, 0, 0, 0), Tc(10, 0, 0, 12), Tc(10, 0, 0, 24), Tc(14, 30, 0, 0), Tc(14, 30, 0, 12)});
    limits.openGOPs = jump.openGOPs = true;
    tsptest::WriteFileBytes(dir / "limits.ts", MakeTape(limits));
    tsptest::WriteFileBytes(dir / "jump.ts", MakeTape(jump));
    struct Case {
        const char* name;
        std::string input;
        std::vector<std::string> options;
        std::vector<std::string> firstTimecodes; // of each clip: its first GOP's I picture
    };
    const Case cases[] = {
        // Each clip but the last: 10 and 12 pictures, 0.88 s.
        {"every 0.8 s",
         dir / "limits.ts",
         {"--split-every", "0.8"},
         {"10:00:00:02", "10:00:01:01", "10:00:02:00"}},
        {"timecode jump", dir / "jump.ts", {}, {"10:00:00:02", "14:30:00:02"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = dir / c.name;
        std::vector<std::string> args = {"ingest", c.input, "-o", out, "-q", "--split"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        Tsparse(args, out + "/report.json");
        const std::vector<std::string> folders = Folders(out);
        std::vector<std::string> firstTimecodes;
        for (const auto& f : folders) {
            CheckClip(out + "/" + f, json{{"audio", true}, {"rate", 25.0}});
            const json own = ReadJson(out + "/" + f + "/report.json");
            firstTimecodes.push_back(own["recordings"][0]["first_timecode"]);
            // Its first GOP holds the pictures from the I picture on.
            EXPECT_EQ(own["gops"][0]["pictures"], kPicturesPerGOP - 2) << f;
        }
        EXPECT_EQ(firstTimecodes, c.firstTimecodes);
    }
}

TEST(TsparseRecordingsTest, SplitClipsDoNotDependOnTheBufferSize) {
    ScratchDir dir("recordings_buffers");
    tsptest::WriteFileBytes(dir / "tape.ts",
                            MakeTape(Tape(25, {Tc(10, 0, 0, 0), Tc(11, 0, 0, 0), Tc(11, 0, 0, 12),
                                               Tc(3, 0, 0, 0), Tc(3, 0, 0, 12)})));
    const std::vector<std::string> expected = {"001_20261230-100000_10-00-00-00",
                                               "002_20261230-110000_11-00-00-00",
                                               "003_20261230-030000_03-00-00-00"};
    std::vector<Bytes> reference;
    // One packet a buffer cannot be taken: the first buffer is also the probe's, which needs a
    // packet's follower to fix the packet size.
    for (const char* packets : {"5577", "7", "2"}) {
        SCOPED_TRACE(packets);
        const std::string out = dir / (std::string("out") + packets),
                          whole = dir / (std::string("whole") + packets);
        Tsparse({"ingest", dir / "tape.ts", "-o", out, "-q", "--split", "--buffer-packets", packets},
                out + "/report.json");
        Tsparse({"ingest", dir / "tape.ts", "-o", whole, "-q", "--buffer-packets", packets},
                whole + "/report.json");
        ASSERT_EQ(Folders(out), expected);
        std::vector<Bytes> files;
        for (const char* name : {"video.m2v", "audio.mp2", "gops.meta"}) {
            SCOPED_TRACE(name);
            // The clips, one after the other, are the whole ingest at the same buffer size.
            Bytes joined;
            for (const auto& f : expected) {
                const Bytes part = tsptest::ReadFileBytes(out + "/" + f + "/" + name);
                joined.insert(joined.end(), part.begin(), part.end());
                files.push_back(part);
            }
            EXPECT_TRUE(joined == tsptest::ReadFileBytes(whole + "/" + name));
        }
        for (const auto& f : expected)
            files.push_back(tsptest::ReadFileBytes(out + "/" + f + "/frames.idx"));
        // Down to 7 packets the module's outputs do not change; with 2 the first buffer holds no
        // sequence header and the first GOP's metadata unit is not written.
        if (reference.empty()) {
            reference = files;
        } else if (std::string(packets) == "7") {
            EXPECT_TRUE(files == reference);
        }
    }
}

TEST(TsparseRecordingsTest, SplitLimitsCutWithinARecordingAtGOPBoundaries) {
    ScratchDir dir("recordings_limits");
    tsptest::WriteFileBytes(dir / "tape.ts", MakeTape(Tape(25, Running(Tc(10, 0, 0, 0), 25, 6))));
    struct Case {
        const char* name;
        std::vector<std::string> options;
        std::vector<std::string> beganBy;
    };
    const Case cases[] = {
        // 12 pictures of 25 fps are 0.48 s: a new clip after every second GOP.
        {"every second", {"--split-every", "0.9"}, {"start of stream", "split time", "split time"}},
        // A GOP is a little over 72000 bytes: two do not fit in 0.15 MB.
        {"max size", {"--split-max-size", "0.15"}, {"start of stream", "split size", "split size"}},
    };
    // The limits cut clips, so they need --split.
    const auto usage =
        RunCommand(kCommand, {"ingest", dir / "tape.ts", "-o", dir / "none", "--split-every", "1"});
    EXPECT_EQ(usage.exitCode, 2);
    EXPECT_NE(usage.err.find("--split-every requires --split"), std::string::npos) << usage.err;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = dir / c.name;
        std::vector<std::string> args = {"ingest", dir / "tape.ts", "-o", out, "-q", "--split"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const Outcome run = Tsparse(args, out + "/report.json");
        std::vector<std::string> beganBy;
        for (const auto& clip : run.report["clips"])
            beganBy.push_back(clip["began_by"]);
        EXPECT_EQ(beganBy, c.beganBy);
        EXPECT_EQ(run.report["recordings"].size(), 1u);
        for (const auto& f : Folders(out))
            CheckClip(out + "/" + f, json{{"audio", true}, {"rate", 25.0}});
    }
}
