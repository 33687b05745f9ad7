// Drives the host's ingest loops, as tsparse runs them, through the built plug-in over the input as a
// stream: once in buffers of one packet, once of many; a transport stream through CTSParser and
// CTSParserINX, a bare AVC stream through CVESParser. Traps when the two give other outputs (the
// damage handling must not depend on where buffers are cut) or a FIFO contract breaks.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "IngestSession.h"
#include "InxIngest.h"
#include "MemoryFifo.h"
#include "PluginModule.h"
#include "PortableFile.h"
#include "TSParser/IParserInitParams.h"
#include "TsPeek.h"
#include "VesIngest.h"

namespace {

void Check(bool holds) {
    if (!holds)
        __builtin_trap();
}

// Loaded once for the whole run, as a host process loads it once.
tsparse::PluginModule& TheModule() {
    static tsparse::PluginModule* module = [] {
        auto* m = new tsparse::PluginModule();
        std::string error;
        Check(m->Load(TSP_PLUGIN_PATH, &error));
        return m;
    }();
    return *module;
}

struct Outputs {
    std::map<std::int32_t, std::vector<std::vector<std::uint8_t>>> units;
    std::map<std::int32_t, std::vector<std::uint8_t>> open;
    std::int64_t bytesSkipped = 0;
    std::size_t damage = 0;
    bool operator==(const Outputs& o) const {
        return units == o.units && open == o.open && bytesSkipped == o.bytesSkipped && damage == o.damage;
    }
};

enum class Path { TransportStream, Inx, Bare };

bool Run(Path path, tsphost::BufferReader& reader, const tsphost::IngestOptions& options,
         tsphost::IngestResult* result, std::string* error) {
    const tsphost::CreateInstanceFn create = TheModule().Creator();
    switch (path) {
    case Path::TransportStream:
        return tsphost::IngestSession(create).Ingest(reader, options, result, error);
    case Path::Inx: {
        std::vector<tsphost::SequenceIndexRecord> records;
        return tsphost::InxIngest(create).Ingest(reader, options, result, &records, error);
    }
    case Path::Bare:
        return tsphost::VesIngest(create).Ingest(reader, options, result, error);
    }
    return false;
}

Outputs Ingest(Path path, const std::uint8_t* data, std::size_t size, std::int32_t bufferPackets) {
    std::FILE* file = std::tmpfile();
    Check(file != nullptr);
    Check(std::fwrite(data, 1, size, file) == size && std::fflush(file) == 0);
    std::rewind(file);
    tsphost::BufferReader reader(fileno(file), static_cast<std::size_t>(bufferPackets) * 192,
                                 static_cast<std::int64_t>(size));
    std::map<std::int32_t, std::unique_ptr<tsphost::MemoryFifo>> fifos;
    tsphost::IngestOptions options;
    options.bufferPackets = bufferPackets;
    options.interpose = [&fifos](const tsphost::OutputFile& out) -> TSParser::IParserBaseFifo* {
        auto& fifo = fifos[out.fifo];
        fifo = std::make_unique<tsphost::MemoryFifo>();
        return fifo.get();
    };
    tsphost::IngestResult result;
    std::string error;
    Outputs o;
    if (reader.ReadAhead(tsphost::kProbeWindowBytes) && Run(path, reader, options, &result, &error)) {
        for (const auto& [number, fifo] : fifos) {
            Check(fifo->Violations().empty());
            // An audio index entry gives its packet's offset in the buffer the host handed in.
            if (number == TSParser::kFifoAudioIndex)
                continue;
            o.units[number] = fifo->Units();
            o.open[number] = fifo->OpenUnitBytes();
        }
        o.bytesSkipped = result.bytesSkipped;
        o.damage = result.damage.size();
    }
    std::fclose(file);
    return o;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // No stream a host would hand on: the ingest refuses it before the module sees it.
    if (!tsphost::FindSync(data, size)) {
        if (tsphost::RecogniseElementaryStream(data, size) == tsphost::ElementaryKind::AvcVideo)
            Check(Ingest(Path::Bare, data, size, 1) == Ingest(Path::Bare, data, size, 5577));
        return 0;
    }
    Check(Ingest(Path::TransportStream, data, size, 1) == Ingest(Path::TransportStream, data, size, 5577));
    Check(Ingest(Path::Inx, data, size, 1) == Ingest(Path::Inx, data, size, 5577));
    return 0;
}
