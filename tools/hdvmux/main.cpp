/*
 * Turns a command line into the muxer's Options and writes what Mux returns. AddOptions binds
 * plain values straight to their fields, while options with a syntax of their own stay text until
 * CLI11 has parsed the line; the Read functions then turn that text into breaks, trick play, time
 * stamp jumps and faults. Faults are pushed in the order they are to be applied, whatever their
 * order on the command line. Write comes last: it loads the streams, calls Mux and writes the
 * transport stream and, if asked, a JSON description.
 */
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

// 1 is for a file that cannot be read or written and for a failed mux, 2 for an option whose text
// is refused after parsing. What CLI11 itself refuses leaves main through CLI11_PARSE with CLI11's
// own code.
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
    // A stream that did not open ignores the write and stays failed, so this test covers the
    // opening as well.
    return static_cast<bool>(out);
}

// "A:B" or "A:B:C" as numbers; false for anything else.
bool Numbers(const std::string& text, std::size_t least, std::size_t most, std::vector<unsigned long>* out) {
    out->clear();
    std::size_t at = 0;
    // The loop still runs at the text's end, so that an empty text, or the nothing after a
    // trailing colon, counts as an empty part and is refused. "5:10" gives 5 and 10; the last part
    // then puts at one past the size, which ends the loop.
    while (at <= text.size()) {
        const std::size_t colon = std::min(text.find(':', at), text.size());
        const std::string part = text.substr(at, colon - at);
        // Signs and blanks are kept out here because stoul would accept them, and a minus would
        // wrap to a huge number.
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
        // A hex digit in a decimal number passes the character test but stops stoul early: "12ab"
        // uses 2 of 4 characters and is refused. For "0x1F" the two prefix characters come off the
        // length.
        if (used != part.size() - (hex ? 2 : 0))
            return false;
        at = colon + 1;
    }
    return out->size() >= least && out->size() <= most;
}

// A list in the JSON comes into being with its first push_back, which turns a null value into an
// array. A result without audio thus has no "audio" key rather than an empty list.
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
    std::string bitErrors;
    std::vector<std::string> bursts, insertBytes, jumps;
    std::vector<std::size_t> insertPackets, corruptPes, corruptPts;
    std::size_t pmtChange = 0, silentVauxFrom = 0;
    // Packet 0 and GOP 0 are valid values, so these two options are recognised by how often they
    // were given, not by their number. The pointers belong to the CLI::App and hold as long as it
    // lives.
    CLI::Option* pmtChangeOption = nullptr;
    CLI::Option* silentVauxOption = nullptr;
    bool noVaux = false, noAaux = false, noPackData = false;
    hdvmux::Options options;
};

// The options refer to the fields of a, so a must stay in place until the line has been parsed.
// ReadMuxFaults and ReadDeckFaults use the two option pointers without a null test, so this has to
// run before them.
void AddDamageOptions(CLI::App& app, Arguments& a) {
    app.add_option("--bit-errors", a.bitErrors,
                   "RATE[:SEED]: flip each bit of the packets with this probability, e.g. 1e-5 (seed 1 "
                   "unless given; prefixes stay)");
    app.add_option("--burst", a.bursts, "PACKET:COUNT: lose COUNT consecutive packets from this one on");
    app.add_option("--insert-bytes", a.insertBytes,
                   "PACKET:COUNT[:SEED]: COUNT garbage bytes before this packet; the rest loses alignment");
    app.add_option("--insert-packet", a.insertPackets,
                   "PACKET: a null packet (PID 0x1FFF) before this packet");
    app.add_option("--corrupt-pes", a.corruptPes,
                   "PACKET: the PES header it starts gets PES_header_data_length 255 (over the 32 stuffing "
                   "bytes allowed, past the packet)");
    app.add_option("--corrupt-pts", a.corruptPts,
                   "PACKET: the PTS of the PES header it starts has its 33 bits inverted, marker bits kept");
    a.pmtChangeOption = app.add_option("--pmt-change", a.pmtChange,
                                       "PACKET: from here the program map has the next version_number and "
                                       "the audio on PID 0x816 (the map sent again before the packet)");
    a.silentVauxOption = app.add_option("--silent-vaux-from", a.silentVauxFrom,
                                        "GOP: no frame packs from this GOP on (0: never); the program map "
                                        "keeps the VAUX PID");
    app.add_option("--pts-jump", a.jumps,
                   "GOP:TICKS: from this GOP on every PTS and DTS moves by TICKS (90 kHz, may be negative, "
                   "modulo 2^33)");
    // ReadDeckFaults and ReadFaults keep this order by the order of their push_backs; a change
    // there has to be made in this text too.
    app.footer(
        "Packet faults name packets by their index in the stream as written, from 0, before any\n"
        "fault, and apply after muxing in this order: --pmt-change, --corrupt-pes, --corrupt-pts,\n"
        "--bit-errors, --flip, --drop, --burst, --double, --insert-bytes, --insert-packet, --cut-end.\n"
        "--silent-vaux-from and --pts-jump apply while muxing, to the packets then written.");
}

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
    AddDamageOptions(app, a);
    app.add_flag("--no-vaux", a.noVaux, "no video frame packs");
    app.add_flag("--no-aaux", a.noAaux, "no audio frame packs");
    app.add_flag("--no-pack-data", a.noPackData, "no TTC packs on the pack PID");
}

