/*
 * Runs the commands probe, ingest and dump. main turns the command line into an argument struct
 * for one of the Run functions, whose result is the exit code. Probe and ingest read a first
 * window to tell what the input is, load the plug-in, and let the module parse while packet
 * readers go over each buffer just before it. What those readers, the splitter and the ledger
 * gather is turned into reports after parsing. Errors travel up as strings and are printed by
 * Fail.
 */
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "Batch.h"
#include "ChildProcess.h"
#include "ClipSplitter.h"
#include "ClipStatus.h"
#include "ComponentChoice.h"
#include "ContainerOutputs.h"
#include "ContainerWriter.h"
#include "ElementaryProbe.h"
#include "GopLedger.h"
#include "GopStarts.h"
#include "IngestSession.h"
#include "InxIngest.h"
#include "PluginModule.h"
#include "PortableFile.h"
#include "Recordings.h"
#include "Records.h"
#include "Report.h"
#include "StreamTables.h"
#include "Summary.h"
#include "TSParser/IParserInitParams.h"
#include "VesIngest.h"

namespace {

using nlohmann::json;

// 0 means nothing was lost, 1 that the input was read but something in it failed, was lost or was
// not found, and 2 that the command could not be carried out. An interrupted ingest returns 128
// plus the signal's number instead.
constexpr int kExitOk = 0;
constexpr int kExitParseErrors = 1;
// FirstError finds this note by comparing its text, so ReportIngest has to add this very constant.
constexpr const char* kOneSequenceHeader = "no sequence header after the first: GOP units need one per GOP";
constexpr int kExitUsage = 2;
// How far a probe reads for the first timecode: several GOPs of any HDV or AVC format.
constexpr std::int64_t kProbeBytes = 32 * 1024 * 1024;

// Returns the exit code so that a caller can print and leave in one return statement.
int Fail(const std::string& message) {
    std::fprintf(stderr, "tsparse: %s\n", message.c_str());
    return kExitUsage;
}

// Line feeds become spaces first, then the leading spaces go: "\nbad packet\nat 5" gives "bad
// packet at 5". A text of nothing but spaces and line feeds becomes empty, which FirstError takes
// as no message.
std::string OneLine(std::string text) {
    std::replace(text.begin(), text.end(), '\n', ' ');
    const auto first = text.find_first_not_of(' ');
    return first == std::string::npos ? std::string() : text.substr(first);
}

// Owns the descriptor it opened. 0 is standard input and stays open, -1 means nothing was opened.
// Pass it by reference: a copy would close the same descriptor a second time. RecordSource takes a
// negative size to mean a pipe that has to be read to its end.
struct Input {
    int fd = -1;
    std::int64_t size = -1;
    std::string name;
    ~Input() {
        if (fd > 0)
            tsphost::CloseFile(fd);
    }
};

bool OpenInput(const std::string& path, Input* in, std::string* error) {
    in->name = path == "-" ? "standard input" : path;
    if (path == "-") {
        in->fd = 0;
        // Text mode on Windows would change line ends and stop at a Ctrl+Z byte, which a binary
        // stream may hold anywhere.
        tsphost::SetBinaryMode(0);
    } else {
        // Windows opens no folder as a file: the check comes first.
        if (tsphost::KindOfPath(path) == tsphost::PathKind::Directory) {
            *error = "cannot read " + in->name + ": " + std::strerror(EISDIR);
            return false;
        }
        in->fd = tsphost::OpenFile(path, O_RDONLY);
        if (in->fd < 0) {
            *error = "cannot open " + path + ": " + std::strerror(errno);
            return false;
        }
    }
    in->size = tsphost::FileSize(in->fd);
    return true;
}

// Reads the probe's window and checks that it holds a transport stream, or else a bare elementary
// stream (kind).
bool ReadFirstBuffer(const Input& in, tsphost::BufferReader& reader, tsphost::ElementaryKind* kind,
                     std::string* error) {
    // Fills the window that Data() and WindowSize() give out. The lookups of the program map, the
    // PIDs and the packet size read it later, so this has to come before them.
    if (!reader.ReadAhead(tsphost::kProbeWindowBytes)) {
        *error = "cannot read " + in.name + ": " + reader.ErrorText();
        return false;
    }
    *kind = tsphost::ElementaryKind::None;
    // Packets are tried first; a bare elementary stream is considered only where no sync is found.
    if (!tsphost::FindSync(reader.Data(), reader.WindowSize())) {
        *kind = tsphost::RecogniseElementaryStream(reader.Data(), reader.WindowSize());
        if (*kind != tsphost::ElementaryKind::None)
            return true;
        *error = in.name + ": not a transport stream (no sync bytes 188 or 192 bytes apart)";
        return false;
    }
    return true;
}

// 192 is the larger of the two packet sizes, so the buffer holds the packets asked for in either:
// 5577 packets take 1,070,784 bytes, of which 188-byte packets would fill 1,048,476.
std::size_t BufferBytes(std::int32_t packets) {
    return static_cast<std::size_t>(packets) * 192;
}

bool LoadPlugin(tsparse::PluginModule& module, const std::string& given, const char* argv0,
                std::string* error) {
    // given may be empty, so the message below names the path FindPlugin settled on and the user
    // sees which file was tried.
    const std::string path = tsparse::FindPlugin(given, argv0);
    std::string why;
    if (!module.Load(path, &why)) {
        *error = "cannot load the plug-in " + path + ": " + why;
        return false;
    }
    return true;
}

// The order of the tests decides. H.264 video wins over anything in the program map, then stream
// type 0xA1, then 0xA2, and a stream with none of them is put down to its GOP headers. A format
// that is not known skips the first test and is judged by the program map alone.
std::string TimecodeSource(const tsparse::ProgramTables& tables, std::int32_t videoFormat) {
    const auto* f = tsphost::FindVideoFormat(videoFormat);
    if (f != nullptr && std::strcmp(f->codec, "h264") == 0)
        return "SEI";
    auto has = [&](std::uint8_t type) {
        return std::any_of(tables.streams.begin(), tables.streams.end(),
                           [type](const tsparse::ElementaryStream& s) { return s.streamType == type; });
    };
    if (has(0xA1))
        return "VAUX";
    if (has(0xA2))
        return "pack";
    return "GOP header";
}

// The VAUX PID of the probe window's program map, for the frame pack reader beside the module.
void SetVauxPid(const tsphost::BufferReader& reader, tsparse::VauxScanner* scanner) {
    // With no VAUX stream in the map the PID stays 0, and HasPid then keeps the scanner out of the
    // pass. Of several such streams the last one listed is used.
    for (const auto& s : tsparse::ReadProgramTables(reader.Data(), reader.WindowSize()).streams)
        if (s.streamType == tsphost::kTs::StreamTypeVaux)
            scanner->SetPid(s.pid);
}

// The video PID, for the GOP starts and the video time stamps read beside the module.
void SetVideoPid(const tsphost::BufferReader& reader, tsparse::GopStarts* starts) {
    const tsphost::ProgramTables t = tsparse::ReadProgramTables(reader.Data(), reader.WindowSize());
    // 0 counts as no such stream, so the AVC PID is looked up only where the map lists no MPEG-2
    // video.
    const std::uint16_t mpeg2 = t.PidOfType(tsphost::kTs::StreamTypeMpeg2Video);
    starts->SetPid(mpeg2 != 0 ? mpeg2 : t.PidOfType(tsphost::kTs::StreamTypeAvcVideo));
}

// The frame packs and the GOP starts, read beside the module in one pass of the host's reader over
// each buffer before the module parses it; the packs are found by their GOPs' starts.
std::function<void(const std::uint8_t*, std::size_t, std::int64_t)>
ReadBesideTheModule(const tsphost::BufferReader& reader, tsphost::PacketScan* packets,
                    tsparse::VauxScanner* scanner, tsparse::GopStarts* starts) {
    // The function returned keeps the pointers to packets, scanner and starts, so these must
    // outlive the ingest. The reader is used only here: the PIDs and the packet size come from the
    // first window and then hold for the whole input.
    SetVauxPid(reader, scanner);
    SetVideoPid(reader, starts);
    scanner->SetGopStarts(starts);
    const auto sync = tsphost::FindSync(reader.Data(), reader.WindowSize());
    const std::uint32_t packetSize = sync ? sync->packetSize : 0;
    return
        [packets, scanner, starts, packetSize](const std::uint8_t* data, std::size_t size, std::int64_t at) {
            // Each packet is taken apart once and handed to both readers, so they see the same
            // packets in the same order.
            packets->Feed(data, size, packetSize, at, [scanner, starts](const tsphost::PacketEvent& e) {
                if (scanner->HasPid())
                    scanner->TakePack(e);
                starts->Take(e);
            });
        };
}

// Pictures a second of the stream's video: 30 for 29.97 (the timecode's count), and exact.
void PictureRate(std::int32_t videoFormat, int* rate, double* exact) {
    // For a 29.97 format rate is 30 and exact is 30 * 1000 / 1001, about 29.97. A format that is
    // not known gives 0 for both.
    const auto* f = tsphost::FindVideoFormat(videoFormat);
    *rate = f != nullptr ? f->rate : 0;
    *exact = f == nullptr ? 0 : f->ntscRate ? f->rate * 1000.0 / 1001.0 : f->rate;
}

// The splitter between the module and the outputs; the video output comes first, once the stream
// has shown its format.
std::function<TSParser::IParserBaseFifo*(const tsphost::OutputFile&)>
Interposer(tsparse::ClipSplitter* splitter, const tsphost::IngestResult* result) {
    // Both pointers are used during the ingest, so splitter and result must outlive the options
    // that hold this function. The format is read from result when the video output turns up,
    // since it is not known yet when the function is made. The rate is set before that output is
    // interposed.
    return [splitter, result](const tsphost::OutputFile& out) {
        if (out.fifo == TSParser::kFifoVideo) {
            int rate = 0;
            double exact = 0;
            PictureRate(result->stream.videoFormat, &rate, &exact);
            splitter->SetPictureRate(rate, exact);
        }
        return splitter->Interpose(out);
    };
}

struct RecordingArgs {
    bool show = false;
    double breakGap = 1;
};

// What a probe shows, as the text and the JSON give it.
struct ProbeView {
    std::string input;
    tsphost::StreamInfo info;
    tsparse::ProgramTables tables;
    std::string firstTimecode; // empty: none found
    std::string timecodeSource;
    int shuttlingMode = 0;
    bool showRecordings = false;
    std::vector<tsparse::Recording> recordings;
};

json ProbeJson(const ProbeView& v) {
    json j = tsparse::FormatJson(v.info.videoFormat, v.info.audioFormat);
    j["input"] = v.input;
    j["packet_size"] = v.info.packetSize;
    j["sync_offset"] = v.info.syncOffset;
    j["program_map_found"] = v.info.programMapFound;
    json streams = json::array();
    for (const auto& s : v.tables.streams)
        streams.push_back(
            {{"pid", s.pid}, {"stream_type", s.streamType}, {"name", tsparse::StreamTypeName(s.streamType)}});
    j["program"] = {{"number", v.tables.programNumber}, {"pmt_pid", v.tables.pmtPid}, {"streams", streams}};
    // null rather than an empty string tells a reader that no timecode was found.
    j["first_timecode"] = v.firstTimecode.empty() ? json(nullptr) : json(v.firstTimecode);
    j["timecode_source"] = v.timecodeSource;
    j["shuttling_mode"] = v.shuttlingMode;
    // The same condition under which RunProbe makes the pass over the whole stream, so an empty
    // list here means that none were seen, not that none were looked for.
    if (v.showRecordings && v.info.programMapFound)
        j["recordings"] = tsparse::RecordingsJson(v.recordings);
    return j;
}

// How the module tells trick play for the format, not whether the stream is in it.
const char* ShuttlingModeText(int mode) {
    return mode == 0 ? "trick play from PES trick mode flags and GOP sizes"
                     : "trick play from frame packs, the program map and GOP sizes";
}

void PrintProbe(const ProbeView& v) {
    const tsphost::StreamInfo& info = v.info;
    std::printf("Input:           %s\n", v.input.c_str());
    std::printf("Packet size:     %u (first sync at byte %zu)\n", info.packetSize, info.syncOffset);
    std::printf("Program:         %u (program map PID 0x%04X)%s\n", v.tables.programNumber, v.tables.pmtPid,
                info.programMapFound ? "" : ", program map not complete in the probe window");
    for (const auto& s : v.tables.streams)
        std::printf("  PID 0x%04X     stream type 0x%02X  %s\n", s.pid, s.streamType,
                    tsparse::StreamTypeName(s.streamType).c_str());
    // interlaced has three states: negative for not known, 0 for progressive, anything else for
    // interlaced. The sign is tested first because a negative value would also count as true. In
    // the frame rate the first branch makes the whole conditional a double, as %.2f needs, even
    // where the plain rate is chosen.
    if (const auto* f = tsphost::FindVideoFormat(info.videoFormat))
        std::printf("Video:           %s %dx%d %.2f fps %s (format %d)\n", f->codec, f->width, f->height,
                    f->ntscRate ? f->rate * 1000.0 / 1001.0 : f->rate,
                    f->interlaced < 0 ? "(scan not known)"
                    : f->interlaced   ? "interlaced"
                                      : "progressive",
                    info.videoFormat);
    else
        std::printf("Video:           unknown (format %d)\n", info.videoFormat);
    const char* audio = tsphost::AudioCodecName(info.audioFormat);
    std::printf("Audio:           %s (format %d)\n", audio != nullptr ? audio : "none", info.audioFormat);
    if (v.firstTimecode.empty())
        std::printf("First timecode:  none found\n");
    else
        std::printf("First timecode:  %s (%s)\n", v.firstTimecode.c_str(), v.timecodeSource.c_str());
    std::printf("Shuttling mode:  %d (%s)\n", v.shuttlingMode, ShuttlingModeText(v.shuttlingMode));
    if (v.showRecordings) {
        std::printf("Recordings:      %zu\n", v.recordings.size());
        std::printf("%s", tsparse::RecordingsTableText(v.recordings).c_str());
    }
}

// The whole stream through the module, its outputs seen but not written.
bool ProbeRecordings(tsphost::IngestSession& session, tsphost::BufferReader& reader, double breakGap,
                     std::int32_t bufferPackets, std::vector<tsparse::Recording>* table,
                     tsphost::StatusValues* status, std::string* error) {
    // The three readers and the splitter are locals that the options point to, which works because
    // Ingest is done with them before this function returns.
    tsphost::PacketScan packets;
    tsparse::VauxScanner scanner;
    tsparse::GopStarts starts;
    tsparse::SplitOptions split;
    split.breakGapSeconds = breakGap;
    // The splitter gets no output folder here: it follows the GOPs for its table of recordings
    // alone.
    tsparse::ClipSplitter observer(split, &scanner);
    tsphost::IngestOptions options;
    options.bufferPackets = bufferPackets;
    tsphost::IngestResult result;
    options.interpose = Interposer(&observer, &result);
    options.beforeParse = ReadBesideTheModule(reader, &packets, &scanner, &starts);
    if (!session.Ingest(reader, options, &result, error))
        return false;
    // The table is read only after Finish has been told where the input ended.
    observer.Finish(reader.BytesRead());
    *table = observer.Table().Recordings();
    *status = result.status;
    return true;
}

int RunProbe(const std::string& path, bool asJson, std::int32_t bufferPackets,
             const RecordingArgs& recordings, const std::string& plugin, const char* argv0) {
    Input in;
    std::string error;
    if (!OpenInput(path, &in, &error))
        return Fail(error);
    tsphost::BufferReader reader(in.fd, BufferBytes(bufferPackets), in.size);
    tsphost::ElementaryKind kind;
    if (!ReadFirstBuffer(in, reader, &kind, &error))
        return Fail(error);
    // Refused before the plug-in is loaded, since the pass over the whole stream needs packets and
    // a program map.
    if (kind != tsphost::ElementaryKind::None && recordings.show)
        return Fail("--recordings needs a transport stream; " + in.name + " is a bare " +
                    tsphost::ElementaryKindName(kind) + " elementary stream");
    tsparse::PluginModule module;
    if (!LoadPlugin(module, plugin, argv0, &error))
        return Fail(error);
    // A bare stream leaves here for a probe of its own; what follows relies on packets and a
    // program map.
    if (kind != tsphost::ElementaryKind::None)
        return tsparse::ProbeElementaryStream(in.name, kind, reader, module.Creator(), asJson);

    tsphost::IngestSession session(module.Creator());
    ProbeView v;
    v.input = in.name;
    tsphost::StatusValues status;
    // What the probe reads past its window is gone for the pass over the whole stream, which then
    // finds the first timecode itself.
    if (!session.Probe(reader, recordings.show ? 0 : kProbeBytes, &v.info, &status, &error))
        return Fail(error);
    v.tables = tsparse::ReadProgramTables(reader.Data(), reader.WindowSize());
    v.firstTimecode = tsparse::FirstCapturedTimecode(status);
    v.timecodeSource = TimecodeSource(v.tables, v.info.videoFormat);
    // Mode 0 for the 720-line formats, which mark trick play in their PES headers; mode 1 for the
    // others, which mark it in frame packs and the program map.
    v.shuttlingMode = v.info.videoFormat >= 3 && v.info.videoFormat <= 7 ? 0 : 1;
    v.showRecordings = recordings.show;
    // Without a program map the long pass is left out. Where it runs, it goes on with the same
    // session and reader and fills status anew, so the first timecode is taken again from it
    // below.
    if (recordings.show && v.info.programMapFound &&
        !ProbeRecordings(session, reader, recordings.breakGap, bufferPackets, &v.recordings, &status, &error))
        return Fail(error);
    if (recordings.show)
        v.firstTimecode = tsparse::FirstCapturedTimecode(status);

    if (asJson)
        std::printf("%s\n", ProbeJson(v).dump(2).c_str());
    else
        PrintProbe(v);
    // A program map that was not found gives exit code 1 although the probe has printed what it
    // knows.
    return v.info.programMapFound ? kExitOk : kExitParseErrors;
}

// CLI11 fills in inputs, and main sets input to the first of them, the one stream RunIngest reads;
// a batch goes by inputs. Defaults that mean "not given" are -1 for parsingMode, 0 for jobs,
// splitMaxMB and splitEvery, and empty for the texts. Code that reads them has to test for these
// before passing a value on.
struct IngestArgs {
    std::vector<std::string> inputs;
    std::int32_t jobs = 0;
    std::string input, outDir, startTc, gopCsv;
    std::string container; // empty: none
    bool containerOnly = false;
    bool endSequence = false, untilBoundary = false, quiet = false, force = false;
    bool noProgress = false;
    bool split = false;
    bool inx = false;
    double breakGap = 1;
    double splitMaxMB = 0;
    double splitEvery = 0;
    std::int32_t parsingMode = -1;
    std::int32_t bufferPackets = 5577;
};

// A whole ingest's container; a clip's lies in its folder.
void AddContainerPath(const IngestArgs& a, std::vector<std::string>* paths) {
    if (const auto container = tsparse::ContainerKindOf(a.container); container && !a.split)
        paths->push_back(a.outDir + "/" + tsparse::WholeContainerName(a.input, *container));
}

// With --force an earlier run's outputs go before parsing starts, every kind: an AVC run's video.h264
// must not stay beside a new video.m2v, nor its report.json beside outputs it does not describe.
bool RemoveEarlierRun(const IngestArgs& a, std::string* error) {
    std::vector<std::string> paths;
    for (const auto& name : tsphost::PossibleOutputNames())
        paths.push_back(a.outDir + "/" + name);
    if (!a.gopCsv.empty())
        paths.push_back(a.gopCsv);
    AddContainerPath(a, &paths);
    for (const auto& p : paths) {
        // A missing path needs nothing done, and a folder that bears one of these names is left as
        // it is. The first file that cannot be removed ends the loop, with those before it already
        // gone.
        if (tsphost::KindOfPath(p) != tsphost::PathKind::File)
            continue;
        if (!tsphost::RemovePath(p)) {
            *error = "cannot remove " + p + ": " + std::strerror(errno);
            return false;
        }
    }
    return true;
}

// Runs before the plug-in is loaded, so that a folder that cannot be used costs no parsing. A
// folder that already holds other files is accepted: only the names this run would write count.
bool PrepareOutput(const IngestArgs& a, std::string* error) {
    const tsphost::PathKind kind = tsphost::KindOfPath(a.outDir);
    if (kind != tsphost::PathKind::Missing) {
        if (kind != tsphost::PathKind::Directory) {
            *error = a.outDir + " exists and is not a directory";
            return false;
        }
    } else if (!tsphost::MakeDirectories(a.outDir)) {
        *error = "cannot create " + a.outDir + ": " + std::strerror(errno);
        return false;
    }
    if (!tsphost::IsWritable(a.outDir)) {
        *error = "cannot write to " + a.outDir + ": " + std::strerror(errno);
        return false;
    }
    if (a.force)
        return RemoveEarlierRun(a, error);
    std::vector<std::string> paths;
    // A split puts its outputs into the clips' folders, so of the fixed names only the whole
    // stream's report is checked in the output folder itself.
    if (a.split)
        paths.push_back(a.outDir + "/report.json");
    else
        for (const auto& name : tsphost::PossibleOutputNames())
            paths.push_back(a.outDir + "/" + name);
    if (!a.gopCsv.empty())
        paths.push_back(a.gopCsv);
    AddContainerPath(a, &paths);
    for (const auto& p : paths) {
        // Anything under the name refuses the run, a folder as well as a file.
        if (tsphost::KindOfPath(p) != tsphost::PathKind::Missing) {
            *error = p + " exists (use --force to overwrite)";
            return false;
        }
    }
    return true;
}

bool WriteText(const std::string& path, const std::string& text, bool overwrite, std::string* error) {
    // Without overwrite, O_EXCL makes the open fail if the file has appeared since PrepareOutput
    // looked, which may be a long parse ago.
    const int fd = tsphost::OpenFile(path, O_WRONLY | O_CREAT | (overwrite ? O_TRUNC : O_EXCL));
    if (fd < 0) {
        *error = "cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    std::size_t done = 0;
    // A write may take only part of the text, so the loop goes on from done. One that a signal
    // broke off is tried again. A write of 0 bytes sets no errno and is reported as a full disk.
    while (done < text.size()) {
        const std::int64_t n = tsphost::WriteSome(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            *error = "cannot write " + path + ": " + std::strerror(n < 0 ? errno : ENOSPC);
            tsphost::CloseFile(fd);
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return tsphost::CloseFile(fd) == 0;
}

// One "\r" line on a terminal, a few times a second.
class Progress {
public:
    Progress(bool show, std::int64_t total) : m_bShow(show), m_llTotal(total), m_Start(Clock::now()) {}
    // Returning true uses up the turn: a second call within 250 ms returns false, so ask once for
    // each Show. Being apart from Show, it lets the caller skip gathering the numbers when no line
    // is due.
    bool Due() {
        if (!m_bShow)
            return false;
        const auto now = Clock::now();
        if (now - m_Last < std::chrono::milliseconds(250))
            return false;
        m_Last = now;
        return true;
    }
    // gops committed so far; lastTimecode: the GOP header's of the last one, where it has one.
    void Show(std::int64_t bytes, std::size_t gops, const std::string& lastTimecode) {
        const std::string tc = lastTimecode.empty() ? "--:--:--:--" : lastTimecode;
        const double seconds = Seconds();
        // Both divisions are guarded, as the first line may come before any time has passed or any
        // byte was read.
        const double rate = seconds > 0 ? bytes / seconds : 0;
        const int count = static_cast<int>(gops);
        char line[200];
        // Percentage and time left need a total; an input of unknown size gets the shorter line.
        // With 100 of 300 MB read at 10 MB/s, 200 / 10 leaves 20 seconds, shown as 0:20. Minutes
        // do not turn into hours: 3700 seconds show as 61:40.
        if (m_llTotal > 0) {
            const double eta = rate > 0 ? (m_llTotal - bytes) / rate : 0;
            std::snprintf(line, sizeof line, "\r%8.1f MB %5.1f%% %7.1f MB/s %6d GOPs  %s  ETA %d:%02d ",
                          bytes / 1e6, 100.0 * bytes / m_llTotal, rate / 1e6, count, tc.c_str(),
                          static_cast<int>(eta) / 60, static_cast<int>(eta) % 60);
        } else {
            std::snprintf(line, sizeof line, "\r%8.1f MB %7.1f MB/s %6d GOPs  %s ", bytes / 1e6, rate / 1e6,
                          count, tc.c_str());
        }
        std::fputs(line, stderr);
        m_bDrawn = true;
    }
    void Clear() {
        // Only after a line was drawn, so a run without progress sends no escape sequence to
        // standard error.
        if (m_bDrawn)
            std::fputs("\r\033[K", stderr);
    }
    double Seconds() const { return std::chrono::duration<double>(Clock::now() - m_Start).count(); }

private:
    using Clock = std::chrono::steady_clock;
    bool m_bShow;
    std::int64_t m_llTotal;
    Clock::time_point m_Start;
    Clock::time_point m_Last{};
    bool m_bDrawn = false;
};

tsparse::SplitOptions SplitOptionsOf(const IngestArgs& a) {
    tsparse::SplitOptions split;
    split.outDir = a.outDir;
    split.overwrite = a.force;
    split.breakGapSeconds = a.breakGap;
    // A megabyte is 1,000,000 bytes here: 1.5 becomes 1,500,000. The default 0 stays 0.
    split.maxBytes = static_cast<std::int64_t>(a.splitMaxMB * 1e6);
    split.everySeconds = a.splitEvery;
    return split;
}

// What an ingest keeps beside the module: the frame packs, the clips and the rows of a whole ingest.
struct IngestWork {
    // The splitter keeps a pointer to scanner, and the callbacks made by IngestOptionsOf point
    // into this struct, so it must stay where it was built until the report is done. scanner is
    // declared before splitter and therefore outlives it.
    explicit IngestWork(const IngestArgs& a) : splitter(SplitOptionsOf(a), &scanner) {
        if (const auto kind = tsparse::ContainerKindOf(a.container)) {
            container = tsparse::ContainerRequest{*kind, a.containerOnly, a.force, a.quiet};
            // Asked for only when a container is to be written, and before the first packet is
            // read.
            gopStarts.KeepVideoTimes();
        }
    }
    std::optional<tsparse::ContainerRequest> container;
    tsphost::PacketScan packets;
    tsparse::VauxScanner scanner;
    tsparse::GopStarts gopStarts;
    tsparse::ClipSplitter splitter;
    tsparse::GopLedger ledger;
    tsphost::IngestResult result;
    tsphost::ElementaryKind elementary = tsphost::ElementaryKind::None;
    // Filled by the --inx ingest alone.
    std::vector<tsphost::SequenceIndexRecord> sequenceRecords;

    // The rows so far, every clip's when split.
    void GOPsSoFar(bool split, std::size_t* count, std::string* lastTimecode) {
        const tsparse::GopRow* last = nullptr;
        auto take = [&](const std::vector<tsparse::GopRow>& rows) {
            *count += rows.size();
            // A clip that has no rows yet leaves last alone, so the line goes on showing the
            // timecode of the clip before it.
            if (!rows.empty())
                last = &rows.back();
        };
        *count = 0;
        if (split) {
            for (const auto& clip : splitter.Clips())
                take(clip.ledger->Rows());
        } else {
            take(ledger.Rows());
        }
        *lastTimecode = last != nullptr && last->timecode ? last->timecode->Text() : std::string();
    }
};

tsphost::IngestOptions IngestOptionsOf(const IngestArgs& a, const std::optional<tsphost::Timecode>& start,
                                       const tsphost::BufferReader& reader, IngestWork& work,
                                       Progress& progress) {
    // The callbacks set below refer to work and progress, so both have to outlive the options. a
    // is not captured; the one flag a callback needs is copied.
    tsphost::IngestOptions options;
    options.outDir = a.outDir;
    options.overwrite = a.force;
    options.startTimecode = start;
    options.endSequence = a.endSequence;
    // Left alone when not given, so that the options' own default holds.
    if (a.parsingMode >= 0)
        options.parsingMode = a.parsingMode;
    options.untilBoundary = a.untilBoundary;
    // Where the program map lists several streams of these audio types, the last one decides.
    for (const auto& s : tsparse::ReadProgramTables(reader.Data(), reader.WindowSize()).streams)
        if (s.streamType == 0x03 || s.streamType == 0x80 || s.streamType == 0x81)
            options.audioStreamType = s.streamType;
    options.bufferPackets = a.bufferPackets;
    const bool split = a.split;
    options.progress = [&progress, &work, split](std::int64_t bytes) {
        // Asked first, so that the clips are walked only when a line will be drawn.
        if (!progress.Due())
            return;
        std::size_t gops = 0;
        std::string tc;
        work.GOPsSoFar(split, &gops, &tc);
        progress.Show(bytes, gops, tc);
    };
    options.beforeParse = ReadBesideTheModule(reader, &work.packets, &work.scanner, &work.gopStarts);
    // The splitter reads the frame packs as the GOPs commit; otherwise they are read at the end.
    options.beforeParseAside = !a.split;
    // One or the other: a split puts the splitter between the module and the outputs, while a
    // plain ingest leaves the outputs in place and has the ledger watch them.
    if (a.split)
        options.interpose = Interposer(&work.splitter, &work.result);
    else
        options.watch = [&work](tsphost::OutputFile& out) { work.ledger.Watch(out); };
    if (!a.split)
        work.ledger.CountPicturesAside();
    return options;
}

int PictureRateOf(const tsphost::IngestResult& result) {
    int rate = 0;
    double exact = 0;
    PictureRate(result.stream.videoFormat, &rate, &exact);
    return rate;
}

// The values go in by position, so a field added to or moved in ClipRow has to be matched here.
tsparse::ClipRow ClipRowOf(const tsparse::ClipSplitter::Clip& clip) {
    return {clip.number,  clip.folder,     clip.reason,    clip.firstGOP,
            clip.lastGOP, clip.videoStart, clip.videoBytes};
}

// Each clip's report.json, and the whole stream's report of them; rows gets every clip's.
bool ReportClips(const IngestArgs& a, const std::string& input, IngestWork& work, std::int64_t inputEnd,
                 tsparse::IngestReport* whole, std::vector<tsparse::GopRow>* rows, std::string* error) {
    tsparse::ClipSplitter& splitter = work.splitter;
    // Comes first: the clips, the table and the errors read below are final only after it.
    splitter.Finish(inputEnd);
    whole->recordings = splitter.Table().Recordings();
    // Set even when there is no clip, so that an empty list tells a split without clips from an
    // ingest without --split.
    whole->clips.emplace();
    if (work.container && !splitter.Clips().empty())
        tsparse::LocateAvcVideo(a.outDir + "/" + splitter.Clips().front().folder, &work.gopStarts);
    for (const auto& clip : splitter.Clips()) {
        // Each clip's report begins as the whole ingest's, with its status and all its damage. The
        // steps below narrow it down to the clip.
        tsparse::IngestReport own = tsparse::ReportOf(input, work.result);
        own.outputs = tsparse::OutputRows(clip.outputs);
        // A GOP that began the next clip was dropped here after its copy went there.
        for (auto& o : *own.outputs)
            if (o.fifo == TSParser::kFifoVideo)
                o.discardedUnits -= clip.movedUnits;
        own.fifoErrors = tsparse::FifoErrors(clip.outputs);
        own.gops = clip.ledger->Rows();
        // The order counts. The rows get their input ranges, MarkDamage then names the GOP of each
        // loss that lies in one, and the erase drops the losses that have an offset but no GOP
        // here. A loss without an offset stays in every clip's report, as nothing tells which clip
        // it belongs to.
        work.gopStarts.GiveRanges(&*own.gops);
        // The clip's own damage, its GOPs counted from its first.
        tsparse::MarkDamage(&own.damage, &*own.gops);
        own.damage.erase(std::remove_if(own.damage.begin(), own.damage.end(),
                                        [](const tsparse::DamageRow& d) { return d.inputOffset && !d.gop; }),
                         own.damage.end());
        own.recordings = splitter.ClipRecordings(clip);
        // The first timecode is that of the clip's first recording, and stays open when the clip
        // has none. front() would be undefined on an empty list.
        own.status =
            tsparse::ClipStatus(work.result.status, *own.gops,
                                own.recordings.empty() ? std::nullopt : own.recordings.front().firstTimecode,
                                splitter.Table().TimecodeRate());
        own.clip = ClipRowOf(clip);
        // Done before own is written below, because AddContainer is given both reports to add to.
        if (work.container)
            tsparse::AddContainer(*work.container,
                                  tsparse::ClipContainerSet(a.outDir, work.container->kind, clip,
                                                            splitter.Clips(), work.result, own,
                                                            PictureRateOf(work.result), work.gopStarts),
                                  &own, whole);
        whole->clips->push_back(*own.clip);
        // The CSV of all clips numbers the units as the whole stream does; offsets stay the clip's.
        for (tsparse::GopRow row : *own.gops) {
            // In a clip that begins at GOP 120, unit 3 becomes 123. The loop works on copies, so
            // the rows in the clip's own report keep counting from its first GOP.
            row.unit += clip.firstGOP;
            rows->push_back(row);
        }
        if (!WriteText(a.outDir + "/" + clip.folder + "/report.json", json(own).dump(2) + "\n", a.force,
                       error))
            return false;
    }
    // rows now holds the GOPs of all clips, so the whole report's damage is matched against every
    // one of them. The clips matched and trimmed copies of that list, which leaves this one
    // complete.
    tsparse::MarkDamage(&whole->damage, rows);
    tsparse::NameLostGops(work.gopStarts.Starts(), *rows, &whole->damage);
    // The whole stream's outputs are the clips'.
    const std::vector<std::string> errors = splitter.Errors();
    // Appended, because ReportIngest has already put the outputs' own errors there and FirstError
    // takes the first entry.
    whole->fifoErrors.insert(whole->fifoErrors.end(), errors.begin(), errors.end());
    return true;
}

// An MPEG-2 stream with one sequence header in all has no GOP units to cut: the first runs into the
// unit's capacity, and every error after that follows from it.
bool OneSequenceHeaderOnly(const IngestWork& work, const tsparse::IngestReport& report) {
    // Goes by the wording of the FIFO's error: whoever changes "does not fit" there has to change
    // it here. The test for an empty list has to stand before the access to its first entry.
    return work.gopStarts.Starts().size() == 1 && !report.fifoErrors.empty() &&
           report.fifoErrors[0].find("does not fit") != std::string::npos;
}

std::string FirstError(const tsparse::IngestReport& report) {
    // The causes are tried from the most telling to the least: this note, a failed write, the
    // module's own message, the first failed parse call and last the losses. The result is empty
    // when none of them applies.
    for (const std::string& note : report.notes)
        if (note == kOneSequenceHeader)
            return note;
    // A failed write is the cause of what the module reports after it.
    if (!report.fifoErrors.empty())
        return report.fifoErrors[0];
    std::string first = OneLine(report.status.errorMessage);
    if (first.empty() && !report.parseFailures.empty())
        first = report.parseFailures[0];
    if (first.empty())
        first = tsparse::LossesText(report.damage);
    return first;
}

// clips: those written by a split ingest, else 0. Fits 80 columns where the names let it.
void PrintSummary(const std::string& input, const IngestArgs& a, std::int64_t bytes, double seconds,
                  std::size_t gops, std::size_t clips, const tsphost::StatusValues& s,
                  const std::string& losses) {
    const std::string tc = tsparse::FirstCapturedTimecode(s);
    char rate[128];
    std::snprintf(rate, sizeof rate, "%lld bytes in %.2f s (%.1f MB/s)", static_cast<long long>(bytes),
                  seconds, seconds > 0 ? bytes / seconds / 1e6 : 0.0);
    std::vector<std::string> pieces = {"tsparse: " + input + ": " + rate, std::to_string(gops) + " GOPs",
                                       std::to_string(s.framesCaptured) + " frames",
                                       "first timecode " + (tc.empty() ? std::string("none") : tc),
                                       std::to_string(s.errorCount) + " errors"};
    // Cuts the text at each ", " so that WrapPieces can break the line between losses: "188 bytes
    // skipped, 1 bad packet" gives two pieces, an empty text none. The 2 steps over the comma and
    // the space.
    for (std::size_t at = 0; at < losses.size();) {
        const std::size_t comma = losses.find(", ", at);
        pieces.push_back(losses.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
        at = comma == std::string::npos ? losses.size() : comma + 2;
    }
    if (a.split)
        pieces.push_back(std::to_string(clips) + (clips == 1 ? " clip" : " clips"));
    // Added to the last piece and not as a piece of its own, which WrapPieces would set off with a
    // comma.
    pieces.back() += " -> " + a.outDir;
    std::fputs(tsparse::WrapPieces(pieces, 80).c_str(), stderr);
}

// report.json, the CSV and the summary from the ingest's rows.
int ReportIngest(const IngestArgs& a, const std::string& input, IngestWork& work, std::int64_t inputEnd,
                 const Progress& progress) {
    const tsphost::IngestResult& result = work.result;
    tsparse::IngestReport report = tsparse::ReportOf(input, result);
    report.fifoErrors = tsparse::FifoErrors(result.outputs);
    if (work.elementary != tsphost::ElementaryKind::None) {
        report.component = "CVESParser";
        report.elementaryStream = tsphost::ElementaryKindName(work.elementary);
    }
    if (a.inx) {
        report.component = "CTSParserINX";
        report.sequenceRecords = work.sequenceRecords;
    }
    std::vector<tsparse::GopRow> rows;
    std::string error;
    if (a.split) {
        if (!ReportClips(a, input, work, inputEnd, &report, &rows, &error))
            return Fail(error);
    } else {
        int rate = 0;
        double exact = 0;
        PictureRate(result.stream.videoFormat, &rate, &exact);
        report.recordings = work.ledger.FindRecordings(&work.scanner, rate, a.breakGap, inputEnd);
        report.outputs = tsparse::OutputRows(result.outputs);
        // A copy: the ranges and the damage marks below go into it and from there into the report,
        // not back into the ledger.
        rows = work.ledger.Rows();
        if (OneSequenceHeaderOnly(work, report))
            report.notes.push_back(kOneSequenceHeader);
        work.gopStarts.GiveRanges(&rows);
        tsparse::MarkDamage(&report.damage, &rows);
        tsparse::NameLostGops(work.gopStarts.Starts(), rows, &report.damage);
        // Put into the report once the ranges and marks are in, and before AddContainer is given
        // the report.
        report.gops = rows;
        if (work.container) {
            tsparse::LocateAvcVideo(a.outDir, &work.gopStarts);
            tsparse::AddContainer(*work.container,
                                  tsparse::WholeContainerSet(a.outDir, a.input, work.container->kind,
                                                             work.result, report, PictureRateOf(work.result),
                                                             work.gopStarts),
                                  &report);
        }
    }
    // Written after the containers, since AddContainer may still have added to the report.
    if (!WriteText(a.outDir + "/report.json", json(report).dump(2) + "\n", a.force, &error))
        return Fail(error);
    if (!a.gopCsv.empty() && !WriteText(a.gopCsv, tsparse::GopTableCsv(rows, a.split), a.force, &error))
        return Fail(error);

    const std::string startNotFound = tsparse::StartNotFoundText(report.start);
    // Losses count as failure just as errors do, even when the module reported none. The files
    // have all been written by now; this decides only the messages and the exit code.
    const bool failed = result.status.errorCount > 0 || !result.parseFailures.empty() ||
                        !report.fifoErrors.empty() || tsparse::HasLosses(report.damage);
    // --quiet silences the summary but not the messages after it, which tell why the exit code is
    // not 0.
    if (!a.quiet)
        PrintSummary(input, a, inputEnd, progress.Seconds(), rows.size(),
                     report.clips ? report.clips->size() : 0, result.status,
                     tsparse::LossesText(report.damage));
    if (!startNotFound.empty())
        std::fprintf(stderr, "tsparse: %s: %s\n", input.c_str(), startNotFound.c_str());
    if (failed)
        std::fprintf(stderr, "tsparse: %s: first error: %s\n", input.c_str(), FirstError(report).c_str());
    // As a shell reports a process the signal ended.
    if (tsphost::InterruptSignal() != 0) {
        std::fprintf(stderr, "tsparse: %s: interrupted; the outputs hold what was read before\n",
                     input.c_str());
        // Goes before the codes for failure, so a run ended by Ctrl+C, signal 2, returns 130 even
        // if it also had losses.
        return 128 + tsphost::InterruptSignal();
    }
    return failed || !startNotFound.empty() ? kExitParseErrors : kExitOk;
}

// Checks the arguments, then the input, then what the chosen component and container can take, and
// only then touches the output folder. PrepareOutput deletes files under --force, so an input that
// is refused leaves the earlier run's files in place.
int RunIngest(const IngestArgs& a, const std::string& plugin, const char* argv0) {
    // An interrupted ingest still ends with whole GOPs, closed units and its report; a signal while
    // the probe waits for input ends the input there.
    tsphost::CatchInterrupts();
    if (a.outDir == "-")
        return Fail("-o -: an ingest writes several files into a folder; name the folder");
    std::optional<tsphost::Timecode> start;
    std::string noContainers;
    if (!a.container.empty() && !tsparse::ContainersBuilt(&noContainers))
        return Fail(noContainers);
    if (!a.startTc.empty()) {
        start = tsphost::ParseTimecode(a.startTc);
        if (!start)
            return Fail("--start-tc " + a.startTc + ": expected HH:MM:SS:FF (HH:MM:SS;FF for drop frame)");
    }
    Input in;
    std::string error;
    if (!OpenInput(a.input, &in, &error))
        return Fail(error);
    tsphost::BufferReader reader(in.fd, BufferBytes(a.bufferPackets), in.size);
    tsphost::ElementaryKind kind;
    if (!ReadFirstBuffer(in, reader, &kind, &error))
        return Fail(error);
    const tsparse::ComponentOptions chosen{a.split, a.untilBoundary, a.parsingMode >= 0, !a.startTc.empty(),
                                           a.inx};
    if (!tsparse::ComponentTakes(chosen, in.name, kind, reader, &error))
        return Fail(error);
    // The codec has to be told from the first window, as the module has not seen the stream yet: a
    // bare AVC stream, or a program map that lists AVC video. Anything else counts as MPEG-2 when
    // the container is checked.
    const bool avc = kind == tsphost::ElementaryKind::AvcVideo ||
                     (kind == tsphost::ElementaryKind::None &&
                      tsparse::ReadProgramTables(reader.Data(), reader.WindowSize())
                              .PidOfType(tsphost::kTs::StreamTypeAvcVideo) != 0);
    if (const auto container = tsparse::ContainerKindOf(a.container);
        container && !tsparse::ContainerTakes(
                         *container, avc ? tsparse::VideoCodec::Avc : tsparse::VideoCodec::Mpeg2, &error))
        return Fail(error);
    if (!PrepareOutput(a, &error))
        return Fail(error);
    tsparse::PluginModule module;
    if (!LoadPlugin(module, plugin, argv0, &error))
        return Fail(error);

        // A full disk or a file size limit must come back as a failed write, not end the process.
#if defined(SIGXFSZ)
    std::signal(SIGXFSZ, SIG_IGN);
#endif

    // The line is drawn on standard error, descriptor 2, so that is what has to be a terminal;
    // where standard output goes makes no difference.
    Progress progress(!a.quiet && !a.noProgress && tsphost::IsTerminal(2), in.size);
    IngestWork work(a);
    work.elementary = kind;
    // Declared after work and progress, which its callbacks refer to, and so destroyed before
    // them.
    const tsphost::IngestOptions options = IngestOptionsOf(a, start, reader, work, progress);
    bool ran = false;
    // Three ways to drive the plug-in with the same options and the same result, so that
    // ReportIngest can treat them alike. Only the --inx way also returns sequence records.
    if (kind == tsphost::ElementaryKind::AvcVideo)
        ran = tsphost::VesIngest(module.Creator()).Ingest(reader, options, &work.result, &error);
    else if (a.inx)
        ran = tsphost::InxIngest(module.Creator())
                  .Ingest(reader, options, &work.result, &work.sequenceRecords, &error);
    else
        ran = tsphost::IngestSession(module.Creator()).Ingest(reader, options, &work.result, &error);
    // Before any message is printed, or its text would land in the middle of the progress line.
    progress.Clear();
    if (!ran)
        return Fail(error);
    if (!a.quiet)
        for (const auto& note : work.result.notes)
            std::fprintf(stderr, "tsparse: %s\n", note.c_str());
    return ReportIngest(a, in.name, work, reader.BytesRead(), progress);
}

// Several inputs, or a folder: each input into a folder of its own under -o, by processes side by side.
int RunIngestBatch(const IngestArgs& a, const std::string& plugin, const char* argv0) {
    // Each child would write to the same CSV, and a pipe can be read by one of them only, so both
    // are turned down before any process starts.
    if (!a.gopCsv.empty())
        return Fail("--gop-csv takes a single input; a batch writes each report.json");
    if (std::find(a.inputs.begin(), a.inputs.end(), "-") != a.inputs.end())
        return Fail("standard input cannot be one of several inputs");
    std::vector<std::string> inputs;
    std::string error;
    if (!tsparse::BatchInputs(a.inputs, &inputs, &error))
        return Fail(error);
    // A folder that is already there makes MakeDirectory fail but will do, so the path is looked
    // at before this counts as an error.
    if (!tsphost::MakeDirectory(a.outDir) && tsphost::KindOfPath(a.outDir) != tsphost::PathKind::Directory)
        return Fail("cannot create " + a.outDir + ": " + std::strerror(errno));
    // The batch runs this same program once for each input. --plugin is an option of the program
    // and not of the ingest command, so it is kept with the command and apart from the ingest
    // options.
    std::vector<std::string> command = {tsphost::OwnExecutable(argv0)};
    if (!plugin.empty())
        command.insert(command.end(), {"--plugin", plugin});
    // Progress lines of processes side by side would overwrite each other on the terminal.
    std::vector<std::string> options = {"--buffer-packets", std::to_string(a.bufferPackets), "--break-gap",
                                        std::to_string(a.breakGap), "--no-progress"};
    // The children parse a command line of their own, so an ingest option reaches them only by
    // being spelled out in options.
    const std::pair<bool, const char*> flags[] = {{a.endSequence, "--end-sequence"},
                                                  {a.untilBoundary, "--until-boundary"},
                                                  {a.quiet, "-q"},
                                                  {a.force, "--force"},
                                                  {a.split, "--split"}};
    for (const auto& f : flags)
        if (f.first)
            options.push_back(f.second);
    if (!a.startTc.empty())
        options.insert(options.end(), {"--start-tc", a.startTc});
    if (a.parsingMode >= 0)
        options.insert(options.end(), {"--parsing-mode", std::to_string(a.parsingMode)});
    // 0 means not given, here and for the next option. Passing it on would fail the child's check
    // for a positive number.
    if (a.splitMaxMB > 0)
        options.insert(options.end(), {"--split-max-size", std::to_string(a.splitMaxMB)});
    if (a.splitEvery > 0)
        options.insert(options.end(), {"--split-every", std::to_string(a.splitEvery)});
    // hardware_concurrency may return 0 where the number of cores cannot be told; the batch then
    // runs one input at a time.
    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    const int jobs = a.jobs > 0 ? a.jobs : cores > 0 ? cores : 1;
    return tsparse::RunBatch(command, inputs, a.outDir, options, jobs, a.quiet);
}

// The records of a dump, a chunk at a time: a file is read again for each pass, a pipe is kept.
class RecordSource {
public:
    // Keeps a reference to the input, which must therefore live longer. The record size must not
    // be 0, as ForEach divides by it. Size and ForEach mean something only after Open has
    // succeeded.
    RecordSource(const Input& in, std::size_t recordSize) : m_In(in), m_RecordSize(recordSize) {}

    // Reads a pipe whole; a file is only measured. False with the error when reading fails.
    bool Open(std::string* error) {
        if (m_In.size >= 0) {
            m_Size = static_cast<std::uint64_t>(m_In.size);
            return true;
        }
        // A pipe cannot be rewound, while PrintRecordsTable goes over the records twice. Reads
        // broken off by a signal are repeated, and 0 bytes mark the end.
        std::vector<std::uint8_t> chunk(kChunk);
        for (;;) {
            const std::int64_t n = tsphost::ReadSome(m_In.fd, chunk.data(), chunk.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return Fail(error);
            if (n == 0)
                break;
            m_Kept.insert(m_Kept.end(), chunk.begin(), chunk.begin() + n);
        }
        m_Size = m_Kept.size();
        return true;
    }
    std::uint64_t Size() const { return m_Size; }

    // each(record, index) for every record, in order.
    bool ForEach(const std::function<void(const std::uint8_t*, std::size_t)>& each, std::string* error) {
        if (m_In.size < 0) {
            // The division leaves out a cut record at the end; RunDump refuses such a size before
            // it gets here.
            for (std::size_t i = 0; i < m_Size / m_RecordSize; ++i)
                each(&m_Kept[i * m_RecordSize], i);
            return true;
        }
        // Rounded down to whole records, so that none lies across two chunks: 24-byte records
        // would give 65536 / 24 * 24 = 65520 bytes.
        std::vector<std::uint8_t> chunk(kChunk / m_RecordSize * m_RecordSize);
        std::size_t index = 0;
        for (std::uint64_t at = 0; at < m_Size;) {
            const std::size_t want =
                static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), m_Size - at));
            const std::int64_t n =
                tsphost::ReadAt(m_In.fd, chunk.data(), want, static_cast<std::int64_t>(at));
            if (n < 0 && errno == EINTR)
                continue;
            // A short read will do as long as it ends on a record boundary, and the next one goes
            // on from there. A read that ends inside a record, or finds nothing before the
            // measured size is reached, is an error.
            if (n <= 0 || static_cast<std::size_t>(n) % m_RecordSize != 0)
                return Fail(error);
            // index runs on from chunk to chunk, so a record's number is its place in the whole
            // file.
            for (std::size_t r = 0; r < static_cast<std::size_t>(n); r += m_RecordSize)
                each(&chunk[r], index++);
            at += static_cast<std::uint64_t>(n);
        }
        return true;
    }

private:
    static constexpr std::size_t kChunk = 1 << 16;
    bool Fail(std::string* error) const {
        *error = "cannot read " + m_In.name + ": " + std::strerror(errno);
        return false;
    }

    const Input& m_In;
    std::size_t m_RecordSize;
    std::uint64_t m_Size = 0;
    std::vector<std::uint8_t> m_Kept;
};

// The records as report.json-style JSON, one at a time, laid out as nlohmann's dump(2) lays out the
// whole document.
bool PrintRecordsJson(RecordSource& source, const Input& in, const tsparse::RecordLayout& layout,
                      tsparse::RecordKind kind, std::string* error) {
    // The outer object is written by hand so that the records need not all be held in one
    // document. Its keys come in alphabetical order, as nlohmann's default object type sorts them,
    // so a new key has to go in its place.
    std::printf("{\n  \"file\": %s,\n  \"records\": [", json(in.name).dump().c_str());
    bool first = true;
    const bool ok = source.ForEach(
        [&](const std::uint8_t* record, std::size_t i) {
            std::string text = json(tsparse::DecodeRecord(kind, record, i)).dump(2);
            // A record lies two levels deep in the document, so each line of its own dump moves
            // right by four spaces.
            std::string indented = "    ";
            for (char ch : text) {
                indented += ch;
                if (ch == '\n')
                    indented += "    ";
            }
            // The comma goes in front of each record after the first, so nothing needs to know
            // which record is the last.
            std::printf("%s\n%s", first ? "" : ",", indented.c_str());
            first = false;
        },
        error);
    if (!ok)
        return false;
    // With no records the bracket closes at once and gives []; otherwise it goes on a line of its
    // own.
    std::printf("%s],\n  \"type\": %s\n}\n", first ? "" : "\n  ", json(layout.name).dump().c_str());
    return true;
}

// The records as a table, its columns as wide as their widest cell: a first pass measures them.
bool PrintRecordsTable(RecordSource& source, const tsparse::RecordLayout& layout, tsparse::RecordKind kind,
                       std::string* error) {
    std::vector<std::string> header;
    // Null entries are unused places in the layout's list of columns and get no heading.
    for (const char* c : layout.columns)
        if (c != nullptr)
            header.push_back(c);
    std::vector<std::size_t> width(header.size(), 0);
    const auto measure = [&width](const std::vector<std::string>& row) {
        // Cells past the last heading are neither measured here nor printed below.
        for (std::size_t c = 0; c < row.size() && c < width.size(); ++c)
            width[c] = std::max(width[c], row[c].size());
    };
    const auto print = [&width](const std::vector<std::string>& row) {
        std::string line;
        // Cells are set to the right: "42" in a column 5 wide gets three spaces before it. The
        // subtraction is unsigned, so measure must have seen each row before it is printed; a
        // wider cell would ask for a huge string.
        for (std::size_t c = 0; c < row.size() && c < width.size(); ++c)
            line += (c ? "  " : "") + std::string(width[c] - row[c].size(), ' ') + row[c];
        std::printf("%s\n", line.c_str());
    };
    // The headings count too, or a column of short values would be narrower than its title.
    measure(header);
    if (!source.ForEach(
            [&](const std::uint8_t* r, std::size_t i) { measure(TableRow(DecodeRecord(kind, r, i))); },
            error))
        return false;
    print(header);
    return source.ForEach(
        [&](const std::uint8_t* r, std::size_t i) { print(TableRow(DecodeRecord(kind, r, i))); }, error);
}

int RunDump(const std::string& path, const std::string& type, bool asJson) {
    // A type that is given wins over the file's name. Neither telling the kind is an error, since
    // the record's size and fields depend on it.
    std::optional<tsparse::RecordKind> kind =
        type.empty() ? tsparse::KindFromFileName(path) : tsparse::KindFromTypeName(type);
    if (!kind)
        return Fail("cannot tell what records " + path +
                    " holds; name it *.idx, audio.idx, *.meta or *.inx, "
                    "or give --type");
    Input in;
    std::string error;
    if (!OpenInput(path, &in, &error))
        return Fail(error);
    const tsparse::RecordLayout& layout = tsparse::Layout(*kind);
    RecordSource source(in, layout.size);
    if (!source.Open(&error))
        return Fail(error);
    // Checked before anything is printed: 100 bytes of 24-byte records would leave 4 over, the
    // sign of a cut file or of the wrong kind.
    if (source.Size() % layout.size != 0)
        return Fail(in.name + ": " + std::to_string(source.Size()) + " bytes are not a whole number of " +
                    std::to_string(layout.size) + "-byte records");
    const bool ok = asJson ? PrintRecordsJson(source, in, layout, *kind, &error)
                           : PrintRecordsTable(source, layout, *kind, &error);
    return ok ? kExitOk : Fail(error);
}

struct ProbeArgs {
    std::string input;
    bool json = false;
    std::int32_t bufferPackets = 5577;
    RecordingArgs recordings;
};

struct DumpArgs {
    std::string input, type;
    bool json = false;
};

// CLI11 keeps references to the fields of p and fills them in when main parses, so the struct must
// live until then. A field whose option is not given keeps its default.
CLI::App* AddProbeCommand(CLI::App& app, ProbeArgs* p) {
    CLI::App* probe =
        app.add_subcommand("probe", "Show the packet size, streams, formats and first timecode");
    probe->add_option("FILE", p->input, "transport stream or bare video stream, - for standard input")
        ->required();
    probe->add_flag("--json", p->json, "print JSON instead of a table");
    // The upper limit of 1,048,576 packets makes BufferBytes ask for 192 MiB.
    probe
        ->add_option("--buffer-packets", p->bufferPackets,
                     "packets per read (the probe reads ahead 4 MiB at least)")
        ->check(CLI::Range(1, 1 << 20));
    probe->add_flag("--recordings", p->recordings.show,
                    "read the whole stream and list its recordings (camera stop and start)");
    probe
        ->add_option("--break-gap", p->recordings.breakGap,
                     "SECONDS the recording date may run on between GOPs (default 1; 0: timecode only)")
        ->check(CLI::Range(0.0, 86400.0));
    return probe;
}

CLI::App* AddIngestCommand(CLI::App& app, IngestArgs* a) {
    CLI::App* ingest = app.add_subcommand("ingest", "Parse a stream into GOP-aligned files and report.json");
    ingest
        ->add_option(
            "FILE", a->inputs,
            "transport stream or bare AVC stream, - for standard input; several, or folders: a batch")
        ->required();
    ingest->add_option("-j,--jobs", a->jobs, "inputs of a batch ingested side by side (default: the cores)")
        ->check(CLI::Range(1, 1024));
    ingest->add_option("-o,--output", a->outDir, "output directory (created if missing)")->required();
    ingest->add_option("--start-tc", a->startTc, "capture from this timecode: HH:MM:SS:FF (;FF drop frame)");
    ingest->add_flag(
        "--end-sequence", a->endSequence,
        "end the video with a sequence end code; the last GOP, not known to be whole, is dropped");
    ingest->add_option("--parsing-mode", a->parsingMode, "parsing mode (1: audio before its first PES start)")
        ->check(CLI::Range(0, 1));
    ingest->add_flag("--until-boundary", a->untilBoundary, "parse up to each AVC GOP boundary");
    ingest->add_flag("--inx", a->inx,
                     "AVC: CTSParserINX, sequence.inx with the packet number and PTS of every SPS");
    ingest->add_option("--buffer-packets", a->bufferPackets, "packets per read (default 5577, ~1 MiB)")
        ->check(CLI::Range(1, 1 << 20));
    ingest->add_option("--gop-csv", a->gopCsv, "also write the GOP rows as CSV to this file");
    ingest->add_flag("-q,--quiet", a->quiet, "no progress and no summary line");
    ingest->add_flag("--no-progress", a->noProgress, "no progress line (a batch's inputs draw none)");
    ingest->add_flag("--force", a->force, "overwrite existing outputs");
    // Kept as a pointer because the two limits below name it in needs(): CLI11 refuses them
    // without --split.
    CLI::Option* split = ingest->add_flag("--split", a->split,
                                          "one folder per recording: DIR/NNN_[YYYYMMDD-HHMMSS_]HH-MM-SS-FF/");
    ingest
        ->add_option("--break-gap", a->breakGap,
                     "SECONDS the recording date may run on between GOPs (default 1; 0: timecode only)")
        ->check(CLI::Range(0.0, 86400.0));
    // 0 is refused on the command line, so a 0 in the struct can only mean that the option was not
    // given.
    ingest->add_option("--split-max-size", a->splitMaxMB, "MB: also cut a clip's video at this size")
        ->check(CLI::PositiveNumber)
        ->needs(split);
    ingest->add_option("--split-every", a->splitEvery, "SECONDS: also cut a clip after this long")
        ->check(CLI::PositiveNumber)
        ->needs(split);
    // Checked while parsing, so later code finds the name empty or one of these three. The pointer
    // is for --container-only, which makes no sense without a container.
    CLI::Option* container = ingest
                                 ->add_option("--container", a->container,
                                              "also write a container an editor opens: mov, mxf or mkv")
                                 ->check(CLI::IsMember({"mov", "mxf", "mkv"}));
    ingest->add_flag("--container-only", a->containerOnly, "keep the video and audio in the container only")
        ->needs(container);
    return ingest;
}

CLI::App* AddDumpCommand(CLI::App& app, DumpArgs* d) {
    CLI::App* dump = app.add_subcommand("dump", "Decode frames.idx, gops.meta, audio.idx or sequence.inx");
    dump->add_option("FILE", d->input, "record file, - for standard input (with --type)")->required();
    // With --type the file's name no longer matters, which is what lets standard input be dumped.
    dump->add_option("--type", d->type, "record kind instead of the file's name")
        ->check(CLI::IsMember({"frames", "gops", "audio", "inx"}));
    dump->add_flag("--json", d->json, "print JSON instead of a table");
    return dump;
}

// The first word that is neither an option nor the value of --plugin, when it names no command.
std::string UnknownCommand(int argc, const char* const* argv) {
    // In "tsparse --plugin x.hxb prob a.ts" the value x.hxb is stepped over and prob is returned.
    // "--plugin=x.hxb" is a single word that begins with a dash and is passed over like any
    // option.
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--plugin") {
            ++i;
            continue;
        }
        if (word.empty() || word[0] == '-')
            continue;
        // The first plain word settles it; those after it are file names and values. A new command
        // has to be added here as well as in main.
        return word == "probe" || word == "ingest" || word == "dump" ? std::string() : word;
    }
    return std::string();
}

} // namespace

