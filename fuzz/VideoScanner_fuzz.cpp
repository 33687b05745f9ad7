// Feeds arbitrary bytes, after a valid sequence header, through the MPEG-2 video scanner in pieces
// of every size it can be given.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "ParserFormatTranslator.h"
#include "ParserInputBufferWrapper.h"
#include "ParserStatus.h"
#include "VideoElementaryStreamParser.h"

namespace {

// 1440x1080 at frame_rate_code 4, then its sequence extension.
constexpr std::uint8_t kSequenceStart[] = {0x00, 0x00, 0x01, 0xB3, 0x5A, 0x04, 0x38, 0x34, 0x3D, 0x09, 0x23,
                                           0x80, 0x00, 0x00, 0x01, 0xB5, 0x14, 0x62, 0x00, 0x01, 0x00, 0x00};
// Largest piece beside a full carry.
constexpr std::uint32_t kMaxPiece = 189;

// High bytes stand for the start code values the scanner reads, so that random data reaches them.
std::uint8_t StartCodeValueFor(std::uint8_t b) {
    static const std::uint8_t kValues[] = {0xB3, 0xB5, 0xB8, 0xB7, 0x00, 0x01};
    return b >= 0xFA ? kValues[b - 0xFA] : b;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::uint8_t control = data[0];
    ++data;
    --size;
    std::vector<std::uint8_t> stream(std::begin(kSequenceStart), std::end(kSequenceStart));
    for (std::size_t i = 0; i < size; ++i)
        stream.push_back(StartCodeValueFor(data[i]));

    ParserStatus status;
    ParserFormatTranslator translator;
    std::unique_ptr<VideoElementaryStreamParser> parser(
        CreateVideoElementaryStreamParser(2, &status, &translator, nullptr, (control & 0x40) != 0));
    if (parser == nullptr)
        return 0;
    ParserInputBufferWrapper input;
    std::uint32_t state = 0x9E3779B9u ^ control;
    for (std::size_t at = 0; at < stream.size();) {
        state = state * 1664525u + 1013904223u;
        std::size_t piece = 1 + (state >> 8) % kMaxPiece;
        if (piece > stream.size() - at)
            piece = stream.size() - at;
        if (!input.Initialize(stream.data() + at, static_cast<std::int32_t>(piece), &status))
            return 0;
        while (input.BytesAvailable() != 0) {
            if (!parser->ParseVideoElementaryStream(input, &translator))
                break;
        }
        at += piece;
    }
    parser->FinishStream((control & 1) != 0);
    if ((control & 2) != 0)
        parser->FinishStream(false);
    return 0;
}
