// Drives the host's ingest loop, as tsparse runs it, through the built plug-in over the input as a
// stream, with a start timecode taken from the stream now and then: once in buffers of a few packets,
// once of many. Traps when the two give other outputs (the damage handling must not depend on where
// buffers are cut) or a FIFO contract breaks.
#include <cstddef>
#include <cstdint>

#include "FuzzIngest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // No stream a host would hand on: the ingest refuses it before the module sees it.
    if (!tsphost::FindSync(data, size))
        return 0;
    // The last bytes steer, so that a cut stream's own bytes do.
    const std::uint8_t pick = data[size - 1];
    tsphost::IngestOptions options;
    options.startTimecode = fuzzingest::StartTimecode(data, size, data[size - 2]);
    options.bufferPackets = 1 + pick % 8;
    const fuzzingest::Outputs few = fuzzingest::IngestToMemory(data, size, options);
    options.bufferPackets = 5577;
    fuzzingest::Check(few == fuzzingest::IngestToMemory(data, size, options));
    return 0;
}
