// Drives the transport stream parser component as a host would, over arbitrary bytes: probe,
// initialise with FIFOs that hold real GOPs and a start timecode taken from the stream, parse in
// cuts chosen by the input (re-handing after each stop), finish; or, when the first byte says so,
// the interface calls in an order the input gives.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "CTSParser.h"
#include "FuzzSupport.h"
#include "HXBClassRegistry.h"
#include "IngestSession.h"
#include "LeanFifo.h"
#include "TSParser/ITSParser3.h"
#include "TimecodeText.h"

namespace {

// Roomy FIFOs take a GOP of a real stream, above the trick-play size, so that the capture path
// runs; tight ones cut a grant to what is left, which the parsers must survive too.
constexpr std::int32_t kVideoFifoCapacity = 1024 * 1024;
constexpr std::int32_t kFifoCapacity = 256 * 1024;
constexpr std::int32_t kTightFifoCapacity = 32 * 1024;
constexpr int kMaxCalls = 64;

struct Session {
    FuzzHost host;
    TSParser::ITSParser2* parser = nullptr;
    TSParser::ITSParsingMode* mode = nullptr;
    TSParser::ITSParser3* parser3 = nullptr;
    TSParser::IParserInitParams* params = nullptr;
    std::vector<std::unique_ptr<tsphost::LeanFifo>> fifos;

    Session() {
        void* object = nullptr;
        if (CreateTSParser(&host, nullptr, TSParser::IID_ITSParser2, &object) == HXBResult::Ok)
            parser = static_cast<TSParser::ITSParser2*>(object);
        if (parser != nullptr && parser->QueryInterface(TSParser::IID_ITSParsingMode,
                                                        reinterpret_cast<void**>(&mode)) != HXBResult::Ok)
            mode = nullptr;
        if (parser != nullptr && parser->QueryInterface(TSParser::IID_ITSParser3,
                                                        reinterpret_cast<void**>(&parser3)) != HXBResult::Ok)
            parser3 = nullptr;
        object = nullptr;
        if (CreateParserInitParams(&host, nullptr, TSParser::IID_IParserInitParams, &object) == HXBResult::Ok)
            params = static_cast<TSParser::IParserInitParams*>(object);
    }
    ~Session() {
        if (mode != nullptr)
            mode->Release();
        if (parser3 != nullptr)
            parser3->Release();
        if (parser != nullptr)
            parser->Release();
        if (params != nullptr)
            params->Release();
    }
    // Bits 0 to 4: FIFOs 1 to 5; bit 7: tight ones.
    void StoreFifos(std::uint8_t mask) {
        const bool tight = (mask & 0x80) != 0;
        for (std::int32_t n = 1; n <= 5; ++n) {
            if ((mask & (1u << (n - 1))) == 0)
                continue;
            fifos.push_back(std::make_unique<tsphost::LeanFifo>(tight ? kTightFifoCapacity
                                                                : n == TSParser::kFifoVideo
                                                                    ? kVideoFifoCapacity
                                                                    : kFifoCapacity));
            params->SetFifo(&n, fifos.back().get());
        }
    }
};

void ReadEverything(TSParser::ITSParser2& parser) {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    for (std::int32_t stream = 0; stream < 2; ++stream) {
        parser.GetPTSRange(stream, &first, &last);
        parser.GetDTSRange(stream, &first, &last);
    }
    parser.GetFirstPTSOffset();
    parser.GetLastPTSOffset();
    parser.GetVideoFormat();
    parser.GetAudioFormat();
    parser.GetPacketSize();
    TSParser::IParserStatus* status = parser.GetStatus();
    status->GetErrorCount();
    status->GetErrorMessage();
    std::int32_t frames = 0;
    std::uint16_t rate = 0;
    std::int32_t drop = 0;
    status->GetFirstCapturedTC(&frames, &rate, &drop);
}

struct XorShift {
    std::uint32_t state;
    std::uint8_t Byte() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return static_cast<std::uint8_t>(state >> 24);
    }
};

