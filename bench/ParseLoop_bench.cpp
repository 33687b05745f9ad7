// Throughput of the whole parse loop: an HDV 1080i program in memory, handed to the component in
// buffers of 5577 packets (about 1 MiB), into FIFOs that keep only the open unit. The Real runs parse
// encoder-made streams (bench/make-streams) and count the video elementary stream's rate beside the
// input's.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "BenchStreams.h"
#include "CTSParser.h"
#include "HXBClassRegistry.h"
#include "LeanFifo.h"
#include "support/HdvStreams.h"
#include "support/TsParserHost.h"

namespace {

// 5577 * 188 = 1,048,476 bytes, the largest whole number of packets that fits into 1 MiB
// (1,048,576).
constexpr std::size_t kBufferPackets = 5577;

std::vector<std::uint8_t> Program(int gops) {
    tsptest::HdvProgramOptions options;
    options.gops = gops;
    options.pictureBytes = 100000;
    return tsptest::HdvProgram(options).Bytes();
}

// About 200 MB: 25 Mbit/s pictures of 100 kB, VAUX, AAUX and MPEG-1 audio.
const std::vector<std::uint8_t>& Stream() {
    static const std::vector<std::uint8_t> stream = Program(130);
    return stream;
}

// About 15 MB of the same program: small enough to count instructions under a simulator.
const std::vector<std::uint8_t>& ShortStream() {
    static const std::vector<std::uint8_t> stream = Program(10);
    return stream;
}

// One parser with its parameters and five output FIFOs. Start has to succeed before ParseAll is
// called. The host and the FIFOs are members, so they live until the destructor body has released
// the two interfaces that were given pointers to them.
struct Component {
    tsptest::HostUnknown host;
    TSParser::ITSParser2* parser = nullptr;
    TSParser::IParserInitParams* params = nullptr;
    tsphost::LeanFifo video{8 * 1024 * 1024};
    tsphost::LeanFifo audio{1024 * 1024};
    tsphost::LeanFifo index{1024 * 1024};
    tsphost::LeanFifo metadata{64 * 1024};
    tsphost::LeanFifo audioIndex{64 * 1024};

