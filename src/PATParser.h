#pragma once

#include <cstdint>
#include <memory>

class ParserInputBuffer;
class ParserStatus;
class PATParserRep;

namespace kPATParser {
constexpr std::uint8_t TableId = 0x00;
// A 12-bit section_length leaves room for 1021 entries.
constexpr std::uint32_t ProgramMapListSize = 1030;
// Header bytes after section_length plus the CRC_32.
constexpr std::uint32_t SectionOverhead = 9;
} // namespace kPATParser

// Reads the program association section on PID 0: where the program map table is.
class PATParser {
public:
    PATParser();
    PATParser(const PATParser&) = delete;
    PATParser& operator=(const PATParser&) = delete;
    virtual ~PATParser();

    // input is at the first payload byte; the section lies wholly in it.
    bool ParseProgramAssociationTable(bool payloadUnitStartIndicator, ParserInputBuffer& input,
                                      ParserStatus* status);
    // The PID of the first program whose number is not 0 (0 names the network PID).
    bool GetProgramMapPID(std::uint16_t& pid, ParserStatus* status);
    std::uint32_t GetProgramCount() const;

private:
    std::unique_ptr<PATParserRep> m_pRep;
};
