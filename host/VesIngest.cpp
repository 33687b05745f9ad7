/*
 * Recognises a bare video elementary stream by its first start code, reads the picture size and
 * first timecode of an MPEG-2 stream directly, and drives the module's parser over an AVC one.
 * Probe and Ingest each build a VesRun, which holds the parser and its init parameters for one
 * pass. The order of calls matters: Create comes first, outputs are connected to the parameters
 * before Initialize takes them, and Finish follows the last Parse. Probe stops after one window,
 * while Ingest goes on until the reader has no more bytes.
 */
#include "VesIngest.h"

#include <algorithm>

#include "ComponentCalls.h"
#include "PortableFile.h"
#include "TSParser/HXBIdentifiers.h"
#include "TSParser/IVESParser.h"

namespace tsphost {

namespace {

constexpr std::uint8_t kSequenceHeaderCode = 0xB3;
constexpr std::uint8_t kGroupStartCode = 0xB8;
// An encoder may put a few zero bytes before the first start code; more is no elementary stream.
constexpr std::size_t kMaxLeadingZeros = 64;
// Bounds the scan to the first 1 MiB, however large the buffer passed in.
constexpr std::size_t kSequenceHeaderSearch = 1024 * 1024;

// The byte after the first 00 00 01, where the stream starts with it after zero bytes only.
const std::uint8_t* FirstStartCodeSuffix(const std::uint8_t* data, std::size_t size) {
    // The count includes the two zeros of the start code itself, so 00 00 00 01 gives zeros = 3
    // and a pointer to data[4]. The loop may count one past the limit, which is how a run of 65
    // zeros is told from an allowed 64.
    std::size_t zeros = 0;
    while (zeros < size && zeros <= kMaxLeadingZeros && data[zeros] == 0)
        ++zeros;
    // Testing zeros + 1 against size first keeps both data[zeros] and the returned byte inside the
    // buffer.
    if (zeros < 2 || zeros > kMaxLeadingZeros || zeros + 1 >= size || data[zeros] != 0x01)
        return nullptr;
    return data + zeros + 1;
}

} // namespace

ElementaryKind RecogniseElementaryStream(const std::uint8_t* data, std::size_t size) {
    const std::uint8_t* code = FirstStartCodeSuffix(data, size);
    if (code == nullptr)
        return ElementaryKind::None;
    // Tested before the NAL fields, though the two cannot clash: 0xB3 has its top bit set, which a
    // NAL unit header must have clear. A byte of 0x67 gives nal_unit_type 7 and so AVC.
    if (*code == kSequenceHeaderCode)
        return ElementaryKind::Mpeg2Video;
    const int forbidden_zero_bit = *code >> 7;
    const int nal_unit_type = *code & 0x1F;
    // Access unit delimiter, SEI, sequence or picture parameter set, or a slice.
    const bool opensStream =
        nal_unit_type == 1 || nal_unit_type == 5 || (nal_unit_type >= 6 && nal_unit_type <= 9);
    return forbidden_zero_bit == 0 && opensStream ? ElementaryKind::AvcVideo : ElementaryKind::None;
}

const char* ElementaryKindName(ElementaryKind kind) {
    switch (kind) {
    case ElementaryKind::Mpeg2Video:
        return "mpeg2video";
    case ElementaryKind::AvcVideo:
        return "h264";
    case ElementaryKind::None:
        break;
    }
    return "";
}

// Takes the first sequence header, then scans on for the first group header after it. A group
// header met earlier is passed over. Without a later one the result is still true, with
// firstGOPTimecode left as it was; without a sequence header out is not touched.
bool ReadFirstSequenceHeader(const std::uint8_t* data, std::size_t size, SequenceHeaderFields* out) {
    size = std::min(size, kSequenceHeaderSearch);
    bool found = false;
    // Eight bytes are the start code and the four bytes read after it, so b[3] is always within
    // size.
    for (std::size_t i = 0; i + 8 <= size; ++i) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1)
            continue;
        const std::uint8_t* b = data + i + 4;
        if (!found && data[i + 3] == kSequenceHeaderCode) {
            // Two 12-bit sizes share three bytes: 5A 04 38 gives 0x5A0 = 1440 across and 0x438 =
            // 1080 down.
            out->horizontal_size_value = b[0] << 4 | b[1] >> 4;
            out->vertical_size_value = (b[1] & 0x0F) << 8 | b[2];
            out->frame_rate_code = b[3] & 0x0F;
            found = true;
        } else if (found && data[i + 3] == kGroupStartCode) {
            // time_code: drop_frame_flag, hours 5, minutes 6, marker_bit, seconds 6, pictures 6.
            const std::uint32_t bits = static_cast<std::uint32_t>(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3];
            Timecode tc;
            // Bit 19, the marker, is skipped between minutes and seconds. For example 04 28 62 00
            // reads as 01:02:03:04 without drop frame.
            tc.dropFrame = (bits >> 31) != 0;
            tc.hours = static_cast<int>(bits >> 26 & 0x1F);
            tc.minutes = static_cast<int>(bits >> 20 & 0x3F);
            tc.seconds = static_cast<int>(bits >> 13 & 0x3F);
            tc.frames = static_cast<int>(bits >> 7 & 0x3F);
            out->firstGOPTimecode = tc;
            return true;
        }
    }
    return found;
}

