/*
 * Keeps one current video format and one current audio format, each a pointer to an entry of the
 * constant tables, and answers questions about them. The match methods either search a table and
 * select the entry found, or test the stream against the format already selected. Identifier 0
 * means nothing is selected yet and is the starting state of both. MPEG-2 and AVC share the one
 * video selection, so a match through either method changes what the getters and the Is... tests
 * report.
 */
#include "ParserFormatTranslator.h"

#include "ParserStatus.h"

using kParserFormatTranslator::AudioFormat;
using kParserFormatTranslator::VideoFormat;

namespace {

// Checks at compile time that entry i has identifier first + i, so a reordered, missing or
// repeated identifier stops the build. The Is... tests below compare against literal identifiers
// and depend on this numbering.
template <class T, std::size_t N>
constexpr bool AscendingFrom(const std::array<T, N>& table, std::int32_t first) {
    for (std::size_t i = 0; i < N; ++i)
        if (table[i].identifier != first + static_cast<std::int32_t>(i))
            return false;
    return true;
}

static_assert(AscendingFrom(kParserFormatTranslator::MPEG2VideoFormats, 0), "MPEG-2 identifiers 0 to 8");
static_assert(AscendingFrom(kParserFormatTranslator::AVCVideoFormats, 9), "AVC identifiers 9 to 23");
static_assert(AscendingFrom(kParserFormatTranslator::AudioFormats, 0), "audio identifiers 0 to 3");

// The pointers refer to the table passed in, so it must outlive them; the tables used here have
// static storage.
template <class T, std::size_t N>
std::array<const T*, N> PointersTo(const std::array<T, N>& table) {
    std::array<const T*, N> pointers{};
    for (std::size_t i = 0; i < N; ++i)
        pointers[i] = &table[i];
    return pointers;
}

// Needs an exact match of both sizes and the rate, and returns the first one in table order:
// 1920x1080 at 30 gives identifier 10. Returns nullptr when nothing fits.
template <std::size_t N>
const VideoFormat* FindVideoFormat(const std::array<const VideoFormat*, N>& table, std::uint16_t h,
                                   std::uint16_t v, std::uint16_t r) {
    for (const VideoFormat* format : table)
        if (format->horizontalSize == h && format->verticalSize == v && format->frameRate == r)
            return format;
    return nullptr;
}

} // namespace

// Members are initialised in declaration order, so the tables must stay above the current
// pointers, which start from their first entries.
class ParserFormatTranslatorRep {
public:
    virtual ~ParserFormatTranslatorRep() = default;

    std::array<const VideoFormat*, kParserFormatTranslator::MPEG2VideoFormats.size()> m_MPEG2Table =
        PointersTo(kParserFormatTranslator::MPEG2VideoFormats);
    std::array<const VideoFormat*, kParserFormatTranslator::AVCVideoFormats.size()> m_AVCTable =
        PointersTo(kParserFormatTranslator::AVCVideoFormats);
    std::array<const AudioFormat*, kParserFormatTranslator::AudioFormats.size()> m_AudioTable =
        PointersTo(kParserFormatTranslator::AudioFormats);
    // Neither pointer is ever null: they start at the identifier 0 entries and are replaced only
    // by entries that were found.
    const VideoFormat* m_pCurrentVideoFormat = m_MPEG2Table[0];
    const AudioFormat* m_pCurrentAudioFormat = m_AudioTable[0];

    // Unforced, a selected format only checks the sizes; otherwise the first full match is selected.
    template <std::size_t N>
    bool Match(const std::array<const VideoFormat*, N>& table, std::uint16_t h, std::uint16_t v,
               std::uint16_t r, bool force) {
        // Here the table is not consulted, so the selected format may come from the other table.
        if (m_pCurrentVideoFormat->identifier != 0 && !force)
            return m_pCurrentVideoFormat->horizontalSize == h && m_pCurrentVideoFormat->verticalSize == v;
        const VideoFormat* found = FindVideoFormat(table, h, v, r);
        // A failed search, even a forced one, keeps the earlier selection.
        if (found == nullptr)
            return false;
        m_pCurrentVideoFormat = found;
        return true;
    }
};

ParserFormatTranslator::ParserFormatTranslator() : m_pRep(std::make_unique<ParserFormatTranslatorRep>()) {}

ParserFormatTranslator::~ParserFormatTranslator() = default;

// Adds a rate check to Match, which ignores the rate when it only tests a selected format. With
// identifier 1 selected, 1440x1080 at 25 passes the size test but fails here, and the selection
// stays.
bool ParserFormatTranslator::MatchVideoFormat(std::uint16_t horizontalSize, std::uint16_t verticalSize,
                                              std::uint16_t frameRate, bool force) {
    ParserFormatTranslatorRep& r = *m_pRep;
    if (!r.Match(r.m_MPEG2Table, horizontalSize, verticalSize, frameRate, force))
        return false;
    // Read after Match, which may just have changed the selection. A format found by search has
    // the requested rate, so the tests below matter only for one selected earlier.
    const std::uint16_t currentRate = r.m_pCurrentVideoFormat->frameRate;
    if (currentRate == frameRate)
        return true;
    // 24-frame material is carried at 30 or 60 frames per second.
    return currentRate == 24 && (frameRate == 30 || frameRate == 60);
}

