#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tsparse {

struct ElementaryStream {
    std::uint16_t pid;
    std::uint8_t streamType;
};

struct ProgramTables {
    bool found = false; // a PAT and its program map were read
    std::uint16_t programNumber = 0;
    std::uint16_t pmtPid = 0;
    std::vector<ElementaryStream> streams;
};

// The first program of the first PAT and its program map, for display: sections that start in one
// packet and fit in it (the tables of a one-program HDV stream do).
ProgramTables ReadProgramTables(const std::uint8_t* data, std::size_t size, std::size_t first,
                                std::uint32_t packetSize);

// "MPEG-2 video", "HDV VAUX", ... for a stream type.
std::string StreamTypeName(std::uint8_t type);

} // namespace tsparse
