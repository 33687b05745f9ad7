#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "AvcBitstream.h"
#include "TSParser/IParserBaseFifo.h"
#include "Timecode.h"
#include "VideoElementaryStreamParser.h"

class ParserStatus;
class ParserInputBuffer;
class ParserFormatTranslator;

namespace TSParser {
class IParserInitParams;
}

namespace kMp4VESParser {
// Non-VCL NAL units waiting for the picture they precede.
constexpr std::int32_t HeldCapacity = 2000;
} // namespace kMp4VESParser

namespace kFrameIndexManager {
constexpr std::int32_t MaxEntries = 120;
// A P entry sends the batch early once this many wait, so that a B run that follows keeps its order.
constexpr std::int32_t EarlyBatchEntries = 100;
constexpr std::uint8_t FlagsIPicture = 0xC0;
constexpr std::uint8_t FlagsPPicture = 0x20;
constexpr std::uint8_t FlagsOtherPicture = 0x30;
} // namespace kFrameIndexManager

// 16 bytes as written to the frame index FIFO, little-endian.
struct FrameIndexEntry {
    std::int8_t m_cTemporalOffset = 0;
    std::int8_t m_cKeyFrameOffset = 0;
    std::uint8_t m_ucFlags = 0;
    std::array<std::uint8_t, 5> m_Reserved{};
    std::uint64_t m_ullStreamOffset = 0;

    static constexpr std::size_t Size = 16;
    void Serialize(std::uint8_t* out) const;
};
static_assert(sizeof(FrameIndexEntry) == FrameIndexEntry::Size, "a frame index entry is 16 bytes");

// 12 bytes as written to the INX FIFO, little-endian: PTS, then the transport packet number.
struct SequenceIndexRecord {
    std::array<std::uint8_t, 12> m_Bytes{};

    SequenceIndexRecord(std::uint64_t pts, std::int32_t packetNumber);
};
static_assert(sizeof(SequenceIndexRecord) == 12, "a sequence index record is 12 bytes");

// The entries of one GOP in coded order, sent to the index FIFO with display-order offsets.
class FrameIndexManager {
public:
    FrameIndexManager(ParserStatus* status, TSParser::IParserBaseFifo* fifo);

    void AddKeyEntry(std::uint64_t streamOffset);
    // Sends the batch early when it is full, or before a P entry once it is long.
    void AddEntry(std::uint8_t flags, std::uint64_t streamOffset);
    void CopyIndexEntryToFifo();
    // The last entry written, with the stream's final byte count.
    void CopyEndEntryToFifo(std::uint64_t bytesWritten);

    std::int32_t EntryCount() const { return m_lEntryCount; }

private:
    void Add(std::uint8_t flags, std::uint64_t streamOffset);
    void Write(const FrameIndexEntry& entry);

    ParserStatus* m_pStatus;
    TSParser::IParserBaseFifo* m_pFifo;
    std::array<FrameIndexEntry, kFrameIndexManager::MaxEntries> m_Entries{};
    std::array<std::int32_t, kFrameIndexManager::MaxEntries> m_Display{};
    // Pictures since the I picture, so that key-frame offsets survive an early batch.
    std::array<std::int32_t, kFrameIndexManager::MaxEntries> m_KeyDistance{};
    std::int32_t m_lEntryCount = 0;
    std::int32_t m_lKeyEntry = 0;
    std::int32_t m_lGOPEntryCount = 0;
    FrameIndexEntry m_LastWritten;
};

// AVC video: NAL units written per GOP (one per I picture), two frame index entries per picture,
// the first captured timecode from SEI.
class Mp4VESParser {
public:
    Mp4VESParser(ParserStatus* status, TSParser::IParserBaseFifo* videoFifo,
                 TSParser::IParserBaseFifo* indexFifo);
    Mp4VESParser(const Mp4VESParser&) = delete;
    Mp4VESParser& operator=(const Mp4VESParser&) = delete;
    virtual ~Mp4VESParser();

    virtual bool ParseVideoElementaryStream(ParserInputBuffer& input, ParserFormatTranslator* translator);

    // End of the stream: the last NAL unit, the GOP's entries and the end entry, both units closed.
    bool FinishStream();
    std::uint32_t GetGOPCount() const { return m_ulGOPCount; }
    const AvcBitstream::SequenceInfo& GetSequenceInfo() const { return m_Sequence; }
    bool IsFormatFound() const { return m_bFormatFound; }

private:
    void HandleNALUnit();
    void Hold();
    void SliceStep();
    void ParseSPS();
    void ParseSEI();
    void TakeTimecode(std::int64_t hours, std::int64_t minutes, std::int64_t seconds, std::int64_t frames,
                      double frameRate, bool dropFrame);
    void ReportTimecode(bool pictureCaptured);
    bool WriteVideo(const std::uint8_t* bytes, std::int32_t n);
    void WriteHeld();
    void FinishUnits();
    void BeginUnits();
    double PictureRate() const;
    void ResetScan();