    Component() {
        void* object = nullptr;
        CreateTSParser(&host, nullptr, TSParser::IID_ITSParser2, &object);
        // The object comes back as a plain pointer to the interface that was asked for, so the
        // cast must name the same interface as the IID in the call above it.
        parser = static_cast<TSParser::ITSParser2*>(object);
        object = nullptr;
        CreateParserInitParams(&host, nullptr, TSParser::IID_IParserInitParams, &object);
        params = static_cast<TSParser::IParserInitParams*>(object);
        // The array order is the FIFO numbering: number 1 is the video, 2 the audio, 3 the frame
        // index, 4 the GOP metadata and 5 the audio index. Reordering it would send output to the
        // wrong FIFO.
        tsphost::LeanFifo* fifos[] = {&video, &audio, &index, &metadata, &audioIndex};
        for (std::int32_t n = 1; n <= 5; ++n)
            params->SetFifo(&n, fifos[n - 1]);
    }
    ~Component() {
        parser->Release();
        params->Release();
    }
    // Probing comes first, and Initialize runs only if it succeeded. The probe reads the first 64
    // packets, 12,032 bytes, so the stream must hold at least that many.
    bool Start(const std::vector<std::uint8_t>& stream) {
        return parser->ProbeStream(stream.data(), 64 * 188) == HXBResult::Ok &&
               parser->Initialize(params) == HXBResult::Ok;
    }
    // Hands over the stream in steps of kBufferPackets and stops at the first failure; the last
    // buffer is whatever remains. It doesn't finish the stream, so it can be called again to go on
    // with the same component.
    bool ParseAll(const std::vector<std::uint8_t>& stream) {
        const std::size_t step = kBufferPackets * 188;
        for (std::size_t at = 0; at < stream.size(); at += step) {
            const std::size_t size = stream.size() - at < step ? stream.size() - at : step;
            if (parser->Parse(stream.data() + at, static_cast<std::uint32_t>(size)) != HXBResult::Ok)
                return false;
        }
        return true;
    }
};

// Each iteration gets a new component, so no parser state carries over. Creating and probing
// happen with the clock stopped, while FinishStream is part of the measured time. A videoBytes of
// 0 leaves out the ES counter.
void ParseLoop(benchmark::State& state, const std::vector<std::uint8_t>& stream,
               std::int64_t videoBytes = 0) {
    for (auto _ : state) {
        state.PauseTiming();
        Component c;
        if (!c.Start(stream)) {
            state.SkipWithError("probe or initialise failed");
            return;
        }
        state.ResumeTiming();
        if (!c.ParseAll(stream) || c.parser->FinishStream(1) != HXBResult::Ok) {
            state.SkipWithError(c.parser->GetStatus()->GetErrorMessage());
            return;
        }
        // Assigned and not added up, so the report shows the counts of the last iteration, which
        // stand for one pass over the stream.
        state.counters["gops"] = static_cast<double>(c.video.FinishedUnits());
        state.counters["errors"] = c.parser->GetStatus()->GetErrorCount();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(stream.size()));
    // The counter takes the bytes of one iteration; the library multiplies by the iterations and
    // divides by the time. With 50 MB of video, 10 iterations in 2 s report 250 MB/s.
    if (videoBytes > 0)
        state.counters["ES"] =
            benchmark::Counter(static_cast<double>(videoBytes), benchmark::Counter::kIsIterationInvariantRate,
                               benchmark::Counter::kIs1024);
}

// The elementary stream is loaded only for its size, yet both files must be there, or the run is
// skipped with the hint on how to make them.
void ParseRealStream(benchmark::State& state, const char* stream, const char* es) {
    const std::vector<std::uint8_t>* bytes = tspbench::LoadStream(stream);
    const std::vector<std::uint8_t>* video = tspbench::LoadStream(es);
    if (bytes == nullptr || video == nullptr) {
        state.SkipWithError(tspbench::kMissing);
        return;
    }
    ParseLoop(state, *bytes, static_cast<std::int64_t>(video->size()));
}

void BM_ParseLoopRealMpeg2(benchmark::State& state) {
    ParseRealStream(state, "hdv1080i.ts", "hdv1080i.m2v");
}
BENCHMARK(BM_ParseLoopRealMpeg2)->Unit(benchmark::kMillisecond);

void BM_ParseLoopRealAvc(benchmark::State& state) {
    ParseRealStream(state, "avc1080i.ts", "avc1080i.264");
}
BENCHMARK(BM_ParseLoopRealAvc)->Unit(benchmark::kMillisecond);

void BM_ParseLoop(benchmark::State& state) {
    ParseLoop(state, Stream());
}
BENCHMARK(BM_ParseLoop)->Unit(benchmark::kMillisecond);

void BM_ParseLoopShort(benchmark::State& state) {
    ParseLoop(state, ShortStream());
}
BENCHMARK(BM_ParseLoopShort)->Unit(benchmark::kMillisecond);

// The same stream handed again and again to one component, past 4 GiB of input.
void BM_ParseLoopLongRun(benchmark::State& state) {
    const std::vector<std::uint8_t>& stream = Stream();
    // With the registered 26 repeats of about 200 MB each, one iteration parses about 5.2 GB, past
    // the 4.29 GB that 32 bits can count.
    const auto repeats = static_cast<int>(state.range(0));
    for (auto _ : state) {
        Component c;
        if (!c.Start(stream)) {
            state.SkipWithError("probe or initialise failed");
            return;
        }
        // The stream is not finished between the repeats, so the parser's byte position keeps
        // growing across them instead of starting again.
        for (int r = 0; r < repeats; ++r) {
            if (!c.ParseAll(stream)) {
                state.SkipWithError(c.parser->GetStatus()->GetErrorMessage());
                return;
            }
        }
        // The open index unit's first entry: its stream offset must have gone past 32 bits.
        std::uint64_t offset = 0;
        // The offset is the little-endian 64-bit value in bytes 8 to 15 of the entry, put together
        // from the highest byte down. The bytes 00 00 00 00 01 00 00 00 give 1 at i = 4, and four
        // more shifts make it 4,294,967,296.
        for (int i = 7; i >= 0; --i)
            offset = (offset << 8) | c.index.OpenUnit()[8 + i];
        state.counters["last_index_offset"] = static_cast<double>(offset);
        // Comes after the offset is read: finishing closes the open unit, and the FIFO keeps no
        // finished ones.
        c.parser->FinishStream(1);
        state.counters["gops"] = static_cast<double>(c.video.FinishedUnits());
        state.counters["errors"] = c.parser->GetStatus()->GetErrorCount();
    }
    state.SetBytesProcessed(state.iterations() * repeats * static_cast<std::int64_t>(stream.size()));
}
// A fixed single iteration, as one already runs through gigabytes of input; the library would
// otherwise choose the count itself.
BENCHMARK(BM_ParseLoopLongRun)->Arg(26)->Unit(benchmark::kSecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
