#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "IngestSession.h"
#include "TimecodeText.h"

namespace tsphost {

enum class ElementaryKind { None, Mpeg2Video, AvcVideo };

// What a stream without transport packets starts with, after any zero bytes: a sequence header
// (MPEG-2) or a start code and the header of a NAL unit that can begin an AVC stream.
ElementaryKind RecogniseElementaryStream(const std::uint8_t* data, std::size_t size);
const char* ElementaryKindName(ElementaryKind kind); // "mpeg2video", "h264"

// What the host reads of an MPEG-2 sequence header on its own: the module's elementary stream
// component takes AVC only.
struct SequenceHeaderFields {
    int horizontal_size_value = 0;
    int vertical_size_value = 0;
    int frame_rate_code = 0;
    std::optional<Timecode> firstGOPTimecode; // time_code of the first group_of_pictures_header
};
bool ReadFirstSequenceHeader(const std::uint8_t* data, std::size_t size, SequenceHeaderFields* out);

// Bytes a bare stream is handed to the module in per buffer of --buffer-packets, as the same video
// would come in transport packets.
constexpr std::size_t kElementaryBytesPerPacket = 188;

// A bare AVC elementary stream through the module's CVESParser: video (FIFO 1) and frame index
// (FIFO 3), as the transport stream path writes them.
class VesIngest {
public:
    explicit VesIngest(CreateInstanceFn create) : m_Create(std::move(create)) {}

    // Parses the reader's window without outputs: the format and the first timecode. The reader keeps
    // the window.
    bool Probe(BufferReader& reader, StreamInfo* info, StatusValues* status, std::string* error);
    // Takes outDir, overwrite, startTimecode, endSequence, bufferPackets, progress, watch and interpose
    // of the options.
    bool Ingest(BufferReader& reader, const IngestOptions& options, IngestResult* result, std::string* error);

private:
    CreateInstanceFn m_Create;
};

} // namespace tsphost
