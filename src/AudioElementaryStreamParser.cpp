#include "AudioElementaryStreamParser.h"

void AudioIndexEntry::WriteTo(std::uint8_t* destination) const {
    for (int i = 0; i < 8; ++i)
        destination[kAudioIndexEntry::PTSOffset + i] = static_cast<std::uint8_t>(m_ullPTS >> (8 * i));
    const auto packetOffset = static_cast<std::uint32_t>(m_lPacketOffset);
    for (int i = 0; i < 4; ++i) {
        destination[kAudioIndexEntry::ValueOffset + i] = static_cast<std::uint8_t>(m_ulValue >> (8 * i));
        destination[kAudioIndexEntry::PacketOffsetOffset + i] =
            static_cast<std::uint8_t>(packetOffset >> (8 * i));
    }
}

AudioIndexEntry AudioIndexEntry::ReadFrom(const std::uint8_t* source) {
    AudioIndexEntry entry;
    std::uint32_t packetOffset = 0;
    for (int i = 0; i < 8; ++i)
        entry.m_ullPTS |= std::uint64_t{source[kAudioIndexEntry::PTSOffset + i]} << (8 * i);
    for (int i = 0; i < 4; ++i) {
        entry.m_ulValue |= std::uint32_t{source[kAudioIndexEntry::ValueOffset + i]} << (8 * i);
        packetOffset |= std::uint32_t{source[kAudioIndexEntry::PacketOffsetOffset + i]} << (8 * i);
    }
    entry.m_lPacketOffset = static_cast<std::int32_t>(packetOffset);
    return entry;
}

// The parsers follow; until then no parser can be made.
AudioElementaryStreamParser* CreateAudioElementaryStreamParser(std::uint32_t, ParserStatus*,
                                                               ParserFormatTranslator*,
                                                               TSParser::IParserBaseFifo*,
                                                               TSParser::IParserBaseFifo*) {
    return nullptr;
}
