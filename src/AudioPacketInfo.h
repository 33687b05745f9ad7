#pragma once

#include <cstdint>

// What the parse loop hands to the audio parser with every packet of the audio PID.
struct AudioPacketInfo {
    // From the PES header of a packet that starts a PES packet (0 if it has none); 0 otherwise.
    std::uint64_t m_ullPTS = 0;
    // The PES packet's payload size at its start; 0 otherwise.
    std::uint16_t m_usPESPayloadSize = 0;
    // payload_unit_start_indicator of the packet.
    bool m_bPESStart = false;
    // The program map's audio kind (kPMTParser::AudioKind...), on every packet.
    std::int32_t m_lAudioKind = 0;
    // The first audio packet of this parse call.
    bool m_bFirstAudioPacket = false;
    // The buffer the host passed to this parse call, on a PES start only; null otherwise.
    const std::uint8_t* m_pBufferStart = nullptr;
    // Bytes before each 188-byte packet in the host's buffer: 4 for 192-byte packets, else 0.
    std::int32_t m_lPacketPrefixLength = 0;
};
