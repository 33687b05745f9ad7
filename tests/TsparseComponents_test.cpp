// tsparse reaching CVESParser (bare AVC streams) and CTSParserINX (--inx), through the real command
// and the built plug-in, held against the transport stream path on the same video.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "IndexRecords.h"
#include "Pes.h"
#include "PortableFile.h"
#include "Psi.h"
#include "TsMux.h"
#include "TsPeek.h"
#include "support/Command.h"

using nlohmann::json;
using tsptest::ReadFileBytes;
using tsptest::RunCommand;
using tsptest::ScratchDir;

namespace {

// Drives the ingest and probe commands on sample videos and compares the files, JSON reports, exit
// codes and messages they give. AvcSources pairs each bare AVC stream with a transport stream of
// the same video, so that one run can serve as the reference for another. For --inx there is no
// second run to compare with, so SpsCompletions scans the transport stream itself and supplies the
// expected records. Each test writes its inputs into its own ScratchDir, so no state passes from
// one test to the next. Outputs are also checked for being non-empty, since two empty results
// would compare equal.
const std::string kCommand = TSPARSE_COMMAND;
const std::string kSamples = TSP_SAMPLES_DIR;

using Bytes = std::vector<std::uint8_t>;

Bytes ReadBytes(const std::string& path) {
    const auto b = ReadFileBytes(path);
    return Bytes(b.begin(), b.end());
}

void WriteBytes(const std::string& path, const Bytes& bytes) {
    tsptest::WriteFileBytes(path, std::vector<unsigned char>(bytes.begin(), bytes.end()));
}

json ReadJson(const std::string& path) {
    const auto b = ReadFileBytes(path);
    return json::parse(std::string(b.begin(), b.end()));
}

// The host's own reading of a transport stream: every packet of the first stream of a type.
void ForEachPacketOf(const Bytes& ts, std::uint8_t streamType,
                     const std::function<void(const tsphost::PacketEvent&, std::size_t index)>& take) {
    // Without sync a failure is recorded and the callback never runs, so callers go on with an
    // empty result.
    const auto sync = tsphost::FindSync(ts.data(), ts.size());
    EXPECT_TRUE(sync);
    if (!sync)
        return;
    tsphost::TsPeek peek(sync->packetSize);
    // 0 means not known yet. It cannot clash with a stream, because PID 0 carries the program
    // association table. The PID is looked up at each packet until the tables give one and then
    // stays fixed, so packets ahead of the tables are not passed on.
    std::uint16_t pid = 0;
    peek.OnPacket([&](const tsphost::PacketEvent& e) {
        if (pid == 0)
            pid = peek.Tables().PidOfType(streamType);
        // The index counts packets of every PID from the sync point, not just those taken. With
        // 188-byte packets and sync at offset 0, a packet at input offset 1880 has index 10.
        if (pid != 0 && e.packet.pid == pid)
            take(e, static_cast<std::size_t>(e.inputOffset - static_cast<std::int64_t>(sync->offset)) /
                        sync->packetSize);
    });
    // Only whole packets are fed: 1000 bytes from the sync point at 188 bytes a packet give 5
    // packets, 940 bytes, and the last 60 are left out. The last argument makes the event offsets
    // count from the start of ts, which is why the callback subtracts the sync offset again.
    peek.Feed(ts.data() + sync->offset, (ts.size() - sync->offset) / sync->packetSize * sync->packetSize,
              static_cast<std::int64_t>(sync->offset));
}

// The video elementary stream a transport stream carries, every PES payload in order.
Bytes ElementaryStreamOf(const Bytes& ts, std::uint8_t streamType) {
    Bytes es;
    ForEachPacketOf(ts, streamType, [&es](const tsphost::PacketEvent& e, std::size_t) {
        es.insert(es.end(), e.data, e.data + e.size);
    });
    return es;
}

// An AVC program carrying es in PES packets of a fixed size, each with its own PTS, cut wherever
// the size falls, as a muxer that knows nothing of access units would.
Bytes CarryAvc(const Bytes& es) {
    constexpr std::uint16_t kVideoPid = 0x1011;
    // A 70000-byte stream becomes payloads of 30000, 30000 and 10000 bytes with PTS 90000, 93600
    // and 97200. PTS runs at 90 kHz, so the step is 40 ms whatever the number of pictures in a
    // payload.
    constexpr std::size_t kPesBytes = 30000;
    tsptest::TsMux mux;
    mux.Map(tsptest::PmtSection().PointerField().ProgramNumber(1).PcrPid(kVideoPid).Stream(0x1B, kVideoPid))
        .Tables()
        .TablesEvery(400);
    std::uint64_t pts = 90000;
    for (std::size_t at = 0; at < es.size(); at += kPesBytes, pts += 3600) {
        const Bytes payload(es.begin() + at, es.begin() + std::min(es.size(), at + kPesBytes));
        mux.Pes(kVideoPid, tsptest::PesPacket(0xE0).Pts(pts).Payload(payload).Bytes());
    }
    return mux.Bytes();
}

// A bare stream and the transport stream that carries the same video.
struct AvcSource {
    const char* name;
    Bytes bare, ts;
};

// The order matters, because other tests pick entries by position: entry 0 is a bare sample and
// entry 2 is avc1080i30.ts, which also carries the AC-3 audio that the --inx outputs need. The
// first two entries start from a bare stream and wrap it; the last two start from a transport
// stream and extract its video.
std::vector<AvcSource> AvcSources() {
    std::vector<AvcSource> sources;
    for (const char* file : {"1280x720p50-defaults.h264", "1440x1080i25-mbaff.h264"}) {
        Bytes bare = ReadBytes(kSamples + "/avc/" + file);
        // bare has to be copied here. The members are initialised from left to right, so moving it
        // into the first one would leave CarryAvc an empty stream.
        sources.push_back({file, bare, CarryAvc(bare)});
    }
    for (const char* file : {"avc1080i30.ts", "avc/1440x1080p25-gop12.ts"}) {
        Bytes ts = ReadBytes(kSamples + "/" + file);
        sources.push_back({file, ElementaryStreamOf(ts, tsphost::kTs::StreamTypeAvcVideo), ts});
    }
    return sources;
}

// Runs quietly, so stderr holds little besides errors. Standard input is empty unless a path is
// given, which only matters when input is "-".
tsptest::CommandResult Ingest(const std::string& input, const std::string& out,
                              std::vector<std::string> extra = {},
                              const std::string& stdinPath = "/dev/null") {
    std::vector<std::string> args = {"ingest", input, "-o", out, "-q"};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunCommand(kCommand, args, stdinPath);
}

// Records that do not decode give a failure and an empty list. Callers assert the size before they
// index into it.
std::vector<tsphost::SequenceIndexRecord> InxRecords(const std::string& path) {
    const auto records = tsphost::DecodeRecords<tsphost::SequenceIndexRecord>(ReadBytes(path));
    EXPECT_TRUE(records);
    return records ? *records : std::vector<tsphost::SequenceIndexRecord>{};
}

// Where each sequence parameter set completes, read by the host: the packet that holds the last byte
// of the start code after it, and the PTS of the PES packet that packet belongs to.
std::vector<tsphost::SequenceIndexRecord> SpsCompletions(const Bytes& ts) {
    // The scan state lives outside the callback, so a start code or NAL header split between two
    // packets is still found: 00 00 at the end of one packet and 01 at the start of the next count
    // as one start code.
    std::vector<tsphost::SequenceIndexRecord> found;
    std::uint64_t pts = 0;
    std::uint32_t zeros = 0;
    bool header = false; // the next byte is a NAL header
    int open = -1;       // nal_unit_type of the NAL unit being read
    ForEachPacketOf(ts, tsphost::kTs::StreamTypeAvcVideo,
                    [&](const tsphost::PacketEvent& e, std::size_t index) {
                        // Taken before the payload is scanned, so a start code that completes in
                        // the first packet of a PES packet gets the new PTS, not the previous one.
                        if (e.pes != nullptr && e.pes->pts)
                            pts = *e.pes->pts;
                        for (std::size_t i = 0; i < e.size; ++i) {
                            const std::uint8_t b = e.data[i];
                            if (header) {
                                // The low five bits hold the type: a header byte of 0x67 gives 7,
                                // a sequence parameter set.
                                open = b & 0x1F;
                                header = false;
                            } else if (b == 0x01 && zeros >= 2) {
                                // The unit being read ends only when the next start code arrives,
                                // so the packet recorded is the one with that 01 byte. A parameter
                                // set with no start code after it is not recorded. The first start
                                // code of the stream records nothing, because open is still -1.
                                if (open == 7)
                                    found.push_back({pts, static_cast<std::uint32_t>(index)});
                                header = true;
                            }
                            // Two or more zeros before 01 make a start code, so both the
                            // three-byte and the four-byte form match. Emulation prevention keeps
                            // that pattern out of the NAL unit's contents.
                            zeros = b == 0 ? zeros + 1 : 0;
                        }
                    });
    return found;
}

// Every file an ingest wrote but its report, by name.
std::vector<std::pair<std::string, Bytes>> Outputs(const std::string& dir,
                                                   const std::vector<std::string>& names) {
    // Reads just the names given and keeps their order; the caller relies on the first being the
    // main output.
    std::vector<std::pair<std::string, Bytes>> files;
    for (const auto& name : names)
        files.emplace_back(name, ReadBytes(dir + "/" + name));
    return files;
}

// Ingests both forms of each source and requires the video, the frame index and the matching parts
// of the two reports to be equal. Only the fields that describe the container or the component may
// differ.
TEST(TsparseComponentsTest, BareAvcStreamGivesTheTransportStreamsVideoIndexAndGOPRows) {
    for (const AvcSource& s : AvcSources()) {
        SCOPED_TRACE(s.name);
        ScratchDir dir("bare_avc");
        // No telling name: the content says what it is.
        WriteBytes(dir / "video.es", s.bare);
        WriteBytes(dir / "video.ts", s.ts);
        const auto bare = Ingest(dir / "video.es", dir / "bare");
        ASSERT_EQ(bare.exitCode, 0) << bare.err;
        const auto ts = Ingest(dir / "video.ts", dir / "ts");
        ASSERT_EQ(ts.exitCode, 0) << ts.err;

        const Bytes video = ReadBytes(dir / "bare/video.h264");
        const Bytes index = ReadBytes(dir / "bare/frames.idx");
        // Guards the comparisons below against two outputs that are equal because both are nearly
        // empty. 32 bytes is two frame index records of 16 bytes.
        ASSERT_GT(video.size(), s.bare.size() / 2);
        ASSERT_GT(index.size(), 32u);
        EXPECT_EQ(video, ReadBytes(dir / "ts/video.h264"));
        EXPECT_EQ(index, ReadBytes(dir / "ts/frames.idx"));
        EXPECT_FALSE(tsphost::KindOfPath(dir / "bare/gops.meta") == tsphost::PathKind::File);
        EXPECT_FALSE(tsphost::KindOfPath(dir / "bare/audio.idx") == tsphost::PathKind::File);

        const json b = ReadJson(dir / "bare/report.json");
        const json t = ReadJson(dir / "ts/report.json");
        EXPECT_EQ(b["component"], "CVESParser");
        EXPECT_EQ(b["elementary_stream"], "h264");
        // Looked up with contains because t is const, and operator[] on a const json must not be
        // given a missing key.
        EXPECT_FALSE(t.contains("component"));
        EXPECT_EQ(b["packet_size"], 0);
        EXPECT_EQ(b["video"], t["video"]);
        EXPECT_EQ(b["status"], t["status"]);
        EXPECT_EQ(b["gops"], t["gops"]);
        EXPECT_GT(b["gops"].size(), 0u);
        EXPECT_EQ(b["audio"]["format"], 0);
        ASSERT_EQ(b["outputs"].size(), 2u);
        // The whole input was consumed, including the last NAL unit, which no start code follows.
        EXPECT_EQ(b["bytes_parsed"], s.bare.size());
    }
}

TEST(TsparseComponentsTest, BothPathsGiveTheSameOutputsInPiecesOfOneSevenAndTheDefault) {
    // Held by value: a reference would dangle once the temporary vector is gone.
    const AvcSource s = AvcSources()[2];
    ScratchDir dir("pieces");
    WriteBytes(dir / "video.h264", s.bare);
    WriteBytes(dir / "video.ts", s.ts);
    struct Path {
        const char* name;
        std::string input;
        std::vector<std::string> options;
        // Compared byte for byte between runs, report.json included, so nothing in the report may
        // depend on the buffer size.
        std::vector<std::string> files;
    };
    const Path paths[] = {
        {"CVESParser", dir / "video.h264", {}, {"video.h264", "frames.idx", "report.json"}},
        {"CTSParserINX", dir / "video.ts", {"--inx"}, {"sequence.inx", "audio.ac3", "report.json"}},
    };
    for (const Path& p : paths) {
        SCOPED_TRACE(p.name);
        std::optional<std::vector<std::pair<std::string, Bytes>>> first;
        // Buffer sizes in packets; the empty string leaves the option out and so tests the
        // default.
        for (const char* pieces : {"1", "7", ""}) {
            SCOPED_TRACE(pieces);
            std::vector<std::string> options = p.options;
            if (*pieces != '\0')
                options.insert(options.end(), {"--buffer-packets", pieces});
            // Gives directories such as CVESParser1, CTSParserINX7 and, for the default, plain
            // CTSParserINX. The audio index and pipe checks below open them by these names.
            const std::string out = dir / (std::string(p.name) + pieces);
            const auto r = Ingest(p.input, out, options);
            ASSERT_EQ(r.exitCode, 0) << r.err;
            const auto files = Outputs(out, p.files);
            ASSERT_GT(files.front().second.size(), 0u);
            // The run with one-packet buffers becomes the reference for the other two; its own
            // comparison is trivially true.
            if (!first)
                first = files;
            for (std::size_t f = 0; f < files.size(); ++f)
                EXPECT_TRUE(files[f].second == (*first)[f].second) << files[f].first;
        }
    }
    // An audio index entry says where its packet lay in the buffer the host handed over, so only its
    // time stamp and size agree whatever the buffers.
    auto audioIndex = [&dir](const char* pieces) {
        std::vector<std::pair<std::uint64_t, std::uint32_t>> entries;
        const auto decoded = tsphost::DecodeRecords<tsphost::AudioIndexEntry>(
            ReadBytes(dir / (std::string("CTSParserINX") + pieces + "/audio.idx")));
        EXPECT_TRUE(decoded);
        for (const auto& e : decoded.value_or(std::vector<tsphost::AudioIndexEntry>{})) {
            // Buffers begin on a packet boundary, so the offset within one is a multiple of the
            // packet size even though its value changes with the buffer size.
            EXPECT_EQ(e.packetOffset % 188, 0);
            entries.emplace_back(e.pts, e.info);
        }
        return entries;
    };
    EXPECT_GT(audioIndex("1").size(), 0u);
    EXPECT_EQ(audioIndex("1"), audioIndex("7"));
    EXPECT_EQ(audioIndex("1"), audioIndex(""));
    // A pipe gives the bare stream's outputs too.
    const auto piped = Ingest("-", dir / "piped", {"--buffer-packets", "7"}, dir / "video.h264");
    ASSERT_EQ(piped.exitCode, 0) << piped.err;
    EXPECT_EQ(ReadBytes(dir / "piped/video.h264"), ReadBytes(dir / "CVESParser1/video.h264"));
    EXPECT_EQ(ReadBytes(dir / "piped/frames.idx"), ReadBytes(dir / "CVESParser1/frames.idx"));
}

// Compares sequence.inx with the host's own scan, then checks that the report and the dump command
// show the same records.
TEST(TsparseComponentsTest, InxGivesOneRecordPerSpsAtThePacketWhereItCompletes) {
    for (const AvcSource& s : AvcSources()) {
        SCOPED_TRACE(s.name);
        ScratchDir dir("inx");
        WriteBytes(dir / "video.ts", s.ts);
        const auto r = Ingest(dir / "video.ts", dir / "out", {"--inx"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const auto expected = SpsCompletions(s.ts);
        ASSERT_GT(expected.size(), 0u);
        const auto records = InxRecords(dir / "out/sequence.inx");
        // Stops here on a mismatch, since the loop below indexes both lists with one counter.
        ASSERT_EQ(records.size(), expected.size());
        for (std::size_t i = 0; i < records.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(records[i].packetNumber, expected[i].packetNumber);
            EXPECT_EQ(records[i].pts, expected[i].pts);
        }
        // With --inx the index replaces the video outputs.
        EXPECT_FALSE(tsphost::KindOfPath(dir / "out/video.h264") == tsphost::PathKind::File);
        EXPECT_FALSE(tsphost::KindOfPath(dir / "out/frames.idx") == tsphost::PathKind::File);

        // report.json lists them as dump decodes them.
        const json report = ReadJson(dir / "out/report.json");
        EXPECT_EQ(report["component"], "CTSParserINX");
        const auto dumped = RunCommand(kCommand, {"dump", "--json", dir / "out/sequence.inx"});
        ASSERT_EQ(dumped.exitCode, 0) << dumped.err;
        EXPECT_EQ(report["sequence_records"], json::parse(dumped.out)["records"]);
        ASSERT_EQ(report["sequence_records"].size(), expected.size());
        EXPECT_EQ(report["sequence_records"][0]["packet"], expected[0].packetNumber);
        EXPECT_EQ(report["sequence_records"][0]["pts"], expected[0].pts);
    }
}

// Damages a clean stream in two ways and checks that the records keep the right packet numbers
// while the report lists exactly one damage entry. Stray bytes leave the numbering alone; a
// missing packet moves every later one down by one.
TEST(TsparseComponentsTest, InxNumbersThePacketsItHandsOverAndListsWhatWasLost) {
    const Bytes clean = ReadBytes(kSamples + "/avc1080i30.ts");
    const auto sps = SpsCompletions(clean);
    ASSERT_GE(sps.size(), 2u);
    // Damage before the second SPS.
    const std::size_t before = sps[1].packetNumber - 10;
    // Each match overwrites the last, so this ends as the audio packet closest before the damage
    // point. 0 stands for none found, which the assertion after the loop rejects.
    std::size_t audioPacket = 0;
    ForEachPacketOf(clean, tsphost::kTs::StreamTypeAc3Audio, [&](const tsphost::PacketEvent&, std::size_t i) {
        if (i < before)
            audioPacket = i;
    });
    ASSERT_GT(audioPacket, 0u);
    const Bytes lostPacket = tsptest::DropPacket(clean, 188, audioPacket);
    // The gap shows at the next packet on its PID.
    std::optional<std::size_t> nextAudio;
    // After the drop, index audioPacket belongs to the packet that followed the lost one, hence >=
    // and not >. The first audio packet from there on is where the continuity counter jumps.
    ForEachPacketOf(lostPacket, tsphost::kTs::StreamTypeAc3Audio,
                    [&](const tsphost::PacketEvent&, std::size_t i) {
                        if (i >= audioPacket && !nextAudio)
                            nextAudio = i;
                    });
    ASSERT_TRUE(nextAudio);
    struct Case {
        const char* name;
        Bytes stream;
        // Bytes that are no packet are not numbered: the records are the clean stream's.
        std::vector<tsphost::SequenceIndexRecord> expected;
        std::string kind;
        // A count of 0 means the case has no count to compare.
        std::int64_t inputOffset, bytes, count;
    };
    // The garbage holds no 0x47 sync byte and sits on a packet boundary, so exactly its 100 bytes
    // are skipped. In the second case the expected records are scanned again from the shortened
    // stream, because a parameter set that completed at packet n after the loss now completes at n
    // - 1.
    const Case cases[] = {
        {"garbage between packets", tsptest::InsertBytes(clean, before * 188, Bytes(100, 0xA5)), sps,
         "lost sync", static_cast<std::int64_t>(before * 188), 100, 0},
        {"an audio packet lost", lostPacket, SpsCompletions(lostPacket), "continuity gap",
         static_cast<std::int64_t>(*nextAudio * 188), 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir("inx_damage");
        WriteBytes(dir / "video.ts", c.stream);
        for (const char* pieces : {"1", "7", "5577"}) {
            SCOPED_TRACE(pieces);
            const std::string out = dir / (std::string("out") + pieces);
            const auto r = Ingest(dir / "video.ts", out, {"--inx", "--buffer-packets", pieces});
            // Damage gives exit code 1, but the outputs are still written and are checked below.
            EXPECT_EQ(r.exitCode, 1) << r.err;
            const auto records = InxRecords(out + "/sequence.inx");
            ASSERT_EQ(records.size(), c.expected.size());
            for (std::size_t i = 0; i < records.size(); ++i) {
                EXPECT_EQ(records[i].packetNumber, c.expected[i].packetNumber);
                EXPECT_EQ(records[i].pts, c.expected[i].pts);
            }
            const json damage = ReadJson(out + "/report.json")["damage"];
            ASSERT_EQ(damage.size(), 1u);
            EXPECT_EQ(damage[0]["kind"], c.kind);
            EXPECT_EQ(damage[0]["input_offset"], c.inputOffset);
            EXPECT_EQ(damage[0]["bytes"], c.bytes);
            if (c.count > 0) {
                EXPECT_EQ(damage[0]["count"], c.count);
            }
        }
    }
}

// Each case pairs a command line with the exact message it must give. Exit code 2 marks a refusal,
// as distinct from the 1 of a run that met damage.
TEST(TsparseComponentsTest, WhatAComponentCannotTakeIsRefusedInOneLineBeforeAnyOutput) {
    ScratchDir dir("refused");
    const Bytes hdv = ReadBytes(kSamples + "/hdv1080i30.ts");
    WriteBytes(dir / "video.m2v", ElementaryStreamOf(hdv, tsphost::kTs::StreamTypeMpeg2Video));
    WriteBytes(dir / "video.h264", AvcSources()[0].bare);
    const std::string avcTs = kSamples + "/avc1080i30.ts";
    const std::string hdvTs = kSamples + "/hdv1080i30.ts";
    const std::string bareAvc = dir / "video.h264";
    // The common tail of the messages; each case puts its option name in front, as in "--split
    // needs a transport stream; ...".
    const std::string bare = " needs a transport stream; " + bareAvc + " is a bare h264 elementary stream\n";
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const Case cases[] = {
        {{"ingest", dir / "video.m2v"},
         dir / "video.m2v" +
             ": a bare MPEG-2 elementary stream; CVESParser takes AVC only: mux it into a transport stream "
             "first (hdvmux)\n"},
        {{"ingest", bareAvc, "--split"}, "--split" + bare},
        {{"ingest", bareAvc, "--until-boundary"}, "--until-boundary" + bare},
        {{"ingest", bareAvc, "--parsing-mode", "1"}, "--parsing-mode" + bare},
        {{"ingest", bareAvc, "--start-tc", "01:00:00:00"}, "--start-tc" + bare},
        {{"ingest", bareAvc, "--inx"}, "--inx" + bare},
        {{"ingest", hdvTs, "--inx"}, hdvTs + ": --inx takes AVC video only; this stream's video is MPEG-2\n"},
        {{"ingest", avcTs, "--inx", "--split"}, "--split does not apply with --inx\n"},
        {{"ingest", avcTs, "--inx", "--until-boundary"}, "--until-boundary does not apply with --inx\n"},
        {{"probe", bareAvc, "--recordings"}, "--recordings" + bare},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        // Only ingest takes an output directory. It is added here so that the cases can leave it
        // out.
        if (args[0] == "ingest")
            args.insert(args.end(), {"-o", dir / "out"});
        SCOPED_TRACE(c.err);
        const auto r = RunCommand(kCommand, args);
        EXPECT_EQ(r.exitCode, 2);
        // The whole of stderr is compared, so a second line would fail the test.
        EXPECT_EQ(r.err, "tsparse: " + c.err);
        // Not even the output directory may have been created.
        EXPECT_EQ(tsphost::KindOfPath(dir / "out"), tsphost::PathKind::Missing);
    }
}

TEST(TsparseComponentsTest, ProbeShowsABareStreamsFormat) {
    ScratchDir dir("probe");
    const AvcSource avc = AvcSources()[2];
    WriteBytes(dir / "avc.es", avc.bare);
    WriteBytes(dir / "avc.ts", avc.ts);
    const Bytes hdv = ReadBytes(kSamples + "/hdv1080i30.ts");
    WriteBytes(dir / "mpeg2.es", ElementaryStreamOf(hdv, tsphost::kTs::StreamTypeMpeg2Video));

    const auto bare = RunCommand(kCommand, {"probe", "--json", dir / "avc.es"});
    ASSERT_EQ(bare.exitCode, 0) << bare.err;
    const auto ts = RunCommand(kCommand, {"probe", "--json", dir / "avc.ts"});
    ASSERT_EQ(ts.exitCode, 0) << ts.err;
    const json b = json::parse(bare.out);
    EXPECT_EQ(b["elementary_stream"], "h264");
    EXPECT_EQ(b["component"], "CVESParser");
    // The format read from the bare stream must match the one read through the transport stream in
    // every field.
    EXPECT_EQ(b["video"], json::parse(ts.out)["video"]);
    EXPECT_EQ(b["video"]["width"], 1440);

    // CVESParser reads AVC only: the host reads the MPEG-2 sequence header itself.
    const auto m = RunCommand(kCommand, {"probe", "--json", dir / "mpeg2.es"});
    ASSERT_EQ(m.exitCode, 0) << m.err;
    const json mj = json::parse(m.out);
    // The expected format comes from the JSON file stored beside the sample, not from another run
    // of the command.
    const json facts = ReadJson(kSamples + "/hdv1080i30.json")["video"];
    EXPECT_EQ(mj["elementary_stream"], "mpeg2video");
    // The key is there with a null value, because no component reads this stream.
    EXPECT_EQ(mj["component"], nullptr);
    EXPECT_EQ(mj["video"]["codec"], facts["codec"]);
    EXPECT_EQ(mj["video"]["width"], facts["width"]);
    EXPECT_EQ(mj["video"]["height"], facts["height"]);
    // 30000/1001 is about 29.97 and has no exact binary form, so the rate is compared within a
    // tolerance.
    EXPECT_NEAR(mj["video"]["frame_rate"].get<double>(), 30000.0 / 1001, 1e-9);
    // The first GOP header's time code, which the frame packs of the transport stream repeat.
    const auto hdvProbe = RunCommand(kCommand, {"probe", "--json", kSamples + "/hdv1080i30.ts"});
    ASSERT_EQ(hdvProbe.exitCode, 0) << hdvProbe.err;
    EXPECT_EQ(mj["first_timecode"], json::parse(hdvProbe.out)["first_timecode"]);
    EXPECT_EQ(mj["timecode_source"], "GOP header");

    const auto text = RunCommand(kCommand, {"probe", dir / "avc.es"});
    EXPECT_NE(text.out.find("Stream:          h264 elementary stream, no transport packets\n"),
              std::string::npos)
        << text.out;
}

} // namespace
