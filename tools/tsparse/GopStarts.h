#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "TsPeek.h"

namespace tsparse {

struct GopRow;

// Where a GOP began in the input, from the host's own reading, with its GOP header's time code.
struct GopStart {
    std::int64_t inputOffset = 0;
    std::optional<std::string> timecode;
    // Of the GOP's first coded picture: its PES header's DTS, else its PTS.
    std::optional<std::uint64_t> dts;
    std::optional<std::uint64_t> pts;
};

// A video PES packet as the host read it: where its payload begins in the video elementary stream.
struct VideoPes {
    std::int64_t esOffset = 0;
    std::optional<std::uint64_t> pts;
    std::array<std::uint8_t, 16> head{}; // its payload's first bytes
    std::size_t headSize = 0;
};

// Where each MPEG-2 GOP begins in the input, read beside the module: the video PES packets whose
// payload starts with a sequence header, with the time code of the GOP header after it. Damage at an
// input offset is then put to the GOP it touched, frame packs or not. Every video PES packet's time
// stamp is kept too, for the containers to put the audio beside the pictures.
class GopStarts {
public:
    void SetPid(std::uint16_t pid) { m_usPid = pid; }
    // Keeps every video PES packet's time stamp, which only the containers need.
    void KeepVideoTimes() { m_bKeepTimes = true; }
    // One packet of the host's reading of the buffers the module is handed.
    void Take(const tsphost::PacketEvent& e);

    const std::vector<GopStart>& Starts() const { return m_Starts; }
    // Each row with a GOP header time code gets the input range from its GOP's start to the next
    // start; the rows and the starts come in the same order, a dropped GOP's start left out.
    void GiveRanges(std::vector<GopRow>* rows) const;

    // The PTS of the GOP whose start lies at inputOffset (a row's gopInputStart).
    std::optional<std::uint64_t> PtsOfGopAt(std::int64_t inputOffset) const;
    // Where the AVC video output begins in the stream, by its first bytes head: the module writes
    // every byte from its first I picture on, so the video runs on from the first PES packet that
    // begins as it does. False where none does.
    bool FindAvcStart(const std::vector<std::uint8_t>& head);
    // The PTS of the AVC picture at videoOffset of the stream's video output, once its start is found;
    // nothing unless a PES packet begins exactly there.
    std::optional<std::uint64_t> PtsOfAvcPictureAt(std::int64_t videoOffset) const;

private:
    std::uint16_t m_usPid = 0;
    std::vector<GopStart> m_Starts;
    std::vector<VideoPes> m_Pes;
    std::int64_t m_llEsBytes = 0;
    bool m_bKeepTimes = false;
    std::optional<std::int64_t> m_AvcStart; // of the video output, in the elementary stream
};

} // namespace tsparse
