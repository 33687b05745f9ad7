/*
 * Decodes the fixed-size records of index files and shows them as JSON objects or table rows. A
 * kind is found from a type name or a file name, its layout gives the record size and column
 * titles, and DecodeRecord turns the bytes into a Record that to_json and TableRow then visit. The
 * order of RecordKind, of the layout table and of Record's variant must stay the same, since each
 * is converted to another by plain number.
 */
#include "Records.h"

#include <cstdio>
#include <stdexcept>

namespace tsparse {

namespace {

using tsphost::AudioIndexEntry;
using tsphost::FrameIndexEntry;
using tsphost::GOPMetadata;
using tsphost::SequenceIndexRecord;

// Layout indexes this table by the kind's number, so each row has to stand at its enum position.
// Unused column slots at the end are null, and the titles before them must match the cells that
// TableRow writes.
constexpr RecordLayout kLayouts[] = {
    {RecordKind::FrameIndex,
     "frames",
     FrameIndexEntry::kSize,
     {"index", "type", "temporal", "keyframe", "flags", "offset"}},
    {RecordKind::GOPMetadata,
     "gops",
     GOPMetadata::kSize,
     {"index", "frames_before", "head", nullptr, nullptr, nullptr}},
    {RecordKind::AudioIndex,
     "audio",
     AudioIndexEntry::kSize,
     {"index", "pts", "pts_time", "info", "packet_offset", nullptr}},
    {RecordKind::SequenceIndex,
     "inx",
     SequenceIndexRecord::kSize,
     {"index", "pts", "pts_time", "packet", nullptr, nullptr}},
};

// Digits is a minimum width: 5 with 2 digits gives "0x05", and a wider value is not cut. The
// longest 64-bit result takes 19 bytes with its terminator, so the buffer suffices.
std::string Hex(std::uint64_t value, int digits) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%0*llX", digits, static_cast<unsigned long long>(value));
    return text;
}

double PtsSeconds(std::uint64_t pts) {
    // MPEG presentation times count a 90 kHz clock, so 180000 is 2 seconds.
    return static_cast<double>(pts) / 90000.0;
}

std::string Seconds(std::uint64_t pts) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6f", PtsSeconds(pts));
    return text;
}

bool EndsWith(const std::string& s, const std::string& tail) {
    // The size is tested first because the subtraction would wrap round for a string shorter than
    // tail, and compare would then throw.
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

const char* TypeName(const FrameIndexEntry& e) {
    // Tested before the picture type, so an end entry is never shown as a picture.
    if (e.IsMpeg2StreamEnd())
        return "end";
    static const char* const kTypes[] = {"I", "?", "P", "B"};
    // The type is used as an index without a check, so it has to lie in 0 to 3.
    return kTypes[static_cast<int>(e.PictureType())];
}

// Joins several lambdas into one callable with an overload for each record type. std::visit needs
// all the variant's types handled, so a new record type without its lambda does not compile.
template <class... Visitors>
struct Overloaded : Visitors... {
    using Visitors::operator()...;
};
// Lets the compiler work out the template arguments from the lambdas in the braces, as C++17
// needs.
template <class... Visitors>
Overloaded(Visitors...) -> Overloaded<Visitors...>;

} // namespace

const RecordLayout& Layout(RecordKind kind) {
    // There is no range check: kind must be one of the enum's values.
    return kLayouts[static_cast<int>(kind)];
}

std::optional<RecordKind> KindFromTypeName(const std::string& name) {
    // The match is exact and respects case; an unknown name gives nothing.
    for (const auto& l : kLayouts)
        if (name == l.name)
            return l.kind;
    return std::nullopt;
}

std::optional<RecordKind> KindFromFileName(const std::string& path) {
    // A Windows path may use either separator.
    const std::string base = path.substr(path.find_last_of("/\\") + 1);
    // Must come before the ".idx" test, which this name would pass too. Only the exact name
    // counts: "audio2.idx" is taken as a frame index.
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

// No length is passed, so r must point to a whole record of Layout(kind).size bytes. The index is
// only carried along for display.
Record DecodeRecord(RecordKind kind, const std::uint8_t* r, std::size_t index) {
    switch (kind) {
    case RecordKind::FrameIndex:
        return {index, FrameIndexEntry::Decode(r)};
    case RecordKind::GOPMetadata:
        return {index, GOPMetadata::Decode(r)};
    case RecordKind::AudioIndex:
        return {index, AudioIndexEntry::Decode(r)};
    case RecordKind::SequenceIndex:
        return {index, SequenceIndexRecord::Decode(r)};
    }
    // Reached only by a value cast from outside the enum.
    throw std::invalid_argument("tsparse::DecodeRecord: no such record kind");
}

void to_json(nlohmann::json& j, const Record& record) {
    // This assignment replaces whatever j held, so it has to come before the fields are added.
    j = nlohmann::json{{"index", record.index}};
    std::visit(Overloaded{
                   [&j](const FrameIndexEntry& e) {
                       j["type"] = TypeName(e);
                       j["temporal_offset"] = e.temporalOffset;
                       j["keyframe_offset"] = e.keyFrameOffset;
                       j["flags"] = e.flags;
                       j["random_access"] = e.RandomAccess();
                       j["sequence_header"] = e.SequenceHeader();
                       j["offset"] = e.streamOffset;
                   },
                   [&j](const GOPMetadata& m) {
                       j["frames_before"] = m.framesBefore;
                       j["head"] = m.head;
                   },
                   [&j](const AudioIndexEntry& e) {
                       j["pts"] = e.pts;
                       j["pts_time"] = PtsSeconds(e.pts);
                       j["info"] = e.info;
                       j["packet_offset"] = e.packetOffset;
                   },
                   [&j](const SequenceIndexRecord& r) {
                       j["pts"] = r.pts;
                       j["pts_time"] = PtsSeconds(r.pts);
                       // Shown as a signed number, so a value with all bits set appears as -1.
                       // TableRow does the same, which keeps both outputs in agreement.
                       j["packet"] = static_cast<std::int32_t>(r.packetNumber);
                   },
               },
               record.fields);
}

std::vector<std::string> TableRow(const Record& record) {
    std::vector<std::string> row{std::to_string(record.index)};
    std::visit(Overloaded{
                   [&row](const FrameIndexEntry& e) {
                       // The decoded flags join the hex value in one cell, as in "0x03 ra seq", so
                       // the row keeps six cells whichever are set.
                       std::string flags = Hex(e.flags, 2);
                       if (e.RandomAccess())
                           flags += " ra";
                       if (e.SequenceHeader())
                           flags += " seq";
                       row.insert(row.end(),
                                  {TypeName(e), std::to_string(e.temporalOffset),
                                   std::to_string(e.keyFrameOffset), flags, std::to_string(e.streamOffset)});
                   },
                   [&row](const GOPMetadata& m) {
                       // Padded to the full 16 digits of a 64-bit value, so the column lines up;
                       // the JSON has the same field as a plain number.
                       row.insert(row.end(), {std::to_string(m.framesBefore), Hex(m.head, 16)});
                   },
                   [&row](const AudioIndexEntry& e) {
                       row.insert(row.end(), {std::to_string(e.pts), Seconds(e.pts), Hex(e.info, 8),
                                              std::to_string(e.packetOffset)});
                   },
                   [&row](const SequenceIndexRecord& r) {
                       row.insert(row.end(), {std::to_string(r.pts), Seconds(r.pts),
                                              std::to_string(static_cast<std::int32_t>(r.packetNumber))});
                   },
               },
               record.fields);
    return row;
}

} // namespace tsparse
