#include "IngestSession.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "PortableFile.h"
#include "TSParser/HXBIdentifiers.h"
#include "TSParser/IParserInitParams.h"
#include "TSParser/IParserStatus.h"
#include "TSParser/ITSParser2.h"
#include "TSParser/ITSParsingMode.h"
#include "TsPeek.h"

namespace tsphost {

namespace {


// Per output: the room for one open unit. An HDV GOP is about 1.5 MB; AVC GOPs can be longer.
constexpr std::int32_t kVideoUnitCapacity = 16 * 1024 * 1024;
constexpr std::int32_t kAudioUnitCapacity = 1024 * 1024;
constexpr std::int32_t kIndexUnitCapacity = 64 * 1024;

constexpr VideoFormatInfo kVideoFormats[] = {
    {1, "mpeg2video", 1440, 1080, 30, true, 1}, {2, "mpeg2video", 1440, 1080, 25, false, 1},
    {3, "mpeg2video", 1280, 720, 30, true, 0},  {4, "mpeg2video", 1280, 720, 25, false, 0},
    {5, "mpeg2video", 1280, 720, 24, true, 0},  {6, "mpeg2video", 1280, 720, 60, true, 0},
    {7, "mpeg2video", 1280, 720, 50, false, 0}, {8, "mpeg2video", 1440, 1080, 24, true, 0},
    {9, "h264", 1440, 1080, 30, true, -1},      {10, "h264", 1920, 1080, 30, true, -1},
    {11, "h264", 1280, 720, 60, true, -1},      {12, "h264", 1440, 1080, 25, false, -1},
    {13, "h264", 1920, 1080, 25, false, -1},    {14, "h264", 1280, 720, 50, false, -1},
    {15, "h264", 1920, 1080, 30, true, -1},     {16, "h264", 1280, 720, 30, true, -1},
    {17, "h264", 1920, 1080, 25, false, -1},    {18, "h264", 1280, 720, 25, false, -1},
    {19, "h264", 1920, 1080, 24, true, -1},     {20, "h264", 1280, 720, 24, true, -1},
    {21, "h264", 1920, 1080, 50, false, -1},    {22, "h264", 1920, 1080, 60, true, -1},
    {23, "h264", 1440, 1080, 24, true, -1},
};

std::string ResultText(const char* call, HXBRESULT r) {
    char text[160];
    std::snprintf(text, sizeof text, "%s returned 0x%08X", call, static_cast<unsigned>(r));
    return text;
}

// Releases a component reference when it goes out of scope.
template <typename T>
struct Ref {
    T* p = nullptr;
    ~Ref() {
        if (p != nullptr)
            p->Release();
    }
    void** Out() { return reinterpret_cast<void**>(&p); }
};

StatusValues ReadStatus(TSParser::IParserStatus* status) {
    StatusValues v;
    if (status == nullptr)
        return v;
    v.errorCount = status->GetErrorCount();
    const char* message = status->GetErrorMessage();
    v.errorMessage = message != nullptr ? message : "";
    v.framesCaptured = status->GetFramesCaptured();
    v.indexEntryCount = status->GetIndexEntryCount();
    v.spareMinimum = status->GetSpareMinimum();
    v.spareMaximum = status->GetSpareMaximum();
    v.minGOPLength = status->GetMinGOPLength();
    v.maxGOPLength = status->GetMaxGOPLength();
    v.cancelledGOPs = status->GetCancelledGOPCount();
    v.hasFirstCapturedTC = status->GetFirstCapturedTC(&v.firstCapturedFrames, &v.firstCapturedRate,
                                                      &v.firstCapturedDrop) == HXBResult::Ok &&
                           v.firstCapturedFrames != static_cast<std::int32_t>(0x80000000u);
    return v;
}

// Where the packet of a sync byte begins: a 192-byte packet's 4-byte prefix comes before it. Without
// room for that prefix, the next packet is the first whole one.
std::size_t PacketStart(std::size_t sync, std::uint32_t packetSize) {
    constexpr std::size_t kPrefix = 4;
    if (packetSize != 192)
        return sync;
    return sync >= kPrefix ? sync - kPrefix : sync + 188;
}

} // namespace

BufferReader::BufferReader(int fd, std::size_t capacity, std::int64_t size)
    : m_iFd(fd), m_Capacity(capacity), m_Store(capacity), m_llInputSize(size) {}

bool BufferReader::ReadUntil(std::size_t kept) {
    if (m_Begin + kept > m_Store.size()) {
        // Moving the kept bytes to the front is cheap next to the read: they are a buffer's tail or
        // the read-ahead, once.
        std::memmove(m_Store.data(), m_Store.data() + m_Begin, m_Kept);
        m_Begin = 0;
        if (kept > m_Store.size())
            m_Store.resize(kept);
    }
    while (!m_bEnd && m_Kept < kept) {
        const std::int64_t n = ReadSome(m_iFd, m_Store.data() + m_Begin + m_Kept, kept - m_Kept);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            m_sError = std::strerror(errno);
            return false;
        }
        if (n == 0)
            m_bEnd = true;
        m_Kept += static_cast<std::size_t>(n);
        m_llRead += n;
    }
    return true;
}

