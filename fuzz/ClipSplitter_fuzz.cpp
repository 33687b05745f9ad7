// Drives the clip splitter as tsparse --split runs it: the host's ingest loop through the built
// plug-in with the splitter between the module and the clip files, frame packs read beside the
// module, and limits that cut within a recording now and then. Traps when the clips, one after
// the other, are not the whole ingest of the same input (video, audio, GOP metadata, audio index
// in the same buffers; a clip cut before an open GOP without that GOP's leading B pictures, whose
// unit is rewritten as closed), or a clip's frame index does not close at its own video's end.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "ClipSplitter.h"
#include "FuzzIngest.h"
#include "IndexRecords.h"
#include "StreamTables.h"
#include "VauxScanner.h"

namespace {

using fuzzingest::Check;
using Bytes = std::vector<std::uint8_t>;

// The clips' folder, one per process, emptied before each input.
const std::filesystem::path& ScratchDir() {
    static const std::filesystem::path dir = [] {
        // Jobs run side by side, each with a folder of its own.
        const std::filesystem::path d =
            std::filesystem::temp_directory_path() / ("ClipSplitter_fuzz." + std::to_string(::getpid()));
        std::filesystem::create_directories(d);
        return d;
    }();
    return dir;
}

Bytes ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

Bytes Joined(const std::vector<Bytes>& units) {
    Bytes all;
    for (const Bytes& u : units)
        all.insert(all.end(), u.begin(), u.end());
    return all;
}

// The whole ingest's video as the clips must hold it: without the leading B pictures each clip cut
// before an open GOP dropped. A clip's first unit is then rewritten (closed_gop, time code,
// temporal references): only its size is compared.
struct SplitVideo {
    Bytes bytes;
    std::vector<std::pair<std::size_t, std::size_t>> rewritten; // [from, to) in bytes
};

SplitVideo VideoAsSplit(const std::vector<Bytes>& units,
                        const std::vector<tsparse::ClipSplitter::Clip>& clips) {
    SplitVideo v;
    v.bytes = Joined(units);
    std::size_t removed = 0;
    for (const auto& clip : clips) {
        if (!clip.leadingCut)
            continue;
        const auto first = static_cast<std::size_t>(clip.firstGOP);
        Check(first < units.size());
        const tsparse::LeadingCut& cut = *clip.leadingCut;
        Check(cut.from + cut.bytes <= units[first].size());
        const std::size_t start = static_cast<std::size_t>(clip.videoStart) - removed;
        Check(start + cut.from + cut.bytes <= v.bytes.size());
        const auto at = v.bytes.begin() + static_cast<std::ptrdiff_t>(start + cut.from);
        v.bytes.erase(at, at + static_cast<std::ptrdiff_t>(cut.bytes));
        v.rewritten.emplace_back(start, start + units[first].size() - cut.bytes);
        removed += cut.bytes;
    }
    return v;
}

bool SameOutsideRewritten(const Bytes& clips, const SplitVideo& expected) {
    if (clips.size() != expected.bytes.size())
        return false;
    std::size_t at = 0;
    for (const auto& [from, to] : expected.rewritten) {
        if (!std::equal(clips.begin() + static_cast<std::ptrdiff_t>(at),
                        clips.begin() + static_cast<std::ptrdiff_t>(from),
                        expected.bytes.begin() + static_cast<std::ptrdiff_t>(at)))
            return false;
        at = to;
    }
    return std::equal(clips.begin() + static_cast<std::ptrdiff_t>(at), clips.end(),
                      expected.bytes.begin() + static_cast<std::ptrdiff_t>(at));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto sync = tsphost::FindSync(data, size);
    if (!sync)
        return 0;
    const std::uint8_t pick = data[size - 1];
    tsphost::IngestOptions options;
    options.startTimecode = fuzzingest::StartTimecode(data, size, data[size - 2]);
    options.bufferPackets = (pick & 0x80) != 0 ? 5577 : 1 + pick % 8;
    const fuzzingest::Outputs whole = fuzzingest::IngestToMemory(data, size, options, true);
    // Nothing committed, nothing to route: the split's stages (a video unit's capacity each) are
    // not worth making.
    bool committed = false;
    for (const auto& [fifo, units] : whole.units)
        committed = committed || !units.empty();
    if (!committed)
        return 0;

    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(ScratchDir(), ignored))
        std::filesystem::remove_all(entry.path(), ignored);
    tsparse::VauxScanner scanner;
    for (const auto& s : tsparse::ReadProgramTables(data, size).streams)
        if (s.streamType == tsphost::kTs::StreamTypeVaux)
            scanner.SetPid(s.pid);
    tsparse::SplitOptions split;
    split.outDir = ScratchDir().string();
    split.breakGapSeconds = (pick & 0x08) != 0 ? 0 : 1;
    // Limits small enough to cut a short stream's recording.
    split.maxBytes = (pick & 0x10) != 0 ? 150000 : 0;
    split.everySeconds = (pick & 0x20) != 0 ? 0.5 : 0;
    tsparse::ClipSplitter splitter(split, &scanner);
    tsphost::IngestResult result;
    options.interpose = [&splitter, &result](const tsphost::OutputFile& out) {
        if (out.fifo == TSParser::kFifoVideo) {
            const auto* f = tsphost::FindVideoFormat(result.stream.videoFormat);
            const int rate = f != nullptr ? f->rate : 0;
            splitter.SetPictureRate(rate, f == nullptr ? 0 : f->ntscRate ? rate * 1000.0 / 1001.0 : rate);
        }
        return splitter.Interpose(out);
    };
    const std::uint32_t packetSize = sync->packetSize;
    options.beforeParse = [&scanner, packetSize](const std::uint8_t* b, std::size_t n, std::int64_t at) {
        scanner.Scan(b, n, packetSize, at);
    };
    Check(fuzzingest::Ingest(data, size, options, &result));
    splitter.Finish(static_cast<std::int64_t>(size));
    // Without a recording there is no clip to hold the pass-through audio a whole ingest keeps.
    if (!splitter.Errors().empty() || splitter.Clips().empty())
        return 0;

    for (const std::int32_t fifo : {TSParser::kFifoVideo, TSParser::kFifoAudio, TSParser::kFifoGOPMetadata,
                                    TSParser::kFifoAudioIndex}) {
        const auto name = whole.names.find(fifo);
        if (name == whole.names.end())
            continue;
        Bytes clips;
        for (const auto& clip : splitter.Clips()) {
            const Bytes part = ReadFile(ScratchDir() / clip.folder / name->second);
            clips.insert(clips.end(), part.begin(), part.end());
        }
        if (fifo == TSParser::kFifoVideo)
            Check(SameOutsideRewritten(clips, VideoAsSplit(whole.units.at(fifo), splitter.Clips())));
        else
            Check(clips == Joined(whole.units.at(fifo)));
    }
    const auto video = whole.names.find(TSParser::kFifoVideo);
    if (video == whole.names.end() || video->second != "video.m2v")
        return 0;
    for (const auto& clip : splitter.Clips()) {
        const auto entries = tsphost::DecodeRecords<tsphost::FrameIndexEntry>(
            ReadFile(ScratchDir() / clip.folder / "frames.idx"));
        Check(entries.has_value());
        if (entries->empty())
            continue;
        Check(entries->back().IsMpeg2StreamEnd());
        Check(entries->back().streamOffset == ReadFile(ScratchDir() / clip.folder / "video.m2v").size());
    }
    return 0;
}
