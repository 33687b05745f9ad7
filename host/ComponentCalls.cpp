/*
 * Sets up what an ingest needs around the loaded module and does the bookkeeping between buffers.
 * Outputs are first listed by AddOutput and AddAudioOutputs, then opened and stored in the init
 * parameters by ConnectOutputs, and finally closed by CloseOutputs. During the parse, NextBuffer
 * moves the reader on and tells the caller to stop when an output or a read has failed, while
 * CheckContinuity and BytesToSync deal with missing packets and lost sync. Damage and failures
 * found on the way are gathered in the caller's IngestResult.
 */
#include "ComponentCalls.h"

#include <cstdio>

#include "TSParser/HXBIdentifiers.h"
#include "TsPeek.h"

namespace tsphost {

bool CreateComponent(const CreateInstanceFn& create, const HXBCLSID& clsid, const HXBIID& iid,
                     const char* what, void** object, std::string* error) {
    const HXBRESULT r = create(clsid, iid, object);
    // A success code with a null object counts as a failure too, so after true the object can be
    // used.
    if (HXBFailed(r) || *object == nullptr) {
        *error = ResultText((std::string("creating the ") + what).c_str(), r);
        return false;
    }
    return true;
}

bool CreateInitParams(const CreateInstanceFn& create, Ref<TSParser::IParserInitParams>* params,
                      std::string* error) {
    return CreateComponent(create, TSParser::CLSID_CParserInitParams, TSParser::IID_IParserInitParams,
                           "init parameters", params, error);
}

void AddOutput(std::vector<OutputFile>* outputs, std::int32_t fifo, const std::string& name,
               std::int32_t capacity, FileFifo::Mode mode, const std::shared_ptr<FileWriter>& writer) {
    auto unit = std::make_unique<FileFifo>(name, capacity, mode);
    // The module copies a whole payload into every video grant.
    if (fifo == TSParser::kFifoVideo)
        unit->LeaveGrantsUnzeroed();
    // Video gets a hold size of 0; the other outputs gather up to kHoldBytes before a write.
    if (writer != nullptr)
        unit->UseWriter(writer, fifo == TSParser::kFifoVideo ? 0 : kHoldBytes);
    outputs->push_back(OutputFile{fifo, name, std::move(unit)});
}

void AddAudioOutputs(std::vector<OutputFile>* outputs, std::int32_t audioFormat,
                     const std::shared_ptr<FileWriter>& writer) {
    const char* audio = AudioCodecName(audioFormat);
    if (audio == nullptr)
        return;
    AddOutput(outputs, TSParser::kFifoAudio, std::string("audio.") + audio, kAudioUnitCapacity,
              FileFifo::Mode::Units, writer);
    // LPCM and AC-3 get an index entry per PES packet, written without units.
    if (audioFormat != 1)
        AddOutput(outputs, TSParser::kFifoAudioIndex, "audio.idx", kIndexUnitCapacity,
                  FileFifo::Mode::Records, writer);
}

// The result also decides the outputs: 0x81 becomes 3, which has an index beside its audio, while
// 0x03 becomes 1, which has none.
std::int32_t AudioFormatOfStreamType(std::uint8_t streamType) {
    switch (streamType) {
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

// Nothing is stored in params until every output is ready. On failure, outputs opened before the
// failing one stay open.
bool ConnectOutputs(std::vector<OutputFile>& outputs, const IngestOptions& options,
                    TSParser::IParserInitParams* params, std::string* error, const FifosBetween& between) {
    std::vector<TSParser::IParserBaseFifo*> fifos;
    for (auto& out : outputs) {
        if (options.watch)
            options.watch(out);
        if (options.interpose) {
            fifos.push_back(options.interpose(out));
            if (fifos.back() == nullptr) {
                *error = "no output for " + out.name;
                return false;
            }
            continue;
        }
        if (!out.unit->Open(options.outDir + "/" + out.name, options.overwrite)) {
            *error = out.unit->Errors().empty() ? out.name : out.unit->Errors()[0];
            return false;
        }
        fifos.push_back(out.unit.get());
    }
    if (between)
        between(&fifos);
    // Paired by position, so between must leave one entry per output, in the same order.
    for (std::size_t i = 0; i < fifos.size(); ++i)
        params->SetFifo(&outputs[i].fifo, fifos[i]);
    return true;
}

std::size_t BytesToSync(BufferReader& reader, std::size_t packet, IngestResult* result) {
    // Sync runs the search looks at in one step.
    constexpr std::size_t kResyncRuns = 16;
    const std::size_t tail = kSyncRun * packet;
    if (!reader.ReadAhead(kResyncRuns * tail))
        result->parseFailures.push_back("read failed: " + reader.ErrorText());
    const std::uint8_t* data = reader.Data();
    const std::size_t available = reader.WindowSize();
    const bool more = !reader.AtEnd();
    // The search begins one byte on, so the result is at least 1 and the parse moves forward: a
    // start found at 187 gives 188. The window must hold at least one byte.
    if (const auto start = FindPacketStart(data + 1, available - 1, static_cast<std::uint32_t>(packet), more))
        return 1 + *start;
    // With no start found, the last tail bytes are kept, as a run may begin in them and go on in
    // bytes not yet read. At the end of the input everything is skipped.
    return more && available > tail ? available - tail : available;
}

void AddDamage(IngestResult* result, const DamageEvent& e) {
    if (result->damage.size() < kMaxDamageEvents)
        result->damage.push_back(e);
    else
        ++result->damageNotListed;
}

void CheckContinuity(ContinuityCheck& continuity, const std::uint8_t* data, std::size_t size,
                     std::size_t packet, std::int64_t inputOffset, std::vector<DamageEvent>* gaps) {
    // This is 4 for 192-byte packets, so p points at the sync byte, while the offset reported is
    // that of the prefix. size must be a multiple of packet, or the last step would read past the
    // end.
    const std::size_t prefix = packet - kTs::PacketSize;
    for (std::size_t at = 0; at < size; at += packet) {
        const std::uint8_t* p = data + at + prefix;
        if (const int missing = continuity.Missing(p))
            gaps->push_back({DamageEvent::Kind::ContinuityGap, inputOffset + static_cast<std::int64_t>(at), 0,
                             missing, PidOf(p)});
    }
}

void CheckContinuity(ContinuityCheck& continuity, const std::uint8_t* data, std::size_t size,
                     std::size_t packet, std::int64_t inputOffset, IngestResult* result) {
    std::vector<DamageEvent> gaps;
    CheckContinuity(continuity, data, size, packet, inputOffset, &gaps);
    for (const DamageEvent& e : gaps)
        AddDamage(result, e);
}

bool NextBuffer(BufferReader& reader, const IngestOptions& options, std::int64_t inputStart, std::size_t used,
                IngestResult* result, std::string* error) {
    result->bytesParsed += static_cast<std::int64_t>(used);
    reader.Consume(used);
    if (options.progress)
        options.progress(inputStart + result->bytesParsed);
    // Checked before more is read. This stop adds a note and leaves error untouched, whereas a
    // failed read fills both error and parseFailures.
    if (AnyOutputFailed(result->outputs, options)) {
        result->notes.push_back("an output failed; the parse stopped there");
        return false;
    }
    if (!reader.Fill()) {
        *error = "read failed: " + reader.ErrorText();
        result->parseFailures.push_back(*error);
        return false;
    }
    return true;
}

bool AnyOutputFailed(const std::vector<OutputFile>& outputs, const IngestOptions& options) {
    // ConnectOutputs does not open the units of interposed outputs, so their errors are not
    // consulted.
    if (options.interpose)
        return false;
    for (const auto& out : outputs)
        if (out.unit && !out.unit->Errors().empty())
            return true;
    return false;
}

void CloseOutputs(std::vector<OutputFile>& outputs) {
    for (auto& out : outputs)
        out.unit->Close();
}

} // namespace tsphost
