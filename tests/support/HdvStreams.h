#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "TsMux.h"

namespace tsptest {

// An HDV 1080i program of whole GOPs: I2 B0 B1 P5 ... in coded order, one video PES per picture
// with its PTS and DTS, a VAUX frame pack per picture, MPEG-1 Layer II audio frames in time order.
struct HdvProgramOptions {
    int gops = 4;
    bool vaux = true;
    // After each GOP's first picture a pack-PID packet with the TTC pack of its first picture shown.
    bool pack = false;
    bool audio = true;
    bool aaux = true;
    // The GOP headers count from this hour; the packs and frame packs from 01:00:00:00.
    int gopHeaderHour = 1;
    std::size_t tablesEvery = 0;
    // 192-byte packets with pseudo-random prefixes from this seed (0: 188-byte packets).
    std::uint32_t prefixSeed = 0;
    // 15 pictures of this size make a GOP well above the trick-play size.
    std::size_t pictureBytes = 6000;
    std::uint64_t firstPTS = 900000;
};

namespace kHdvProgram {
constexpr std::uint64_t FrameTicks = 3003;
constexpr int PicturesPerGOP = 15;
constexpr std::uint64_t AudioFrameTicks = 2160;
} // namespace kHdvProgram

TsMux HdvProgram(const HdvProgramOptions& options = HdvProgramOptions());

// A timecode as a frame count at 30 frames per second.
std::int32_t HdvFrameCount(int hours, int minutes, int seconds, int frames);

// An AVC program (stream type 27) of GOPs of one IDR picture with AUD, SPS and PPS and pFrames P
// pictures, one video PES per access unit, MPEG-1 audio after each GOP when audio is set.
struct AvcProgramOptions {
    int gops = 3;
    int pFrames = 2;
    bool audio = true;
    std::uint32_t prefixSeed = 0;
    std::size_t sliceBytes = 300;
};

// The stream and, for each GOP, the index of the packet that holds its first byte (its AUD).
struct AvcProgram {
    TsMux mux;
    std::vector<std::size_t> gopPackets;
};

AvcProgram MakeAvcProgram(const AvcProgramOptions& options = AvcProgramOptions());

} // namespace tsptest
