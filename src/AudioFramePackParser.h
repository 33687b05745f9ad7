#pragma once

#include <cstdint>
#include <memory>

class ParserInputBuffer;
class ParserStatus;

namespace kAudioFramePackParser {
constexpr std::int32_t KeywordAndLengthSize = 2;
constexpr std::int32_t ETNAndNumberOfAudioFramesSize = 4;
constexpr std::int32_t AttributesAndPTSSize = 8;
constexpr std::int32_t EndOfPackSize = 3;
constexpr std::int32_t PackSize = 17;
} // namespace kAudioFramePackParser

class AudioFramePackParserRep;

// Reads past one audio frame pack of an AAUX packet, so that a pack cut short is reported.
class AudioFramePackParser {
public:
    AudioFramePackParser();
    AudioFramePackParser(const AudioFramePackParser&) = delete;
    AudioFramePackParser& operator=(const AudioFramePackParser&) = delete;
    virtual ~AudioFramePackParser();

    bool ParseAudioFramePack(ParserInputBuffer& input, ParserStatus* status);

private:
    std::unique_ptr<AudioFramePackParserRep> m_pRep;
};
