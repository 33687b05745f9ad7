#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "IngestSession.h"
#include "JobThread.h"
#include "Recordings.h"
#include "VauxScanner.h"

namespace tsparse {

// A GOP header's time_code and closed_gop as the header holds them, unchecked: the text shows what
// the stream carries.
struct GOPHeaderTime {
    unsigned hours = 0, minutes = 0, seconds = 0, pictures = 0;
    bool dropFrame = false;
    bool closedGOP = false;
    // "HH:MM:SS:FF", ";FF" for drop frame.
    std::string Text() const;
    // Nothing where the fields are no timecode.
    std::optional<tsphost::Timecode> Timecode() const;
};

// The first GOP header in bytes.
std::optional<GOPHeaderTime> FindGOPHeaderTime(const std::uint8_t* bytes, std::size_t size);
// The GOP header of a video unit, which follows its sequence header within the unit's first bytes.
std::optional<GOPHeaderTime> GOPHeaderOfUnit(const std::uint8_t* unit, std::size_t size);

// One MPEG-2 picture of a video unit, in coded order.
struct CodedPicture {
    std::size_t offset = 0; // of its picture start code in the unit
    std::int32_t temporalReference = 0;
    std::uint8_t codingType = 0; // 1 I, 2 P, 3 B
};
std::vector<CodedPicture> CodedPicturesOfUnit(const std::uint8_t* unit, std::size_t size);

// The MPEG-2 pictures of a video unit by their temporal references.
struct UnitPictures {
    std::int32_t count = 0;
    std::int32_t first = 0; // the lowest temporal reference: the picture shown first
    std::int32_t span = 0;  // the highest plus one: the pictures of the GOP in display order
};
UnitPictures PicturesOfUnit(const std::uint8_t* unit, std::size_t size);

// What the host saw of one committed video unit: a GOP, or the unit of a sequence end code.
struct GopRow {
    std::int32_t unit = 0; // of the video output, from 0
    std::int64_t videoOffset = 0;
    std::int32_t videoBytes = 0;
    // From the frame index unit whose first entry points at videoOffset.
    std::optional<std::int32_t> pictures;
    std::int32_t indexEntries = 0;
    // MPEG-2 video carries GOP headers; AVC units have none to look for.
    bool hasGOPHeaders = false;
    std::optional<GOPHeaderTime> timecode;
    UnitPictures coded; // MPEG-2 only
    // The timecode of its first frame the module's way, from its frame packs where the stream has
    // them, else its GOP header's; known once the recordings are.
    std::optional<tsphost::Timecode> tapeTimecode;
    // MPEG-1 audio is cut per GOP, a unit for each GOP committed; a GOP the module drops makes none.
    bool audioPerGOP = false;
    std::int32_t audioUnit = 0;
    std::optional<std::int32_t> audioBytes;
    // From the frame packs, where the stream has them.
    std::optional<std::int64_t> inputOffset, inputEnd;
    std::optional<RecDateTime> recFirst, recLast;
    int clip = 0; // from 1 in a split ingest, else 0
    // From its GOP's sequence header in the input to the next GOP's, where the host's own reading
    // found them.
    std::optional<std::int64_t> gopInputStart, gopInputEnd;
    // Damage was seen within its input range.
    bool damaged = false;
};

void to_json(nlohmann::json& j, const GopRow& row);
// One header line, then a line per row; with clips, a first column names each row's clip.
std::string GopTableCsv(const std::vector<GopRow>& rows, bool clips = false);
// The facts the recordings are cut by; nothing when the row is no GOP (the sequence end code).
std::optional<GOPFacts> FactsOf(const GopRow& row);

// One row per committed video unit of one set of outputs, filled from the units' bytes as the
// video, audio and frame index FIFOs commit them; units may come in any order between outputs.
class GopLedger {
public:
    explicit GopLedger(int clip = 0) : m_iClip(clip) {}
    ~GopLedger();
    GopLedger(const GopLedger&) = delete;
    GopLedger& operator=(const GopLedger&) = delete;

    // Before Watch: the video units' pictures are counted on a thread of the ledger's own, while the
    // parse goes on.
    void CountPicturesAside();
    // Observes the output's commits, for as long as this ledger lives. Outputs other than the video,
    // the audio and the frame index add nothing.
    void Watch(tsphost::OutputFile& output);

    const std::vector<GopRow>& Rows();
    // After the stream's end, since the packs of a GOP's last pictures come after it is committed:
    // fills the rows' recording dates and input ranges, and gives the recordings.
    std::vector<Recording> FindRecordings(VauxScanner* scanner, int pictureRate, double breakGapSeconds,
                                          std::int64_t inputEnd);
    // The same, from facts found as the units came: gops by the unit numbers of these outputs.
    void SetRecordingFacts(const std::vector<GOPFacts>& gops, const RecordingsTable& table,
                           std::int64_t inputEnd);

private:
    void OnVideo(const tsphost::FileFifo::Unit& unit, const std::uint8_t* bytes);
    void OnAudio(const tsphost::FileFifo::Unit& unit);
    void OnIndex(const tsphost::FileFifo::Unit& unit, const std::uint8_t* bytes);
    void FillInputEnds(std::int64_t inputEnd);
    // The pictures counted aside, into the rows.
    void Settle();

    struct IndexFacts {
        std::int32_t pictures;
        std::int32_t entries;
    };
    int m_iClip;
    bool m_bGOPHeaders = false;
    bool m_bAudioPerGOP = false;
    std::vector<GopRow> m_Rows;
    std::vector<std::int32_t> m_AudioBytes; // per committed audio unit
    // By the video offset their first entry gives; the first unit for an offset counts.
    std::map<std::uint64_t, IndexFacts> m_Index;
    std::shared_ptr<tsphost::JobThread> m_pCounter;
    // The pictures of the rows from m_Rows.size() - m_Counted.size() on, as the counter writes them.
    std::deque<UnitPictures> m_Counted;
};

} // namespace tsparse
