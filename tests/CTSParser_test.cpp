/*
 * Exercises the transport stream parser from its packet loop up to its component interfaces. Many
 * tests mux a short program, probe it so that the packet size is known, put recording parsers in
 * place of the real elementary stream parsers, and compare what the loop handed over with what was
 * muxed. Later groups keep the real parsers and compare whole FIFO contents between buffer cuts
 * and packet sizes, or drive the component through the loaded module. A probe must come before
 * Parse, and recorders must go in after Initialize, which builds new parsers in their place.
 */
#include "CTSParser.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FramePacks.h"
#include "HXBClassRegistry.h"
#include "HostFramework.h"
#include "IndexRecords.h"
#include "MemoryFifo.h"
#include "ParserStatus.h"
#include "Pes.h"
#include "PluginLoader.h"
#include "Psi.h"
#include "TSParser/HXBIdentifiers.h"
#include "TSParser/IHXBClassFactory.h"
#include "TsMux.h"
#include "TsPacket.h"
#include "TsPeek.h"
#include "support/HdvStreams.h"
#include "support/Mp1Audio.h"
#include "support/StatusText.h"
#include "support/TsParserHost.h"

namespace {

using tsptest::FirstMessage;
using tsptest::PesPacket;
using tsptest::PmtSection;
using tsptest::TsMux;
using tsptest::TsPacket;
using tsptest::TsParserHost;
namespace Pid = tsptest::kHdvPid;
namespace kHdvProgram = tsptest::kHdvProgram;

constexpr HXBRESULT kUnexpected = HXBResult::Unexpected;
constexpr std::size_t k188 = 188;
constexpr std::size_t k192 = 192;

// Records what the loop hands to the video side; stops where the test says, as the AVC parser does.
class RecordingVideoParser : public VideoElementaryStreamParser {
public:
    explicit RecordingVideoParser(ParserStatus* status) : m_pStatus(status) {}

    // Notes the buffer start and the first payload byte of the call, then takes the whole payload
    // unless the test asked for calls that take nothing. Both are read before SkipBytes moves the
    // input on.
    bool ParseVideoElementaryStream(ParserInputBufferWrapper& input, ParserFormatTranslator*) override {
        const std::int32_t n = input.BytesAvailable();
        const std::uint8_t* at = input.GetCurrentPointer();
        packets.push_back(input.GetBufferStart());
        // A call without payload is noted as 0, so firstBytes stays in step with packets and
        // nothing is read beyond the input.
        firstBytes.push_back(n > 0 ? at[0] : 0);
        if (callsTakingNothing > 0) {
            --callsTakingNothing;
        } else {
            es.insert(es.end(), at, at + n);
            input.SkipBytes(n);
        }
        // The saved pointer still shows the start of the payload after the skip. A stop goes out
        // through the status record while the return value stays a success, so a stop and a
        // failure remain two different things to the loop.
        if (stopsLeft > 0 && n > 0 && at[0] == stopByte) {
            --stopsLeft;
            m_pStatus->SetFrameBoundaryFound(true);
            // The current packet is already in the list at this point, so a boundary function sees
            // it as the last element. With no function set, the stop is reported with a null
            // pointer.
            m_pStatus->SetFrameBoundaryPointer(boundary ? boundary(packets) : nullptr);
        }
        return parseResult;
    }
    bool FinishStream(bool writeSequenceEnd) override {
        // The flag tells the two uses apart: true when a sequence end is to be written, false when
        // just the current GOP is completed or the stream ends without an end code.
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
        // A missing time stamp is noted as 0, so in these lists a PTS that really is 0 looks the
        // same as none.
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
    // Filled in when the recorder is handed to CTSParserRep. The GOP test calls through this pair
    // in the way a real video parser reports a finished GOP.
    ParserUtils::GOPFinishedCallback callback = nullptr;
    void* context = nullptr;

    // The first calls succeed but take no byte.
    int callsTakingNothing = 0;
    bool parseResult = true;
    bool finishResult = true;
    // How many more stops to report. It counts down, so a buffer that is parsed a second time runs
    // through once the number is used up.
    int stopsLeft = 0;
    std::uint8_t stopByte = 0xB3;
    // The boundary pointer for a stop, from the packets fed so far (the stopping one last).
    std::function<const std::uint8_t*(const std::vector<const std::uint8_t*>&)> boundary;

private:
    // Not owned. It has to be the status record of the host the recorder is installed in, since
    // that is where the loop looks for the boundary.
    ParserStatus* m_pStatus;
};

class RecordingAudioParser : public AudioElementaryStreamParser {
public:
    struct Packet {
        AudioPacketInfo info;
        std::vector<std::uint8_t> payload;
    };

    // Copies the payload, because the input only refers to the caller's buffer, and leaves the
    // input where it was: the loop must find the next packet without the audio side having moved
    // the position.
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
    // Reports every range it was given as completed, so nothing appears to be waiting for audio.
    std::uint32_t GetCompletedRangeCount() override { return static_cast<std::uint32_t>(ranges.size()); }
    bool FinishStream() override {
        ++finishCalls;
        return finishResult;
    }

