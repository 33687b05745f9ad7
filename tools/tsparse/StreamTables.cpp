/*
 * Feeds the buffer's packets from the first sync byte on to a table reader, and puts stream type
 * numbers into words for display. Nothing is kept between calls, so each call walks the buffer
 * again.
 */
#include "StreamTables.h"

namespace tsparse {

ProgramTables ReadProgramTables(const std::uint8_t* data, std::size_t size) {
    const auto sync = tsphost::FindSync(data, size);
    // Without a sync the caller gets default tables, not an error.
    if (!sync)
        return {};
    const std::size_t first = sync->offset;
    const std::size_t packetSize = sync->packetSize;
    // Packet by packet from the sync byte: a 192-byte packet's prefix lies before it.
    tsphost::TsPeek peek(tsphost::kTs::PacketSize);
    // The step is the packet size found, while a feed is always 188 bytes, so a 192-byte stream's
    // prefixes are stepped over. The bound leaves out a packet cut off by the buffer's end.
    for (std::size_t p = first; p + tsphost::kTs::PacketSize <= size && !peek.Tables().found;
         p += packetSize) {
        if (data[p] != tsphost::kTs::SyncByte)
            break;
        peek.Feed(data + p, tsphost::kTs::PacketSize);
    }
    return peek.Tables();
}

std::string StreamTypeName(std::uint8_t type) {
    switch (type) {
    case tsphost::kTs::StreamTypeMpeg2Video:
        return "MPEG-2 video";
    case tsphost::kTs::StreamTypeAvcVideo:
        return "AVC video";
    case tsphost::kTs::StreamTypeMpeg1Audio:
        return "MPEG-1 audio";
    case tsphost::kTs::StreamTypeLpcmAudio:
        return "LPCM audio";
    case tsphost::kTs::StreamTypeAc3Audio:
        return "AC-3 audio";
    case tsphost::kTs::StreamTypeAaux:
        return "HDV AAUX";
    case tsphost::kTs::StreamTypeVaux:
        return "HDV VAUX";
    case tsphost::kTs::StreamTypePackData:
        return "HDV pack data";
    default:
        return "other";
    }
}

} // namespace tsparse
