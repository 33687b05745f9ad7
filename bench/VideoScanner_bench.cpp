// Throughput of the MPEG-2 video scanner and of the GOP manager's byte path: one 184-byte payload per
// call, into FIFOs that keep only the open unit. The Real runs take an encoder-made elementary stream
// (bench/make-streams): slice data there holds far more 01 and 00 bytes than the built one.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "BenchStreams.h"
#include "LeanFifo.h"
#include "ParserFormatTranslator.h"
#include "ParserInputBufferWrapper.h"
#include "ParserOutputGOPManager.h"
#include "ParserStatus.h"
#include "StartCodeSearch.h"
#include "VideoElementaryStreamParser.h"
#include "support/FifoParams.h"
#include "support/Mpeg2Es.h"

namespace {

// One second of 25 Mbit/s 1080i at 29.97 frames: two GOPs of 15 pictures, about 104 kB a picture.
std::vector<std::uint8_t> OneSecondOf1080i() {
    // Pictures are written in coding order, and the arguments are their places in display order:
    // I2 B0 B1, P5 B3 B4, up to P14 B12 B13. Each GOP so has one I, four P and ten B pictures,
    // 260,000 + 520,000 + 800,000 = 1,580,000 bytes. The second GOP's timecode starts at frame 15,
    // right behind the first.
    tsptest::Mpeg2Es es;
    int hour = 10;
    for (int gop = 0; gop < 2; ++gop) {
        es.Seq().Gop({hour, 0, 0, gop * 15});
        es.PictureBytes(260000).I(2).PictureBytes(80000).B(0).B(1);
        for (int p = 5; p < 15; p += 3)
            es.PictureBytes(130000)
                .P(static_cast<std::uint16_t>(p))
                .PictureBytes(80000)
                .B(static_cast<std::uint16_t>(p - 2))
                .B(static_cast<std::uint16_t>(p - 1));
    }
    return es.Data();
}

// The null FIFO parameters leave the parser without outputs, so comparing this with
// BM_ScanVideoPayloads shows what writing costs. The same parser serves all iterations and sees
// the stream's start follow directly on its end.
void BM_ScanVideoPayloadsNoFifo(benchmark::State& state) {
    const std::vector<std::uint8_t> stream = OneSecondOf1080i();
    ParserStatus status;
    ParserFormatTranslator translator;
    VideoElementaryStreamParser* parser =
        CreateVideoElementaryStreamParser(2, &status, &translator, nullptr, false);
    ParserInputBufferWrapper input;
    const auto size = static_cast<std::int32_t>(stream.size());
    for (auto _ : state) {
        for (std::int32_t at = 0; at < size; at += 184) {
            // The last piece is shorter when the size is no multiple of 184.
            const std::int32_t piece = size - at < 184 ? size - at : 184;
            input.Initialize(stream.data() + at, piece, &status);
            parser->ParseVideoElementaryStream(input, &translator);
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(stream.size()));
    // The create function hands ownership to the caller.
    delete parser;
}
BENCHMARK(BM_ScanVideoPayloadsNoFifo)->Unit(benchmark::kMillisecond);

// Shared by the built and the encoder-made stream. FIFOs, status and translator are declared
// before the parser is created and outlive it, since it is deleted at the end of the function.
void ScanVideoPayloads(benchmark::State& state, const std::vector<std::uint8_t>& stream) {
    tsphost::LeanFifo video(8 * 1024 * 1024);
    tsphost::LeanFifo index(1024 * 1024);
    tsphost::LeanFifo metadata(64 * 1024);
    tsptest::FifoParams params;
    // Numbers 1, 3 and 4 are the video, frame index and GOP metadata FIFOs; the audio ones are
    // left out because the input is a bare video stream.
    params.Fifo(1, &video).Fifo(3, &index).Fifo(4, &metadata);
    ParserStatus status;
    ParserFormatTranslator translator;
    VideoElementaryStreamParser* parser =
        CreateVideoElementaryStreamParser(2, &status, &translator, &params, false);
    if (parser == nullptr) {
        state.SkipWithError("no parser");
        return;
    }
    ParserInputBufferWrapper input;
    const auto size = static_cast<std::int32_t>(stream.size());
    for (auto _ : state) {
        for (std::int32_t at = 0; at < size; at += 184) {
            const std::int32_t piece = size - at < 184 ? size - at : 184;
            input.Initialize(stream.data() + at, piece, &status);
            if (!parser->ParseVideoElementaryStream(input, &translator)) {
                state.SkipWithError("scan failed");
                break;
            }
        }
    }
    // Also catches errors that were counted in the status while the calls themselves returned
    // true.
    if (status.GetErrorCount() != 0)
        state.SkipWithError(status.GetErrorMessage());
    // The FIFO lives through all iterations, so this total grows with the iteration count and is
    // not a figure per pass.
    state.counters["units"] = static_cast<double>(video.FinishedUnits());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(stream.size()));
    delete parser;
}
void BM_ScanVideoPayloads(benchmark::State& state) {
    // The stream is built as the argument, before the timed loop in ScanVideoPayloads starts.
    ScanVideoPayloads(state, OneSecondOf1080i());
}
BENCHMARK(BM_ScanVideoPayloads)->Unit(benchmark::kMillisecond);

void BM_ScanVideoPayloadsReal(benchmark::State& state) {
    const std::vector<std::uint8_t>* stream = tspbench::LoadStream("hdv1080i.m2v");
    if (stream == nullptr) {
        state.SkipWithError(tspbench::kMissing);
        return;
    }
    ScanVideoPayloads(state, *stream);
}
BENCHMARK(BM_ScanVideoPayloadsReal)->Unit(benchmark::kMillisecond);

// The GOP manager's byte path alone: each payload copied into the open unit of the video FIFO,
// the unit dropped once a second so that it never fills.
void BM_WriteVideoPayloads(benchmark::State& state) {
    const std::vector<std::uint8_t> stream = OneSecondOf1080i();
    tsphost::LeanFifo video(8 * 1024 * 1024);
    tsptest::FifoParams params;
    params.Fifo(1, &video);
    ParserStatus status;
    ParserFormatTranslator translator;
    // No scanner stands in front of the manager here: nothing looks for start codes, and the loop
    // itself decides when a unit ends.
    ParserOutputGOPManager manager(&status);
    if (!manager.Initialize(&params, &translator)) {
        state.SkipWithError("no manager");
        return;
    }
    const auto size = static_cast<std::int32_t>(stream.size());
    for (auto _ : state) {
        for (std::int32_t at = 0; at < size; at += 184) {
            const std::int32_t piece = size - at < 184 ? size - at : 184;
            if (!manager.WriteBytesInto(stream.data() + at, piece)) {
                state.SkipWithError("write failed");
                break;
            }
        }
        // A pass writes about 3.16 MB. Two would fit into the 8 MiB FIFO, but the third would
        // overflow it, so the unit is dropped after each one.
        manager.CancelGOP();
    }
    // A refused request means that bytes were not copied, and the rate would then count work that
    // was not done.
    if (video.RefusedRequests() != 0)
        state.SkipWithError("FIFO full");
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(stream.size()));
}
BENCHMARK(BM_WriteVideoPayloads)->Unit(benchmark::kMillisecond);

