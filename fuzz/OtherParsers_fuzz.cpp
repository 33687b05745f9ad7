// Drives the frame-index transport stream parser and the elementary stream parser component over
// arbitrary bytes, with the interface calls in the order the input gives.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "FuzzSupport.h"
#include "HXBClassRegistry.h"
#include "LeanFifo.h"
#include "TSParser/IParserInitParams.h"
#include "TSParser/IParserStatus.h"
#include "TSParser/ITSParserINX.h"
#include "TSParser/IVESParser.h"

namespace {

// Each FIFO gets this size unless bit 7 of the mask asks for 1024 instead.
constexpr std::int32_t kFifoCapacity = 32 * 1024;
// Bounds the work of one input: each operation takes two steering bytes, and whatever is left
// after 64 operations is ignored.
constexpr int kMaxCalls = 64;

// The cast from void* is only right when iid is the identifier of Interface, so the two must be
// changed together. A failed creation gives nullptr; on success the caller has to call Release.
template <class Interface>
Interface* Create(HXBRESULT (*create)(IHXBUnknown*, IHXBUnknown*, const HXBIID&, void**), IHXBUnknown* host,
                  const HXBIID& iid) {
    void* object = nullptr;
    return create(host, nullptr, iid, &object) == HXBResult::Ok ? static_cast<Interface*>(object) : nullptr;
}

// Bits 0 to 6 of mask choose FIFOs 1 to 7 and bit 7 the small size: 0x85 stores FIFOs 1 and 3 with
// 1024 each. A repeated call adds new FIFOs and keeps the replaced ones in the vector, so a raw
// pointer handed out earlier stays valid.
void StoreFifos(TSParser::IParserInitParams& params, std::vector<std::unique_ptr<tsphost::LeanFifo>>& fifos,
                std::uint8_t mask) {
    for (std::int32_t n = 1; n <= 7; ++n) {
        if ((mask & (1u << (n - 1))) == 0)
            continue;
        fifos.push_back(std::make_unique<tsphost::LeanFifo>((mask & 0x80) != 0 ? 1024 : kFifoCapacity));
        params.SetFifo(&n, fifos.back().get());
    }
}

// Each round reads an operation byte and a length byte. The higher bits of the operation byte also
// serve as flags: 0x12 is 18, so it selects case 0 and its 0x10 bit passes null parameters.
void RunINX(TSParser::ITSParserINX& parser, TSParser::IParserInitParams& params,
            std::vector<std::unique_ptr<tsphost::LeanFifo>>& fifos, Reader& r, const std::uint8_t* stream,
            std::size_t size) {
    std::size_t offset = 0;
    for (int call = 0; call < kMaxCalls && r.at < r.size; ++call) {
        const std::uint8_t op = r.Byte();
        // Four times 47 is 188, so a length byte of 4 gives one whole packet while 1, 2 or 3 end
        // inside one. The cap keeps the cut within the stream.
        const std::size_t length = std::min<std::size_t>(size - offset, std::size_t{r.Byte()} * 47);
        switch (op % 6) {
        case 0:
            // Takes bytes from the start of the stream, not from offset. The pointer and the size
            // are dropped by separate bits, so null can arrive with a nonzero size.
            parser.Initialize(
                (op & 0x10) != 0 ? nullptr : &params, (op & 0x20) != 0 ? nullptr : stream,
                static_cast<std::uint32_t>((op & 0x40) != 0 ? 0 : std::min<std::size_t>(size, length * 4)));
            break;
        case 1:
        case 2:
            // The index holds op above bit 20 and the packet number below: op 1 at offset 376
            // gives 0x00100002. The largest op, 255, still leaves the value positive.
            parser.Parse(static_cast<std::int32_t>(op) << 20 | static_cast<std::int32_t>(offset / 188),
                         stream + offset, static_cast<std::uint32_t>(length));
            offset += length;
            // Starts over at the end, as later calls would otherwise get only zero lengths.
            if (offset == size)
                offset = 0;
            break;
        case 3:
            parser.FinishStream();
            break;
        case 4:
            // The low byte of the length becomes the mask: 3 * 47 = 141 = 0x8D, which stores FIFOs
            // 1, 3 and 4 at the small size.
            StoreFifos(params, fifos, static_cast<std::uint8_t>(length));
            break;
        default:
            parser.GetVideoFormat();
            parser.GetAudioFormat();
            parser.GetPacketSize();
            break;
        }
    }
    // Runs even if the last operation was a finish, so two in a row are possible.
    parser.FinishStream();
}

void RunVES(TSParser::IVESParser& parser, TSParser::IParserInitParams& params,
            std::vector<std::unique_ptr<tsphost::LeanFifo>>& fifos, Reader& r, const std::uint8_t* stream,
            std::size_t size) {
    std::size_t offset = 0;
    for (int call = 0; call < kMaxCalls && r.at < r.size; ++call) {
        const std::uint8_t op = r.Byte();
        const std::size_t length = std::min<std::size_t>(size - offset, std::size_t{r.Byte()} * 23);
        switch (op % 5) {
        case 0:
            parser.Initialize((op & 0x10) != 0 ? nullptr : &params);
            break;
        case 1:
        case 2:
            // Null is passed only together with a zero length, unlike the Initialize call of
            // RunINX.
            parser.Parse((op & 0x20) != 0 && length == 0 ? nullptr : stream + offset,
                         static_cast<std::uint32_t>(length));
            offset += length;
            if (offset == size)
                offset = 0;
            break;
        case 3:
            // Covers -4 to 11, so negative values, zero and values above 1 are all tried: op 3
            // gives -4 and op 0xF8 gives 11.
            parser.FinishStream(static_cast<std::int32_t>(op >> 4) - 4);
            break;
        default: {
            StoreFifos(params, fifos, static_cast<std::uint8_t>(length));
            parser.GetVideoFormat();
            TSParser::IParserStatus* status = parser.GetStatus();
            if (status != nullptr) {
                status->GetErrorCount();
                status->GetErrorMessage();
            }
            break;
        }
        }
    }
    parser.FinishStream(1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 8)
        return 0;
    // Declared first so that it is destroyed last, after the FIFOs and after the Release calls
    // below.
    FuzzHost host;
    TSParser::IParserInitParams* params =
        Create<TSParser::IParserInitParams>(&CreateParserInitParams, &host, TSParser::IID_IParserInitParams);
    if (params == nullptr)
        return 0;
    std::vector<std::unique_ptr<tsphost::LeanFifo>> fifos;
    // The first 8 bytes are the calls to start with; the calls read on into the stream after them.
    Reader calls{data + 1, size - 1};
    const std::uint8_t* stream = data + 8;
    const std::size_t streamSize = size - 8;
    // data[1] is used twice: as the mask here and as the first operation byte that calls returns.
    StoreFifos(*params, fifos, data[1]);
    if ((data[0] & 1) == 0) {
        TSParser::ITSParserINX* parser =
            Create<TSParser::ITSParserINX>(&CreateTSParserINX, &host, TSParser::IID_ITSParserINX);
        if (parser != nullptr) {
            RunINX(*parser, *params, fifos, calls, stream, streamSize);
            parser->Release();
        }
    } else {
        TSParser::IVESParser* parser =
            Create<TSParser::IVESParser>(&CreateVESParser, &host, TSParser::IID_IVESParser);
        if (parser != nullptr) {
            RunVES(*parser, *params, fifos, calls, stream, streamSize);
            parser->Release();
        }
    }
    params->Release();
    return 0;
}
