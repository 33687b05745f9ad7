/*
 * Shifts the stream offsets in index entries by a base, and counts the video bytes committed.
 * Forward hands its calls to the inner FIFO while tracking the open unit's bytes and the last
 * granted pointer. VideoFifo adds each successfully finished unit to the owner's m_ullCommitted,
 * and IndexFifo adds the owner's m_ullBase to entries in place.
 */
#include "ContinuedOffsets.h"

namespace tsphost {

namespace {

// A frame index entry: its stream offset, little-endian, is in bytes 8 to 15.
constexpr std::int32_t kEntrySize = 16;
constexpr std::int32_t kOffsetAt = 8;

} // namespace

void ContinuedOffsets::Forward::BeginGOP() {
    m_llOpen = 0;
    m_pInner->BeginGOP();
}

void ContinuedOffsets::Forward::DiscardGOP() {
    m_llOpen = 0;
    m_pInner->DiscardGOP();
}

std::int32_t ContinuedOffsets::Forward::GetBytesWrittenForThisGOP() {
    return m_pInner->GetBytesWrittenForThisGOP();
}

HXBRESULT ContinuedOffsets::Forward::TrimBytesFromEnd(std::int32_t count) {
    const HXBRESULT r = m_pInner->TrimBytesFromEnd(count);
    // A refused trim leaves the bytes in the unit, so the count must stay too.
    if (r == HXBResult::Ok)
        m_llOpen -= count;
    return r;
}

HXBRESULT ContinuedOffsets::Forward::FinishGOP() {
    m_llOpen = 0;
    return m_pInner->FinishGOP();
}

std::int32_t ContinuedOffsets::Forward::ReqGivePtr(std::int32_t count, std::uint8_t** pointer) {
    const std::int32_t granted = m_pInner->ReqGivePtr(count, pointer);
    m_pGranted = pointer != nullptr ? *pointer : nullptr;
    return granted;
}

void ContinuedOffsets::Forward::AckGivePtr(std::int32_t count) {
    m_llOpen += count;
    m_pInner->AckGivePtr(count);
}

void ContinuedOffsets::Forward::ReservedSlot7() {
    m_pInner->ReservedSlot7();
}

void ContinuedOffsets::Forward::AbortGivePtr() {
    m_pGranted = nullptr;
    m_pInner->AbortGivePtr();
}

HXBRESULT ContinuedOffsets::VideoFifo::FinishGOP() {
    // Read first, because Forward::FinishGOP sets it to zero.
    const std::int64_t open = m_llOpen;
    const HXBRESULT r = Forward::FinishGOP();
    if (r == HXBResult::Ok)
        m_Owner.m_ullCommitted += static_cast<std::uint64_t>(open);
    return r;
}

void ContinuedOffsets::IndexFifo::AckGivePtr(std::int32_t count) {
    if (m_pGranted != nullptr && m_Owner.m_ullBase != 0) {
        // Whole entries are changed: of 40 bytes, those at 0 and 16, while the last 8 stay as they
        // are.
        for (std::int32_t at = 0; at + kEntrySize <= count; at += kEntrySize) {
            std::uint8_t* offset = m_pGranted + at + kOffsetAt;
            std::uint64_t value = 0;
            for (int i = 7; i >= 0; --i)
                value = value << 8 | offset[i];
            // With a base of 0x100, an offset stored as 10 00 in hex becomes 10 01.
            value += m_Owner.m_ullBase;
            for (int i = 0; i < 8; ++i)
                offset[i] = static_cast<std::uint8_t>(value >> (8 * i));
        }
    }
    // Comes last, so that the inner FIFO receives entries already shifted.
    Forward::AckGivePtr(count);
}

} // namespace tsphost