// A buffer of whole packets (sometimes not, unless the host keeps to them), of up to what is left.
std::uint32_t CutSize(XorShift& cuts, std::size_t left, std::uint32_t packetSize, bool wholePackets) {
    const std::uint8_t choice = cuts.Byte();
    if (packetSize == 0 || ((choice & 0x80) != 0 && !wholePackets))
        return static_cast<std::uint32_t>(std::min<std::size_t>(left, choice));
    const std::size_t packets = 1 + (choice & 0x3F);
    return static_cast<std::uint32_t>(std::min<std::size_t>(left, packets * packetSize));
}

// pick: bits 0-1 none from the stream (an arbitrary one), a GOP header's own, a few frames into its
// GOP, or the frame before it; the rest which GOP header.
void SetStartTimecode(Session& s, std::uint8_t pick, const std::uint8_t* stream, std::size_t size) {
    const auto* format = tsphost::FindVideoFormat(s.parser->GetVideoFormat());
    const int rate = tsphost::TimecodeRate(format != nullptr ? format->rate : 30);
    const std::vector<GopTimecode> found = GopTimecodes(stream, size);
    if (found.empty() || (pick & 3) == 0) {
        s.params->SetStartTimecode(pick * 7, static_cast<std::uint16_t>(rate), 0);
        return;
    }
    const GopTimecode& g = found[(pick >> 2) % found.size()];
    const tsphost::Timecode tc{g.hours, g.minutes, g.seconds, g.pictures, g.dropFrame};
    const std::int32_t offset = (pick & 3) == 1 ? 0 : (pick & 3) == 2 ? 1 + (pick >> 5) : -1;
    s.params->SetStartTimecode(tsphost::TimecodeToFrames(tc, rate) + offset, static_cast<std::uint16_t>(rate),
                               g.dropFrame ? 1 : 0);
}

void HostRun(Session& s, Reader& r, const std::uint8_t* stream, std::size_t size) {
    const std::uint8_t flags = r.Byte();
    // 255: the whole stream, as a host that reads ahead for the probe hands it.
    const std::uint8_t probe = r.Byte();
    const std::size_t probeBytes =
        probe == 255 ? size : std::min<std::size_t>(size, std::size_t{probe} * 192);
    s.parser->ProbeStream(stream, static_cast<std::uint32_t>(probeBytes));
    s.StoreFifos(r.Byte());
    SetStartTimecode(s, r.Byte(), stream, size);
    s.parser->Initialize(s.params);
    if (s.mode != nullptr)
        s.mode->SetParsingMode((flags & 0x02) != 0 ? 1 : 0);
    const bool stop = (flags & 0x01) != 0;
    const std::uint32_t packetSize = s.parser->GetPacketSize();
    XorShift cuts{0x9E3779B9u ^ (std::uint32_t{r.Byte()} << 24 | std::uint32_t{r.Byte()} << 16 |
                                 std::uint32_t{r.Byte()} << 8 | r.Byte())};

    std::size_t offset = 0;
    for (int call = 0; call < kMaxCalls && offset < size; ++call) {
        const std::uint32_t cut = CutSize(cuts, size - offset, packetSize, (flags & 0x10) != 0);
        if (!stop && s.parser3 != nullptr && (flags & 0x20) != 0) {
            // A host that resumes after the packet that failed.
            std::uint32_t taken = 0;
            s.parser3->ParseCounted(stream + offset, cut, &taken);
            if (taken > cut)
                __builtin_trap();
            offset += taken == 0 ? (cut == 0 ? 1 : cut) : taken;
            continue;
        }
        if (!stop) {
            s.parser->Parse(stream + offset, cut);
            offset += cut == 0 ? 1 : cut;
            continue;
        }
        std::int32_t used = 0;
        s.parser->ParseUntilFrameBoundary(stream + offset, cut, &used);
        // The host hands the buffer again from where the parser stopped.
        offset += (used > 0 && static_cast<std::uint32_t>(used) < cut) ? static_cast<std::uint32_t>(used)
                                                                       : (cut == 0 ? 1 : cut);
    }
    if ((flags & 0x04) != 0)
        s.parser->CompleteCurrentGOP();
    s.parser->FinishStream((flags & 0x08) != 0 ? 1 : 0);
    s.parser->FinishStream(1);
    ReadEverything(*s.parser);
}

