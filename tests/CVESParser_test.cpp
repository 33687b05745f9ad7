/*
 * Drives a video elementary stream parser through its interface, from creation by the class
 * registry to its release, with synthetic AVC streams as input. The fixture hands the parser
 * in-memory FIFOs by number; a test then calls Initialize, Parse and FinishStream in that order
 * and compares the units the FIFOs collected with the GOPs it fed in. Some tests break that order
 * on purpose and look at the return codes and the error count of the status record. The platform
 * headers serve the last test, which maps its own memory.
 */
#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#endif

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "CTSParser.h"
#include "HXBClassRegistry.h"
#include "MemoryFifo.h"
#include "ParserInitParams.h"
#include "TSParser/HXBIdentifiers.h"
#include "support/AnyHostUnknown.h"
#include "support/AvcStream.h"
#include "support/StatusText.h"

using namespace tsptest;
using Bytes = std::vector<std::uint8_t>;

namespace {

// 1440x1080 25p GOPs of I P B, one GOP's bytes per entry.
std::vector<Bytes> Gops(int count) {
    const AvcSps sps;
    std::vector<Bytes> gops;
    for (int g = 0; g < count; ++g) {
        Bytes gop;
        const char* types = "IPB";
        for (std::uint32_t i = 0; i < 3; ++i) {
            Append(gop, AvcAud());
            AvcSlice slice;
            slice.frame_num = i == 2 ? 2 : i;
            slice.pic_order_cnt_lsb = i == 1 ? 4 : 2 * i;
            slice.payloadSize = 200;
            if (types[i] == 'I') {
                Append(gop, sps.Nal());
                Append(gop, AvcPps());
                slice.idr = true;
                // H.264 requires two IDR pictures in a row to differ in this number. It also makes
                // the bytes of each GOP distinct, so a comparison can tell one GOP from another.
                slice.idr_pic_id = static_cast<std::uint32_t>(g);
            } else {
                // Slice types 5 and 6 state that all slices of the picture are P or B. The B has
                // nal_ref_idc 0 because no other picture refers to it.
                slice.slice_type = types[i] == 'P' ? 5 : 6;
                slice.nal_ref_idc = types[i] == 'B' ? 0 : 2;
            }
            Append(gop, slice.Nal(sps));
        }
        gops.push_back(gop);
    }
    return gops;
}

Bytes Join(const std::vector<Bytes>& parts) {
    Bytes out;
    for (const Bytes& p : parts)
        Append(out, p);
    return out;
}

// The parser is released in TearDown, while params and the FIFOs it was given, being members,
// still exist.
struct CVESParserTest : ::testing::Test {
    AnyHostUnknown host;
    TSParser::IVESParser* ves = nullptr;
    CParserInitParams params{nullptr};
    tsphost::MemoryFifo video, index, inx;

