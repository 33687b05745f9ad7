/*
 * Runs the INX component over transport streams with AVC video that are built in memory, one
 * access unit to a PES packet. A test gives FIFO 6 to the init parameters, initializes the
 * component on the stream's bytes, parses them, and decodes the 12-byte records that arrive in the
 * FIFO. The stream builder notes the first packet and the PTS of each PES packet as it is muxed,
 * so a record can be compared with the picture whose SPS caused it. The FIFO has to be in the
 * parameters before Initialize, because the video side is set up there.
 */
#include "CTSParserINX.h"

#include <vector>

#include <gtest/gtest.h>

#include "CTSParser.h"
#include "CTSParserRep.h"
#include "HXBClassRegistry.h"
#include "MemoryFifo.h"
#include "Pes.h"
#include "Psi.h"
#include "TSParser/HXBIdentifiers.h"
#include "TsMux.h"
#include "support/AnyHostUnknown.h"
#include "support/AvcStream.h"
#include "support/StatusText.h"

using namespace tsptest;
using Bytes = std::vector<std::uint8_t>;
namespace Pid = tsptest::kHdvPid;

namespace {

constexpr std::uint8_t kAvcStreamType = 27;

// One AVC access unit per PES packet; where each access unit's SPS is, in packets of the stream.
struct AvcTransportStream {
    TsMux mux;
    // Index i here and in pts belongs to the i-th call of Pes, so a test can look up both expected
    // values of a record by picture number.
    std::vector<std::size_t> firstPacketOfPes;
    std::vector<std::uint64_t> pts;

    AvcTransportStream() { mux.Map(PmtSection().PointerField().Stream(kAvcStreamType, Pid::Video)).Tables(); }
    void Pes(const Bytes& payload, std::uint64_t pesPts) {
        // Taken before the PES is muxed, while the packet count still equals the index its first
        // packet will get. The tables from the constructor are counted too, so the first PES does
        // not start at 0.
        firstPacketOfPes.push_back(mux.PacketCount());
        pts.push_back(pesPts);
        mux.Pes(Pid::Video, PesPacket(0xE0).Pts(pesPts).Payload(payload).Bytes());
    }
};

// The NAL unit after the SPS supplies the start code that completes it, so the SPS is complete
// within its own PES packet, with or without the PPS.
Bytes IdrPicture(const AvcSps& sps, bool withPps = true) {
    AvcSlice slice;
    slice.idr = true;
    slice.payloadSize = 400;
    return Concat({AvcAud(), sps.Nal(), withPps ? AvcPps() : Bytes{}, slice.Nal(sps)});
}

// Carries no SPS, so it must add no record. The order count goes up by two a frame: frame_num 1
// gives an lsb of 2.
Bytes PPicture(const AvcSps& sps, std::uint32_t frame_num) {
    AvcSlice slice;
    slice.slice_type = 5;
    slice.frame_num = frame_num;
    slice.pic_order_cnt_lsb = 2 * frame_num;
    slice.payloadSize = 300;
    return Concat({AvcAud(), slice.Nal(sps)});
}

struct CTSParserINXTest : ::testing::Test {
    AnyHostUnknown host;
    TSParser::ITSParserINX* inx = nullptr;
    CParserInitParams params{nullptr};
    tsphost::MemoryFifo fifo6;

