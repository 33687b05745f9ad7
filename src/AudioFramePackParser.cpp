/*
 * Steps over one 17-byte audio frame pack in a ParserInputBuffer and tells the ParserStatus which
 * part was cut short. The parts are taken in stream order, 2, 4 and 8 bytes read and the last 3
 * skipped, and the first failure ends the parse with false. No value from the pack reaches the
 * caller.
 */
#include "AudioFramePackParser.h"

#include <array>

#include "ParserInputBuffer.h"
#include "ParserStatus.h"

class AudioFramePackParserRep {
public:
    virtual ~AudioFramePackParserRep() = default;
};

AudioFramePackParser::AudioFramePackParser() : m_pRep(std::make_unique<AudioFramePackParserRep>()) {}

// Defaulted here, not in the header, because unique_ptr needs the complete AudioFramePackParserRep
// to delete it.
AudioFramePackParser::~AudioFramePackParser() = default;

bool AudioFramePackParser::ParseAudioFramePack(ParserInputBuffer& input, ParserStatus* status) {
    // Nothing of the pack is kept; the bytes only have to be there.
    std::array<std::uint8_t, kAudioFramePackParser::AttributesAndPTSSize> scratch{};
    // All three reads land at the start of scratch, which is sized for the largest of them, 8
    // bytes; a larger field would need a larger array.
    if (!input.ReadBytes(scratch.data(), kAudioFramePackParser::KeywordAndLengthSize)) {
        TSP_REPORT(status,
                   "AudioFramePackParser::ParseAudioFramePack - failed to read %d bytes for keywordAndLength",
                   kAudioFramePackParser::KeywordAndLengthSize);
        return false;
    }
    if (!input.ReadBytes(scratch.data(), kAudioFramePackParser::ETNAndNumberOfAudioFramesSize)) {
        TSP_REPORT(status,
                   "AudioFramePackParser::ParseAudioFramePack - failed to read %d bytes for "
                   "ETNAndNumberOfAudioFrames",
                   kAudioFramePackParser::ETNAndNumberOfAudioFramesSize);
        return false;
    }
    if (!input.ReadBytes(scratch.data(), kAudioFramePackParser::AttributesAndPTSSize)) {
        TSP_REPORT(status,
                   "AudioFramePackParser::ParseAudioFramePack - failed to read %d bytes for AttributesAndPTS",
                   kAudioFramePackParser::AttributesAndPTSSize);
        return false;
    }
    // A failure here or above does not give back the bytes that earlier steps took.
    if (!input.SkipBytes(kAudioFramePackParser::EndOfPackSize)) {
        TSP_REPORT(status,
                   "AudioFramePackParser::ParseAudioFramePack - failed to skip %d bytes at end of video "
                   "frame packet",
                   kAudioFramePackParser::EndOfPackSize);
        return false;
    }
    return true;
}

// 2 + 4 + 8 + 3 = 17: changing one size without PackSize stops the build.
static_assert(kAudioFramePackParser::KeywordAndLengthSize +
                      kAudioFramePackParser::ETNAndNumberOfAudioFramesSize +
                      kAudioFramePackParser::AttributesAndPTSSize + kAudioFramePackParser::EndOfPackSize ==
                  kAudioFramePackParser::PackSize,
              "the fields make up the whole audio frame pack");
