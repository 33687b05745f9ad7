#include "StreamTables.h"

namespace tsparse {

namespace {

constexpr std::size_t kPacket = 188;

// The section that starts in this packet, or null. Sets its length (header included).
const std::uint8_t* SectionStart(const std::uint8_t* packet, std::size_t* length) {
    if ((packet[1] & 0x40) == 0 || (packet[3] & 0x10) == 0)
        return nullptr;
    std::size_t at = 4;
    if (packet[3] & 0x20)
        at += 1 + packet[4];
    if (at >= kPacket)
        return nullptr;
    at += 1 + packet[at]; // pointer_field
    if (at + 3 > kPacket)
        return nullptr;
    const std::size_t section = 3 + (((packet[at + 1] & 0x0F) << 8) | packet[at + 2]);
    if (at + section > kPacket)
        return nullptr;
    *length = section;
    return packet + at;
}

} // namespace

ProgramTables ReadProgramTables(const std::uint8_t* data, std::size_t size, std::size_t first,
                                std::uint32_t packetSize) {
    ProgramTables t;
    if (packetSize != 188 && packetSize != 192)
        return t;
    bool havePat = false;
    // first is a sync byte; a 192-byte packet's prefix lies before it.
    for (std::size_t p = first; p + kPacket <= size; p += packetSize) {
        const std::uint8_t* packet = data + p;
        if (packet[0] != 0x47)
            break;
        const std::uint16_t pid = static_cast<std::uint16_t>(((packet[1] & 0x1F) << 8) | packet[2]);
        std::size_t length = 0;
        const std::uint8_t* s = SectionStart(packet, &length);
        if (s == nullptr)
            continue;
        if (pid == 0 && !havePat && s[0] == 0x00) {
            // Programs from byte 8 to the CRC, four bytes each; program 0 is the network PID.
            for (std::size_t i = 8; i + 4 <= length - 4; i += 4) {
                const std::uint16_t number = static_cast<std::uint16_t>((s[i] << 8) | s[i + 1]);
                if (number == 0)
                    continue;
                t.programNumber = number;
                t.pmtPid = static_cast<std::uint16_t>(((s[i + 2] & 0x1F) << 8) | s[i + 3]);
                havePat = true;
                break;
            }
        } else if (havePat && pid == t.pmtPid && s[0] == 0x02 && length >= 16) {
            const std::size_t infoLength = ((s[10] & 0x0F) << 8) | s[11];
            for (std::size_t i = 12 + infoLength; i + 5 <= length - 4;) {
                t.streams.push_back({static_cast<std::uint16_t>(((s[i + 1] & 0x1F) << 8) | s[i + 2]), s[i]});
                i += 5 + (((s[i + 3] & 0x0F) << 8) | s[i + 4]);
            }
            t.found = true;
            return t;
        }
    }
    return t;
}

std::string StreamTypeName(std::uint8_t type) {
    switch (type) {
    case 0x02:
        return "MPEG-2 video";
    case 0x1B:
        return "AVC video";
    case 0x03:
        return "MPEG-1 audio";
    case 0x80:
        return "LPCM audio";
    case 0x81:
        return "AC-3 audio";
    case 0xA0:
        return "HDV AAUX";
    case 0xA1:
        return "HDV VAUX";
    case 0xA2:
        return "HDV pack data";
    default:
        return "other";
    }
}

} // namespace tsparse
