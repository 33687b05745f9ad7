/*
 * Checks that AudioFramePackParser consumes exactly the 17 bytes of one pack, and that a payload
 * cut short is reported once, under the name of the field it ends in. Each test builds its bytes
 * with AudioFramePack, hands them to a ParserInputBuffer, runs the parser on that input and then
 * looks at the return value, the bytes left and the ParserStatus.
 */
#include "AudioFramePackParser.h"

#include <vector>

#include <gtest/gtest.h>

#include "FramePacks.h"
#include "ParserInputBuffer.h"
#include "ParserStatus.h"
#include "support/StatusText.h"

using tsptest::AudioFramePack;
using tsptest::FirstMessage;
using tsptest::FirstMessageFile;
using tsptest::Truncated;
using Bytes = std::vector<std::uint8_t>;

namespace {

TEST(AudioFramePackParserTest, ReadsPastOneWholePack) {
    Bytes bytes = AudioFramePack().Bytes();
    // The size is the sum of what the parser takes: 2 + 4 + 8 bytes read and 3 skipped. With the
    // byte added below there are 18, so 1 must be left.
    ASSERT_EQ(bytes.size(), 17u);
    bytes.push_back(0x47); // whatever follows the pack stays unread
    ParserStatus status;
    ParserInputBuffer input;
    ASSERT_TRUE(input.Initialize(bytes.data(), static_cast<std::int32_t>(bytes.size()), &status));
    AudioFramePackParser parser;
    EXPECT_TRUE(parser.ParseAudioFramePack(input, &status));
    EXPECT_EQ(input.BytesAvailable(), 1);
    EXPECT_EQ(status.GetErrorCount(), 0u);
}

TEST(AudioFramePackParserTest, ShortPayloadNamesTheFieldItEndsIn) {
    struct Case {
        std::size_t size;
        const char* message;
    };
    // The fields end at 2, 6, 14 and 17 bytes, and each size is one byte short of such an end: 5
    // bytes hold the first field and 3 of the next 4.
    const Case cases[] = {
        {1, "AudioFramePackParser::ParseAudioFramePack - failed to read 2 bytes for keywordAndLength"},
        {5,
         "AudioFramePackParser::ParseAudioFramePack - failed to read 4 bytes for ETNAndNumberOfAudioFrames"},
        {13, "AudioFramePackParser::ParseAudioFramePack - failed to read 8 bytes for AttributesAndPTS"},
        {16,
         "AudioFramePackParser::ParseAudioFramePack - failed to skip 3 bytes at end of video frame packet"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const Bytes bytes = Truncated(AudioFramePack().Bytes(), c.size);
        // The input reports to a status of its own, so the parser's message is the first in status.
        ParserStatus inputStatus;
        ParserStatus status;
        ParserInputBuffer input;
        ASSERT_TRUE(input.Initialize(bytes.data(), static_cast<std::int32_t>(bytes.size()), &inputStatus));
        AudioFramePackParser parser;
        EXPECT_FALSE(parser.ParseAudioFramePack(input, &status));
        EXPECT_EQ(FirstMessage(status), c.message);
        EXPECT_EQ(FirstMessageFile(status), "src/AudioFramePackParser.cpp");
        EXPECT_EQ(status.GetErrorCount(), 1u);
        // The input reports the same failed read as well, once.
        EXPECT_EQ(inputStatus.GetErrorCount(), 1u);
    }
}

TEST(AudioFramePackParserTest, ShortEndOfPackIsSkippedWhileShuttling) {
    const Bytes bytes = Truncated(AudioFramePack().Bytes(), 16);
    ParserStatus status;
    // Input and parser share one status here, so the zero error count covers both. After 14 bytes
    // read only 2 of the 3 to skip are left; they are consumed and the parse succeeds.
    status.SetShuttlingMode(1);
    status.SetShuttling(kParserStatus::SourcePMT, true);
    ParserInputBuffer input;
    ASSERT_TRUE(input.Initialize(bytes.data(), static_cast<std::int32_t>(bytes.size()), &status));
    AudioFramePackParser parser;
    EXPECT_TRUE(parser.ParseAudioFramePack(input, &status));
    EXPECT_TRUE(input.IsEmpty());
    EXPECT_EQ(status.GetErrorCount(), 0u);
}

} // namespace
