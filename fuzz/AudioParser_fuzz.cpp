// Feeds arbitrary packets and GOP ranges, in the order the input gives, through the audio parser of
// the stream type the first byte picks.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "AudioElementaryStreamParser.h"
#include "LeanFifo.h"
#include "PMTParser.h"
#include "ParserFormatTranslator.h"
#include "ParserInputBufferWrapper.h"
#include "ParserStatus.h"
#include "ParserUtils.h"

namespace {

constexpr std::size_t kPacketSize = 188;
constexpr std::size_t kPrefixSize = 4;
constexpr std::size_t kHostPackets = 64;
constexpr std::int32_t kFifoCapacity = 64 * 1024;

struct Reader {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
    bool More() const { return at < size; }
    std::uint8_t Byte() { return at < size ? data[at++] : 0; }
    // PTS near a few bases, so that packets and ranges meet, and now and then any 33-bit value.
    std::uint64_t Time() {
        const std::uint8_t kind = Byte();
        const std::uint64_t small = std::uint64_t{Byte()} << 8 | Byte();
        if ((kind & 0xC0) == 0xC0)
            return (std::uint64_t{kind} << 32 | small << 16 | std::uint64_t{Byte()} << 8 | Byte()) &
                   (kAudioElementaryStreamParser::PTSModulus - 1);
        static const std::uint64_t kBases[] = {0, 100000, (std::uint64_t{1} << 33) - 40000, 1000000};
        return (kBases[kind & 3] + small * ((kind >> 2) & 0x0F)) &
               (kAudioElementaryStreamParser::PTSModulus - 1);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    Reader r{data, size};
    const std::uint8_t config = r.Byte();
    static const std::uint32_t kTypes[] = {kAudioElementaryStreamParser::StreamTypeMPEG1Audio,
                                           kAudioElementaryStreamParser::StreamTypeLPCM,
                                           kAudioElementaryStreamParser::StreamTypeAC3, 0x0F};
    static const std::int32_t kKinds[] = {kPMTParser::AudioKindMPEG1, kPMTParser::AudioKind80,
                                          kPMTParser::AudioKind81, 0};
    const std::uint32_t type = kTypes[config & 3];
    const std::int32_t kind = (config & 0x20) != 0 ? kKinds[(config >> 6) & 3] : kKinds[config & 3];
    const std::size_t prefix = (config & 0x10) != 0 ? kPrefixSize : 0;
    const std::size_t stride = kPacketSize + prefix;

    ParserStatus status;
    ParserFormatTranslator translator;
    tsphost::LeanFifo audio(kFifoCapacity);
    tsphost::LeanFifo index(kFifoCapacity);
    std::unique_ptr<AudioElementaryStreamParser> parser(
        CreateAudioElementaryStreamParser(type, &status, &translator, (config & 4) != 0 ? nullptr : &audio,
                                          (config & 8) != 0 ? nullptr : &index));
    if (parser == nullptr)
        return 0;

    // The host's buffer of one parse call: the parser reports where a PES packet starts in it.
    std::unique_ptr<std::array<std::uint8_t, kHostPackets*(kPacketSize + kPrefixSize)>> host(
        new std::array<std::uint8_t, kHostPackets*(kPacketSize + kPrefixSize)>());
    ParserInputBufferWrapper input;
    std::size_t packet = 0;
    bool firstInCall = true;
    while (r.More()) {
        const std::uint8_t op = r.Byte();
        switch (op & 7) {
        case 0: {
            ParserUtils::GOPPTSRange range;
            const std::uint64_t start = r.Time();
            const std::uint64_t length = std::uint64_t{r.Byte()} << 8 | r.Byte();
            const std::uint64_t end = (op & 0x80) != 0 ? r.Time() : start + length * 16;
            range.Init(start, end, (op & 0x08) != 0);
            range.SetHoldsVideo((op & 0x10) == 0);
            parser->AddGOPPTSRange(range);
            parser->GetCompletedRangeCount();
            break;
        }
        case 1:
            // A new parse call.
            packet = 0;
            firstInCall = true;
            break;
        case 2:
            if ((op & 0x08) != 0)
                parser->FinishStream();
            break;
        default: {
            // One packet of the audio PID: its payload is the next bytes of the input.
            if (packet == kHostPackets) {
                packet = 0;
                firstInCall = true;
            }
            AudioPacketInfo info;
            info.m_bPESStart = (op & 0x08) != 0;
            info.m_lAudioKind = kind;
            info.m_lPacketPrefixLength = static_cast<std::int32_t>(prefix);
            info.m_bFirstAudioPacket = firstInCall;
            if (info.m_bPESStart) {
                info.m_ullPTS = (op & 0x10) != 0 ? 0 : r.Time();
                info.m_usPESPayloadSize = static_cast<std::uint16_t>(r.Byte() << 8 | r.Byte());
                info.m_pBufferStart = host->data();
            }
            // A transport header, and on a PES start a PES header, of up to 39 bytes before it.
            const std::size_t wanted = kPacketSize - 4 - (op >> 5) * 5;
            std::uint8_t* at = host->data() + packet * stride;
            std::fill(at, at + stride, 0xFF);
            // Short payloads say their length; the others take what they can.
            const std::size_t length = (op & 4) != 0 ? r.Byte() : wanted;
            const std::size_t count = std::min({wanted, length, r.size - r.at});
            std::copy(r.data + r.at, r.data + r.at + count, at + prefix + kPacketSize - count);
            r.at += count;
            if (!input.Initialize(at + prefix, static_cast<std::int32_t>(kPacketSize), &status))
                return 0;
            input.SkipBytes(static_cast<std::int32_t>(kPacketSize - count));
            parser->ParseAudioElementaryStreamData(info, input);
            ++packet;
            firstInCall = false;
            break;
        }
        }
    }
    parser->FinishStream();
    parser->FinishStream();
    return 0;
}
