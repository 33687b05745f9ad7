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
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "ClipSplitter.h"
#include "IngestSession.h"
#include "PluginModule.h"
#include "PortableFile.h"
#include "Recordings.h"
#include "Records.h"
#include "Report.h"
#include "StreamTables.h"

namespace {

using nlohmann::json;

constexpr int kExitOk = 0;
constexpr int kExitParseErrors = 1;
constexpr int kExitUsage = 2;
// How far a probe reads for the first timecode: several GOPs of any HDV or AVC format.
constexpr std::int64_t kProbeBytes = 32 * 1024 * 1024;

int Fail(const std::string& message) {
    std::fprintf(stderr, "tsparse: %s\n", message.c_str());
    return kExitUsage;
}

std::string OneLine(std::string text) {
    std::replace(text.begin(), text.end(), '\n', ' ');
    const auto first = text.find_first_not_of(' ');
    return first == std::string::npos ? std::string() : text.substr(first);
}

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

// Reads the probe's window and checks that it holds a transport stream.
bool ReadFirstBuffer(const Input& in, tsphost::BufferReader& reader, std::string* error) {
    if (!reader.ReadAhead(tsphost::kProbeWindowBytes)) {
        *error = "cannot read " + in.name + ": " + reader.ErrorText();
        return false;
    }
    std::uint32_t packetSize = 0;
    if (!tsphost::FindSync(reader.Data(), reader.WindowSize(), &packetSize)) {
        *error = in.name + ": not a transport stream (no sync bytes 188 or 192 bytes apart)";
        return false;
    }
    return true;
}

std::size_t BufferBytes(std::int32_t packets) {
    return static_cast<std::size_t>(packets) * 192;
}

bool LoadPlugin(tsparse::PluginModule& module, const std::string& given, const char* argv0,
                std::string* error) {
    const std::string path = tsparse::FindPlugin(given, argv0);
    std::string why;
    if (!module.Load(path, &why)) {
        *error = "cannot load the plug-in " + path + ": " + why;
        return false;
    }
    return true;
}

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
    std::uint32_t packetSize = 0;
    const std::size_t first = tsphost::FindSync(reader.Data(), reader.WindowSize(), &packetSize).value_or(0);
    for (const auto& s :
         tsparse::ReadProgramTables(reader.Data(), reader.WindowSize(), first, packetSize).streams)
        if (s.streamType == 0xA1)
            scanner->SetPid(s.pid);
}

// Pictures a second of the stream's video: 30 for 29.97 (the timecode's count), and exact.
void PictureRate(std::int32_t videoFormat, int* rate, double* exact) {
    const auto* f = tsphost::FindVideoFormat(videoFormat);
    *rate = f != nullptr ? f->rate : 0;
    *exact = f == nullptr ? 0 : f->ntscRate ? f->rate * 1000.0 / 1001.0 : f->rate;
}

