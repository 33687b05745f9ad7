#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "MemoryFifo.h"
#include "TSParser/IHXBUnknown.h"
#include "TSParser/IParserInitParams.h"
#include "TSParser/ITSParser2.h"

class CTSParserRep;
class ParserStatus;

namespace tsptest {

// The host's own unknown: the components only check that one is given.
class HostUnknown final : public IHXBUnknown {
public:
    HostUnknown() = default;
    HXBRESULT QueryInterface(const HXBIID&, void** object) override {
        if (object != nullptr)
            *object = nullptr;
        return HXBResult::NoInterface;
    }
    std::uint32_t AddRef() override { return 1; }
    std::uint32_t Release() override { return 1; }
};

// What a parse left behind: the units of FIFOs 1 to 5 and the status.
struct HostSnapshot {
    std::array<std::vector<std::vector<std::uint8_t>>, 5> units;
    std::uint32_t errorCount = 0;
    std::string firstMessage;
    std::uint32_t framesCaptured = 0;
    std::int32_t indexEntries = 0;
    std::int32_t cancelledGOPs = 0;
    // The first captured timecode as a frame count; 0x80000000 while none is set.
    std::int32_t firstCapturedTC = 0;

    bool operator==(const HostSnapshot& other) const;
};

// Drives one transport stream parser component as the host does: FIFOs 1 to 5 in memory, probe,
// initialise, parse in given cuts, finish.
class TsParserHost {
public:
    TsParserHost();
    TsParserHost(const TsParserHost&) = delete;
    TsParserHost& operator=(const TsParserHost&) = delete;
    ~TsParserHost();

    TSParser::ITSParser2& Parser() { return *m_pParser; }
    CTSParserRep& Rep();
    ParserStatus& Status();
    tsphost::MemoryFifo& Fifo(std::int32_t number) {
        return m_Fifos.at(static_cast<std::size_t>(number - 1));
    }
    TSParser::IParserInitParams& InitParams() { return *m_pInitParams; }

    // The first packets of the stream (all when 0).
    HXBRESULT Probe(const std::vector<std::uint8_t>& stream, std::size_t packetSize, std::size_t packets = 0);
    // Stores the FIFOs whose numbers are given, then initialises.
    HXBRESULT Initialize(const std::vector<std::int32_t>& fifos = {1, 2, 3, 4, 5});
    // Buffers of k packets; stops at the first failing call and returns its result.
    HXBRESULT ParseInCuts(const std::vector<std::uint8_t>& stream, std::size_t packetSize, std::size_t k);

    HostSnapshot Snapshot();

private:
    HostUnknown m_Host;
    TSParser::ITSParser2* m_pParser = nullptr;
    TSParser::IParserInitParams* m_pInitParams = nullptr;
    std::array<tsphost::MemoryFifo, 5> m_Fifos;
};

} // namespace tsptest
