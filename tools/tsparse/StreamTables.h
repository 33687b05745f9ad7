#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "TsPeek.h"

namespace tsparse {

using tsphost::ElementaryStream;
using tsphost::ProgramTables;

// The first program of the first PAT and its program map, for display, from the packet at first
// (a sync byte) on to the first packet that has lost its sync.
ProgramTables ReadProgramTables(const std::uint8_t* data, std::size_t size, std::size_t first,
                                std::uint32_t packetSize);

// "MPEG-2 video", "HDV VAUX", ... for a stream type.
std::string StreamTypeName(std::uint8_t type);

} // namespace tsparse
