#include "CTSParser.h"

#include <cstring>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "ParserStatus.h"
#include "support/FramePacks.h"
#include "support/Pes.h"
#include "support/Psi.h"
#include "support/StatusText.h"
#include "support/TsMux.h"
#include "support/TsPacket.h"
#include "support/TsParserHost.h"

namespace {

using tsptest::FirstMessage;
using tsptest::PesPacket;
using tsptest::PmtSection;
using tsptest::TsMux;
using tsptest::TsPacket;
using tsptest::TsParserHost;
namespace Pid = tsptest::kHdvPid;

constexpr HXBRESULT kUnexpected = HXBResult::Unexpected;
constexpr std::size_t k188 = 188;
constexpr std::size_t k192 = 192;

// Records what the loop hands to the video side; stops where the test says, as the AVC parser does.
class RecordingVideoParser : public VideoElementaryStreamParser {
public:
    explicit RecordingVideoParser(ParserStatus* status) : m_pStatus(status) {}

    bool ParseVideoElementaryStream(ParserInputBufferWrapper& input, ParserFormatTranslator*) override {
        const std::int32_t n = input.BytesAvailable();
        const std::uint8_t* at = input.GetCurrentPointer();
        packets.push_back(input.GetBufferStart());
        firstBytes.push_back(n > 0 ? at[0] : 0);
        if (consume) {
            es.insert(es.end(), at, at + n);
            input.SkipBytes(n);
        }
        if (stopsLeft > 0 && n > 0 && at[0] == stopByte) {
            --stopsLeft;
            m_pStatus->SetFrameBoundaryFound(true);
            m_pStatus->SetFrameBoundaryPointer(boundary ? boundary(packets) : nullptr);
        }
        return parseResult;
    }
    bool FinishStream(bool writeSequenceEnd) override {
        finishes.push_back(writeSequenceEnd);
        return finishResult;
    }
    void SetPayloadTimecode(const ParserUtils::PayloadTimecode& timecode) override {
        packTimecodes.push_back(timecode.GetFrames());
    }
    void SetStartTimecode(std::int32_t frameCount, std::uint16_t frameRate, bool dropFrame) override {
        startTimecodes.push_back({frameCount, frameRate, dropFrame ? 1 : 0});
    }
    void SetGOPFinishedCallback(ParserUtils::GOPFinishedCallback cb, void* ctx) override {
        callback = cb;
        context = ctx;
    }
    void SetPTSDTS(const ParserUtils::PTSDTS& ptsdts) override {
        timeStamps.push_back({ptsdts.HasPTS() ? ptsdts.GetPTS() : 0, ptsdts.HasDTS() ? ptsdts.GetDTS() : 0});
    }
    void SetVideoFramePack(const ParserUtils::VAUXData& pack) override {
        framePackDTS.push_back(pack.GetDTS());
    }

    std::vector<std::uint8_t> es;
    std::vector<const std::uint8_t*> packets;
    std::vector<std::uint8_t> firstBytes;
    std::vector<std::array<std::uint64_t, 2>> timeStamps;
    std::vector<std::uint64_t> framePackDTS;
    std::vector<std::int16_t> packTimecodes;
    std::vector<std::array<std::int32_t, 3>> startTimecodes;
    std::vector<bool> finishes;
    ParserUtils::GOPFinishedCallback callback = nullptr;
    void* context = nullptr;

    bool consume = true;
    bool parseResult = true;
    bool finishResult = true;
    int stopsLeft = 0;
    std::uint8_t stopByte = 0xB3;
    // The boundary pointer for a stop, from the packets fed so far (the stopping one last).
    std::function<const std::uint8_t*(const std::vector<const std::uint8_t*>&)> boundary;

private:
    ParserStatus* m_pStatus;
};

class RecordingAudioParser : public AudioElementaryStreamParser {
public:
    struct Packet {
        AudioPacketInfo info;
        std::vector<std::uint8_t> payload;
    };

    bool ParseAudioElementaryStreamData(const AudioPacketInfo& info,
                                        ParserInputBufferWrapper& input) override {
        const std::int32_t n = input.BytesAvailable();
        const std::uint8_t* at = input.GetCurrentPointer();
        packets.push_back({info, std::vector<std::uint8_t>(at, at + n)});
        return parseResult;
    }
    bool AddGOPPTSRange(const ParserUtils::GOPPTSRange& range) override {
        ranges.push_back(range);
        return rangeResult;
    }
    std::uint32_t GetCompletedRangeCount() override { return static_cast<std::uint32_t>(ranges.size()); }
    bool FinishStream() override {
        ++finishCalls;
        return finishResult;
    }

    std::vector<std::uint8_t> Payload() const {
        std::vector<std::uint8_t> all;
        for (const Packet& p : packets)
            all.insert(all.end(), p.payload.begin(), p.payload.end());
        return all;
    }

