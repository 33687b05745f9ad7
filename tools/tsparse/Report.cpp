#include "Report.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <vector>

#include "PortableFile.h"
#include "Records.h"

namespace tsparse {

namespace {

constexpr std::uint8_t kGOPStartCode = 0xB8;
// A GOP header follows its sequence header within the first few hundred bytes of a unit.
constexpr std::size_t kGOPHeaderSearch = 4096;

const tsphost::OutputFile* Output(const tsphost::IngestResult& r, std::int32_t fifo) {
    for (const auto& o : r.outputs)
        if (o.fifo == fifo)
            return &o;
    return nullptr;
}

std::vector<std::uint8_t> ReadAll(const std::string& path) {
    std::vector<std::uint8_t> bytes;
    const int fd = tsphost::OpenFile(path, O_RDONLY);
    if (fd < 0)
        return bytes;
    std::uint8_t chunk[65536];
    for (std::int64_t n; (n = tsphost::ReadSome(fd, chunk, sizeof chunk)) > 0;)
        bytes.insert(bytes.end(), chunk, chunk + n);
    tsphost::CloseFile(fd);
    return bytes;
}

} // namespace

std::string GOPHeaderTimecode(const std::uint8_t* b, std::size_t size, bool* closedGOP) {
    for (std::size_t i = 0; i + 8 <= size; ++i) {
        if (b[i] != 0 || b[i + 1] != 0 || b[i + 2] != 1 || b[i + 3] != kGOPStartCode)
            continue;
        const std::uint32_t w = (std::uint32_t{b[i + 4]} << 24) | (std::uint32_t{b[i + 5]} << 16) |
                                (std::uint32_t{b[i + 6]} << 8) | b[i + 7];
        const bool drop = (w >> 31) != 0;
        char text[48];
        std::snprintf(text, sizeof text, "%02u:%02u:%02u%c%02u", (w >> 26) & 0x1F, (w >> 20) & 0x3F,
                      (w >> 13) & 0x3F, drop ? ';' : ':', (w >> 7) & 0x3F);
        if (closedGOP != nullptr)
            *closedGOP = ((w >> 6) & 1) != 0;
        return text;
    }
    return "";
}

nlohmann::json FormatJson(std::int32_t videoFormat, std::int32_t audioFormat) {
    using nlohmann::json;
    json video = {{"format", videoFormat}};
    if (const auto* f = tsphost::FindVideoFormat(videoFormat)) {
        video["codec"] = f->codec;
        video["width"] = f->width;
        video["height"] = f->height;
        video["frame_rate"] = f->ntscRate ? f->rate * 1000.0 / 1001.0 : f->rate;
        video["interlaced"] = f->interlaced < 0 ? json(nullptr) : json(f->interlaced == 1);
    }
    json audio = {{"format", audioFormat}};
    if (const char* codec = tsphost::AudioCodecName(audioFormat))
        audio["codec"] = codec;
    return json{{"video", video}, {"audio", audio}};
}

nlohmann::json BuildReport(const std::string& input, const std::string& outDir,
                           const tsphost::IngestResult& r) {
    using nlohmann::json;
    json report;
    report["input"] = input;
    report["bytes_parsed"] = r.bytesParsed;
    report["packet_size"] = r.stream.packetSize;
    report["program_map_found"] = r.stream.programMapFound;

    const json formats = FormatJson(r.stream.videoFormat, r.stream.audioFormat);
    report["video"] = formats["video"];
    report["audio"] = formats["audio"];

    const tsphost::StatusValues& s = r.status;
    json status = {{"errors", s.errorCount},
                   {"first_message", s.errorMessage},
                   {"frames_captured", s.framesCaptured},
                   {"index_entries", s.indexEntryCount},
                   {"min_gop_frames", s.minGOPLength},
                   {"max_gop_frames", s.maxGOPLength},
                   {"cancelled_gops", s.cancelledGOPs},
                   {"spare_minimum", s.spareMinimum},
                   {"spare_maximum", s.spareMaximum}};
    if (s.hasFirstCapturedTC) {
        status["first_captured_frame"] = s.firstCapturedFrames;
        status["first_captured_tc"] =
            tsphost::FramesToTimecode(s.firstCapturedFrames, s.firstCapturedRate, s.firstCapturedDrop > 0);
        status["first_captured_rate"] = s.firstCapturedRate;
    } else {
        status["first_captured_frame"] = nullptr;
        status["first_captured_tc"] = nullptr;
    }
    report["status"] = status;
    report["parse_failures"] = r.parseFailures;
    report["finished"] = r.finished;
    report["notes"] = r.notes;
    if (r.boundaryStops > 0)
        report["boundary_stops"] = r.boundaryStops;

    json outputs = json::array();
    json fifoErrors = json::array();
    for (const auto& o : r.outputs) {
        outputs.push_back({{"file", o.name},
                           {"fifo", o.fifo},
                           {"units", o.unit->Units().size()},
                           {"bytes", o.unit->CommittedBytes()},
                           {"discarded_units", o.unit->DiscardedUnitCount()},
                           {"abandoned_units", o.unit->AbandonedUnitCount()}});
        for (const auto& e : o.unit->Errors())
            fifoErrors.push_back(e);
    }
    report["outputs"] = outputs;
    report["fifo_errors"] = fifoErrors;

    // Frame index units by the offset their first entry gives: the start of their video unit.
    std::map<std::uint64_t, int> pictures;
    if (const auto* fi = Output(r, 3)) {
        const std::vector<std::uint8_t> entries = ReadAll(outDir + "/" + fi->name);
        for (const auto& u : fi->unit->Units()) {
            const std::size_t first = static_cast<std::size_t>(u.offset);
            const std::size_t count = static_cast<std::size_t>(u.size) / 16;
            if (count == 0 || first + count * 16 > entries.size())
                continue;
            int fields = 0;
            for (std::size_t i = 0; i < count; ++i) {
                const json e = DecodeRecord(RecordKind::FrameIndex, &entries[first + i * 16], i);
                if (e["type"] != "end")
                    ++fields;
            }
            pictures.emplace(ReadLE(&entries[first + 8], 8), fields / 2);
        }
    }
    json gops = json::array();
    const auto* videoOut = Output(r, 1);
    const auto* audioOut = Output(r, 2);
    const bool mpeg2 = videoOut != nullptr && videoOut->name == "video.m2v";
    int fd = videoOut != nullptr ? tsphost::OpenFile(outDir + "/" + videoOut->name, O_RDONLY) : -1;
    if (videoOut != nullptr) {
        std::vector<std::uint8_t> head(kGOPHeaderSearch);
        for (const auto& u : videoOut->unit->Units()) {
            json row = {{"unit", u.number}, {"offset", u.offset}, {"bytes", u.size}};
            const auto p = pictures.find(static_cast<std::uint64_t>(u.offset));
            row["pictures"] = p != pictures.end() ? json(p->second) : json(nullptr);
            if (mpeg2 && fd >= 0) {
                const std::int64_t n =
                    tsphost::ReadAt(fd, head.data(), std::min<std::size_t>(head.size(), u.size), u.offset);
                bool closed = false;
                const std::string tc =
                    n > 0 ? GOPHeaderTimecode(head.data(), static_cast<std::size_t>(n), &closed)
                          : std::string();
                row["timecode"] = tc.empty() ? json(nullptr) : json(tc);
                if (!tc.empty())
                    row["closed_gop"] = closed;
            }
            // Audio units close in the order the video units end, committed or dropped.
            const std::size_t a = static_cast<std::size_t>(u.number + u.discardsBefore);
            if (audioOut != nullptr && audioOut->name == "audio.mp2")
                row["audio_bytes"] = a < audioOut->unit->Units().size()
                                         ? json(audioOut->unit->Units()[a].size)
                                         : json(nullptr);
            gops.push_back(row);
        }
    }
    if (fd >= 0)
        tsphost::CloseFile(fd);
    report["gops"] = gops;
    return report;
}

std::string GOPTableCsv(const nlohmann::json& report) {
    std::string csv = "unit,offset,bytes,pictures,timecode,audio_bytes\n";
    auto cell = [](const nlohmann::json& row, const char* key) {
        if (!row.contains(key) || row[key].is_null())
            return std::string();
        return row[key].is_string() ? row[key].get<std::string>() : row[key].dump();
    };
    for (const auto& row : report["gops"])
        csv += cell(row, "unit") + "," + cell(row, "offset") + "," + cell(row, "bytes") + "," +
               cell(row, "pictures") + "," + cell(row, "timecode") + "," + cell(row, "audio_bytes") + "\n";
    return csv;
}

} // namespace tsparse
