#include "GopLedger.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Faults.h"
#include "GopStarts.h"
#include "PluginModule.h"
#include "PortableFile.h"
#include "TSParser/IParserInitParams.h"
#include "support/Command.h"
#include "support/HdvStreams.h"
#include "support/Mp1Audio.h"

using tsparse::GopRow;
using tsptest::ScratchDir;

namespace {

constexpr int kGOPs = 5;
constexpr int kPictures = tsptest::kHdvProgram::PicturesPerGOP;

struct Ingested {
    tsphost::IngestResult result;
    std::vector<GopRow> rows;
    std::vector<tsphost::FileFifo::Unit> video, audio;
    std::vector<unsigned char> videoFile;
    // What the readers beside the module were handed, and where they found the GOPs to begin.
    std::vector<std::pair<std::int64_t, std::size_t>> handed;
    std::vector<tsparse::GopStart> starts;
};

struct Looking {
    std::int32_t bufferPackets = 64;
    // The readers and the ledger's picture count on threads of their own.
    bool aside = false;
};

// The stream through the loaded plug-in into dir, a ledger watching the outputs and the GOP starts
// read beside the module.
Ingested Ingest(const ScratchDir& dir, const std::vector<std::uint8_t>& stream,
                const std::optional<tsphost::Timecode>& start = std::nullopt, const Looking& look = {}) {
    Ingested out;
    tsptest::WriteFileBytes(dir / "in.ts", stream);
    tsparse::PluginModule module;
    std::string error;
    EXPECT_TRUE(module.Load(TSP_PLUGIN_PATH, &error)) << error;
    const int fd = tsphost::OpenFile(dir / "in.ts", O_RDONLY);
    tsphost::BufferReader reader(fd, static_cast<std::size_t>(look.bufferPackets) * 188,
                                 tsphost::FileSize(fd));
    tsparse::GopLedger ledger;
    if (look.aside)
        ledger.CountPicturesAside();
    tsparse::GopStarts starts;
    starts.SetPid(tsptest::kHdvPid::Video);
    tsphost::PacketScan packets;
    tsphost::IngestOptions options;
    options.outDir = dir.Path();
    options.startTimecode = start;
    options.bufferPackets = look.bufferPackets;
    options.beforeParseAside = look.aside;
    options.beforeParse = [&](const std::uint8_t* data, std::size_t size, std::int64_t at) {
        out.handed.emplace_back(at, size);
        packets.Feed(data, size, 188, at, [&starts](const tsphost::PacketEvent& e) { starts.Take(e); });
    };
    options.watch = [&ledger](tsphost::OutputFile& o) { ledger.Watch(o); };
    tsphost::IngestSession session(module.Creator());
    EXPECT_TRUE(session.Ingest(reader, options, &out.result, &error)) << error;
    tsphost::CloseFile(fd);
    for (const auto& o : out.result.outputs) {
        if (o.fifo == TSParser::kFifoVideo) {
            out.video = o.unit->Units();
            out.videoFile = tsptest::ReadFileBytes(dir / o.name);
        } else if (o.fifo == TSParser::kFifoAudio) {
            out.audio = o.unit->Units();
        }
    }
    out.rows = ledger.Rows();
    out.starts = starts.Starts();
    return out;
}

// The GOP header time code of GOP g of the program, which counts from 01:00:00:00 at 30 frames.
std::string GOPTimecode(int g) {
    const int frame = g * kPictures;
    char text[32];
    std::snprintf(text, sizeof text, "01:00:%02d:%02d", frame / 30, frame % 30);
    return text;
}

// The audio frames whose PTS lies in GOP g's presentation time, in bytes.
std::int32_t AudioBytesOfGOP(const tsptest::HdvProgramOptions& o, int g) {
    using namespace tsptest::kHdvProgram;
    const std::uint64_t start = o.firstPTS + static_cast<std::uint64_t>(g * kPictures) * FrameTicks;
    const std::uint64_t end = start + kPictures * FrameTicks;
    std::int32_t frames = 0;
    for (std::uint64_t pts = o.firstPTS; pts < end; pts += AudioFrameTicks)
        frames += pts >= start ? 1 : 0;
    return frames * tsptest::Mp1L2Frame::FrameLength(384, false);
}

} // namespace

