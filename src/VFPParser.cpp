/*
 * Reads one video frame pack from the input, field by field in stream order, into fixed byte
 * arrays, and then decodes the values the GOP output needs into a record that can be copied.
 * ParseVideoFramePack first clears the arrays and the record, so a pack cut short leaves the
 * record unset instead of showing the previous pack. Decoding waits until the rec date and time
 * bytes are in; just the timecode and the shuttling state are worked out before that. Callers get
 * the record by reference, and the next pack overwrites it in place.
 */
#include "VFPParser.h"

#include <array>

#include "ParserInputBuffer.h"
#include "ParserStatus.h"

namespace ParserUtils {

// VAUXData copies this type as a whole, so a new field is copied without further code, but it
// needs its own line in Reset and in Set.
class VAUXDataRep {
public:
    virtual ~VAUXDataRep() = default;

    // Tells a filled record from an empty one. The other fields cannot, because zero is also a
    // value a pack may carry.
    bool m_bSet = false;
    // ParseVideoFramePack supplies 40 bits here, so the upper 24 bits stay zero.
    std::uint64_t m_ullDTS = 0;
    std::uint16_t m_usHorizontalSize = 0;
    std::uint16_t m_usVerticalSize = 0;
    std::uint8_t m_ucFrameRateCode = 0;
    std::uint8_t m_ucNumberOfVideoFrames = 0;
    bool m_bTimecodePresent = false;
    // When m_bTimecodePresent is false the parser passes in a freshly reset timecode, so nothing
    // of an earlier pack remains here.
    PayloadTimecode m_Timecode;
};

VAUXData::VAUXData() : m_pRep(std::make_unique<VAUXDataRep>()) {}

// A deep copy: each VAUXData owns its own representation. No move operations are declared, so
// moving also copies and m_pRep is never left null.
VAUXData::VAUXData(const VAUXData& other) : m_pRep(std::make_unique<VAUXDataRep>(*other.m_pRep)) {}

// Copies into the existing representation instead of replacing it, so references handed out by
// GetPayloadTimecode stay valid and show the new values.
VAUXData& VAUXData::operator=(const VAUXData& other) {
    if (this != &other)
        *m_pRep = *other.m_pRep;
    return *this;
}

// Defaulted here and not in the header because unique_ptr needs the complete VAUXDataRep to delete
// it.
VAUXData::~VAUXData() = default;

// Field by field: a fresh representation would allocate its timecode's, once per pack.
void VAUXData::Reset() {
    VAUXDataRep& r = *m_pRep;
    r.m_bSet = false;
    r.m_ullDTS = 0;
    r.m_usHorizontalSize = 0;
    r.m_usVerticalSize = 0;
    r.m_ucFrameRateCode = 0;
    r.m_ucNumberOfVideoFrames = 0;
    r.m_bTimecodePresent = false;
    r.m_Timecode.Reset();
}

// Stores the values as given, with no range check, and replaces the whole record; no field of an
// earlier Set survives.
void VAUXData::Set(std::uint64_t dts, std::uint8_t numberOfVideoFrames, std::uint16_t horizontalSize,
                   std::uint16_t verticalSize, std::uint8_t frameRateCode, bool timecodePresent,
                   const PayloadTimecode& timecode) {
    VAUXDataRep& r = *m_pRep;
    r.m_ullDTS = dts;
    r.m_ucNumberOfVideoFrames = numberOfVideoFrames;
    r.m_usHorizontalSize = horizontalSize;
    r.m_usVerticalSize = verticalSize;
    r.m_ucFrameRateCode = frameRateCode;
    r.m_bTimecodePresent = timecodePresent;
    r.m_Timecode = timecode;
    r.m_bSet = true;
}

bool VAUXData::IsSet() const {
    return m_pRep->m_bSet;
}
std::uint64_t VAUXData::GetDTS() const {
    return m_pRep->m_ullDTS;
}
bool VAUXData::HasTimecode() const {
    return m_pRep->m_bTimecodePresent;
}
std::uint16_t VAUXData::GetHorizontalSize() const {
    return m_pRep->m_usHorizontalSize;
}
std::uint16_t VAUXData::GetVerticalSize() const {
    return m_pRep->m_usVerticalSize;
}
std::uint8_t VAUXData::GetNumberOfVideoFrames() const {
    return m_pRep->m_ucNumberOfVideoFrames;
}
std::uint8_t VAUXData::GetFrameRateCode() const {
    return m_pRep->m_ucFrameRateCode;
}
// Refers into the record itself: the next Reset or Set changes what the caller sees, so copy it to
// keep it.
const PayloadTimecode& VAUXData::GetPayloadTimecode() const {
    return m_pRep->m_Timecode;
}

// The rate is looked up on each call from the raw code, so the stored clock fields stay
// independent of any rate.
ParserTC::Timecode VAUXData::GetTimecode() const {
    return m_pRep->m_Timecode.GetTimecode(FrameRateOfCode(m_pRep->m_ucFrameRateCode));
}

} // namespace ParserUtils

