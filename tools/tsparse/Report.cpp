#include "Report.h"

#include "TSParser/IParserInitParams.h"

namespace tsparse {

namespace {

using nlohmann::json;

json StatusJson(const tsphost::StatusValues& s) {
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
        status["first_captured_tc"] = FirstCapturedTimecode(s);
        status["first_captured_rate"] = s.firstCapturedRate;
    } else {
        status["first_captured_frame"] = nullptr;
        status["first_captured_tc"] = nullptr;
    }
    return status;
}

} // namespace

std::string FirstCapturedTimecode(const tsphost::StatusValues& s) {
    if (!s.hasFirstCapturedTC)
        return "";
    return tsphost::FramesToTimecode(s.firstCapturedFrames, s.firstCapturedRate, s.firstCapturedDrop > 0);
}

json FormatJson(std::int32_t videoFormat, std::int32_t audioFormat) {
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

void to_json(json& j, const OutputRow& row) {
    j = {{"file", row.file},
         {"fifo", row.fifo},
         {"units", row.units},
         {"bytes", row.bytes},
         {"discarded_units", row.discardedUnits},
         {"abandoned_units", row.abandonedUnits}};
}

std::vector<OutputRow> OutputRows(const std::vector<tsphost::OutputFile>& outputs) {
    std::vector<OutputRow> rows;
    for (const auto& o : outputs)
        rows.push_back({o.name, o.fifo, o.unit->Units().size(), o.unit->CommittedBytes(),
                        o.unit->DiscardedUnitCount(), o.unit->AbandonedUnitCount()});
    return rows;
}

std::vector<std::string> FifoErrors(const std::vector<tsphost::OutputFile>& outputs) {
    std::vector<std::string> errors;
    for (const auto& o : outputs)
        errors.insert(errors.end(), o.unit->Errors().begin(), o.unit->Errors().end());
    return errors;
}

void to_json(json& j, const ClipRow& row) {
    j = {{"number", row.number},         {"folder", row.folder},    {"began_by", BreakReasonName(row.reason)},
         {"first_gop", row.firstGOP},    {"last_gop", row.lastGOP}, {"video_offset", row.videoOffset},
         {"video_bytes", row.videoBytes}};
}

void to_json(json& j, const IngestReport& report) {
    j = FormatJson(report.stream.videoFormat, report.stream.audioFormat);
    j["input"] = report.input;
    j["bytes_parsed"] = report.bytesParsed;
    j["packet_size"] = report.stream.packetSize;
    j["program_map_found"] = report.stream.programMapFound;
    j["status"] = StatusJson(report.status);
    j["parse_failures"] = report.parseFailures;
    j["finished"] = report.finished;
    j["notes"] = report.notes;
    if (report.boundaryStops > 0)
        j["boundary_stops"] = report.boundaryStops;
    if (report.outputs)
        j["outputs"] = *report.outputs;
    j["fifo_errors"] = report.fifoErrors;
    if (report.gops)
        j["gops"] = *report.gops;
    j["recordings"] = RecordingsJson(report.recordings);
    if (report.clips)
        j["clips"] = *report.clips;
    if (report.clip)
        j["clip"] = *report.clip;
}

IngestReport ReportOf(const std::string& input, const tsphost::IngestResult& r) {
    IngestReport report;
    report.input = input;
    report.bytesParsed = r.bytesParsed;
    report.stream = r.stream;
    report.status = r.status;
    report.parseFailures = r.parseFailures;
    report.finished = r.finished;
    report.notes = r.notes;
    report.boundaryStops = r.boundaryStops;
    return report;
}

} // namespace tsparse
