/*
 * Grants space from one fixed buffer and counts the bytes of the open unit. A request gives a span
 * right behind the acknowledged bytes, and AckGivePtr makes it part of the unit. Finishing or
 * discarding updates the totals and starts again at the front of the buffer, where the next unit
 * overwrites the last.
 */
#include "LeanFifo.h"

namespace tsphost {

LeanFifo::LeanFifo(std::int32_t capacity)
    : m_Storage(static_cast<std::size_t>(capacity > 0 ? capacity : 0)),
      m_lCapacity(static_cast<std::int32_t>(m_Storage.size())) {}

LeanFifo::~LeanFifo() = default;

void LeanFifo::BeginGOP() {
    m_lOpenBytes = 0;
    m_lGranted = 0;
}

void LeanFifo::DiscardGOP() {
    ++m_llDiscardedUnits;
    BeginGOP();
}

std::int32_t LeanFifo::GetBytesWrittenForThisGOP() {
    return m_lOpenBytes;
}

HXBRESULT LeanFifo::TrimBytesFromEnd(std::int32_t count) {
    if (count < 0 || count > m_lOpenBytes)
        return HXBResult::InvalidArgument;
    m_lOpenBytes -= count;
    m_lGranted = 0;
    return HXBResult::Ok;
}

HXBRESULT LeanFifo::FinishGOP() {
    ++m_llFinishedUnits;
    m_llFinishedBytes += m_lOpenBytes;
    BeginGOP();
    return HXBResult::Ok;
}

std::int32_t LeanFifo::ReqGivePtr(std::int32_t count, std::uint8_t** pointer) {
    const std::int32_t left = m_lCapacity - m_lOpenBytes;
    if (count > 0 && count <= left && pointer != nullptr) {
        m_lGranted = count;
        *pointer = m_Storage.data() + m_lOpenBytes;
        return count;
    }
    // With 10 bytes left, a request for 16 gets 10 and counts as refused; a negative one gets 0
    // and does not.
    m_lGranted = count < 0 ? 0 : count < left ? count : left;
    if (m_lGranted < count)
        ++m_llRefused;
    if (pointer != nullptr)
        *pointer = m_lGranted > 0 ? m_Storage.data() + m_lOpenBytes : nullptr;
    return m_lGranted;
}

void LeanFifo::AckGivePtr(std::int32_t count) {
    if (count < 0 || count > m_lGranted)
        return;
    m_lOpenBytes += count;
    m_lGranted -= count;
}

void LeanFifo::ReservedSlot7() {}

void LeanFifo::AbortGivePtr() {
    m_lGranted = 0;
}

} // namespace tsphost
