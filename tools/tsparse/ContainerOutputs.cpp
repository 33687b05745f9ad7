#include "ContainerOutputs.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "ContainerWriter.h"
#include "PortableFile.h"
#include "TSParser/IParserInitParams.h"

namespace tsparse {

namespace {

const tsphost::OutputFile* OutputOf(const std::vector<tsphost::OutputFile>& outputs, std::int32_t fifo) {
    for (const auto& o : outputs)
        if (o.fifo == fifo)
            return &o;
    return nullptr;
}

void WriteSetContainer(const ContainerRequest& request, const ContainerSet& set, IngestReport* report);

} // namespace

std::string WholeContainerName(const std::string& input, ContainerKind kind) {
    std::string stem = input == "-" ? "ingest" : input;
    const auto slash = stem.find_last_of("/\\");
    if (slash != std::string::npos)
        stem = stem.substr(slash + 1);
    const auto dot = stem.find_last_of('.');
    if (dot != std::string::npos && dot > 0)
        stem = stem.substr(0, dot);
    return (stem.empty() ? std::string("ingest") : stem) + "." + ContainerExtension(kind);
}

std::optional<tsphost::Timecode> ClipTimecode(const tsphost::StatusValues& status, bool firstClip,
                                              const std::optional<tsphost::Timecode>& gopHeader,
                                              bool headersCountPairs, int pictureRate) {
    if (firstClip) {
        if (!status.hasFirstCapturedTC)
            return std::nullopt;
        const auto tc = tsphost::ParseTimecode(tsphost::FramesToTimecode(
            status.firstCapturedFrames, status.firstCapturedRate, status.firstCapturedDrop > 0));
        if (!tc)
            return std::nullopt;
        return AtPictureRate(*tc, pictureRate);
    }
    if (!gopHeader)
        return std::nullopt;
    return headersCountPairs ? AtPictureRate(*gopHeader, pictureRate) : *gopHeader;
}

ContainerSet WholeContainerSet(const std::string& outDir, const std::string& input, ContainerKind kind,
                               const tsphost::IngestResult& result, const IngestReport& report,
                               int pictureRate) {
    ContainerSet set;
    set.dir = outDir;
    set.name = WholeContainerName(input, kind);
    set.outputs = &result.outputs;
    set.rows = &*report.gops;
    set.timecode = ClipTimecode(result.status, true, std::nullopt, false, pictureRate);
    if (!report.recordings.empty())
        set.recorded = report.recordings.front().recFirst;
    return set;
}

ContainerSet ClipContainerSet(const std::string& outDir, ContainerKind kind, const ClipSplitter::Clip& clip,
                              const tsphost::IngestResult& result, const IngestReport& own, int pictureRate) {
    ContainerSet set;
    set.dir = outDir + "/" + clip.folder;
    set.name = clip.folder + "." + ContainerExtension(kind);
    set.folder = clip.folder;
    set.outputs = &clip.outputs;
    set.rows = &*own.gops;
    const std::optional<tsphost::Timecode> header =
        own.recordings.empty() ? std::nullopt : own.recordings.front().firstTimecode;
    set.timecode = ClipTimecode(result.status, clip.number == 1, header,
                                HeadersCountPairs(*own.gops, pictureRate), pictureRate);
    if (!own.recordings.empty())
        set.recorded = own.recordings.front().recFirst;
    return set;
}

void AddContainer(const ContainerRequest& request, const ContainerSet& set, IngestReport* report,
                  IngestReport* whole) {
    const std::size_t errorsBefore = report->fifoErrors.size();
    WriteSetContainer(request, set, report);
    if (whole == nullptr)
        return;
    whole->fifoErrors.insert(whole->fifoErrors.end(),
                             report->fifoErrors.begin() + static_cast<long>(errorsBefore),
                             report->fifoErrors.end());
    for (ContainerRow row : report->containers) {
        row.file = set.folder + "/" + row.file;
        whole->containers.push_back(row);
    }
}

namespace {

void WriteSetContainer(const ContainerRequest& request, const ContainerSet& set, IngestReport* report) {
    ContainerJob job;
    job.kind = request.kind;
    job.path = set.dir + "/" + set.name;
    job.overwrite = request.overwrite;
    job.rows = *set.rows;
    job.timecode = set.timecode;
    job.recorded = set.recorded;
    const tsphost::OutputFile* video = OutputOf(*set.outputs, TSParser::kFifoVideo);
    const tsphost::OutputFile* index = OutputOf(*set.outputs, TSParser::kFifoFrameIndex);
    const tsphost::OutputFile* audio = OutputOf(*set.outputs, TSParser::kFifoAudio);
    if (video == nullptr || video->name != "video.m2v" || index == nullptr) {
        report->fifoErrors.push_back(job.path +
                                     ": not written: a container holds MPEG-2 video with its frame index");
        return;
    }
    job.video = set.dir + "/" + video->name;
    job.index = set.dir + "/" + index->name;
    if (audio != nullptr && audio->name == "audio.mp2")
        job.audio = set.dir + "/" + audio->name;
    else if (audio != nullptr)
        report->notes.push_back(job.path + ": " + audio->name +
                                " left out: a container carries MPEG-1 audio");

    ContainerContents contents;
    std::string error;
    if (!WriteContainer(job, &contents, &error)) {
        report->fifoErrors.push_back(error);
        return;
    }
    const std::int64_t frames = contents.frames;
    if (contents.unitsLeftOut > 0)
        report->notes.push_back(
            job.path + ": " + std::to_string(contents.unitsLeftOut) +
            " video units left out: the frame index lists none of their pictures (trick play)");
    ContainerRow row;
    row.file = set.name;
    row.container = ContainerExtension(request.kind);
    row.firstTimecode = set.timecode ? tsphost::FormatTimecode(*set.timecode) : std::string();
    row.frames = frames;
    report->containers.push_back(row);
    if (!request.quiet)
        std::fprintf(stderr, "tsparse: %s: first timecode %s, %lld frames\n", job.path.c_str(),
                     row.firstTimecode.empty() ? "none" : row.firstTimecode.c_str(),
                     static_cast<long long>(frames));
    if (!request.only)
        return;
    // The container holds them now.
    for (const std::string& path : {job.video, job.audio}) {
        if (path.empty())
            continue;
        if (!tsphost::RemovePath(path))
            report->fifoErrors.push_back("cannot remove " + path + ": " + std::strerror(errno));
        else
            report->notes.push_back(path.substr(set.dir.size() + 1) + " removed: " + set.name + " holds it");
    }
}

} // namespace

} // namespace tsparse
