/*
 * Owns a transport stream parser and its init parameters, and runs them for tests. The constructor
 * makes both objects, Initialize() attaches the FIFOs and starts the parser, and ParseInCuts()
 * then feeds it a stream in buffers. Snapshot() gathers the FIFO contents and status counters into
 * one value, so two runs can be compared with operator==.
 */
#include "support/TsParserHost.h"

#include <algorithm>
#include <stdexcept>

#include "CTSParser.h"
#include "HXBClassRegistry.h"
#include "TsMux.h"

namespace tsptest {

bool HostSnapshot::operator==(const HostSnapshot& other) const {
    return units == other.units && errorCount == other.errorCount && firstMessage == other.firstMessage &&
           framesCaptured == other.framesCaptured && indexEntries == other.indexEntries &&
           cancelledGOPs == other.cancelledGOPs && firstCapturedTC == other.firstCapturedTC;
}

TsParserHost::TsParserHost() {
    void* parser = nullptr;
    // The factory returns an untyped pointer, so the cast below must name the same interface as
    // the identifier passed here.
    if (CreateTSParser(&m_Host, nullptr, TSParser::IID_ITSParser2, &parser) != HXBResult::Ok)
        throw std::runtime_error("TsParserHost: the parser component was not made");
    m_pParser = static_cast<TSParser::ITSParser2*>(parser);
    void* params = nullptr;
    if (CreateParserInitParams(&m_Host, nullptr, TSParser::IID_IParserInitParams, &params) != HXBResult::Ok)
        throw std::runtime_error("TsParserHost: no init parameters");
    m_pInitParams = static_cast<TSParser::IParserInitParams*>(params);
}

TsParserHost::~TsParserHost() {
    m_pParser->Release();
    m_pInitParams->Release();
}

CTSParserRep& TsParserHost::Rep() {
    // The downcast holds because the constructor got m_pParser from CreateTSParser().
    return *static_cast<CTSParser*>(m_pParser)->GetRep();
}

ParserStatus& TsParserHost::Status() {
    return *Rep().GetStatusRecord();
}

HXBRESULT TsParserHost::Probe(const std::vector<std::uint8_t>& stream, std::size_t packetSize,
                              std::size_t packets) {
    // A packet count of 0 means the whole stream. Otherwise 5 packets of 188 bytes probe 940
    // bytes, or fewer if the stream is shorter.
    const std::size_t size = packets == 0 ? stream.size() : std::min(stream.size(), packets * packetSize);
    return m_pParser->ProbeStream(stream.data(), static_cast<std::uint32_t>(size));
}

HXBRESULT TsParserHost::Initialize(const std::vector<std::int32_t>& fifos) {
    // FIFOs go into the parameters first, since Initialize() receives them only through that
    // object.
    for (std::int32_t number : fifos)
        m_pInitParams->SetFifo(&number, &Fifo(number));
    return m_pParser->Initialize(m_pInitParams);
}

HXBRESULT TsParserHost::ParseInCuts(const std::vector<std::uint8_t>& stream, std::size_t packetSize,
                                    std::size_t k) {
    for (const std::vector<std::uint8_t>& buffer : CutIntoBuffers(stream, packetSize, k)) {
        const HXBRESULT result = m_pParser->Parse(buffer.data(), static_cast<std::uint32_t>(buffer.size()));
        // The first result other than Ok is returned at once, and the remaining buffers are not
        // parsed.
        if (result != HXBResult::Ok)
            return result;
    }
    return HXBResult::Ok;
}

HostSnapshot TsParserHost::Snapshot() {
    HostSnapshot snapshot;
    // Indexed by FIFO slot, so units needs at least as many elements as m_Fifos.
    for (std::size_t i = 0; i < m_Fifos.size(); ++i)
        snapshot.units[i] = m_Fifos[i].Units();
    TSParser::IParserStatus* status = m_pParser->GetStatus();
    snapshot.errorCount = status->GetErrorCount();
    snapshot.firstMessage = status->GetErrorMessage();
    snapshot.framesCaptured = status->GetFramesCaptured();
    snapshot.indexEntries = status->GetIndexEntryCount();
    snapshot.cancelledGOPs = status->GetCancelledGOPCount();
    // The call needs somewhere to put the rate and drop flag; the snapshot keeps only the time
    // code.
    std::uint16_t rate = 0;
    std::int32_t drop = 0;
    status->GetFirstCapturedTC(&snapshot.firstCapturedTC, &rate, &drop);
    return snapshot;
}

} // namespace tsptest
