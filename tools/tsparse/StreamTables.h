#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "TsPeek.h"

namespace tsparse {

using tsphost::ElementaryStream;
using tsphost::ProgramTables;

// The first program of the first PAT and its program map, for display, from the first packet on to
// the first packet that has lost its sync.
ProgramTables ReadProgramTables(const std::uint8_t* data, std::size_t size);

// "MPEG-2 video", "HDV VAUX", ... for a stream type.
std::string StreamTypeName(std::uint8_t type);

} // namespace tsparse