    void SetUp() override {
        HXBClassRegistry::RegisterClasses();
        void* object = nullptr;
        ASSERT_EQ(HXBClassRegistry::Find(TSParser::CLSID_CTSParserINX)(&host, nullptr,
                                                                       TSParser::IID_ITSParserINX, &object),
                  HXBResult::Ok);
        inx = static_cast<TSParser::ITSParserINX*>(object);
    }
    // The count must reach 0 here, while the host, the parameters and the FIFO the component was
    // given still exist. The null check covers a SetUp that ended early at its assertion.
    void TearDown() override {
        if (inx != nullptr) {
            EXPECT_EQ(inx->Release(), 0u);
        }
        // The streamed message is evaluated only when the expectation fails, so front() is not
        // called on an empty list.
        EXPECT_TRUE(fifo6.Violations().empty()) << fifo6.Violations().front();
    }
    void GiveFifo6() {
        const std::int32_t six = 6;
        ASSERT_EQ(params.SetFifo(&six, &fifo6), HXBResult::Ok);
    }
    // The probe and the set-up with FIFO 6 over the whole stream.
    void Start(const Bytes& stream) {
        GiveFifo6();
        ASSERT_EQ(inx->Initialize(&params, stream.data(), static_cast<std::uint32_t>(stream.size())),
                  HXBResult::Ok);
    }
    // Steps from the interface to the concrete class to reach the status record. The cast holds
    // because SetUp created the object under CLSID_CTSParserINX.
    ParserStatus& Status() { return *static_cast<CTSParserINX*>(inx)->GetRep()->GetStatusRecord(); }
    std::vector<DecodedInxRecord> Records() const {
        std::vector<DecodedInxRecord> records;
        // One unit should be one record, but everything decoded is collected, so a unit with
        // several records would also upset the record count.
        for (const Bytes& unit : fifo6.Units()) {
            EXPECT_EQ(unit.size(), 12u);
            for (const DecodedInxRecord& r : DecodeInxRecords(unit))
                records.push_back(r);
        }
        return records;
    }
};

// Of the five PES packets, numbers 0, 2 and 3 hold an SPS. The one in number 3 completes in number
// 4, so its record has the PTS 104400 and not 100800.
TEST_F(CTSParserINXTest, EverySpsGivesItsPtsAndThePacketThatCompletedIt) {
    const AvcSps sps;
    AvcTransportStream ts;
    ts.Pes(IdrPicture(sps), 90000);
    ts.Pes(PPicture(sps, 1), 93600);
    ts.Pes(IdrPicture(sps), 97200);
    // This SPS ends its PES packet: it completes only at the next start code, in the next PES packet.
    ts.Pes(Concat({AvcAud(), sps.Nal()}), 100800);
    ts.Pes(Concat({AvcPps(), PPicture(sps, 1)}), 104400);
    const Bytes stream = ts.mux.Bytes();

    Start(stream);
    EXPECT_EQ(inx->GetPacketSize(), 188u);
    EXPECT_EQ(inx->GetVideoFormat(), 12);
    // Initialize has already gone over the whole stream with its SPS units, yet only Parse may
    // write records.
    EXPECT_TRUE(fifo6.Units().empty());

    const std::int32_t first = 1000;
    ASSERT_EQ(inx->Parse(first, stream.data(), static_cast<std::uint32_t>(stream.size())), HXBResult::Ok);
    EXPECT_EQ(inx->FinishStream(), HXBResult::Ok);
    const auto records = Records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].pts, ts.pts[0]);
    // Packet numbers count from the value given to Parse: a PES that starts at packet 2 of the
    // buffer is reported as 1002.
    EXPECT_EQ(records[0].packetNumber, first + ts.firstPacketOfPes[0]);
    EXPECT_EQ(records[1].pts, ts.pts[2]);
    EXPECT_EQ(records[1].packetNumber, first + ts.firstPacketOfPes[2]);
    EXPECT_EQ(records[2].pts, ts.pts[4]);
    EXPECT_EQ(records[2].packetNumber, first + ts.firstPacketOfPes[4]);
    EXPECT_EQ(Status().GetErrorCount(), 0u);
}

// A finished stream does not stay finished past the next Initialize: its FinishStream runs again.
TEST_F(CTSParserINXTest, InitializeStartsAStreamThatIsFinishedAgain) {
    const AvcSps sps;
    AvcTransportStream ts;
    ts.Pes(IdrPicture(sps), 90000);
    ts.Pes(PPicture(sps, 1), 93600);
    const Bytes stream = ts.mux.Bytes();
    Start(stream);
    ASSERT_EQ(inx->Parse(0, stream.data(), static_cast<std::uint32_t>(stream.size())), HXBResult::Ok);
    ASSERT_EQ(inx->FinishStream(), HXBResult::Ok);

    // Without FIFO 6 the new stream has no video parser, so finishing it fails.
    CParserInitParams withoutVideo{nullptr};
    ASSERT_EQ(inx->Initialize(&withoutVideo, stream.data(), 0), HXBResult::Ok);
    // Had the finished state survived Initialize, this call would return Ok without asking for a
    // video parser.
    EXPECT_EQ(inx->FinishStream(), HXBResult::Unexpected);
    EXPECT_EQ(Status().GetErrorCount(), 1u);
    EXPECT_EQ(FirstMessage(Status()), "CTSParser::FinishStream - failed SetupForFinishStream() call");
    EXPECT_EQ(FirstMessageFile(Status()), "src/CTSParserINX.cpp");
}

TEST_F(CTSParserINXTest, PacketNumbersCountOnModulo32Bits) {
    const AvcSps sps;
    AvcTransportStream ts;
    ts.Pes(IdrPicture(sps), 9000);
    ts.Pes(IdrPicture(sps), 12600);
    ts.Pes(PPicture(sps, 1), 16200);
    const Bytes stream = ts.mux.Bytes();
    Start(stream);
    // The host's numbers pass 2^31 and wrap at 2^32 within one buffer.
    const std::uint32_t first = 0xFFFFFFFFu - static_cast<std::uint32_t>(ts.firstPacketOfPes[1]) + 1;
    // With the second picture at packet 5, first is 4294967291, passed as its signed bit pattern,
    // and packet 5 gets the number 0.
    ASSERT_EQ(inx->Parse(static_cast<std::int32_t>(first), stream.data(),
                         static_cast<std::uint32_t>(stream.size())),
              HXBResult::Ok);
    const auto records = Records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].packetNumber, first + ts.firstPacketOfPes[0]);
    EXPECT_EQ(records[1].packetNumber, 0u);
    // The value left behind is the last packet's number: with first at 4294967291 and 10 packets
    // it would be 4.
    EXPECT_EQ(Status().GetINXParseValue(), static_cast<std::int32_t>(first + ts.mux.PacketCount() - 1));
}