    ParserStatus* m_pStatus;
    std::unique_ptr<NALUnitBuffer> m_pNALUnit;
    std::unique_ptr<NALUnitScanner> m_pScanner;
    TSParser::IParserBaseFifo* m_pVideoFifo;
    TSParser::IParserBaseFifo* m_pIndexFifo;
    ParserFormatTranslator* m_pTranslator = nullptr;
    std::unique_ptr<FrameIndexManager> m_pFrameIndex;
    std::uint64_t m_ullBytesWritten = 0;
    bool m_bPictureOpen = false;
    std::uint32_t m_ulGOPCount = 0;
    std::array<std::uint8_t, kMp4VESParser::HeldCapacity> m_Held{};
    std::uint32_t m_ulHeldLength = 0;
    bool m_bFormatFound = false;
    AvcBitstream::SequenceInfo m_Sequence;
    std::uint32_t m_ulLastFrameNum = 0;
    std::uint32_t m_ulLastPicParameterSetId = 0;
    bool m_bNewPicture = false;
    bool m_bFirstTimecodeSet = false;
    // The time of the access unit being collected, reported only if its picture is captured.
    bool m_bTimecodePending = false;
    ParserTC::Timecode m_PendingTimecode;

    // What tells two pictures apart besides frame_num and pic_parameter_set_id.
    bool m_bLastRefIdcNonZero = false;
    bool m_bLastIdr = false;
    std::uint32_t m_ulLastIdrPicId = 0;
    bool m_bLastFieldPicFlag = false;
    bool m_bLastBottomFieldFlag = false;
    std::uint32_t m_ulLastPicOrderCntLsb = 0;
    // A field picture opened a frame and its second field has not come yet.
    bool m_bFirstFieldOpen = false;
    bool m_bFirstFieldBottom = false;
    std::uint32_t m_ulFirstFieldFrameNum = 0;

    bool m_bSPSParsed = false;       // this parser read a picture size
    bool m_bGOPOpen = false;         // both units begun by an I picture and not yet finished
    bool m_bSPSSincePicture = false; // a stop needs the GOP's own SPS
    bool m_bDelimiterSincePicture = false;
    bool m_bWriteContinuation = false; // the unit before was written, so its tail is too
};

// Writes no video: one record per SPS with the PTS and the number of the packet that completed it.
class Mp4VESParserINX {
public:
    Mp4VESParserINX(ParserStatus* status, TSParser::IParserBaseFifo* inxFifo);
    Mp4VESParserINX(const Mp4VESParserINX&) = delete;
    Mp4VESParserINX& operator=(const Mp4VESParserINX&) = delete;
    virtual ~Mp4VESParserINX();

    virtual bool ParseVideoElementaryStream(ParserInputBuffer& input, ParserFormatTranslator* translator);
    bool FinishStream();

private:
    bool HandleNALUnit(const std::uint8_t* bufferStart);

    ParserStatus* m_pStatus;
    std::unique_ptr<NALUnitBuffer> m_pNALUnit;
    std::unique_ptr<NALUnitScanner> m_pScanner;
    TSParser::IParserBaseFifo* m_pINXFifo;
};

class Mp4VESParserWrapper : public VideoElementaryStreamParser {
public:
    Mp4VESParserWrapper(ParserStatus* status, TSParser::IParserBaseFifo* videoFifo,
                        TSParser::IParserBaseFifo* indexFifo);
    ~Mp4VESParserWrapper() override;

    bool ParseVideoElementaryStream(ParserInputBufferWrapper& input,
                                    ParserFormatTranslator* translator) override;
    // The argument is not used: an AVC stream gets no end code of ours.
    bool FinishStream(bool writeSequenceEnd) override;
    std::uint32_t GetGOPsWrittenCount() override;

private:
    Mp4VESParser m_Parser;
};

class Mp4VESParserWrapperINX : public VideoElementaryStreamParser {
public:
    Mp4VESParserWrapperINX(ParserStatus* status, TSParser::IParserBaseFifo* inxFifo);
    ~Mp4VESParserWrapperINX() override;

    bool ParseVideoElementaryStream(ParserInputBufferWrapper& input,
                                    ParserFormatTranslator* translator) override;
    bool FinishStream(bool writeSequenceEnd) override;
    // The record of the next SPS carries this PTS.
    void SetPTSDTS(const ParserUtils::PTSDTS& ptsdts) override;

private:
    Mp4VESParserINX m_Parser;
    ParserStatus* m_pStatus;
};

// The INX parser when initParams give the INX FIFO, else the AVC parser on the video and frame index
// FIFOs. Null when memory runs out.
VideoElementaryStreamParser* CreateAVCVideoElementaryStreamParser(ParserStatus* status,
                                                                  TSParser::IParserInitParams* initParams);
