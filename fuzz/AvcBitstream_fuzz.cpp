// Feeds arbitrary bytes straight to the AVC bitstream readers, each given a copy of exactly its size:
// through the parser they read from a fixed 2000-byte RBSP, where a read past the end goes unseen.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "AvcBitstream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    const std::uint8_t config = data[0];
    const std::vector<std::uint8_t> rbsp(data + 1, data + size);

    AvcBitstream::SequenceInfo sequence;
    AvcBitstream::ParseSPS(rbsp.data(), rbsp.size(), sequence);
    // Slice headers and picture timing as a stream with any of the SPS's field widths would give them.
    sequence.separate_colour_plane_flag = (config & 1) != 0;
    sequence.frame_mbs_only_flag = (config & 2) != 0;
    sequence.CpbDpbDelaysPresentFlag = (config & 4) != 0;
    sequence.pic_struct_present_flag = (config & 8) != 0;
    AvcBitstream::ReadSliceHeader(rbsp.data(), rbsp.size(), (config & 16) != 0, sequence);

    AvcBitstream::SEIMessageReader messages(rbsp.data(), rbsp.size());
    AvcBitstream::SEIMessage m;
    while (messages.Next(m)) {
        const std::vector<std::uint8_t> payload(m.payload, m.payload + m.payloadSize);
        AvcBitstream::ReadPictureTiming(payload.data(), m.payloadSize, sequence);
        AvcBitstream::ReadMDPMTimecode(payload.data(), m.payloadSize);
    }
    return 0;
}
