#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "IndexRecords.h"
#include "IngestSession.h"

namespace tsphost {

// An AVC transport stream through the module's CTSParserINX: one sequence record per sequence
// parameter set (FIFO 6) and the pass-through audio, the packets numbered from the stream's first
// packet as the host hands them over.
class InxIngest {
public:
    explicit InxIngest(CreateInstanceFn create) : m_Create(std::move(create)) {}

    // Takes outDir, overwrite, bufferPackets, audioStreamType, progress and watch of the options.
    // records gets every record as the component wrote it.
    bool Ingest(BufferReader& reader, const IngestOptions& options, IngestResult* result,
                std::vector<SequenceIndexRecord>* records, std::string* error);

private:
    CreateInstanceFn m_Create;
};

} // namespace tsphost
