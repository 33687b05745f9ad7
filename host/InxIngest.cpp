/*
 * Drives one parse of a transport stream from a buffered reader through an ITSParserINX component
 * and gathers the outcome in an IngestResult. A run moves the reader to the first packet, connects
 * the outputs, initializes the component over the current window, feeds it packet-aligned buffers
 * and then finishes the stream. The steps share the reader's position and the result: the packet
 * size stored by Initialize steers the parse loop. Failures of Initialize, Parse and FinishStream
 * become texts in the result, while a false return means that creating the component or connecting
 * the outputs failed.
 */
#include "InxIngest.h"

#include <algorithm>
#include <limits>

#include "ComponentCalls.h"
#include "PortableFile.h"
#include "TSParser/HXBIdentifiers.h"
#include "TSParser/ITSParserINX.h"
#include "TsPeek.h"

namespace tsphost {

namespace {

// Holds references and plain pointers to the caller's objects and owns only the component, its
// parameters and the continuity state, so it must not outlive the call that built it.
class InxRun {
public:
    InxRun(const CreateInstanceFn& create, BufferReader& reader, const IngestOptions& options,
           IngestResult* result, std::vector<SequenceIndexRecord>* records)
        : m_Create(create), m_Reader(reader), m_Options(options), m_Result(result), m_pRecords(records) {}

    // Once the outputs are connected, the run goes on to Finish even after a failed Initialize or
    // an early end of ParseAll, so that the stream is finished and the outputs are closed.
    bool Run(std::string* error) {
        if (!Create(error))
            return false;
        FindFirstPacket();
        if (!ConnectOutputs(error))
            return false;
        Initialize();
        ParseAll(error);
        Finish();
        return true;
    }

private:
    bool Create(std::string* error) {
        return CreateComponent(m_Create, TSParser::CLSID_CTSParserINX, TSParser::IID_ITSParserINX,
                               "INX transport stream parser", &m_Parser, error) &&
               CreateInitParams(m_Create, &m_Params, error);
    }

    // Must run before Initialize, which hands over the window from the reader's current position.
    // Without a sync, offset 0 and packet size 0 are used.
    void FindFirstPacket() {
        const auto sync = FindSync(m_Reader.Data(), m_Reader.WindowSize());
        m_Result->stream.syncOffset = sync ? sync->offset : 0;
        m_Reader.Consume(PacketStart(m_Result->stream.syncOffset, sync ? sync->packetSize : 0));
    }

    bool ConnectOutputs(std::string* error) {
        std::vector<OutputFile>& outputs = m_Result->outputs;
        // Has to be the first output added, with the list empty on entry: the observer below is
        // set on outputs.front().
        AddOutput(&outputs, TSParser::kFifoSequenceIndex, "sequence.inx", kIndexUnitCapacity,
                  FileFifo::Mode::Units);
        AddAudioOutputs(&outputs, AudioFormatOfStreamType(m_Options.audioStreamType));
        if (!tsphost::ConnectOutputs(outputs, m_Options, m_Params.p, error))
            return false;
        // Each record is a unit of its own.
        auto keep = [this](const FileFifo::Unit& unit, const std::uint8_t* bytes) {
            // Decode gets no length, so a unit of another size is left out of the records.
            if (unit.size == static_cast<std::int32_t>(SequenceIndexRecord::kSize))
                m_pRecords->push_back(SequenceIndexRecord::Decode(bytes));
        };
        outputs.front().unit->SetCommitObserver(keep);
        return true;
    }

    // The probe and the set-up in one call over the window, as the component takes them.
    void Initialize() {
        m_Result->notes.push_back(
            "CTSParserINX writes no video and no frame index: sequence.inx has the packet "
            "number and PTS of every sequence parameter set");
        m_Result->notes.push_back("CTSParserINX lends no status object: the status values are not known");
        const HXBRESULT r = m_Parser.p->Initialize(m_Params.p, m_Reader.Data(),
                                                   static_cast<std::uint32_t>(m_Reader.WindowSize()));
        StreamInfo& stream = m_Result->stream;
        stream.programMapFound = r == HXBResult::Ok;
        if (r != HXBResult::Ok)
            m_Result->parseFailures.push_back(ResultText("Initialize", r));
        // Asked for even after a failed Initialize; a size of 0 makes ParseAll return without
        // parsing.
        stream.packetSize = m_Parser.p->GetPacketSize();
        stream.videoFormat = m_Parser.p->GetVideoFormat();
        stream.audioFormat = m_Parser.p->GetAudioFormat();
    }