// The splitter between the module and the outputs; the video output comes first, once the stream
// has shown its format.
std::function<TSParser::IParserBaseFifo*(const tsphost::OutputFile&)>
Interposer(tsparse::ClipSplitter* splitter, const tsphost::IngestResult* result) {
    return [splitter, result](const tsphost::OutputFile& out) {
        if (out.fifo == 1) {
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

int RunProbe(const std::string& path, bool asJson, std::int32_t bufferPackets,
             const RecordingArgs& recordings, const std::string& plugin, const char* argv0) {
    Input in;
    std::string error;
    if (!OpenInput(path, &in, &error))
        return Fail(error);
    tsphost::BufferReader reader(in.fd, BufferBytes(bufferPackets), in.size);
    if (!ReadFirstBuffer(in, reader, &error))
        return Fail(error);
    tsparse::PluginModule module;
    if (!LoadPlugin(module, plugin, argv0, &error))
        return Fail(error);

    tsphost::IngestSession session(module.Creator());
    tsphost::StreamInfo info;
    tsphost::StatusValues status;
    if (!session.Probe(reader, kProbeBytes, &info, &status, &error))
        return Fail(error);
    const tsparse::ProgramTables tables =
        tsparse::ReadProgramTables(reader.Data(), reader.WindowSize(), info.syncOffset, info.packetSize);

    json j = tsparse::FormatJson(info.videoFormat, info.audioFormat);
    j["input"] = in.name;
    j["packet_size"] = info.packetSize;
    j["sync_offset"] = info.syncOffset;
    j["program_map_found"] = info.programMapFound;
    json streams = json::array();
    for (const auto& s : tables.streams)
        streams.push_back(
            {{"pid", s.pid}, {"stream_type", s.streamType}, {"name", tsparse::StreamTypeName(s.streamType)}});
    j["program"] = {{"number", tables.programNumber}, {"pmt_pid", tables.pmtPid}, {"streams", streams}};
    const std::string tc = status.hasFirstCapturedTC ? tsphost::FramesToTimecode(status.firstCapturedFrames,
                                                                                 status.firstCapturedRate,
                                                                                 status.firstCapturedDrop > 0)
                                                     : std::string();
    j["first_timecode"] = tc.empty() ? json(nullptr) : json(tc);
    j["timecode_source"] = TimecodeSource(tables, info.videoFormat);
    // The module detects trick play from the program map for 720-line formats, else from GOP sizes.
    j["shuttling_mode"] = info.videoFormat >= 3 && info.videoFormat <= 7 ? 0 : 1;

    std::vector<tsparse::Recording> table;
    if (recordings.show && info.programMapFound) {
        // The whole stream through the module, its outputs seen but not written.
        tsparse::VauxScanner scanner;
        SetVauxPid(reader, &scanner);
        tsparse::SplitOptions split;
        split.breakGapSeconds = recordings.breakGap;
        tsparse::ClipSplitter observer(split, &scanner);
        tsphost::IngestOptions options;
        options.bufferPackets = bufferPackets;
        tsphost::IngestResult result;
        options.interpose = Interposer(&observer, &result);
        const std::uint32_t packetSize = info.packetSize;
        options.beforeParse = [&](const std::uint8_t* data, std::size_t size, std::int64_t at) {
            scanner.Scan(data, size, packetSize, at);
        };
        if (!session.Ingest(reader, options, &result, &error))
            return Fail(error);
        observer.Finish(reader.BytesRead());
        table = observer.Table().Recordings();
        j["recordings"] = tsparse::RecordingsJson(table);
    }

    if (asJson) {
        std::printf("%s\n", j.dump(2).c_str());
        return info.programMapFound ? kExitOk : kExitParseErrors;
    }
    std::printf("Input:           %s\n", in.name.c_str());
    std::printf("Packet size:     %u (first sync at byte %zu)\n", info.packetSize, info.syncOffset);
    std::printf("Program:         %u (program map PID 0x%04X)%s\n", tables.programNumber, tables.pmtPid,
                info.programMapFound ? "" : ", program map not complete in the probe window");
    for (const auto& s : tables.streams)
        std::printf("  PID 0x%04X     stream type 0x%02X  %s\n", s.pid, s.streamType,
                    tsparse::StreamTypeName(s.streamType).c_str());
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
    if (tc.empty())
        std::printf("First timecode:  none found\n");
    else
        std::printf("First timecode:  %s (%s)\n", tc.c_str(),
                    j["timecode_source"].get<std::string>().c_str());
    std::printf("Shuttling mode:  %d\n", j["shuttling_mode"].get<int>());
    if (recordings.show) {
        std::printf("Recordings:      %zu\n", table.size());
        std::printf("%s", tsparse::RecordingsTableText(table).c_str());
    }
    return info.programMapFound ? kExitOk : kExitParseErrors;
}

struct IngestArgs {
    std::string input, outDir, startTc, gopCsv;
    bool endSequence = false, untilBoundary = false, quiet = false, force = false;
    bool split = false;
    double breakGap = 1;
    double splitMaxMB = 0;
    double splitEvery = 0;
    std::int32_t parsingMode = -1;
    std::int32_t bufferPackets = 5577;
};

bool PrepareOutput(const IngestArgs& a, std::string* error) {
    const tsphost::PathKind kind = tsphost::KindOfPath(a.outDir);
    if (kind != tsphost::PathKind::Missing) {
        if (kind != tsphost::PathKind::Directory) {
            *error = a.outDir + " exists and is not a directory";
            return false;
        }
    } else if (!tsphost::MakeDirectory(a.outDir)) {
        *error = "cannot create " + a.outDir + ": " + std::strerror(errno);
        return false;
    }
    if (!tsphost::IsWritable(a.outDir)) {
        *error = "cannot write to " + a.outDir + ": " + std::strerror(errno);
        return false;
    }
    if (a.force)
        return true;
    std::vector<std::string> paths;
    if (a.split)
        paths.push_back(a.outDir + "/report.json");
    else
        for (const auto& name : tsphost::PossibleOutputNames())
            paths.push_back(a.outDir + "/" + name);
    if (!a.gopCsv.empty())
        paths.push_back(a.gopCsv);
    for (const auto& p : paths) {
        if (tsphost::KindOfPath(p) != tsphost::PathKind::Missing) {
            *error = p + " exists (use --force to overwrite)";
            return false;
        }
    }
    return true;
}

bool WriteText(const std::string& path, const std::string& text, bool overwrite, std::string* error) {
    const int fd = tsphost::OpenFile(path, O_WRONLY | O_CREAT | (overwrite ? O_TRUNC : O_EXCL));
    if (fd < 0) {
        *error = "cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    std::size_t done = 0;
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
    ~Progress() {
        if (m_iVideo >= 0)
            tsphost::CloseFile(m_iVideo);
    }
    void Update(std::int64_t bytes, const tsphost::FileFifo& video, const std::string& videoPath) {
        if (!m_bShow)
            return;
        const auto now = Clock::now();
        if (now - m_Last < std::chrono::milliseconds(250))
            return;
        m_Last = now;
        const auto gops = static_cast<int>(video.Units().size());
        std::string tc = "--:--:--:--";
        if (gops > 0) {
            // The GOP header of the last GOP written, where the video has one.
            if (m_iVideo < 0)
                m_iVideo = tsphost::OpenFile(videoPath, O_RDONLY);
            std::uint8_t head[4096];
            const auto& last = video.Units().back();
            const std::int64_t n =
                m_iVideo < 0 ? -1
                             : tsphost::ReadAt(m_iVideo, head, std::min<std::size_t>(sizeof head, last.size),
                                               last.offset);
            const std::string found =
                n > 0 ? tsparse::GOPHeaderTimecode(head, static_cast<std::size_t>(n), nullptr)
                      : std::string();
            if (!found.empty())
                tc = found;
        }
        const double seconds = std::chrono::duration<double>(now - m_Start).count();
        const double rate = seconds > 0 ? bytes / seconds : 0;
        char line[200];
        if (m_llTotal > 0) {
            const double eta = rate > 0 ? (m_llTotal - bytes) / rate : 0;
            std::snprintf(line, sizeof line, "\r%8.1f MB %5.1f%% %7.1f MB/s %6d GOPs  %s  ETA %d:%02d ",
                          bytes / 1e6, 100.0 * bytes / m_llTotal, rate / 1e6, gops, tc.c_str(),
                          static_cast<int>(eta) / 60, static_cast<int>(eta) % 60);
        } else {
            std::snprintf(line, sizeof line, "\r%8.1f MB %7.1f MB/s %6d GOPs  %s ", bytes / 1e6, rate / 1e6,
                          gops, tc.c_str());
        }
        std::fputs(line, stderr);
        m_bDrawn = true;
    }
    void Clear() {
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
    int m_iVideo = -1;
};

int RunIngest(const IngestArgs& a, const std::string& plugin, const char* argv0) {
    std::optional<tsphost::Timecode> start;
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
    if (!ReadFirstBuffer(in, reader, &error))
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
    Progress progress(!a.quiet && tsphost::IsTerminal(2), in.size);
    tsphost::IngestOptions options;
    options.outDir = a.outDir;
    options.overwrite = a.force;
    options.startTimecode = start;
    options.endSequence = a.endSequence;
    if (a.parsingMode >= 0)
        options.parsingMode = a.parsingMode;
    options.untilBoundary = a.untilBoundary;
    std::uint32_t packetSize = 0;
    const std::size_t first = tsphost::FindSync(reader.Data(), reader.WindowSize(), &packetSize).value_or(0);
    for (const auto& s :
         tsparse::ReadProgramTables(reader.Data(), reader.WindowSize(), first, packetSize).streams)
        if (s.streamType == 0x03 || s.streamType == 0x80 || s.streamType == 0x81)
            options.audioStreamType = s.streamType;
    options.bufferPackets = a.bufferPackets;
    options.progress = [&](std::int64_t bytes, const tsphost::FileFifo& video, const std::string& path) {
        progress.Update(bytes, video, path);
    };

    tsparse::VauxScanner scanner;
    SetVauxPid(reader, &scanner);
    options.beforeParse = [&](const std::uint8_t* data, std::size_t size, std::int64_t at) {
        scanner.Scan(data, size, packetSize, at);
    };
    tsparse::SplitOptions split;
    split.outDir = a.outDir;
    split.overwrite = a.force;
    split.breakGapSeconds = a.breakGap;
    split.maxBytes = static_cast<std::int64_t>(a.splitMaxMB * 1e6);
    split.everySeconds = a.splitEvery;
    tsparse::ClipSplitter splitter(split, &scanner);
    tsphost::IngestResult result;
    if (a.split)
        options.interpose = Interposer(&splitter, &result);

    tsphost::IngestSession session(module.Creator());
    if (!session.Ingest(reader, options, &result, &error)) {
        progress.Clear();
        return Fail(error);
    }
    progress.Clear();
    if (!a.quiet)
        for (const auto& note : result.notes)
            std::fprintf(stderr, "tsparse: %s\n", note.c_str());

    json report = tsparse::BuildReport(in.name, a.outDir, result);
    std::string csv;
    std::size_t gopCount = report["gops"].size();
    if (a.split) {
        splitter.Finish(reader.BytesRead());
        report["recordings"] = tsparse::RecordingsJson(splitter.Table().Recordings());
        json clips = json::array();
        json gops = json::array();
        for (auto& clip : splitter.Clips()) {
            const std::string dir = a.outDir + "/" + clip.folder;
            tsphost::IngestResult own;
            own.stream = result.stream;
            own.status = result.status;
            own.parseFailures = result.parseFailures;
            own.bytesParsed = result.bytesParsed;
            own.boundaryStops = result.boundaryStops;
            own.notes = result.notes;
            own.finished = result.finished;
            own.outputs = std::move(clip.outputs);
            json clipReport = tsparse::BuildReport(in.name, dir, own);
            clip.outputs = std::move(own.outputs);
            // A GOP that began the next clip was dropped here after its copy went there.
            for (auto& o : clipReport["outputs"])
                if (o["fifo"] == 1)
                    o["discarded_units"] = o["discarded_units"].get<std::int32_t>() - clip.movedUnits;
            clipReport["recordings"] = tsparse::RecordingsJson(splitter.ClipRecordings(clip));
            const json entry = {{"number", clip.number},
                                {"folder", clip.folder},
                                {"began_by", tsparse::BreakReasonName(clip.reason)},
                                {"first_gop", clip.firstGOP},
                                {"last_gop", clip.lastGOP},
                                {"video_offset", clip.videoStart},
                                {"video_bytes", clip.videoBytes}};
            clipReport["clip"] = entry;
            clips.push_back(entry);
            for (const auto& row : clipReport["gops"])
                gops.push_back(row);
            if (!WriteText(dir + "/report.json", clipReport.dump(2) + "\n", a.force, &error))
                return Fail(error);
        }
        // The whole stream's outputs are the clips'.
        report.erase("outputs");
        report.erase("gops");
        report["clips"] = clips;
        for (const auto& e : splitter.Errors())
            report["fifo_errors"].push_back(e);
        csv = tsparse::GOPTableCsv(json{{"gops", gops}});
        gopCount = gops.size();
    } else {
        int rate = 0;
        double exact = 0;
        PictureRate(result.stream.videoFormat, &rate, &exact);
        report["recordings"] = tsparse::RecordingsJson(
            tsparse::RecordingsOfGOPs(report["gops"], &scanner, rate, a.breakGap, reader.BytesRead()));
        csv = tsparse::GOPTableCsv(report);
    }
    if (!WriteText(a.outDir + "/report.json", report.dump(2) + "\n", a.force, &error))
        return Fail(error);
    if (!a.gopCsv.empty() && !WriteText(a.gopCsv, csv, a.force, &error))
        return Fail(error);

    std::string firstError = OneLine(result.status.errorMessage);
    if (firstError.empty() && !report["fifo_errors"].empty())
        firstError = report["fifo_errors"][0].get<std::string>();
    if (firstError.empty() && !result.parseFailures.empty())
        firstError = result.parseFailures[0];
    const bool failed =
        result.status.errorCount > 0 || !result.parseFailures.empty() || !report["fifo_errors"].empty();
    if (!a.quiet) {
        const double seconds = progress.Seconds();
        const json& s = report["status"];
        std::fprintf(
            stderr,
            "tsparse: %s: %lld bytes in %.2f s (%.1f MB/s), %zu GOPs, %u frames, first timecode %s, "
            "%u errors -> %s\n",
            in.name.c_str(), static_cast<long long>(reader.BytesRead()), seconds,
            seconds > 0 ? reader.BytesRead() / seconds / 1e6 : 0.0, gopCount, result.status.framesCaptured,
            s["first_captured_tc"].is_null() ? "none" : s["first_captured_tc"].get<std::string>().c_str(),
            result.status.errorCount, a.outDir.c_str());
    }
    if (failed) {
        std::fprintf(stderr, "tsparse: %s: first error: %s\n", in.name.c_str(), firstError.c_str());
        return kExitParseErrors;
    }
    return kExitOk;
}

int RunDump(const std::string& path, const std::string& type, bool asJson) {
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
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint8_t> chunk(1 << 16);
    for (;;) {
        const std::int64_t n = tsphost::ReadSome(in.fd, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return Fail("cannot read " + in.name + ": " + std::strerror(errno));
        if (n == 0)
            break;
        bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + n);
    }
    const tsparse::RecordLayout& layout = tsparse::Layout(*kind);
    if (bytes.size() % layout.size != 0)
        return Fail(in.name + ": " + std::to_string(bytes.size()) + " bytes are not a whole number of " +
                    std::to_string(layout.size) + "-byte records");
    const std::size_t count = bytes.size() / layout.size;
    if (asJson) {
        json records = json::array();
        for (std::size_t i = 0; i < count; ++i)
            records.push_back(tsparse::DecodeRecord(*kind, &bytes[i * layout.size], i));
        std::printf("%s\n",
                    json{{"file", in.name}, {"type", layout.name}, {"records", records}}.dump(2).c_str());
        return kExitOk;
    }
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> header;
    for (const char* c : layout.columns)
        if (c != nullptr)
            header.push_back(c);
    rows.push_back(header);
    for (std::size_t i = 0; i < count; ++i)
        rows.push_back(tsparse::TableRow(*kind, tsparse::DecodeRecord(*kind, &bytes[i * layout.size], i)));
    std::vector<std::size_t> width(header.size(), 0);
    for (const auto& r : rows)
        for (std::size_t c = 0; c < r.size() && c < width.size(); ++c)
            width[c] = std::max(width[c], r[c].size());
    for (const auto& r : rows) {
        std::string line;
        for (std::size_t c = 0; c < r.size() && c < width.size(); ++c)
            line += (c ? "  " : "") + std::string(width[c] - r[c].size(), ' ') + r[c];
        std::printf("%s\n", line.c_str());
    }
    return kExitOk;
}

} // namespace

int main(int argc, char** argv) {
    const tsphost::Utf8CommandLine commandLine(argc, argv);
    CLI::App app{"Probes, ingests and dumps HDV transport streams through the TSParser plug-in.", "tsparse"};
    app.require_subcommand(1);
    // Paths start with a slash on every platform, never an option.
    app.allow_windows_style_options(false);
    std::string plugin;
    app.add_option("--plugin", plugin,
                   "TSParser.hxb to load (default: $TSPARSE_PLUGIN, then next to tsparse, then the build's)");

    std::string probeInput;
    bool probeJson = false;
    std::int32_t probePackets = 5577;
    CLI::App* probe =
        app.add_subcommand("probe", "Show the packet size, streams, formats and first timecode");
    probe->add_option("FILE", probeInput, "transport stream, - for standard input")->required();
    probe->add_flag("--json", probeJson, "print JSON instead of a table");
    probe
        ->add_option("--buffer-packets", probePackets,
                     "packets per read (the probe reads ahead 4 MiB at least)")
        ->check(CLI::Range(1, 1 << 20));
    RecordingArgs probeRecordings;
    probe->add_flag("--recordings", probeRecordings.show,
                    "read the whole stream and list its recordings (camera stop and start)");
    probe
        ->add_option("--break-gap", probeRecordings.breakGap,
                     "SECONDS the recording date may run on between GOPs (default 1; 0: timecode only)")
        ->check(CLI::Range(0.0, 86400.0));

    IngestArgs ingestArgs;
    CLI::App* ingest = app.add_subcommand("ingest", "Parse a stream into GOP-aligned files and report.json");
    ingest->add_option("FILE", ingestArgs.input, "transport stream, - for standard input")->required();
    ingest->add_option("-o,--output", ingestArgs.outDir, "output directory (created if missing)")->required();
    ingest->add_option("--start-tc", ingestArgs.startTc,
                       "capture from this timecode: HH:MM:SS:FF (;FF drop frame)");
    ingest->add_flag("--end-sequence", ingestArgs.endSequence, "end the video with a sequence end code");
    ingest
        ->add_option("--parsing-mode", ingestArgs.parsingMode,
                     "parsing mode (1: audio before its first PES start)")
        ->check(CLI::Range(0, 1));
    ingest->add_flag("--until-boundary", ingestArgs.untilBoundary, "parse up to each AVC GOP boundary");
    ingest
        ->add_option("--buffer-packets", ingestArgs.bufferPackets, "packets per read (default 5577, ~1 MiB)")
        ->check(CLI::Range(1, 1 << 20));
    ingest->add_option("--gop-csv", ingestArgs.gopCsv, "also write the GOP rows as CSV to this file");
    ingest->add_flag("-q,--quiet", ingestArgs.quiet, "no progress and no summary line");
    ingest->add_flag("--force", ingestArgs.force, "overwrite existing outputs");
    CLI::Option* split = ingest->add_flag("--split", ingestArgs.split,
                                          "one folder per recording: DIR/NNN_[YYYYMMDD-HHMMSS_]HH-MM-SS-FF/");
    ingest
        ->add_option("--break-gap", ingestArgs.breakGap,
                     "SECONDS the recording date may run on between GOPs (default 1; 0: timecode only)")
        ->check(CLI::Range(0.0, 86400.0));
    ingest->add_option("--split-max-size", ingestArgs.splitMaxMB, "MB: also cut a clip's video at this size")
        ->check(CLI::PositiveNumber)
        ->needs(split);
    ingest->add_option("--split-every", ingestArgs.splitEvery, "SECONDS: also cut a clip after this long")
        ->check(CLI::PositiveNumber)
        ->needs(split);

    std::string dumpInput, dumpType;
    bool dumpJson = false;
    CLI::App* dump = app.add_subcommand("dump", "Decode frames.idx, gops.meta, audio.idx or sequence.inx");
    dump->add_option("FILE", dumpInput, "record file, - for standard input (with --type)")->required();
    dump->add_option("--type", dumpType, "record kind instead of the file's name")
        ->check(CLI::IsMember({"frames", "gops", "audio", "inx"}));
    dump->add_flag("--json", dumpJson, "print JSON instead of a table");

    try {
        app.parse(commandLine.Count(), commandLine.Argv());
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        return code == 0 ? kExitOk : kExitUsage;
    }
    if (probe->parsed())
        return RunProbe(probeInput, probeJson, probePackets, probeRecordings, plugin, commandLine.Argv()[0]);
    if (ingest->parsed())
        return RunIngest(ingestArgs, plugin, commandLine.Argv()[0]);
    return RunDump(dumpInput, dumpType, dumpJson);
}
