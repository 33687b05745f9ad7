// Feeds arbitrary bytes, after a valid sequence header, through the MPEG-2 video scanner with its GOP
// output on FIFOs, with PTS/DTS, frame packs, payload timecodes and GOP callbacks where the input
// puts them.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "FuzzSupport.h"
#include "HXBClassRegistry.h"
#include "LeanFifo.h"
#include "ParserFormatTranslator.h"
#include "ParserInputBufferWrapper.h"
#include "ParserStatus.h"
#include "ParserUtils.h"
#include "TSParser/IParserInitParams.h"
#include "VFPParser.h"
#include "VideoElementaryStreamParser.h"

namespace {

// 1440x1080 at frame_rate_code 4, then its sequence extension.
constexpr std::uint8_t kSequenceStart[] = {0x00, 0x00, 0x01, 0xB3, 0x5A, 0x04, 0x38, 0x34, 0x3D, 0x09, 0x23,
                                           0x80, 0x00, 0x00, 0x01, 0xB5, 0x14, 0x62, 0x00, 0x01, 0x00, 0x00};
// Room for a real GOP, above the trick-play size, and for its index and metadata units.
constexpr std::int32_t kVideoFifoCapacity = 1024 * 1024;
constexpr std::int32_t kFifoCapacity = 64 * 1024;
constexpr std::uint32_t kMaxPiece = 184;

// The byte 0x47 marks a control record; high bytes stand for the start code values the scanner reads.
constexpr std::uint8_t kControl = 0x47;
// Maps 0xFA to 0xFF onto the six table entries, so 0xFA becomes 0xB3 and 0xFF becomes 0x01; other
// bytes pass unchanged. The limit and the table size belong together: a seventh entry needs the
// limit lowered to 0xF9.
std::uint8_t StartCodeValueFor(std::uint8_t b) {
    static const std::uint8_t kValues[] = {0xB3, 0xB5, 0xB8, 0xB7, 0x00, 0x01};
    return b >= 0xFA ? kValues[b - 0xFA] : b;
}

// Answers the parser's GOP callback with a repeating pattern of eight results, one bit per call.
struct Callback {
    std::uint32_t calls = 0;
    std::uint8_t pattern = 0;
    // Static so that it can be passed as a plain function pointer; the object comes back through
    // context. A set bit answers false: pattern 0x05 refuses the first and third of every eight
    // calls.
    static bool Finished(ParserUtils::GOPPTSRange* range, void* context) {
        Callback& self = *static_cast<Callback*>(context);
        std::uint64_t start = 0;
        std::uint64_t end = 0;
        if (range != nullptr)
            range->GetRange(start, end);
        return ((self.pattern >> (self.calls++ % 8)) & 1) == 0;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    // Bits 0 and 1 steer the final finish calls, and the higher bits the parser's setup.
    const std::uint8_t control = data[0];
    const std::uint8_t fifoMask = data[1];
    data += 2;
    size -= 2;

    FuzzHost host;
    void* object = nullptr;
    if (CreateParserInitParams(&host, nullptr, TSParser::IID_IParserInitParams, &object) != HXBResult::Ok)
        return 0;
    TSParser::IParserInitParams* params = static_cast<TSParser::IParserInitParams*>(object);
    std::vector<std::unique_ptr<tsphost::LeanFifo>> fifos;
    for (std::int32_t n = 1; n <= 5; ++n) {
        if ((fifoMask & (1u << (n - 1))) == 0)
            continue;
        // Bit 7 overrides the number of the FIFO, so the video FIFO is made small too.
        fifos.push_back(std::make_unique<tsphost::LeanFifo>((fifoMask & 0x80) != 0      ? 2048
                                                            : n == TSParser::kFifoVideo ? kVideoFifoCapacity
                                                                                        : kFifoCapacity));
        params->SetFifo(&n, fifos.back().get());
    }

    ParserStatus status;
    status.SetStopAtFrameBoundary((control & 0x04) != 0);
    ParserFormatTranslator translator;
    // The program map has named the format, as it does before the scanner runs; now and then not.
    if ((fifoMask & 0x40) == 0)
        translator.MatchVideoFormat(1440, 1080, 30, true);
    // The FIFO mask doubles as the answer pattern, so the two cannot be varied separately.
    Callback callback{0, fifoMask};
    {
        // The inner scope destroys the parser before params is released and before status,
        // translator and callback, whose addresses it was given, go away.
        std::unique_ptr<VideoElementaryStreamParser> parser(
            CreateVideoElementaryStreamParser(2, &status, &translator, params, (control & 0x40) != 0));
        if (parser == nullptr) {
            params->Release();
            return 0;
        }
        if ((control & 0x08) != 0)
            parser->SetGOPFinishedCallback(&Callback::Finished, &callback);
        parser->SetStartTimecode(static_cast<std::int32_t>(control) * 97, (control & 0x10) != 0 ? 25 : 30,
                                 (control & 0x20) != 0);

        // The stream: the sequence start, then the input's bytes up to each control record.
        std::vector<std::uint8_t> stream(std::begin(kSequenceStart), std::end(kSequenceStart));
        ParserInputBufferWrapper input;
        // Seeded from the input alone, so the same input is cut at the same places on replay.
        std::uint32_t state = 0x9E3779B9u ^ control;
        std::size_t i = 0;
        // Hands the collected bytes over in pieces of 1 to 184, so start codes and headers get
        // split at arbitrary points. An empty stream succeeds without a call, as happens between
        // two adjacent control records.
        auto flush = [&]() -> bool {
            for (std::size_t at = 0; at < stream.size();) {
                state = state * 1664525u + 1013904223u;
                std::size_t piece = 1 + (state >> 8) % kMaxPiece;
                if (piece > stream.size() - at)
                    piece = stream.size() - at;
                if (!input.Initialize(stream.data() + at, static_cast<std::int32_t>(piece), &status))
                    return false;
                // A piece can take several calls when the parser stops at frame boundaries; the
                // flag is cleared after each successful call before going on. A failed call drops
                // the rest of the piece, and the next piece is still tried.
                while (input.BytesAvailable() != 0) {
                    if (!parser->ParseVideoElementaryStream(input, &translator))
                        break;
                    status.SetFrameBoundaryFound(false);
                }
                at += piece;
            }
            stream.clear();
            return true;
        };
        // Gives zeros once the input has run out, so a control record cut short is still carried
        // out.
        auto byte = [&]() -> std::uint8_t { return i < size ? data[i++] : 0; };
        while (i < size) {
            const std::uint8_t b = data[i++];
            if (b != kControl) {
                stream.push_back(StartCodeValueFor(b));
                continue;
            }
            // Bytes before the record must reach the parser first, so that the record takes effect
            // at its own place in the stream.
            if (!flush())
                break;
            const std::uint8_t op = byte();
            // Bit 7 moves the value close to the 33-bit limit of PTS and DTS, to exercise the
            // wrap: three bytes worth 0x080000 give 0x800000 after the multiplication, which lands
            // on 2^33 and is masked to 0 below.
            const std::uint64_t t = (std::uint64_t{byte()} << 16 | std::uint64_t{byte()} << 8 | byte()) * 16 +
                                    ((op & 0x80) != 0 ? (std::uint64_t{1} << 33) - 0x800000 : 0);
            switch (op & 3) {
            case 0: {
                ParserUtils::PTSDTS ptsdts;
                if ((op & 4) == 0)
                    ptsdts.SetPTS(t & ((std::uint64_t{1} << 33) - 1));
                // The DTS lies 0 to 3 steps of 3003 ticks before the PTS, one step being a frame
                // at 29.97 Hz on the 90 kHz clock. When t is smaller than the lag, the unsigned
                // wrap and the mask still give the right 33-bit value: t 0 with one step becomes
                // 2^33 - 3003.
                if ((op & 8) == 0)
                    ptsdts.SetDTS((t - 3003 * ((op >> 4) & 3)) & ((std::uint64_t{1} << 33) - 1));
                parser->SetPTSDTS(ptsdts);
                break;
            }
            case 1: {
                ParserUtils::PayloadTimecode timecode;
                // The remainders reach 25, 60 and 60, so values outside a clock's range arrive
                // too. Bit 3 of op counts both in op >> 3 and as the last flag.
                timecode.Set(0, static_cast<std::int16_t>(t % 26), static_cast<std::int16_t>((t >> 5) % 61),
                             static_cast<std::int16_t>((t >> 11) % 61), static_cast<std::int16_t>(op >> 3),
                             (op & 4) != 0, (op & 8) != 0);
                parser->SetPayloadTimecode(timecode);
                break;
            }
            case 2: {
                ParserUtils::PayloadTimecode timecode;
                timecode.Set(0, 1, 0, static_cast<std::int16_t>(t % 60), static_cast<std::int16_t>(t % 31),
                             (op & 4) != 0, false);
                ParserUtils::VAUXData pack;
                // Unlike the PTS above, t goes in unmasked and may exceed 33 bits. With bit 7 set,
                // the fifth argument is always 8 to 15, as that bit is part of it; otherwise it is
                // 4.
                pack.Set(t, static_cast<std::uint8_t>(op >> 3), 1440, 1080,
                         static_cast<std::uint8_t>((op & 0x80) != 0 ? (op >> 4) & 0x0F : 4), (op & 8) != 0,
                         timecode);
                parser->SetVideoFramePack(pack);
                break;
            }
            default:
                // A finish in mid-stream: the loop goes on, so the parser gets more bytes after
                // it.
                parser->FinishStream((op & 4) != 0);
                parser->GetGOPsWrittenCount();
                break;
            }
        }
        // Hands over the bytes after the last control record, which no record has flushed.
        flush();
        parser->FinishStream((control & 1) != 0);
        // Finishes a second time, with nothing fed in between.
        if ((control & 2) != 0)
            parser->FinishStream(false);
    }
    params->Release();
    return 0;
}