namespace {

// Byte 0 is the lowest. The loop starts at the last byte and shifts up: {0x34, 0x12} gives 0x12
// and then 0x1234. The test comes before the decrement, so the unsigned index stops after byte 0
// without reading outside the array.
template <std::size_t N>
std::uint64_t LittleEndian(const std::array<std::uint8_t, N>& bytes) {
    static_assert(N <= 8, "at most 64 bits");
    std::uint64_t value = 0;
    for (std::size_t i = N; i-- > 0;)
        value = (value << 8) | bytes[i];
    return value;
}

} // namespace

// Holds the raw bytes of the current pack next to what was decoded from them.
class VFPParserRep {
public:
    virtual ~VFPParserRep() = default;

    std::array<std::uint8_t, kVFPParser::KeywordAndLengthSize> m_KeywordAndLength{};
    std::array<std::uint8_t, kVFPParser::ETNAndNumberOfVideoFramesSize> m_ETNAndNumberOfVideoFrames{};
    std::array<std::uint8_t, kVFPParser::DataHSize> m_DataH{};
    std::array<std::uint8_t, kVFPParser::VBVDelayHeaderSizeAndDTSSize> m_VBVDelayHeaderSizeAndDTS{};
    std::array<std::uint8_t, kVFPParser::FrameInfoBitsSize> m_FrameInfoBits{};
    std::array<std::uint8_t, kVFPParser::SearchDataModeSize> m_SearchDataMode{};
    std::array<std::uint8_t, kVFPParser::HorizontalSizeSize> m_HorizontalSize{};
    std::array<std::uint8_t, kVFPParser::VerticalSizeFrameRateAspectRatioSize>
        m_VerticalSizeFrameRateAspectRatio{};
    std::array<std::uint8_t, kVFPParser::MPEGInfoAndPackDataEnableBitsSize> m_MPEGInfoAndPackDataEnableBits{};
    std::array<std::uint8_t, kVFPParser::VideoFramePackSize> m_VideoFramePack{};
    std::array<std::uint8_t, kVFPParser::RecDateAndTimeSize> m_RecDateAndTime{};
    // Reused for every pack, so that parsing one allocates nothing.
    ParserUtils::PayloadTimecode m_Timecode;
    ParserUtils::VAUXData m_VAUXData;

    // Leaves m_Timecode and m_VAUXData alone; ParseVideoFramePack resets those itself. Zeroing the
    // raw bytes keeps a failed read from exposing the previous pack through GetRecDateAndTime.
    void ClearFields() {
        m_KeywordAndLength.fill(0);
        m_ETNAndNumberOfVideoFrames.fill(0);
        m_DataH.fill(0);
        m_VBVDelayHeaderSizeAndDTS.fill(0);
        m_FrameInfoBits.fill(0);
        m_SearchDataMode.fill(0);
        m_HorizontalSize.fill(0);
        m_VerticalSizeFrameRateAspectRatio.fill(0);
        m_MPEGInfoAndPackDataEnableBits.fill(0);
        m_VideoFramePack.fill(0);
        m_RecDateAndTime.fill(0);
    }
};

VFPParser::VFPParser() : m_pRep(std::make_unique<VFPParserRep>()) {}

VFPParser::~VFPParser() = default;

// This is the live record, not a snapshot: the next ParseVideoFramePack resets it before reading
// anything.
ParserUtils::VAUXData& VFPParser::GetVAUXData() {
    return m_pRep->m_VAUXData;
}

const std::array<std::uint8_t, kVFPParser::RecDateAndTimeSize>& VFPParser::GetRecDateAndTime() const {
    return m_pRep->m_RecDateAndTime;
}

// Reads one raw field unchanged; the message must stay a literal so its format is checked.
#define VFP_READ_FIELD(field, message)                                                                       \
    do {                                                                                                     \
        const std::int32_t size = static_cast<std::int32_t>((field).size());                                 \
        if (!input.ReadLittleEndianData((field).data(), size)) {                                             \
            TSP_REPORT(status, message, size);                                                               \
            return false;                                                                                    \
        }                                                                                                    \
    } while (false)