    // Joins the payloads in the order they arrived, so a test can compare the audio as one run of
    // bytes however it was split into packets.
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

// What the program map declares. The defaults name video, audio and both auxiliary streams but no
// pack stream; a test changes just the entry it is about.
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
    // The PCR PID follows the video PID, so a test that moves the video moves both together.
    pmt.PointerField().PcrPid(m.videoPID).Stream(m.videoType, m.videoPID).Stream(m.audioType, Pid::Audio);
    if (m.aaux)
        pmt.Stream(0xA0, Pid::AAUX);
    if (m.vaux)
        pmt.Stream(0xA1, Pid::VAUX);
    if (m.pack)
        pmt.Stream(0xA2, Pid::Pack);
    return pmt;
}

// Counts up from first and wraps after 0xFF, which makes a lost or repeated stretch visible as a
// jump. Filled(300, 0x10) runs from 0x10 to 0xFF and then from 0x00 to 0x3B.
std::vector<std::uint8_t> Filled(std::size_t n, std::uint8_t first) {
    std::vector<std::uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<std::uint8_t>(first + i);
    return bytes;
}

// A time stamp of 0 leaves the field out of the header, so tests that need a real PTS of 0 build
// the PES packet themselves. The header takes 9 bytes plus 5 for each time stamp: 14 with a PTS,
// 19 with both.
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
    // The length is worked out last, since the PTS enlarges the header data it covers. The audio
    // side gets its payload size from this field, so it has to be filled in.
    return pes.PacketLength(static_cast<std::uint16_t>(pes.HeaderData().size() + payload.size())).Bytes();
}

std::vector<std::uint8_t> VauxPes(std::uint64_t pts, std::uint64_t packDts) {
    // The pack carries a DTS of its own beside the PTS in the PES header, so a test can tell which
    // of the two reached the video parser.
    return PesPacket(0xBD).Pts(pts).Payload(tsptest::VideoFramePack().Dts(packDts).Bytes()).Bytes();
}

// Borrowed pointers. The host's parser owns both objects, and they are valid until it is given
// other parsers or is initialized again.
struct Recorders {
    RecordingVideoParser* video;
    RecordingAudioParser* audio;
};

// Recording elementary stream parsers in place of the ones the host's parser made.
Recorders InstallRecorders(TsParserHost& h) {
    auto video = std::make_unique<RecordingVideoParser>(&h.Status());
    auto audio = std::make_unique<RecordingAudioParser>();
    // The raw pointers are taken before the moves below, which leave both unique_ptrs empty.
    const Recorders recorders{video.get(), audio.get()};
    h.Rep().SetVideoParser(std::move(video));
    h.Rep().SetAudioParser(std::move(audio));
    return recorders;
}

// The host with recording elementary stream parsers in place of the real ones.
class CTSParserTest : public ::testing::Test {
protected:
    void Install() {
        const Recorders recorders = InstallRecorders(host);
        m_pVideo = recorders.video;
        m_pAudio = recorders.audio;
    }
    // Probe, initialise with all FIFOs, then the recording parsers.
    void Start(const std::vector<std::uint8_t>& stream, std::size_t packetSize,
               std::size_t probePackets = 0) {
        ASSERT_EQ(host.Probe(stream, packetSize, probePackets), HXBResult::Ok);
        ASSERT_EQ(host.Initialize(), HXBResult::Ok);
        // Has to come after Initialize, which makes new elementary stream parsers and would throw
        // away recorders put in earlier.
        Install();
    }
    HXBRESULT Parse(const std::vector<std::uint8_t>& bytes) {
        return host.Parser().Parse(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    }
    std::array<std::uint64_t, 2> PTSRange(std::int32_t stream) {
        // Starts from 99, so a range that was never written cannot pass for the 0 that means not
        // set.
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
    // Both pointers are borrowed from host and stay null until Install has run.
    RecordingVideoParser* m_pVideo = nullptr;
    RecordingAudioParser* m_pAudio = nullptr;
};

// PAT, PMT, a video PES over two packets, an audio PES, VAUX and AAUX.
TsMux SmallProgram(const MapContents& m = MapContents()) {
    TsMux mux;
    mux.Map(HdvMap(m)).Tables();
    mux.Pes(Pid::VAUX, VauxPes(9000, 8000));
    // The 19-byte header leaves 165 of the first packet's 184 payload bytes for video; the other
    // 135 go into a second packet. The program is 7 packets long with the tables, 1316 bytes.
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
    // One error and not two: Initialize cleared the one left by the first Parse.
    EXPECT_EQ(Errors(), 1u);
    EXPECT_EQ(Message(), "CTSParser::Parse - Parser has not been initialized");
    // Starts at 7 to show that the offset is set to 0 even when the call is refused. The refusal
    // adds to the error count instead of replacing what Parse left there.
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
    // The size has to be a multiple of the packet size the probe found: 188 is one whole packet of
    // 188 but is refused when packets are 192 bytes long. A size of 0 is a multiple of both and is
    // accepted.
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
        // Installed after the probe, so whatever it records comes from the two calls below.
        fresh.Rep().SetVideoParser(std::move(video));
        EXPECT_EQ(fresh.Parser().Parse(c.nullBuffer ? nullptr : stream.data(), c.size), c.result);
        std::int32_t used = 5;
        EXPECT_EQ(
            fresh.Parser().ParseUntilFrameBoundary(c.nullBuffer ? nullptr : stream.data(), c.size, &used),
            c.result);
        EXPECT_EQ(used, 0);
        EXPECT_EQ(FirstMessage(fresh.Status()), c.message);
        // Two calls are made per case, Parse and ParseUntilFrameBoundary, and each refusal leaves
        // one message.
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
    // 188 * 11422786 is 2147483768, which is 121 above 0x7FFFFFFF. Printed as a signed number it
    // is 2147483768 - 4294967296 = -2147483528. The real stream is far shorter, so the refusal has
    // to come before a packet is read.
    EXPECT_EQ(Message(), "CTSParser::Parse - bufferSize (-2147483528) is invalid");
    EXPECT_TRUE(m_pVideo->packets.empty());
}

TEST_F(CTSParserTest, ProbeOfNothingChangesNothingAndInitializeRefusesNull) {
    std::uint8_t byte = 0x47;
    // The byte is a valid sync byte, so it is the size of 0 alone that keeps the probe from doing
    // anything.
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
    // With 192-byte packets the second sync byte would stand at index 192, which is byte 4 of
    // packet 1 when packets are 188 bytes long. The 0x47 there lets both spacings match at first,
    // and 188 has to win.
    ASSERT_EQ(bothFit[192], 0x47);
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        HXBRESULT result;
        std::uint32_t packetSize;
    };
    // Prefixes made of 0x47 put false sync bytes in front of each packet, and the size must still
    // come out as 192. In the one-packet case the sync byte that would confirm the spacing lies at
    // index 188, just past the end.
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
        // A sync search that finds nothing fails the probe without recording a message. Messages
        // appear only once packets are being read.
        EXPECT_EQ(fresh.Status().GetErrorCount(), 0u);
    }
}

TEST_F(CTSParserTest, FollowerOneBytePastTheEndIsOutsideTheRange) {
    const std::vector<std::uint8_t> plain = ProgramWithoutVideo().Bytes();
    for (std::size_t size : {std::size_t{188}, std::size_t{189}}) {
        SCOPED_TRACE(size);
        CTSParserRep rep;
        const std::uint8_t* found = rep.FindSync(plain.data(), plain.data() + size);
        // The follower of the sync byte at 0 stands at index 188. A range of 188 bytes ends right
        // before it, while 189 bytes include it, and that one follower is then enough.
        EXPECT_EQ(found != nullptr, size == 189);
        EXPECT_EQ(rep.GetPacketSize(), size == 189 ? 188u : 0u);
    }
    CTSParserRep rep;
    EXPECT_EQ(rep.FindSync(nullptr, plain.data() + 10), nullptr);
    EXPECT_EQ(rep.FindSync(plain.data(), nullptr), nullptr);
}

TEST_F(CTSParserTest, SyncSearchWantsARunOfSyncBytesAtOneSpacing) {
    const std::vector<std::uint8_t> plain = ProgramWithoutVideo().Bytes();
    ASSERT_GE(plain.size(), 5 * 188u);
    // 200 bytes before the stream with two 0x47 one spacing apart: a payload can hold that.
    const auto falseStart = [&](std::size_t spacing) {
        std::vector<std::uint8_t> bytes(200, 0x00);
        bytes[0] = 0x47;
        if (spacing < bytes.size())
            bytes[spacing] = 0x47;
        else
            EXPECT_NE(plain[spacing - 200], 0x47);
        bytes.insert(bytes.end(), plain.begin(), plain.end());
        return bytes;
    };
    for (std::size_t spacing : {std::size_t{188}, std::size_t{192}}) {
        SCOPED_TRACE(spacing);
        // With a spacing of 188 the next sync byte would have to be at index 376, which is byte
        // 176 of the real first packet. The run breaks off there, so the search goes on to index
        // 200, where the real stream begins.
        const std::vector<std::uint8_t> bytes = falseStart(spacing);
        CTSParserRep rep;
        const std::uint8_t* found = rep.FindSync(bytes.data(), bytes.data() + bytes.size());
        EXPECT_EQ(found, bytes.data() + 200);
        EXPECT_EQ(rep.GetPacketSize(), 188u);
    }
    // Near the end only the sync bytes the buffer holds count.
    CTSParserRep rep;
    // Two packets and one byte hold sync bytes at 0, 188 and 376. The search accepts that short
    // run and does not ask for followers beyond the end.
    EXPECT_EQ(rep.FindSync(plain.data(), plain.data() + 2 * 188 + 1), plain.data());
    EXPECT_EQ(rep.GetPacketSize(), 188u);
}

TEST_F(CTSParserTest, ProbeFromMidPacketFailsButKeepsThePacketSize) {
    const std::vector<std::uint8_t> stream = ProgramWithoutVideo().Bytes();
    // After 100 bytes are cut off, the first sync byte is at index 88. The search finds it and
    // settles on 188, but the packets are still read from the first byte of the buffer, which is
    // no sync byte.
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
    // Names just a pack stream. A map without audio or video never counts as complete, so the
    // probe has nothing to succeed on.
    mux.Map(PmtSection().PointerField().Stream(0xA2, Pid::Pack)).Tables();
    mux.Pes(Pid::Video, VideoPes(9000, 0, Filled(50, 1)));
    const std::vector<std::uint8_t> stream = mux.Bytes();
    EXPECT_EQ(host.Probe(stream, k188), kUnexpected);
    EXPECT_EQ(host.Parser().GetPacketSize(), 188u);
    // The packets themselves were read without fault. The missing map alone makes the probe fail,
    // and the parser is left initialized with audio enabled.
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
    // Parses one muxed program in buffers of three packets and gathers what both recorders saw.
    // Each run has its own host, so nothing carries over from one packet size to the next.
    auto run = [](TsMux mux, std::size_t packetSize) {
        TsParserHost h;
        const std::vector<std::uint8_t> stream = mux.Bytes();
        EXPECT_EQ(h.Probe(stream, packetSize, 2), HXBResult::Ok);
        EXPECT_EQ(h.Initialize(), HXBResult::Ok);
        auto [v, a] = InstallRecorders(h);
        EXPECT_EQ(h.ParseInCuts(stream, packetSize, 3), HXBResult::Ok);
        EXPECT_EQ(h.Status().GetErrorCount(), 0u);
        Run r{v->es, a->Payload(), v->timeStamps, v->framePackDTS, {}};
        // The audio parser is told how many bytes stand before the sync byte: 0 for packets of 188
        // bytes, 4 for packets of 192.
        for (const auto& p : a->packets)
            r.prefixLengths.push_back(p.info.m_lPacketPrefixLength);
        return r;
    };
    const Run plain = run(SmallProgram(), k188);
    // Checks the plain run against the muxed bytes first. Otherwise two runs that both lost data
    // would still compare equal.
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

    // The 0xA0 packet is missing because no PES start had come before it. The 0x40 packet has no
    // start either but follows one, so it continues the 20 bytes of that PES.
    std::vector<std::uint8_t> expected = Filled(20, 0x01);
    const std::vector<std::uint8_t> tail = Filled(184, 0x40);
    expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_EQ(m_pVideo->es, expected);
    EXPECT_EQ(m_pVideo->framePackDTS, std::vector<std::uint64_t>{1234});
    // The VAUX PES header's PTS counts as video, and reaches the video parser with the video one.
    EXPECT_EQ(m_pVideo->timeStamps, (std::vector<std::array<std::uint64_t, 2>>{{3000, 0}, {9000, 0}}));
    // The low end of 3000 comes from the VAUX header and the high end of 9000 from the video
    // header, as both feed the same range.
    EXPECT_EQ(PTSRange(0), (std::array<std::uint64_t, 2>{3000, 9000}));
    EXPECT_EQ(Errors(), 0u);
}

TEST_F(CTSParserTest, AudioBeforeItsFirstPESStartIsDroppedUnlessModeOne) {
    TsMux mux;
    mux.Map(HdvMap()).Tables();
    // The rest of a PES that began before the stream: no start flag, so there is no header to skip
    // and the payload is bare audio.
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
        // Set after Initialize, which puts the mode back to 0.
        EXPECT_EQ(parsingMode->SetParsingMode(mode), HXBResult::Ok);
        parsingMode->Release();
        auto audio = std::make_unique<RecordingAudioParser>();
        RecordingAudioParser* a = audio.get();
        h.Rep().SetAudioParser(std::move(audio));

        ASSERT_EQ(h.Parser().Parse(stream.data(), static_cast<std::uint32_t>(stream.size())), HXBResult::Ok);
        // Mode 1 lets the leading 184 bytes through as a packet of their own. Modes 0 and 2 drop
        // them, so the PES start is the single packet left.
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
    // The first PES has a 14-byte header, so 170 of its 300 bytes fit into one packet and 130 go
    // into the next. The second PES of 10 bytes makes the third packet.
    ASSERT_EQ(m_pAudio->packets.size(), 3u);

    const AudioPacketInfo& first = m_pAudio->packets[0].info;
    EXPECT_TRUE(first.m_bPESStart);
    EXPECT_TRUE(first.m_bFirstAudioPacket);
    EXPECT_EQ(first.m_ullPTS, 7000u);
    EXPECT_EQ(first.m_usPESPayloadSize, 300u);
    EXPECT_EQ(first.m_lAudioKind, 1);
    // The pointer is the start of the buffer given to Parse and not that of the packet, which lies
    // two packets further on behind the tables.
    EXPECT_EQ(first.m_pBufferStart, stream.data());
    EXPECT_EQ(first.m_lPacketPrefixLength, 0);

    // A continuing packet keeps only the audio kind. PTS, size and buffer pointer are empty again,
    // so the audio parser cannot take the values of the last start for new ones.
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
    // This header has no PTS, so the field is 0. The 7000 of the first PES is not carried over.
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
    // The new buffer has no tables: the program map from the earlier call still routes its packet.
    ASSERT_EQ(Parse(again), HXBResult::Ok);
    EXPECT_TRUE(m_pAudio->packets.back().info.m_bFirstAudioPacket);
    EXPECT_EQ(m_pAudio->packets.back().info.m_pBufferStart, again.data());
}

TEST_F(CTSParserTest, AudioKindFollowsTheMapsStreamType) {
    // The first number is the stream type in the map and the second is the kind reported. The
    // audio bytes are the same in all three cases, so the kind can only come from the map.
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
    // One header supplies both ends of each range. The packet counts as audio for the time stamps
    // although its payload is a frame pack.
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
    // The three packets probed are the ones before the tables, so the probe ends without a map. It
    // still settles the packet size, and that is what the Parse below needs.
    ASSERT_EQ(host.Probe(stream, k188, 3), kUnexpected);
    ASSERT_FALSE(host.Rep().GetPMTParser().IsProgramMapComplete());
    ASSERT_EQ(host.Initialize(), HXBResult::Ok);
    Install();
    ASSERT_EQ(Parse(stream), HXBResult::Ok);
    EXPECT_EQ(m_pVideo->es, Filled(10, 0x01));
    // The early video packet carried a PTS of 100. Its absence from the range shows that not even
    // its header was read before the map was known.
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
    // Kept for comparison: the second map changes which PID is routed to the video, but the parser
    // object and what it has gathered have to stay.
    RecordingVideoParser* installed = m_pVideo;
    ASSERT_EQ(Parse(stream), HXBResult::Ok);
    std::vector<std::uint8_t> expected = Filled(300, 0x10);
    const std::vector<std::uint8_t> moved10 = Filled(10, 0x60);
    // The 0xC0 bytes on the old PID come after the second map and are dropped. The 0x60 bytes on
    // PID 0x900 follow straight after the first 300.
    expected.insert(expected.end(), moved10.begin(), moved10.end());
    EXPECT_EQ(m_pVideo->es, expected);
    EXPECT_EQ(host.Rep().GetVideoParser(), installed);
}

TEST_F(CTSParserTest, MapWithoutVideoFailsTheFirstElementaryPacket) {
    TsMux mux;
    mux.Map(PmtSection().PointerField().Stream(0x03, Pid::Audio)).Tables();
    mux.Pes(Pid::Audio, AudioPes(0xC0, 7000, Filled(10, 1)));
    const std::vector<std::uint8_t> stream = mux.Bytes();
    // Audio alone makes the map complete, so a probe of just the tables succeeds. The missing
    // video PID comes to light when the first elementary packet has to be routed.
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
        // The frame number of the timecode counts the pack packets, so the recorded list shows
        // which of them were read.
        mux.PackPacket(Pid::Pack, tsptest::HdvPackData().Ttc(1, 2, 3, frames, false));
        mux.Pes(Pid::Video, VideoPes(0, 0, Filled(10, static_cast<std::uint8_t>(frames))));
    }
    const std::vector<std::uint8_t> stream = mux.Bytes();
    // Buffers of one packet put each pack into a Parse call of its own, and 100 covers all 14
    // packets at once. What the parser knows about the pack PID must therefore last from call to
    // call.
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
    // Only the two table packets exist, so the flag must come from the map's 0xA1 entry and not
    // from a VAUX packet.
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
    // The garbage is exactly one packet long, so the buffer still passes the size check. Both
    // cases then fail when packet 5 turns out to have no sync byte.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TsParserHost h;
        ASSERT_EQ(h.Probe(stream, k188, 2), HXBResult::Ok);
        auto video = std::make_unique<RecordingVideoParser>(&h.Status());
        RecordingVideoParser* v = video.get();
        h.Rep().SetVideoParser(std::move(video));
        EXPECT_EQ(h.Parser().Parse(c.bytes.data(), static_cast<std::uint32_t>(c.bytes.size())), kUnexpected);
        // What came before the broken packet has been handed over and stays so; a failed call does
        // not take it back.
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
    // The 9 bytes kept are the fixed part of the header, and their last byte announces 5 more for
    // the PTS. The read of those 5 bytes then finds 0 left in the packet.
    cutHeader.resize(9);
    std::vector<std::uint8_t> cutPacket =
        TsPacket().Pid(Pid::Video).PayloadStart().Payload(cutHeader).StuffInAdaptationField().Bytes();
    std::vector<std::uint8_t> cutAudio = AudioPes(0xC0, 9000, {});
    cutAudio.resize(9);
    // An adaptation field of 184 leaves 183 bytes to skip after its flags byte. The packet has 188
    // - 4 - 1 - 1 = 182 bytes left, one short. The cut frame pack has 3 bytes: when 4 are wanted,
    // 1 is still there.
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
        // Probing the tables alone makes the map known, so the single faulty packet is routed to
        // the branch that is being tested.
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
        // The failing video packets come before the audio in this program, so an untouched audio
        // parser shows that the call ended right there.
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
        // No video parser (as when the factory could make none): every video packet with payload fails.
        // Without the tables, no PMT packet makes one.
        TsParserHost h;
        ASSERT_EQ(h.Probe(stream, k188, 2), HXBResult::Ok);
        h.Rep().SetVideoParser(nullptr);
        // Drops the first two packets, the PAT and the PMT. The map from the probe is still in
        // force, so the video is routed and finds no parser.
        const std::vector<std::uint8_t> elementary(stream.begin() + 2 * 188, stream.end());
        EXPECT_EQ(h.Parser().Parse(elementary.data(), static_cast<std::uint32_t>(elementary.size())),
                  kUnexpected);
        EXPECT_EQ(FirstMessage(h.Status()), "CTSParser::Parse - failed ParseVideoData() call");
    }
}

