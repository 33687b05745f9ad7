#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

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
// Start code included; a longer NAL unit is handled in pieces of this size.
constexpr std::int32_t NALUnitCapacity = 2000000;
constexpr std::int32_t RBSPCapacity = 2000;
// Only headers are read, so only this much of a NAL unit is unescaped.
constexpr std::int32_t RBSPFillLimit = 1998;
constexpr std::int32_t HeldCapacity = 2000;
// Bytes kept between calls so that a start code split across inputs is found.
constexpr std::int32_t ScannerCarry = 3;

// nal_unit_type values; every type from 16 to 31 is taken as 16.
constexpr std::uint8_t NALUnitTypeMask = 0x1F;
constexpr std::uint8_t NonIDRSlice = 1;
constexpr std::uint8_t IDRSlice = 5;
constexpr std::uint8_t SEI = 6;
constexpr std::uint8_t SPS = 7;
constexpr std::uint8_t PPS = 8;
constexpr std::uint8_t AccessUnitDelimiter = 9;
constexpr std::uint8_t PrefixNALUnit = 14;
constexpr std::uint8_t SubsetSPS = 15;
constexpr std::uint8_t HighTypes = 16;

// slice_type after taking 5 off the values above 4.
constexpr std::uint32_t SliceP = 0;
constexpr std::uint32_t SliceI = 2;

// Picture structure values that make one picture two or three frame periods.
constexpr std::uint32_t PicStructFrameDoubling = 7;
constexpr std::uint32_t PicStructFrameTripling = 8;
constexpr std::uint32_t PicStructUnset = 15;

constexpr std::uint32_t PayloadPictureTiming = 1;
constexpr std::uint32_t PayloadUserDataUnregistered = 5;
constexpr std::uint8_t MDPMTimecode = 0x13;
} // namespace kMp4VESParser

namespace kFrameIndexManager {
constexpr std::int32_t MaxEntries = 120;
// A P entry sends the batch early once this many wait, so that a B run that follows keeps its order.
constexpr std::int32_t EarlyBatchEntries = 100;
constexpr std::uint8_t FlagsIPicture = 0xC0;
constexpr std::uint8_t FlagsPPicture = 0x20;
constexpr std::uint8_t FlagsOtherPicture = 0x30;
} // namespace kFrameIndexManager

// MSB-first reader over an unescaped RBSP. It records nothing: a read that does not fit returns false.
class RbspBitReader {
public:
    RbspBitReader(const std::uint8_t* data, std::size_t size) : m_pData(data), m_ullBits(8ull * size) {}

    // n from 0 to 32.
    bool ReadBits(std::uint32_t n, std::uint32_t& value);
    bool ReadFlag(bool& value);
    bool SkipBits(std::uint64_t n);
    // Exp-Golomb codes; one with more than 31 leading zeros reads 0.
    bool ReadUE(std::uint32_t& value);
    bool ReadSE(std::int64_t& value);

    std::uint64_t BitsLeft() const { return m_ullBits - m_ullPosition; }

private:
    const std::uint8_t* m_pData;
    std::uint64_t m_ullBits;
    std::uint64_t m_ullPosition = 0;
};

// One NAL unit as collected, start code included, and the first bytes of its RBSP.
class NALUnitBuffer {
public:
    NALUnitBuffer();
    NALUnitBuffer(const NALUnitBuffer&) = delete;
    NALUnitBuffer& operator=(const NALUnitBuffer&) = delete;
    ~NALUnitBuffer();

    void Clear();
    // 0 for a unit with no header byte.
    std::uint8_t Type() const;
    std::uint8_t RefIdc() const;
    void FillRBSP();

    std::unique_ptr<std::uint8_t[]> m_pRaw;
    std::int32_t m_lRawLength = 0;
    std::int32_t m_lStartCodeLength = 0;
    std::array<std::uint8_t, kMp4VESParser::RBSPCapacity> m_RBSP{};
    std::int32_t m_lRBSPLength = 0;
    std::uint8_t m_ucType = 0;
    // The unit filled the buffer before its end was found; the rest follows as continuation pieces.
    bool m_bFull = false;
    // These bytes are the tail of the unit before, not a NAL unit of their own.
    bool m_bContinuation = false;
    // The buffer start of the input that held the start code's first byte.
    const std::uint8_t* m_pStartBuffer = nullptr;
};

// Finds NAL unit boundaries in a byte stream cut into inputs of any size.
class NALUnitScanner {
public:
    // True when unit holds a complete NAL unit (or a full piece of one); the next start code stays unread.
    bool Scan(ParserInputBuffer& input, NALUnitBuffer& unit);
    // At the end of the stream: completes the open unit when it holds its header byte; empties the scanner.
    bool Flush(NALUnitBuffer& unit);
    void Reset();

    std::int32_t CarryLength() const { return m_lCarryLength; }
    bool IsUnitOpen() const { return m_bUnitOpen; }

private:
    struct Window; // the carry followed by the input
    void Keep(const std::uint8_t* bytes, std::int32_t n, const std::uint8_t* source);

    std::array<std::uint8_t, 8> m_Carry{};
    std::array<const std::uint8_t*, 8> m_CarrySource{};
    std::int32_t m_lCarryLength = 0;
    bool m_bUnitOpen = false;
    bool m_bContinuation = false;
};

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

// What the parser took from the SPS, the VUI and the last picture timing SEI.
struct Mp4SequenceInfo {
    bool frame_mbs_only_flag = true;
    bool separate_colour_plane_flag = false;
    bool CpbDpbDelaysPresentFlag = false;
    bool pic_struct_present_flag = false;
    std::uint32_t pic_struct = kMp4VESParser::PicStructUnset;
    std::int64_t width = 0;
    std::int64_t height = 0;
    // time_scale / (2 * num_units_in_tick)
    double frameRate = 0;
    std::uint32_t log2_max_frame_num_minus4 = 0;
    std::uint32_t pic_order_cnt_type = 0;
    std::uint32_t log2_max_pic_order_cnt_lsb_minus4 = 0;
    std::uint32_t cpb_removal_delay_length_minus1 = 0;
    std::uint32_t dpb_output_delay_length_minus1 = 0;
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
    const Mp4SequenceInfo& GetSequenceInfo() const { return m_Sequence; }
    bool IsFormatFound() const { return m_bFormatFound; }

private:
    struct SliceHeader;

    void HandleNALUnit();
    void Hold();
    void SliceStep();
    void ReadSliceHeader(SliceHeader& header) const;
    void ParseSPS();
    bool ParseVUI(RbspBitReader& r);
    bool ParseHRD(RbspBitReader& r);
    void ParseSEI();
    void ParsePictureTiming(const std::uint8_t* payload, std::uint32_t size);
    void ParseUserDataUnregistered(const std::uint8_t* payload, std::uint32_t size);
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
    Mp4SequenceInfo m_Sequence;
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
