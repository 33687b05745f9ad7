#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "TSParser/IParserBaseFifo.h"

namespace tsphost {

// A FIFO in memory that tests and tools hand to the module. It keeps committed units in order,
// checks every call against the FIFO contract and records what it finds instead of failing hard.
//
// Storage: a unit is a list of chunks that are allocated once and never resized, so a granted
// pointer stays valid and writable until its unit is finished, discarded or abandoned (bytes cut
// off by TrimBytesFromEnd may be granted again).
//
// Contract breaks, recorded in Violations() with the call otherwise refused or repaired:
//  - ReqGivePtr with no open unit, with a negative count or with a null out pointer (nothing is
//    granted; the out pointer, if any, is set to null); AckGivePtr, DiscardGOP or TrimBytesFromEnd
//    with no open unit;
//  - ReqGivePtr while an earlier grant has had neither AckGivePtr nor AbortGivePtr (the earlier
//    grant is replaced);
//  - AckGivePtr with no grant, with a negative count, or larger than what is left of the grant
//    (nothing is acknowledged);
//  - BeginGOP, FinishGOP or DiscardGOP while a grant waits for its AckGivePtr (the grant is
//    dropped, the unit is handled as it would be otherwise);
//  - TrimBytesFromEnd with no open unit or while a grant waits (returns Unexpected), or with a count
//    below 0 or above the unit's bytes (returns InvalidArgument); nothing is cut;
//  - AbortGivePtr with no grant; any call of the unused slot 7.
// Not breaks, by choice:
//  - several AckGivePtr against one grant, each within what is left of it, append in turn;
//  - BeginGOP on an open unit abandons that unit (its bytes never reach the host, as with
//    DiscardGOP) and opens a new one; AbandonedUnitCount() counts them;
//  - FinishGOP with no open unit does nothing and returns 0;
//  - AbortGivePtr releases what is left of the grant; bytes already acknowledged stay in the unit;
//  - a successful TrimBytesFromEnd also releases what is left of the grant.
class MemoryFifo : public TSParser::IParserBaseFifo {
public:
    MemoryFifo();
    virtual ~MemoryFifo();

    void BeginGOP() override;
    void DiscardGOP() override;
    std::int32_t GetBytesWrittenForThisGOP() override;
    HXBRESULT TrimBytesFromEnd(std::int32_t count) override;
    HXBRESULT FinishGOP() override;
    std::int32_t ReqGivePtr(std::int32_t count, std::uint8_t** pointer) override;
    void AckGivePtr(std::int32_t count) override;
    void ReservedSlot7() override;
    void AbortGivePtr() override;

    // Bytes the FIFO holds at most, committed and open together; grants are cut to what is left.
    void SetCapacity(std::int32_t bytes);
    // The next ReqGivePtr grants nothing and gives a null pointer.
    void FailNextRequest();
    // The next FinishGOP that has a unit to close drops it and returns result.
    void FailNextFinish(HXBRESULT result);

    const std::vector<std::vector<std::uint8_t>>& Units() const { return m_Units; }
    // Hands the committed units over and frees their space.
    std::vector<std::vector<std::uint8_t>> TakeUnits();
    bool IsUnitOpen() const { return m_bUnitOpen; }
    std::vector<std::uint8_t> OpenUnitBytes() const;
    std::int32_t DiscardedUnitCount() const { return m_lDiscarded; }
    std::int32_t AbandonedUnitCount() const { return m_lAbandoned; }

    // One line per call, e.g. "ReqGivePtr(16)=16", "AckGivePtr(16)", "FinishGOP=0".
    const std::vector<std::string>& Calls() const { return m_Calls; }
    // A long run needs no call log; violations are recorded either way.
    void SetCallLogging(bool on) { m_bLogCalls = on; }
    const std::vector<std::string>& Violations() const { return m_Violations; }
    void ClearLog();

private:
    struct Chunk {
        std::vector<std::uint8_t> bytes; // sized once, never resized
        std::size_t used = 0;
    };

    void Violation(const std::string& what);
    void Log(const char* call, std::optional<std::int64_t> argument = std::nullopt,
             std::optional<std::int64_t> result = std::nullopt);
    void CloseUnit();
    std::int64_t HeldBytes() const;

    std::vector<std::vector<std::uint8_t>> m_Units;
    std::int64_t m_llCommittedBytes = 0;
    std::vector<Chunk> m_OpenChunks;
    std::int32_t m_lOpenBytes = 0;
    bool m_bUnitOpen = false;

    bool m_bGrantActive = false;     // a grant that AckGivePtr may still draw on
    bool m_bGrantPending = false;    // ReqGivePtr not yet followed by AckGivePtr or AbortGivePtr
    std::int32_t m_lGrantLeft = 0;   // bytes of the last grant not yet acknowledged
    std::int32_t m_lGrantChunk = -1; // chunk that holds the grant

    std::int64_t m_llCapacity;
    bool m_bFailNextRequest = false;
    bool m_bFailNextFinish = false;
    HXBRESULT m_lFailFinishResult = HXBResult::Ok;

    std::int32_t m_lDiscarded = 0;
    std::int32_t m_lAbandoned = 0;
    bool m_bLogCalls = true;
    std::vector<std::string> m_Calls;
    std::vector<std::string> m_Violations;
};

namespace kMemoryFifo {
// Bytes per chunk; a larger grant gets a chunk of its own size.
constexpr std::size_t ChunkSize = 64 * 1024;
} // namespace kMemoryFifo

} // namespace tsphost
