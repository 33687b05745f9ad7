#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "HdvMux.h"
#include "PortableFile.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

bool ReadFile(const std::string& path, std::vector<std::uint8_t>* bytes) {
    std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
    if (!in)
        return false;
    bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

bool WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(std::filesystem::u8path(path), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// "A:B" or "A:B:C" as numbers; false for anything else.
bool Numbers(const std::string& text, std::size_t least, std::size_t most, std::vector<unsigned long>* out) {
    out->clear();
    std::size_t at = 0;
    while (at <= text.size()) {
        const std::size_t colon = std::min(text.find(':', at), text.size());
        const std::string part = text.substr(at, colon - at);
        if (part.empty() || part.find_first_not_of("0123456789xXabcdefABCDEF") != std::string::npos)
            return false;
        // Decimal, or hexadecimal after 0x; a leading zero is not octal.
        const bool hex = part.size() > 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X');
        std::size_t used = 0;
        try {
            out->push_back(std::stoul(hex ? part.substr(2) : part, &used, hex ? 16 : 10));
        } catch (const std::exception&) {
            return false;
        }
        if (used != part.size() - (hex ? 2 : 0))
            return false;
        at = colon + 1;
    }
    return out->size() >= least && out->size() <= most;
}

nlohmann::json Describe(const hdvmux::MuxResult& r) {
    nlohmann::json j;
    j["packet_size"] = r.packetSize;
    j["packets"] = r.packetCount;
    j["frame_duration"] = r.frameDuration;
    for (const hdvmux::Timecode& tc : r.gopTimecodes)
        j["gop_timecodes"].push_back(hdvmux::FormatTimecode(tc));
    for (const hdvmux::PictureRecord& p : r.pictures) {
        j["pictures"].push_back({{"gop", p.gop},
                                 {"temporal_reference", p.temporalReference},
                                 {"coding_type", p.codingType},
                                 {"pts", p.pts},
                                 {"dts", p.dts},
                                 {"trick_play", p.trickPlay},
                                 {"timecode", hdvmux::FormatTimecode(p.timecode)},
                                 {"es_offset", p.esOffset},
                                 {"es_size", p.esSize}});
    }
    for (const hdvmux::AudioRecord& a : r.audio)
        j["audio"].push_back({{"pts", a.pts}, {"es_offset", a.esOffset}, {"es_size", a.esSize}});
    return j;
}

// The command line as given; the edits are read from their text once it has parsed.
struct Arguments {
    std::string videoPath, audioPath, outPath, infoPath, startTc;
    std::vector<std::string> breaks, tricks, flips;
    std::vector<std::size_t> drops, doubles;
    std::size_t cutEnd = 0;
    bool noVaux = false, noAaux = false, noPackData = false;
    hdvmux::Options options;
};

void AddOptions(CLI::App& app, Arguments& a) {
    app.add_option("--video", a.videoPath, "MPEG-2 or H.264 video elementary stream")->required();
    app.add_option("--audio", a.audioPath, "MPEG-1 Layer II or AC-3 elementary stream");
    app.add_option("-o,--output", a.outPath, "transport stream to write")->required();
    app.add_option("--info", a.infoPath, "JSON with every picture's and audio frame's time stamps");
    app.add_option("--packet-size", a.options.packetSize, "188, or 192 with an arrival time prefix")
        ->check(CLI::IsMember({188, 192}));
    app.add_option("--start-tc", a.startTc, "timecode of the first frame, HH:MM:SS:FF (';' for drop frame)");
    app.add_option("--first-dts", a.options.firstDts, "DTS of the first picture (90 kHz)");
    app.add_option("--h264-rate-code", a.options.h264FrameRateCode,
                   "frame_rate_code of H.264 input (4: 29.97, 3: 25, 7: 59.94)")
        ->check(CLI::Range(1, 8));
    app.add_option("--tables-every", a.options.tablesEvery, "PAT and PMT again after this many packets");
    app.add_option("--break", a.breaks, "GOP=HH:MM:SS:FF: the recording timecode restarts at this GOP");
    app.add_option("--trick-play", a.tricks,
                   "FIRST:COUNT[:i]: these GOPs are trick play (:i, each its I picture alone)");
    app.add_option("--flip", a.flips, "PACKET:OFFSET[:MASK]: xor a byte of a packet (mask 0xFF)");
    app.add_option("--drop", a.drops, "PACKET: lose this packet");
    app.add_option("--double", a.doubles, "PACKET: send this packet twice");
    app.add_option("--cut-end", a.cutEnd, "BYTES: the stream loses its last bytes");
    app.add_flag("--no-vaux", a.noVaux, "no video frame packs");
    app.add_flag("--no-aaux", a.noAaux, "no audio frame packs");
    app.add_flag("--no-pack-data", a.noPackData, "no TTC packs on the pack PID");
}

// False, with the message on stderr, where an option's text does not read.
bool Refuse(const char* option, const std::string& text) {
    std::fprintf(stderr, "hdvmux: bad %s %s\n", option, text.c_str());
    return false;
}

bool ReadTimecodes(Arguments& a) {
    if (!a.startTc.empty()) {
        hdvmux::Timecode tc;
        if (!hdvmux::ParseTimecode(a.startTc, &tc))
            return Refuse("--start-tc", a.startTc);
        a.options.startTimecode = tc;
    }
    for (const std::string& b : a.breaks) {
        const std::size_t eq = b.find('=');
        hdvmux::RecordingBreak rb;
        std::vector<unsigned long> gop;
        if (eq == std::string::npos || !Numbers(b.substr(0, eq), 1, 1, &gop) ||
            !hdvmux::ParseTimecode(b.substr(eq + 1), &rb.timecode))
            return Refuse("--break", b);
        rb.gop = gop[0];
        a.options.breaks.push_back(rb);
    }
    return true;
}

bool ReadTrickPlay(Arguments& a) {
    for (const std::string& t : a.tricks) {
        std::vector<unsigned long> v;
        const bool intraOnly = t.size() > 2 && t.compare(t.size() - 2, 2, ":i") == 0;
        if (!Numbers(intraOnly ? t.substr(0, t.size() - 2) : t, 2, 2, &v))
            return Refuse("--trick-play", t);
        a.options.trickPlay.push_back(hdvmux::TrickPlay{v[0], v[1], intraOnly});
    }
    return true;
}

// In the order they are applied: flips, drops, doubles, then the cut end.
bool ReadFaults(Arguments& a) {
    for (const std::string& f : a.flips) {
        std::vector<unsigned long> v;
        if (!Numbers(f, 2, 3, &v) || (v.size() == 3 && (v[2] == 0 || v[2] > 0xFF)))
            return Refuse("--flip", f);
        hdvmux::Fault fault;
        fault.kind = hdvmux::FaultKind::FlipByte;
        fault.packet = v[0];
        fault.offset = v[1];
        fault.mask = static_cast<std::uint8_t>(v.size() == 3 ? v[2] : 0xFF);
        a.options.faults.push_back(fault);
    }
    for (std::size_t p : a.drops)
        a.options.faults.push_back(hdvmux::Fault{hdvmux::FaultKind::DropPacket, p, 0, 0, 0});
    for (std::size_t p : a.doubles)
        a.options.faults.push_back(hdvmux::Fault{hdvmux::FaultKind::DoublePacket, p, 0, 0, 0});
    if (a.cutEnd != 0)
        a.options.faults.push_back(hdvmux::Fault{hdvmux::FaultKind::CutEnd, 0, 0, 0, a.cutEnd});
    return true;
}

// Reads the streams, writes the program and, if asked, its description; the exit code.
int Write(const Arguments& a) {
    std::vector<std::uint8_t> video, audio;
    if (!ReadFile(a.videoPath, &video)) {
        std::fprintf(stderr, "hdvmux: cannot read %s\n", a.videoPath.c_str());
        return kExitFailed;
    }
    if (!a.audioPath.empty() && !ReadFile(a.audioPath, &audio)) {
        std::fprintf(stderr, "hdvmux: cannot read %s\n", a.audioPath.c_str());
        return kExitFailed;
    }
    hdvmux::MuxResult result;
    std::string error;
    if (!hdvmux::Mux(video, a.audioPath.empty() ? nullptr : &audio, a.options, &result, &error)) {
        std::fprintf(stderr, "hdvmux: %s\n", error.c_str());
        return kExitFailed;
    }
    if (!WriteFile(a.outPath, result.stream)) {
        std::fprintf(stderr, "hdvmux: cannot write %s\n", a.outPath.c_str());
        return kExitFailed;
    }
    if (!a.infoPath.empty()) {
        const std::string text = Describe(result).dump(1) + "\n";
        if (!WriteFile(a.infoPath, std::vector<std::uint8_t>(text.begin(), text.end()))) {
            std::fprintf(stderr, "hdvmux: cannot write %s\n", a.infoPath.c_str());
            return kExitFailed;
        }
    }
    return kExitOk;
}

} // namespace

int main(int argc, char** argv) {
    const tsphost::Utf8CommandLine commandLine(argc, argv);
    CLI::App app(
        "Writes an HDV transport stream from MPEG-2 (or H.264) video and MPEG-1 Layer II or AC-3 audio");
    // Paths start with a slash on every platform, never an option.
    app.allow_windows_style_options(false);
    Arguments a;
    AddOptions(app, a);
    CLI11_PARSE(app, commandLine.Count(), commandLine.Argv());

    a.options.vaux = !a.noVaux;
    a.options.aaux = !a.noAaux;
    a.options.packData = !a.noPackData;
    if (!ReadTimecodes(a) || !ReadTrickPlay(a) || !ReadFaults(a))
        return kExitUsage;
    return Write(a);
}
