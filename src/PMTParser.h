#pragma once

#include <cstdint>
#include <memory>

class ParserFormatTranslator;
class ParserInputBuffer;
class ParserStatus;
class PMTParserRep;

namespace kPMTParser {

constexpr std::uint8_t PATTableId = 0x00;

constexpr std::uint8_t StreamTypeMPEG2Video = 0x02;
constexpr std::uint8_t StreamTypeMPEG1Audio = 0x03;
constexpr std::uint8_t StreamTypeAVCVideo = 0x1B;
constexpr std::uint8_t StreamTypeAudio80 = 0x80;
constexpr std::uint8_t StreamTypeAudio81 = 0x81;
constexpr std::uint8_t StreamTypeAAUX = 0xA0;
constexpr std::uint8_t StreamTypeVAUX = 0xA1;
constexpr std::uint8_t StreamTypePack = 0xA2;

constexpr std::int32_t AudioKindNone = 0;
constexpr std::int32_t AudioKindMPEG1 = 1;
constexpr std::int32_t AudioKind80 = 2;
constexpr std::int32_t AudioKind81 = 3;

constexpr std::uint8_t RegistrationDescriptorTag = 0x05;
constexpr std::uint8_t SonyRegistrationDescriptorLength = 11;
// Descriptor bytes before the shuttling state: tag, length, format_identifier and two more.
constexpr std::int32_t SonyShuttlingOffset = 2 + 6;
constexpr std::uint8_t SonyShuttling41 = 0x41;
constexpr std::uint8_t SonyShuttling42 = 0x42;
constexpr std::uint8_t SonyNotShuttling = 0x00;

// Header bytes after section_length plus the CRC_32, outside the program info and stream loop.
constexpr std::int32_t SectionOverhead = 13;

// One elementary stream of the program, if the map has it.
class PID {
public:
    virtual ~PID() = default;

    void Clear() {
        m_bPresent = false;
        m_usPID = 0;
    }
    void Set(std::uint16_t pid) {
        m_bPresent = true;
        m_usPID = pid;
    }

    bool m_bPresent = false;
    std::uint16_t m_usPID = 0;
};

} // namespace kPMTParser

// Reads the program map section: the program's elementary stream PIDs, and shuttling for 1080 HDV.
class PMTParser {
public:
    PMTParser();
    PMTParser(const PMTParser&) = delete;
    PMTParser& operator=(const PMTParser&) = delete;
    virtual ~PMTParser();

    // input is at the first payload byte; the section lies wholly in it.
    bool ParseProgramMapTable(bool payloadUnitStartIndicator, std::uint32_t packetPID,
                              std::uint16_t programMapPID, ParserInputBuffer& input, ParserStatus* status,
                              ParserFormatTranslator* translator);

    // False, and pid untouched, when the last map had no such stream.
    bool GetVideoPID(std::uint16_t& pid) const;
    bool GetAudioPID(std::uint16_t& pid) const;
    bool GetVAUXPID(std::uint16_t& pid) const;
    bool GetAAUXPID(std::uint16_t& pid) const;
    bool GetPackPID(std::uint16_t& pid) const;

    // The last stream types seen, kept across maps that lack them.
    std::uint32_t GetVideoStreamType() const;
    std::uint32_t GetAudioStreamType() const;
    const std::int32_t& GetAudioKind() const;
    const bool& IsProgramMapComplete() const;

private:
    std::unique_ptr<PMTParserRep> m_pRep;
};
