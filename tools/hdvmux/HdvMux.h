#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ElementaryStreams.h"
#include "Faults.h"
#include "TimecodeText.h"
#include "TsMux.h"

namespace hdvmux {

// The program is laid out on the packet layer's PIDs.
namespace kPid = tsptest::kHdvPid;

namespace kStreamType {
constexpr std::uint8_t Mpeg2Video = 0x02;
constexpr std::uint8_t H264Video = 0x1B;
constexpr std::uint8_t Mpeg1Audio = 0x03;
constexpr std::uint8_t Ac3Audio = 0x81;
constexpr std::uint8_t AAUX = 0xA0;
constexpr std::uint8_t VAUX = 0xA1;
constexpr std::uint8_t PackData = 0xA2;
} // namespace kStreamType

// A recording timecode at a nominal rate of 24, 25, 30, 50 or 60 frames per second.
using Timecode = tsphost::Timecode;

// "HH:MM:SS:FF", or with ';' before the frames for drop frame.
bool ParseTimecode(const std::string& text, Timecode* out);
using tsphost::FormatTimecode;

// Frames since midnight of tc at nominal rate base (drop frame counts only at 30 and 60); -1 if tc
// does not exist at that rate.
long FrameNumber(const Timecode& tc, int base);
// The rate a timecode counts at for a frame rate: 50 and 60 count frame pairs, at 25 and 30.
int TimecodeBase(int frameRate);
Timecode FromFrameNumber(long frame, int base, bool dropFrame);

// From this GOP on (counted from 0 in stream order), the recording timecode restarts at timecode.
struct RecordingBreak {
    std::size_t gop = 0;
    Timecode timecode;
};

// GOPs first to first + count - 1 are trick play: DSM trick mode in their PES headers, frame packs
// without timecode, and the program map's registration descriptor saying so while they last.
// intraOnly: each of these GOPs is its I picture alone (temporal reference 0), as a deck sends while
// it shuttles; MPEG-2 video only.
struct TrickPlay {
    std::size_t first = 0;
    std::size_t count = 0;
    bool intraOnly = false;
};

// From this GOP on (stream order) every PTS and DTS, the frame packs' included, moves by ticks (90 kHz,
// modulo 2^33), as where two captures were joined or a deck restarted its clock: every picture from
// the GOP's first and every audio frame sent after it. The PCR and the arrival times run on.
struct TimeStampJump {
    std::size_t gop = 0;
    std::int64_t ticks = 0;
};

struct Options {
    // Timecode of the first frame in display order, counted as TimecodeBase gives (as are the breaks');
    // without it the first GOP header's, which the encoder counts at the full frame rate.
    std::optional<Timecode> startTimecode;
    std::vector<RecordingBreak> breaks;
    std::vector<TrickPlay> trickPlay;
    std::vector<Fault> faults;
    // The program map keeps its VAUX PID, but no frame pack is sent from this GOP on (0: never).
    std::optional<std::size_t> silentVauxFrom;
    std::vector<TimeStampJump> timeStampJumps;
    // 188, or 192 with a 4-byte prefix carrying a 30-bit arrival time (27 MHz).
    std::size_t packetSize = 188;
    // DTS of the first picture, 90 kHz; never 0, which readers take as unset.
    std::uint64_t firstDts = 90000;
    bool vaux = true;
    bool aaux = true;
    // TTC packs in the pack PID's adaptation field; the pack PID itself stays, as the PCR PID.
    bool packData = true;
    // PAT and PMT again after this many packets.
    std::size_t tablesEvery = 400;
    // frame_rate_code of an H.264 stream, whose rate is not read from it; 4 is 29.97.
    std::uint8_t h264FrameRateCode = 4;
    // Recording date and time of the frame packs: year (two digits), month, day.
    int recYear = 26, recMonth = 12, recDay = 30;
};

// What was written for one picture, in stream (decode) order.
struct PictureRecord {
    std::size_t gop = 0;
    std::uint16_t temporalReference = 0;
    std::uint8_t codingType = 0;
    std::uint64_t pts = 0;
    std::uint64_t dts = 0;
    bool trickPlay = false;
    Timecode timecode; // of this picture's own frame
    std::size_t esOffset = 0;
    std::size_t esSize = 0;
};

struct AudioRecord {
    std::uint64_t pts = 0;
    std::size_t esOffset = 0;
    std::size_t esSize = 0;
};

struct MuxResult {
    std::vector<std::uint8_t> stream;
    std::size_t packetSize = 188;
    std::size_t packetCount = 0; // before the faults
    std::vector<PictureRecord> pictures;
    std::vector<AudioRecord> audio;
    std::vector<Timecode> gopTimecodes; // first frame of each GOP in display order
    std::uint32_t frameDuration = 0;    // 90 kHz ticks, rounded down for 59.94
};

// Writes one HDV program from an MPEG-2 video elementary stream and, if audio is not null, an MPEG-1
// Layer II or AC-3 stream. An H.264 stream is written the same way, without frame packs.
bool Mux(const std::vector<std::uint8_t>& video, const std::vector<std::uint8_t>* audio,
         const Options& options, MuxResult* out, std::string* error);

} // namespace hdvmux