    // Whole packets from the first on, each numbered by the packets handed over before it; bytes
    // between packets are skipped and numbered not at all.
    void ParseAll(std::string* error) {
        const std::size_t packet = m_Result->stream.packetSize;
        if (packet == 0)
            return;
        // Bytes ahead of the sync byte in each packet: with 188-byte transport packets, a packet
        // size of 192 gives 4. The packet must not be smaller than kTs::PacketSize.
        const std::size_t prefix = packet - kTs::PacketSize;
        // A setting of 0 or less counts as 1, since an empty buffer would look like a lost sync.
        const std::size_t perBuffer = static_cast<std::size_t>(std::max(m_Options.bufferPackets, 1));
        // Input offset of the window's first byte: 10000 bytes read with 9400 in the window give
        // 600.
        const std::int64_t inputStart =
            m_Reader.BytesRead() - static_cast<std::int64_t>(m_Reader.WindowSize());
        std::int64_t number = 0;
        while (m_Reader.Size() >= packet) {
            const std::uint8_t* data = m_Reader.Data();
            // With 1000 bytes, 188-byte packets and perBuffer 4, min(5, 4) * 188 gives 752 bytes.
            const std::size_t whole = std::min(m_Reader.Size() / packet, perBuffer) * packet;
            std::size_t aligned = 0;
            // Stops at the first packet without its sync byte. If the third is bad, the first two
            // are parsed now and the next round starts at the bad one.
            while (aligned < whole && data[aligned + prefix] == kTs::SyncByte)
                aligned += packet;
            std::size_t used = aligned;
            const std::int64_t at = inputStart + m_Result->bytesParsed;
            if (aligned > 0) {
                const std::int64_t count = static_cast<std::int64_t>(aligned / packet);
                // Tested in 64 bits, before the cast for Parse. A buffer that would pass the limit
                // is not handed over even in part.
                if (number + count > std::numeric_limits<std::int32_t>::max()) {
                    m_Result->notes.push_back("packet numbers end at 2147483647; the parse stopped there");
                    break;
                }
                CheckContinuity(m_Continuity, data, aligned, packet, at, m_Result);
                const HXBRESULT r = m_Parser.p->Parse(static_cast<std::int32_t>(number), data,
                                                      static_cast<std::uint32_t>(aligned));
                // The interface does not say where the call stopped: the rest of the buffer is lost.
                if (r != HXBResult::Ok && m_Result->parseFailures.size() < kMaxDamageEvents)
                    m_Result->parseFailures.push_back(ResultText("Parse", r));
                // Counts the packets of a failed call too, so later numbers still match what was
                // handed over.
                number += count;
            } else {
                used = BytesToSync(m_Reader, packet, m_Result);
                AddDamage(m_Result, {DamageEvent::Kind::LostSync, at, static_cast<std::int64_t>(used), 0, 0});
                m_Result->bytesSkipped += static_cast<std::int64_t>(used);
            }
            if (!NextBuffer(m_Reader, m_Options, inputStart, used, m_Result, error))
                break;
        }
    }

    void Finish() {
        // Comes before CloseOutputs, so the outputs are still open while the component finishes.
        const HXBRESULT r = m_Parser.p->FinishStream();
        m_Result->finished = r == HXBResult::Ok;
        if (!m_Result->finished)
            m_Result->parseFailures.push_back(ResultText("FinishStream", r));
        // The component lends no status object: the host knows only what its outputs received.
        m_Result->interrupted = InterruptSignal() != 0;
        StreamInfo& stream = m_Result->stream;
        // A format still 0 after Initialize is asked for again now that the packets have been
        // parsed; a known one is kept.
        if (stream.videoFormat == 0)
            stream.videoFormat = m_Parser.p->GetVideoFormat();
        if (stream.audioFormat == 0)
            stream.audioFormat = m_Parser.p->GetAudioFormat();
        CloseOutputs(m_Result->outputs);
    }

    const CreateInstanceFn& m_Create;
    BufferReader& m_Reader;
    const IngestOptions& m_Options;
    IngestResult* m_Result;
    std::vector<SequenceIndexRecord>* m_pRecords;
    Ref<TSParser::ITSParserINX> m_Parser;
    Ref<TSParser::IParserInitParams> m_Params;
    ContinuityCheck m_Continuity;
};

} // namespace

// Each call builds a new run, so no parse state carries over. Records are appended; what the
// vector already holds stays.
bool InxIngest::Ingest(BufferReader& reader, const IngestOptions& options, IngestResult* result,
                       std::vector<SequenceIndexRecord>* records, std::string* error) {
    return InxRun(m_Create, reader, options, result, records).Run(error);
}

} // namespace tsphost
