// Throughput of the AVC parser over a 100 MB elementary stream, in transport-packet-sized and large pieces.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "LeanFifo.h"
#include "Mp4VESParser.h"
#include "ParserFormatTranslator.h"
#include "ParserInputBuffer.h"
#include "ParserStatus.h"
#include "support/AvcStream.h"

namespace {

// 1440x1080 25p, GOPs of 12 (I B B P ...), slices the size an HDV-rate encoder gives.
const std::vector<std::uint8_t>& Stream() {
    // Built by the first call and kept for the rest of the process. The benchmark asks for it
    // ahead of its timed loop, so the building is not measured.
    static const std::vector<std::uint8_t> stream = [] {
        using namespace tsptest;
        const AvcSps sps;
        std::vector<std::uint8_t> out;
        const char* types = "IBBPBBPBBPBB";
        std::uint32_t frame_num = 0;
        // The size is tested only between pictures, so the stream always ends with a whole picture
        // and runs a little past 100,000,000 bytes.
        for (std::uint32_t picture = 0; out.size() < 100u * 1000 * 1000; ++picture) {
            const char type = types[picture % 12];
            Append(out, AvcAud());
            AvcSlice slice;
            slice.uniformPayload = true;
            slice.frame_num = frame_num % 16;
            slice.pic_order_cnt_lsb = (2 * picture) % 64;
            if (type == 'I') {
                Append(out, sps.Nal());
                Append(out, AvcPps());
                slice.idr = true;
                slice.payloadSize = 250000;
            } else {
                // In H.264, slice types 5 and 6 mean P and B with every slice of the picture of
                // that type. A nal_ref_idc of 0 marks the B pictures as not used for reference.
                slice.slice_type = type == 'P' ? 5 : 6;
                slice.nal_ref_idc = type == 'P' ? 2 : 0;
                slice.payloadSize = type == 'P' ? 90000 : 40000;
            }
            // Four slices a picture, as encoders cut 1080 lines.
            for (std::uint32_t s = 0; s < 4; ++s) {
                // 1440 pixels are 90 macroblocks and 1080 lines take 68 rows, so a quarter picture
                // is 17 rows: 17 * 90 = 1530.
                slice.first_mb_in_slice = s * 1530;
                Append(out, slice.Nal(sps));
            }
            if (type != 'B')
                ++frame_num;
        }
        return out;
    }();
    return stream;
}

void BM_AvcParse(benchmark::State& state) {
    const std::vector<std::uint8_t>& stream = Stream();
    const auto piece = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        ParserStatus status;
        ParserFormatTranslator translator;
        // Room for the largest GOP (about 3.4 MB) and its index.
        tsphost::LeanFifo video(8 << 20), index(64 << 10);
        Mp4VESParser parser(&status, &video, &index);
        ParserInputBuffer input;
        for (std::size_t at = 0; at < stream.size(); at += piece) {
            const std::size_t size = std::min(piece, stream.size() - at);
            input.Initialize(stream.data() + at, static_cast<std::int32_t>(size), &status);
            parser.ParseVideoElementaryStream(input, &translator);
        }
        // Must come before the check below, which counts finished bytes only: the last GOP has no
        // successor to close it.
        parser.FinishStream();
        if (video.FinishedBytes() != static_cast<std::int64_t>(stream.size()) || status.GetErrorCount() != 0)
            state.SkipWithError("the stream did not come out whole");
        benchmark::DoNotOptimize(index.FinishedBytes());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(stream.size()));
}

} // namespace

// 184 is the payload of a 188-byte transport packet behind its 4-byte header; 1 << 20 shows the
// rate when few calls are made.
BENCHMARK(BM_AvcParse)->Arg(184)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