TEST_F(CTSParserINXTest, RefusedRecordFailsTheParseWithTheLoopsMessage) {
    const AvcSps sps;
    AvcTransportStream ts;
    ts.Pes(IdrPicture(sps), 9000);
    ts.Pes(PPicture(sps, 1), 12600);
    const Bytes stream = ts.mux.Bytes();
    Start(stream);
    fifo6.FailNextRequest();
    // The FIFO's refusal travels up through the video side to the loop, which records the one
    // message; no unit is left in the FIFO.
    EXPECT_EQ(inx->Parse(0, stream.data(), static_cast<std::uint32_t>(stream.size())), HXBResult::Unexpected);
    EXPECT_EQ(Status().GetErrorCount(), 1u);
    EXPECT_EQ(FirstMessage(Status()), "CTSParser::Parse - failed ParseVideoData() call");
    EXPECT_EQ(FirstMessageFile(Status()), "src/CTSParserINX.cpp");
    EXPECT_TRUE(fifo6.Units().empty());
}

TEST_F(CTSParserINXTest, WithoutFifoSixThereIsNoVideoParser) {
    const AvcSps sps;
    AvcTransportStream ts;
    ts.Pes(IdrPicture(sps), 9000);
    const Bytes stream = ts.mux.Bytes();
    // Initialize succeeds without the FIFO. Its absence shows when the first video payload needs a
    // parser.
    ASSERT_EQ(inx->Initialize(&params, stream.data(), static_cast<std::uint32_t>(stream.size())),
              HXBResult::Ok);
    EXPECT_EQ(inx->Parse(0, stream.data(), static_cast<std::uint32_t>(stream.size())), HXBResult::Unexpected);
    EXPECT_EQ(FirstMessage(Status()), "CTSParser::Parse - failed ParseVideoData() call");
    // The failed Parse did not end the stream, so this call fails in its own right and adds the
    // second error.
    EXPECT_EQ(inx->FinishStream(), HXBResult::Unexpected);
    EXPECT_EQ(Status().GetErrorCount(), 2u);
}

TEST_F(CTSParserINXTest, InitializeRefusalsAndAnUnprobedComponent) {
    const Bytes one(188, 0);
    EXPECT_EQ(inx->Initialize(nullptr, one.data(), 188), HXBResult::InvalidArgument);
    EXPECT_EQ(FirstMessage(Status()), "NULL iInputParamsPtr");
    EXPECT_EQ(FirstMessageFile(Status()), "src/CTSParserINX.cpp");
    EXPECT_EQ(inx->Initialize(&params, nullptr, 0), HXBResult::InvalidArgument);
    // No sync pattern: the probe fails.
    EXPECT_EQ(inx->Initialize(&params, one.data(), 188), HXBResult::Unexpected);
    // Size 0 sets up without a probe: the packet size stays unknown.
    GiveFifo6();
    ASSERT_EQ(inx->Initialize(&params, one.data(), 0), HXBResult::Ok);
    EXPECT_EQ(inx->GetPacketSize(), 0u);
    EXPECT_EQ(inx->Parse(0, one.data(), 188), HXBResult::Unexpected);
    EXPECT_EQ(FirstMessage(Status()), "CTSParser::Parse - Parser has not been initialized");
    EXPECT_EQ(FirstMessageFile(Status()), "src/CTSParserINX.cpp");
}

TEST_F(CTSParserINXTest, TablesAreReadOnce) {
    const AvcSps sps;
    AvcTransportStream ts;
    ts.Pes(IdrPicture(sps), 9000);
    // A second PMT that would move the video away is not read.
    ts.mux.Map(PmtSection().PointerField().Stream(kAvcStreamType, 0x820)).Tables();
    // Sent on the first map's video PID. If the second map were applied, this SPS would be missed
    // and one record would be found instead of two.
    ts.Pes(IdrPicture(sps), 12600);
    ts.Pes(PPicture(sps, 1), 16200);
    const Bytes stream = ts.mux.Bytes();
    Start(stream);
    ASSERT_EQ(inx->Parse(0, stream.data(), static_cast<std::uint32_t>(stream.size())), HXBResult::Ok);
    EXPECT_EQ(Records().size(), 2u);
    EXPECT_EQ(Status().GetErrorCount(), 0u);
}

} // namespace