// False, with the message on stderr, where an option's text does not read.
bool Refuse(const char* option, const std::string& text) {
    std::fprintf(stderr, "hdvmux: bad %s %s\n", option, text.c_str());
    return false;
}

// Without --start-tc, startTimecode stays unset, and the first GOP header's timecode counts. A
// break such as "3=01:00:00:00" is split at its first '=' into GOP 3 and the timecode.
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

// The ":i" mark comes off before the numbers are read, as Numbers would refuse it: "4:2:i" leaves
// "4:2", which is GOPs 4 and 5, with intraOnly set.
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

hdvmux::Fault AtPacket(hdvmux::FaultKind kind, std::size_t packet) {
    hdvmux::Fault fault;
    fault.kind = kind;
    fault.packet = packet;
    return fault;
}

// A signed decimal number and nothing else.
bool SignedNumber(const std::string& text, std::int64_t* out) {
    // This is where the digits begin: 1 after a sign, otherwise 0. A lone "-" and an empty text
    // both have exactly this size and are refused.
    const std::size_t digits = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
    if (text.size() == digits || text.find_first_not_of("0123456789", digits) != std::string::npos)
        return false;
    // After the character test stoll uses the whole text, so what is left to catch is a number too
    // large for its type.
    try {
        *out = std::stoll(text);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

// "RATE[:SEED]" with the rate above 0 and below 1.
bool ReadBitErrors(const std::string& text, hdvmux::Fault* fault) {
    // Without a colon this is the text's size, so the whole text is the rate and no seed is read.
    // "1e-5:7" splits at 4 into the rate 1e-5 and the seed 7.
    const std::size_t colon = std::min(text.find(':'), text.size());
    const std::string rate = text.substr(0, colon);
    std::vector<unsigned long> seed;
    // The character set keeps out "nan", "inf" and hexadecimal floats, which stod would read.
    if (rate.empty() || rate.find_first_not_of("0123456789.eE+-") != std::string::npos ||
        (colon < text.size() && !Numbers(text.substr(colon + 1), 1, 1, &seed)))
        return false;
    std::size_t used = 0;
    try {
        fault->rate = std::stod(rate, &used);
    } catch (const std::exception&) {
        return false;
    }
    fault->kind = hdvmux::FaultKind::BitErrors;
    fault->seed = seed.empty() ? hdvmux::kDefaultSeed : seed[0];
    // The used length refuses a tail such as the "-3" of "1e-5-3". The fault is filled in before
    // this test, so its contents count only when the result is true.
    return used == rate.size() && fault->rate > 0 && fault->rate < 1;
}

// The faults the muxer writes, where pictures and GOPs are known.
bool ReadMuxFaults(Arguments& a) {
    if (a.silentVauxOption->count() > 0)
        a.options.silentVauxFrom = a.silentVauxFrom;
    for (const std::string& j : a.jumps) {
        const std::size_t colon = j.find(':');
        std::vector<unsigned long> gop;
        hdvmux::TimeStampJump jump;
        // "12:-3003" moves the time stamps back by 3003 ticks from GOP 12 on. Numbers takes no
        // sign, so the ticks go through SignedNumber.
        if (colon == std::string::npos || !Numbers(j.substr(0, colon), 1, 1, &gop) ||
            !SignedNumber(j.substr(colon + 1), &jump.ticks))
            return Refuse("--pts-jump", j);
        jump.gop = gop[0];
        a.options.timeStampJumps.push_back(jump);
    }
    return true;
}

// What the deck sends wrong comes before the damage on the way, which then finds the map and the
// headers as the deck sent them.
void ReadDeckFaults(Arguments& a) {
    if (a.pmtChangeOption->count() > 0)
        a.options.faults.push_back(AtPacket(hdvmux::FaultKind::ProgramMapChange, a.pmtChange));
    for (std::size_t p : a.corruptPes)
        a.options.faults.push_back(AtPacket(hdvmux::FaultKind::CorruptPesHeader, p));
    for (std::size_t p : a.corruptPts)
        a.options.faults.push_back(AtPacket(hdvmux::FaultKind::CorruptPts, p));
}

// In the order they are applied: the deck's, bit errors, flips, drops, bursts, doubles, insertions, then
// the cut end.
bool ReadFaults(Arguments& a) {
    ReadDeckFaults(a);
    if (!a.bitErrors.empty()) {
        hdvmux::Fault fault;
        if (!ReadBitErrors(a.bitErrors, &fault))
            return Refuse("--bit-errors", a.bitErrors);
        a.options.faults.push_back(fault);
    }
    for (const std::string& f : a.flips) {
        std::vector<unsigned long> v;
        // A mask of 0 would change nothing and one above 0xFF does not fit the byte, so both are
        // refused before the cast below. "100:4:0x0F" inverts the low four bits of byte 4 in
        // packet 100.
        if (!Numbers(f, 2, 3, &v) || (v.size() == 3 && (v[2] == 0 || v[2] > 0xFF)))
            return Refuse("--flip", f);
        hdvmux::Fault fault = AtPacket(hdvmux::FaultKind::FlipByte, v[0]);
        fault.offset = v[1];
        fault.mask = static_cast<std::uint8_t>(v.size() == 3 ? v[2] : 0xFF);
        a.options.faults.push_back(fault);
    }
    for (std::size_t p : a.drops)
        a.options.faults.push_back(AtPacket(hdvmux::FaultKind::DropPacket, p));
    for (const std::string& b : a.bursts) {
        std::vector<unsigned long> v;
        if (!Numbers(b, 2, 2, &v) || v[1] == 0)
            return Refuse("--burst", b);
        // A burst is one DropPacket fault with a count, not a fault for each packet lost.
        hdvmux::Fault fault = AtPacket(hdvmux::FaultKind::DropPacket, v[0]);
        fault.packetCount = v[1];
        a.options.faults.push_back(fault);
    }
    for (std::size_t p : a.doubles)
        a.options.faults.push_back(AtPacket(hdvmux::FaultKind::DoublePacket, p));
    for (const std::string& i : a.insertBytes) {
        std::vector<unsigned long> v;
        if (!Numbers(i, 2, 3, &v) || v[1] == 0)
            return Refuse("--insert-bytes", i);
        hdvmux::Fault fault = AtPacket(hdvmux::FaultKind::InsertBytes, v[0]);
        fault.byteCount = v[1];
        fault.seed = v.size() == 3 ? v[2] : hdvmux::kDefaultSeed;
        a.options.faults.push_back(fault);
    }
    for (std::size_t p : a.insertPackets)
        a.options.faults.push_back(AtPacket(hdvmux::FaultKind::InsertPacket, p));
    // The cut is pushed last so that it shortens the stream as the other faults left it. 0 means
    // no cut, so this option needs no pointer to tell whether it was given.
    if (a.cutEnd != 0) {
        hdvmux::Fault fault = AtPacket(hdvmux::FaultKind::CutEnd, 0);
        fault.byteCount = a.cutEnd;
        a.options.faults.push_back(fault);
    }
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
    // Null tells Mux that there is no audio; an empty audio file still goes in as an empty vector.
    // Mux runs before the output is opened, so when it fails, an existing output file stays as it
    // was.
    if (!hdvmux::Mux(video, a.audioPath.empty() ? nullptr : &audio, a.options, &result, &error)) {
        std::fprintf(stderr, "hdvmux: %s\n", error.c_str());
        return kExitFailed;
    }
    if (!WriteFile(a.outPath, result.stream)) {
        std::fprintf(stderr, "hdvmux: cannot write %s\n", a.outPath.c_str());
        return kExitFailed;
    }
    // The description follows the stream, so if it cannot be written the transport stream stays on
    // disk although the exit code is 1.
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
    app.set_version_flag("--version", std::string("hdvmux ") + TSP_VERSION);
    Arguments a;
    AddOptions(app, a);
    // On an error, and on --help or --version, this macro returns from main, so the code below
    // works on a complete command line.
    CLI11_PARSE(app, commandLine.Count(), commandLine.Argv());

    a.options.vaux = !a.noVaux;
    a.options.aaux = !a.noAaux;
    a.options.packData = !a.noPackData;
    // Reading stops at the first refused text, so one message is printed. The four functions fill
    // separate fields of Options, so their order decides which message that is and nothing else.
    if (!ReadTimecodes(a) || !ReadTrickPlay(a) || !ReadMuxFaults(a) || !ReadFaults(a))
        return kExitUsage;
    return Write(a);
}