    void SetUp() override {
        HXBClassRegistry::RegisterClasses();
        const HXBCreateInstanceFunc create = HXBClassRegistry::Find(TSParser::CLSID_CVESParser);
        ASSERT_NE(create, nullptr);
        void* object = nullptr;
        ASSERT_EQ(create(&host, nullptr, TSParser::IID_IVESParser, &object), HXBResult::Ok);
        ves = static_cast<TSParser::IVESParser*>(object);
    }
    void TearDown() override {
        // Null when SetUp stopped at a failed assertion. Otherwise the count must drop to 0 here,
        // so a test that takes another reference has to give it back itself.
        if (ves != nullptr) {
            EXPECT_EQ(ves->Release(), 0u);
        }
        for (const tsphost::MemoryFifo* fifo : {&video, &index, &inx})
            EXPECT_TRUE(fifo->Violations().empty()) << fifo->Violations().front();
    }
    // A failed ASSERT leaves only this helper; the calling test runs on.
    void GiveFifo(std::int32_t number, TSParser::IParserBaseFifo* fifo) {
        ASSERT_EQ(params.SetFifo(&number, fifo), HXBResult::Ok);
    }
    ParserStatus& Status() { return *static_cast<CParserStatus*>(ves->GetStatus())->GetParserStatus(); }
};

TEST_F(CVESParserTest, ElementaryStreamInPiecesComesOutAsGOPs) {
    GiveFifo(1, &video);
    GiveFifo(3, &index);
    EXPECT_EQ(ves->GetVideoFormat(), 0);
    ASSERT_EQ(ves->Initialize(&params), HXBResult::Ok);
    const std::vector<Bytes> gops = Gops(3);
    const Bytes stream = Join(gops);
    // The cuts fall at multiples of 1000 bytes without regard to NAL unit or GOP borders, so the
    // parser has to carry partial data from one call to the next. The last piece takes what is
    // left.
    for (std::size_t at = 0; at < stream.size(); at += 1000) {
        const auto size = static_cast<std::uint32_t>(std::min<std::size_t>(1000, stream.size() - at));
        ASSERT_EQ(ves->Parse(stream.data() + at, size), HXBResult::Ok);
    }
    EXPECT_EQ(ves->Parse(stream.data(), 0), HXBResult::Ok);
    EXPECT_EQ(ves->FinishStream(0), HXBResult::Ok);
    EXPECT_EQ(video.Units(), gops);
    ASSERT_EQ(index.Units().size(), 3u);
    // Two entries for each of the GOP's three pictures plus the closing entry of the stream: 3 * 2
    // + 1 = 7.
    EXPECT_EQ(DecodeEntries(index.Units()[2]).size(), 7u);
    EXPECT_EQ(ves->GetVideoFormat(), 12);
    EXPECT_EQ(ves->GetStatus()->GetFramesCaptured(), 9u);
    EXPECT_EQ(ves->GetStatus()->GetErrorCount(), 0u);

    // A second FinishStream does not reach the parser.
    const std::size_t calls = index.Calls().size();
    EXPECT_EQ(ves->FinishStream(1), HXBResult::Ok);
    EXPECT_EQ(index.Calls().size(), calls);
}

// Once FIFO 6 is given, both GOPs arrive there, and the video and index FIFOs stay empty although
// they were handed over too.
TEST_F(CVESParserTest, FifoSixMakesTheInxParser) {
    GiveFifo(1, &video);
    GiveFifo(3, &index);
    GiveFifo(6, &inx);
    ASSERT_EQ(ves->Initialize(&params), HXBResult::Ok);
    const Bytes stream = Join(Gops(2));
    ASSERT_EQ(ves->Parse(stream.data(), static_cast<std::uint32_t>(stream.size())), HXBResult::Ok);
    EXPECT_EQ(ves->FinishStream(0), HXBResult::Ok);
    EXPECT_EQ(inx.Units().size(), 2u);
    EXPECT_TRUE(video.Units().empty());
    EXPECT_TRUE(index.Units().empty());
}

TEST_F(CVESParserTest, RefusalsAndTheirMessages) {
    // Initialize without parameters.
    EXPECT_EQ(ves->Initialize(nullptr), HXBResult::InvalidArgument);
    EXPECT_EQ(FirstMessage(Status()), "NULL iInputParamsPtr");
    EXPECT_EQ(FirstMessageFile(Status()), "src/CTSParser.cpp");
    // No parser yet: a parse with bytes fails, a finish fails with its message.
    const Bytes stream = Join(Gops(1));
    EXPECT_EQ(ves->Parse(stream.data(), static_cast<std::uint32_t>(stream.size())),
              HXBResult::InvalidArgument);
    EXPECT_EQ(ves->FinishStream(0), HXBResult::Unexpected);
    // Three calls were refused but two errors are counted: the parse without a parser reports
    // through its return code alone.
    EXPECT_EQ(Status().GetErrorCount(), 2u);
    // Initialize resets the status record.
    GiveFifo(1, &video);
    ASSERT_EQ(ves->Initialize(&params), HXBResult::Ok);
    EXPECT_EQ(Status().GetErrorCount(), 0u);
    // A null buffer with bytes is refused; with none, the input records its own refusal.
    EXPECT_EQ(ves->Parse(nullptr, 10), HXBResult::InvalidArgument);
    // Ok as a return value does not mean nothing was recorded: this call and the one before it
    // each add an error.
    EXPECT_EQ(ves->Parse(nullptr, 0), HXBResult::Ok);
    EXPECT_EQ(Status().GetErrorCount(), 2u);
}

TEST_F(CVESParserTest, InitializeAgainStartsAStreamThatCanBeFinished) {
    GiveFifo(1, &video);
    GiveFifo(3, &index);
    const std::vector<Bytes> gops = Gops(2);
    // Initialize has to clear the finished state of the run before, or FinishStream would be
    // ignored as a repeated one. The FIFO is not emptied between runs, so it holds one unit after
    // run 0 and two after run 1.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        ASSERT_EQ(ves->Initialize(&params), HXBResult::Ok);
        ASSERT_EQ(ves->Parse(gops[static_cast<std::size_t>(run)].data(),
                             static_cast<std::uint32_t>(gops[static_cast<std::size_t>(run)].size())),
                  HXBResult::Ok);
        EXPECT_EQ(ves->FinishStream(0), HXBResult::Ok);
        // The last GOP of each stream reaches the FIFO only through its FinishStream.
        ASSERT_EQ(video.Units().size(), static_cast<std::size_t>(run + 1));
        EXPECT_EQ(video.Units().back(), gops[static_cast<std::size_t>(run)]);
    }
}

