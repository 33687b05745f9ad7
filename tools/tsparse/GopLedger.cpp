/*
 * Collects what is known of each video unit into one row as the output FIFOs commit their units.
 * The audio is joined to a row by unit number and the frame index by video offset, and each side
 * looks for the other on arrival, so either may come first. MPEG-2 pictures are counted at once or
 * on a job thread, whose results wait in a deque until Settle moves them into the rows; code that
 * reads the counts must settle first. Recording dates, tape timecodes and input ranges are filled
 * in last, over the finished rows.
 */
#include "GopLedger.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "IndexRecords.h"
#include "Records.h"
#include "StartCodeSearch.h"
#include "TSParser/IParserInitParams.h"

namespace tsparse {

namespace {

constexpr std::uint8_t kGOPStartCode = 0xB8;
constexpr std::uint8_t kPictureStartCode = 0x00;
// A GOP header follows its sequence header within the first few hundred bytes of a unit.
constexpr std::size_t kGOPHeaderSearch = 4096;
constexpr std::size_t kEntrySize = tsphost::FrameIndexEntry::kSize;

// The closing entry of an index: random access alone, no picture of its own.
template <typename T>
nlohmann::json OrNull(const std::optional<T>& v) {
    // An empty value becomes an explicit null, so the key stays in the JSON object.
    return v ? nlohmann::json(*v) : nlohmann::json(nullptr);
}

template <typename T>
std::string Cell(const std::optional<T>& v) {
    // An empty value becomes an empty cell, which keeps the columns of the line in place.
    return v ? std::to_string(*v) : std::string();
}

} // namespace

std::string GOPHeaderTime::Text() const {
    char text[48];
    // The buffer holds even four ten-digit numbers: 40 digits, 3 separators and the terminator
    // make 44 of its 48 bytes.
    std::snprintf(text, sizeof text, "%02u:%02u:%02u%c%02u", hours, minutes, seconds, dropFrame ? ';' : ':',
                  pictures);
    return text;
}

// Goes through the text, so ParseTimecode alone decides what is valid. The raw fields can exceed a
// clock's range, since five bits of hours reach 31 and six bits of minutes reach 63.
std::optional<tsphost::Timecode> GOPHeaderTime::Timecode() const {
    return tsphost::ParseTimecode(Text());
}

std::optional<GOPHeaderTime> GOPHeaderOfUnit(const std::uint8_t* unit, std::size_t size) {
    return FindGOPHeaderTime(unit, std::min(size, kGOPHeaderSearch));
}

namespace {

// The next picture header from at on, at moved past it.
std::optional<CodedPicture> NextCodedPicture(const std::uint8_t* b, std::size_t size, std::size_t* at) {
    // Every unit of a stream passes here: the vector search of the video scanners, not a byte loop.
    while (*at + 6 <= size) {
        // FindPrefix takes a signed 32-bit length, so a longer remainder is searched in a window
        // that fits it.
        const std::size_t left = std::min<std::size_t>(size - *at, INT32_MAX);
        const std::int32_t found = StartCodeSearch::FindPrefix(b + *at, static_cast<std::int32_t>(left));
        if (found < 0)
            break;
        const std::size_t i = *at + static_cast<std::size_t>(found);
        // A picture header is read as six bytes: the prefix, the code and two bytes of fields. One
        // cut off by the end of the unit is not counted.
        if (i + 6 > size)
            break;
        *at = i + 3;
        if (b[i + 3] != kPictureStartCode)
            continue;
        // temporal_reference, 10 bits, then picture_coding_type, 3 bits.
        CodedPicture p;
        p.offset = i;
        // For the bytes 0x01 0x50 the temporal reference is (1 << 2) | 1 = 5, and the coding type
        // is (0x50 >> 3) & 7 = 2, a P picture.
        p.temporalReference = (std::int32_t{b[i + 4]} << 2) | (b[i + 5] >> 6);
        p.codingType = static_cast<std::uint8_t>((b[i + 5] >> 3) & 0x07);
        *at = i + 6;
        return p;
    }
    *at = size;
    return std::nullopt;
}

} // namespace

std::vector<CodedPicture> CodedPicturesOfUnit(const std::uint8_t* b, std::size_t size) {
    std::vector<CodedPicture> pictures;
    std::size_t at = 0;
    while (const std::optional<CodedPicture> p = NextCodedPicture(b, size, &at))
        pictures.push_back(*p);
    return pictures;
}

UnitPictures PicturesOfUnit(const std::uint8_t* b, std::size_t size) {
    UnitPictures p;
    // Both start just outside the 10-bit range of 0 to 1023, so the first picture replaces them.
    // Temporal references 2, 0, 1, 5, 3, 4 give count 6, first 0 and span 6; without the pictures
    // 0 and 1 they give count 4, first 2 and still span 6.
    std::int32_t lowest = 1024, highest = -1;
    std::size_t at = 0;
    while (const std::optional<CodedPicture> picture = NextCodedPicture(b, size, &at)) {
        lowest = std::min(lowest, picture->temporalReference);
        highest = std::max(highest, picture->temporalReference);
        ++p.count;
    }
    // Without a picture the sentinels must not get out, so first and span stay 0.
    if (p.count > 0) {
        p.first = lowest;
        p.span = highest + 1;
    }
    return p;
}

std::optional<GOPHeaderTime> FindGOPHeaderTime(const std::uint8_t* b, std::size_t size) {
    // Eight bytes are needed, four of start code and four of header, so a header cut off by the
    // end is passed over.
    for (std::size_t i = 0; i + 8 <= size; ++i) {
        if (b[i] != 0 || b[i + 1] != 0 || b[i + 2] != 1 || b[i + 3] != kGOPStartCode)
            continue;
        // The header as one big-endian word, from the top: drop flag 1 bit, hours 5, minutes 6, a
        // marker bit that is skipped, seconds 6, pictures 6, closed_gop 1. The bytes 29 4B C6 40
        // in hex read as 10:20:30:12, closed and not drop frame.
        const std::uint32_t w = (std::uint32_t{b[i + 4]} << 24) | (std::uint32_t{b[i + 5]} << 16) |
                                (std::uint32_t{b[i + 6]} << 8) | b[i + 7];
        GOPHeaderTime t;
        t.dropFrame = (w >> 31) != 0;
        t.hours = (w >> 26) & 0x1F;
        t.minutes = (w >> 20) & 0x3F;
        t.seconds = (w >> 13) & 0x3F;
        t.pictures = (w >> 7) & 0x3F;
        t.closedGOP = ((w >> 6) & 1) != 0;
        return t;
    }
    return std::nullopt;
}

void to_json(nlohmann::json& j, const GopRow& row) {
    j = {{"unit", row.unit}, {"offset", row.videoOffset}, {"bytes", row.videoBytes}};
    j["pictures"] = OrNull(row.pictures);
    // A missing key means the question does not arise for this stream, while null means that the
    // value was looked for and not found.
    if (row.hasGOPHeaders) {
        j["timecode"] = row.timecode ? nlohmann::json(row.timecode->Text()) : nlohmann::json(nullptr);
        if (row.timecode)
            j["closed_gop"] = row.timecode->closedGOP;
        j["tape_timecode"] = row.tapeTimecode ? nlohmann::json(tsphost::FormatTimecode(*row.tapeTimecode))
                                              : nlohmann::json(nullptr);
    }
    if (row.audioPerGOP)
        j["audio_bytes"] = OrNull(row.audioBytes);
    j["damaged"] = row.damaged;
}

std::string GopTableCsv(const std::vector<GopRow>& rows, bool clips) {
    std::string csv =
        std::string(clips ? "clip," : "") + "unit,offset,bytes,pictures,timecode,audio_bytes,tape_timecode\n";
    for (const GopRow& row : rows) {
        const std::string timecode = row.hasGOPHeaders && row.timecode ? row.timecode->Text() : "";
        const std::string audio = row.audioPerGOP ? Cell(row.audioBytes) : "";
        // Unlike the JSON, this column does not depend on GOP headers, so a row without them still
        // shows a tape timecode it has.
        const std::string tape = row.tapeTimecode ? tsphost::FormatTimecode(*row.tapeTimecode) : "";
        if (clips)
            csv += std::to_string(row.clip) + ",";
        csv += std::to_string(row.unit) + "," + std::to_string(row.videoOffset) + "," +
               std::to_string(row.videoBytes) + "," + Cell(row.pictures) + "," + timecode + "," + audio +
               "," + tape + "\n";
    }
    return csv;
}

// A row whose frame index never came counts as 0 frames, yet remains a GOP if its header gives a
// valid timecode. It reads row.coded, so the counts done aside must be settled before.
std::optional<GOPFacts> FactsOf(const GopRow& row) {
    GOPFacts g;
    g.unit = row.unit;
    g.videoOffset = row.videoOffset;
    g.videoBytes = row.videoBytes;
    g.frames = row.pictures.value_or(0);
    if (row.hasGOPHeaders && row.timecode) {
        g.timecode = row.timecode->Timecode();
        g.gopHeader = row.timecode->Text();
    }
    g.span = row.coded.span;
    g.firstPicture = row.coded.first;
    if (g.frames == 0 && !g.timecode)
        return std::nullopt;
    return g;
}

GopLedger::~GopLedger() {
    // Its jobs write into this ledger.
    if (m_pCounter != nullptr)
        m_pCounter->WaitAll();
}

void GopLedger::CountPicturesAside() {
    if (m_pCounter == nullptr)
        m_pCounter = std::make_shared<tsphost::JobThread>();
}

const std::vector<GopRow>& GopLedger::Rows() {
    Settle();
    return m_Rows;
}

// The waiting results belong to the last rows, in order: with 10 rows and 3 results they go to
// rows 7, 8 and 9. The wait comes first because the jobs write through pointers into the deque,
// and popping a slot earlier would leave a job writing to a destroyed element.
void GopLedger::Settle() {
    if (m_pCounter == nullptr || m_Counted.empty())
        return;
    m_pCounter->WaitAll();
    for (std::size_t i = m_Rows.size() - m_Counted.size(); i < m_Rows.size(); ++i) {
        m_Rows[i].coded = m_Counted.front();
        m_Counted.pop_front();
    }
}

void GopLedger::Watch(tsphost::OutputFile& output) {
    if (output.unit == nullptr)
        return;
    using Unit = tsphost::FileFifo::Unit;
    switch (output.fifo) {
    case TSParser::kFifoVideo:
        m_bGOPHeaders = output.name == "video.m2v";
        output.unit->SetCommitObserver([this](const Unit& u, const std::uint8_t* b) { OnVideo(u, b); });
        // The FIFO learns here which thread still reads its bytes. A counter made after this call
        // would be unknown to it, though OnVideo would already post jobs to it.
        output.unit->SetObserverThread(m_pCounter);
        break;
    case TSParser::kFifoAudio:
        // LPCM and AC-3 pass through whole, with no unit per GOP.
        m_bAudioPerGOP = output.name == "audio.mp2";
        output.unit->SetCommitObserver([this](const Unit& u, const std::uint8_t*) { OnAudio(u); });
        break;
    case TSParser::kFifoFrameIndex:
        output.unit->SetCommitObserver([this](const Unit& u, const std::uint8_t* b) { OnIndex(u, b); });
        break;
    default:
        break;
    }
}

void GopLedger::OnVideo(const tsphost::FileFifo::Unit& unit, const std::uint8_t* bytes) {
    GopRow row;
    row.unit = unit.number;
    row.videoOffset = unit.offset;
    row.videoBytes = unit.size;
    row.clip = m_iClip;
    row.hasGOPHeaders = m_bGOPHeaders;
    if (m_bGOPHeaders)
        row.timecode = GOPHeaderOfUnit(bytes, static_cast<std::size_t>(unit.size));
    if (m_bGOPHeaders && m_pCounter != nullptr) {
        // The FIFO keeps the bytes until the job has run; the deque keeps the slot where it is.
        UnitPictures* slot = &m_Counted.emplace_back();
        const auto size = static_cast<std::size_t>(unit.size);
        m_pCounter->Post([slot, bytes, size] { *slot = PicturesOfUnit(bytes, size); });
    } else if (m_bGOPHeaders) {
        row.coded = PicturesOfUnit(bytes, static_cast<std::size_t>(unit.size));
    } else if (m_pCounter != nullptr) {
        // Nothing is counted for this unit, but an empty slot keeps one slot per row, on which the
        // arithmetic in Settle depends.
        m_Counted.emplace_back();
    }
    const auto index = m_Index.find(static_cast<std::uint64_t>(unit.offset));
    // The index unit came before the video unit. Otherwise OnIndex finds this row later.
    if (index != m_Index.end()) {
        row.pictures = index->second.pictures;
        row.indexEntries = index->second.entries;
    }
    row.audioPerGOP = m_bAudioPerGOP;
    row.audioUnit = unit.number;
    // The position in m_AudioBytes serves as the audio unit number, which needs audio units
    // numbered from 0 and committed in order.
    if (static_cast<std::size_t>(row.audioUnit) < m_AudioBytes.size())
        row.audioBytes = m_AudioBytes[static_cast<std::size_t>(row.audioUnit)];
    m_Rows.push_back(row);
}

void GopLedger::OnAudio(const tsphost::FileFifo::Unit& unit) {
    m_AudioBytes.push_back(unit.size);
    // Rows are in ascending unit order, so the walk from the newest can stop at the first lower
    // number. If the video unit is yet to come, OnVideo picks the size up from m_AudioBytes.
    for (auto row = m_Rows.rbegin(); row != m_Rows.rend() && row->audioUnit >= unit.number; ++row)
        if (row->audioUnit == unit.number)
            row->audioBytes = unit.size;
}

void GopLedger::OnIndex(const tsphost::FileFifo::Unit& unit, const std::uint8_t* bytes) {
    // The division drops an incomplete entry at the end.
    const std::size_t count = static_cast<std::size_t>(unit.size) / kEntrySize;
    if (count == 0)
        return;
    // The stream end entry stands for no field and is left out here but kept in the entry count:
    // 30 field entries and one end entry give 15 pictures and 31 entries.
    std::int32_t fields = 0;
    for (std::size_t i = 0; i < count; ++i)
        if (!tsphost::FrameIndexEntry::Decode(bytes + i * kEntrySize).IsMpeg2StreamEnd())
            ++fields;
    const std::uint64_t offset = tsphost::FrameIndexEntry::Decode(bytes).streamOffset;
    // Two entries a picture, one per field.
    const IndexFacts facts{fields / 2, static_cast<std::int32_t>(count)};
    // For a repeated offset the first facts stand, and the rows are left as they are.
    if (!m_Index.emplace(offset, facts).second)
        return;
    for (auto row = m_Rows.rbegin();
         row != m_Rows.rend() && static_cast<std::uint64_t>(row->videoOffset) >= offset; ++row)
        if (static_cast<std::uint64_t>(row->videoOffset) == offset) {
            row->pictures = facts.pictures;
            row->indexEntries = facts.entries;
        }
}

std::vector<Recording> GopLedger::FindRecordings(VauxScanner* scanner, int pictureRate,
                                                 double breakGapSeconds, std::int64_t inputEnd) {
    Settle();
    RecordingsTable table(pictureRate, breakGapSeconds);
    for (GopRow& row : m_Rows) {
        std::optional<GOPFacts> g = FactsOf(row);
        if (!g)
            continue;
        // The order matters: the search for the last date is given the table once it has observed
        // this GOP, and Add comes when both dates have been looked for. A row without facts is
        // skipped and gets no dates or input offset.
        FindFirstRecDate(&*g, scanner);
        table.Observe(*g);
        FindLastRecDate(&*g, scanner, table);
        table.Add(*g);
        row.recFirst = g->recFirst;
        row.recLast = g->recLast;
        row.inputOffset = g->inputOffset;
        row.tapeTimecode = table.FirstTimecode(*g);
    }
    table.SetInputEnd(inputEnd);
    FillInputEnds(inputEnd);
    return table.Recordings();
}

// The table is only asked for timecodes here and nothing is added to it. Rows that no entry of
// gops names keep what they had.
void GopLedger::SetRecordingFacts(const std::vector<GOPFacts>& gops, const RecordingsTable& table,
                                  std::int64_t inputEnd) {
    Settle();
    for (const GOPFacts& g : gops) {
        // Units are numbered as they are committed, a row each.
        if (g.unit < 0 || static_cast<std::size_t>(g.unit) >= m_Rows.size())
            continue;
        GopRow* row = &m_Rows[static_cast<std::size_t>(g.unit)];
        row->recFirst = g.recFirst;
        row->recLast = g.recLast;
        row->inputOffset = g.inputOffset;
        row->tapeTimecode = table.FirstTimecode(g);
    }
    FillInputEnds(inputEnd);
}

void GopLedger::FillInputEnds(std::int64_t inputEnd) {
    // A GOP's input runs to where the next one with a frame pack begins.
    std::optional<std::int64_t> next = inputEnd;
    // Going backwards, the next start is already known. Rows starting at 1000, nowhere and 5000
    // with an input end of 9000 get the ends 5000, none and 9000.
    for (auto row = m_Rows.rbegin(); row != m_Rows.rend(); ++row) {
        if (!row->inputOffset)
            continue;
        row->inputEnd = next;
        next = row->inputOffset;
    }
}

} // namespace tsparse