bool BufferReader::Fill() {
    return m_Kept >= m_Capacity || ReadUntil(m_Capacity);
}

bool BufferReader::ReadAhead(std::size_t bytes) {
    return ReadUntil(std::max(bytes, m_Capacity));
}

void BufferReader::Append(const std::uint8_t* bytes, std::size_t n) {
    n = std::min(n, m_Capacity - Size());
    if (m_Begin + m_Kept + n > m_Store.size()) {
        std::memmove(m_Store.data(), m_Store.data() + m_Begin, m_Kept);
        m_Begin = 0;
    }
    std::memcpy(m_Store.data() + m_Begin + m_Kept, bytes, n);
    m_Kept += n;
}

void BufferReader::Consume(std::size_t n) {
    n = std::min(n, m_Kept);
    m_Begin += n;
    m_Kept -= n;
    if (m_Kept == 0)
        m_Begin = 0;
}

const VideoFormatInfo* FindVideoFormat(std::int32_t id) {
    for (const auto& f : kVideoFormats)
        if (f.id == id)
            return &f;
    return nullptr;
}

const char* AudioCodecName(std::int32_t audioFormat) {
    switch (audioFormat) {
    case 1:
        return "mp2";
    case 2:
        return "pcm";
    case 3:
        return "ac3";
    default:
        return nullptr;
    }
}

std::vector<std::string> PossibleOutputNames() {
    return {"video.m2v",  "video.h264", "audio.mp2", "audio.pcm",  "audio.ac3",
            "frames.idx", "gops.meta",  "audio.idx", "report.json"};
}

IngestSession::IngestSession(CreateInstanceFn create) : m_Create(std::move(create)) {}

bool IngestSession::Probe(BufferReader& reader, std::int64_t maxBytes, StreamInfo* info, StatusValues* status,
                          std::string* error) {
    Ref<TSParser::ITSParser2> parser;
    HXBRESULT r = m_Create(TSParser::CLSID_CTSParser, TSParser::IID_ITSParser2, parser.Out());
    if (HXBFailed(r) || parser.p == nullptr) {
        *error = ResultText("creating the transport stream parser", r);
        return false;
    }
    if (!reader.ReadAhead(kProbeWindowBytes)) {
        *error = "read failed: " + reader.ErrorText();
        return false;
    }
    const std::size_t window = reader.WindowSize();
    const auto sync = FindSync(reader.Data(), window, &info->packetSize);
    info->syncOffset = sync.value_or(0);
    const std::size_t start = std::min(PacketStart(info->syncOffset, info->packetSize), window);
    r = parser.p->ProbeStream(reader.Data() + start, static_cast<std::uint32_t>(window - start));
    info->programMapFound = r == HXBResult::Ok;
    info->packetSize = parser.p->GetPacketSize();
    *status = ReadStatus(parser.p->GetStatus());

    // A GOP ends only at the next sequence header, often past the window: read on into a buffer of
    // our own so that the caller keeps the window.
    const std::size_t packet = info->packetSize != 0 ? info->packetSize : 188;
    const std::size_t tail = (window - start) % packet;
    BufferReader more(reader.Fd(), std::max(reader.Capacity(), kProbeWindowBytes), -1);
    more.Append(reader.Data() + window - tail, tail);
    std::int64_t read = static_cast<std::int64_t>(window);
    while (info->programMapFound && !status->hasFirstCapturedTC && !reader.AtEnd() && read < maxBytes) {
        const std::size_t before = more.Size();
        if (!more.Fill() || more.Size() == before)
            break;
        read += static_cast<std::int64_t>(more.Size() - before);
        const std::size_t whole = more.Size() / packet * packet;
        parser.p->Parse(more.Data(), static_cast<std::uint32_t>(whole));
        more.Consume(whole);
        *status = ReadStatus(parser.p->GetStatus());
        if (more.AtEnd())
            break;
    }
    info->videoFormat = parser.p->GetVideoFormat();
    info->audioFormat = parser.p->GetAudioFormat();
    return true;
}

