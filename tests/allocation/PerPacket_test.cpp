// Work done for every packet allocates nothing once the parsers are set up.
#include <algorithm>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "AllocationHooks.h"
#include "CTSParser.h"
#include "HXBClassRegistry.h"
#include "LeanFifo.h"
#include "ParserInputBuffer.h"
#include "ParserStatus.h"
#include "VFPParser.h"
#include "FramePacks.h"
#include "support/HdvStreams.h"
#include "support/TsParserHost.h"

namespace {

// Input, parser and status are set up outside the counted stretch, and the same pack is then
// parsed 100 times, so even one allocation in a pass would show in the difference.
TEST(PerPacketAllocationTest, VideoFramePacksAreParsedWithoutAllocating) {
    const std::vector<std::uint8_t> bytes = tsptest::VideoFramePack().Timecode(1, 2, 3, 4).Bytes();
    ParserStatus status;
    status.SetShuttlingMode(1);
    VFPParser parser;
    ParserInputBuffer input;
    const std::uint64_t before = tsptest::AllocationCount();
    for (int i = 0; i < 100; ++i) {
        // Attaching the buffer is part of the per-packet work, so it repeats inside the counted
        // loop.
        ASSERT_TRUE(input.Initialize(bytes.data(), static_cast<std::int32_t>(bytes.size()), &status));
        ASSERT_TRUE(parser.ParseVideoFramePack(input, &status));
    }
    EXPECT_EQ(tsptest::AllocationCount() - before, 0u);
    EXPECT_EQ(status.GetErrorCount(), 0u);
    // Shows that the passes really decoded the pack; a parser that did nothing would allocate
    // nothing too.
    EXPECT_TRUE(parser.GetVAUXData().HasTimecode());
}

} // namespace

// A whole HDV program, MPEG-2 video with VAUX, AAUX and MPEG-1 audio, through the component in
// buffers of 64 packets: after the first buffers nothing allocates, GOP boundaries included.
TEST(PerPacketAllocationTest, TheParseLoopAllocatesNothingAfterSetUp) {
    tsptest::HdvProgramOptions options;
    options.gops = 6;
    const std::vector<std::uint8_t> stream = tsptest::HdvProgram(options).Bytes();
    tsptest::HostUnknown host;
    tsphost::LeanFifo video{4 * 1024 * 1024}, audio{1024 * 1024}, index{1024 * 1024}, metadata{64 * 1024},
        audioIndex{64 * 1024};
    void* object = nullptr;
    ASSERT_EQ(CreateTSParser(&host, nullptr, TSParser::IID_ITSParser2, &object), HXBResult::Ok);
    auto* parser = static_cast<TSParser::ITSParser2*>(object);
    ASSERT_EQ(CreateParserInitParams(&host, nullptr, TSParser::IID_IParserInitParams, &object),
              HXBResult::Ok);
    auto* params = static_cast<TSParser::IParserInitParams*>(object);
    tsphost::LeanFifo* fifos[] = {&video, &audio, &index, &metadata, &audioIndex};
    // SetFifo takes the stream number by address, and the numbers follow the array order: 1 is
    // video, 3 is index, 5 is audioIndex.
    for (std::int32_t n = 1; n <= 5; ++n)
        ASSERT_EQ(params->SetFifo(&n, fifos[n - 1]), HXBResult::Ok);
    // The probe sees the first 12032 bytes (64 packets of 188), and the loop below parses them
    // again from offset 0.
    ASSERT_EQ(parser->ProbeStream(stream.data(), 64 * 188), HXBResult::Ok);
    ASSERT_EQ(parser->Initialize(params), HXBResult::Ok);

    const std::size_t step = 64 * 188;
    // Dividing and multiplying by step rounds a third of the stream down to a buffer boundary, so
    // that at meets it exactly. For 100000 bytes: 33333 / 12032 is 2, giving 24064.
    const std::size_t warmUp = stream.size() / 3 / step * step;
    std::uint64_t before = 0;
    for (std::size_t at = 0; at < stream.size(); at += step) {
        if (at == warmUp)
            before = tsptest::AllocationCount();
        const std::size_t size = std::min(step, stream.size() - at);
        ASSERT_EQ(parser->Parse(stream.data() + at, static_cast<std::uint32_t>(size)), HXBResult::Ok);
    }
    // Read before FinishStream, so whatever the final flush allocates is not counted.
    EXPECT_EQ(tsptest::AllocationCount() - before, 0u);
    ASSERT_EQ(parser->FinishStream(1), HXBResult::Ok);
    EXPECT_EQ(parser->GetStatus()->GetErrorCount(), 0u);
    EXPECT_GT(parser->GetStatus()->GetFramesCaptured(), 0u);
    // The parser and its parameters were given pointers to the local host and FIFOs, so both are
    // released while those still exist.
    parser->Release();
    params->Release();
}
