#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tsparse {

// The binary records an ingest writes, all little-endian.
enum class RecordKind { FrameIndex, GOPMetadata, AudioIndex, SequenceIndex };

struct RecordLayout {
    RecordKind kind;
    const char* name; // as --type takes it
    std::size_t size; // bytes per record
    const char* columns[6];
};

const RecordLayout& Layout(RecordKind kind);
std::optional<RecordKind> KindFromTypeName(const std::string& name);
// By the file's name: audio.idx, *.idx, *.meta, *.inx.
std::optional<RecordKind> KindFromFileName(const std::string& path);

// One record decoded into named fields; index is its number in the file.
nlohmann::json DecodeRecord(RecordKind kind, const std::uint8_t* record, std::size_t index);
// The record's fields as the table's cells, in the layout's column order.
std::vector<std::string> TableRow(RecordKind kind, const nlohmann::json& record);

std::uint64_t ReadLE(const std::uint8_t* p, int bytes);

} // namespace tsparse
