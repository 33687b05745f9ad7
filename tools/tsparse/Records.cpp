#include "Records.h"

#include <cstdio>

namespace tsparse {

namespace {

constexpr RecordLayout kLayouts[] = {
    {RecordKind::FrameIndex, "frames", 16, {"index", "type", "temporal", "keyframe", "flags", "offset"}},
    {RecordKind::GOPMetadata, "gops", 12, {"index", "frames_before", "head", nullptr, nullptr, nullptr}},
    {RecordKind::AudioIndex, "audio", 16, {"index", "pts", "pts_time", "info", "packet_offset", nullptr}},
    {RecordKind::SequenceIndex, "inx", 12, {"index", "pts", "pts_time", "packet", nullptr, nullptr}},
};

// Frame index flag bits of byte 2.
constexpr std::uint8_t kRandomAccess = 0x80;
constexpr std::uint8_t kSequenceHeader = 0x40;
constexpr std::uint8_t kTypeMask = 0x30;

std::string Hex(std::uint64_t value, int digits) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%0*llX", digits, static_cast<unsigned long long>(value));
    return text;
}

std::string Seconds(std::uint64_t pts) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6f", static_cast<double>(pts) / 90000.0);
    return text;
}

bool EndsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

} // namespace

std::uint64_t ReadLE(const std::uint8_t* p, int bytes) {
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

const RecordLayout& Layout(RecordKind kind) {
    return kLayouts[static_cast<int>(kind)];
}

std::optional<RecordKind> KindFromTypeName(const std::string& name) {
    for (const auto& l : kLayouts)
        if (name == l.name)
            return l.kind;
    return std::nullopt;
}

std::optional<RecordKind> KindFromFileName(const std::string& path) {
    const std::string base = path.substr(path.find_last_of('/') + 1);
    if (base == "audio.idx")
        return RecordKind::AudioIndex;
    if (EndsWith(base, ".idx"))
        return RecordKind::FrameIndex;
    if (EndsWith(base, ".meta"))
        return RecordKind::GOPMetadata;
    if (EndsWith(base, ".inx"))
        return RecordKind::SequenceIndex;
    return std::nullopt;
}

nlohmann::json DecodeRecord(RecordKind kind, const std::uint8_t* r, std::size_t index) {
    nlohmann::json j;
    j["index"] = index;
    switch (kind) {
    case RecordKind::FrameIndex: {
        const std::uint8_t flags = r[2];
        static const char* const kTypes[] = {"I", "?", "P", "B"};
        // The closing entry of a stream: random access alone, no picture behind it.
        const bool end = r[0] == 0 && r[1] == 0 && flags == kRandomAccess;
        j["type"] = end ? "end" : kTypes[(flags & kTypeMask) >> 4];
        j["temporal_offset"] = static_cast<std::int8_t>(r[0]);
        j["keyframe_offset"] = static_cast<std::int8_t>(r[1]);
        j["flags"] = flags;
        j["random_access"] = (flags & kRandomAccess) != 0;
        j["sequence_header"] = (flags & kSequenceHeader) != 0;
        j["offset"] = ReadLE(r + 8, 8);
        break;
    }
    case RecordKind::GOPMetadata:
        j["frames_before"] = static_cast<std::uint32_t>(ReadLE(r + 8, 4));
        j["head"] = ReadLE(r, 8);
        break;
    case RecordKind::AudioIndex:
        j["pts"] = ReadLE(r, 8);
        j["pts_time"] = static_cast<double>(ReadLE(r, 8)) / 90000.0;
        j["info"] = static_cast<std::uint32_t>(ReadLE(r + 8, 4));
        j["packet_offset"] = static_cast<std::int32_t>(static_cast<std::uint32_t>(ReadLE(r + 12, 4)));
        break;
    case RecordKind::SequenceIndex:
        j["pts"] = ReadLE(r, 8);
        j["pts_time"] = static_cast<double>(ReadLE(r, 8)) / 90000.0;
        j["packet"] = static_cast<std::int32_t>(static_cast<std::uint32_t>(ReadLE(r + 8, 4)));
        break;
    }
    return j;
}

std::vector<std::string> TableRow(RecordKind kind, const nlohmann::json& j) {
    std::vector<std::string> row{std::to_string(j["index"].get<std::size_t>())};
    switch (kind) {
    case RecordKind::FrameIndex: {
        std::string flags = Hex(j["flags"].get<std::uint8_t>(), 2);
        if (j["random_access"].get<bool>())
            flags += " ra";
        if (j["sequence_header"].get<bool>())
            flags += " seq";
        row.insert(row.end(), {j["type"].get<std::string>(), std::to_string(j["temporal_offset"].get<int>()),
                               std::to_string(j["keyframe_offset"].get<int>()), flags,
                               std::to_string(j["offset"].get<std::uint64_t>())});
        break;
    }
    case RecordKind::GOPMetadata:
        row.insert(row.end(), {std::to_string(j["frames_before"].get<std::uint32_t>()),
                               Hex(j["head"].get<std::uint64_t>(), 16)});
        break;
    case RecordKind::AudioIndex:
        row.insert(row.end(), {std::to_string(j["pts"].get<std::uint64_t>()),
                               Seconds(j["pts"].get<std::uint64_t>()), Hex(j["info"].get<std::uint32_t>(), 8),
                               std::to_string(j["packet_offset"].get<std::int32_t>())});
        break;
    case RecordKind::SequenceIndex:
        row.insert(row.end(),
                   {std::to_string(j["pts"].get<std::uint64_t>()), Seconds(j["pts"].get<std::uint64_t>()),
                    std::to_string(j["packet"].get<std::int32_t>())});
        break;
    }
    return row;
}

} // namespace tsparse