bool IngestSession::Ingest(BufferReader& reader, const IngestOptions& options, IngestResult* result,
                           std::string* error) {
    Ref<TSParser::ITSParser2> parser;
    HXBRESULT r = m_Create(TSParser::CLSID_CTSParser, TSParser::IID_ITSParser2, parser.Out());
    if (HXBFailed(r) || parser.p == nullptr) {
        *error = ResultText("creating the transport stream parser", r);
        return false;
    }
    StreamInfo& stream = result->stream;
    // The probe looks at a window of its own size; the parse then starts again at the first packet.
    if (!reader.ReadAhead(kProbeWindowBytes)) {
        *error = "read failed: " + reader.ErrorText();
        return false;
    }
    const auto sync = FindSync(reader.Data(), reader.WindowSize(), &stream.packetSize);
    stream.syncOffset = sync.value_or(0);
    // Bytes before the first packet are not a packet; parse from its first byte on.
    const std::size_t start = PacketStart(stream.syncOffset, stream.packetSize);
    reader.Consume(start);
    r = parser.p->ProbeStream(reader.Data(), static_cast<std::uint32_t>(reader.WindowSize()));
    stream.programMapFound = r == HXBResult::Ok;
    stream.packetSize = parser.p->GetPacketSize();
    stream.videoFormat = parser.p->GetVideoFormat();
    stream.audioFormat = parser.p->GetAudioFormat();
    if (!stream.programMapFound)
        result->parseFailures.push_back(
            ResultText("ProbeStream found no complete program map in the probe window and", r));

    Ref<TSParser::IParserInitParams> params;
    r = m_Create(TSParser::CLSID_CParserInitParams, TSParser::IID_IParserInitParams, params.Out());
    if (HXBFailed(r) || params.p == nullptr) {
        *error = ResultText("creating the init parameters", r);
        return false;
    }

    const VideoFormatInfo* video = FindVideoFormat(stream.videoFormat);
    const bool avc = video != nullptr && std::strcmp(video->codec, "h264") == 0;
    auto add = [&](std::int32_t number, const char* name, std::int32_t capacity, FileFifo::Mode mode) {
        result->outputs.push_back(OutputFile{number, name, std::make_unique<FileFifo>(name, capacity, mode)});
    };
    add(TSParser::kFifoVideo, avc ? "video.h264" : "video.m2v", kVideoUnitCapacity, FileFifo::Mode::Units);
    add(TSParser::kFifoFrameIndex, "frames.idx", kIndexUnitCapacity, FileFifo::Mode::Units);
    if (!avc)
        add(TSParser::kFifoGOPMetadata, "gops.meta", kIndexUnitCapacity, FileFifo::Mode::Units);
    std::int32_t audioFormat = stream.audioFormat;
    if (audioFormat == 0)
        audioFormat = options.audioStreamType == 0x03   ? 1
                      : options.audioStreamType == 0x80 ? 2
                      : options.audioStreamType == 0x81 ? 3
                                                        : 0;
    if (const char* audio = AudioCodecName(audioFormat)) {
        const std::string name = std::string("audio.") + audio;
        result->outputs.push_back(
            OutputFile{TSParser::kFifoAudio, name,
                       std::make_unique<FileFifo>(name, kAudioUnitCapacity, FileFifo::Mode::Units)});
        // LPCM and AC-3 get an index entry per PES packet, written without units.
        if (audioFormat != 1)
            add(TSParser::kFifoAudioIndex, "audio.idx", kIndexUnitCapacity, FileFifo::Mode::Records);
    }
    for (auto& out : result->outputs) {
        if (options.interpose) {
            TSParser::IParserBaseFifo* fifo = options.interpose(out);
            if (fifo == nullptr) {
                *error = "no output for " + out.name;
                return false;
            }
            params.p->SetFifo(&out.fifo, fifo);
            continue;
        }
        if (!out.unit->Open(options.outDir + "/" + out.name, options.overwrite)) {
            *error = out.unit->Errors().empty() ? out.name : out.unit->Errors()[0];
            return false;
        }
        params.p->SetFifo(&out.fifo, out.unit.get());
    }

    const int tcRate = video != nullptr ? TimecodeRate(video->rate) : 0;
    if (options.startTimecode && tcRate > 0) {
        const std::int32_t frames = TimecodeToFrames(*options.startTimecode, tcRate);
        params.p->SetStartTimecode(frames, static_cast<std::uint16_t>(tcRate),
                                   options.startTimecode->dropFrame ? 1 : 0);
    }
    r = parser.p->Initialize(params.p);
    if (r != HXBResult::Ok)
        result->parseFailures.push_back(ResultText("Initialize", r));
    if (options.parsingMode) {
        Ref<TSParser::ITSParsingMode> mode;
        if (parser.p->QueryInterface(TSParser::IID_ITSParsingMode, mode.Out()) == HXBResult::Ok && mode.p)
            mode.p->SetParsingMode(*options.parsingMode);
    }
    if (options.startTimecode && tcRate > 0)
        parser.p->SetStartTimecode(TimecodeToFrames(*options.startTimecode, tcRate),
                                   static_cast<std::uint16_t>(tcRate),
                                   options.startTimecode->dropFrame ? 1 : 0);

    // Only AVC video stops at a GOP; MPEG-2 video would be cut at the end of every buffer and then fail
    // at the next sequence header.
    const bool untilBoundary = options.untilBoundary && avc;
    if (options.untilBoundary && !avc)
        result->notes.push_back("--until-boundary applies to AVC video only; the stream is parsed whole");
    const std::size_t packet = stream.packetSize != 0 ? stream.packetSize : 188;
    const FileFifo* videoFifo = result->outputs[0].unit.get();
    // Where the kept bytes start in the input: the read-ahead is parsed again from the first packet.
    const std::int64_t inputStart = reader.BytesRead() - static_cast<std::int64_t>(reader.WindowSize());
    const std::size_t perBuffer = static_cast<std::size_t>(std::max(options.bufferPackets, 1));
    for (;;) {
        const std::size_t whole = std::min(reader.Size() / packet, perBuffer) * packet;
        if (options.beforeParse)
            options.beforeParse(reader.Data(), whole, inputStart + result->bytesParsed);
        std::size_t at = 0;
        while (at < whole) {
            const std::uint8_t* buffer = reader.Data() + at;
            const auto size = static_cast<std::uint32_t>(whole - at);
            if (!untilBoundary) {
                r = parser.p->Parse(buffer, size);
                if (r != HXBResult::Ok)
                    result->parseFailures.push_back(ResultText("Parse", r));
                at = whole;
                break;
            }
            std::int32_t used = 0;
            r = parser.p->ParseUntilFrameBoundary(buffer, size, &used);
            if (r != HXBResult::Ok) {
                result->parseFailures.push_back(ResultText("ParseUntilFrameBoundary", r));
                at = whole;
                break;
            }
            if (used <= 0) {
                at = whole;
                break;
            }
            // The stop names the packet where the next GOP begins: hand the buffer again from there.
            ++result->boundaryStops;
            const std::size_t next = (static_cast<std::size_t>(used) + packet - 1) / packet * packet;
            at += std::max(next, packet);
        }
        result->bytesParsed += static_cast<std::int64_t>(whole);
        reader.Consume(whole);
        if (options.progress)
            options.progress(inputStart + result->bytesParsed, *videoFifo,
                             options.outDir + "/" + result->outputs[0].name);
        if (!reader.Fill()) {
            *error = "read failed: " + reader.ErrorText();
            result->parseFailures.push_back(*error);
            break;
        }
        // Short of a packet only at the end of the input.
        if (reader.Size() < packet)
            break;
    }
    r = parser.p->FinishStream(options.endSequence ? 1 : 0);
    result->finished = r == HXBResult::Ok;
    if (!result->finished)
        result->parseFailures.push_back(ResultText("FinishStream", r));
    result->status = ReadStatus(parser.p->GetStatus());
    // What the whole stream showed, where the window could not tell.
    if (stream.audioFormat == 0)
        stream.audioFormat = parser.p->GetAudioFormat();
    if (stream.videoFormat == 0)
        stream.videoFormat = parser.p->GetVideoFormat();
    for (auto& out : result->outputs)
        out.unit->Close();
    return true;
}

} // namespace tsphost
