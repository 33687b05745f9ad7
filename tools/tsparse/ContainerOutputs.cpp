/*
 * Turns a finished set of ingest outputs, whole or one clip of a split, into a container file.
 * WholeContainerSet and ClipContainerSet gather paths, rows, timecode and first picture time into
 * a ContainerSet, which points into the caller's results. AddContainer builds a job from it, has
 * it written and enters the outcome in the reports. For AVC, LocateAvcVideo has to come first,
 * while the first set's video.h264 still exists, since AddContainer may remove that file.
 */
#include "ContainerOutputs.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "ContainerWriter.h"
#include "PortableFile.h"
#include "TSParser/IParserInitParams.h"

namespace tsparse {

namespace {

// Null if no output came from this fifo; otherwise the pointer is into outputs and is valid only
// as long as that vector is left alone.
const tsphost::OutputFile* OutputOf(const std::vector<tsphost::OutputFile>& outputs, std::int32_t fifo) {
    for (const auto& o : outputs)
        if (o.fifo == fifo)
            return &o;
    return nullptr;
}

// Declared ahead because AddContainer calls it before its definition below.
void WriteSetContainer(const ContainerRequest& request, const ContainerSet& set, IngestReport* report);

// The first bytes of a video file, by which the host's reading of the stream finds where it begins.
std::vector<std::uint8_t> VideoHead(const std::string& path) {
    std::vector<std::uint8_t> head(sizeof(VideoPes::head));
    const int fd = tsphost::OpenFile(path, O_RDONLY);
    if (fd < 0)
        return {};
    const auto got = tsphost::ReadAt(fd, head.data(), head.size(), 0);
    tsphost::CloseFile(fd);
    // A short file gives a short head and a failed read an empty one, like a failed open; the
    // caller gets no error.
    head.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return head;
}

bool IsAvc(const std::vector<tsphost::OutputFile>& outputs) {
    const tsphost::OutputFile* video = OutputOf(outputs, TSParser::kFifoVideo);
    return video != nullptr && video->name == "video.h264";
}

// MPEG-2: the PTS of its first GOP's sequence header's PES packet, which holds the I picture.
std::optional<std::uint64_t> FirstMpeg2Pts(const std::vector<GopRow>& rows, const GopStarts& starts) {
    // The first row with pictures decides, even if its input position is unknown: later rows are
    // not tried, as their PTS would belong to a later picture.
    for (const GopRow& row : rows)
        if (row.pictures && *row.pictures > 0)
            return row.gopInputStart ? starts.PtsOfGopAt(*row.gopInputStart) : std::nullopt;
    return std::nullopt;
}

} // namespace

void LocateAvcVideo(const std::string& firstSetDir, GopStarts* starts) {
    starts->FindAvcStart(VideoHead(firstSetDir + "/video.h264"));
}

bool ContainerTakes(ContainerKind kind, VideoCodec codec, std::string* whyNot) {
    // Its index gives H.264 pictures no temporal offsets: they would be shown in decode order.
    if (kind == ContainerKind::Mxf && codec == VideoCodec::Avc) {
        *whyNot = "--container mxf: libavformat's MXF muxer loses the display order of H.264 long GOP "
                  "pictures; use --container mov or mkv for AVC";
        return false;
    }
    return true;
}

std::string WholeContainerName(const std::string& input, ContainerKind kind) {
    std::string stem = input == "-" ? "ingest" : input;
    // Both separators are cut, then the last extension: "/rec/tape.01.ts" gives "tape.01.mov" for
    // mov. A dot in first place is no extension, so ".ts" becomes ".ts.mov", and a path that ends
    // in a slash falls back to "ingest".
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
        // The captured frame count goes through its text form; if that does not parse, the clip
        // has no timecode.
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
                               int pictureRate, const GopStarts& starts) {
    ContainerSet set;
    set.dir = outDir;
    set.name = WholeContainerName(input, kind);
    set.outputs = &result.outputs;
    // The set borrows rows and outputs instead of copying them: report and result have to outlive
    // it, and report.gops has to hold a value.
    set.rows = &*report.gops;
    set.timecode = ClipTimecode(result.status, true, std::nullopt, false, pictureRate);
    if (!report.recordings.empty())
        set.recorded = report.recordings.front().recFirst;
    set.parts = {{outDir, &result.outputs}};
    if (IsAvc(result.outputs))
        set.firstPicturePts = starts.PtsOfAvcPictureAt(0);
    else
        set.firstPicturePts = FirstMpeg2Pts(*set.rows, starts);
    return set;
}

ContainerSet ClipContainerSet(const std::string& outDir, ContainerKind kind, const ClipSplitter::Clip& clip,
                              const std::vector<ClipSplitter::Clip>& clips,
                              const tsphost::IngestResult& result, const IngestReport& own, int pictureRate,
                              const GopStarts& starts) {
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
    for (const ClipSplitter::Clip& c : clips) {
        // The clip is found by its address, so it has to be an element of clips itself; a copy
        // would leave part at 0.
        if (&c == &clip)
            set.part = set.parts.size();
        set.parts.emplace_back(outDir + "/" + c.folder, &c.outputs);
    }
    // An AVC clip's first picture is looked up by where its video starts in the stream, a whole
    // ingest's at 0; MPEG-2 goes by the input position in its rows.
    if (IsAvc(clip.outputs))
        set.firstPicturePts = starts.PtsOfAvcPictureAt(clip.videoStart);
    else
        set.firstPicturePts = FirstMpeg2Pts(*set.rows, starts);
    return set;
}

void AddContainer(const ContainerRequest& request, const ContainerSet& set, IngestReport* report,
                  IngestReport* whole) {
    // Remembers how many errors there were, so that only those of this container are copied to the
    // whole report.
    const std::size_t errorsBefore = report->fifoErrors.size();
    WriteSetContainer(request, set, report);
    if (whole == nullptr)
        return;
    whole->fifoErrors.insert(whole->fifoErrors.end(),
                             report->fifoErrors.begin() + static_cast<long>(errorsBefore),
                             report->fifoErrors.end());
    // Takes all container rows of the clip's report, so each clip's report should go through here
    // once; the folder in front tells apart files of different clips.
    for (ContainerRow row : report->containers) {
        row.file = set.folder + "/" + row.file;
        whole->containers.push_back(row);
    }
}

namespace {

// Picks the files by fifo and name, writes the container and, if only is set, removes the
// elementary streams it replaces. A failed write is added to fifoErrors and returns before a row
// is reported or a file removed, so the sources survive it.
void WriteSetContainer(const ContainerRequest& request, const ContainerSet& set, IngestReport* report) {
    ContainerJob job;
    job.kind = request.kind;
    job.path = set.dir + "/" + set.name;
    job.overwrite = request.overwrite;
    job.rows = *set.rows;
    job.timecode = set.timecode;
    job.recorded = set.recorded;
    job.firstPicturePts = set.firstPicturePts;
    const tsphost::OutputFile* video = OutputOf(*set.outputs, TSParser::kFifoVideo);
    const tsphost::OutputFile* index = OutputOf(*set.outputs, TSParser::kFifoFrameIndex);
    const tsphost::OutputFile* audio = OutputOf(*set.outputs, TSParser::kFifoAudio);
    const tsphost::OutputFile* audioIndex = OutputOf(*set.outputs, TSParser::kFifoAudioIndex);
    if (video == nullptr || index == nullptr) {
        report->fifoErrors.push_back(job.path +
                                     ": not written: a container holds video with its frame index");
        return;
    }
    job.codec = video->name == "video.h264" ? VideoCodec::Avc : VideoCodec::Mpeg2;
    job.video = set.dir + "/" + video->name;
    job.index = set.dir + "/" + index->name;
    // MP2 goes in as this set's single file and needs no index. AC-3 and LPCM are placed by their
    // index and draw on the files of all sets, as a clip's audio may lie in another clip's file.
    if (audio != nullptr && audio->name == "audio.mp2") {
        job.audio = set.dir + "/" + audio->name;
    } else if (audio != nullptr && audioIndex != nullptr &&
               (audio->name == "audio.ac3" || audio->name == "audio.pcm")) {
        job.audio = set.dir + "/" + audio->name;
        // Each set adds one element to both lists, empty where it has no such file, so that audio
        // and index stay paired and positions agree with set.part.
        for (const auto& [dir, outputs] : set.parts) {
            const tsphost::OutputFile* a = OutputOf(*outputs, TSParser::kFifoAudio);
            const tsphost::OutputFile* i = OutputOf(*outputs, TSParser::kFifoAudioIndex);
            job.audioParts.push_back(a != nullptr ? dir + "/" + a->name : std::string());
            job.audioIndexParts.push_back(i != nullptr ? dir + "/" + i->name : std::string());
        }
        job.audioCodec = audio->name == "audio.ac3" ? ContainerJob::Audio::Ac3 : ContainerJob::Audio::Lpcm;
        if (!job.firstPicturePts)
            report->notes.push_back(job.path + ": " + audio->name +
                                    " starts with the first picture: the host found no time stamp of it");
    } else if (audio != nullptr) {
        report->notes.push_back(job.path + ": " + audio->name + " left out: no index times it");
    }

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
    // The container holds them now. Pass-through audio of a split goes once the last clip's
    // container is written, as each clip takes its audio from every clip's by time.
    std::vector<std::string> held = {job.video};
    // With one part or none, the audio serves this set alone and goes now. With three parts, the
    // sets with part 0 and 1 keep all audio files, and the one with part 2 removes the three
    // together; this relies on the sets being written in order.
    if (job.audioParts.size() <= 1)
        held.push_back(job.audio);
    else if (set.part + 1 == set.parts.size())
        held.insert(held.end(), job.audioParts.begin(), job.audioParts.end());
    for (const std::string& path : held) {
        // Empty paths stand for a set without usable audio or a part without an audio file.
        if (path.empty())
            continue;
        // A file that cannot be removed is reported as an error, but the loop goes on and the
        // container's row stays. The note gives the path relative to the set's folder, or in full
        // for another clip's audio.
        if (!tsphost::RemovePath(path))
            report->fifoErrors.push_back("cannot remove " + path + ": " + std::strerror(errno));
        else
            report->notes.push_back(
                (path.rfind(set.dir + "/", 0) == 0 ? path.substr(set.dir.size() + 1) : path) +
                " removed: " + set.name + " holds it");
    }
}

} // namespace

} // namespace tsparse
