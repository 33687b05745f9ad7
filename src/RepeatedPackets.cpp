/*
 * Finds transport packets that repeat the previous one on their PID, using a small table with one
 * slot per PID. IsRepeat compares against a pointer into the caller's buffer, so Keep has to run
 * before that buffer is reused. Restart returns to the copies Keep made, and Clear empties the
 * table.
 */
#include "RepeatedPackets.h"

#include <cstring>

namespace {

constexpr std::uint8_t kPayloadPresent = 0x10;
constexpr std::uint8_t kAdaptationFieldPresent = 0x20;
constexpr std::uint8_t kPcrFlag = 0x10;
// The PCR: after the header, adaptation_field_length and the flags byte; 6 bytes.
constexpr std::size_t kPcrAt = 6;
constexpr std::size_t kPcrEnd = 12;

std::uint16_t PidOf(const std::uint8_t* p) {
    // A PID has 13 bits, so it cannot equal kNoPid and match an empty slot.
    return static_cast<std::uint16_t>((p[1] & 0x1F) << 8 | p[2]);
}

bool HasPcr(const std::uint8_t* p) {
    // The length must cover the flags byte and the six PCR bytes: 12 - 5 = 7.
    return (p[3] & kAdaptationFieldPresent) != 0 && p[4] >= kPcrEnd - 5 && (p[5] & kPcrFlag) != 0;
}

// A repeat may carry a fresh PCR; every other byte is the same.
bool SameApartFromPcr(const std::uint8_t* a, const std::uint8_t* b) {
    if (!HasPcr(a) || !HasPcr(b))
        return std::memcmp(a, b, kTSPParser::PacketSize) == 0;
    return std::memcmp(a, b, kPcrAt) == 0 &&
           std::memcmp(a + kPcrEnd, b + kPcrEnd, kTSPParser::PacketSize - kPcrEnd) == 0;
}

} // namespace

bool RepeatedPackets::IsRepeat(const std::uint8_t* packet) {
    const std::uint16_t pid = PidOf(packet);
    Slot* slot = nullptr;
    for (Slot& s : m_Slots)
        if (s.pid == pid) {
            slot = &s;
            break;
        }
    if (slot == nullptr) {
        // Slots are taken in turn, so a ninth PID displaces an earlier one. The old kept copy
        // stays until the next Keep, for Restart.
        slot = &m_Slots[m_NextSlot];
        m_NextSlot = (m_NextSlot + 1) % m_Slots.size();
        slot->pid = pid;
        slot->last = packet;
        return false;
    }
    const std::uint8_t* last = slot->last;
    // Only a packet with payload counts its continuity; two without one are not repeats.
    if (last != nullptr && (packet[3] & kPayloadPresent) != 0 && (last[3] & kPayloadPresent) != 0 &&
        (packet[3] & 0x0F) == (last[3] & 0x0F) && SameApartFromPcr(last, packet))
        return true;
    slot->last = packet;
    return false;
}

void RepeatedPackets::Keep() {
    for (Slot& s : m_Slots) {
        // A packet already in its own slot must not be copied onto itself.
        if (s.last == nullptr || s.last == s.kept.data())
            continue;
        std::memcpy(s.kept.data(), s.last, s.kept.size());
        s.keptPid = s.pid;
        s.last = s.kept.data();
    }
}

void RepeatedPackets::Restart() {
    for (Slot& s : m_Slots) {
        s.pid = s.keptPid;
        s.last = s.keptPid == kNoPid ? nullptr : s.kept.data();
    }
}

void RepeatedPackets::Clear() {
    for (Slot& s : m_Slots) {
        s.pid = s.keptPid = kNoPid;
        s.last = nullptr;
    }
    m_NextSlot = 0;
}
