// Drives the host's ingest loops, as tsparse runs them, through the built plug-in over the input as a
// stream, with a start timecode taken from the stream now and then: once in buffers of a few packets,
// once of many; a transport stream through CTSParser and CTSParserINX, a bare AVC stream through
// CVESParser. Traps when the two give other outputs (the damage handling must not depend on where
// buffers are cut) or a FIFO contract breaks.
#include <cstddef>
#include <cstdint>

#include "FuzzIngest.h"

namespace {

void SameOutputsInFewAndManyPackets(const std::uint8_t* data, std::size_t size, fuzzingest::Path path) {
    // The last bytes steer, so that a cut stream's own bytes do.
    const std::uint8_t pick = data[size - 1];
    tsphost::IngestOptions options;
    if (path == fuzzingest::Path::TransportStream)
        options.startTimecode = fuzzingest::StartTimecode(data, size, data[size - 2]);
    options.bufferPackets = 1 + pick % 8;
    const fuzzingest::Outputs few = fuzzingest::IngestToMemory(data, size, options, false, path);
    options.bufferPackets = 5577;
    fuzzingest::Check(few == fuzzingest::IngestToMemory(data, size, options, false, path));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    // No stream a host would hand on: the ingest refuses it before the module sees it.
    if (!tsphost::FindSync(data, size)) {
        if (tsphost::RecogniseElementaryStream(data, size) == tsphost::ElementaryKind::AvcVideo)
            SameOutputsInFewAndManyPackets(data, size, fuzzingest::Path::Bare);
        return 0;
    }
    SameOutputsInFewAndManyPackets(data, size, fuzzingest::Path::TransportStream);
    SameOutputsInFewAndManyPackets(data, size, fuzzingest::Path::Inx);
    return 0;
}
