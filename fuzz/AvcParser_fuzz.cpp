// Feeds arbitrary bytes, as an AVC elementary stream in pieces, through one of the AVC parsers.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "Mp4VESParser.h"
#include "ParserFormatTranslator.h"
#include "ParserInputBuffer.h"
#include "ParserStatus.h"

namespace {

// A FIFO that keeps nothing and stops the run at the first break of the call order.
class CheckingFifo final : public TSParser::IParserBaseFifo {
public:
    CheckingFifo() = default;
    virtual ~CheckingFifo() = default;

    void BeginGOP() override {
        Require(!m_bPending);
        m_bOpen = true;
    }
    void DiscardGOP() override {
        Require(!m_bPending);
        m_bOpen = false;
    }
    std::int32_t GetBytesWrittenForThisGOP() override { return 0; }
    HXBRESULT TrimBytesFromEnd(std::int32_t) override { return HXBResult::Unexpected; }
    HXBRESULT FinishGOP() override {
        Require(!m_bPending);
        m_bOpen = false;
        return (++m_lFinishes % 13 == 0) ? HXBResult::Failure : HXBResult::Ok;
    }
    std::int32_t ReqGivePtr(std::int32_t count, std::uint8_t** pointer) override {
        Require(!m_bPending && pointer != nullptr && count >= 0 && m_bOpen);
        m_bPending = true;
        *pointer = nullptr;
        // Now and then the FIFO is full.
        if (++m_lRequests % 17 == 0)
            return 0;
        if (m_Space.size() < static_cast<std::size_t>(count))
            m_Space.resize(static_cast<std::size_t>(count));
        m_lGranted = count;
        *pointer = m_Space.data();
        return count;
    }
    void AckGivePtr(std::int32_t count) override {
        Require(m_bPending && count >= 0 && count <= m_lGranted);
        m_lGranted -= count;
        m_bPending = m_lGranted > 0;
    }
    void ReservedSlot7() override { std::abort(); }
    void AbortGivePtr() override {
        Require(m_bPending);
        m_bPending = false;
        m_lGranted = 0;
    }

private:
    static void Require(bool condition) {
        if (!condition)
            std::abort();
    }

    std::vector<std::uint8_t> m_Space;
    std::int32_t m_lGranted = 0;
    std::int32_t m_lRequests = 0;
    std::int32_t m_lFinishes = 0;
    bool m_bPending = false;
    bool m_bOpen = false;
};

// SPS (Main profile, 1440x1080 25 frames/s, interlaced, an HRD and pic_struct in the VUI) and PPS, so
// that slice headers and picture timing are read with field flags and delays.
const std::uint8_t kParameterSets[] = {0x00, 0x00, 0x00, 0x01, 0x67, 0x4D, 0x00, 0x28, 0xED, 0x00, 0xB4,
                                       0x08, 0x8F, 0xB8, 0x40, 0x00, 0x00, 0x03, 0x00, 0x40, 0x00, 0x00,
                                       0x0C, 0xB8, 0x90, 0x03, 0xE9, 0x00, 0x3E, 0x8A, 0xF7, 0xBE, 0x0A,
                                       0x00, 0x00, 0x00, 0x01, 0x68, 0xEE, 0x3C, 0x80};

template <class Parser>
void Run(Parser& parser, const std::vector<std::uint8_t>& stream, std::uint32_t seed, ParserStatus& status,
         ParserFormatTranslator& translator) {
    ParserInputBuffer input;
    std::size_t at = 0;
    std::uint32_t x = seed | 1;
    while (at < stream.size()) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        const std::size_t size = std::min<std::size_t>(1 + x % 300, stream.size() - at);
        if (!input.Initialize(stream.data() + at, static_cast<std::int32_t>(size), &status))
            return;
        parser.ParseVideoElementaryStream(input, &translator);
        // After a stop the rest of the input is left; the stream goes on from the next piece.
        status.SetFrameBoundaryFound(false);
        at += size;
    }
    parser.FinishStream();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    const std::uint8_t config = data[0];
    const std::uint32_t seed = data[1] * 2654435761u;
    data += 2;
    size -= 2;

    // 0x47 becomes a start code, so that generated transport packets turn into many NAL units.
    std::vector<std::uint8_t> stream;
    if (config & 1)
        stream.assign(std::begin(kParameterSets), std::end(kParameterSets));
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0x47) {
            stream.insert(stream.end(), {0, 0, 1});
            continue;
        }
        stream.push_back(data[i]);
    }

    // One parser per input: each holds a 2 MB unit buffer, and the replay runs many inputs.
    ParserStatus status;
    ParserFormatTranslator translator;
    if (config & 16) {
        CheckingFifo inx;
        Mp4VESParserINX parser(&status, &inx);
        Run(parser, stream, seed, status, translator);
    } else {
        status.SetStopAtFrameBoundary((config & 2) != 0);
        CheckingFifo video, index;
        Mp4VESParser parser(&status, (config & 4) ? nullptr : &video, (config & 8) ? nullptr : &index);
        Run(parser, stream, seed, status, translator);
    }
    return 0;
}