TEST_F(CVESParserTest, InterfacesAnswered) {
    void* object = nullptr;
    // A successful query adds a reference, which the Release below gives back so that TearDown
    // still reaches 0.
    EXPECT_EQ(ves->QueryInterface(TSParser::IID_IVESParser, &object), HXBResult::Ok);
    EXPECT_EQ(object, ves);
    ves->Release();
    EXPECT_EQ(ves->QueryInterface(TSParser::IID_IParserStatus, &object), HXBResult::NoInterface);
    void* none = nullptr;
    // Creation without a host is refused and leaves the out pointer untouched at null.
    EXPECT_EQ(
        HXBClassRegistry::Find(TSParser::CLSID_CVESParser)(nullptr, nullptr, TSParser::IID_IVESParser, &none),
        HXBResult::InvalidArgument);
    EXPECT_EQ(none, nullptr);
}

TEST_F(CVESParserTest, BufferOver2GBGoesInPieces) {
    // Zero pages, then one GOP across the 2^31 boundary; only the GOP's pages are written.
    const std::vector<Bytes> gops = Gops(1);
    const Bytes& gop = gops[0];
    const std::size_t size = (std::size_t{1} << 31) + 4096;
#if defined(_WIN32)
    void* map = VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    ASSERT_NE(map, nullptr);
#else
    void* map =
        mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
#endif
    auto* bytes = static_cast<std::uint8_t*>(map);
    const std::size_t at = (std::size_t{1} << 31) - 100;
    std::memcpy(bytes + at, gop.data(), gop.size());
    GiveFifo(1, &video);
    ASSERT_EQ(ves->Initialize(&params), HXBResult::Ok);
    // The length, 2^31 - 100 plus the GOP, fits 32 unsigned bits but would turn negative as a
    // signed value. The GOP's first 100 bytes lie below 2^31 and the rest above, so a cut at that
    // boundary runs through the GOP.
    EXPECT_EQ(ves->Parse(bytes, static_cast<std::uint32_t>(at + gop.size())), HXBResult::Ok);
    EXPECT_EQ(ves->FinishStream(0), HXBResult::Ok);
#if defined(_WIN32)
    VirtualFree(map, 0, MEM_RELEASE);
#else
    munmap(map, size);
#endif
    // The unit must equal the GOP exactly: none of the zero bytes in front may end up in it.
    EXPECT_EQ(video.Units(), gops);
}

} // namespace
