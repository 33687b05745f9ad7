#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "GopLedger.h"
#include "IndexRecords.h"
#include "TimecodeText.h"

namespace tsparse {

enum class ContainerKind { Mov, Mxf, Mkv };
enum class VideoCodec { Mpeg2, Avc };
// "mov", "mxf" or "mkv".
std::optional<ContainerKind> ContainerKindOf(const std::string& name);
const char* ContainerExtension(ContainerKind kind);

// A container file as the report names it.
struct ContainerRow {
    std::string file; // from the report's folder
    std::string container;
    std::string firstTimecode;
    std::int64_t frames = 0;
};
void to_json(nlohmann::json& j, const ContainerRow& row);

// The module counts the timecodes of 50 and 60 picture streams in frame pairs: the first picture
// of a pair at the picture rate.
tsphost::Timecode AtPictureRate(tsphost::Timecode tc, int pictureRate);
// Whether the GOP headers of a 50 or 60 picture stream count frame pairs: no frame number of theirs
// reaches the pair count's rate.
bool HeadersCountPairs(const std::vector<GopRow>& rows, int pictureRate);

// What a sequence header, its extension and the first picture coding extension of a clip say.
struct SequenceFacts {
    int width = 0, height = 0;
    int aspectRatioCode = 0; // aspect_ratio_information: 1 square pixels, 2 4:3, 3 16:9, 4 2.21:1
    int frameRateCode = 0;
    bool progressiveSequence = false;
    bool topFieldFirst = true;
    // The sample aspect the display aspect gives at this size; 0/0 when it is not known.
    int sarNum = 0, sarDen = 0;
    // AVC: the first sequence and picture parameter sets with their start codes, which the
    // containers carry apart from the pictures.
    std::vector<std::uint8_t> parameterSets;
    // AVC: what reading a picture timing SEI's pic_struct takes (the delays before it, in bits).
    bool picStructPresent = false;
    int picTimingDelayBits = 0;
};

// A picture's fields as its picture coding extension gives them.
struct PictureFields {
    bool found = false;
    bool topFieldFirst = false;
    bool repeatFirstField = false;
};

// The sequence facts of the first sequence header in bytes; nothing without one.
std::optional<SequenceFacts> ReadSequenceFacts(const std::uint8_t* bytes, std::size_t size);
// The picture coding extension before the first slice of a picture's bytes.
PictureFields ReadPictureFields(const std::uint8_t* bytes, std::size_t size);
// An AVC unit's facts from its first sequence parameter set (size, frame rate, sample aspect;
// without one in the VUI the 16:9 of HDV), the first picture parameter set and its first slice
// (field order); nothing without a sequence parameter set.
std::optional<SequenceFacts> ReadAvcFacts(const std::uint8_t* bytes, std::size_t size);

// The pic_struct of the first picture timing SEI before an AVC picture's first slice; nothing
// without one (or when the sequence gives none).
std::optional<int> ReadAvcPicStruct(const std::uint8_t* bytes, std::size_t size, const SequenceFacts& facts);

// The PES packets of pass-through audio (AC-3 or LPCM) in its file, from its index entries.
struct AudioPes {
    std::int64_t offset = 0;
    std::int32_t bytes = 0;
    std::uint64_t pts = 0; // 90 kHz
};
enum class PassThroughAudio { Ac3, Lpcm };
// LPCM's format as the header of its PES packets gives it.
struct LpcmFormat {
    int sampleRate = 0, channels = 0, bitsPerSample = 0;
    int codedChannels = 0; // an odd count is padded with one
};
std::optional<LpcmFormat> LpcmFormatOf(std::uint32_t header);
// Bytes before the first PES start (a packet's tail the stream began in) lie before the first.
// False when the entries hold more bytes than the file.
bool PlanAudioPes(const std::vector<tsphost::AudioIndexEntry>& entries, PassThroughAudio kind,
                  std::int64_t fileSize, std::vector<AudioPes>* pes);

// One picture as the container holds it. Times are in ticks of half a frame, so that a repeated
// field (3:2 pulldown) lasts what it shows.
struct PlannedPicture {
    std::int64_t offset = 0; // in the clip's video file
    std::int32_t size = 0;
    bool key = false;
    std::int64_t codedIndex = 0, displayIndex = 0;
    std::int64_t dts = 0, pts = 0, duration = 2;
};

// One GOP's audio unit and the tick its GOP's first picture is shown at.
struct PlannedAudio {
    std::int64_t offset = 0; // in the clip's audio file
    std::int32_t bytes = 0;
    std::int64_t startTick = 0;
};

struct ContainerPlan {
    std::vector<PlannedPicture> pictures;
    std::vector<PlannedAudio> audio;
    std::int64_t endTick = 0; // after the last picture shown
    // Coded pictures a displayed one may wait for, in frames: display order lags decode order.
    std::int64_t reorderFrames = 0;
    // Units with pictures but no frame index entries: trick play the module committed unindexed.
    int unitsLeftOut = 0;
};

// Reads a unit's bytes: false when they cannot be read whole.
using UnitReader =
    std::function<bool(std::int64_t offset, std::int32_t size, std::vector<std::uint8_t>* out)>;

// Cuts the clip's GOP units into pictures at the offsets of their frame index entries (two per
// picture, in decode order), puts them in display order by the entries' temporal offsets, and times
// each by its picture coding extension. Every byte of every unit lands in one picture, so the
// pictures together are the units. A unit without pictures (a sequence end code) joins the picture
// before it; one whose pictures the index does not list is left out. False with the reason when the index and
// the units do not fit together.
// AVC entries give each picture's display position directly; its units carry the facts in their
// parameter sets.
bool PlanContainer(VideoCodec codec, const std::vector<GopRow>& rows,
                   const std::vector<tsphost::FrameIndexEntry>& entries, const UnitReader& readVideo,
                   ContainerPlan* plan, std::optional<SequenceFacts>* facts, std::string* error);

} // namespace tsparse
