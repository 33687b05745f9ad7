#pragma once

#include <cstdint>

#include "AudioPacketInfo.h"
#include "ParserUtils.h"

class ParserFormatTranslator;
class ParserInputBufferWrapper;
class ParserStatus;

namespace TSParser {
class IParserBaseFifo;
}

namespace kAudioElementaryStreamParser {
constexpr std::int32_t PESBufferCount = 80;
constexpr std::int32_t CollectionBufferSize = 2500;
constexpr std::int32_t PESDataSize = 16000;
// One MPEG-1 audio frame, 1152 samples at 48 kHz, in 90 kHz ticks.
constexpr std::uint64_t AudioFrameTicks = 2160;
// Audio this far before a range is of a new time base (two captures joined, a deck's clock
// restarted), not audio the range came too late for: no muxer leads video by two seconds.
constexpr std::uint64_t TimeBaseJumpTicks = 2 * 90000;
// PTS and range ends are 33-bit values.
constexpr std::uint64_t PTSModulus = std::uint64_t{1} << 33;
// Ranges queued at most; a further one first closes the oldest.
constexpr std::int32_t MaxQueuedRanges = 80;

constexpr std::uint32_t StreamTypeMPEG1Audio = 0x03;
constexpr std::uint32_t StreamTypeLPCM = 0x80;
constexpr std::uint32_t StreamTypeAC3 = 0x81;

// Audio format identifiers chosen at creation.
constexpr std::int32_t AudioFormatOther = 0;
constexpr std::int32_t AudioFormatLPCM = 2;
constexpr std::int32_t AudioFormatAC3 = 3;
// The value with which every finished MPEG-1 PES packet selects its format.
constexpr std::uint16_t AudioFormatValue = 2;

// Bytes of the header in front of the samples of an LPCM PES packet.
constexpr std::int32_t LPCMHeaderSize = 4;
} // namespace kAudioElementaryStreamParser

// One index entry per LPCM or AC-3 PES packet, 16 bytes, little-endian.
namespace kAudioIndexEntry {
constexpr std::int32_t Size = 16;
constexpr std::int32_t PTSOffset = 0;
// LPCM: the 4 header bytes as read, first byte lowest; AC-3: payload bytes so far; else 0.
constexpr std::int32_t ValueOffset = 8;
// Where the packet that starts the PES packet lies in the host's buffer.
constexpr std::int32_t PacketOffsetOffset = 12;
} // namespace kAudioIndexEntry

struct AudioIndexEntry {
    std::uint64_t m_ullPTS = 0;
    std::uint32_t m_ulValue = 0;
    std::int32_t m_lPacketOffset = 0;

    // Byte by byte, little-endian, into kAudioIndexEntry::Size bytes.
    void WriteTo(std::uint8_t* destination) const;
    static AudioIndexEntry ReadFrom(const std::uint8_t* source);
};
static_assert(sizeof(AudioIndexEntry) == kAudioIndexEntry::Size, "an audio index entry is 16 bytes");

// The audio side of a program: takes every audio packet's payload and the video's GOP ranges.
class AudioElementaryStreamParser {
public:
    AudioElementaryStreamParser() = default;
    AudioElementaryStreamParser(const AudioElementaryStreamParser&) = delete;
    AudioElementaryStreamParser& operator=(const AudioElementaryStreamParser&) = delete;

    // Slots 0 to 3: keep this order.
    virtual ~AudioElementaryStreamParser() = default;
    virtual bool ParseAudioElementaryStreamData(const AudioPacketInfo& info,
                                                ParserInputBufferWrapper& input) = 0;
    virtual bool AddGOPPTSRange(const ParserUtils::GOPPTSRange& range) = 0;
    virtual std::uint32_t GetCompletedRangeCount() = 0;

    // Called once the video side has finished the stream: writes what is still held for the
    // ranges already announced and closes them. A second call does nothing.
    virtual bool FinishStream() = 0;
};

// MPEG-1 audio (stream type 3) is cut at the video's ranges into audioFifo; every other type is
// passed through, with an index entry per PES packet in indexFifo for LPCM (0x80) and AC-3 (0x81).
// Null when an allocation fails; the caller owns the parser.
AudioElementaryStreamParser* CreateAudioElementaryStreamParser(std::uint32_t streamType, ParserStatus* status,
                                                               ParserFormatTranslator* translator,
                                                               TSParser::IParserBaseFifo* audioFifo,
                                                               TSParser::IParserBaseFifo* indexFifo);
