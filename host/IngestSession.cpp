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
#include "TSParser/ITSParser3.h"
#include "TSParser/ITSParsingMode.h"
#include "TsPeek.h"

namespace tsphost {

namespace {

// Sync runs the search for lost packets looks at in one step.
constexpr std::size_t kResyncRuns = 16;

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
    : m_iFd(fd), m_Capacity(capacity),
      m_Store(size >= 0 ? std::min(capacity, static_cast<std::size_t>(size) + 1) : capacity),
      m_llInputSize(size) {}

bool BufferReader::ReadUntil(std::size_t kept) {
    // A file of known size needs no store beyond its end, and one byte more to see the end; a file
    // that grew past it is read on.
    if (m_llInputSize >= 0 && m_llRead <= m_llInputSize) {
        const std::size_t toEnd = m_Kept + static_cast<std::size_t>(m_llInputSize - m_llRead) + 1;
        if (toEnd < kept) {
            if (!ReadInto(toEnd))
                return false;
            if (m_bEnd)
                return true;
        }
    }
    return ReadInto(kept);
}

bool BufferReader::ReadInto(std::size_t kept) {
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
        // Asked to stop: the input ends here.
        if (InterruptSignal() != 0) {
            m_bEnd = true;
            break;
        }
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
        if (m_Kept + n > m_Store.size())
            m_Store.resize(m_Kept + n);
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

const char* DamageKindName(DamageEvent::Kind kind) {
    switch (kind) {
    case DamageEvent::Kind::LostSync:
        return "lost sync";
    case DamageEvent::Kind::BadPacket:
        return "bad packet";
    case DamageEvent::Kind::ContinuityGap:
        return "continuity gap";
    }
    return "";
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
    const auto sync = FindSync(reader.Data(), window);
    info->packetSize = sync ? sync->packetSize : 0;
    info->syncOffset = sync ? sync->offset : 0;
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

namespace {

// One ingest's calls into the module, step by step, in the host's order.
class IngestRun {
public:
    IngestRun(const CreateInstanceFn& create, BufferReader& reader, const IngestOptions& options,
              IngestResult* result)
        : m_Create(create), m_Reader(reader), m_Options(options), m_Result(result) {}

    bool Run(std::string* error) {
        if (!CreateParser(error) || !ProbeFromFirstPacket(error) || !CreateParams(error))
            return false;
        MakeOutputs();
        if (!ConnectOutputs(error))
            return false;
        Initialize();
        ParseAll(error);
        Finish();
        return true;
    }

private:
    bool CreateParser(std::string* error) {
        const HXBRESULT r = m_Create(TSParser::CLSID_CTSParser, TSParser::IID_ITSParser2, m_Parser.Out());
        if (HXBFailed(r) || m_Parser.p == nullptr) {
            *error = ResultText("creating the transport stream parser", r);
            return false;
        }
        if (m_Parser.p->QueryInterface(TSParser::IID_ITSParser3, m_Parser3.Out()) != HXBResult::Ok)
            m_Parser3.p = nullptr;
        return true;
    }

    bool CreateParams(std::string* error) {
        const HXBRESULT r =
            m_Create(TSParser::CLSID_CParserInitParams, TSParser::IID_IParserInitParams, m_Params.Out());
        if (HXBFailed(r) || m_Params.p == nullptr) {
            *error = ResultText("creating the init parameters", r);
            return false;
        }
        return true;
    }

    bool ProbeFromFirstPacket(std::string* error) {
        StreamInfo& stream = m_Result->stream;
        // The probe looks at a window of its own size; the parse then starts again at the first packet.
        if (!m_Reader.ReadAhead(kProbeWindowBytes)) {
            *error = "read failed: " + m_Reader.ErrorText();
            return false;
        }
        const auto sync = FindSync(m_Reader.Data(), m_Reader.WindowSize());
        stream.packetSize = sync ? sync->packetSize : 0;
        stream.syncOffset = sync ? sync->offset : 0;
        // Bytes before the first packet are not a packet; parse from its first byte on.
        m_Reader.Consume(PacketStart(stream.syncOffset, stream.packetSize));
        const HXBRESULT r =
            m_Parser.p->ProbeStream(m_Reader.Data(), static_cast<std::uint32_t>(m_Reader.WindowSize()));
        stream.programMapFound = r == HXBResult::Ok;
        stream.packetSize = m_Parser.p->GetPacketSize();
        stream.videoFormat = m_Parser.p->GetVideoFormat();
        stream.audioFormat = m_Parser.p->GetAudioFormat();
        if (!stream.programMapFound)
            m_Result->parseFailures.push_back(
                ResultText("ProbeStream found no complete program map in the probe window and", r));
        m_pVideo = FindVideoFormat(stream.videoFormat);
        m_bAvc = m_pVideo != nullptr && std::strcmp(m_pVideo->codec, "h264") == 0;
        return true;
    }

    // The audio format of the probe window, else the one the program map's stream type implies.
    std::int32_t AudioFormat() const {
        if (m_Result->stream.audioFormat != 0)
            return m_Result->stream.audioFormat;
        switch (m_Options.audioStreamType) {
        case 0x03:
            return 1;
        case 0x80:
            return 2;
        case 0x81:
            return 3;
        default:
            return 0;
        }
    }

    void MakeOutputs() {
        auto add = [&](std::int32_t number, const std::string& name, std::int32_t capacity,
                       FileFifo::Mode mode) {
            m_Result->outputs.push_back(
                OutputFile{number, name, std::make_unique<FileFifo>(name, capacity, mode)});
        };
        add(TSParser::kFifoVideo, m_bAvc ? "video.h264" : "video.m2v", kVideoUnitCapacity,
            FileFifo::Mode::Units);
        add(TSParser::kFifoFrameIndex, "frames.idx", kIndexUnitCapacity, FileFifo::Mode::Units);
        if (!m_bAvc)
            add(TSParser::kFifoGOPMetadata, "gops.meta", kIndexUnitCapacity, FileFifo::Mode::Units);
        const std::int32_t audioFormat = AudioFormat();
        if (const char* audio = AudioCodecName(audioFormat)) {
            add(TSParser::kFifoAudio, std::string("audio.") + audio, kAudioUnitCapacity,
                FileFifo::Mode::Units);
            // LPCM and AC-3 get an index entry per PES packet, written without units.
            if (audioFormat != 1)
                add(TSParser::kFifoAudioIndex, "audio.idx", kIndexUnitCapacity, FileFifo::Mode::Records);
        }
    }

    bool ConnectOutputs(std::string* error) {
        for (auto& out : m_Result->outputs) {
            if (m_Options.watch)
                m_Options.watch(out);
            if (m_Options.interpose) {
                TSParser::IParserBaseFifo* fifo = m_Options.interpose(out);
                if (fifo == nullptr) {
                    *error = "no output for " + out.name;
                    return false;
                }
                m_Params.p->SetFifo(&out.fifo, fifo);
                continue;
            }
            if (!out.unit->Open(m_Options.outDir + "/" + out.name, m_Options.overwrite)) {
                *error = out.unit->Errors().empty() ? out.name : out.unit->Errors()[0];
                return false;
            }
            m_Params.p->SetFifo(&out.fifo, out.unit.get());
        }
        return true;
    }

    void Initialize() {
        const int tcRate = m_pVideo != nullptr ? TimecodeRate(m_pVideo->rate) : 0;
        const bool start = m_Options.startTimecode && tcRate > 0;
        const std::int32_t startFrames = start ? TimecodeToFrames(*m_Options.startTimecode, tcRate) : 0;
        const std::int32_t drop = start && m_Options.startTimecode->dropFrame ? 1 : 0;
        if (start)
            m_Params.p->SetStartTimecode(startFrames, static_cast<std::uint16_t>(tcRate), drop);
        const HXBRESULT r = m_Parser.p->Initialize(m_Params.p);
        if (r != HXBResult::Ok)
            m_Result->parseFailures.push_back(ResultText("Initialize", r));
        if (m_Options.parsingMode) {
            Ref<TSParser::ITSParsingMode> mode;
            if (m_Parser.p->QueryInterface(TSParser::IID_ITSParsingMode, mode.Out()) == HXBResult::Ok &&
                mode.p)
                mode.p->SetParsingMode(*m_Options.parsingMode);
        }
        if (start)
            m_Parser.p->SetStartTimecode(startFrames, static_cast<std::uint16_t>(tcRate), drop);
    }

    // Hands the module packets the way ParseCounted allows: after a packet it cannot parse, the rest
    // of the buffer from the next packet on. Without that interface the rest of the buffer is lost.
    void ParseBuffer(const std::uint8_t* data, std::size_t size, bool untilBoundary, std::size_t packet,
                     std::int64_t inputOffset) {
        std::size_t at = 0;
        while (at < size) {
            const std::uint8_t* buffer = data + at;
            const auto left = static_cast<std::uint32_t>(size - at);
            std::uint32_t taken = 0;
            std::int32_t used = 0;
            const HXBRESULT r = untilBoundary ? ParseUntilBoundary(buffer, left, &used, &taken)
                                              : ParseCounted(buffer, left, &taken);
            if (r != HXBResult::Ok) {
                AddParseFailure(ResultText(untilBoundary ? "ParseUntilFrameBoundary" : "Parse", r));
                if (taken == 0 || OutputFailed())
                    return;
                // Every packet the same wherever the buffers are cut: a module that refuses them all
                // (its output failed) costs time, and the lists stay bounded.
                AddDamage({DamageEvent::Kind::BadPacket,
                           inputOffset + static_cast<std::int64_t>(at + taken - packet),
                           static_cast<std::int64_t>(packet), 1, 0});
                at += taken;
                continue;
            }
            if (!untilBoundary || used <= 0)
                return;
            // The stop names the packet where the next GOP begins: hand the buffer again from there.
            ++m_Result->boundaryStops;
            const std::size_t next = (static_cast<std::size_t>(used) + packet - 1) / packet * packet;
            at += std::max(next, packet);
        }
    }

    HXBRESULT ParseCounted(const std::uint8_t* buffer, std::uint32_t size, std::uint32_t* taken) {
        if (m_Parser3.p != nullptr)
            return m_Parser3.p->ParseCounted(buffer, size, taken);
        return m_Parser.p->Parse(buffer, size);
    }

    HXBRESULT ParseUntilBoundary(const std::uint8_t* buffer, std::uint32_t size, std::int32_t* used,
                                 std::uint32_t* taken) {
        if (m_Parser3.p != nullptr)
            return m_Parser3.p->ParseUntilFrameBoundaryCounted(buffer, size, used, taken);
        return m_Parser.p->ParseUntilFrameBoundary(buffer, size, used);
    }

    void CheckContinuity(const std::uint8_t* data, std::size_t size, std::size_t packet,
                         std::int64_t inputOffset) {
        const std::size_t prefix = packet - kTs::PacketSize;
        for (std::size_t at = 0; at < size; at += packet) {
            const std::uint8_t* p = data + at + prefix;
            if (const int missing = m_Continuity.Missing(p))
                AddDamage({DamageEvent::Kind::ContinuityGap, inputOffset + static_cast<std::int64_t>(at), 0,
                           missing, PidOf(p)});
        }
    }

    bool OutputFailed() const {
        if (m_Options.interpose)
            return false;
        for (const auto& out : m_Result->outputs)
            if (out.unit && !out.unit->Errors().empty())
                return true;
        return false;
    }

    void AddParseFailure(const std::string& failure) {
        if (m_Result->parseFailures.size() < kMaxDamageEvents)
            m_Result->parseFailures.push_back(failure);
        else
            ++m_Result->parseFailuresNotListed;
    }

    void AddDamage(const DamageEvent& e) {
        if (m_Result->damage.size() < kMaxDamageEvents)
            m_Result->damage.push_back(e);
        else
            ++m_Result->damageNotListed;
    }

    // The packets from data on whose sync byte is in place, at most whole bytes of them.
    static std::size_t AlignedPackets(const std::uint8_t* data, std::size_t whole, std::size_t packet) {
        const std::size_t prefix = packet - kTs::PacketSize;
        std::size_t aligned = 0;
        while (aligned < whole && data[aligned + prefix] == kTs::SyncByte)
            aligned += packet;
        return aligned;
    }

    // Bytes to skip from a packet whose sync byte is lost to where packets come again; the search
    // waits for more bytes where a run could still begin, unless the input has ended.
    // The search looks at a window of many runs, whatever the buffer size, so that where the stream is
    // found again does not depend on it.
    std::size_t BytesToSync(std::size_t packet) {
        const std::size_t tail = kSyncRun * packet;
        if (!m_Reader.ReadAhead(kResyncRuns * tail))
            m_Result->parseFailures.push_back("read failed: " + m_Reader.ErrorText());
        const std::uint8_t* data = m_Reader.Data();
        const std::size_t available = m_Reader.WindowSize();
        const bool more = !m_Reader.AtEnd();
        if (const auto start =
                FindPacketStart(data + 1, available - 1, static_cast<std::uint32_t>(packet), more))
            return 1 + *start;
        return more && available > tail ? available - tail : available;
    }

    // One step of the parse: the aligned packets at the front of the kept bytes, or the bytes lost
    // before the next packet. Returns the bytes used.
    std::size_t ParseStep(bool untilBoundary, std::size_t packet, std::int64_t inputOffset) {
        const std::size_t perBuffer = static_cast<std::size_t>(std::max(m_Options.bufferPackets, 1));
        const std::size_t whole = std::min(m_Reader.Size() / packet, perBuffer) * packet;
        const std::size_t aligned = AlignedPackets(m_Reader.Data(), whole, packet);
        if (aligned > 0 || whole == 0) {
            CheckContinuity(m_Reader.Data(), aligned, packet, inputOffset);
            if (m_Options.beforeParse)
                m_Options.beforeParse(m_Reader.Data(), aligned, inputOffset);
            ParseBuffer(m_Reader.Data(), aligned, untilBoundary, packet, inputOffset);
            return aligned;
        }
        const std::size_t skip = BytesToSync(packet);
        AddDamage({DamageEvent::Kind::LostSync, inputOffset, static_cast<std::int64_t>(skip), 0, 0});
        m_Result->bytesSkipped += static_cast<std::int64_t>(skip);
        return skip;
    }

    void ParseAll(std::string* error) {
        // Only AVC video stops at a GOP; MPEG-2 video would be cut at the end of every buffer and then
        // fail at the next sequence header.
        const bool untilBoundary = m_Options.untilBoundary && m_bAvc;
        if (m_Options.untilBoundary && !m_bAvc)
            m_Result->notes.push_back(
                "--until-boundary applies to AVC video only; the stream is parsed whole");
        const std::uint32_t packetSize = m_Result->stream.packetSize;
        const std::size_t packet = packetSize != 0 ? packetSize : 188;
        // Where the kept bytes start in the input: the read-ahead is parsed again from the first packet.
        const std::int64_t inputStart =
            m_Reader.BytesRead() - static_cast<std::int64_t>(m_Reader.WindowSize());
        for (;;) {
            const std::size_t used = ParseStep(untilBoundary, packet, inputStart + m_Result->bytesParsed);
            m_Result->bytesParsed += static_cast<std::int64_t>(used);
            m_Reader.Consume(used);
            if (m_Options.progress)
                m_Options.progress(inputStart + m_Result->bytesParsed);
            if (!m_Reader.Fill()) {
                *error = "read failed: " + m_Reader.ErrorText();
                m_Result->parseFailures.push_back(*error);
                break;
            }
            // Short of a packet only at the end of the input.
            if (m_Reader.Size() < packet)
                break;
            // Nothing more can be written once an output has failed: the module would only refuse
            // every packet from here on.
            if (OutputFailed()) {
                m_Result->notes.push_back("an output failed; the parse stopped there");
                break;
            }
        }
    }

    void Finish() {
        const HXBRESULT r = m_Parser.p->FinishStream(m_Options.endSequence ? 1 : 0);
        m_Result->finished = r == HXBResult::Ok;
        if (!m_Result->finished)
            m_Result->parseFailures.push_back(ResultText("FinishStream", r));
        m_Result->status = ReadStatus(m_Parser.p->GetStatus());
        m_Result->interrupted = InterruptSignal() != 0;
        if (m_Parser3.p != nullptr)
            m_Parser3.p->GetRepeatedPacketCount(&m_Result->repeatedPackets);
        // What the whole stream showed, where the window could not tell.
        StreamInfo& stream = m_Result->stream;
        if (stream.audioFormat == 0)
            stream.audioFormat = m_Parser.p->GetAudioFormat();
        if (stream.videoFormat == 0)
            stream.videoFormat = m_Parser.p->GetVideoFormat();
        for (auto& out : m_Result->outputs)
            out.unit->Close();
    }

    const CreateInstanceFn& m_Create;
    BufferReader& m_Reader;
    const IngestOptions& m_Options;
    IngestResult* m_Result;
    Ref<TSParser::ITSParser2> m_Parser;
    Ref<TSParser::ITSParser3> m_Parser3; // null where the module does not offer it
    Ref<TSParser::IParserInitParams> m_Params;
    const VideoFormatInfo* m_pVideo = nullptr;
    bool m_bAvc = false;
    ContinuityCheck m_Continuity;
};

} // namespace

bool IngestSession::Ingest(BufferReader& reader, const IngestOptions& options, IngestResult* result,
                           std::string* error) {
    return IngestRun(m_Create, reader, options, result).Run(error);
}

} // namespace tsphost
