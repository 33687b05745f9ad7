#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "IngestSession.h"

namespace tsparse {

// report.json of one ingest, built only from what the host received: the status values, each
// output's units, and a row per committed video unit.
nlohmann::json BuildReport(const std::string& input, const std::string& outDir,
                           const tsphost::IngestResult& r);

// The video and audio formats as the report and the probe show them.
nlohmann::json FormatJson(std::int32_t videoFormat, std::int32_t audioFormat);

// The same rows as comma-separated values, one header line first.
std::string GOPTableCsv(const nlohmann::json& report);

// "HH:MM:SS:FF" of a GOP header's time_code, read from the first bytes of a video unit; empty when
// the unit carries none.
std::string GOPHeaderTimecode(const std::uint8_t* bytes, std::size_t size, bool* closedGOP);

} // namespace tsparse