TEST_F(CTSParserTest, VideoParserThatTakesNothingEndsThePacket) {
    const std::vector<std::uint8_t> stream = SmallProgram().Bytes();
    Start(stream, k188, 2);
    m_pVideo->callsTakingNothing = 1;
    EXPECT_EQ(Parse(stream), HXBResult::Ok);
    // One call per video packet: the first packet's payload is left where the parser left it.
    EXPECT_EQ(m_pVideo->packets.size(), 2u);
    // The first 165 bytes went to the call that took nothing, and the loop does not offer them
    // again. The remaining 135 arrive with the second packet.
    const std::vector<std::uint8_t> es = Filled(300, 0x10);
    EXPECT_EQ(m_pVideo->es, std::vector<std::uint8_t>(es.begin() + 165, es.end()));
}

TEST_F(CTSParserTest, ParseVideoDataRefusesOtherPIDs) {
    const std::vector<std::uint8_t> stream = SmallProgram().Bytes();
    Start(stream, k188, 2);
    // A single packet with PID 0 is parsed so that the current PID matches neither of the two
    // passed below. The method compares them itself and does not rely on the loop having routed
    // the packet.
    ASSERT_EQ(Parse(std::vector<std::uint8_t>(stream.begin(), stream.begin() + 188)), HXBResult::Ok);
    // The last packet parsed was the PAT.
    EXPECT_FALSE(host.Rep().ParseVideoData(Pid::Video, Pid::VAUX));
    EXPECT_EQ(
        Message(),
        "CTSParserRep::ParseVideoData - Current PID (0x0) is not a video PID (0x810) or vaux PID (0x811)");
}

// A probed parser with a recording video parser, driven through ITSParser3.
struct CountedRig {
    // Uses expectations only, as a fatal assertion cannot be used in a constructor. Tests
    // therefore check that parser is not null before they go on.
    explicit CountedRig(const std::vector<std::uint8_t>& stream) {
        EXPECT_EQ(h.Probe(stream, k188, 2), HXBResult::Ok);
        auto video = std::make_unique<RecordingVideoParser>(&h.Status());
        v = video.get();
        h.Rep().SetVideoParser(std::move(video));
        EXPECT_EQ(h.Parser().QueryInterface(TSParser::IID_ITSParser3, reinterpret_cast<void**>(&parser)),
                  HXBResult::Ok);
    }
    // Gives back the reference taken by QueryInterface. This runs before the member h is
    // destroyed, so the component is still there.
    ~CountedRig() {
        if (parser != nullptr)
            parser->Release();
    }
    HXBRESULT Parse(const std::uint8_t* data, std::size_t size, std::uint32_t* taken) {
        return parser->ParseCounted(data, static_cast<std::uint32_t>(size), taken);
    }

    TsParserHost h;
    RecordingVideoParser* v = nullptr;
    TSParser::ITSParser3* parser = nullptr;
};

TEST_F(CTSParserTest, CountersAndTransportErrorsAreNotExaminedButARepeatIsDiscarded) {
    // Packets: PAT, PMT, VAUX, video start (165 bytes after a 19-byte header), video rest (135 bytes).
    const std::vector<std::uint8_t> stream = SmallProgram().Bytes();
    const std::vector<std::uint8_t> clean = Filled(300, 0x10);
    std::vector<std::uint8_t> doubledTail = clean;
    doubledTail.insert(doubledTail.end(), clean.end() - 135, clean.end());

    std::vector<std::uint8_t> counterGap = stream;
    // Sets the continuity counter, the low four bits of byte 3, to 9 and keeps the high four.
    // Packet 4 is the second video packet.
    counterGap[4 * 188 + 3] = static_cast<std::uint8_t>((counterGap[4 * 188 + 3] & 0xF0) | 0x09);
    std::vector<std::uint8_t> transportError = stream;
    transportError[4 * 188 + 1] |= 0x80;
    // The second copy with its continuity counter moved on is new data, not a repeat.
    std::vector<std::uint8_t> sameBytesNextCounter = tsptest::DoublePacket(stream, k188, 4);
    sameBytesNextCounter[5 * 188 + 3] = static_cast<std::uint8_t>(
        (sameBytesNextCounter[5 * 188 + 3] & 0xF0) | ((sameBytesNextCounter[5 * 188 + 3] + 1) & 0x0F));
    // The same counter with other bytes is a continuity error: the data is kept.
    std::vector<std::uint8_t> sameCounterOtherBytes = tsptest::DoublePacket(stream, k188, 4);
    // Changes one payload byte of the second copy in packet 5, so the counter repeats while the
    // bytes differ.
    sameCounterOtherBytes[5 * 188 + 100] ^= 0x01;
    std::vector<std::uint8_t> otherTail = doubledTail;
    // The last 135 bytes of a packet begin at its byte 53, so byte 100 of the packet is byte 47 of
    // the repeated tail. That tail starts at 300, which gives 347 in the expected output.
    otherTail[300 + 100 - 53] ^= 0x01;
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::vector<std::uint8_t> es;
        std::uint32_t repeats;
    };
    // A packet is discarded only when counter and bytes both match the one before it. A third copy
    // is compared in the same way, so tripling a packet counts two repeats.
    const Case cases[] = {
        {"counter gap", counterGap, clean, 0},
        {"transport_error_indicator", transportError, clean, 0},
        {"doubled packet", tsptest::DoublePacket(stream, k188, 4), clean, 1},
        {"tripled packet", tsptest::DoublePacket(tsptest::DoublePacket(stream, k188, 4), k188, 4), clean, 2},
        {"same bytes, next counter", sameBytesNextCounter, doubledTail, 0},
        {"same counter, other bytes", sameCounterOtherBytes, otherTail, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CountedRig rig(c.bytes);
        ASSERT_NE(rig.parser, nullptr);
        std::uint32_t taken = 0;
        ASSERT_EQ(rig.Parse(c.bytes.data(), c.bytes.size(), &taken), HXBResult::Ok);
        // Discarded repeats count as taken, since the host must not hand them in again.
        EXPECT_EQ(taken, c.bytes.size());
        EXPECT_EQ(rig.v->es, c.es);
        std::uint32_t repeats = 99;
        EXPECT_EQ(rig.parser->GetRepeatedPacketCount(&repeats), HXBResult::Ok);
        EXPECT_EQ(repeats, c.repeats);
        EXPECT_EQ(rig.h.Status().GetErrorCount(), 0u);
    }
}

TEST_F(CTSParserTest, ACountedParseTellsWhereItStoppedSoTheHostCanGoOn) {
    // The program's third packet, its VAUX pack, has lost its sync byte.
    std::vector<std::uint8_t> stream = SmallProgram().Bytes();
    stream[2 * 188] = 0x46;
    CountedRig rig(stream);
    ASSERT_NE(rig.parser, nullptr);
    std::uint32_t taken = 0;
    EXPECT_EQ(rig.Parse(stream.data(), stream.size(), &taken), kUnexpected);
    // The count includes the packet with the broken sync byte, so a host that goes on from here
    // skips it: three packets, 564 bytes.
    EXPECT_EQ(taken, 3 * 188u);
    EXPECT_EQ(FirstMessage(rig.h.Status()), "Receiving bad data, try power cycling the HDV device");
    // The pointer and the size are computed from the old value of taken before the call writes the
    // new one. Four of the seven packets are left.
    ASSERT_EQ(rig.Parse(stream.data() + taken, stream.size() - taken, &taken), HXBResult::Ok);
    EXPECT_EQ(taken, stream.size() - 3 * 188);
    EXPECT_EQ(rig.v->es, Filled(300, 0x10));
    // Refused before any packet: nothing taken.
    EXPECT_EQ(rig.Parse(stream.data(), 100, &taken), kUnexpected);
    EXPECT_EQ(taken, 0u);
}

TEST_F(CTSParserTest, TruncatedEndIsRefusedWhole) {
    const std::vector<std::uint8_t> stream = SmallProgram().Bytes();
    Start(stream, k188, 2);
    const std::vector<std::uint8_t> cut = tsptest::CutEnd(stream, 50);
    EXPECT_EQ(Parse(cut), kUnexpected);
    // The program has 1316 bytes, so 1266 remain. Six whole packets are among them, yet none is
    // parsed.
    EXPECT_EQ(Message(), "CTSParser::Parse - bufferSize (1266) is invalid");
    EXPECT_TRUE(m_pVideo->packets.empty());
    EXPECT_TRUE(m_pAudio->packets.empty());
}

