#pragma once

// What the targets that run the host's ingest loop share: the loaded module, the input handed over
// as a file, and the committed outputs caught in memory.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "IngestSession.h"
#include "InxIngest.h"
#include "MemoryFifo.h"
#include "PluginModule.h"
#include "PortableFile.h"
#include "TSParser/IParserInitParams.h"
#include "TimecodeText.h"
#include "TsPeek.h"
#include "VesIngest.h"

namespace fuzzingest {

inline void Check(bool holds) {
    if (!holds)
        __builtin_trap();
}

// Loaded once for the whole run, as a host process loads it once.
inline tsparse::PluginModule& TheModule() {
    static tsparse::PluginModule* module = [] {
        auto* m = new tsparse::PluginModule();
        std::string error;
        Check(m->Load(TSP_PLUGIN_PATH, &error));
        return m;
    }();
    return *module;
}

// The input as the file an ingest reads.
class InputFile {
public:
    InputFile(const std::uint8_t* data, std::size_t size) : m_pFile(std::tmpfile()) {
        Check(m_pFile != nullptr);
        Check(std::fwrite(data, 1, size, m_pFile) == size && std::fflush(m_pFile) == 0);
        std::rewind(m_pFile);
    }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile() { std::fclose(m_pFile); }
    int Fd() const { return fileno(m_pFile); }

private:
    std::FILE* m_pFile;
};

// A start timecode from the stream's own GOP headers, picked by a byte of the input: none, a GOP
// header's, or a few frames into its GOP.
inline std::optional<tsphost::Timecode> StartTimecode(const std::uint8_t* data, std::size_t size,
                                                      std::uint8_t pick) {
    const std::vector<GopTimecode> found = GopTimecodes(data, size);
    if (found.empty() || (pick & 3) == 0)
        return std::nullopt;
    const GopTimecode& g = found[(pick >> 2) % found.size()];
    tsphost::Timecode tc{g.hours, g.minutes, g.seconds, g.pictures, g.dropFrame};
    if ((pick & 3) == 2)
        tc.frames += 1 + (pick >> 5);
    return tc;
}

struct Outputs {
    std::map<std::int32_t, std::string> names;
    std::map<std::int32_t, std::vector<std::vector<std::uint8_t>>> units;
    std::map<std::int32_t, std::vector<std::uint8_t>> open;
    std::int64_t bytesSkipped = 0;
    std::size_t damage = 0;
    bool ran = false;
    bool operator==(const Outputs& o) const {
        return units == o.units && open == o.open && bytesSkipped == o.bytesSkipped && damage == o.damage;
    }
};

// The component an ingest goes through: CTSParser, CTSParserINX or, for a bare AVC stream, CVESParser.
enum class Path { TransportStream, Inx, Bare };

// One ingest; options.interpose, when not set here, catches every output in memory.
inline bool Ingest(const std::uint8_t* data, std::size_t size, tsphost::IngestOptions options,
                   tsphost::IngestResult* result, Path path = Path::TransportStream) {
    InputFile file(data, size);
    tsphost::BufferReader reader(file.Fd(), static_cast<std::size_t>(options.bufferPackets) * 192,
                                 static_cast<std::int64_t>(size));
    std::string error;
    if (!reader.ReadAhead(tsphost::kProbeWindowBytes))
        return false;
    const tsphost::CreateInstanceFn create = TheModule().Creator();
    switch (path) {
    case Path::TransportStream:
        return tsphost::IngestSession(create).Ingest(reader, options, result, &error);
    case Path::Inx: {
        std::vector<tsphost::SequenceIndexRecord> records;
        return tsphost::InxIngest(create).Ingest(reader, options, result, &records, &error);
    }
    case Path::Bare:
        return tsphost::VesIngest(create).Ingest(reader, options, result, &error);
    }
    return false;
}

// The audio index is left out unless asked for: its entries give offsets in the buffers handed in.
inline Outputs IngestToMemory(const std::uint8_t* data, std::size_t size, tsphost::IngestOptions options,
                              bool audioIndex = false, Path path = Path::TransportStream) {
    std::map<std::int32_t, std::unique_ptr<tsphost::MemoryFifo>> fifos;
    Outputs o;
    options.interpose = [&fifos, &o](const tsphost::OutputFile& out) -> TSParser::IParserBaseFifo* {
        auto& fifo = fifos[out.fifo];
        fifo = std::make_unique<tsphost::MemoryFifo>();
        o.names[out.fifo] = out.name;
        return fifo.get();
    };
    tsphost::IngestResult result;
    if (!Ingest(data, size, options, &result, path))
        return o;
    o.ran = true;
    for (const auto& [number, fifo] : fifos) {
        Check(fifo->Violations().empty());
        if (number == TSParser::kFifoAudioIndex && !audioIndex)
            continue;
        o.units[number] = fifo->Units();
        o.open[number] = fifo->OpenUnitBytes();
    }
    o.bytesSkipped = result.bytesSkipped;
    o.damage = result.damage.size();
    return o;
}

} // namespace fuzzingest
