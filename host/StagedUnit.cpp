/*
 * Lays a FIFO's units out in one buffer, the kept finished ones first and the open one right
 * behind them. A grant points at the end of the acknowledged bytes, Ack moves that end forward and
 * Trim moves it back. Allocate must have succeeded before the first grant, because Grant writes to
 * the stage without testing it.
 */
#include "StagedUnit.h"

#include <new>
#include <utility>

namespace tsphost {

StagedUnit::StagedUnit(std::string name, std::int32_t capacity)
    : m_sName(std::move(name)), m_lCapacity(capacity > 0 ? capacity : 0) {}

void StagedUnit::Error(const std::string& what) {
    if (m_Errors.size() < kStagedUnit::MaxErrors)
        m_Errors.push_back(m_sName + ": " + what);
}

bool StagedUnit::Allocate(std::int32_t holdRoom) {
    m_lHoldRoom = holdRoom > 0 ? holdRoom : 0;
    m_lHeld = 0;
    m_pStage = NewStage();
    if (!m_pStage) {
        Error("cannot allocate " + std::to_string(m_lCapacity) + " bytes for the open unit");
        return false;
    }
    return true;
}

std::unique_ptr<std::uint8_t[]> StagedUnit::NewStage() const {
    // One byte more, so that even an empty capacity has a pointer to grant.
    const std::size_t size =
        static_cast<std::size_t>(m_lCapacity) + static_cast<std::size_t>(m_lHoldRoom) + 1;
    return std::unique_ptr<std::uint8_t[]>(new (std::nothrow) std::uint8_t[size]);
}

void StagedUnit::Release() {
    m_pStage.reset();
    m_lHeld = 0;
}

// After the swap the parameter holds the old stage, which goes back to the caller as its owner.
// The fresh buffer must be as large as NewStage makes it, since later grants rely on the same
// capacity and hold room.
std::unique_ptr<std::uint8_t[]> StagedUnit::TakeStage(std::unique_ptr<std::uint8_t[]> fresh) {
    m_lHeld = 0;
    std::swap(m_pStage, fresh);
    return fresh;
}

void StagedUnit::Begin() {
    // Tested before Drop, which clears the flag and would hide the break.
    if (m_bGrantPending)
        Error("BeginGOP while a ReqGivePtr waits for its AckGivePtr");
    Drop();
    m_bOpen = true;
}

void StagedUnit::Drop() {
    m_bOpen = false;
    m_lBytes = 0;
    Abort();
}

bool StagedUnit::Discard() {
    if (!m_bOpen) {
        Error("DiscardGOP with no open unit");
        return false;
    }
    Drop();
    return true;
}

std::int32_t StagedUnit::Finish() {
    if (m_bGrantPending)
        Error("FinishGOP while a ReqGivePtr waits for its AckGivePtr");
    // Copied first because Drop zeroes the count. To preserve the finished bytes, Keep must be
    // called with this size before the next grant, which otherwise starts at the same address.
    const std::int32_t size = m_lBytes;
    Drop();
    return size;
}

HXBRESULT StagedUnit::Trim(std::int32_t count) {
    if (!m_bOpen || m_bGrantPending || count < 0 || count > m_lBytes) {
        Error("TrimBytesFromEnd(" + std::to_string(count) + ") with " + std::to_string(m_lBytes) +
              " bytes in the open unit");
        return HXBResult::InvalidArgument;
    }
    m_lBytes -= count;
    // What is left of a grant no longer sits at the end of the unit.
    m_lGrantLeft = 0;
    return HXBResult::Ok;
}

bool StagedUnit::RefuseRequest(std::uint8_t** pointer) {
    if (pointer == nullptr) {
        Error("ReqGivePtr with a null out pointer");
        return false;
    }
    *pointer = nullptr;
    Error("ReqGivePtr while an earlier grant waits for its AckGivePtr");
    Abort();
    return true;
}

std::int32_t StagedUnit::RefuseGrant() {
    Error("a unit of more than " + std::to_string(m_lCapacity) + " bytes does not fit");
    return 0;
}

void StagedUnit::Abort() {
    m_bGrantPending = false;
    m_lGrantLeft = 0;
}

} // namespace tsphost