TEST_F(CTSParserTest, TimeStampsFollowThePESHeadersOfTheCall) {
    TsMux mux;
    mux.Map(HdvMap()).Tables();
    mux.Pes(Pid::Video, VideoPes(9000, 6000, Filled(10, 1)));
    mux.Pes(Pid::Audio, AudioPes(0xC0, 7000, Filled(10, 1)));
    mux.Pes(Pid::Video, VideoPes(3000, 0, Filled(10, 1)));
    // A PTS of 0 is stored, but reads as not set.
    mux.Pes(Pid::Audio, PesPacket(0xC0).Pts(0).Payload(Filled(4, 1)).Bytes());
    mux.Pes(Pid::Video, VideoPes(12000, 9000, Filled(10, 1)));
    mux.Pes(Pid::Audio, PesPacket(0xC0).Pts(8000).Dts(7500).Payload(Filled(4, 1)).Bytes());
    const std::vector<std::uint8_t> stream = mux.Bytes();
    Start(stream, k188, 2);
    ASSERT_EQ(Parse(stream), HXBResult::Ok);

    // The video PTS values arrive as 9000, 3000 and 12000, and the range holds the lowest and the
    // highest, not the first and the last. The header without a DTS leaves the DTS range alone.
    EXPECT_EQ(PTSRange(0), (std::array<std::uint64_t, 2>{3000, 12000}));
    EXPECT_EQ(DTSRange(0), (std::array<std::uint64_t, 2>{6000, 9000}));
    EXPECT_EQ(PTSRange(1), (std::array<std::uint64_t, 2>{7000, 8000}));
    EXPECT_EQ(DTSRange(1), (std::array<std::uint64_t, 2>{7500, 7500}));
    // Video minus audio: the first PTS values give 9000 - 7000 = 2000, the last ones 12000 - 8000
    // = 4000. The audio PTS of 0 changes neither.
    EXPECT_EQ(host.Parser().GetFirstPTSOffset(), 2000u);
    EXPECT_EQ(host.Parser().GetLastPTSOffset(), 4000u);
    EXPECT_EQ(m_pVideo->timeStamps,
              (std::vector<std::array<std::uint64_t, 2>>{{9000, 6000}, {3000, 0}, {12000, 9000}}));

    // The fields of the call start afresh; the stream's stay.
    const std::vector<std::uint8_t> audioOnly =
        TsMux().Pes(Pid::Audio, AudioPes(0xC0, 9500, Filled(4, 1))).Bytes();
    ASSERT_EQ(Parse(audioOnly), HXBResult::Ok);
    EXPECT_EQ(PTSRange(0), (std::array<std::uint64_t, 2>{0, 0}));
    // The first DTS belongs to the call and starts again at 0, while the last one belongs to the
    // stream and is still 9000.
    EXPECT_EQ(DTSRange(0), (std::array<std::uint64_t, 2>{0, 9000}));
    EXPECT_EQ(PTSRange(1), (std::array<std::uint64_t, 2>{9500, 9500}));
    // Without a DTS the call's first audio DTS takes the last one seen.
    EXPECT_EQ(DTSRange(1), (std::array<std::uint64_t, 2>{7500, 7500}));
    EXPECT_EQ(host.Parser().GetFirstPTSOffset(), 2000u);
    // The last video PTS of 12000 is kept from the earlier call and set against the new audio PTS:
    // 12000 - 9500 = 2500. The first offset does not move.
    EXPECT_EQ(host.Parser().GetLastPTSOffset(), 2500u);

    // Initialize clears all of them.
    ASSERT_EQ(host.Initialize(), HXBResult::Ok);
    EXPECT_EQ(PTSRange(0), (std::array<std::uint64_t, 2>{0, 0}));
    EXPECT_EQ(PTSRange(1), (std::array<std::uint64_t, 2>{0, 0}));
    EXPECT_EQ(DTSRange(0), (std::array<std::uint64_t, 2>{0, 0}));
    EXPECT_EQ(DTSRange(1), (std::array<std::uint64_t, 2>{0, 0}));
    EXPECT_EQ(host.Parser().GetLastPTSOffset(), 0u);
}

TEST_F(CTSParserTest, PTSZeroClearsTheLowestVideoPTSOfTheCall) {
    TsMux mux;
    mux.Map(HdvMap()).Tables();
    mux.Pes(Pid::Video, VideoPes(5000, 0, Filled(10, 1)));
    mux.Pes(Pid::Video, PesPacket(0xE0).Pts(0).Payload(Filled(10, 1)).Bytes());
    mux.Pes(Pid::Video, VideoPes(4000, 0, Filled(10, 1)));
    const std::vector<std::uint8_t> stream = mux.Bytes();
    Start(stream, k188, 2);
    ASSERT_EQ(Parse(stream), HXBResult::Ok);
    // After the PTS of 0 the low end counts as not set, so 4000 takes its place although 5000 came
    // first. The high end stays at 5000.
    EXPECT_EQ(PTSRange(0), (std::array<std::uint64_t, 2>{4000, 5000}));
    // No audio PTS: the first offset is 0, the last is the video's own.
    EXPECT_EQ(host.Parser().GetFirstPTSOffset(), 0u);
    // With no audio PTS the subtraction is 4000 - 0. It uses the video PTS seen last, not the
    // highest one of 5000.
    EXPECT_EQ(host.Parser().GetLastPTSOffset(), 4000u);
}

TEST_F(CTSParserTest, RangeReadsRefuseOtherStreamsAndNullPointers) {
    std::uint64_t first = 1;
    std::uint64_t last = 2;
    // Runs the same checks on both methods through member pointers, so the two keep the same rules
    // for their arguments.
    for (auto read : {&TSParser::ITSParser::GetPTSRange, &TSParser::ITSParser::GetDTSRange}) {
        EXPECT_EQ((host.Parser().*read)(2, &first, &last), HXBResult::InvalidArgument);
        EXPECT_EQ((host.Parser().*read)(-1, &first, &last), HXBResult::InvalidArgument);
        EXPECT_EQ((host.Parser().*read)(0, nullptr, &last), HXBResult::InvalidArgument);
        EXPECT_EQ((host.Parser().*read)(1, &first, nullptr), HXBResult::InvalidArgument);
        // Refused calls leave the caller's variables alone, including the one whose pointer was
        // valid.
        EXPECT_EQ(first, 1u);
        EXPECT_EQ(last, 2u);
    }
}

// A GOP's access unit starts in one packet (first byte 0x09) and the stop comes in a later one (first
// byte 0xB3), as when its sequence parameter set completes there.
struct BoundaryStream {
    std::vector<std::uint8_t> bytes;
    std::size_t packetSize;
    // The payloads of audio A, B and C in order. Audio that is fed twice or lost around a stop
    // would differ from it.
    std::vector<std::uint8_t> audio;
};

// Packets: PAT, PMT, audio A, video start (the boundary), audio B, video (the stop), audio C.
BoundaryStream StopStream(std::size_t packetSize) {
    TsMux mux;
    mux.Map(HdvMap()).Tables();
    if (packetSize == k192)
        mux.RandomPrefixes(3);
    mux.Pes(Pid::Audio, AudioPes(0xC0, 1000, Filled(20, 0x20)));
    // This is packet 3, the boundary. Its payload after the PES header begins with 0x09, the value
    // the tests look for in firstBytes.
    mux.Packet(TsPacket().Pid(Pid::Video).PayloadStart().Payload(VideoPes(9000, 0, Filled(30, 0x09))));
    mux.Pes(Pid::Audio, AudioPes(0xC0, 2000, Filled(20, 0x40)));
    // Packet 5 has no payload start, so it continues the PES of packet 3. Its first byte of 0xB3
    // is the recorder's stop byte.
    mux.Packet(TsPacket().Pid(Pid::Video).Payload(Filled(184, 0xB3)));
    mux.Pes(Pid::Audio, AudioPes(0xC0, 3000, Filled(20, 0x60)));
    std::vector<std::uint8_t> audio = Filled(20, 0x20);
    for (std::uint8_t first : {0x40, 0x60}) {
        const std::vector<std::uint8_t> more = Filled(20, first);
        audio.insert(audio.end(), more.begin(), more.end());
    }
    return {mux.Bytes(), packetSize, audio};
}

// The boundary is the video packet before the stopping one.
const std::uint8_t* PreviousVideoPacket(const std::vector<const std::uint8_t*>& packets) {
    // Gives null when the stopping packet is the first video packet seen, as there is nothing
    // before it to go back to.
    return packets.size() >= 2 ? packets[packets.size() - 2] : nullptr;
}

TEST_F(CTSParserTest, StopAtAFrameBoundaryGivesTheBoundaryPacketsOffset) {
    for (std::size_t packetSize : {k188, k192}) {
        SCOPED_TRACE(packetSize);
        const BoundaryStream s = StopStream(packetSize);
        TsParserHost h;
        ASSERT_EQ(h.Probe(s.bytes, packetSize, 2), HXBResult::Ok);
        ASSERT_EQ(h.Initialize(), HXBResult::Ok);
        auto [v, a] = InstallRecorders(h);
        v->stopsLeft = 1;
        v->boundary = PreviousVideoPacket;

        std::int32_t used = -1;
        ASSERT_EQ(h.Parser().ParseUntilFrameBoundary(s.bytes.data(),
                                                     static_cast<std::uint32_t>(s.bytes.size()), &used),
                  HXBResult::Ok);
        // Packet 3 holds the boundary, so the offset is 564 for 188-byte packets and 576 for
        // 192-byte ones, prefixes included.
        EXPECT_EQ(used, static_cast<std::int32_t>(3 * packetSize));
        EXPECT_TRUE(v->finishes.empty());
        // The loop clears the flag before it returns, so the next call does not take the same stop
        // for a new one.
        EXPECT_FALSE(h.Status().GetFrameBoundaryFound());
        // Audio A and audio B: the loop had already passed B when the stop came, although B lies
        // behind the offset it returns.
        ASSERT_EQ(a->packets.size(), 2u);

        // The host hands the buffer again from the boundary: the video sees the new GOP whole, the
        // audio between boundary and stop is not fed twice.
        const std::vector<std::uint8_t> again(s.bytes.begin() + used, s.bytes.end());
        ASSERT_EQ(
            h.Parser().ParseUntilFrameBoundary(again.data(), static_cast<std::uint32_t>(again.size()), &used),
            HXBResult::Ok);
        EXPECT_EQ(used, 0);
        EXPECT_EQ(v->firstBytes, (std::vector<std::uint8_t>{0x09, 0xB3, 0x09, 0xB3}));
        EXPECT_EQ(a->Payload(), s.audio);
        // Audio C is the first packet the second call delivers, as B is passed over, so C has to
        // carry the mark.
        EXPECT_TRUE(a->packets.back().info.m_bFirstAudioPacket);
        EXPECT_EQ(v->finishes, std::vector<bool>{false});
        EXPECT_EQ(h.Status().GetErrorCount(), 0u);
    }
}

