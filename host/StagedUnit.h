#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "TSParser/IParserBaseFifo.h"

namespace tsphost {

// The open unit of a FIFO that holds it in memory until it ends, and the record of the calls that
// broke the FIFO contract on it.
//
// The stage is a buffer of a fixed capacity, allocated once, so that a granted pointer stays writable
// until the unit ends. Granted bytes are zeroed, so bytes the module leaves unwritten read as 0. A
// grant may be acknowledged in parts, each at the end of the open unit. Contract breaks are recorded
// and refused, never a crash; the FIFO that owns the unit records its own failures in the same list.
class StagedUnit {
public:
    // name is used in messages only (e.g. "video.m2v").
    StagedUnit(std::string name, std::int32_t capacity);

    // False, with the error recorded, when the memory cannot be had. holdRoom is room beyond the
    // capacity for finished units kept in front of the open one (Keep).
    bool Allocate(std::int32_t holdRoom = 0);
    void Release();
    // Keeps the unit just finished in the stage, in front of the next one, until TakeStage.
    void Keep(std::int32_t size) { m_lHeld += size; }
    // The kept bytes.
    std::int32_t Held() const { return m_lHeld; }
    std::int32_t HoldRoom() const { return m_lHoldRoom; }
    // Hands the stage, with the kept units at its start, over for another of the same size.
    std::unique_ptr<std::uint8_t[]> TakeStage(std::unique_ptr<std::uint8_t[]> fresh);

    // Opens an empty unit; a grant still waiting is recorded and dropped.
    void Begin();
    // Closes the open unit: its bytes and any grant are forgotten.
    void Drop();
    // Drops the open unit; false, recorded, when none is open.
    bool Discard();
    // Closes the open unit and gives its size; its bytes stay in Data() until the next grant.
    std::int32_t Finish();
    // Within the acknowledged bytes only, with no grant waiting.
    HXBRESULT Trim(std::int32_t count);

    // ReqGivePtr's first step: false for a null out pointer, otherwise it is cleared and a grant
    // still waiting is recorded and dropped. The steps run for every payload: inline.
    bool StartRequest(std::uint8_t** pointer) {
        if (pointer == nullptr || m_bGrantPending)
            return RefuseRequest(pointer);
        *pointer = nullptr;
        return true;
    }
    // ReqGivePtr's last step, on an open unit and a count of at least 0: the next count bytes, zeroed
    // unless SetZeroedGrants(false).
    std::int32_t Grant(std::int32_t count, std::uint8_t** pointer) {
        if (count > m_lCapacity - m_lBytes)
            return RefuseGrant();
        std::uint8_t* at = m_pStage.get() + m_lHeld + m_lBytes;
        if (m_bZeroGrants)
            std::memset(at, 0, static_cast<std::size_t>(count));
        *pointer = at;
        m_bGrantPending = true;
        m_lGrantLeft = count;
        return count;
    }
    // False, with nothing changed, for no grant or beyond it: each FIFO says so in its own words.
    bool Ack(std::int32_t count) {
        if (m_lGrantLeft == 0 && !m_bGrantPending)
            return false;
        if (count < 0 || count > m_lGrantLeft)
            return false;
        // The module acknowledges one grant in parts (the INX record), each at the end of the unit,
        // or less than it asked for (LPCM takes its header out): once acknowledged, a grant no
        // longer waits, and what is left of it may still follow.
        m_lBytes += count;
        m_lGrantLeft -= count;
        m_bGrantPending = false;
        return true;
    }
    void Abort();
    // For a writer that fills every byte it is granted: the zeroing would only cost a pass.
    void SetZeroedGrants(bool zero) { m_bZeroGrants = zero; }

    bool IsOpen() const { return m_bOpen; }
    bool GrantPending() const { return m_bGrantPending; }
    std::int32_t GrantLeft() const { return m_lGrantLeft; }
    // Acknowledged bytes of the open unit.
    std::int32_t Bytes() const { return m_lBytes; }
    std::int32_t Room() const { return m_lCapacity - m_lBytes; }
    // The open unit's bytes, or those of the unit just finished.
    const std::uint8_t* Data() const { return m_pStage.get() + m_lHeld; }
    // Stage bytes for a stage of this unit's size; null when the memory cannot be had.
    std::unique_ptr<std::uint8_t[]> NewStage() const;

    void Error(const std::string& what);
    const std::string& Name() const { return m_sName; }
    const std::vector<std::string>& Errors() const { return m_Errors; }

private:
    bool RefuseRequest(std::uint8_t** pointer);
    std::int32_t RefuseGrant();

    std::string m_sName;
    std::int32_t m_lCapacity;
    std::int32_t m_lHoldRoom = 0;
    std::unique_ptr<std::uint8_t[]> m_pStage; // touched only as far as units reach
    std::int32_t m_lHeld = 0;
    bool m_bOpen = false;
    std::int32_t m_lBytes = 0;
    bool m_bGrantPending = false;  // granted, not acknowledged yet
    std::int32_t m_lGrantLeft = 0; // what may still be acknowledged of the last grant
    bool m_bZeroGrants = true;
    std::vector<std::string> m_Errors;
};

namespace kStagedUnit {
// Errors kept per FIFO; later ones are counted only.
constexpr std::size_t MaxErrors = 32;
} // namespace kStagedUnit

} // namespace tsphost
