#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "IndexRecords.h"

namespace tsparse {

// The binary records an ingest writes, in the order of Record's alternatives.
enum class RecordKind { FrameIndex, GOPMetadata, AudioIndex, SequenceIndex };

struct RecordLayout {
    RecordKind kind;
    const char* name; // as --type takes it
    std::size_t size; // bytes per record
    const char* columns[6];
};

const RecordLayout& Layout(RecordKind kind);
std::optional<RecordKind> KindFromTypeName(const std::string& name);
// By the file's name, after the last '/' or '\': audio.idx, *.idx, *.meta, *.inx.
std::optional<RecordKind> KindFromFileName(const std::string& path);

// One record of a file; index is its number in the file.
struct Record {
    std::size_t index;
    std::variant<tsphost::FrameIndexEntry, tsphost::GOPMetadata, tsphost::AudioIndexEntry,
                 tsphost::SequenceIndexRecord>
        fields;

    RecordKind Kind() const { return static_cast<RecordKind>(fields.index()); }
};

void to_json(nlohmann::json& j, const Record& record);

Record DecodeRecord(RecordKind kind, const std::uint8_t* record, std::size_t index);
// The record's fields as the table's cells, in the layout's column order.
std::vector<std::string> TableRow(const Record& record);

} // namespace tsparse