TEST_F(CTSParserTest, AudioParserMadeAfterAStopIsFedEverything) {
    const BoundaryStream s = StopStream(k188);
    Start(s.bytes, k188, 2);
    m_pVideo->stopsLeft = 1;
    m_pVideo->boundary = PreviousVideoPacket;
    std::int32_t used = -1;
    ASSERT_EQ(host.Parser().ParseUntilFrameBoundary(s.bytes.data(),
                                                    static_cast<std::uint32_t>(s.bytes.size()), &used),
              HXBResult::Ok);
    ASSERT_EQ(used, 3 * 188);
    // A new Initialize makes new parsers: the one that had audio B is gone.
    ASSERT_EQ(host.Initialize(), HXBResult::Ok);
    Install();
    const std::vector<std::uint8_t> again(s.bytes.begin() + used, s.bytes.end());
    // Audio B is fed once more here. The note of what had already been delivered belonged to the
    // old parser, and the new one has seen nothing.
    ASSERT_EQ(host.Parser().Parse(again.data(), static_cast<std::uint32_t>(again.size())), HXBResult::Ok);
    ASSERT_EQ(m_pAudio->packets.size(), 2u);
    EXPECT_EQ(m_pAudio->packets[0].payload, Filled(20, 0x40));
}

TEST_F(CTSParserTest, StopWithoutAPlaceToRestartParsesTheBufferAgainOnce) {
    const BoundaryStream s = StopStream(k188);
    // From the video start on: the boundary is the buffer's first packet.
    const std::vector<std::uint8_t> fromBoundary(s.bytes.begin() + 3 * 188, s.bytes.end());
    struct Case {
        const char* name;
        std::function<const std::uint8_t*(const std::vector<const std::uint8_t*>&)> boundary;
        int stops;
        std::int32_t used;
        std::vector<std::uint8_t> firstBytes;
        std::size_t audioPackets;
        std::vector<bool> finishes;
    };
    // An offset of 0 already means that the buffer was parsed to its end, so a boundary at the
    // first packet cannot be returned. The loop goes over the buffer a second time by itself,
    // which is why the video sees 0x09 and 0xB3 twice.
    const Case cases[] = {
        {"boundary at the first packet", PreviousVideoPacket, 1, 0, {0x09, 0xB3, 0x09, 0xB3}, 2, {false}},
        {"no boundary pointer", nullptr, 1, 0, {0x09, 0xB3, 0x09, 0xB3}, 2, {false}},
        // The access unit began in an earlier buffer: the same packet, but in the whole stream.
        {"boundary in another buffer",
         [&s](const std::vector<const std::uint8_t*>&) { return s.bytes.data() + 3 * 188; },
         1,
         0,
         {0x09, 0xB3, 0x09, 0xB3},
         2,
         {false}},
        // Parsed again, the second stop gives the stop packet's offset.
        {"second stop", PreviousVideoPacket, 2, 2 * 188, {0x09, 0xB3, 0x09, 0xB3}, 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TsParserHost h;
        ASSERT_EQ(h.Probe(s.bytes, k188, 2), HXBResult::Ok);
        auto [v, a] = InstallRecorders(h);
        v->stopsLeft = c.stops;
        v->boundary = c.boundary;
        std::int32_t used = -1;
        ASSERT_EQ(h.Parser().ParseUntilFrameBoundary(fromBoundary.data(),
                                                     static_cast<std::uint32_t>(fromBoundary.size()), &used),
                  HXBResult::Ok);
        // In the second-stop case the boundary is again the first packet, so the stopping packet's
        // own place is returned: packet 2 of this shorter buffer, 376 bytes in.
        EXPECT_EQ(used, c.used);
        EXPECT_EQ(v->firstBytes, c.firstBytes);
        // Audio B once, audio C when the buffer was parsed to its end; one first packet in the buffer.
        ASSERT_EQ(a->packets.size(), c.audioPackets);
        EXPECT_EQ(a->packets[0].payload, Filled(20, 0x40));
        EXPECT_TRUE(a->packets[0].info.m_bFirstAudioPacket);
        if (c.audioPackets > 1) {
            EXPECT_EQ(a->packets[1].payload, Filled(20, 0x60));
            EXPECT_FALSE(a->packets[1].info.m_bFirstAudioPacket);
        }
        EXPECT_EQ(v->finishes, c.finishes);
        EXPECT_EQ(h.Status().GetErrorCount(), 0u);
    }
}

TEST_F(CTSParserTest, BoundaryLeftFromAnEarlierCallIsIgnored) {
    BoundaryStream s = StopStream(k188);
    Start(s.bytes, k188, 2);
    // A plain Parse does not stop, so the boundary the video side reports stays behind.
    m_pVideo->stopsLeft = 1;
    m_pVideo->boundary = PreviousVideoPacket;
    ASSERT_EQ(Parse(s.bytes), HXBResult::Ok);
    ASSERT_TRUE(host.Status().GetFrameBoundaryFound());
    // The host reuses the memory for the next buffer, where the old boundary (packet 3) lies before a
    // video packet.
    std::vector<std::uint8_t>& reused = s.bytes;
    const std::vector<std::uint8_t> next = TsMux()
                                               .Pes(Pid::Audio, AudioPes(0xC0, 100, Filled(600, 0x00)))
                                               .Pes(Pid::Video, VideoPes(0, 0, Filled(100, 0x71)))
                                               .Bytes();
    // The audio PES has 614 bytes and fills packets 0 to 3; the video is packet 4. The old
    // boundary at packet 3 therefore points at audio.
    ASSERT_EQ(next.size(), 5 * 188u);
    // Writing into the same memory keeps the old boundary pointer inside the new buffer. Comparing
    // addresses could not tell that it is out of date.
    std::copy(next.begin(), next.end(), reused.begin());
    std::int32_t used = -1;
    ASSERT_EQ(
        host.Parser().ParseUntilFrameBoundary(reused.data(), static_cast<std::uint32_t>(next.size()), &used),
        HXBResult::Ok);
    // If the earlier stop still counted, the call would end at the video packet and return 3 * 188
    // instead of reaching the end.
    EXPECT_EQ(used, 0);
    EXPECT_EQ(m_pVideo->firstBytes.back(), 0x71);
    EXPECT_EQ(m_pVideo->finishes, std::vector<bool>{false});
}

TEST_F(CTSParserTest, WithoutAStopEveryBufferCompletesTheCurrentGOP) {
    const std::vector<std::uint8_t> stream = SmallProgram().Bytes();
    Start(stream, k188, 2);
    for (int call = 1; call <= 2; ++call) {
        std::int32_t used = -1;
        ASSERT_EQ(host.Parser().ParseUntilFrameBoundary(stream.data(),
                                                        static_cast<std::uint32_t>(stream.size()), &used),
                  HXBResult::Ok);
        EXPECT_EQ(used, 0);
        // Each buffer that ends without a stop adds one entry, and it is false: the GOP is
        // completed but no sequence end is written.
        EXPECT_EQ(m_pVideo->finishes, std::vector<bool>(static_cast<std::size_t>(call), false));
    }
    // A null bytesUsed is allowed.
    EXPECT_EQ(host.Parser().ParseUntilFrameBoundary(stream.data(), static_cast<std::uint32_t>(stream.size()),
                                                    nullptr),
              HXBResult::Ok);
    EXPECT_EQ(m_pVideo->finishes.size(), 3u);
}

TEST_F(CTSParserTest, FinishStreamEndsVideoThenAudioOnce) {
    const std::vector<std::uint8_t> stream = SmallProgram().Bytes();
    // Only a positive flag asks for a sequence end code: 1 and 7 do, 0 and -1 do not.
    const std::pair<std::int32_t, bool> flags[] = {{1, true}, {7, true}, {0, false}, {-1, false}};
    for (const auto& [endFlag, sequenceEnd] : flags) {
        SCOPED_TRACE(endFlag);
        TsParserHost h;
        ASSERT_EQ(h.Probe(stream, k188, 2), HXBResult::Ok);
        auto [v, a] = InstallRecorders(h);
        EXPECT_EQ(h.Parser().FinishStream(endFlag), HXBResult::Ok);
        // The second call returns Ok but reaches neither parser, so video and audio each show a
        // single finish.
        EXPECT_EQ(h.Parser().FinishStream(endFlag), HXBResult::Ok);
        EXPECT_EQ(v->finishes, std::vector<bool>{sequenceEnd});
        EXPECT_EQ(a->finishCalls, 1);
        EXPECT_TRUE(h.Rep().IsStreamFinished());
        EXPECT_EQ(h.Status().GetErrorCount(), 0u);
    }
}

TEST_F(CTSParserTest, FinishFailures) {
    const std::vector<std::uint8_t> stream = SmallProgram().Bytes();
    {
        SCOPED_TRACE("video refuses");
        Start(stream, k188, 2);
        m_pVideo->finishResult = false;
        EXPECT_EQ(host.Parser().FinishStream(1), kUnexpected);
        EXPECT_EQ(Errors(), 1u);
        EXPECT_EQ(Message(), "CTSParser::FinishStream - failed SetupForFinishStream() call");
        // The audio is not asked once the video has refused, so that a later attempt can finish
        // both in order.
        EXPECT_EQ(m_pAudio->finishCalls, 0);
        EXPECT_FALSE(host.Rep().IsStreamFinished());
        // Not finished: the next call asks the video again.
        m_pVideo->finishResult = true;
        EXPECT_EQ(host.Parser().FinishStream(1), HXBResult::Ok);
        EXPECT_EQ(m_pVideo->finishes.size(), 2u);
    }
    {
        SCOPED_TRACE("audio refuses");
        TsParserHost h;
        ASSERT_EQ(h.Probe(stream, k188, 2), HXBResult::Ok);
        auto video = std::make_unique<RecordingVideoParser>(&h.Status());
        auto audio = std::make_unique<RecordingAudioParser>();
        RecordingVideoParser* v = video.get();
        audio->finishResult = false;
        h.Rep().SetVideoParser(std::move(video));
        h.Rep().SetAudioParser(std::move(audio));
        EXPECT_EQ(h.Parser().FinishStream(1), kUnexpected);
        EXPECT_EQ(h.Status().GetErrorCount(), 1u);
        EXPECT_EQ(FirstMessage(h.Status()), "CTSParser::FinishStream - failed to finish the audio stream");
        // The video is not finished twice.
        EXPECT_TRUE(h.Rep().IsStreamFinished());
        // The stream already counts as finished because the video part went through. This call
        // therefore returns Ok without asking the audio again.
        EXPECT_EQ(h.Parser().FinishStream(1), HXBResult::Ok);
        EXPECT_EQ(v->finishes.size(), 1u);
    }
    {
        SCOPED_TRACE("no video parser");
        TsParserHost h;
        ASSERT_EQ(h.Probe(stream, k188, 2), HXBResult::Ok);
        h.Rep().SetVideoParser(nullptr);
        EXPECT_EQ(h.Parser().FinishStream(1), kUnexpected);
        EXPECT_EQ(h.Parser().CompleteCurrentGOP(), kUnexpected);
        EXPECT_EQ(h.Status().GetErrorCount(), 2u);
        EXPECT_EQ(FirstMessage(h.Status()), "CTSParser::FinishStream - failed SetupForFinishStream() call");
        // FirstMessage gives the oldest entry. The record has to be emptied before the message of
        // CompleteCurrentGOP can be seen.
        h.Status().Reset();
        EXPECT_EQ(h.Parser().CompleteCurrentGOP(), kUnexpected);
        EXPECT_EQ(FirstMessage(h.Status()),
                  "CTSParser::CompleteCurrentGOP - failed SetupForFinishStream() call");
    }
}

TEST_F(CTSParserTest, CompleteCurrentGOPLeavesTheStreamOpen) {
    const std::vector<std::uint8_t> stream = SmallProgram().Bytes();
    Start(stream, k188, 2);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(host.Parser().CompleteCurrentGOP(), HXBResult::Ok);
    EXPECT_EQ(m_pVideo->finishes, std::vector<bool>(3, false));
    EXPECT_EQ(m_pAudio->finishCalls, 0);
    // Since the stream is still open, a FinishStream after any of these calls would still do its
    // work.
    EXPECT_FALSE(host.Rep().IsStreamFinished());
    m_pVideo->finishResult = false;
    EXPECT_EQ(host.Parser().CompleteCurrentGOP(), kUnexpected);
    EXPECT_EQ(Message(), "CTSParser::CompleteCurrentGOP - failed SetupForFinishStream() call");
}

TEST_F(CTSParserTest, GOPFinishedHandsTheRangeToTheAudio) {
    const std::vector<std::uint8_t> stream = SmallProgram().Bytes();
    Start(stream, k188, 2);
    // Handing a video parser to CTSParserRep also registers the static GOPFinished with the object
    // itself as context. That is how the video side reaches the audio parser without knowing it.
    ASSERT_EQ(m_pVideo->context, &host.Rep());
    ASSERT_EQ(m_pVideo->callback, &CTSParserRep::GOPFinished);
    ParserUtils::GOPPTSRange range;
    range.Init(9000, 18000, false);
    EXPECT_TRUE(m_pVideo->callback(&range, m_pVideo->context));
    m_pAudio->rangeResult = false;
    // The audio parser's answer is passed back to the video side unchanged, so a refused range is
    // seen by whoever reported the GOP.
    EXPECT_FALSE(m_pVideo->callback(&range, m_pVideo->context));
    ASSERT_EQ(m_pAudio->ranges.size(), 2u);
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    EXPECT_TRUE(m_pAudio->ranges[0].GetRange(start, end));
    EXPECT_EQ(start, 9000u);
    EXPECT_EQ(end, 18000u);

    // Either pointer being null gives false, and no range is delivered.
    EXPECT_FALSE(CTSParserRep::GOPFinished(&range, nullptr));
    EXPECT_FALSE(CTSParserRep::GOPFinished(nullptr, &host.Rep()));
    EXPECT_EQ(m_pAudio->ranges.size(), 2u);

    // With no audio parser there is nobody to refuse the range, so a finished GOP counts as a
    // success.
    host.Rep().SetAudioParser(nullptr);
    EXPECT_TRUE(CTSParserRep::GOPFinished(&range, &host.Rep()));
    // Before a probe, audio is not enabled: the audio parser gets no range.
    CTSParserRep fresh;
    auto audio = std::make_unique<RecordingAudioParser>();
    // Set to refuse, so the true result below proves that the recorder was not called at all.
    audio->rangeResult = false;
    RecordingAudioParser* a = audio.get();
    fresh.SetAudioParser(std::move(audio));
    EXPECT_TRUE(CTSParserRep::GOPFinished(&range, &fresh));
    EXPECT_TRUE(a->ranges.empty());
}

TEST_F(CTSParserTest, InitializeRebuildsTheParsersOnTheHostsFIFOs) {
    const std::vector<std::uint8_t> stream = ProgramWithoutVideo().Bytes();
    ASSERT_EQ(host.Probe(stream, k188), HXBResult::Ok);
    Install();
    TSParser::ITSParsingMode* mode = nullptr;
    ASSERT_EQ(host.Parser().QueryInterface(TSParser::IID_ITSParsingMode, reinterpret_cast<void**>(&mode)),
              HXBResult::Ok);
    ASSERT_EQ(mode->SetParsingMode(1), HXBResult::Ok);
    // Hands over FIFOs 1, 3 and 4 only; Initialize accepts an incomplete set.
    ASSERT_EQ(host.Initialize({1, 3, 4}), HXBResult::Ok);
    std::int32_t value = 5;
    EXPECT_EQ(mode->GetParsingMode(&value), HXBResult::Ok);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(mode->GetParsingMode(nullptr), HXBResult::InvalidArgument);
    mode->Release();
    // The recording parsers are gone: what the factories make now stands in their place.
    EXPECT_NE(host.Rep().GetVideoParser(), m_pVideo);
    EXPECT_NE(host.Rep().GetAudioParser(), m_pAudio);
    // 1080 formats are shuttling mode 1, the others 0; the translator starts in a 1080 format.
    EXPECT_EQ(host.Status().GetShuttlingMode(),
              host.Parser().GetVideoFormat() >= 3 && host.Parser().GetVideoFormat() <= 7 ? 0 : 1);
    EXPECT_TRUE(host.Rep().IsInitialized());
}

TEST_F(CTSParserTest, ShuttlingModeFollowsTheVideoFormat) {
    struct Case {
        std::uint16_t h, v, rate;
        std::int32_t mode;
    };
    // The height decides and the rate does not: both 1080 rows give mode 1 and both 720 rows give
    // mode 0.
    const Case cases[] = {{1440, 1080, 30, 1}, {1440, 1080, 25, 1}, {1280, 720, 30, 0}, {1280, 720, 60, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.v << "/" << c.rate);
        TsParserHost h;
        // The format has to be chosen before Initialize, because the shuttling mode is worked out
        // there from the translator's current format.
        ASSERT_TRUE(h.Rep().GetTranslator()->MatchVideoFormat(c.h, c.v, c.rate, true));
        ASSERT_EQ(h.Initialize(), HXBResult::Ok);
        EXPECT_EQ(h.Status().GetShuttlingMode(), c.mode);
        EXPECT_EQ(h.Parser().GetVideoFormat(), h.Rep().GetTranslator()->GetVideoFormat());
        EXPECT_EQ(h.Parser().GetAudioFormat(), h.Rep().GetTranslator()->GetAudioFormat());
    }
}

TEST_F(CTSParserTest, StartTimecodeGoesToTheVideoParserThatExists) {
    EXPECT_EQ(host.Parser().SetStartTimecode(100, 30, 1), HXBResult::Ok);
    Install();
    // The timecode set before there was a video parser is accepted but not kept for one that is
    // installed later.
    EXPECT_TRUE(m_pVideo->startTimecodes.empty());
    EXPECT_EQ(host.Parser().SetStartTimecode(200, 25, 2), HXBResult::Ok);
    EXPECT_EQ(host.Parser().SetStartTimecode(300, 30, 0), HXBResult::Ok);
    EXPECT_EQ(host.Parser().SetStartTimecode(400, 30, -1), HXBResult::Ok);
    // The drop-frame argument becomes 1 only when it is positive: 2 gives 1, while 0 and -1 both
    // give 0.
    EXPECT_EQ(m_pVideo->startTimecodes,
              (std::vector<std::array<std::int32_t, 3>>{{200, 25, 1}, {300, 30, 0}, {400, 30, 0}}));
}

TEST_F(CTSParserTest, QueryInterfaceAnswersItsThreeInterfaces) {
    TSParser::ITSParser2* self = &host.Parser();
    struct Case {
        const char* name;
        const HXBIID* iid;
        HXBRESULT result;
        void* expected;
    };
    // The parsing mode interface is a separate base of the class, so its pointer differs from self
    // and is reached by casting down to CTSParser and up again.
    const Case cases[] = {
        {"ITSParser", &TSParser::IID_ITSParser, HXBResult::Ok, self},
        {"ITSParser2", &TSParser::IID_ITSParser2, HXBResult::Ok, self},
        {"ITSParsingMode", &TSParser::IID_ITSParsingMode, HXBResult::Ok,
         static_cast<TSParser::ITSParsingMode*>(static_cast<CTSParser*>(self))},
        {"IHXBUnknown", &IID_IHXBUnknown, HXBResult::Ok, static_cast<CTSParser*>(self)->GetInnerUnknown()},
        {"IParserStatus", &TSParser::IID_IParserStatus, HXBResult::NoInterface, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts as a non-null value, so the refused interface shows whether the output is set to
        // null.
        void* object = reinterpret_cast<void*>(1);
        EXPECT_EQ(self->QueryInterface(*c.iid, &object), c.result);
        EXPECT_EQ(object, c.expected);
        if (object != nullptr) {
            // One reference was added through the interface given: two now, back to one.
            EXPECT_EQ(static_cast<IHXBUnknown*>(object)->Release(), 1u);
        }
    }
    EXPECT_EQ(self->QueryInterface(TSParser::IID_ITSParser, nullptr), HXBResult::InvalidArgument);
}

TEST_F(CTSParserTest, StatusIsLentWithoutAReference) {
    TSParser::IParserStatus* status = host.Parser().GetStatus();
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(host.Parser().GetStatus(), status);
    EXPECT_EQ(status, host.Rep().GetStatusObject());
    // A balanced pair leaves it alive: its count was 0, so GetStatus added none.
    EXPECT_EQ(status->AddRef(), 1u);
    // Reaching 0 does not destroy the status object, which is owned by the component. The call
    // after it still reads from the same pointer.
    EXPECT_EQ(status->Release(), 0u);
    EXPECT_EQ(status->GetErrorCount(), 0u);
}

TEST_F(CTSParserTest, CreationCountsInTheModuleAndReleaseEndsIt) {
    const std::int32_t before = CHXBUnknown::GetObjectCount();
    tsptest::HostUnknown hostUnknown;
    void* object = nullptr;
    ASSERT_EQ(CreateTSParser(&hostUnknown, nullptr, TSParser::IID_ITSParsingMode, &object), HXBResult::Ok);
    // The component and its own status object.
    EXPECT_EQ(CHXBUnknown::GetObjectCount(), before + 2);
    // Releases through the second base interface. The count is shared by the whole component, so
    // this ends it together with its status object.
    EXPECT_EQ(static_cast<TSParser::ITSParsingMode*>(object)->Release(), 0u);
    EXPECT_EQ(CHXBUnknown::GetObjectCount(), before);

    object = reinterpret_cast<void*>(1);
    EXPECT_EQ(CreateTSParser(nullptr, nullptr, TSParser::IID_ITSParser2, &object),
              HXBResult::InvalidArgument);
    EXPECT_EQ(object, nullptr);
    object = reinterpret_cast<void*>(1);
    EXPECT_EQ(CreateTSParser(&hostUnknown, nullptr, TSParser::IID_IParserStatus, &object),
              HXBResult::NoInterface);
    EXPECT_EQ(object, nullptr);
    // Neither refused creation leaves an object behind, not even when the component had been built
    // before the interface was found to be missing.
    EXPECT_EQ(CHXBUnknown::GetObjectCount(), before);
}

TEST_F(CTSParserTest, RegisteredFirstUnderItsClassIdentifier) {
    HXBClassRegistry::RegisterClasses();
    EXPECT_EQ(HXBClassRegistry::Find(TSParser::CLSID_CTSParser), &CreateTSParser);
}

// --- Through the real elementary stream parsers ---------------------------------------------------

// Probe on the first packets, initialise with every FIFO and the start timecode, parse in buffers of k
// packets (0: whole), finish with a sequence end code.
tsptest::HostSnapshot RunHost(const std::vector<std::uint8_t>& stream, std::size_t packetSize, std::size_t k,
                              std::int32_t startFrameCount) {
    TsParserHost h;
    EXPECT_EQ(h.Probe(stream, packetSize, 64), HXBResult::Ok);
    // A negative frame count leaves the start timecode unset. Otherwise it goes into the init
    // parameters, and it has to do so before Initialize reads them.
    if (startFrameCount >= 0) {
        EXPECT_EQ(h.InitParams().SetStartTimecode(startFrameCount, 30, 0), HXBResult::Ok);
    }
    EXPECT_EQ(h.Initialize(), HXBResult::Ok);
    // A k of 0 becomes the packet count of the stream, so the whole stream is handed over in one
    // buffer.
    EXPECT_EQ(h.ParseInCuts(stream, packetSize, k == 0 ? stream.size() / packetSize : k), HXBResult::Ok);
    EXPECT_EQ(h.Parser().FinishStream(1), HXBResult::Ok);
    for (std::int32_t n = 1; n <= 5; ++n) {
        EXPECT_TRUE(h.Fifo(n).Violations().empty()) << "FIFO " << n << ": " << h.Fifo(n).Violations().front();
    }
    return h.Snapshot();
}

// Takes the packet size from the mux, so a prefixed stream is cut at 192 bytes without the test
// having to say so.
tsptest::HostSnapshot RunHost(const TsMux& mux, std::size_t k, std::int32_t startFrameCount) {
    return RunHost(mux.Bytes(), mux.PacketSize(), k, startFrameCount);
}

// The stream without the packets of pid after the first keep of them.
std::vector<std::uint8_t> WithoutPid(const std::vector<std::uint8_t>& stream, std::uint16_t pid,
                                     std::size_t keep) {
    std::vector<std::uint8_t> out;
    for (std::size_t at = 0; at + 188 <= stream.size(); at += 188) {
        // Counts keep down for each packet of the PID. At 0 the decrement wraps round, and the
        // increment below brings it back to 0, so later packets are dropped as well. With keep at
        // 2, two packets pass and the rest are left out.
        if (tsphost::PidOf(&stream[at]) == pid && keep-- == 0) {
            ++keep;
            continue;
        }
        out.insert(out.end(), stream.begin() + static_cast<long>(at),
                   stream.begin() + static_cast<long>(at + 188));
    }
    return out;
}

TEST(CTSParserStreamTest, FramePacksDeclaredButSilentOrStoppingCostNothing) {
    tsptest::HdvProgramOptions declared;
    declared.gops = 5;
    const std::vector<std::uint8_t> full = tsptest::HdvProgram(declared).Bytes();
    tsptest::HdvProgramOptions undeclared = declared;
    undeclared.vaux = false;
    // A k of 0 parses the stream in one buffer, and -1 sets no start timecode. The runs below do
    // the same, so they differ only in their frame packs.
    const tsptest::HostSnapshot withPacks = RunHost(full, 188, 0, -1);
    const tsptest::HostSnapshot withoutPacks = RunHost(tsptest::HdvProgram(undeclared), 0, -1);
    ASSERT_EQ(withPacks.units[0].size(), 5u);
    ASSERT_EQ(withoutPacks.units[0].size(), 5u);
    EXPECT_EQ(withPacks.errorCount, 0u) << withPacks.firstMessage;
    // Two GOPs of packs (15 a GOP), then none: the rest run on from the tape's timecode.
    const tsptest::HostSnapshot stopping = RunHost(WithoutPid(full, Pid::VAUX, 30), 188, 0, -1);
    EXPECT_TRUE(stopping == withPacks) << stopping.firstMessage;
    // None at all: timed from the GOP headers, as a stream that declares none.
    const tsptest::HostSnapshot silent = RunHost(WithoutPid(full, Pid::VAUX, 0), 188, 0, -1);
    EXPECT_TRUE(silent == withoutPacks) << silent.firstMessage;
    EXPECT_EQ(silent.cancelledGOPs, 0);
}

TEST(CTSParserStreamTest, EveryCuttingGivesTheSameOutput) {
    struct Case {
        const char* name;
        tsptest::HdvProgramOptions options;
    };
    tsptest::HdvProgramOptions packs;
    // Pack timecodes from 01:00:00:00, GOP headers from 05:00:00:00.
    packs.vaux = false;
    packs.pack = true;
    packs.gopHeaderHour = 5;
    tsptest::HdvProgramOptions prefixed;
    prefixed.prefixSeed = 11;
    prefixed.tablesEvery = 100;
    const Case cases[] = {{"pack PID, no VAUX", packs}, {"VAUX, 192-byte packets", prefixed}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TsMux mux = tsptest::HdvProgram(c.options);
        // The start lies in the third GOP.
        const std::int32_t start = tsptest::HdvFrameCount(1, 0, 1, 10);
        // The start is 40 frames past 01:00:00:00. With 15 pictures to a GOP that is picture 40,
        // in the third GOP, which holds 30 to 44.
        const tsptest::HostSnapshot whole = RunHost(mux, 0, start);
        // Makes sure that there is real output. Two empty snapshots would also compare equal and
        // prove nothing about the cuts.
        ASSERT_GE(whole.units[0].size(), 2u);
        ASSERT_GE(whole.units[1].size(), 1u);
        ASSERT_GE(whole.units[2].size(), 2u);
        ASSERT_GT(whole.framesCaptured, 0u);
        EXPECT_EQ(whole.errorCount, 0u) << whole.firstMessage;
        // Timecodes from the packs or frame packs (hour 1), never the GOP headers (hour 5): every
        // cutting must have read them.
        ASSERT_NE(whole.firstCapturedTC, static_cast<std::int32_t>(0x80000000u));
        // One hour is 108000 frames at 30 a second, so the quotient is the hour of the timecode: 1
        // from the packs, 5 from the GOP headers.
        EXPECT_EQ(whole.firstCapturedTC / (30 * 3600), 1);
        for (std::size_t k : {std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{64}}) {
            SCOPED_TRACE(k);
            EXPECT_TRUE(RunHost(mux, k, start) == whole);
        }
    }
}

TEST(CTSParserStreamTest, PrefixedPacketsGiveTheSameFIFOsAsPlainOnes) {
    tsptest::HdvProgramOptions plain;
    tsptest::HdvProgramOptions prefixed;
    prefixed.prefixSeed = 0x47474747;
    // Both runs use buffers of 10 packets. The buffers differ in bytes, 1880 against 1920, but the
    // cuts fall at the same packets, so only the prefixes can make a difference.
    const tsptest::HostSnapshot a = RunHost(tsptest::HdvProgram(plain), 10, -1);
    const tsptest::HostSnapshot b = RunHost(tsptest::HdvProgram(prefixed), 10, -1);
    ASSERT_GE(a.units[0].size(), 3u);
    EXPECT_TRUE(a == b);
}

TEST(CTSParserStreamTest, AVCStopsAtEachGOPAndTheReHandOpensTheNext) {
    // Seed 0 leaves plain 188-byte packets and 5 adds random prefixes, so the offsets are checked
    // for both packet sizes.
    for (std::uint32_t seed : {0u, 5u}) {
        SCOPED_TRACE(seed);
        tsptest::AvcProgram program = tsptest::MakeAvcProgram();
        if (seed != 0)
            program.mux.RandomPrefixes(seed);
        const std::vector<std::uint8_t> stream = program.mux.Bytes();
        const std::size_t packetSize = program.mux.PacketSize();
        ASSERT_EQ(program.gopPackets.size(), 3u);

        TsParserHost h;
        ASSERT_EQ(h.Probe(stream, packetSize), HXBResult::Ok);
        ASSERT_EQ(h.Initialize(), HXBResult::Ok);
        std::size_t offset = 0;
        std::vector<std::size_t> restarts;
        // Plays the host: it hands in the rest of the stream from the last offset until a call
        // returns 0, which means that the rest was parsed to its end. The limit of five calls
        // keeps a parser that makes no progress from looping for ever.
        for (int call = 0; call < 5 && offset < stream.size(); ++call) {
            std::int32_t used = -1;
            ASSERT_EQ(h.Parser().ParseUntilFrameBoundary(
                          stream.data() + offset, static_cast<std::uint32_t>(stream.size() - offset), &used),
                      HXBResult::Ok);
            if (used == 0)
                break;
            ASSERT_EQ(used % static_cast<std::int32_t>(packetSize), 0);
            // The offset returned counts from the buffer handed in, so it is added up to give the
            // place in the whole stream.
            offset += static_cast<std::size_t>(used);
            restarts.push_back(offset / packetSize);
        }
        // Each stop hands back the packet that holds the next GOP's delimiter.
        EXPECT_EQ(restarts, (std::vector<std::size_t>{program.gopPackets[1], program.gopPackets[2]}));
        ASSERT_EQ(h.Parser().FinishStream(1), HXBResult::Ok);
        EXPECT_EQ(h.Status().GetErrorCount(), 0u) << FirstMessage(h.Status());

        // The same units as one plain parse of the whole stream.
        TsParserHost plain;
        ASSERT_EQ(plain.Probe(stream, packetSize), HXBResult::Ok);
        ASSERT_EQ(plain.Initialize(), HXBResult::Ok);
        // The packet count as cut size makes this a single Parse call, with no stops and no data
        // handed in twice.
        ASSERT_EQ(plain.ParseInCuts(stream, packetSize, program.mux.PacketCount()), HXBResult::Ok);
        ASSERT_EQ(plain.Parser().FinishStream(1), HXBResult::Ok);
        ASSERT_EQ(plain.Fifo(1).Units().size(), 3u);
        EXPECT_EQ(h.Fifo(1).Units(), plain.Fifo(1).Units());
        // Each re-hand opens a new first GOP: its index counts from offset 0, where one parse counts on.
        const auto firstOffset = [](const std::vector<std::uint8_t>& unit) {
            EXPECT_GE(unit.size(), tsphost::FrameIndexEntry::kSize);
            // A unit too short to hold an entry gives the largest possible value, so the
            // comparison fails instead of decoding past its end.
            return unit.size() < tsphost::FrameIndexEntry::kSize
                       ? ~std::uint64_t{0}
                       : tsphost::FrameIndexEntry::Decode(unit.data()).streamOffset;
        };
        ASSERT_EQ(h.Fifo(3).Units().size(), 3u);
        ASSERT_EQ(plain.Fifo(3).Units().size(), 3u);
        for (std::size_t gop = 0; gop < 3; ++gop) {
            SCOPED_TRACE(gop);
            EXPECT_EQ(firstOffset(h.Fifo(3).Units()[gop]), 0u);
            // In the single parse the offsets run on: with GOP units of S bytes they are 0, S and
            // 2S. The parser that was handed the data again starts at 0 each time.
            EXPECT_EQ(firstOffset(plain.Fifo(3).Units()[gop]), gop * plain.Fifo(1).Units()[0].size());
        }
    }
}

// The seed of each audio frame in a unit of FIFO 2: body byte 0 follows the 4-byte header.
std::vector<int> AudioFrameSeeds(const std::vector<std::uint8_t>& unit) {
    // The frames all have one length, so a unit must be a whole number of them. A remainder would
    // mean that a frame was split between two units.
    const auto frameBytes = static_cast<std::size_t>(tsptest::Mp1L2Frame::FrameLength(384, false));
    EXPECT_EQ(unit.size() % frameBytes, 0u);
    std::vector<int> seeds;
    for (std::size_t at = 0; at + frameBytes <= unit.size(); at += frameBytes)
        seeds.push_back(unit[at + 4]);
    return seeds;
}

TEST(CTSParserStreamTest, EndOfStreamClosesTheLastGOPsAudioUnitOnlyWhenItsVideoIsCommitted) {
    const tsptest::HdvProgramOptions options;
    const TsMux mux = tsptest::HdvProgram(options);
    const std::vector<std::uint8_t> stream = mux.Bytes();
    // The builder writes audio frames up to the decoding time of the last picture plus one frame.
    const std::uint64_t audioEnd =
        options.firstPTS +
        static_cast<std::uint64_t>(options.gops * kHdvProgram::PicturesPerGOP - 1) * kHdvProgram::FrameTicks;
    // Rounds up: a span of exactly n audio frames gives n, and one tick more gives n + 1. The seed
    // of the last frame is worked out from this count below.
    const auto audioFrames = static_cast<int>(
        (audioEnd - options.firstPTS + kHdvProgram::AudioFrameTicks - 1) / kHdvProgram::AudioFrameTicks);

    std::array<std::vector<std::vector<std::uint8_t>>, 2> audio;
    // The same stream is ended in two ways. Flag 0 commits the last GOP and flag 1 drops it in
    // favour of an end code, and the audio units of both runs are kept for the comparison after
    // the loop.
    for (std::int32_t endFlag : {0, 1}) {
        SCOPED_TRACE(endFlag);
        TsParserHost h;
        ASSERT_EQ(h.Probe(stream, k188, 64), HXBResult::Ok);
        ASSERT_EQ(h.Initialize(), HXBResult::Ok);
        ASSERT_EQ(h.ParseInCuts(stream, k188, 7), HXBResult::Ok);
        ASSERT_EQ(h.Parser().FinishStream(endFlag), HXBResult::Ok);
        EXPECT_EQ(h.Status().GetErrorCount(), 0u) << FirstMessage(h.Status());
        for (std::int32_t n = 1; n <= 5; ++n) {
            SCOPED_TRACE(n);
            EXPECT_EQ(h.Fifo(n).Violations(), std::vector<std::string>{});
            EXPECT_EQ(h.Fifo(n).AbandonedUnitCount(), 0);
        }
        // A second BeginGOP on an open unit breaks the call order.
        const std::vector<std::string>& calls = h.Fifo(2).Calls();
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.front(), "BeginGOP");
        EXPECT_EQ(std::adjacent_find(calls.begin(), calls.end(),
                                     [](const std::string& a, const std::string& b) {
                                         return a == "BeginGOP" && b == "BeginGOP";
                                     }),
                  calls.end());

        // The sequence end drops the partial last GOP and ends on a unit of the end code alone.
        const auto& video = h.Fifo(1).Units();
        // The number of video units is the same either way, since the unit with the end code takes
        // the place of the dropped GOP.
        ASSERT_EQ(video.size(), static_cast<std::size_t>(options.gops));
        // Both sides have to agree, so this also checks that a stream ended with flag 0 does not
        // close with the end code.
        EXPECT_EQ(video.back() == (std::vector<std::uint8_t>{0x00, 0x00, 0x01, 0xB7}), endFlag == 1);
        audio[static_cast<std::size_t>(endFlag)] = h.Fifo(2).Units();
        // Nothing is left behind in an open unit either.
        EXPECT_TRUE(h.Fifo(2).OpenUnitBytes().empty());
    }
    const auto& committed = audio[0];
    const auto& dropped = audio[1];
    ASSERT_EQ(committed.size(), static_cast<std::size_t>(options.gops));
    // One unit per committed GOP, in order, no frame lost or written twice, the last up to the end.
    std::vector<int> seeds;
    for (const auto& unit : committed) {
        const std::vector<int> unitSeeds = AudioFrameSeeds(unit);
        EXPECT_FALSE(unitSeeds.empty());
        seeds.insert(seeds.end(), unitSeeds.begin(), unitSeeds.end());
    }
    ASSERT_FALSE(seeds.empty());
    // Seeds go up by one a frame and wrap from 255 to 0, so a lost or repeated frame breaks the
    // chain, also across the border between two units.
    for (std::size_t i = 1; i < seeds.size(); ++i)
        EXPECT_EQ(seeds[i], (seeds[i - 1] + 1) % 256) << i;
    // With frames numbered from 0, the last one has the number audioFrames - 1, which shows that
    // the audio runs to the very end.
    EXPECT_EQ(seeds.back(), (audioFrames - 1) % 256);
    // With the last GOP dropped its audio reaches no unit; the GOPs before it keep theirs.
    ASSERT_EQ(dropped.size(), committed.size() - 1);
    // Dropping the last GOP may remove its own audio unit but must not change a byte of the
    // earlier ones.
    EXPECT_TRUE(std::equal(dropped.begin(), dropped.end(), committed.begin()));
}

// --- The component in the loaded module, through the host's declarations ----------------------------

class LoadedTSParserTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The module must not be in the process yet. Otherwise the test would run against state
        // left by an earlier load.
        ASSERT_FALSE(tsphost::PluginLoader::IsResident(TSP_PLUGIN_PATH));
        m_pPlugin = std::make_unique<tsphost::PluginLoader>(TSP_PLUGIN_PATH);
        ASSERT_TRUE(m_pPlugin->IsLoaded()) << m_pPlugin->Error();
        ASSERT_EQ(m_pPlugin->Startup(), HXBResult::Ok);
    }
    void TearDown() override {
        // Ok here means that the test gave back every object it created. The check has to come
        // before the loader goes, as it is a call into the module.
        EXPECT_EQ(m_pPlugin->CanUnloadNow(m_Host.HostUnknown()), HXBResult::Ok);
        m_pPlugin.reset();
    }
    template <class I>
    I* Create(const HXBCLSID& clsid, const HXBIID& iid) {
        void* factory = nullptr;
        EXPECT_EQ(m_pPlugin->GetClassFactory(m_Host.HostUnknown(), clsid, IID_IHXBClassFactory, &factory),
                  HXBResult::Ok);
        if (factory == nullptr)
            return nullptr;
        void* object = nullptr;
        EXPECT_EQ(static_cast<IHXBClassFactory*>(factory)->CreateInstance(m_Host.HostUnknown(), nullptr, iid,
                                                                          &object),
                  HXBResult::Ok);
        static_cast<IHXBClassFactory*>(factory)->Release();
        return static_cast<I*>(object);
    }

    // Declared before the plug-in and so destroyed after it: the host framework passed to the
    // module outlives the loaded module.
    tsphost::HostFramework m_Host;
    std::unique_ptr<tsphost::PluginLoader> m_pPlugin;
};

