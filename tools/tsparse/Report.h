#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ContainerPlan.h"
#include "GopLedger.h"
#include "GopStarts.h"
#include "IndexRecords.h"
#include "IngestSession.h"
#include "Recordings.h"

namespace tsparse {

// One output's unit counts, as its FIFO kept them.
struct OutputRow {
    std::string file;
    std::int32_t fifo = 0;
    std::size_t units = 0;
    std::int64_t bytes = 0;
    std::int32_t discardedUnits = 0;
    std::int32_t abandonedUnits = 0;
};
void to_json(nlohmann::json& j, const OutputRow& row);
std::vector<OutputRow> OutputRows(const std::vector<tsphost::OutputFile>& outputs);
// Every output's write failures and contract breaks, in output order.
std::vector<std::string> FifoErrors(const std::vector<tsphost::OutputFile>& outputs);

// One clip of a split ingest, in the whole stream's numbers.
struct ClipRow {
    int number = 0;
    std::string folder;
    BreakReason reason = BreakReason::StartOfStream;
    std::int32_t firstGOP = 0, lastGOP = 0;
    std::int64_t videoOffset = 0, videoBytes = 0;
};
void to_json(nlohmann::json& j, const ClipRow& row);

// One loss the ingest saw. The GOP it touched is known where the frame packs give the GOPs' input
// ranges.
struct DamageRow {
    std::string kind;
    std::optional<std::int64_t> inputOffset;
    std::int64_t bytes = 0;
    std::int64_t count = 1; // packets, or GOPs for cancelled GOPs
    std::optional<std::int32_t> gop;
    std::optional<std::string> timecode;
    std::optional<std::uint16_t> pid; // of a continuity gap
};
void to_json(nlohmann::json& j, const DamageRow& row);
std::vector<DamageRow> DamageRows(const tsphost::IngestResult& r);
// Names the GOP of each event that lies in a row's input range, and marks the row damaged.
void MarkDamage(std::vector<DamageRow>* damage, std::vector<GopRow>* rows);
// A GOP that began in the input, was touched by damage and never reached the outputs: one "lost
// GOP" row each, and the damage in its range gets its time code. starts are in input order.
void NameLostGops(const std::vector<GopStart>& starts, const std::vector<GopRow>& rows,
                  std::vector<DamageRow>* damage);
// Something was lost: bytes skipped, a packet the module could not read, packets missing.
bool HasLosses(const std::vector<DamageRow>& damage);
// "188 bytes skipped, 1 bad packet, 3 continuity gaps, 1 GOP lost" of the losses; empty when there
// were none.
std::string LossesText(const std::vector<DamageRow>& damage);

// What became of the start timecode asked for.
struct StartRow {
    std::string requested;
    bool reached = false;
    bool missed = false; // passed before a frame was captured
    std::optional<std::string> firstCapturedTimecode;
    std::optional<std::int32_t> firstCapturedFrame; // frames from the first captured picture to the start
    std::optional<std::string> streamFirstTimecode, streamLastTimecode; // of the GOPs the module timed
};
void to_json(nlohmann::json& j, const StartRow& row);
std::optional<StartRow> StartRowOf(const tsphost::IngestResult& r);
// "start timecode X was not found: the stream runs from A to B" when the start was asked for and
// capture never began; empty otherwise.
std::string StartNotFoundText(const std::optional<StartRow>& start);

// report.json of one ingest or of one clip, built only from what the host received.
struct IngestReport {
    std::string input;
    std::int64_t bytesParsed = 0;
    tsphost::StreamInfo stream;
    tsphost::StatusValues status;
    std::vector<std::string> parseFailures;
    std::int64_t parseFailuresNotListed = 0; // shown only when there were any
    bool finished = false;
    std::vector<std::string> notes;
    std::int32_t boundaryStops = 0; // shown only when there were any
    std::vector<DamageRow> damage;
    bool interrupted = false; // shown only when it was
    // A split's whole report has its clips instead of outputs and rows.
    std::optional<std::vector<OutputRow>> outputs;
    std::vector<std::string> fifoErrors;
    std::optional<std::vector<GopRow>> gops;
    std::vector<Recording> recordings;
    std::optional<std::vector<ClipRow>> clips;
    std::optional<ClipRow> clip;   // in a clip's own report
    std::optional<StartRow> start; // when a start timecode was asked for
    // Set where a component other than CTSParser parsed the input.
    std::optional<std::string> component;
    std::optional<std::string> elementaryStream; // "h264" for a bare stream
    std::optional<std::vector<tsphost::SequenceIndexRecord>> sequenceRecords;
    std::vector<ContainerRow> containers; // shown only when there are any
};
void to_json(nlohmann::json& j, const IngestReport& report);

// The status values, the stream and the calls of an ingest; the outputs, rows, recordings and clips
// are the caller's to add.
IngestReport ReportOf(const std::string& input, const tsphost::IngestResult& r);

// "HH:MM:SS:FF" of the status' first captured timecode; empty when there is none.
std::string FirstCapturedTimecode(const tsphost::StatusValues& s);

// The video and audio formats as the report and the probe show them.
nlohmann::json FormatJson(std::int32_t videoFormat, std::int32_t audioFormat);

} // namespace tsparse