// Has no rate check after Match: with identifier 10 selected and no force, 1920x1080 at 25 also
// returns true and the selection stays at 10.
bool ParserFormatTranslator::MatchAVCVideoFormat(std::uint16_t horizontalSize, std::uint16_t verticalSize,
                                                 std::uint16_t frameRate, bool force) {
    ParserFormatTranslatorRep& r = *m_pRep;
    return r.Match(r.m_AVCTable, horizontalSize, verticalSize, frameRate, force);
}

// Replaces the selection without looking at the stream. Identifier 0 returns to the unselected
// state, so the next MatchAudioFormat searches again. An unknown identifier is reported and
// changes nothing.
bool ParserFormatTranslator::SetAudioFormat(std::int32_t identifier, ParserStatus* status) {
    for (const AudioFormat* format : m_pRep->m_AudioTable) {
        if (format->identifier == identifier) {
            m_pRep->m_pCurrentAudioFormat = format;
            return true;
        }
    }
    TSP_REPORT(status, "ParserFormatTranslator::SetAudioFormat - failed to find specified format: %d",
               identifier);
    return false;
}

bool ParserFormatTranslator::MatchAudioFormat(std::int32_t identifier, std::uint16_t value) {
    ParserFormatTranslatorRep& r = *m_pRep;
    // Once a format is selected only the value is compared and the identifier argument is ignored:
    // with 1 selected, a call with 3 and value 2 returns true and keeps 1.
    if (r.m_pCurrentAudioFormat->identifier != 0)
        return r.m_pCurrentAudioFormat->value == value;
    for (const AudioFormat* format : r.m_AudioTable) {
        if (format->identifier == identifier && format->value == value) {
            r.m_pCurrentAudioFormat = format;
            return true;
        }
    }
    return false;
}

std::int32_t ParserFormatTranslator::GetVideoFormat() const {
    return m_pRep->m_pCurrentVideoFormat->identifier;
}
std::int32_t ParserFormatTranslator::GetAudioFormat() const {
    return m_pRep->m_pCurrentAudioFormat->identifier;
}
std::uint16_t ParserFormatTranslator::GetHorizontalSize() const {
    return m_pRep->m_pCurrentVideoFormat->horizontalSize;
}
std::uint16_t ParserFormatTranslator::GetVerticalSize() const {
    return m_pRep->m_pCurrentVideoFormat->verticalSize;
}
// The reference is to a constant table entry, so one kept across a new selection still shows the
// old format; call again after a match. The other reference getters below work the same way.
const std::uint16_t& ParserFormatTranslator::GetFrameRate() const {
    return m_pRep->m_pCurrentVideoFormat->frameRate;
}
// Not the same as 90000 divided by GetFrameRate: rate 30 goes with 3003 ticks, not 3000. Before a
// selection the rate is 1 and the duration 90000.
const std::int32_t& ParserFormatTranslator::GetFrameDuration() const {
    return m_pRep->m_pCurrentVideoFormat->frameDuration;
}
const std::int32_t& ParserFormatTranslator::GetPTSRangeOffset() const {
    return m_pRep->m_pCurrentVideoFormat->ptsRangeOffset;
}
const std::uint16_t& ParserFormatTranslator::GetGOPLength() const {
    return m_pRep->m_pCurrentVideoFormat->gopLength;
}
const bool& ParserFormatTranslator::GetKeepLeadingBPictures() const {
    return m_pRep->m_pCurrentVideoFormat->keepLeadingBPictures;
}

// Covers the MPEG-2 identifiers only; the AVC formats with 1080 lines, such as 10, give false.
bool ParserFormatTranslator::Is1080Format() const {
    const std::int32_t id = GetVideoFormat();
    return id == 1 || id == 2 || id == 8;
}
bool ParserFormatTranslator::Is720Format() const {
    const std::int32_t id = GetVideoFormat();
    return id >= 3 && id <= 7;
}
// The 720-line MPEG-2 formats at 60 and 50 frames; AVC 11 and 14 have the same sizes and rates but
// give false.
bool ParserFormatTranslator::Is720HighRateFormat() const {
    const std::int32_t id = GetVideoFormat();
    return id == 6 || id == 7;
}
// These are 720 lines at 25 and 24, and 1080 lines at 24.
bool ParserFormatTranslator::IsRepeatFirstFieldClearedFormat() const {
    const std::int32_t id = GetVideoFormat();
    return id == 4 || id == 5 || id == 8;
}
// Of the MPEG-2 formats this leaves out both 24-frame ones, 5 and 8, and 720 lines at 60, which is
// 6. Unselected and AVC formats give false.
bool ParserFormatTranslator::IsFormatSet12347() const {
    const std::int32_t id = GetVideoFormat();
    return (id >= 1 && id <= 4) || id == 7;
}
