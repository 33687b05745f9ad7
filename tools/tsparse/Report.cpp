/*
 * Turns the outcome of an ingest into a report, its JSON and short texts about a missed start or
 * lost data. ReportOf copies the result and has DamageRows list the damage; MarkDamage then ties
 * each damage row to the GOP whose input range holds it, and NameLostGops looks for GOPs that were
 * not kept among the damage still untied. MarkDamage therefore has to run before NameLostGops, and
 * both before HasLosses and LossesText if these are to count lost GOPs. The to_json overloads are
 * found by the JSON library through the argument's type, so nested rows convert by themselves.
 */
#include "Report.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "PortableFile.h"
#include "Records.h"
#include "TSParser/IParserInitParams.h"

namespace tsparse {

namespace {

using nlohmann::json;

// The status starts its minimums at this value, which then stands for none.
constexpr std::int32_t kNoMinimum = 0x7FFFFFFF;

json OrNull(std::int32_t value, bool none) {
    return none ? json(nullptr) : json(value);
}

json StatusJson(const tsphost::StatusValues& s) {
    // Without a minimum GOP length no distance between I pictures was seen, so no maximum either.
    const bool noGOPLength = s.minGOPLength == kNoMinimum;
    // The maximum turns null only when it is 0 as well, so one that was really measured is still
    // shown.
    json status = {{"errors", s.errorCount},
                   {"first_message", s.errorMessage},
                   {"frames_captured", s.framesCaptured},
                   {"index_entries", s.indexEntryCount},
                   {"min_gop_frames", OrNull(s.minGOPLength, noGOPLength)},
                   {"max_gop_frames", OrNull(s.maxGOPLength, noGOPLength && s.maxGOPLength == 0)},
                   {"cancelled_gops", s.cancelledGOPs},
                   {"spare_minimum", OrNull(s.spareMinimum, s.spareMinimum == kNoMinimum)},
                   {"spare_maximum", s.spareMaximum}};
    // The rate is written only with a timecode. Without one, the frame and timecode keys stay as
    // null and the rate key is left out.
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
    // Only a positive drop value means drop-frame; zero and negative values give a plain count.
    return tsphost::FramesToTimecode(s.firstCapturedFrames, s.firstCapturedRate, s.firstCapturedDrop > 0);
}

json FormatJson(std::int32_t videoFormat, std::int32_t audioFormat) {
    json video = {{"format", videoFormat}};
    // A format number not in the table leaves only "format" in the object, so readers cannot count
    // on the other keys.
    if (const auto* f = tsphost::FindVideoFormat(videoFormat)) {
        video["codec"] = f->codec;
        video["width"] = f->width;
        video["height"] = f->height;
        // The table holds the nominal rate: 30 with ntscRate set becomes 30 * 1000 / 1001, about
        // 29.97.
        video["frame_rate"] = f->ntscRate ? f->rate * 1000.0 / 1001.0 : f->rate;
        // A negative value means that the scan type is not known, which null keeps apart from
        // progressive.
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

// The counts are read at the moment of the call, so rows made before the outputs are finished can
// fall short. Each o.unit must still be alive here.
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
    // This replaces the whole of j with the video and audio objects, so it has to come before the
    // other keys are set.
    j = FormatJson(report.stream.videoFormat, report.stream.audioFormat);
    j["input"] = report.input;
    // Here and below, an optional part that was not filled in leaves its key out instead of giving
    // null.
    if (report.component)
        j["component"] = *report.component;
    if (report.elementaryStream)
        j["elementary_stream"] = *report.elementaryStream;
    j["bytes_parsed"] = report.bytesParsed;
    j["packet_size"] = report.stream.packetSize;
    j["program_map_found"] = report.stream.programMapFound;
    j["status"] = StatusJson(report.status);
    j["parse_failures"] = report.parseFailures;
    if (report.parseFailuresNotListed > 0)
        j["parse_failures_not_listed"] = report.parseFailuresNotListed;
    j["finished"] = report.finished;
    j["notes"] = report.notes;
    if (report.boundaryStops > 0)
        j["boundary_stops"] = report.boundaryStops;
    if (report.outputs)
        j["outputs"] = *report.outputs;
    j["fifo_errors"] = report.fifoErrors;
    j["damage"] = report.damage;
    // Present only when true, so a missing key means the run was not interrupted.
    if (report.interrupted)
        j["interrupted"] = true;
    if (report.gops)
        j["gops"] = *report.gops;
    if (report.sequenceRecords) {
        json records = json::array();
        // The record's position becomes its index, which gives the same form as a record decoded
        // from a file.
        for (std::size_t i = 0; i < report.sequenceRecords->size(); ++i)
            records.push_back(Record{i, (*report.sequenceRecords)[i]});
        j["sequence_records"] = records;
    }
    j["recordings"] = RecordingsJson(report.recordings);
    if (report.clips)
        j["clips"] = *report.clips;
    if (report.clip)
        j["clip"] = *report.clip;
    if (report.start)
        j["start"] = *report.start;
    if (!report.containers.empty())
        j["containers"] = report.containers;
}

// Fills only what the ingest result itself tells. The outputs, GOPs, recordings, clips and
// containers keep their defaults, and the caller has to add them.
IngestReport ReportOf(const std::string& input, const tsphost::IngestResult& r) {
    IngestReport report;
    report.input = input;
    report.bytesParsed = r.bytesParsed;
    report.stream = r.stream;
    report.status = r.status;
    report.parseFailures = r.parseFailures;
    report.parseFailuresNotListed = r.parseFailuresNotListed;
    report.finished = r.finished;
    report.notes = r.notes;
    report.boundaryStops = r.boundaryStops;
    report.damage = DamageRows(r);
    // A signal noted by the process counts even when the ingest did not record it, for example one
    // that came after the result was made.
    report.interrupted = r.interrupted || tsphost::InterruptSignal() != 0;
    report.start = StartRowOf(r);
    return report;
}

namespace {

json OrNull(const std::optional<std::string>& text) {
    return text ? json(*text) : json(nullptr);
}

} // namespace

void to_json(json& j, const StartRow& row) {
    j = {{"requested", row.requested},
         {"reached", row.reached},
         {"missed", row.missed},
         {"first_captured_timecode", OrNull(row.firstCapturedTimecode)},
         {"first_captured_frame", row.firstCapturedFrame ? json(*row.firstCapturedFrame) : json(nullptr)},
         {"stream_first_timecode", OrNull(row.streamFirstTimecode)},
         {"stream_last_timecode", OrNull(row.streamLastTimecode)}};
}

std::optional<StartRow> StartRowOf(const tsphost::IngestResult& r) {
    if (!r.start)
        return std::nullopt;
    const tsphost::StatusValues& s = r.status;
    StartRow row;
    row.requested = tsphost::FormatTimecode(*r.start);
    // Without the second status there is no direct answer, so a captured first timecode is taken
    // as proof that the start was reached.
    row.reached = s.hasStatus2 ? s.atOrPastStart : s.hasFirstCapturedTC;
    row.missed = s.startMissed;
    if (s.hasFirstCapturedTC) {
        row.firstCapturedTimecode = FirstCapturedTimecode(s);
        // The frame is filled in only with the second status; otherwise it stays empty and shows
        // as null.
        if (s.hasStatus2)
            row.firstCapturedFrame = s.firstCapturedFrame;
    }
    // Both are required, so the first and last timecodes are set together. StartNotFoundText
    // relies on this when it tests the first and then reads both.
    if (s.firstSeenFrames && s.lastSeenFrames) {
        row.streamFirstTimecode = tsphost::FramesToTimecode(*s.firstSeenFrames, s.seenRate, s.seenDrop > 0);
        row.streamLastTimecode = tsphost::FramesToTimecode(*s.lastSeenFrames, s.seenRate, s.seenDrop > 0);
    }
    return row;
}

std::string StartNotFoundText(const std::optional<StartRow>& start) {
    // An empty text means there is nothing to tell: either no start was asked for or it was
    // reached.
    if (!start || start->reached)
        return "";
    char text[200];
    if (start->streamFirstTimecode)
        std::snprintf(text, sizeof text, "start timecode %s was not found: the stream runs from %s to %s",
                      start->requested.c_str(), start->streamFirstTimecode->c_str(),
                      start->streamLastTimecode->c_str());
    else
        std::snprintf(text, sizeof text, "start timecode %s was not found: the stream shows no timecode",
                      start->requested.c_str());
    return text;
}

namespace {

// Kinds for rows that do not come from a single damage event. HasLosses and LossesText pick rows
// by these names, so each must differ from the names DamageKindName gives.
constexpr const char* kRepeatedPackets = "repeated packets";
constexpr const char* kCancelledGOPs = "cancelled GOPs";
constexpr const char* kMoreDamage = "more damage, not listed";
constexpr const char* kLostGOP = "lost GOP";

bool IsMended(const DamageRow& d) {
    return d.kind == tsphost::DamageKindName(tsphost::DamageEvent::Kind::MendedPesHeader);
}

} // namespace

void to_json(json& j, const DamageRow& row) {
    j = {{"kind", row.kind}, {"bytes", row.bytes}, {"count", row.count}};
    // These three keys are present in each row, as null where not known, while "pid" appears only
    // in rows that have one.
    j["input_offset"] = row.inputOffset ? json(*row.inputOffset) : json(nullptr);
    j["gop"] = row.gop ? json(*row.gop) : json(nullptr);
    j["timecode"] = row.timecode ? json(*row.timecode) : json(nullptr);
    if (row.pid)
        j["pid"] = *row.pid;
}

std::vector<DamageRow> DamageRows(const tsphost::IngestResult& r) {
    std::vector<DamageRow> rows;
    // The GOP and timecode stay empty here, as only MarkDamage and NameLostGops can tell them. The
    // pid is kept for continuity gaps alone.
    for (const tsphost::DamageEvent& e : r.damage)
        rows.push_back(
            {tsphost::DamageKindName(e.kind), e.inputOffset, e.bytes, e.packets, std::nullopt, std::nullopt,
             e.kind == tsphost::DamageEvent::Kind::ContinuityGap ? std::optional(e.pid) : std::nullopt});
    // Stands for the events beyond those listed: count says how many, and with no offset the row
    // cannot be tied to a GOP.
    if (r.damageNotListed > 0)
        rows.push_back(
            {kMoreDamage, std::nullopt, 0, r.damageNotListed, std::nullopt, std::nullopt, std::nullopt});
    // The module counts these without saying where.
    if (r.repeatedPackets > 0)
        rows.push_back(
            {kRepeatedPackets, std::nullopt, 0, r.repeatedPackets, std::nullopt, std::nullopt, std::nullopt});
    if (r.status.cancelledGOPs > 0)
        rows.push_back({kCancelledGOPs, std::nullopt, 0, r.status.cancelledGOPs, std::nullopt, std::nullopt,
                        std::nullopt});
    return rows;
}

void MarkDamage(std::vector<DamageRow>* damage, std::vector<GopRow>* rows) {
    for (DamageRow& d : *damage) {
        // Summary rows have no position, so they match no GOP.
        if (!d.inputOffset)
            continue;
        for (std::size_t i = 0; i < rows->size(); ++i) {
            GopRow& row = (*rows)[i];
            // The GOP's own input range is preferred, with the row's range as the fallback. Start
            // and end are chosen by the same test so that they never come from different ranges.
            const std::optional<std::int64_t> start = row.gopInputStart ? row.gopInputStart : row.inputOffset;
            const std::optional<std::int64_t> end = row.gopInputStart ? row.gopInputEnd : row.inputEnd;
            // The end is exclusive: with ranges 1000 to 2000 and 2000 to 3000, damage at 2000
            // belongs to the second. A row with an open range is passed over.
            if (!start || !end || *d.inputOffset < *start || *d.inputOffset >= *end)
                continue;
            // A mended header left the GOP whole.
            row.damaged = row.damaged || !IsMended(d);
            // This is the row's position in the list, and setting it also tells NameLostGops that
            // the damage is accounted for.
            d.gop = static_cast<std::int32_t>(i);
            if (row.hasGOPHeaders && row.timecode)
                d.timecode = row.timecode->Text();
            break;
        }
    }
}

// The starts have to be in rising order of input offset, because each GOP is taken to end where
// the next one starts.
void NameLostGops(const std::vector<GopStart>& starts, const std::vector<GopRow>& rows,
                  std::vector<DamageRow>* damage) {
    std::vector<DamageRow> lost;
    for (std::size_t i = 0; i < starts.size(); ++i) {
        const std::int64_t start = starts[i].inputOffset;
        // The last GOP has no known end, so all damage after its start falls to it, and its row
        // below gives 0 bytes for the unknown length.
        const std::int64_t end =
            i + 1 < starts.size() ? starts[i + 1].inputOffset : std::numeric_limits<std::int64_t>::max();
        // A GOP was kept when some row starts at exactly the same input offset. A row without
        // gopInputStart matches none.
        const bool kept = std::any_of(rows.begin(), rows.end(),
                                      [start](const GopRow& row) { return row.gopInputStart == start; });
        if (kept)
            continue;
        bool touched = false;
        for (DamageRow& d : *damage) {
            // Damage already tied to a kept GOP cannot explain a lost one, so it is passed over.
            if (d.gop || !d.inputOffset || *d.inputOffset < start || *d.inputOffset >= end)
                continue;
            touched = true;
            // The damage row takes the lost GOP's timecode but no GOP number, since no row exists
            // for that GOP.
            d.timecode = starts[i].timecode;
        }
        // A GOP dropped by design (before the start, trick play) has nothing in its range.
        if (touched)
            lost.push_back({kLostGOP, start, i + 1 < starts.size() ? end - start : 0, 1, std::nullopt,
                            starts[i].timecode, std::nullopt});
    }
    // Added after the loop, so the new rows are not themselves searched as damage. With starts at
    // 1000 and 5000, no row for the first and damage at 3000, the new row has offset 1000 and 4000
    // bytes.
    damage->insert(damage->end(), lost.begin(), lost.end());
}

bool HasLosses(const std::vector<DamageRow>& damage) {
    // A repeated packet is a copy: discarding it loses nothing; a mended PES header lost nothing either. GOPs
    // are cancelled by design too (trick play, a timecode break), so they are reported but do not make the
    // run fail.
    for (const DamageRow& d : damage)
        if (d.kind != kRepeatedPackets && d.kind != kCancelledGOPs && !IsMended(d))
            return true;
    return false;
}

std::string LossesText(const std::vector<DamageRow>& damage) {
    // The units differ: lost sync adds up bytes, bad packets add up their counts, and gaps and
    // lost GOPs count rows. Other kinds add nothing, so the text can be empty even where HasLosses
    // is true.
    std::int64_t skipped = 0, badPackets = 0, gaps = 0, lostGOPs = 0;
    for (const DamageRow& d : damage) {
        if (d.kind == tsphost::DamageKindName(tsphost::DamageEvent::Kind::LostSync))
            skipped += d.bytes;
        else if (d.kind == tsphost::DamageKindName(tsphost::DamageEvent::Kind::BadPacket))
            badPackets += d.count;
        // How many packets a gap lost is known only modulo 16.
        else if (d.kind == tsphost::DamageKindName(tsphost::DamageEvent::Kind::ContinuityGap))
            ++gaps;
        else if (d.kind == kLostGOP)
            ++lostGOPs;
    }
    std::string text;
    // Leaves out zero counts and puts a comma only between parts: 188 skipped bytes and one gap
    // give "188 bytes skipped, 1 continuity gap".
    const auto add = [&text](std::int64_t n, const char* what) {
        if (n > 0)
            text += (text.empty() ? "" : ", ") + std::to_string(n) + " " + what;
    };
    add(skipped, skipped == 1 ? "byte skipped" : "bytes skipped");
    add(badPackets, badPackets == 1 ? "bad packet" : "bad packets");
    add(gaps, gaps == 1 ? "continuity gap" : "continuity gaps");
    add(lostGOPs, lostGOPs == 1 ? "GOP lost" : "GOPs lost");
    return text;
}

} // namespace tsparse
