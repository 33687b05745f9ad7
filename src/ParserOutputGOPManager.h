#pragma once

#include <cstdint>
#include <memory>

#include "ParserOutputBufferWrapper.h"
#include "ParserUtils.h"
#include "VFPParser.h"

class ParserFormatTranslator;
class ParserStatus;
class ParserOutputGOPManagerRep;

namespace TSParser {
class IParserInitParams;
}

namespace kParserOutputGOPManager {
// GOP buffers rotated by the manager: at most the current and the completed one are in use.
constexpr std::int32_t GOPBufferCount = 3;
// Video FIFOs written in turn; the second is never given by the system.
constexpr std::int32_t VideoFifoCount = 2;
// A GOP of fewer bytes is trick play.
constexpr std::int32_t ShuttlingGOPBytes = 60000;
// A frame index entry as the scanner hands it over.
constexpr std::int32_t FrameIndexEntrySize = 16;
// What BytesAvailable reports: the FIFOs, not the inherited storage, hold the bytes.
constexpr std::int32_t BytesAvailable = 0x7FFFFFFF;
} // namespace kParserOutputGOPManager

// Where the MPEG-2 video leaves the module: the scanner writes the elementary stream into it, and
// at every sequence header it commits or drops the GOP collected since the previous one in the
// video FIFO, with its frame index unit, metadata unit and PTS range.
class ParserOutputGOPManager : public ParserOutputBufferWrapper {
public:
    explicit ParserOutputGOPManager(ParserStatus* status);
    ~ParserOutputGOPManager() override;

    // Slots 3 to 7 and 18, 19: the byte sink is the video FIFOs; the inherited storage only counts.
    void Reset() override;
    std::int32_t BytesAvailable() override;
    std::int32_t GetBytesWritten() override;
    bool WriteByte(std::uint8_t byte) override;
    bool WriteBytesInto(const std::uint8_t* bytes, std::int32_t count) override;
    std::uint32_t WriteStartCode(std::uint8_t value, std::uint16_t numberOfBytes) override;
    // The GOP boundary, called before any byte of the sequence header is written.
    std::uint32_t FoundSequenceStartCode() override;

    // Slots 27 to 34.
    bool AddPictureHeaderInfo(std::uint16_t temporalReference, std::int32_t codingType) override;
    bool IsPictureHeaderInfoSet(std::uint16_t temporalReference) override;
    void SetGOPTimecode(const ParserUtils::PayloadTimecode& timecode) override;
    void SetClosedGOP(bool closed) override;
    void SetSequenceFormat(std::uint16_t horizontalSize, std::uint16_t verticalSize,
                           std::uint8_t frameRateCode, std::uint8_t repeatFirstField) override;
    // Copies one entry into the frame index FIFO; the flag (a sequence header came before the
    // picture) marks where a GOP's unit begins. Returns the bytes written, 0 when the FIFO had no space.
    std::int32_t WriteFrameIndexBytes(const std::uint8_t* entry, std::int32_t count, std::int32_t& valueOut,
                                      bool sequenceHeader) override;
    // Opens the unit of the final entry at the end of a stream with the sequence end code.
    void CloseFrameIndexGOP() override;
    void FinishFrameIndices() override;

    // FIFOs 1, 3 and 4 and the start timecode from the parameters (null: no output at all).
    bool Initialize(TSParser::IParserInitParams* params, ParserFormatTranslator* translator);
    void SetPTSDTS(const ParserUtils::PTSDTS& ptsdts);
    void SetPayloadTimecode(const ParserUtils::PayloadTimecode& timecode);
    void SetHasVideoAuxiliaryStream(bool hasVideoAuxiliaryStream);
    void SetStartTimecode(std::int32_t frameCount, std::uint16_t frameRate, bool dropFrame);
    void SetGOPFinishedCallback(ParserUtils::GOPFinishedCallback callback, void* context);
    void SetVideoFramePack(const ParserUtils::VAUXData& pack);
    std::int32_t GetGOPsWrittenCount();

    // The end of a stream, in the order the scanner's FinishStream calls them: SetupForFinishStream
    // first, FlushGOPToOutput last.
    bool SetupForFinishStream(bool writeSequenceEnd);
    bool FlushGOPToOutput(bool firstGOP);
    // Drops the open unit of the video FIFOs, which holds the GOP that has just ended.
    void CancelGOP();

private:
    std::unique_ptr<ParserOutputGOPManagerRep> m_pRep;
};
