// Throughput of the per-packet work: header and adaptation field, PES header, frame packs.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "FramePacks.h"
#include "PESParser.h"
#include "ParserInputBuffer.h"
#include "ParserStatus.h"
#include "ParserUtils.h"
#include "Pes.h"
#include "TSPParser.h"
#include "TsPacket.h"
#include "VFPParser.h"

namespace {

constexpr std::uint16_t kVideoPID = 0x810;
constexpr std::uint16_t kVauxPID = 0x811;
constexpr std::uint16_t kPackPID = 0x814;

// A second of 1080i HDV: per frame one pack-data packet, one VAUX packet, and video packets.
std::vector<std::vector<std::uint8_t>> HdvSecond() {
    // Gives 30 * (1 + 1 + 60) = 1860 packets, so the video packets, which need only their header
    // parsed, dominate the mix.
    std::vector<std::vector<std::uint8_t>> packets;
    for (int frame = 0; frame < 30; ++frame) {
        const std::vector<std::uint8_t> packData =
            tsptest::HdvPackData().PackDataInfo(0x40).Ttc(10, 0, 0, frame, false).Bytes();
        packets.push_back(
            tsptest::TsPacket().Pid(kPackPID).Pcr(27000000ull * frame).PrivateData(packData).Bytes());
        // Time stamps run at 90 kHz, where 3003 ticks are one frame at 29.97 Hz.
        const std::vector<std::uint8_t> vaux =
            tsptest::PesPacket(0xBF)
                .Pts(90000 + 3003ull * frame)
                .Payload(
                    tsptest::VideoFramePack().Dts(90000 + 3003ull * frame).Timecode(10, 0, 0, frame).Bytes())
                .Bytes();
        // The VAUX unit is shorter than a packet's payload; the stuffing goes into the adaptation
        // field so that the PES data still ends with the packet.
        packets.push_back(
            tsptest::TsPacket().Pid(kVauxPID).PayloadStart().Payload(vaux).StuffInAdaptationField().Bytes());
        // 184 bytes fill the payload completely, so these packets carry no adaptation field.
        for (int i = 0; i < 60; ++i)
            packets.push_back(
                tsptest::TsPacket().Pid(kVideoPID).Payload(std::vector<std::uint8_t>(184, 0x5A)).Bytes());
    }
    return packets;
}

void BM_ParsePackets(benchmark::State& state) {
    const auto packets = HdvSecond();
    // Parsers and status are made once and reused for all iterations, so the loop measures parsing
    // and not construction.
    ParserStatus status;
    ParserInputBuffer input;
    TSPParser header;
    PESParser pes;
    VFPParser vfp;
    ParserUtils::PTSDTS ptsdts;
    std::int64_t timecodes = 0;
    for (auto _ : state) {
        for (const auto& packet : packets) {
            input.Initialize(packet.data(), static_cast<std::int32_t>(packet.size()), &status);
            // Clears what the previous packet left in the header parser. The pack-data PID is set
            // again after it, before the header is parsed.
            header.ResetPacketState();
            header.SetPackDataPID(kPackPID);
            if (!header.ParseTSPHeader(input, &status))
                state.SkipWithError("header");
            timecodes += header.HasPackTimecode();
            // Only a VAUX packet that starts a PES packet goes further. The three parsers share
            // one input, each going on where the one before stopped: transport header, PES header,
            // frame pack.
            if (header.GetPID() == kVauxPID && header.GetPayloadUnitStartIndicator()) {
                ptsdts.Reset();
                if (!pes.ParsePESPacketHeader(input, ptsdts, &status) ||
                    !vfp.ParseVideoFramePack(input, &status))
                    state.SkipWithError("vaux");
            }
        }
    }
    // Uses the sum, so that the compiler can't drop the timecode query as dead code.
    benchmark::DoNotOptimize(timecodes);
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(packets.size()));
    // Items are packets, so the item rate reads as packets per second.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(packets.size()) * 188);
}
BENCHMARK(BM_ParsePackets);

} // namespace

BENCHMARK_MAIN();
