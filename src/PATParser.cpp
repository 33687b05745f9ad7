/*
 * Reads a program association section from a packet's payload and answers which PID carries the
 * program map. A parse takes the 8 header bytes, derives the number of entries from section_length
 * and stores the 4-byte entries in the state object, which the lookup and the count read
 * afterwards. Each parse clears that state first, so the answers come from the latest call, even
 * one that failed partway.
 */
#include "PATParser.h"

#include <algorithm>
#include <array>

#include "ParserInputBuffer.h"
#include "ParserStatus.h"

class PATParserRep {
public:
    virtual ~PATParserRep() = default;

    std::uint64_t m_ullProgramAssociationSection = 0;
    std::uint32_t m_ulProgramCount = 0;
    std::array<std::uint32_t, kPATParser::ProgramMapListSize> m_ProgramMapList{};
};

PATParser::PATParser() : m_pRep(std::make_unique<PATParserRep>()) {}

// Defined here because destroying the unique_ptr needs the complete PATParserRep, which the header
// only declares.
PATParser::~PATParser() = default;

bool PATParser::ParseProgramAssociationTable(bool payloadUnitStartIndicator, ParserInputBuffer& input,
                                             ParserStatus* status) {
    PATParserRep& r = *m_pRep;
    r.m_ullProgramAssociationSection = 0;
    r.m_ulProgramCount = 0;
    r.m_ProgramMapList.fill(0);

    if (payloadUnitStartIndicator) {
        std::uint8_t pointer_field = 0;
        if (!input.ReadBigEndianData(&pointer_field, 1)) {
            TSP_REPORT(status,
                       "PATParser::ParseProgramAssociationTable - failed to read pointer_field - %d bytes",
                       1);
            return false;
        }
    }

    if (!input.ReadBigEndianData(&r.m_ullProgramAssociationSection, 8)) {
        TSP_REPORT(
            status,
            "PATParser::ParseProgramAssociationTable - failed to read programAssociationSection - %d bytes",
            8);
        return false;
    }
    // The 8 bytes form one big-endian value: table_id in bits 63..56, section_length in bits
    // 51..40.
    const std::uint32_t table_id = static_cast<std::uint32_t>(r.m_ullProgramAssociationSection >> 56);
    const std::uint32_t section_length =
        static_cast<std::uint32_t>(r.m_ullProgramAssociationSection >> 40) & 0xFFF;
    if (table_id != kPATParser::TableId) {
        TSP_REPORT(
            status,
            "PATParser::ParseProgramAssociationTable - table_id (0x%x) does not match PAT table_id (0x%x)",
            table_id, static_cast<unsigned>(kPATParser::TableId));
        return false;
    }

    // Below 9 this wraps to a count that neither a packet nor the list can hold.
    r.m_ulProgramCount = (section_length - kPATParser::SectionOverhead) / 4;
    // A section_length of 13 gives one entry, (13 - 9) / 4. With 8 the count is 1073741823, and
    // either a failed read or the size check ends the loop.
    for (std::uint32_t i = 0; i < r.m_ulProgramCount; ++i) {
        if (i == kPATParser::ProgramMapListSize) {
            TSP_REPORT(status,
                       "PATParser::ParseProgramAssociationTable - program count (%u) exceeds programMapList "
                       "(%u entries)",
                       r.m_ulProgramCount, kPATParser::ProgramMapListSize);
            return false;
        }
        if (!input.ReadBigEndianData(&r.m_ProgramMapList[i], 4)) {
            TSP_REPORT(
                status,
                "PATParser::ParseProgramAssociationTable - failed to read programMapList[%d] - %d bytes",
                static_cast<int>(i), 4);
            return false;
        }
    }
    return true;
}

bool PATParser::GetProgramMapPID(std::uint16_t& pid, ParserStatus* status) {
    const PATParserRep& r = *m_pRep;
    // A count left by a failed parse may be larger than the array. Slots that parse never reached
    // hold 0 and are passed over as program number 0.
    const std::uint32_t count = std::min(r.m_ulProgramCount, kPATParser::ProgramMapListSize);
    for (std::uint32_t i = 0; i < count; ++i) {
        // The program number is in the upper 16 bits, the PID in the lower 13: 0x0001E100 is
        // program 1 on PID 0x100.
        const std::uint32_t entry = r.m_ProgramMapList[i];
        const std::uint32_t program_number = entry >> 16;
        if (program_number != 0) {
            pid = static_cast<std::uint16_t>(entry & 0x1FFF);
            return true;
        }
    }
    TSP_REPORT(status, "PATParser::GetProgramMapPID - PID not found in list");
    return false;
}

std::uint32_t PATParser::GetProgramCount() const {
    return m_pRep->m_ulProgramCount;
}
