#pragma once

#include <array>
#include <cstdint>

#include "TSPParser.h"

namespace kRepeatedPackets {
// PIDs remembered at once: a program's video, audio, their packs and tables, with room to spare.
constexpr std::size_t Slots = 8;
} // namespace kRepeatedPackets

// ISO/IEC 13818-1 lets a packet be sent twice in a row on its PID, with the same continuity counter
// and the same bytes but for a PCR; a demultiplexer discards the second. This remembers the last
// packet of each PID without copying it while the caller's buffer lasts.
class RepeatedPackets {
public:
    // True when packet repeats the last packet of its PID; otherwise it becomes that last packet.
    bool IsRepeat(const std::uint8_t* packet);
    // Copies what is remembered out of the caller's buffer, which may be reused after the call.
    void Keep();
    // Back to what the last Keep left, for a buffer that is parsed again from its start.
    void Restart();
    // Forgets every packet: a new stream.
    void Clear();

private:
    struct Slot {
        std::uint16_t pid = kNoPid;
        const std::uint8_t* last = nullptr; // into the caller's buffer, or kept
        std::uint16_t keptPid = kNoPid;
        std::array<std::uint8_t, kTSPParser::PacketSize> kept{};
    };
    static constexpr std::uint16_t kNoPid = 0xFFFF;

    std::array<Slot, kRepeatedPackets::Slots> m_Slots;
    std::size_t m_NextSlot = 0;
};