TEST(GopLedgerTest, RowsHoldEachGOPsTimecodePicturesOffsetsAndAudio) {
    ScratchDir dir("gop_ledger");
    tsptest::HdvProgramOptions o;
    o.gops = kGOPs;
    const Ingested in = Ingest(dir, tsptest::HdvProgram(o).Bytes());
    ASSERT_EQ(in.rows.size(), static_cast<std::size_t>(kGOPs));
    ASSERT_EQ(in.video.size(), in.rows.size());
    ASSERT_EQ(in.audio.size(), in.rows.size());
    std::int64_t offset = 0;
    for (int g = 0; g < kGOPs; ++g) {
        SCOPED_TRACE(g);
        const GopRow& row = in.rows[static_cast<std::size_t>(g)];
        EXPECT_EQ(row.unit, g);
        EXPECT_EQ(row.clip, 0);
        EXPECT_EQ(row.videoOffset, offset);
        EXPECT_EQ(row.videoBytes, in.video[static_cast<std::size_t>(g)].size);
        ASSERT_TRUE(row.timecode);
        EXPECT_EQ(row.timecode->Text(), GOPTimecode(g));
        // The file holds that GOP where the row says it begins.
        ASSERT_LE(static_cast<std::size_t>(offset + row.videoBytes), in.videoFile.size());
        const auto header = tsparse::FindGOPHeaderTime(&in.videoFile[static_cast<std::size_t>(offset)],
                                                       static_cast<std::size_t>(row.videoBytes));
        ASSERT_TRUE(header);
        EXPECT_EQ(header->Text(), GOPTimecode(g));
        // The first GOP's two leading B pictures refer to a GOP before the stream and are left out.
        ASSERT_TRUE(row.pictures);
        EXPECT_EQ(*row.pictures, g == 0 ? kPictures - 2 : kPictures);
        // Two entries a picture; the last unit also closes the index.
        EXPECT_EQ(row.indexEntries, 2 * *row.pictures + (g == kGOPs - 1 ? 1 : 0));
        EXPECT_TRUE(row.audioPerGOP);
        EXPECT_EQ(row.audioBytes, in.audio[static_cast<std::size_t>(g)].size);
        offset += row.videoBytes;
    }
    // Within the stream, a GOP's audio is the frames its own presentation time holds.
    for (int g = 1; g + 1 < kGOPs; ++g)
        EXPECT_EQ(in.rows[static_cast<std::size_t>(g)].audioBytes, AudioBytesOfGOP(o, g)) << g;
}

TEST(GopLedgerTest, AfterDroppedGOPsTheRowsCountFromTheFirstCapturedGOP) {
    ScratchDir dir("gop_ledger_start");
    tsptest::HdvProgramOptions o;
    o.gops = kGOPs;
    o.vaux = false; // the GOP headers give the timecode the start is compared with
    const std::vector<std::uint8_t> stream = tsptest::HdvProgram(o).Bytes();
    const Ingested whole = Ingest(dir, stream);
    ScratchDir later("gop_ledger_start_later");
    const Ingested in = Ingest(later, stream, tsphost::ParseTimecode(GOPTimecode(2)));
    ASSERT_EQ(whole.rows.size(), static_cast<std::size_t>(kGOPs));
    // The module starts capture after the first GOP and no later than the GOP the timecode is in:
    // here with the one before it.
    ASSERT_EQ(in.rows.size(), whole.rows.size() - 1);
    ASSERT_EQ(in.video.size(), in.rows.size());
    EXPECT_EQ(in.video[0].discardsBefore, 1);
    std::int64_t offset = 0;
    for (std::size_t i = 0; i < in.rows.size(); ++i) {
        SCOPED_TRACE(i);
        const GopRow& row = in.rows[i];
        const GopRow& same = whole.rows[i + 1];
        EXPECT_EQ(row.unit, static_cast<std::int32_t>(i));
        EXPECT_EQ(row.videoOffset, offset);
        EXPECT_EQ(row.videoBytes, in.video[i].size);
        ASSERT_TRUE(row.timecode);
        EXPECT_EQ(row.timecode->Text(), same.timecode->Text());
        // The first captured GOP loses its leading B pictures as the stream's first does.
        EXPECT_EQ(row.pictures, i == 0 ? kPictures - 2 : kPictures);
        // Each row's audio is its own GOP's: as in the whole ingest, the first captured one's aside,
        // which begins with the stream's first audio.
        ASSERT_LT(i, in.audio.size());
        EXPECT_EQ(row.audioBytes, in.audio[i].size);
        if (i > 0) {
            EXPECT_EQ(row.videoBytes, same.videoBytes);
            EXPECT_EQ(row.audioBytes, same.audioBytes);
        }
        offset += row.videoBytes;
    }
}