    std::vector<Packet> packets;
    std::vector<ParserUtils::GOPPTSRange> ranges;
    int finishCalls = 0;
    bool parseResult = true;
    bool rangeResult = true;
    bool finishResult = true;
};

struct MapContents {
    bool vaux = true;
    bool aaux = true;
    bool pack = false;
    std::uint8_t videoType = 0x02;
    std::uint8_t audioType = 0x03;
    std::uint16_t videoPID = Pid::Video;
};

PmtSection HdvMap(const MapContents& m = MapContents()) {
    PmtSection pmt;
    pmt.PointerField().PcrPid(m.videoPID).Stream(m.videoType, m.videoPID).Stream(m.audioType, Pid::Audio);
    if (m.aaux)
        pmt.Stream(0xA0, Pid::AAUX);
    if (m.vaux)
        pmt.Stream(0xA1, Pid::VAUX);
    if (m.pack)
        pmt.Stream(0xA2, Pid::Pack);
    return pmt;
}

std::vector<std::uint8_t> Filled(std::size_t n, std::uint8_t first) {
    std::vector<std::uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<std::uint8_t>(first + i);
    return bytes;
}

std::vector<std::uint8_t> VideoPes(std::uint64_t pts, std::uint64_t dts,
                                   const std::vector<std::uint8_t>& es) {
    PesPacket pes(0xE0);
    if (pts != 0)
        pes.Pts(pts);
    if (dts != 0)
        pes.Dts(dts);
    return pes.Payload(es).Bytes();
}

std::vector<std::uint8_t> AudioPes(std::uint8_t streamId, std::uint64_t pts,
                                   const std::vector<std::uint8_t>& payload) {
    PesPacket pes(streamId);
    if (pts != 0)
        pes.Pts(pts);
    pes.Payload(payload);
    return pes.PacketLength(static_cast<std::uint16_t>(pes.HeaderData().size() + payload.size())).Bytes();
}

std::vector<std::uint8_t> VauxPes(std::uint64_t pts, std::uint64_t packDts) {
    return PesPacket(0xBD).Pts(pts).Payload(tsptest::VideoFramePack().Dts(packDts).Bytes()).Bytes();
}

// The host with recording elementary stream parsers in place of the real ones.
class CTSParserTest : public ::testing::Test {
protected:
    void Install() {
        auto video = std::make_unique<RecordingVideoParser>(&host.Status());
        auto audio = std::make_unique<RecordingAudioParser>();
        m_pVideo = video.get();
        m_pAudio = audio.get();
        host.Rep().SetVideoParser(std::move(video));
        host.Rep().SetAudioParser(std::move(audio));
    }
    // Probe, initialise with all FIFOs, then the recording parsers.
    void Start(const std::vector<std::uint8_t>& stream, std::size_t packetSize,
               std::size_t probePackets = 0) {
        ASSERT_EQ(host.Probe(stream, packetSize, probePackets), HXBResult::Ok);
        ASSERT_EQ(host.Initialize(), HXBResult::Ok);
        Install();
    }
    HXBRESULT Parse(const std::vector<std::uint8_t>& bytes) {
        return host.Parser().Parse(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    }
    std::array<std::uint64_t, 2> PTSRange(std::int32_t stream) {
        std::array<std::uint64_t, 2> range{99, 99};
        EXPECT_EQ(host.Parser().GetPTSRange(stream, &range[0], &range[1]), HXBResult::Ok);
        return range;
    }
    std::array<std::uint64_t, 2> DTSRange(std::int32_t stream) {
        std::array<std::uint64_t, 2> range{99, 99};
        EXPECT_EQ(host.Parser().GetDTSRange(stream, &range[0], &range[1]), HXBResult::Ok);
        return range;
    }
    std::uint32_t Errors() { return host.Status().GetErrorCount(); }
    std::string Message() { return FirstMessage(host.Status()); }

    TsParserHost host;
    RecordingVideoParser* m_pVideo = nullptr;
    RecordingAudioParser* m_pAudio = nullptr;
};

// PAT, PMT, a video PES over two packets, an audio PES, VAUX and AAUX.
TsMux SmallProgram(const MapContents& m = MapContents()) {
    TsMux mux;
    mux.Map(HdvMap(m)).Tables();
    mux.Pes(Pid::VAUX, VauxPes(9000, 8000));
    mux.Pes(m.videoPID, VideoPes(9000, 6000, Filled(300, 0x10)));
    mux.Pes(Pid::Audio, AudioPes(0xC0, 7000, Filled(150, 0x80)));
    mux.Pes(Pid::AAUX, AudioPes(0xBD, 7100, tsptest::AudioFramePack().Bytes()));
    return mux;
}

// The same program without video packets: a probe parses it whole without a video parser.
TsMux ProgramWithoutVideo() {
    TsMux mux;
    mux.Map(HdvMap()).Tables();
    mux.Pes(Pid::VAUX, VauxPes(9000, 8000));
    mux.Pes(Pid::Audio, AudioPes(0xC0, 7000, Filled(150, 0x80)));
    mux.Pes(Pid::AAUX, AudioPes(0xBD, 7100, tsptest::AudioFramePack().Bytes()));
    return mux;
}

TEST_F(CTSParserTest, RefusesToParseUntilASyncSearchFixedThePacketSize) {
    const std::vector<std::uint8_t> stream = SmallProgram().Bytes();
    EXPECT_EQ(Parse(stream), kUnexpected);
    EXPECT_EQ(Errors(), 1u);
    EXPECT_EQ(Message(), "CTSParser::Parse - Parser has not been initialized");
    EXPECT_EQ(tsptest::FirstMessageFile(host.Status()), "src/CTSParser.cpp");

    // Initialize alone is not enough: the packet size comes only from ProbeStream.
    EXPECT_EQ(host.Initialize(), HXBResult::Ok);
    EXPECT_EQ(Parse(stream), kUnexpected);
    EXPECT_EQ(Errors(), 1u);
    EXPECT_EQ(Message(), "CTSParser::Parse - Parser has not been initialized");
    std::int32_t used = 7;
    EXPECT_EQ(host.Parser().ParseUntilFrameBoundary(stream.data(), 188, &used), kUnexpected);
    EXPECT_EQ(used, 0);
    EXPECT_EQ(Errors(), 2u);
}

TEST_F(CTSParserTest, RefusesNullBuffersAndSizesThatAreNotWholePackets) {
    struct Case {
        const char* name;
        std::size_t packetSize;
        bool nullBuffer;
        std::uint32_t size;
        HXBRESULT result;
        const char* message;
    };
    const Case cases[] = {
        {"null buffer", k188, true, 188, kUnexpected, "CTSParser::Parse - buffer is NULL"},
        {"189 of 188", k188, false, 189, kUnexpected, "CTSParser::Parse - bufferSize (189) is invalid"},
        {"377 of 188", k188, false, 377, kUnexpected, "CTSParser::Parse - bufferSize (377) is invalid"},
        {"188 of 192", k192, false, 188, kUnexpected, "CTSParser::Parse - bufferSize (188) is invalid"},
        {"0 of 188", k188, false, 0, HXBResult::Ok, ""},
        {"0 of 192", k192, false, 0, HXBResult::Ok, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TsParserHost fresh;
        TsMux mux = SmallProgram();
        if (c.packetSize == k192)
            mux.Prefix(0);
        const std::vector<std::uint8_t> stream = mux.Bytes();
        ASSERT_EQ(fresh.Probe(stream, c.packetSize, 2), HXBResult::Ok);
        ASSERT_EQ(fresh.Parser().GetPacketSize(), c.packetSize);
        ASSERT_EQ(fresh.Status().GetErrorCount(), 0u);
        auto video = std::make_unique<RecordingVideoParser>(&fresh.Status());
        RecordingVideoParser* v = video.get();
        fresh.Rep().SetVideoParser(std::move(video));
        EXPECT_EQ(fresh.Parser().Parse(c.nullBuffer ? nullptr : stream.data(), c.size), c.result);
        std::int32_t used = 5;
        EXPECT_EQ(
            fresh.Parser().ParseUntilFrameBoundary(c.nullBuffer ? nullptr : stream.data(), c.size, &used),
            c.result);
        EXPECT_EQ(used, 0);
        EXPECT_EQ(FirstMessage(fresh.Status()), c.message);
        EXPECT_EQ(fresh.Status().GetErrorCount(), c.result == HXBResult::Ok ? 0u : 2u);
        EXPECT_TRUE(v->packets.empty());
        // An empty buffer is parsed to its end: the current GOP is completed.
        EXPECT_EQ(v->finishes, c.result == HXBResult::Ok ? std::vector<bool>{false} : std::vector<bool>{});
    }
}

TEST_F(CTSParserTest, BufferSizeAboveTheSignedByteCountIsRefusedBeforeAnyRead) {
    const std::vector<std::uint8_t> stream = SmallProgram().Bytes();
    Start(stream, k188);
    // A multiple of 188 above 0x7FFFFFFF: bytesUsed could not hold an offset into it.
    const std::uint32_t size = 188u * 11422786u;
    std::int32_t used = 3;
    EXPECT_EQ(host.Parser().ParseUntilFrameBoundary(stream.data(), size, &used), kUnexpected);
    EXPECT_EQ(used, 0);
    EXPECT_EQ(Errors(), 1u);
    EXPECT_EQ(Message(), "CTSParser::Parse - bufferSize (-2147483528) is invalid");
    EXPECT_TRUE(m_pVideo->packets.empty());
}

TEST_F(CTSParserTest, ProbeOfNothingChangesNothingAndInitializeRefusesNull) {
    std::uint8_t byte = 0x47;
    EXPECT_EQ(host.Parser().ProbeStream(&byte, 0), HXBResult::Ok);
    EXPECT_EQ(host.Parser().GetPacketSize(), 0u);
    EXPECT_FALSE(host.Rep().IsInitialized());
    EXPECT_FALSE(host.Rep().IsAudioEnabled());

    EXPECT_EQ(host.Parser().Initialize(nullptr), HXBResult::InvalidArgument);
    EXPECT_EQ(Errors(), 1u);
    EXPECT_EQ(Message(), "NULL iInputParamsPtr");
    EXPECT_FALSE(host.Rep().IsInitialized());
}

TEST_F(CTSParserTest, SyncSearchFixesThePacketSize) {
    const std::vector<std::uint8_t> plain = ProgramWithoutVideo().Bytes();
    std::vector<std::uint8_t> bothFit = plain;
    // Packet 1's fifth byte is the payload's first: 0x47 there fits 192 as well as 188.
    bothFit[188 + 4] = 0x47;
    ASSERT_EQ(bothFit[192], 0x47);
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        HXBRESULT result;
        std::uint32_t packetSize;
    };
    const Case cases[] = {
        {"188", plain, HXBResult::Ok, 188},
        {"192, zero prefixes", ProgramWithoutVideo().Prefix(0).Bytes(), HXBResult::Ok, 192},
        {"192, prefixes of 47", ProgramWithoutVideo().Prefix(0x47474747).Bytes(), HXBResult::Ok, 192},
        {"192, random prefixes", ProgramWithoutVideo().RandomPrefixes(7).Bytes(), HXBResult::Ok, 192},
        {"fits both", bothFit, HXBResult::Ok, 188},
        {"one packet: the follower is the end", std::vector<std::uint8_t>(plain.begin(), plain.begin() + 188),
         kUnexpected, 0},
        {"no sync byte", std::vector<std::uint8_t>(400, 0x00), kUnexpected, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TsParserHost fresh;
        EXPECT_EQ(fresh.Parser().ProbeStream(c.bytes.data(), static_cast<std::uint32_t>(c.bytes.size())),
                  c.result);
        EXPECT_EQ(fresh.Parser().GetPacketSize(), c.packetSize);
        EXPECT_EQ(fresh.Status().GetErrorCount(), 0u);
    }
}

TEST_F(CTSParserTest, FollowerOneBytePastTheEndIsOutsideTheRange) {
    const std::vector<std::uint8_t> plain = ProgramWithoutVideo().Bytes();
    for (std::size_t size : {std::size_t{188}, std::size_t{189}}) {
        SCOPED_TRACE(size);
        CTSParserRep rep;
        const std::uint8_t* found = rep.FindSync(plain.data(), plain.data() + size);
        EXPECT_EQ(found != nullptr, size == 189);
        EXPECT_EQ(rep.GetPacketSize(), size == 189 ? 188u : 0u);
    }
    CTSParserRep rep;
    EXPECT_EQ(rep.FindSync(nullptr, plain.data() + 10), nullptr);
    EXPECT_EQ(rep.FindSync(plain.data(), nullptr), nullptr);
}

TEST_F(CTSParserTest, ProbeFromMidPacketFailsButKeepsThePacketSize) {
    const std::vector<std::uint8_t> stream = ProgramWithoutVideo().Bytes();
    const std::vector<std::uint8_t> shifted(stream.begin() + 100, stream.end());
    EXPECT_EQ(host.Parser().ProbeStream(shifted.data(), static_cast<std::uint32_t>(shifted.size())),
              kUnexpected);
    EXPECT_EQ(host.Parser().GetPacketSize(), 188u);
    EXPECT_EQ(Errors(), 2u);
    EXPECT_EQ(Message(), "Receiving bad data, try power cycling the HDV device");
    EXPECT_FALSE(host.Rep().GetPMTParser().IsProgramMapComplete());

    // Aligned, the probe succeeds and starts with a clean status.
    EXPECT_EQ(host.Parser().ProbeStream(stream.data(), static_cast<std::uint32_t>(stream.size())),
              HXBResult::Ok);
    EXPECT_EQ(Errors(), 0u);
    EXPECT_TRUE(host.Rep().GetPMTParser().IsProgramMapComplete());
}

TEST_F(CTSParserTest, ProbeWithoutACompleteMapFails) {
    TsMux mux;
    mux.Map(PmtSection().PointerField().Stream(0xA2, Pid::Pack)).Tables();
    mux.Pes(Pid::Video, VideoPes(9000, 0, Filled(50, 1)));
    const std::vector<std::uint8_t> stream = mux.Bytes();
    EXPECT_EQ(host.Probe(stream, k188), kUnexpected);
    EXPECT_EQ(host.Parser().GetPacketSize(), 188u);
    EXPECT_EQ(Errors(), 0u);
    EXPECT_TRUE(host.Rep().IsInitialized());
    EXPECT_TRUE(host.Rep().IsAudioEnabled());
}

TEST_F(CTSParserTest, PrefixedPacketsGiveTheSameOutputAsPlainOnes) {
    struct Run {
        std::vector<std::uint8_t> es, audio;
        std::vector<std::array<std::uint64_t, 2>> timeStamps;
        std::vector<std::uint64_t> framePacks;
        std::vector<std::int32_t> prefixLengths;
    };
    auto run = [](TsMux mux, std::size_t packetSize) {
        TsParserHost h;
        const std::vector<std::uint8_t> stream = mux.Bytes();
        EXPECT_EQ(h.Probe(stream, packetSize, 2), HXBResult::Ok);
        EXPECT_EQ(h.Initialize(), HXBResult::Ok);
        auto video = std::make_unique<RecordingVideoParser>(&h.Status());
        auto audio = std::make_unique<RecordingAudioParser>();
        RecordingVideoParser* v = video.get();
        RecordingAudioParser* a = audio.get();
        h.Rep().SetVideoParser(std::move(video));
        h.Rep().SetAudioParser(std::move(audio));
        EXPECT_EQ(h.ParseInCuts(stream, packetSize, 3), HXBResult::Ok);
        EXPECT_EQ(h.Status().GetErrorCount(), 0u);
        Run r{v->es, a->Payload(), v->timeStamps, v->framePackDTS, {}};
        for (const auto& p : a->packets)
            r.prefixLengths.push_back(p.info.m_lPacketPrefixLength);
        return r;
    };
    const Run plain = run(SmallProgram(), k188);
    ASSERT_EQ(plain.es, Filled(300, 0x10));
    ASSERT_EQ(plain.prefixLengths, std::vector<std::int32_t>{0});
    struct Case {
        const char* name;
        TsMux mux;
    };
    const Case cases[] = {
        {"00000000", SmallProgram().Prefix(0)},
        {"47474747", SmallProgram().Prefix(0x47474747)},
        {"random", SmallProgram().RandomPrefixes(99)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Run prefixed = run(c.mux, k192);
        EXPECT_EQ(prefixed.es, plain.es);
        EXPECT_EQ(prefixed.audio, plain.audio);
        EXPECT_EQ(prefixed.timeStamps, plain.timeStamps);
        EXPECT_EQ(prefixed.framePacks, plain.framePacks);
        EXPECT_EQ(prefixed.prefixLengths, std::vector<std::int32_t>{4});
    }
}

TEST_F(CTSParserTest, VideoBeforeItsFirstPESStartIsDroppedWhileFramePacksAreRead) {
    TsMux mux;
    mux.Map(HdvMap()).Tables();
    // The tail of a PES whose start came before the stream: no payload_unit_start_indicator.
    mux.Packet(TsPacket().Pid(Pid::Video).Payload(Filled(184, 0xA0)));
    mux.Pes(Pid::VAUX, VauxPes(3000, 1234));
    mux.Pes(Pid::Video, VideoPes(9000, 0, Filled(20, 0x01)));
    mux.Packet(TsPacket().Pid(Pid::Video).Payload(Filled(184, 0x40)));
    const std::vector<std::uint8_t> stream = mux.Bytes();
    Start(stream, k188, 2);
    ASSERT_EQ(Parse(stream), HXBResult::Ok);

    std::vector<std::uint8_t> expected = Filled(20, 0x01);
    const std::vector<std::uint8_t> tail = Filled(184, 0x40);
    expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_EQ(m_pVideo->es, expected);
    EXPECT_EQ(m_pVideo->framePackDTS, std::vector<std::uint64_t>{1234});
    // The VAUX PES header's PTS counts as video, and reaches the video parser with the video one.
    EXPECT_EQ(m_pVideo->timeStamps, (std::vector<std::array<std::uint64_t, 2>>{{3000, 0}, {9000, 0}}));
    EXPECT_EQ(PTSRange(0), (std::array<std::uint64_t, 2>{3000, 9000}));
    EXPECT_EQ(Errors(), 0u);
}

TEST_F(CTSParserTest, AudioBeforeItsFirstPESStartIsDroppedUnlessModeOne) {
    TsMux mux;
    mux.Map(HdvMap()).Tables();
    mux.Packet(TsPacket().Pid(Pid::Audio).Payload(Filled(184, 0x20)));
    mux.Packet(TsPacket().Pid(Pid::AAUX).Payload(Filled(17, 0x00)));
    mux.Pes(Pid::Audio, AudioPes(0xC0, 7000, Filled(40, 0x70)));
    const std::vector<std::uint8_t> stream = mux.Bytes();
    for (std::int32_t mode : {0, 1, 2}) {
        SCOPED_TRACE(mode);
        TsParserHost h;
        ASSERT_EQ(h.Probe(stream, k188, 2), HXBResult::Ok);
        ASSERT_EQ(h.Initialize(), HXBResult::Ok);
        TSParser::ITSParsingMode* parsingMode = nullptr;
        ASSERT_EQ(
            h.Parser().QueryInterface(TSParser::IID_ITSParsingMode, reinterpret_cast<void**>(&parsingMode)),
            HXBResult::Ok);
        EXPECT_EQ(parsingMode->SetParsingMode(mode), HXBResult::Ok);
        parsingMode->Release();
        auto audio = std::make_unique<RecordingAudioParser>();
        RecordingAudioParser* a = audio.get();
        h.Rep().SetAudioParser(std::move(audio));

        ASSERT_EQ(h.Parser().Parse(stream.data(), static_cast<std::uint32_t>(stream.size())), HXBResult::Ok);
        ASSERT_EQ(a->packets.size(), mode == 1 ? 2u : 1u);
        const RecordingAudioParser::Packet& start = a->packets.back();
        EXPECT_TRUE(start.info.m_bPESStart);
        EXPECT_EQ(start.info.m_ullPTS, 7000u);
        EXPECT_EQ(start.payload, Filled(40, 0x70));
        if (mode == 1) {
            EXPECT_FALSE(a->packets[0].info.m_bPESStart);
            EXPECT_EQ(a->packets[0].payload, Filled(184, 0x20));
            // Without a PES start it is not the call's first audio packet, and it takes that place.
            EXPECT_FALSE(a->packets[0].info.m_bFirstAudioPacket);
            EXPECT_FALSE(start.info.m_bFirstAudioPacket);
        } else {
            EXPECT_TRUE(start.info.m_bFirstAudioPacket);
        }
        // The AAUX packet without a start in mode 1 is read as a frame pack, which its 17 bytes hold.
        EXPECT_EQ(h.Status().GetErrorCount(), 0u);
    }
}

TEST_F(CTSParserTest, AudioPacketInfoCarriesTheStartsFields) {
    TsMux mux;
    mux.Map(HdvMap()).Tables();
    mux.Pes(Pid::Audio, AudioPes(0xC0, 7000, Filled(300, 0x01)));
    mux.Pes(Pid::Audio, AudioPes(0xC0, 0, Filled(10, 0x50)));
    const std::vector<std::uint8_t> stream = mux.Bytes();
    Start(stream, k188, 2);
    ASSERT_EQ(Parse(stream), HXBResult::Ok);
    ASSERT_EQ(m_pAudio->packets.size(), 3u);

    const AudioPacketInfo& first = m_pAudio->packets[0].info;
    EXPECT_TRUE(first.m_bPESStart);
    EXPECT_TRUE(first.m_bFirstAudioPacket);
    EXPECT_EQ(first.m_ullPTS, 7000u);
    EXPECT_EQ(first.m_usPESPayloadSize, 300u);
    EXPECT_EQ(first.m_lAudioKind, 1);
    EXPECT_EQ(first.m_pBufferStart, stream.data());
    EXPECT_EQ(first.m_lPacketPrefixLength, 0);

    const AudioPacketInfo& middle = m_pAudio->packets[1].info;
    EXPECT_FALSE(middle.m_bPESStart);
    EXPECT_FALSE(middle.m_bFirstAudioPacket);
    EXPECT_EQ(middle.m_ullPTS, 0u);
    EXPECT_EQ(middle.m_usPESPayloadSize, 0u);
    EXPECT_EQ(middle.m_lAudioKind, 1);
    EXPECT_EQ(middle.m_pBufferStart, nullptr);

    const AudioPacketInfo& second = m_pAudio->packets[2].info;
    EXPECT_TRUE(second.m_bPESStart);
    EXPECT_FALSE(second.m_bFirstAudioPacket);
    EXPECT_EQ(second.m_ullPTS, 0u);
    EXPECT_EQ(second.m_usPESPayloadSize, 10u);
    EXPECT_EQ(second.m_pBufferStart, stream.data());

    std::vector<std::uint8_t> expected = Filled(300, 0x01);
    const std::vector<std::uint8_t> more = Filled(10, 0x50);
    expected.insert(expected.end(), more.begin(), more.end());
    EXPECT_EQ(m_pAudio->Payload(), expected);

    // A new call has its own first audio packet.
    const std::vector<std::uint8_t> again =
        TsMux().Pes(Pid::Audio, AudioPes(0xC0, 9000, Filled(5, 0))).Bytes();
    ASSERT_EQ(Parse(again), HXBResult::Ok);
    EXPECT_TRUE(m_pAudio->packets.back().info.m_bFirstAudioPacket);
    EXPECT_EQ(m_pAudio->packets.back().info.m_pBufferStart, again.data());
}

TEST_F(CTSParserTest, AudioKindFollowsTheMapsStreamType) {
    const std::pair<std::uint8_t, std::int32_t> kinds[] = {{0x03, 1}, {0x80, 2}, {0x81, 3}};
    for (const auto& [type, kind] : kinds) {
        SCOPED_TRACE(static_cast<int>(type));
        MapContents m;
        m.audioType = type;
        TsParserHost h;
        const std::vector<std::uint8_t> stream = SmallProgram(m).Bytes();
        ASSERT_EQ(h.Probe(stream, k188, 2), HXBResult::Ok);
        auto audio = std::make_unique<RecordingAudioParser>();
        RecordingAudioParser* a = audio.get();
        h.Rep().SetAudioParser(std::move(audio));
        h.Rep().SetVideoParser(std::make_unique<RecordingVideoParser>(&h.Status()));
        ASSERT_EQ(h.Parser().Parse(stream.data(), static_cast<std::uint32_t>(stream.size())), HXBResult::Ok);
        ASSERT_EQ(a->packets.size(), 1u);
        EXPECT_EQ(a->packets[0].info.m_lAudioKind, kind);
    }
}

TEST_F(CTSParserTest, AAUXStartFeedsTheAudioTimeStamps) {
    TsMux mux;
    mux.Map(HdvMap()).Tables();
    mux.Pes(Pid::AAUX,
            PesPacket(0xBD).Pts(5000).Dts(4000).Payload(tsptest::AudioFramePack().Bytes()).Bytes());
    const std::vector<std::uint8_t> stream = mux.Bytes();
    Start(stream, k188, 2);
    ASSERT_EQ(Parse(stream), HXBResult::Ok);
    EXPECT_EQ(PTSRange(1), (std::array<std::uint64_t, 2>{5000, 5000}));
    EXPECT_EQ(DTSRange(1), (std::array<std::uint64_t, 2>{4000, 4000}));
    // The frame pack is not audio payload.
    EXPECT_TRUE(m_pAudio->packets.empty());
    EXPECT_TRUE(host.Rep().GetPMTParser().IsProgramMapComplete());
    EXPECT_EQ(Errors(), 0u);
}

TEST_F(CTSParserTest, PacketsBeforeTheMapAreIgnoredAndAdaptationOnlyPacketsCarryNothing) {
    TsMux mux;
    mux.Map(HdvMap());
    mux.Packet(TsPacket().Pid(Pid::Video).PayloadStart().Payload(VideoPes(100, 0, Filled(10, 0xEE))));
    mux.Packet(TsPacket().Pid(Pid::ProgramMap).Pcr(1234).StuffInAdaptationField());
    // Before any PAT the program map PID is 0, which always goes to the PAT branch.
    mux.Packet(TsPacket().Pid(Pid::ProgramMap).PayloadStart().Payload(HdvMap().Bytes()));
    mux.Tables();
    mux.Pes(Pid::Video, VideoPes(9000, 0, Filled(10, 0x01)));
    const std::vector<std::uint8_t> stream = mux.Bytes();
    ASSERT_EQ(host.Probe(stream, k188, 3), kUnexpected);
    ASSERT_FALSE(host.Rep().GetPMTParser().IsProgramMapComplete());
    ASSERT_EQ(host.Initialize(), HXBResult::Ok);
    Install();
    ASSERT_EQ(Parse(stream), HXBResult::Ok);
    EXPECT_EQ(m_pVideo->es, Filled(10, 0x01));
    EXPECT_EQ(PTSRange(0), (std::array<std::uint64_t, 2>{9000, 9000}));
    EXPECT_EQ(Errors(), 0u);
}

TEST_F(CTSParserTest, MapMovingTheVideoPIDReroutesFromTheNextPacket) {
    TsMux mux = SmallProgram();
    MapContents moved;
    moved.videoPID = 0x900;
    mux.Map(HdvMap(moved)).Tables();
    mux.Pes(Pid::Video, VideoPes(0, 0, Filled(10, 0xC0)));
    mux.Pes(0x900, VideoPes(0, 0, Filled(10, 0x60)));
    const std::vector<std::uint8_t> stream = mux.Bytes();
    Start(stream, k188, 2);
    RecordingVideoParser* installed = m_pVideo;
    ASSERT_EQ(Parse(stream), HXBResult::Ok);
    std::vector<std::uint8_t> expected = Filled(300, 0x10);
    const std::vector<std::uint8_t> moved10 = Filled(10, 0x60);
    expected.insert(expected.end(), moved10.begin(), moved10.end());
    EXPECT_EQ(m_pVideo->es, expected);
    EXPECT_EQ(host.Rep().GetVideoParser(), installed);
}

TEST_F(CTSParserTest, MapWithoutVideoFailsTheFirstElementaryPacket) {
    TsMux mux;
    mux.Map(PmtSection().PointerField().Stream(0x03, Pid::Audio)).Tables();
    mux.Pes(Pid::Audio, AudioPes(0xC0, 7000, Filled(10, 1)));
    const std::vector<std::uint8_t> stream = mux.Bytes();
    ASSERT_EQ(host.Probe(stream, k188, 2), HXBResult::Ok);
    EXPECT_EQ(Parse(stream), kUnexpected);
    EXPECT_EQ(Errors(), 1u);
    EXPECT_EQ(Message(), "CTSParser::Parse - PMTParser failed to get video elementary PID");
}

TEST_F(CTSParserTest, PackTimecodesReachTheVideoInEveryCallOnceTheMapNamesThePID) {
    MapContents m;
    m.pack = true;
    m.vaux = false;
    TsMux mux;
    mux.Map(HdvMap(m)).Tables();
    for (int frames = 0; frames < 6; ++frames) {
        mux.PackPacket(Pid::Pack, tsptest::HdvPackData().Ttc(1, 2, 3, frames, false));
        mux.Pes(Pid::Video, VideoPes(0, 0, Filled(10, static_cast<std::uint8_t>(frames))));
    }
    const std::vector<std::uint8_t> stream = mux.Bytes();
    for (std::size_t k : {std::size_t{1}, std::size_t{2}, std::size_t{5}, std::size_t{100}}) {
        SCOPED_TRACE(k);
        TsParserHost h;
        ASSERT_EQ(h.Probe(stream, k188, 2), HXBResult::Ok);
        auto video = std::make_unique<RecordingVideoParser>(&h.Status());
        RecordingVideoParser* v = video.get();
        h.Rep().SetVideoParser(std::move(video));
        ASSERT_EQ(h.ParseInCuts(stream, k188, k), HXBResult::Ok);
        // The first pack packet comes before the first elementary packet and is read without the PID.
        EXPECT_EQ(v->packTimecodes, (std::vector<std::int16_t>{1, 2, 3, 4, 5}));
        EXPECT_FALSE(h.Rep().HasVAUX());
    }
}

TEST_F(CTSParserTest, MapWithVAUXSetsHasVAUXBeforeAnyElementaryPacket) {
    TsMux mux;
    mux.Map(HdvMap()).Tables();
    const std::vector<std::uint8_t> stream = mux.Bytes();
    EXPECT_EQ(host.Probe(stream, k188), HXBResult::Ok);
    EXPECT_TRUE(host.Rep().HasVAUX());
}

TEST_F(CTSParserTest, BrokenSyncFailsAtThatPacketAndTheNextBufferParses) {
    TsMux mux;
    mux.Map(HdvMap()).Tables();
    for (std::uint8_t i = 0; i < 8; ++i)
        mux.Pes(Pid::Video, VideoPes(0, 0, Filled(10, static_cast<std::uint8_t>(0x10 * i))));
    const std::vector<std::uint8_t> stream = mux.Bytes();
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::size_t keptVideoPackets;
    };
    // Packets 0 and 1 are the tables: packets 2 to 4 are the first three video packets.
    const Case cases[] = {
        {"sync broken in packet 5", tsptest::BreakSync(stream, k188, 5), 3},
        {"188 garbage bytes before packet 5",
         tsptest::InsertBytes(stream, 5 * 188, std::vector<std::uint8_t>(188, 0x5A)), 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TsParserHost h;
        ASSERT_EQ(h.Probe(stream, k188, 2), HXBResult::Ok);
        auto video = std::make_unique<RecordingVideoParser>(&h.Status());
        RecordingVideoParser* v = video.get();
        h.Rep().SetVideoParser(std::move(video));
        EXPECT_EQ(h.Parser().Parse(c.bytes.data(), static_cast<std::uint32_t>(c.bytes.size())), kUnexpected);
        EXPECT_EQ(v->packets.size(), c.keptVideoPackets);
        EXPECT_EQ(h.Status().GetErrorCount(), 2u);
        EXPECT_EQ(FirstMessage(h.Status()), "Receiving bad data, try power cycling the HDV device");
        // The host goes on with the next buffer.
        const std::vector<std::uint8_t> next =
            TsMux().Pes(Pid::Video, VideoPes(0, 0, Filled(10, 0xF0))).Bytes();
        EXPECT_EQ(h.Parser().Parse(next.data(), static_cast<std::uint32_t>(next.size())), HXBResult::Ok);
        EXPECT_EQ(v->firstBytes.back(), 0xF0);
    }
}

TEST_F(CTSParserTest, HeaderFaultsStopTheCallWithTheLoopsMessage) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> packet;
        std::uint32_t errors;
        const char* first;
    };
    // Each failure is recorded by the input, the parser and the loop (and for video by ParseVideoData
    // too): the count shows the whole chain, the first message where it began.
    // A video PES header of 14 bytes cut after 9: the adaptation field takes the rest of the packet.
    std::vector<std::uint8_t> cutHeader = VideoPes(9000, 0, {});
    cutHeader.resize(9);
    std::vector<std::uint8_t> cutPacket =
        TsPacket().Pid(Pid::Video).PayloadStart().Payload(cutHeader).StuffInAdaptationField().Bytes();
    std::vector<std::uint8_t> cutAudio = AudioPes(0xC0, 9000, {});
    cutAudio.resize(9);
    const Case cases[] = {
        {"video PES header cut by the packet end", cutPacket, 5,
         "ParserInputBuffer::ReadBigEndianData - bytesToMove (5) requested bytes is greater than the "
         "available bytes (0)"},
        {"audio PES header cut by the packet end",
         TsPacket().Pid(Pid::Audio).PayloadStart().Payload(cutAudio).StuffInAdaptationField().Bytes(), 4,
         "ParserInputBuffer::ReadBigEndianData - bytesToMove (5) requested bytes is greater than the "
         "available bytes (0)"},
        {"adaptation_field_length 184",
         TsPacket()
             .Pid(Pid::Video)
             .AdaptationFieldControl(0x3)
             .AdaptationFieldLength(184)
             .Payload({1})
             .Bytes(),
         3,
         "ParserInputBuffer::SkipBytes - bytesToMove (183) requested bytesToSkip is greater than the "
         "available "
         "bytes (182)"},
        {"AAUX frame pack cut",
         TsPacket()
             .Pid(Pid::AAUX)
             .PayloadStart()
             .Payload(AudioPes(0xBD, 100, {1, 2, 3}))
             .StuffInAdaptationField()
             .Bytes(),
         3,
         "ParserInputBuffer::ReadBytes - bytesToMove (4) requested bytes is greater than the available bytes "
         "(1)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TsParserHost h;
        TsMux mux;
        mux.Map(HdvMap()).Tables();
        ASSERT_EQ(h.Probe(mux.Bytes(), k188), HXBResult::Ok);
        auto video = std::make_unique<RecordingVideoParser>(&h.Status());
        h.Rep().SetVideoParser(std::move(video));
        ASSERT_EQ(c.packet.size(), 188u);
        EXPECT_EQ(h.Parser().Parse(c.packet.data(), 188), kUnexpected);
        EXPECT_EQ(h.Status().GetErrorCount(), c.errors);
        EXPECT_EQ(FirstMessage(h.Status()), c.first);
    }
}

TEST_F(CTSParserTest, ElementaryParserFailuresStopTheCall) {
    const std::vector<std::uint8_t> stream = SmallProgram().Bytes();
    {
        Start(stream, k188, 2);
        m_pVideo->parseResult = false;
        EXPECT_EQ(Parse(stream), kUnexpected);
        EXPECT_EQ(Errors(), 1u);
        EXPECT_EQ(Message(), "CTSParser::Parse - failed ParseVideoData() call");
        EXPECT_TRUE(m_pAudio->packets.empty());
    }
    {
        TsParserHost h;
        ASSERT_EQ(h.Probe(stream, k188, 2), HXBResult::Ok);
        auto audio = std::make_unique<RecordingAudioParser>();
        audio->parseResult = false;
        h.Rep().SetAudioParser(std::move(audio));
        h.Rep().SetVideoParser(std::make_unique<RecordingVideoParser>(&h.Status()));
        // The audio parser records its own message; the loop adds none.
        EXPECT_EQ(h.Parser().Parse(stream.data(), static_cast<std::uint32_t>(stream.size())), kUnexpected);
        EXPECT_EQ(h.Status().GetErrorCount(), 0u);
    }
    {
        // No video parser (the factory made none): every video packet with payload fails.
        TsParserHost h;
        ASSERT_EQ(h.Probe(stream, k188, 2), HXBResult::Ok);
        h.Rep().SetVideoParser(nullptr);
        EXPECT_EQ(h.Parser().Parse(stream.data(), static_cast<std::uint32_t>(stream.size())), kUnexpected);
        EXPECT_EQ(FirstMessage(h.Status()), "CTSParser::Parse - failed ParseVideoData() call");
    }
}

TEST_F(CTSParserTest, VideoParserThatTakesNothingEndsThePacket) {
    const std::vector<std::uint8_t> stream = SmallProgram().Bytes();
    Start(stream, k188, 2);
    m_pVideo->consume = false;
    EXPECT_EQ(Parse(stream), HXBResult::Ok);
    // One call per video packet.
    EXPECT_EQ(m_pVideo->packets.size(), 2u);
}

TEST_F(CTSParserTest, ParseVideoDataRefusesOtherPIDs) {
    const std::vector<std::uint8_t> stream = SmallProgram().Bytes();
    Start(stream, k188, 2);
    ASSERT_EQ(Parse(std::vector<std::uint8_t>(stream.begin(), stream.begin() + 188)), HXBResult::Ok);
    // The last packet parsed was the PAT.
    EXPECT_FALSE(host.Rep().ParseVideoData(Pid::Video, Pid::VAUX));
    EXPECT_EQ(
        Message(),
        "CTSParserRep::ParseVideoData - Current PID (0x0) is not a video PID (0x810) or vaux PID (0x811)");
}

TEST_F(CTSParserTest, CountersTransportErrorsAndDoubledPacketsAreNotExamined) {
    // Packets: PAT, PMT, VAUX, video start (165 bytes after a 19-byte header), video rest (135 bytes).
    const std::vector<std::uint8_t> stream = SmallProgram().Bytes();
    const std::vector<std::uint8_t> clean = Filled(300, 0x10);
    std::vector<std::uint8_t> doubledTail = clean;
    doubledTail.insert(doubledTail.end(), clean.end() - 135, clean.end());

    std::vector<std::uint8_t> counterGap = stream;
    counterGap[4 * 188 + 3] = static_cast<std::uint8_t>((counterGap[4 * 188 + 3] & 0xF0) | 0x09);
    std::vector<std::uint8_t> transportError = stream;
    transportError[4 * 188 + 1] |= 0x80;
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::vector<std::uint8_t> es;
    };
    const Case cases[] = {
        {"counter gap", counterGap, clean},
        {"transport_error_indicator", transportError, clean},
        {"doubled packet", tsptest::DoublePacket(stream, k188, 4), doubledTail},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TsParserHost h;
        ASSERT_EQ(h.Probe(c.bytes, k188, 2), HXBResult::Ok);
        auto video = std::make_unique<RecordingVideoParser>(&h.Status());
        RecordingVideoParser* v = video.get();
        h.Rep().SetVideoParser(std::move(video));
        ASSERT_EQ(h.Parser().Parse(c.bytes.data(), static_cast<std::uint32_t>(c.bytes.size())),
                  HXBResult::Ok);
        EXPECT_EQ(v->es, c.es);
        EXPECT_EQ(h.Status().GetErrorCount(), 0u);
    }
}

TEST_F(CTSParserTest, TruncatedEndIsRefusedWhole) {
    const std::vector<std::uint8_t> stream = SmallProgram().Bytes();
    Start(stream, k188, 2);
    const std::vector<std::uint8_t> cut = tsptest::CutEnd(stream, 50);
    EXPECT_EQ(Parse(cut), kUnexpected);
    EXPECT_EQ(Message(), "CTSParser::Parse - bufferSize (1266) is invalid");
    EXPECT_TRUE(m_pVideo->packets.empty());
    EXPECT_TRUE(m_pAudio->packets.empty());
}

} // namespace
