#include "IngestSession.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "ComponentCalls.h"
#include "ContinuedOffsets.h"
#include "JobThread.h"
#include "PortableFile.h"
#include "TSParser/HXBIdentifiers.h"
#include "TSParser/IParserInitParams.h"
#include "TSParser/IParserStatus2.h"
#include "TSParser/ITSParser3.h"
#include "TSParser/ITSParsingMode.h"
#include "TsPeek.h"

namespace tsphost {

namespace {

// What a parse that stops at GOP boundaries reads ahead: several GOPs of any HDV or AVC stream.
// A call gets the packets up to a boundary the module will find in them, whatever the buffer size.
constexpr std::size_t kBoundaryWindowBytes = 8 * 1024 * 1024;
// Buffers from this size on are looked at on the observer thread; for smaller ones the hand-over
// would cost more than the look.
constexpr std::size_t kLookAsideBytes = 64 * 1024;

constexpr std::uint8_t kNalTypeMask = 0x1F;
constexpr std::uint8_t kNalTypeSps = 7;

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

} // namespace

std::string ResultText(const char* call, HXBRESULT r) {
    char text[160];
    std::snprintf(text, sizeof text, "%s returned 0x%08X", call, static_cast<unsigned>(r));
    return text;
}

// A timecode's frame count while there is none.
constexpr std::int32_t kNoTimecode = static_cast<std::int32_t>(0x80000000u);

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
                           v.firstCapturedFrames != kNoTimecode;
    Ref<TSParser::IParserStatus2> status2;
    if (status->QueryInterface(TSParser::IID_IParserStatus2, status2.Out()) != HXBResult::Ok ||
        status2.p == nullptr)
        return v;
    v.hasStatus2 = true;
    v.startMissed = status2.p->GetMissedStartTimecode() != 0;
    v.atOrPastStart = status2.p->GetIsAtOrPastStartTimecode() != 0;
    v.firstCapturedFrame = status2.p->GetFirstCapturedFrame();
    v.timecodeBreaks = status2.p->GetTimecodeBreakCount();
    v.shuttling = status2.p->GetShuttling() != 0;
    std::int32_t first = kNoTimecode, last = kNoTimecode;
    std::uint16_t lastRate = 0;
    std::int32_t lastDrop = 0;
    if (status2.p->GetFirstTimecodeSeen(&first, &v.seenRate, &v.seenDrop) == HXBResult::Ok &&
        status2.p->GetLastTimecodeSeen(&last, &lastRate, &lastDrop) == HXBResult::Ok &&
        first != kNoTimecode && last != kNoTimecode) {
        v.firstSeenFrames = first;
        v.lastSeenFrames = last;
    }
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

BufferReader::BufferReader(int fd, std::size_t capacity, std::int64_t size)
    : m_iFd(fd), m_Capacity(capacity), m_llInputSize(size) {
    m_llViewOffset = size > 0 ? SeekFile(fd, 0, SEEK_CUR) : -1;
    if (m_llViewOffset >= 0)
        m_pWindow = std::make_unique<FileWindow>(fd);
    else
        // A file of known size needs no store beyond its end, and one byte more to see the end.
        m_Store.resize(size >= 0 ? std::min(capacity, static_cast<std::size_t>(size) + 1) : capacity);
}

bool BufferReader::MapUntil(std::size_t kept) {
    const std::int64_t end = m_llViewOffset + static_cast<std::int64_t>(m_Kept);
    const std::int64_t size = FileSize(m_iFd);
    if (size >= 0 && (size < end || size < m_llInputSize))
        return EndWhereTheFileEnds();
    if (SeekFile(m_iFd, 0, SEEK_CUR) != end || size < end) {
        LeaveWindow();
        return false;
    }
    const auto n = static_cast<std::size_t>(
        std::min<std::int64_t>(static_cast<std::int64_t>(kept), size - m_llViewOffset));
    if (n > m_Kept) {
        const std::uint8_t* view = m_pWindow->View(m_llViewOffset, n);
        if (view == nullptr || SeekFile(m_iFd, m_llViewOffset + static_cast<std::int64_t>(n), SEEK_SET) < 0) {
            LeaveWindow();
            return false;
        }
        m_pView = view;
        m_llRead += static_cast<std::int64_t>(n - m_Kept);
        m_Kept = n;
    }
    if (m_Kept < kept)
        m_bEnd = true;
    return true;
}

bool BufferReader::EndWhereTheFileEnds() {
    const std::int64_t size = FileSize(m_iFd);
    const std::int64_t cut = m_pWindow->CutOffset();
    const bool shrank =
        size >= 0 && (size < m_llInputSize || size < m_llViewOffset + static_cast<std::int64_t>(m_Kept));
    std::int64_t end = size >= 0 ? size : m_llViewOffset;
    if (cut >= 0)
        end = std::min(end, cut);
    const auto valid = static_cast<std::size_t>(
        std::clamp<std::int64_t>(end - m_llViewOffset, 0, static_cast<std::int64_t>(m_Kept)));
    m_llRead -= static_cast<std::int64_t>(m_Kept - valid);
    m_Kept = valid;
    LeaveWindow();
    m_bEnd = true;
    // A page that went while the file kept its size could not be read from the disk.
    m_sError = shrank ? "the input shrank while it was read" : std::strerror(EIO);
    return false;
}

void BufferReader::LeaveWindow() {
    std::vector<std::uint8_t> store(std::max(m_Capacity, m_Kept));
    if (m_Kept > 0)
        std::memcpy(store.data(), m_pView, m_Kept);
    m_Store.swap(store);
    m_Begin = 0;
    m_pView = nullptr;
    m_pWindow.reset();
}

bool BufferReader::ReadUntil(std::size_t kept) {
    if (m_pWindow != nullptr) {
        // What the parse was handed may have read as zeros from there: it ends before.
        if (m_pWindow->CutOffset() >= 0)
            return EndWhereTheFileEnds();
        if (m_bEnd || m_Kept >= kept)
            return true;
        // Asked to stop: the input ends here.
        if (InterruptSignal() != 0) {
            m_bEnd = true;
            return true;
        }
        if (MapUntil(kept))
            return true;
        if (m_bEnd)
            return false;
    }
    // A file of known size is read up to its end first; a file that grew past it is read on.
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
        // the read-ahead, and room for a second read-ahead behind it keeps a window that moves on
        // from being moved at every step.
        std::memmove(m_Store.data(), m_Store.data() + m_Begin, m_Kept);
        m_Begin = 0;
        if (kept > m_Store.size())
            m_Store.resize(2 * kept);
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
    if (m_Kept < m_Capacity)
        return ReadUntil(m_Capacity);
    // A window that holds more than a buffer (the probe's read-ahead) is not moved: a file cut under
    // it is still seen before its bytes are handed on, but for a cut while they are parsed.
    if (m_pWindow != nullptr && WindowLost())
        return EndWhereTheFileEnds();
    return true;
}

bool BufferReader::WindowLost() {
    if (m_pWindow->CutOffset() >= 0)
        return true;
    const std::int64_t size = FileSize(m_iFd);
    return size >= 0 && size < m_llViewOffset + static_cast<std::int64_t>(m_Kept);
}

bool BufferReader::ReadAhead(std::size_t bytes) {
    return ReadUntil(std::max(bytes, m_Capacity));
}

void BufferReader::Append(const std::uint8_t* bytes, std::size_t n) {
    if (m_pWindow != nullptr)
        LeaveWindow();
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
    if (m_pWindow != nullptr) {
        m_pView += n;
        m_llViewOffset += static_cast<std::int64_t>(n);
        m_Kept -= n;
        return;
    }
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
    case DamageEvent::Kind::MendedPesHeader:
        return "mended PES header";
    }
    return "";
}