int main(int argc, char** argv) {
    // From here on the words are taken from commandLine, not from argv, so it stays alive until
    // main returns.
    const tsphost::Utf8CommandLine commandLine(argc, argv);
    CLI::App app{"Probes, ingests and dumps HDV transport streams through the TSParser plug-in.", "tsparse"};
    // Exactly one command: none or two make the parse throw.
    app.require_subcommand(1);
    app.set_version_flag("--version", std::string("tsparse ") + TSP_VERSION);
    // Paths start with a slash on every platform, never an option.
    app.allow_windows_style_options(false);
    std::string plugin;
    app.add_option("--plugin", plugin,
                   "TSParser.hxb to load (default: $TSPARSE_PLUGIN, then next to tsparse, then the build's)");
    ProbeArgs probeArgs;
    CLI::App* probe = AddProbeCommand(app, &probeArgs);
    IngestArgs ingestArgs;
    CLI::App* ingest = AddIngestCommand(app, &ingestArgs);
    DumpArgs dumpArgs;
    AddDumpCommand(app, &dumpArgs);

    // Asked before the parse, so that a mistyped command gets this message and not the parser's.
    const std::string unknown = UnknownCommand(commandLine.Count(), commandLine.Argv());
    if (!unknown.empty())
        return Fail("unknown command " + unknown +
                    ": the commands are probe, ingest and dump\nRun with --help for more information.");
    try {
        app.parse(commandLine.Count(), commandLine.Argv());
    } catch (const CLI::ParseError& e) {
        // Help and the version arrive as exceptions too. exit prints their text or the error's and
        // returns 0 for them; the parser's other codes all become 2.
        const int code = app.exit(e);
        return code == 0 ? kExitOk : kExitUsage;
    }
    if (probe->parsed())
        return RunProbe(probeArgs.input, probeArgs.json, probeArgs.bufferPackets, probeArgs.recordings,
                        plugin, commandLine.Argv()[0]);
    if (ingest->parsed()) {
        // FILE is required, so the list has at least one entry once parsing has succeeded.
        ingestArgs.input = ingestArgs.inputs.front();
        // A folder makes a batch even when it is the only input.
        if (ingestArgs.inputs.size() > 1 ||
            tsphost::KindOfPath(ingestArgs.input) == tsphost::PathKind::Directory)
            return RunIngestBatch(ingestArgs, plugin, commandLine.Argv()[0]);
        return RunIngest(ingestArgs, plugin, commandLine.Argv()[0]);
    }
    // One command is required and the other two have returned by now, so this one is dump.
    return RunDump(dumpArgs.input, dumpArgs.type, dumpArgs.json);
}