TEST_F(LoadedTSParserTest, EverySlotAnswersThroughTheHostsDeclarations) {
    auto* parser = Create<TSParser::ITSParser2>(TSParser::CLSID_CTSParser, TSParser::IID_ITSParser2);
    auto* params = Create<TSParser::IParserInitParams>(TSParser::CLSID_CParserInitParams,
                                                       TSParser::IID_IParserInitParams);
    ASSERT_NE(parser, nullptr);
    ASSERT_NE(params, nullptr);
    // Two live objects keep the module from being unloaded. TearDown expects the opposite answer
    // once both are released.
    EXPECT_EQ(m_pPlugin->CanUnloadNow(m_Host.HostUnknown()), HXBResult::Failure);

    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(parser->QueryInterface(TSParser::IID_ITSParser, &object), HXBResult::Ok);
    EXPECT_EQ(object, parser);
    EXPECT_EQ(static_cast<TSParser::ITSParser*>(object)->Release(), 1u);
    TSParser::ITSParsingMode* mode = nullptr;
    ASSERT_EQ(parser->QueryInterface(TSParser::IID_ITSParsingMode, reinterpret_cast<void**>(&mode)),
              HXBResult::Ok);
    EXPECT_NE(static_cast<void*>(mode), static_cast<void*>(parser));
    // The two interfaces share one count: the parser, the mode pointer and this call make 3.
    // Releasing through the mode interface brings it to 2, and those two are given back at the end
    // of the test.
    EXPECT_EQ(parser->AddRef(), 3u);
    EXPECT_EQ(mode->Release(), 2u);
    object = reinterpret_cast<void*>(1);
    EXPECT_EQ(mode->QueryInterface(TSParser::IID_IParserStatus, &object), HXBResult::NoInterface);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(mode->QueryInterface(TSParser::IID_ITSParser2, nullptr), HXBResult::InvalidArgument);

    const std::vector<std::uint8_t> stream = tsptest::HdvProgram().Bytes();
    const auto size = static_cast<std::uint32_t>(stream.size());
    // The whole stream: its audio selects the audio format too.
    EXPECT_EQ(parser->ProbeStream(stream.data(), size), HXBResult::Ok);
    EXPECT_EQ(parser->GetPacketSize(), 188u);
    EXPECT_EQ(parser->GetVideoFormat(), 1);
    EXPECT_EQ(parser->GetAudioFormat(), 1);

    tsphost::MemoryFifo fifos[5];
    for (std::int32_t n = 1; n <= 5; ++n)
        ASSERT_EQ(params->SetFifo(&n, &fifos[n - 1]), HXBResult::Ok);
    EXPECT_EQ(parser->Initialize(params), HXBResult::Ok);
    // Comes after Initialize, which would set the mode back to 0.
    EXPECT_EQ(mode->SetParsingMode(1), HXBResult::Ok);
    std::int32_t value = 0;
    EXPECT_EQ(mode->GetParsingMode(&value), HXBResult::Ok);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(mode->GetParsingMode(nullptr), HXBResult::InvalidArgument);
    EXPECT_EQ(parser->SetStartTimecode(tsptest::HdvFrameCount(1, 0, 0, 17), 30, 0), HXBResult::Ok);

    // Rounds down to whole packets, so the first part passes the size check and the second part
    // begins on a sync byte.
    const std::uint32_t half = (size / 188 / 2) * 188;
    EXPECT_EQ(parser->Parse(stream.data(), half), HXBResult::Ok);
    std::int32_t used = -1;
    EXPECT_EQ(parser->ParseUntilFrameBoundary(stream.data() + half, size - half, &used), HXBResult::Ok);
    // This stream gives no stop, so the second half is parsed to its end and the offset is 0.
    EXPECT_EQ(used, 0);
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    EXPECT_EQ(parser->GetPTSRange(0, &first, &last), HXBResult::Ok);
    EXPECT_GT(last, first);
    EXPECT_EQ(parser->GetDTSRange(1, &first, nullptr), HXBResult::InvalidArgument);
    EXPECT_EQ(parser->GetDTSRange(0, &first, &last), HXBResult::Ok);
    EXPECT_NE(parser->GetFirstPTSOffset(), 0u);
    parser->GetLastPTSOffset();
    EXPECT_EQ(parser->FinishStream(1), HXBResult::Ok);
    EXPECT_EQ(parser->FinishStream(1), HXBResult::Ok);
    // Still answers Ok after the stream has been finished.
    EXPECT_EQ(parser->CompleteCurrentGOP(), HXBResult::Ok);

    // Borrowed without a reference, so it is used up before the parser is released below.
    TSParser::IParserStatus* status = parser->GetStatus();
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->GetErrorCount(), 0u) << status->GetErrorMessage();
    EXPECT_GT(status->GetFramesCaptured(), 0u);
    EXPECT_FALSE(fifos[0].Units().empty());

    EXPECT_EQ(parser->Release(), 1u);
    // The second of the two references, left from the AddRef above. Neither parser nor mode may be
    // used after it.
    EXPECT_EQ(parser->Release(), 0u);
    EXPECT_EQ(params->Release(), 0u);
}

} // namespace