std::vector<std::string> PossibleOutputNames() {
    return {"video.m2v",  "video.h264", "audio.mp2", "audio.pcm",    "audio.ac3",
            "frames.idx", "gops.meta",  "audio.idx", "sequence.inx", "report.json"};
}

IngestSession::IngestSession(CreateInstanceFn create) : m_Create(std::move(create)) {}

bool IngestSession::Probe(BufferReader& reader, std::int64_t maxBytes, StreamInfo* info, StatusValues* status,
                          std::string* error) {
    Ref<TSParser::ITSParser2> parser;
    if (!CreateComponent(m_Create, TSParser::CLSID_CTSParser, TSParser::IID_ITSParser2,
                         "transport stream parser", &parser, error))
        return false;
    if (!reader.ReadAhead(kProbeWindowBytes)) {
        *error = "read failed: " + reader.ErrorText();
        return false;
    }
    const std::size_t window = reader.WindowSize();
    const auto sync = FindSync(reader.Data(), window);
    info->packetSize = sync ? sync->packetSize : 0;
    info->syncOffset = sync ? sync->offset : 0;
    const std::size_t start = std::min(PacketStart(info->syncOffset, info->packetSize), window);
    const HXBRESULT r =
        parser.p->ProbeStream(reader.Data() + start, static_cast<std::uint32_t>(window - start));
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
        m_Result->start = m_Options.startTimecode;
        if (!CreateParser(error) || !ProbeFromFirstPacket(error) || !CheckStartTimecode(error) ||
            !CreateParams(error))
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
        if (!CreateComponent(m_Create, TSParser::CLSID_CTSParser, TSParser::IID_ITSParser2,
                             "transport stream parser", &m_Parser, error))
            return false;
        if (m_Parser.p->QueryInterface(TSParser::IID_ITSParser3, m_Parser3.Out()) != HXBResult::Ok)
            m_Parser3.p = nullptr;
        return true;
    }

    // A start that no frame of the stream can carry is refused before anything is parsed.
    bool CheckStartTimecode(std::string* error) {
        if (!m_Options.startTimecode || m_pVideo == nullptr)
            return true;
        const std::string problem =
            TimecodeLabelProblem(*m_Options.startTimecode, TimecodeLabelRate(m_pVideo->rate));
        if (!problem.empty()) {
            *error = "start timecode " + FormatTimecode(*m_Options.startTimecode) +
                     " does not exist in this stream: " + problem;
            return false;
        }
        if (m_bAvc)
            m_Result->notes.push_back("--start-tc applies to MPEG-2 video only; the stream is parsed whole");
        return true;
    }

    bool CreateParams(std::string* error) { return CreateInitParams(m_Create, &m_Params, error); }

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
        const std::size_t packet = stream.packetSize != 0 ? stream.packetSize : kTs::PacketSize;
        TsPeek peek(static_cast<std::uint32_t>(packet));
        // The tables come early in the window; once read, the rest of it tells no more.
        const std::size_t whole = m_Reader.WindowSize() / packet * packet;
        for (std::size_t at = 0; at < whole && !peek.Tables().found; at += packet)
            peek.Feed(m_Reader.Data() + at, packet);
        m_usVideoPid = peek.Tables().PidOfType(kTs::StreamTypeAvcVideo);
        return true;
    }

    // The audio format of the probe window, else the one the program map's stream type implies.
    std::int32_t AudioFormat() const {
        if (m_Result->stream.audioFormat != 0)
            return m_Result->stream.audioFormat;
        return AudioFormatOfStreamType(m_Options.audioStreamType);
    }

    void MakeOutputs() {
        // The outputs are written on one thread of their own; small units go out together.
        auto writer = std::make_shared<FileWriter>();
        std::vector<OutputFile>& outputs = m_Result->outputs;
        AddOutput(&outputs, TSParser::kFifoVideo, m_bAvc ? "video.h264" : "video.m2v", kVideoUnitCapacity,
                  FileFifo::Mode::Units, writer);
        AddOutput(&outputs, TSParser::kFifoFrameIndex, "frames.idx", kIndexUnitCapacity,
                  FileFifo::Mode::Units, writer);
        if (!m_bAvc)
            AddOutput(&outputs, TSParser::kFifoGOPMetadata, "gops.meta", kIndexUnitCapacity,
                      FileFifo::Mode::Units, writer);
        AddAudioOutputs(&outputs, AudioFormat(), writer);
    }

    bool ConnectOutputs(std::string* error) {
        const auto between = [this](std::vector<TSParser::IParserBaseFifo*>* fifos) {
            if (!StopsAtBoundaries())
                return;
            TSParser::IParserBaseFifo** video = nullptr;
            TSParser::IParserBaseFifo** index = nullptr;
            for (std::size_t i = 0; i < fifos->size(); ++i) {
                if (m_Result->outputs[i].fifo == TSParser::kFifoVideo)
                    video = &(*fifos)[i];
                if (m_Result->outputs[i].fifo == TSParser::kFifoFrameIndex)
                    index = &(*fifos)[i];
            }
            m_pOffsets = std::make_unique<ContinuedOffsets>(*video, *index);
            *video = m_pOffsets->Video();
            *index = m_pOffsets->Index();
        };
        return tsphost::ConnectOutputs(m_Result->outputs, m_Options, m_Params.p, error, between);
    }

    // Only AVC video stops at a GOP; MPEG-2 video would be cut at the end of every buffer and then
    // fail at the next sequence header.
    bool StopsAtBoundaries() const { return m_Options.untilBoundary && m_bAvc; }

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
    // With untilBoundary, ends at a stop: the bytes used up to it.
    std::size_t ParseBuffer(const std::uint8_t* data, std::size_t size, bool untilBoundary,
                            std::size_t packet, std::int64_t inputOffset) {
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
                    return size;
                // Every packet the same wherever the buffers are cut: a module that refuses them all
                // (its output failed) costs time, and the lists stay bounded.
                AddDamage({DamageEvent::Kind::BadPacket,
                           inputOffset + static_cast<std::int64_t>(at + taken - packet),
                           static_cast<std::int64_t>(packet), 1, 0});
                at += taken;
                continue;
            }
            if (!untilBoundary || used <= 0)
                return size;
            // The stop names the packet where the next GOP begins: the next call starts there.
            ++m_Result->boundaryStops;
            m_pOffsets->Stopped();
            const std::size_t next = (static_cast<std::size_t>(used) + packet - 1) / packet * packet;
            return at + std::max(next, packet);
        }
        return size;
    }

    // Whether the module will find a GOP boundary in these packets: a sequence parameter set in a
    // video PES packet after the first that begins here (the first one's is the GOP the call starts
    // with), and a later video PES packet by whose start the I picture after it has been read.
    bool HoldsBoundary(const std::uint8_t* data, std::size_t size, std::size_t packet) const {
        const std::size_t prefix = packet - kTs::PacketSize;
        int starts = 0;
        bool sps = false;
        for (std::size_t at = 0; at + packet <= size; at += packet) {
            const std::optional<Packet> p = ReadPacket(data + at + prefix);
            if (!p || p->pid != m_usVideoPid || p->payload == nullptr)
                continue;
            if (p->payload_unit_start_indicator) {
                if (sps)
                    return true;
                ++starts;
            }
            for (std::size_t i = 0; starts > 1 && i + 3 < p->payloadSize; ++i)
                if (p->payload[i] == 0 && p->payload[i + 1] == 0 && p->payload[i + 2] == 1 &&
                    (p->payload[i + 3] & kNalTypeMask) == kNalTypeSps)
                    sps = true;
        }
        return false;
    }

    // The readers beside the module and the continuity check see every packet once, however often
    // the module is handed it. Where they may, they look on the observer thread while the module
    // parses the same bytes, which stay in place until EndLook.
    void LookAtPackets(const std::uint8_t* data, std::size_t size, std::size_t packet,
                       std::int64_t inputOffset) {
        const std::int64_t end = inputOffset + static_cast<std::int64_t>(size);
        if (end <= m_llLookedAtUpTo)
            return;
        const std::size_t from =
            m_llLookedAtUpTo > inputOffset ? static_cast<std::size_t>(m_llLookedAtUpTo - inputOffset) : 0;
        m_llLookedAtUpTo = end;
        data += from;
        size -= from;
        inputOffset += static_cast<std::int64_t>(from);
        if (!m_Options.beforeParseAside || size < kLookAsideBytes) {
            tsphost::CheckContinuity(m_Continuity, data, size, packet, inputOffset, m_Result);
            if (m_Options.beforeParse)
                m_Options.beforeParse(data, size, inputOffset);
            return;
        }
        if (!m_pObserver)
            m_pObserver = std::make_unique<JobThread>();
        m_bLookingAside = true;
        m_Look = m_pObserver->Post([this, data, size, packet, inputOffset] {
            tsphost::CheckContinuity(m_Continuity, data, size, packet, inputOffset, &m_AsideGaps);
            if (m_Options.beforeParse)
                m_Options.beforeParse(data, size, inputOffset);
        });
    }

    // The damage list gets the gaps looked at aside before what the parse of the same packets
    // found, as when they are looked at first.
    void EndLook() {
        if (!m_bLookingAside)
            return;
        m_pObserver->Wait(m_Look);
        m_bLookingAside = false;
        for (const DamageEvent& e : m_AsideGaps)
            tsphost::AddDamage(m_Result, e);
        for (const DamageEvent& e : m_HeldDamage)
            tsphost::AddDamage(m_Result, e);
        m_AsideGaps.clear();
        m_HeldDamage.clear();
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

    bool OutputFailed() const { return AnyOutputFailed(m_Result->outputs, m_Options); }

    void AddParseFailure(const std::string& failure) {
        if (m_Result->parseFailures.size() < kMaxDamageEvents)
            m_Result->parseFailures.push_back(failure);
        else
            ++m_Result->parseFailuresNotListed;
    }

    void AddDamage(const DamageEvent& e) {
        if (m_bLookingAside)
            m_HeldDamage.push_back(e);
        else
            tsphost::AddDamage(m_Result, e);
    }

    // The packets from data on whose sync byte is in place, at most whole bytes of them, up to the
    // first whose PES header can be mended: then *mended is where that one is, a copy of it mended in
    // m_Mended. One pass: it is the first touch of every packet.
    std::size_t AlignedPackets(const std::uint8_t* data, std::size_t whole, std::size_t packet,
                               std::optional<std::size_t>* mended) {
        const std::size_t prefix = packet - kTs::PacketSize;
        std::size_t at = 0;
        for (; at < whole && data[at + prefix] == kTs::SyncByte; at += packet) {
            if ((data[at + prefix + 1] & 0x40) == 0)
                continue;
            std::copy(data + at, data + at + packet, m_Mended.begin());
            if (RepairPesHeaderLength(m_Mended.data() + prefix)) {
                *mended = at;
                break;
            }
        }
        return at;
    }

    // One step of the parse: the aligned packets at the front of the kept bytes, or the bytes lost
    // before the next packet. Returns the bytes used.
    std::size_t ParseStep(bool untilBoundary, std::size_t packet, std::int64_t inputOffset) {
        const std::size_t perBuffer = static_cast<std::size_t>(std::max(m_Options.bufferPackets, 1));
        std::size_t whole = std::min(m_Reader.Size() / packet, perBuffer) * packet;
        if (untilBoundary) {
            // Handed packets without a boundary, the module would close the GOP at their end.
            if (!m_Reader.ReadAhead(kBoundaryWindowBytes))
                AddParseFailure("read failed: " + m_Reader.ErrorText());
            whole = m_Reader.WindowSize() / packet * packet;
        }
        const std::uint8_t* data = m_Reader.Data();
        std::optional<std::size_t> mended;
        std::size_t aligned = AlignedPackets(data, whole, packet, &mended);
        // A packet with a mended PES header is handed alone, as a copy: the input stays unchanged.
        if (mended == 0u) {
            data = m_Mended.data();
            aligned = packet;
            if (inputOffset >= m_llLookedAtUpTo)
                AddDamage({DamageEvent::Kind::MendedPesHeader, inputOffset, static_cast<std::int64_t>(packet),
                           1, 0});
        }
        if (aligned > 0 || whole == 0) {
            LookAtPackets(data, aligned, packet, inputOffset);
            const std::size_t used = ParseBuffer(
                data, aligned, untilBoundary && HoldsBoundary(data, aligned, packet), packet, inputOffset);
            EndLook();
            return used;
        }
        const std::size_t skip = BytesToSync(m_Reader, packet, m_Result);
        AddDamage({DamageEvent::Kind::LostSync, inputOffset, static_cast<std::int64_t>(skip), 0, 0});
        m_Result->bytesSkipped += static_cast<std::int64_t>(skip);
        return skip;
    }

    void ParseAll(std::string* error) {
        const bool untilBoundary = StopsAtBoundaries();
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
        CloseOutputs(m_Result->outputs);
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
    std::array<std::uint8_t, kTs::PrefixedPacketSize> m_Mended{};
    std::uint16_t m_usVideoPid = 0;
    std::unique_ptr<ContinuedOffsets> m_pOffsets; // between the module and its outputs while stopping
    std::int64_t m_llLookedAtUpTo = INT64_MIN;
    bool m_bLookingAside = false;
    JobThread::Ticket m_Look = 0;
    std::vector<DamageEvent> m_AsideGaps;  // found on the observer thread
    std::vector<DamageEvent> m_HeldDamage; // found by the parse while the look was aside
    // Last, so that it has run its jobs before anything they touch goes.
    std::unique_ptr<JobThread> m_pObserver;
};

} // namespace

bool IngestSession::Ingest(BufferReader& reader, const IngestOptions& options, IngestResult* result,
                           std::string* error) {
    return IngestRun(m_Create, reader, options, result).Run(error);
}

} // namespace tsphost
