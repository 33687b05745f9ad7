#pragma once

#include <cstdint>
#include <cstring>
#include <memory>

#include "ParserUtils.h"
#include "StartCodeSearch.h"
#include "VFPParser.h"

class ParserFormatTranslator;
class ParserInputBufferWrapper;
class ParserStatus;

namespace TSParser {
class IParserInitParams;
}

namespace kVideoElementaryStreamParser {
// Room for the carried bytes (at most 7) and one transport packet payload (at most 184).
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

// Finds start codes (00 00 01 and the value byte) in one cache of bytes. It gives the same results as
// a 4-byte window moved one byte at a time over 32-bit word loads: the window is tested at every
// position up to the last one whose word load fits in the cache, and the bytes from the position
// after it are left to be carried into the next cache, where the window starts again.
class BufferScanner {
public:
    // A cache of at least 8 bytes.
    bool Initialize(const std::uint8_t* data, std::int32_t size, ParserStatus* status);
    // With flush the window holds the last start code found and the search starts behind it.
    // False: no further start code in this cache; CarryStart tells which bytes to carry.
    bool FindMarker(bool flush) { return flush ? FlushAndSearch() : Search(); }

    // Offset of the start code's first 00.
    std::int32_t Position() const { return m_lPosition; }
    std::uint8_t StartCodeValue() const { return m_pData[m_lPosition + 3]; }
    std::int32_t CarryStart() const { return m_lCarryStart; }

private:
    bool IsStartCodeAt(std::int32_t position) const;
    // Starts a word-load run whose first window is at position.
    void Load(std::int32_t position);
    bool FlushAndSearch();
    // Kept here so that the per-payload search inlines into its callers.
    bool Search() {
        // The window positions left in this run are the prefixes that lie wholly in
        // [position, last position + 3).
        const std::int32_t found =
            StartCodeSearch::FindPrefix(m_pData + m_lPosition, m_lLastPosition + 3 - m_lPosition);
        if (found >= 0) {
            m_lPosition += found;
            return true;
        }
        m_lPosition = m_lLastPosition;
        m_lCarryStart = m_lLastPosition + 1;
        return false;
    }

    const std::uint8_t* m_pData = nullptr;
    std::int32_t m_lSize = 0;
    std::int32_t m_lPosition = 0;
    // The last window position tested in the current run.
    std::int32_t m_lLastPosition = 0;
    std::int32_t m_lCarryStart = 0;
    ParserStatus* m_pStatus = nullptr;
};

namespace kAccumulatedParser {
constexpr std::uint32_t BytesNeeded = 8;
}

// Holds the start code and the next four bytes of a header until they are all in, however the
// header is split across payloads.
class AccumulatedParser {
public:
    virtual ~AccumulatedParser();

    void Arm(std::uint8_t startCodeValue);
    // Takes what is still missing of count bytes; returns how many it took.
    std::uint32_t Take(const std::uint8_t* bytes, std::uint32_t count);
    bool IsFull() const { return m_ulBytesHeld == m_ulBytesNeeded; }

    std::uint32_t m_ulBytesNeeded = kAccumulatedParser::BytesNeeded;
    std::uint32_t m_ulBytesHeld = 0;
    // Stream order; the words are read from them once the collector is full.
    std::uint8_t m_aucData[kAccumulatedParser::BytesNeeded] = {};
    std::uint32_t m_aulWords[2] = {0, 0};
    std::uint8_t m_ucStartCodeValue = 0;
    std::uint32_t m_ulExtensionIdentifier = 0;
    bool m_bConverted = false;
};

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