// The interface operations in the order the input gives, on whatever the stream is.
void CallRun(Session& s, Reader& r, const std::uint8_t* stream, std::size_t size) {
    for (int call = 0; call < kMaxCalls && r.at < r.size; ++call) {
        const std::uint8_t op = r.Byte();
        const std::uint32_t length =
            static_cast<std::uint32_t>(std::min<std::size_t>(size, std::size_t{r.Byte()} * 47));
        // Now and then a host hands no buffer with its size.
        const std::uint8_t* buffer = (op & 0x20) != 0 && (op & 0x40) != 0 ? nullptr : stream;
        switch (op % 12) {
        case 0:
            s.parser->ProbeStream(buffer, length);
            break;
        case 1:
            s.parser->Initialize((op & 0x10) != 0 ? nullptr : s.params);
            break;
        case 2:
            s.parser->Parse(buffer, length);
            break;
        case 3: {
            std::int32_t used = 0;
            s.parser->ParseUntilFrameBoundary(buffer, length, (op & 0x10) != 0 ? nullptr : &used);
            break;
        }
        case 4:
            s.parser->FinishStream(static_cast<std::int32_t>(op >> 4) - 4);
            break;
        case 5:
            s.parser->CompleteCurrentGOP();
            break;
        case 6:
            s.parser->SetStartTimecode(static_cast<std::int32_t>(length), static_cast<std::uint16_t>(op),
                                       op & 1);
            break;
        case 7:
            if (s.mode != nullptr)
                s.mode->SetParsingMode(static_cast<std::int32_t>(op >> 4));
            break;
        case 8:
            // Tight: a call sequence may store FIFOs many times.
            s.StoreFifos(static_cast<std::uint8_t>(length | 0x80));
            break;
        case 9: {
            ReadEverything(*s.parser);
            // Any stream number, and no place to store to.
            std::uint64_t value = 0;
            std::uint64_t* to = (op & 0x10) != 0 ? nullptr : &value;
            s.parser->GetPTSRange(static_cast<std::int32_t>(op >> 5) - 2, to, &value);
            s.parser->GetDTSRange(static_cast<std::int32_t>(op >> 5) - 2, &value, to);
            s.parser->GetStatus()->GetFirstCapturedTC(nullptr, nullptr, nullptr);
            break;
        }
        case 10: {
            std::int32_t value = 0;
            if (s.mode != nullptr)
                s.mode->GetParsingMode((op & 0x10) != 0 ? nullptr : &value);
            break;
        }
        default: {
            void* object = nullptr;
            if (s.parser->QueryInterface(TSParser::IID_ITSParser, &object) == HXBResult::Ok)
                static_cast<TSParser::ITSParser*>(object)->Release();
            break;
        }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 8)
        return 0;
    Session s;
    if (s.parser == nullptr || s.params == nullptr)
        return 0;
    // The first 8 bytes steer; the rest is the stream.
    Reader steering{data, 8};
    const std::uint8_t* stream = data + 8;
    const std::size_t streamSize = size - 8;
    if ((steering.Byte() & 0x07) == 0) {
        // The steering bytes are too few for a call sequence: it reads the stream as well.
        Reader calls{data + 1, size - 1};
        CallRun(s, calls, stream, streamSize);
    } else {
        HostRun(s, steering, stream, streamSize);
    }
    return 0;
}