// The search alone, over the same payloads.
void BM_FindStartCodes(benchmark::State& state) {
    const std::vector<std::uint8_t> stream = OneSecondOf1080i();
    const auto size = static_cast<std::int32_t>(stream.size());
    ParserStatus status;
    BufferScanner scanner;
    std::int64_t found = 0;
    for (auto _ : state) {
        // Only whole payloads are searched; a remainder of up to 183 bytes at the end is left out.
        for (std::int32_t at = 0; at + 184 <= size; at += 184) {
            scanner.Initialize(stream.data() + at, 184, &status);
            // The first search in a payload passes false and each later one true, until none is
            // found. The count is used after the loop, which keeps the compiler from removing the
            // search.
            for (bool f = scanner.FindMarker(false); f; f = scanner.FindMarker(true))
                ++found;
        }
    }
    benchmark::DoNotOptimize(found);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(stream.size()));
}
BENCHMARK(BM_FindStartCodes)->Unit(benchmark::kMillisecond);

// Each form of the search alone over the real stream's payloads, as the scanner calls it: from
// behind each prefix found to the payload's end.
template <std::int32_t (*Find)(const std::uint8_t*, std::int32_t)>
void BM_FindPrefixReal(benchmark::State& state) {
    // The search function is a template argument, so each form gets its own benchmark with a
    // direct call and no function pointer read at run time.
    const std::vector<std::uint8_t>* stream = tspbench::LoadStream("hdv1080i.m2v");
    if (stream == nullptr) {
        state.SkipWithError(tspbench::kMissing);
        return;
    }
    const std::uint8_t* d = stream->data();
    const auto size = static_cast<std::int32_t>(stream->size());
    std::int64_t found = 0;
    for (auto _ : state) {
        for (std::int32_t at = 0; at + 184 <= size; at += 184) {
            std::int32_t from = 0;
            // The result r counts from the current start, and the step of r + 4 passes the three
            // prefix bytes and the code byte behind them. With from = 0 and r = 10, the next
            // search starts at 14. A prefix in the last three bytes moves from to 185, leaving a
            // length of -1, for which both forms return -1. A prefix split between two payloads is
            // not counted.
            for (std::int32_t r; (r = Find(d + at + from, 184 - from)) >= 0; from += r + 4)
                ++found;
        }
    }
    benchmark::DoNotOptimize(found);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(size));
}
// The scalar form is the baseline. Where SSE2 is not available, FindPrefix calls the same scalar
// function and the two results should agree.
BENCHMARK_TEMPLATE(BM_FindPrefixReal, StartCodeSearch::FindPrefixScalar)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_FindPrefixReal, StartCodeSearch::FindPrefix)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