TEST(GopLedgerTest, RowsRenderAsTheReportAndTheCsvShowThem) {
    GopRow mpeg2;
    mpeg2.unit = 3;
    mpeg2.videoOffset = 1000;
    mpeg2.videoBytes = 250;
    mpeg2.pictures = 15;
    mpeg2.hasGOPHeaders = true;
    mpeg2.timecode = tsparse::GOPHeaderTime{10, 20, 30, 15, true, true};
    mpeg2.audioPerGOP = true;
    GopRow avc;
    avc.videoBytes = 9;

    EXPECT_EQ(nlohmann::json(mpeg2).dump(),
              "{\"audio_bytes\":null,\"bytes\":250,\"closed_gop\":true,\"damaged\":false,"
              "\"offset\":1000,\"pictures\":15,\"tape_timecode\":null,\"timecode\":\"10:20:30;15\","
              "\"unit\":3}");
    EXPECT_EQ(nlohmann::json(avc).dump(),
              "{\"bytes\":9,\"damaged\":false,\"offset\":0,\"pictures\":null,\"unit\":0}");
    mpeg2.audioBytes = 1152;
    // The frame packs' timecode, where it is not the GOP header's.
    mpeg2.tapeTimecode = tsphost::Timecode{10, 0, 0, 2, true};
    EXPECT_EQ(tsparse::GopTableCsv({mpeg2, avc}), "unit,offset,bytes,pictures,timecode,audio_bytes,tape_"
                                                  "timecode\n3,1000,250,15,10:20:30;15,1152,10:00:00;02\n"
                                                  "0,0,9,,,,\n");
}

