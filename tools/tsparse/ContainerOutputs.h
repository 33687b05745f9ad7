#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ClipSplitter.h"
#include "ContainerPlan.h"
#include "GopStarts.h"
#include "IngestSession.h"
#include "Report.h"

namespace tsparse {

// What --container asks of an ingest.
struct ContainerRequest {
    ContainerKind kind = ContainerKind::Mov;
    bool only = false; // the elementary streams go once the container holds them
    bool overwrite = false;
    bool quiet = false;
};

// Whether the container can carry the video: false with the reason where it cannot.
bool ContainerTakes(ContainerKind kind, VideoCodec codec, std::string* whyNot);

// Where the stream's AVC video (the first set's, before any container is written) begins among the
// video PES packets the host read, by which the containers time their audio.
void LocateAvcVideo(const std::string& firstSetDir, GopStarts* starts);

// The container of a whole ingest: named after its input ("ingest" for standard input).
std::string WholeContainerName(const std::string& input, ContainerKind kind);

// One set of outputs (a whole ingest's or a clip's) and what its container carries.
struct ContainerSet {
    std::string dir;    // holds the outputs
    std::string name;   // of the container, in dir
    std::string folder; // of a clip, in the whole stream's report
    const std::vector<tsphost::OutputFile>* outputs = nullptr;
    const std::vector<GopRow>* rows = nullptr;
    std::optional<tsphost::Timecode> timecode; // of the first picture, at the picture rate
    std::optional<RecDateTime> recorded;
    std::optional<std::uint64_t> firstPicturePts; // of its first coded picture, 90 kHz
    // Every set's folder and outputs in the stream's order, and which is this one.
    std::vector<std::pair<std::string, const std::vector<tsphost::OutputFile>*>> parts;
    std::size_t part = 0;
};

// A whole ingest's outputs, after its report has its rows and recordings.
ContainerSet WholeContainerSet(const std::string& outDir, const std::string& input, ContainerKind kind,
                               const tsphost::IngestResult& result, const IngestReport& report,
                               int pictureRate, const GopStarts& starts);
// A clip's outputs, after its own report has its rows and recordings; clips are all of the split's.
ContainerSet ClipContainerSet(const std::string& outDir, ContainerKind kind, const ClipSplitter::Clip& clip,
                              const std::vector<ClipSplitter::Clip>& clips,
                              const tsphost::IngestResult& result, const IngestReport& own, int pictureRate,
                              const GopStarts& starts);

// Writes the set's container and names it in report, and in a split's whole report under the
// clip's folder; a failure goes to their errors. Prints a line for it unless quiet.
void AddContainer(const ContainerRequest& request, const ContainerSet& set, IngestReport* report,
                  IngestReport* whole = nullptr);

// The first picture's timecode at the picture rate: the module's first captured one for the first
// clip, the GOP header's for a later one (doubled where the headers count frame pairs).
std::optional<tsphost::Timecode> ClipTimecode(const tsphost::StatusValues& status, bool firstClip,
                                              const std::optional<tsphost::Timecode>& gopHeader,
                                              bool headersCountPairs, int pictureRate);

} // namespace tsparse
