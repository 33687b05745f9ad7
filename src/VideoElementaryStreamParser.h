#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "ParserUtils.h"
#include "VFPParser.h"

class ParserFormatTranslator;
class ParserInputBufferWrapper;
class ParserStatus;

namespace TSParser {
class IParserInitParams;
}

namespace kVideoElementaryStreamParser {
// The carried bytes (at most 7) and one transport packet payload (at most 184), rounded up.
constexpr std::int32_t PacketBufferCacheSize = 196;
// Entries of one field index batch; two per coded picture.
constexpr std::int32_t FieldIndexCapacity = 131;
constexpr std::int32_t FieldIndexEntrySize = 16;

constexpr std::uint32_t StreamTypeAVC = 27;

// Bits of a field index entry's flags byte.
constexpr std::uint8_t FlagRandomAccess = 0x80;
constexpr std::uint8_t FlagSequenceHeader = 0x40;
constexpr std::uint8_t PictureTypeI = 0x00;
constexpr std::uint8_t PictureTypeP = 0x20;
constexpr std::uint8_t PictureTypeB = 0x30;
} // namespace kVideoElementaryStreamParser

// One frame index entry per field. The members are never copied out as a struct: Serialize lays
// the bytes down one by one, the stream offset little-endian.
struct FieldIndexEntry {
    std::int8_t temporalOffset = 0;
    std::int8_t keyFrameOffset = 0;
    std::uint8_t flags = 0;
    std::uint8_t reserved[5] = {0, 0, 0, 0, 0};
    std::uint64_t streamOffset = 0;

    void Serialize(std::uint8_t (&out)[kVideoElementaryStreamParser::FieldIndexEntrySize]) const;
};
static_assert(sizeof(FieldIndexEntry) == kVideoElementaryStreamParser::FieldIndexEntrySize,
              "a field index entry is 16 bytes");

// The video parsers the parse loops hold. No data; keep the slot order.
class VideoElementaryStreamParser {
public:
    VideoElementaryStreamParser() = default;
    VideoElementaryStreamParser(const VideoElementaryStreamParser&) = delete;
    VideoElementaryStreamParser& operator=(const VideoElementaryStreamParser&) = delete;

    virtual ~VideoElementaryStreamParser();
    // Takes every byte still available in input.
    virtual bool ParseVideoElementaryStream(ParserInputBufferWrapper& input,
                                            ParserFormatTranslator* translator) = 0;
    // False completes the current GOP and lets the stream go on.
    virtual bool FinishStream(bool writeSequenceEnd) = 0;
    virtual void SetPayloadTimecode(const ParserUtils::PayloadTimecode& timecode);
    virtual std::uint32_t GetGOPsWrittenCount();
    virtual void SetStartTimecode(std::int32_t frameCount, std::uint16_t frameRate, bool dropFrame);
    virtual void SetGOPFinishedCallback(ParserUtils::GOPFinishedCallback callback, void* context);
    virtual void SetPTSDTS(const ParserUtils::PTSDTS& ptsdts);
    virtual void SetVideoFramePack(const ParserUtils::VAUXData& pack);
};

// Stream type 27 is AVC; every other type is MPEG-2 video. Null for a null status or translator, or
// when memory runs out. The caller owns the parser.
VideoElementaryStreamParser* CreateVideoElementaryStreamParser(std::uint32_t streamType, ParserStatus* status,
                                                               ParserFormatTranslator* translator,
                                                               TSParser::IParserInitParams* initParams,
                                                               bool hasVideoAuxiliaryStream);

class Mp2VESParserRep;

// MPEG-2 video: finds the start codes of the payloads it is fed, hands the stream from the first
// sequence header on to the GOP manager it owns, and builds the field index.
class Mp2VESParser : public VideoElementaryStreamParser {
public:
    explicit Mp2VESParser(ParserStatus* status);
    ~Mp2VESParser() override;

    // Sets the GOP manager up on the FIFOs of initParams (none when null).
    bool Initialize(TSParser::IParserInitParams* initParams, ParserFormatTranslator* translator);

    bool ParseVideoElementaryStream(ParserInputBufferWrapper& input,
                                    ParserFormatTranslator* translator) override;
    bool FinishStream(bool writeSequenceEnd) override;
    void SetPayloadTimecode(const ParserUtils::PayloadTimecode& timecode) override;
    std::uint32_t GetGOPsWrittenCount() override;
    void SetStartTimecode(std::int32_t frameCount, std::uint16_t frameRate, bool dropFrame) override;
    void SetGOPFinishedCallback(ParserUtils::GOPFinishedCallback callback, void* context) override;
    void SetPTSDTS(const ParserUtils::PTSDTS& ptsdts) override;
    void SetVideoFramePack(const ParserUtils::VAUXData& pack) override;
    // Slot 9.
    virtual void SetHasVideoAuxiliaryStream(bool hasVideoAuxiliaryStream);

    bool ScanForMarkerCodes(ParserInputBufferWrapper& input, ParserFormatTranslator* translator);

private:
    std::unique_ptr<Mp2VESParserRep> m_pRep;
};
