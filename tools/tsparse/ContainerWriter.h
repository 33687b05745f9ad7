#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ContainerPlan.h"
#include "GopLedger.h"
#include "TsPeek.h"

namespace tsparse {

// One container made from the elementary streams and the frame index of one set of outputs.
struct ContainerJob {
    ContainerKind kind = ContainerKind::Mov;
    std::string path; // of the container
    bool overwrite = false;
    VideoCodec codec = VideoCodec::Mpeg2;
    std::string video, index; // the set's video.m2v (or video.h264) and frames.idx
    enum class Audio { Mpeg1, Ac3, Lpcm };
    Audio audioCodec = Audio::Mpeg1;
    std::string audio; // its audio.mp2, audio.ac3 or audio.pcm; empty without audio
    // AC-3 or LPCM: the audio files and audio.idx of every set of the stream in order (a split's
    // clips, else this one's), which the pictures take their audio from by time.
    std::vector<std::string> audioParts, audioIndexParts;
    // The PTS of the first coded picture, where the host read it: the audio index's times are put
    // beside the pictures by it. Without it pass-through audio starts with the first picture.
    std::optional<std::uint64_t> firstPicturePts;
    std::vector<GopRow> rows;
    std::optional<tsphost::Timecode> timecode; // of the first picture, at the picture rate
    std::optional<tsphost::RecDateTime> recorded;
};

// Whether this build writes containers; where it does not, what to install.
bool ContainersBuilt(std::string* whyNot);

// The GOP units as they are, the audio units (MXF: as PCM, which OP1a carries), the timecode and the
// recording date. False with the reason when the container could not be written; a partial file is
// removed.
// What went in: its pictures, and the video units left out because the index lists none of theirs.
struct ContainerContents {
    std::int64_t frames = 0;
    int unitsLeftOut = 0;
};
bool WriteContainer(const ContainerJob& job, ContainerContents* contents, std::string* error);

} // namespace tsparse
