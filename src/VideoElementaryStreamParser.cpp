#include "VideoElementaryStreamParser.h"

void FieldIndexEntry::Serialize(
    std::uint8_t (&out)[kVideoElementaryStreamParser::FieldIndexEntrySize]) const {
    out[0] = static_cast<std::uint8_t>(temporalOffset);
    out[1] = static_cast<std::uint8_t>(keyFrameOffset);
    out[2] = flags;
    for (int i = 0; i < 5; ++i) {
        out[3 + i] = reserved[i];
    }
    for (int i = 0; i < 8; ++i) {
        out[8 + i] = static_cast<std::uint8_t>(streamOffset >> (8 * i));
    }
}

VideoElementaryStreamParser::~VideoElementaryStreamParser() = default;

void VideoElementaryStreamParser::SetPayloadTimecode(const ParserUtils::PayloadTimecode&) {}

std::uint32_t VideoElementaryStreamParser::GetGOPsWrittenCount() {
    return 0;
}

void VideoElementaryStreamParser::SetStartTimecode(std::int32_t, std::uint16_t, bool) {}

void VideoElementaryStreamParser::SetGOPFinishedCallback(ParserUtils::GOPFinishedCallback, void*) {}

void VideoElementaryStreamParser::SetPTSDTS(const ParserUtils::PTSDTS&) {}

void VideoElementaryStreamParser::SetVideoFramePack(const ParserUtils::VAUXData&) {}

VideoElementaryStreamParser* CreateVideoElementaryStreamParser(std::uint32_t, ParserStatus*,
                                                               ParserFormatTranslator*,
                                                               TSParser::IParserInitParams*, bool) {
    // The MPEG-2 parser follows; AVC gets its own branch.
    return nullptr;
}