// Looking aside changes nothing: the readers get the same packets, the ledger counts the same pictures
// and the damage list keeps its order, the continuity gaps of a buffer before the packets the module
// refused in it, wherever they lie.
TEST(GopLedgerTest, LookingAsideFindsWhatLookingInLineFinds) {
    tsptest::HdvProgramOptions o;
    o.gops = 8;
    std::vector<std::uint8_t> stream = tsptest::HdvProgram(o).Bytes();
    // Video packets that carry payload alone, some way apart.
    std::vector<std::size_t> video, pesStarts;
    for (std::size_t i = 0; (i + 1) * 188 <= stream.size(); ++i) {
        const auto p = tsphost::ReadPacket(&stream[i * 188]);
        if (!p || p->pid != tsptest::kHdvPid::Video)
            continue;
        if (p->payload_unit_start_indicator)
            pesStarts.push_back(i);
        else if (!p->hasAdaptationField && (video.empty() || i > video.back() + 300))
            video.push_back(i);
    }
    ASSERT_GE(video.size(), 8u);
    ASSERT_GE(pesStarts.size(), 40u);
    using hdvmux::FaultKind;
    std::vector<hdvmux::Fault> faults = {
        // In one buffer: a packet the module refuses, then a lost one.
        {FaultKind::FlipByte, video[1], 3, 0x20},
        {FaultKind::FlipByte, video[1], 4, 0xC8},
        {FaultKind::DropPacket, video[1] + 20},
        {FaultKind::CorruptPesHeader, pesStarts[30]},
        {FaultKind::DropPacket, video[4], 0, 0, 0, 3},
        {FaultKind::InsertBytes, video[6], 0, 0, 7},
        {FaultKind::DropPacket, video[7]},
    };
    std::string error;
    ASSERT_TRUE(hdvmux::ApplyFaults(&stream, 188, faults, &error)) << error;

    // Buffers large enough to be looked at aside, several of them in the stream.
    Looking look;
    look.bufferPackets = 400;
    ScratchDir inLineDir("gop_ledger_in_line");
    const Ingested inLine = Ingest(inLineDir, stream, std::nullopt, look);
    look.aside = true;
    ScratchDir asideDir("gop_ledger_aside");
    const Ingested aside = Ingest(asideDir, stream, std::nullopt, look);

    const auto& d = inLine.result.damage;
    std::vector<tsphost::DamageEvent::Kind> kinds;
    for (const auto& e : d)
        kinds.push_back(e.kind);
    using Kind = tsphost::DamageEvent::Kind;
    for (const Kind k : {Kind::LostSync, Kind::BadPacket, Kind::ContinuityGap, Kind::MendedPesHeader})
        EXPECT_NE(std::find(kinds.begin(), kinds.end(), k), kinds.end()) << tsphost::DamageKindName(k);
    ASSERT_EQ(aside.result.damage.size(), d.size());
    for (std::size_t i = 0; i < d.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& a = aside.result.damage[i];
        EXPECT_EQ(a.kind, d[i].kind);
        EXPECT_EQ(a.inputOffset, d[i].inputOffset);
        EXPECT_EQ(a.bytes, d[i].bytes);
        EXPECT_EQ(a.packets, d[i].packets);
        EXPECT_EQ(a.pid, d[i].pid);
    }
    // The refused packet comes first in the input, its buffer's gap first in the list.
    const auto bad = std::find(kinds.begin(), kinds.end(), Kind::BadPacket);
    ASSERT_NE(bad, kinds.begin());
    EXPECT_EQ(*(bad - 1), Kind::ContinuityGap);
    EXPECT_GT(d[static_cast<std::size_t>(bad - 1 - kinds.begin())].inputOffset,
              d[static_cast<std::size_t>(bad - kinds.begin())].inputOffset);

    EXPECT_EQ(aside.handed, inLine.handed);
    EXPECT_GT(inLine.handed.size(), 5u);
    ASSERT_EQ(aside.starts.size(), inLine.starts.size());
    for (std::size_t i = 0; i < inLine.starts.size(); ++i) {
        EXPECT_EQ(aside.starts[i].inputOffset, inLine.starts[i].inputOffset) << i;
        EXPECT_EQ(aside.starts[i].timecode, inLine.starts[i].timecode) << i;
        EXPECT_EQ(aside.starts[i].dts, inLine.starts[i].dts) << i;
    }
    ASSERT_EQ(aside.rows.size(), inLine.rows.size());
    ASSERT_GE(inLine.rows.size(), 6u);
    for (std::size_t i = 0; i < inLine.rows.size(); ++i) {
        SCOPED_TRACE(i);
        const GopRow& a = aside.rows[i];
        const GopRow& b = inLine.rows[i];
        EXPECT_EQ(nlohmann::json(a).dump(), nlohmann::json(b).dump());
        EXPECT_EQ(a.coded.count, b.coded.count);
        EXPECT_EQ(a.coded.first, b.coded.first);
        EXPECT_EQ(a.coded.span, b.coded.span);
        EXPECT_GT(b.coded.count, 0);
    }
    EXPECT_EQ(aside.videoFile, inLine.videoFile);
}