// Returns false at the first failed read. The record becomes set once all the fields are read, so
// a false return before that point leaves IsSet false.
bool VFPParser::ParseVideoFramePack(ParserInputBuffer& input, ParserStatus* status) {
    VFPParserRep& r = *m_pRep;
    r.ClearFields();
    r.m_VAUXData.Reset();

    // The order of the reads is the layout of the pack. Fields that are not decoded must be read
    // too, or those behind them would shift: the first four take 2 + 4 + 1 + 8 bytes, so
    // FrameInfoBits starts at offset 15.
    VFP_READ_FIELD(r.m_KeywordAndLength,
                   "VFPParser::ParseVideoFramePack - failed to read %d bytes for keywordAndLength");
    VFP_READ_FIELD(r.m_ETNAndNumberOfVideoFrames,
                   "VFPParser::ParseVideoFramePack - failed to read %d bytes for ETNAndNumberOfVideoFrames");
    VFP_READ_FIELD(r.m_DataH, "VFPParser::ParseVideoFramePack - failed to read %d bytes for Data_H");
    VFP_READ_FIELD(r.m_VBVDelayHeaderSizeAndDTS,
                   "VFPParser::ParseVideoFramePack - failed to read %d bytes for VBVDelayHeaderSizeAndDTS");
    VFP_READ_FIELD(r.m_FrameInfoBits,
                   "VFPParser::ParseVideoFramePack - failed to read %d bytes for FrameInfoBits");
    VFP_READ_FIELD(r.m_SearchDataMode,
                   "VFPParser::ParseVideoFramePack - failed to read %d bytes for SearchDataMode");
    VFP_READ_FIELD(r.m_HorizontalSize,
                   "VFPParser::ParseVideoFramePack - failed to read %d bytes for HorizontalSize");
    VFP_READ_FIELD(
        r.m_VerticalSizeFrameRateAspectRatio,
        "VFPParser::ParseVideoFramePack - failed to read %d bytes for VerticalSizeFrameRateAspectRatio");
    VFP_READ_FIELD(
        r.m_MPEGInfoAndPackDataEnableBits,
        "VFPParser::ParseVideoFramePack - failed to read %d bytes for MPEGInfoAndPackDataEnableBits");
    VFP_READ_FIELD(r.m_VideoFramePack,
                   "VFPParser::ParseVideoFramePack - failed to read %d bytes for m_VideoFramePack");

    // Decided before the rec date is read, so the shuttling state reported below stays changed
    // even if a later read fails.
    const bool timecodePresent = (r.m_MPEGInfoAndPackDataEnableBits[3] & kVFPParser::TimecodePresentBit) != 0;
    ParserUtils::PayloadTimecode& timecode = r.m_Timecode;
    timecode.Reset();
    if (timecodePresent) {
        if (status != nullptr)
            status->SetShuttling(kParserStatus::SourceVideoFramePack, false);
        const auto& ttc = r.m_VideoFramePack;
        const ParserUtils::BcdTimecode tc = ParserUtils::DecodeBcdTimecode(ttc[0], ttc[1], ttc[2], ttc[3]);
        timecode.Set(0, tc.hours, tc.minutes, tc.seconds, tc.frames, tc.dropFrame, false);
    } else if (status != nullptr) {
        // A pack without timecode data is what trick play produces.
        status->SetShuttling(kParserStatus::SourceVideoFramePack, true);
    }

    // ReadBytes is used here and not the little-endian read, as GetRecDateAndTime hands these
    // bytes out in the order they came.
    if (!input.ReadBytes(r.m_RecDateAndTime.data(), kVFPParser::RecDateAndTimeSize)) {
        TSP_REPORT(status, "VFPParser::ParseVideoFramePack - failed to read %d bytes for rec date and time",
                   kVFPParser::RecDateAndTimeSize);
        return false;
    }

    // The frame count is the last of the four bytes, which the shift by 24 isolates: {0, 0, 0,
    // 0x0F} gives 15.
    const std::uint64_t etnAndFrames = LittleEndian(r.m_ETNAndNumberOfVideoFrames);
    const std::uint64_t verticalFrameRateAspect = LittleEndian(r.m_VerticalSizeFrameRateAspectRatio);
    // Shifting the 8-byte value by 24 drops its first three bytes and leaves the 40-bit DTS. The
    // vertical size is the low 12 bits and the frame rate code the low half of the third byte:
    // bytes D0 02 34 give 0x2D0 = 720 and code 4.
    r.m_VAUXData.Set(
        LittleEndian(r.m_VBVDelayHeaderSizeAndDTS) >> 24, static_cast<std::uint8_t>(etnAndFrames >> 24),
        static_cast<std::uint16_t>(LittleEndian(r.m_HorizontalSize) & 0xFFF),
        static_cast<std::uint16_t>(verticalFrameRateAspect & 0xFFF),
        static_cast<std::uint8_t>((verticalFrameRateAspect >> 16) & 0xF), timecodePresent, timecode);

    // Leaves the input just behind the pack. The record is already set here, so a failure of this
    // skip shows in the return value and not in IsSet.
    if (!input.SkipBytes(kVFPParser::EndOfPackSize)) {
        TSP_REPORT(status,
                   "VFPParser::ParseVideoFramePack - failed to skip %d bytes at end of video frame packet",
                   kVFPParser::EndOfPackSize);
        return false;
    }
    return true;
}

#undef VFP_READ_FIELD

// 2+4+1+8+1+1+2+8+4+4+8+16 = 59. Changing the size of one field without adjusting another stops
// the build.
static_assert(kVFPParser::KeywordAndLengthSize + kVFPParser::ETNAndNumberOfVideoFramesSize +
                      kVFPParser::DataHSize + kVFPParser::VBVDelayHeaderSizeAndDTSSize +
                      kVFPParser::FrameInfoBitsSize + kVFPParser::SearchDataModeSize +
                      kVFPParser::HorizontalSizeSize + kVFPParser::VerticalSizeFrameRateAspectRatioSize +
                      kVFPParser::MPEGInfoAndPackDataEnableBitsSize + kVFPParser::VideoFramePackSize +
                      kVFPParser::RecDateAndTimeSize + kVFPParser::EndOfPackSize ==
                  kVFPParser::PackSize,
              "the fields make up the whole video frame pack");
