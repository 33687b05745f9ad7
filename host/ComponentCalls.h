#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "FileWriter.h"
#include "IngestSession.h"
#include "TSParser/IParserInitParams.h"
#include "TSParser/IParserStatus.h"
#include "TsPeek.h"

// What every ingest through a component of the loaded module shares: references, status, outputs.
namespace tsphost {

// Releases a component reference when it goes out of scope.
template <typename T>
struct Ref {
    T* p = nullptr;
    Ref() = default;
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref() {
        if (p != nullptr)
            p->Release();
    }
    void** Out() { return reinterpret_cast<void**>(&p); }
};

// Where the packet of a sync byte begins: a 192-byte packet's 4-byte prefix comes before it. Without
// room for that prefix, the next packet is the first whole one.
std::size_t PacketStart(std::size_t sync, std::uint32_t packetSize);

// Makes a component of the loaded module; what names it in the error.
bool CreateComponent(const CreateInstanceFn& create, const HXBCLSID& clsid, const HXBIID& iid,
                     const char* what, void** object, std::string* error);
template <typename T>
bool CreateComponent(const CreateInstanceFn& create, const HXBCLSID& clsid, const HXBIID& iid,
                     const char* what, Ref<T>* ref, std::string* error) {
    return CreateComponent(create, clsid, iid, what, ref->Out(), error) && ref->p != nullptr;
}
bool CreateInitParams(const CreateInstanceFn& create, Ref<TSParser::IParserInitParams>* params,
                      std::string* error);

// "call returned 0x8000FFFF"
std::string ResultText(const char* call, HXBRESULT r);

StatusValues ReadStatus(TSParser::IParserStatus* status);

// Per output: the room for one open unit. An HDV GOP is about 1.5 MB; AVC GOPs can be longer.
constexpr std::int32_t kVideoUnitCapacity = 16 * 1024 * 1024;
constexpr std::int32_t kAudioUnitCapacity = 1024 * 1024;
constexpr std::int32_t kIndexUnitCapacity = 64 * 1024;
// Units of the small outputs held until this many bytes, then written together.
constexpr std::int32_t kHoldBytes = 64 * 1024;

// With a writer the output is written on its thread, units of the small outputs together.
void AddOutput(std::vector<OutputFile>* outputs, std::int32_t fifo, const std::string& name,
               std::int32_t capacity, FileFifo::Mode mode,
               const std::shared_ptr<FileWriter>& writer = nullptr);
// The audio outputs of an audio format: none for 0.
void AddAudioOutputs(std::vector<OutputFile>* outputs, std::int32_t audioFormat,
                     const std::shared_ptr<FileWriter>& writer = nullptr);
// The audio format a program map's audio stream type implies (0: none known).
std::int32_t AudioFormatOfStreamType(std::uint8_t streamType);

// Opens every output (or takes the interposed FIFO) and stores it in the init parameters.
// between, where given, may put FIFOs of its own between the module and the outputs (one per output,
// in the outputs' order) before they are stored.
using FifosBetween = std::function<void(std::vector<TSParser::IParserBaseFifo*>* fifos)>;
bool ConnectOutputs(std::vector<OutputFile>& outputs, const IngestOptions& options,
                    TSParser::IParserInitParams* params, std::string* error,
                    const FifosBetween& between = {});
// Bytes to skip from a packet whose sync byte is lost to where packets come again; the search
// waits for more bytes where a run could still begin, unless the input has ended.
// The search looks at a window of many runs, whatever the buffer size, so that where the stream is
// found again does not depend on it.
std::size_t BytesToSync(BufferReader& reader, std::size_t packet, IngestResult* result);

// Listed while the list has room, else counted.
void AddDamage(IngestResult* result, const DamageEvent& e);
// The packets missing before each of size bytes of whole packets, by their continuity counters.
void CheckContinuity(ContinuityCheck& continuity, const std::uint8_t* data, std::size_t size,
                     std::size_t packet, std::int64_t inputOffset, IngestResult* result);
// The same, the gaps appended to gaps in input order.
void CheckContinuity(ContinuityCheck& continuity, const std::uint8_t* data, std::size_t size,
                     std::size_t packet, std::int64_t inputOffset, std::vector<DamageEvent>* gaps);

// After a buffer: used bytes of it parsed, counted and consumed, the progress told, the next buffer
// read. False where the parse stops: an output failed or the read did.
bool NextBuffer(BufferReader& reader, const IngestOptions& options, std::int64_t inputStart, std::size_t used,
                IngestResult* result, std::string* error);
bool AnyOutputFailed(const std::vector<OutputFile>& outputs, const IngestOptions& options);
void CloseOutputs(std::vector<OutputFile>& outputs);

} // namespace tsphost
