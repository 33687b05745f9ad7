#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "ParserUtils.h"
#include "Timecode.h"
#include "VFPParser.h"

class ParserStatus;
class ParserFormatTranslator;
class ParserOutputGOPBufferRep;

namespace TSParser {
class IParserBaseFifo;
}

namespace kParserOutputGOPBuffer {
// Picture records of one GOP buffer, the largest frame count it accepts and the bound of every index.
constexpr std::int32_t MaxFramesPerGOP = 20;

// picture_coding_type of the picture header.
constexpr std::int32_t IPicture = 1;
constexpr std::int32_t PPicture = 2;
constexpr std::int32_t BPicture = 3;

// A picture carries one timecode, or two when its repeated field reaches into the next TV frame.
constexpr std::int32_t MaxTimecodesPerPicture = 2;

// The GOP metadata record: 8 bytes the module zeroes, then the frames written before the GOP.
constexpr std::int32_t MetadataSize = 12;
constexpr std::int32_t MetadataFrameCountOffset = 8;
static_assert(MetadataFrameCountOffset + 4 == MetadataSize, "the frame count closes the metadata record");
} // namespace kParserOutputGOPBuffer

// The timecodes of one picture. A count outside 1 to 2 is recorded by every read and write, which then
// leave the timecodes as they are.
class TCArray {
public:
    TCArray();

    // Count 1, first timecode reserved.
    void Reset();

    std::int32_t GetNumTCPerCell() const;
    void SetNumTCPerCell(std::int32_t count);
    bool IsNumTCPerCellValid() const;

    // Timecode j; the reserved timecode beyond the count or with an invalid count.
    ParserTC::Timecode GetTimecode(std::int32_t j, ParserStatus* status) const;
    // Timecode count - 1.
    ParserTC::Timecode GetLastTimecode(ParserStatus* status) const;
    bool SetFirstTimecode(const ParserTC::Timecode& tc, ParserStatus* status);
    // Every timecode j below the count = first advanced by j frames.
    bool CalculateTimecodes(const ParserTC::Timecode& first, ParserStatus* status);

private:
    bool CheckCount(ParserStatus* status) const;

    std::int32_t m_lNumTCPerCell;
    std::array<ParserTC::Timecode, kParserOutputGOPBuffer::MaxTimecodesPerPicture> m_Timecodes;
};

// One picture of a GOP, stored under its temporal reference (display order).
class PictureHeaderInfo {
public:
    PictureHeaderInfo();
    PictureHeaderInfo(const PictureHeaderInfo& other);
    PictureHeaderInfo& operator=(const PictureHeaderInfo& other);
    virtual ~PictureHeaderInfo();

    void Reset();
    void Set(std::uint16_t temporalReference, std::int32_t pictureCodingType,
             const ParserUtils::PTSDTS& ptsdts);

    bool IsPictureHeaderInfoSet() const;
    std::uint16_t GetTemporalReference() const;
    std::int32_t GetPictureCodingType() const;
    const ParserUtils::PTSDTS& GetPTSDTS() const;
    const ParserUtils::VAUXData& GetVAUXData() const;
    void SetVAUXData(const ParserUtils::VAUXData& pack);
    TCArray& GetTCArray();
    const TCArray& GetTCArray() const;
    // The first timecode.
    ParserTC::Timecode GetTimecode(ParserStatus* status) const;

private:
    bool m_bSet;
    std::uint16_t m_usTemporalReference;
    std::int32_t m_lPictureCodingType;
    ParserUtils::PTSDTS m_PTSDTS;
    ParserUtils::VAUXData m_VAUXData;
    TCArray m_TCArray;
};

// What the GOP output knows about one MPEG-2 GOP while it is collected: its pictures, flags and the
// timecodes of the GOPs before it. The GOP's bytes never pass through here.
class ParserOutputGOPBuffer {
public:
    ParserOutputGOPBuffer();
    ParserOutputGOPBuffer(const ParserOutputGOPBuffer&) = delete;
    ParserOutputGOPBuffer& operator=(const ParserOutputGOPBuffer&) = delete;
    virtual ~ParserOutputGOPBuffer();

    // Keeps the timecode before the previous GOP's last one, the status and the translator.
    void Reset();
    void SetGOPContext(std::uint16_t horizontalSize, std::uint16_t verticalSize, std::uint16_t frameRate,
                       const ParserTC::Timecode& previousGOPLastTC,
                       const ParserTC::Timecode& timecodeBeforeThat, ParserStatus* status,
                       ParserFormatTranslator* translator);

    bool AddPictureHeaderInfo(std::uint16_t temporalReference, std::int32_t pictureCodingType,
                              const ParserUtils::PTSDTS& ptsdts,
                              const ParserUtils::PayloadTimecode& gopTimecode);
    bool IsPictureHeaderInfoSet(std::uint16_t temporalReference) const;
    bool MatchVideoFramePack(const ParserUtils::VAUXData& pack);
    // In a stream whose frame packs are declared: the GOP header's (or pack data's) timecode and the
    // sequence header's rate. They time the GOP only if no frame pack came for it and no GOP before
    // it was timed.
    void SetGOPHeaderTimecode(const ParserUtils::PayloadTimecode& timecode);
    void SetGOPHeaderFrameRate(std::uint16_t frameRate);

    // Gives every picture its timecodes and checks that they run on from the previous GOP.
    bool FinishGOPWrite();
    // On success index is the picture holding startTimecode (which may be moved on by one frame).
    bool FindStartTimecode(ParserTC::Timecode& startTimecode, std::int32_t& index, std::int32_t& offset,
                           std::int32_t& pulldownCode);

    ParserTC::Timecode GetLastTCInGOP();
    ParserTC::Timecode GetIFrameTimecode() const;
    ParserTC::Timecode GetFirstTimecode() const;
    double GetFrameCountForStatus() const;
    // B pictures shown before the GOP's first I picture: those a capture start drops.
    std::int32_t GetLeadingBPictureCount() const;
    std::uint64_t GetFirstPTS() const;
    bool HasFirstPTS() const;
    std::uint64_t GetIFramePTS() const;
    std::uint64_t GetLastPTS() const;
    bool HasLastPTS() const;
    // 90 kHz ticks from one picture to the next in display order.
    std::int32_t GetPTSStep() const;

    // Once set, shuttling stays set until Reset.
    void SetShuttling(bool shuttling);
    bool IsShuttling() const;
    bool IsComplete() const;
    void MarkInvalid();
    void SetMetadataPending(bool pending);
    bool WriteOutMetadata(std::int32_t framesBefore, TSParser::IParserBaseFifo* metadataFifo);

    std::int32_t GetFrameCount() const;
    std::int32_t GetIFrameIndex() const;
    bool IsInvalid() const;
    bool IsMetadataPending() const;
    bool IsPulldown() const;
    bool UsesFramePackTimecodes() const;
    bool AreTimecodesCalculated() const;
    // An empty record for an index outside 0 to 19.
    const PictureHeaderInfo& GetPictureHeaderInfo(std::int32_t index) const;
    const ParserUtils::VAUXData& GetPendingFramePack() const;

private:
    std::unique_ptr<ParserOutputGOPBufferRep> m_pRep;
};