namespace {

// One run of a bare stream through CVESParser, in the host's order of calls.
class VesRun {
public:
    // Keeps references and pointers only, so the reader, options and result must outlive the run.
    VesRun(const CreateInstanceFn& create, BufferReader& reader, const IngestOptions* options,
           IngestResult* result)
        : m_Create(create), m_Reader(reader), m_pOptions(options), m_Result(result) {}

    bool Create(std::string* error) {
        return CreateComponent(m_Create, TSParser::CLSID_CVESParser, TSParser::IID_IVESParser,
                               "elementary stream parser", &m_Parser, error) &&
               CreateInitParams(m_Create, &m_Params, error);
    }

    bool ConnectOutputs(std::string* error) {
        std::vector<OutputFile>& outputs = m_Result->outputs;
        AddOutput(&outputs, TSParser::kFifoVideo, "video.h264", kVideoUnitCapacity, FileFifo::Mode::Units);
        AddOutput(&outputs, TSParser::kFifoFrameIndex, "frames.idx", kIndexUnitCapacity,
                  FileFifo::Mode::Units);
        // Qualified because the member of the same name would otherwise hide the free function.
        return tsphost::ConnectOutputs(outputs, *m_pOptions, m_Params.p, error);
    }

    HXBRESULT Initialize() {
        const HXBRESULT r = m_Parser.p->Initialize(m_Params.p);
        if (r != HXBResult::Ok)
            m_Result->parseFailures.push_back(ResultText("Initialize", r));
        return r;
    }

    // The reader's window alone, kept for the caller.
    void ParseWindow() {
        const HXBRESULT r =
            m_Parser.p->Parse(m_Reader.Data(), static_cast<std::uint32_t>(m_Reader.WindowSize()));
        if (r != HXBResult::Ok)
            m_Result->parseFailures.push_back(ResultText("Parse", r));
    }

    void ParseAll(std::string* error) {
        // At least one packet's worth, so a bufferPackets of 0 or less still makes progress; 100
        // gives 18800 bytes.
        const std::size_t perBuffer =
            static_cast<std::size_t>(std::max(m_pOptions->bufferPackets, 1)) * kElementaryBytesPerPacket;
        // Input offset of the window's first byte, taken before the loop moves the reader on.
        const std::int64_t inputStart =
            m_Reader.BytesRead() - static_cast<std::int64_t>(m_Reader.WindowSize());
        for (;;) {
            const std::size_t size = std::min(m_Reader.Size(), perBuffer);
            if (size == 0)
                break;
            const HXBRESULT r = m_Parser.p->Parse(m_Reader.Data(), static_cast<std::uint32_t>(size));
            // A failed Parse does not end the run; the cap keeps a badly damaged stream from
            // growing the list without limit.
            if (r != HXBResult::Ok && m_Result->parseFailures.size() < kMaxDamageEvents)
                m_Result->parseFailures.push_back(ResultText("Parse", r));
            if (!NextBuffer(m_Reader, *m_pOptions, inputStart, size, m_Result, error))
                break;
        }
    }

    void Finish() {
        const HXBRESULT r = m_Parser.p->FinishStream(m_pOptions->endSequence ? 1 : 0);
        m_Result->finished = r == HXBResult::Ok;
        if (!m_Result->finished)
            m_Result->parseFailures.push_back(ResultText("FinishStream", r));
        // Read after FinishStream, so that the status reflects the end of the stream too.
        ReadStream();
        m_Result->interrupted = InterruptSignal() != 0;
        CloseOutputs(m_Result->outputs);
    }

    void ReadStream() {
        m_Result->status = ReadStatus(m_Parser.p->GetStatus());
        m_Result->stream.videoFormat = m_Parser.p->GetVideoFormat();
    }

private:
    const CreateInstanceFn& m_Create;
    BufferReader& m_Reader;
    const IngestOptions* m_pOptions;
    IngestResult* m_Result;
    Ref<TSParser::IVESParser> m_Parser;
    Ref<TSParser::IParserInitParams> m_Params;
};

} // namespace

bool VesIngest::Probe(BufferReader& reader, StreamInfo* info, StatusValues* status, std::string* error) {
    if (!reader.ReadAhead(kProbeWindowBytes)) {
        *error = "read failed: " + reader.ErrorText();
        return false;
    }
    // No FIFOs: the parser reads the parameter sets and the SEI and writes nothing.
    const IngestOptions none;
    // Both locals are declared before run, which points at them until it is destroyed. The
    // caller's info and status are written only once the pass is done.
    IngestResult result;
    VesRun run(m_Create, reader, &none, &result);
    if (!run.Create(error))
        return false;
    run.Initialize();
    run.ParseWindow();
    run.ReadStream();
    *info = result.stream;
    *status = result.status;
    return true;
}

// False means that the parser or the outputs could not be set up. Parser failures after that are
// left in result, in parseFailures and finished, and the return stays true.
bool VesIngest::Ingest(BufferReader& reader, const IngestOptions& options, IngestResult* result,
                       std::string* error) {
    VesRun run(m_Create, reader, &options, result);
    if (!run.Create(error) || !run.ConnectOutputs(error))
        return false;
    run.Initialize();
    run.ParseAll(error);
    run.Finish();
    return true;
}

} // namespace tsphost
